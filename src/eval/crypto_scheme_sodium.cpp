/*
 * Makes crypto elements and runs libsodium's signing and box operations on them. Elements come
 * from Construct or ConstructVariable, which place header and data in one block through
 * makeElement; the key, signature and encryption methods then fill the data in. A key id ties the
 * kinds together: createPair hashes the public key and stores the id in the secret key, signDigest
 * copies it into the signature, and encryptData appends those of sender and recipient. Errors go
 * to the shared error stack, so a barrier follows the steps that can fail and an empty result by
 * itself does not tell why.
 */
#include "eval/crypto_scheme_sodium.h"

#include <sodium/crypto_box.h>
#include <sodium/crypto_generichash.h>
#include <sodium/crypto_sign.h>
#include <sodium/utils.h>

#include <cstring>
#include <new>

#include "eval/packet_randomness.h"
#include "general/hash_calculator.h"
#include "general/run_budget.h"

namespace {

// Errors are reported under this name with one of the constants below as their line, so reported
// positions stay the same when code here moves. Methods that do the same job share a constant.
constexpr const char* kFile = "eval/crypto_element";
constexpr int kLineConstruct = 402;
constexpr int kLineKeyPair = 440;
constexpr int kLineSign = 520;
constexpr int kLineEncrypt = 560;
constexpr int kLineDecrypt = 610;
constexpr int kLineKeyId = 480;
constexpr int kLineFingerprint = 498;

constexpr unsigned kSeedSize = 32;
constexpr unsigned kNonceSize = crypto_box_NONCEBYTES;
// encryptData pads to this block and decryptData strips by it. The two must use the same value, or
// unpadding no longer matches what was written.
constexpr unsigned kBlock = 32;
// Hashed first in deriveNonce. Changing it changes the nonces of new messages only: the nonce
// travels inside the element, so elements already made still open.
constexpr char kNonceLabel[] = "tarvo-box-nonce-v1";
// The terminating zero is left out here just as deriveNonce leaves it out, so exactly 18 label
// bytes are hashed.
static_assert(sizeof kNonceLabel - 1 == 18);
// The code below writes some of these sizes as plain numbers: the key id of a signature at offset
// 64, nonce parameters of 24 bytes, and 64 bytes added to the padded text. The build stops if the
// library's sizes differ.
static_assert(kNonceSize == 24 && crypto_box_MACBYTES == 16 && crypto_sign_BYTES == 64);

// Only records the error; it does not leave the caller, which must return by itself right after.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(int line, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, parts...);
}

// Construct asks for this text after fixedDataSize has accepted the kind, so the default case
// stands for a signature, as it does in Construct's own switch.
const char* lengthMessage(CE_Kind kind) {
  switch (kind) {
    case CE_Kind::PUBKEY_SIGN: return "Invalid length for PUBKEY_SIGN: ";
    case CE_Kind::SECKEY_SIGN: return "Invalid length for SECKEY_SIGN: ";
    case CE_Kind::PUBKEY_ENCRYPT: return "Invalid length for PUBKEY_ENCRYPT: ";
    case CE_Kind::SECKEY_ENCRYPT: return "Invalid length for SECKEY_ENCRYPT: ";
    default: return "Invalid length for signature: ";
  }
}

// Where the key id sits in a secret key.
uint32_t secretKeyIdOffset(CE_Kind kind) { return kind == CE_Kind::SECKEY_SIGN ? 64 : 32; }

// Signals the error itself, so a caller just returns on true. It has to run before anything is
// subtracted from the size: the sizes are unsigned, and a short element would wrap to a huge
// offset.
bool tooShort(uint32_t size) {
  if (size >= kEncryptedTrailer) [[likely]]
    return false;
  fail(kLineKeyId, "Encrypted data element too short: ", size);
  return true;
}

}  // namespace

// Builds the element at the start of one block with its data bytes directly behind it. The length
// counts for encrypted data only; a fixed class takes its own kDataSize whatever is passed.
// Returns null when the block cannot be had.
template <typename X>
X* CryptoSchemeBase::makeElement(uint32_t length) {
  tarvo::allocator owner;
  uint32_t dataBytes = length;
  if constexpr (!std::is_same_v<X, EncryptedData_Sodium_X1>) dataBytes = X::kDataSize;
  // The allocator charges the block to the run in progress: an encrypted message's block
  // counts as its bytes do.
  const uint64_t blockBytes = uint64_t(sizeof(X)) + dataBytes;
  // The sum is 64 bits wide, so a length near the 32-bit limit plus the header cannot wrap into a
  // small block.
  unsigned char* block = owner->allocate<unsigned char>(blockBytes);
  if (block == nullptr) [[unlikely]] {
    ErrorStack::instance().addNote_force(kFile, kLineConstruct, "CryptoScheme_Sodium_X1::Construct: Out of memory (",
                                         CE_KindToString(X::kKind), ")");
    return nullptr;
  }
  X* element;
  if constexpr (std::is_same_v<X, EncryptedData_Sodium_X1>)
    element = ::new (block) X(this, length);
  else
    element = ::new (block) X(this);
  // Starts right after the object, so the constructed header is untouched and an element not yet
  // filled in holds zeros rather than old memory.
  std::memset(block + sizeof(X), 0, dataBytes);
  // The element gets the very allocator its block came from.
  element->setAllocator(owner);
  return element;
}

tarvo::basic_string<char> CryptoScheme_Sodium_X1::humanReadableTag() const { return String("SX1", String::strlen("SX1"), tarvo::allocator()); }

// Makes a zero-filled element of a fixed-size kind. Length 0 means the kind's own size, and any
// other value must equal that size.
CryptoElement* CryptoScheme_Sodium_X1::Construct(CE_Kind kind, unsigned int length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(84, nullptr);
  // A size of 0 marks a kind that has no fixed form in this scheme.
  const uint32_t size = fixedDataSize(kind);
  if (size == 0) [[unlikely]] {
    fail(kLineConstruct, "Cryptographic element of type ", static_cast<int>(kind), " is not implemented");
    return nullptr;
  }
  if (length != 0 && length != size) [[unlikely]] {
    fail(kLineConstruct, lengthMessage(kind), length);
    return nullptr;
  }
  CryptoElement* element = nullptr;
  switch (kind) {
    case CE_Kind::PUBKEY_SIGN: element = makeElement<Sign_PubKey_Sodium_X1>(0); break;
    case CE_Kind::SECKEY_SIGN: element = makeElement<Sign_SecKey_Sodium_X1>(0); break;
    case CE_Kind::PUBKEY_ENCRYPT: element = makeElement<Encrypt_PubKey_Sodium_X1>(0); break;
    case CE_Kind::SECKEY_ENCRYPT: element = makeElement<Encrypt_SecKey_Sodium_X1>(0); break;
    default: element = makeElement<Signature_Sodium_X1>(0); break;
  }
  TARVO_BARRIER(102, nullptr);
  return element;
}

// The counterpart of Construct for encrypted data. There is no lower bound: an element shorter
// than its trailer can be made, even with length 0, and is refused by tooShort once its key ids or
// its box are wanted.
CryptoElement* CryptoScheme_Sodium_X1::ConstructVariable(CE_Kind kind, unsigned int length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(108, nullptr);
  if (kind != CE_Kind::ENCRYPTED_DATA) [[unlikely]] {
    fail(kLineConstruct, "Cryptographic element of type ", static_cast<int>(kind),
         " is not implemented or is not a variable-size type");
    return nullptr;
  }
  // Such an element would have no binary form.
  if (length > kMaxElementData) [[unlikely]] {
    fail(kLineConstruct, "Invalid length for ENCRYPTED_DATA: ", length);
    return nullptr;
  }
  CryptoElement* element = makeElement<EncryptedData_Sodium_X1>(length);
  TARVO_BARRIER(120, nullptr);
  return element;
}

// ---- key pairs ----------------------------------------------------------------------------

template <typename Pub, typename Sec>
void CryptoScheme_Sodium_X1::createPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey,
                                        bool signing) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(130);
  // The library takes the seed as a bare pointer and reads 32 bytes, so a shorter seed would be
  // read past its end. A longer one is refused too, not cut.
  if (seed.length().v() != kSeedSize) [[unlikely]]
    return fail(kLineKeyPair,
                signing ? "Seed for signing keypair creation has insufficient length. Expected "
                        : "Seed for encryption keypair creation has insufficient length. Expected ",
                kSeedSize);
  ElementHandle pub = Construct(Pub::kKind, 0);
  TARVO_BARRIER(137);
  ElementHandle sec = Construct(Sec::kKind, 0);
  TARVO_BARRIER(139);
  // Signing fills 64 bytes of the secret key and encryption 32. The key id goes right behind them,
  // at secretKeyIdOffset.
  const int code = signing ? crypto_sign_seed_keypair(pub->data(), sec->data(), seed.raw_data())
                           : crypto_box_seed_keypair(pub->data(), sec->data(), seed.raw_data());
  if (code != 0) [[unlikely]]
    return fail(kLineKeyPair,
                signing ? "CryptoScheme_Sodium_X1::createSigningKeyPair failed with code "
                        : "CryptoScheme_Sodium_X1::createEncryptKeyPair failed with code ",
                code);
  const Bytes id = keyID(pub, 0);
  // Must stay ahead of the copy: on an error keyID returns an empty string, which has no id bytes
  // to copy.
  TARVO_BARRIER(148);
  std::memcpy(sec->data() + secretKeyIdOffset(Sec::kKind), id.raw_data(), kKeyIdSize);
  // The caller's handles are assigned only here, after the last step that can fail, so an error
  // leaves both as they were.
  publicKey = std::move(pub);
  secretKey = std::move(sec);
}

void CryptoScheme_Sodium_X1::createSigningKeyPair(const Bytes& seed, ElementHandle& publicKey,
                                                  ElementHandle& secretKey) {
  createPair<Sign_PubKey_Sodium_X1, Sign_SecKey_Sodium_X1>(seed, publicKey, secretKey, true);
}

void CryptoScheme_Sodium_X1::createEncryptKeyPair(const Bytes& seed, ElementHandle& publicKey,
                                                  ElementHandle& secretKey) {
  createPair<Encrypt_PubKey_Sodium_X1, Encrypt_SecKey_Sodium_X1>(seed, publicKey, secretKey, false);
}

namespace {

// The seed drawn from the packet; a byte string, so it is wiped when released.
tarvo::basic_string<unsigned char> drawSeed(PacketRandomness& packet) {
  using Bytes = tarvo::basic_string<unsigned char>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(170, Bytes());
  Bytes seed;
  unsigned char* p = seed.reserve_for_length(tarvo::int_e<unsigned int>(kSeedSize), tarvo::allocator());
  TARVO_BARRIER(173, Bytes());
  packet.useEntropy(p, kSeedSize);
  TARVO_BARRIER(175, Bytes());
  return seed;
}

}  // namespace

// Both packet forms come here, and the drawn seed goes on to the overload taking bytes, then to
// createPair. The same 32 drawn bytes therefore give the same pair as passing them as a seed.
void CryptoScheme_Sodium_X1::pairFromPacket(PacketRandomness& packet, ElementHandle& publicKey,
                                            ElementHandle& secretKey, bool signing) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(184);
  const Bytes seed = drawSeed(packet);
  TARVO_BARRIER(186);
  // Through the virtual seed forms, as a scheme derived from this one would expect.
  if (signing)
    createSigningKeyPair(seed, publicKey, secretKey);
  else
    createEncryptKeyPair(seed, publicKey, secretKey);
  TARVO_BARRIER(192);
}

void CryptoScheme_Sodium_X1::createSigningKeyPair(PacketRandomness& packet, ElementHandle& publicKey,
                                                  ElementHandle& secretKey) {
  pairFromPacket(packet, publicKey, secretKey, true);
}

void CryptoScheme_Sodium_X1::createEncryptKeyPair(PacketRandomness& packet, ElementHandle& publicKey,
                                                  ElementHandle& secretKey) {
  pairFromPacket(packet, publicKey, secretKey, false);
}

// ---- key ids ------------------------------------------------------------------------------

tarvo::basic_string<unsigned char> CryptoScheme_Sodium_X1::keyID(const ElementHandle& element, int selector) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(209, Bytes());
  const CryptoElement& e = *element;
  const uint32_t size = e.dataSize();
  const unsigned char* data = e.data();
  const unsigned char* id = nullptr;
  // Selector 1 asks for the recipient's id, which is the last field of encrypted data. Any other
  // value asks for the element's own id, which for encrypted data means the sender's.
  if (selector == 1) {
    if (e.kind() != CE_Kind::ENCRYPTED_DATA) [[unlikely]] {
      fail(kLineKeyId, "There was a request to extract target key id from crypto element of kind ",
           static_cast<int>(e.kind()), " but this key id is only available for encrypted data element");
      return Bytes();
    }
    if (tooShort(size)) return Bytes();
    id = data + size - kKeyIdSize;
    return Bytes(id, tarvo::int_e<unsigned int>(kKeyIdSize), tarvo::allocator());
  }
  switch (e.kind()) {
    case CE_Kind::PUBKEY_SIGN:
    case CE_Kind::PUBKEY_ENCRYPT: {
      HashCalculator calculator(HashType::BL2B);
      TARVO_BARRIER(228, Bytes());
      // A public key stores no id; it is the first kKeyIdSize bytes of the hash over all its data.
      // The other kinds carry a copy, so this must give the same bytes as when createPair stored
      // them.
      calculator.addMessage(data, size);
      const HashCode& digest = calculator.finalize();
      TARVO_BARRIER(231, Bytes());
      return Bytes(digest.digest().data(), tarvo::int_e<unsigned int>(kKeyIdSize), tarvo::allocator());
    }
    case CE_Kind::SECKEY_SIGN:
    case CE_Kind::SECKEY_ENCRYPT: id = data + secretKeyIdOffset(e.kind()); break;
    // Behind the 64 signature bytes, where signDigest put it.
    case CE_Kind::SIGNATURE: id = data + 64; break;
    case CE_Kind::ENCRYPTED_DATA:
      if (tooShort(size)) return Bytes();
      // The sender's id is the last but one field, just before the recipient's.
      id = data + size - 2 * kKeyIdSize;
      break;
    default:
      ErrorStack::instance().signalError<CExceptionError>(kFile, kLineFingerprint,
                                                          "Invalid crypto element kind, cannot extract fingerprint");
      return Bytes();
  }
  return Bytes(id, tarvo::int_e<unsigned int>(kKeyIdSize), tarvo::allocator());
}

// ---- signatures ---------------------------------------------------------------------------

CryptoSchemeBase::ElementHandle CryptoScheme_Sodium_X1::signDigest(const ElementHandle& secretKey,
                                                                   const HashCode& digest) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(254, ElementHandle());
  // Kind and scheme are checked before the raw bytes are used, since the fixed offsets below hold
  // for a signing key of this scheme only.
  secretKey->validate(CE_Kind::SECKEY_SIGN, this);
  TARVO_BARRIER(256, ElementHandle());
  ElementHandle signature = Construct(CE_Kind::SIGNATURE, 0);
  TARVO_BARRIER(258, ElementHandle());
  // Signs the 32 digest bytes, not the message itself. The length output is null because a
  // detached signature has a fixed 64 bytes.
  const int code =
      crypto_sign_detached(signature->data(), nullptr, digest.digest().data(), 32, secretKey->data());
  if (code != 0) [[unlikely]] {
    fail(kLineSign, "CryptoScheme_Sodium_X1::signDigest failed with code ", code);
    return ElementHandle();
  }
  // Offset 64 serves on both sides because the signing secret key and the signature are each 64
  // bytes long before their key id.
  std::memcpy(signature->data() + 64, secretKey->data() + 64, kKeyIdSize);
  return signature;
}

bool CryptoScheme_Sodium_X1::verifyDigestSignature(const ElementHandle& publicKey, const ElementHandle& signature,
                                                   const HashCode& digest) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(272, false);
  publicKey->validate(CE_Kind::PUBKEY_SIGN, this);
  TARVO_BARRIER(274, false);
  signature->validate(CE_Kind::SIGNATURE, this);
  TARVO_BARRIER(276, false);
  // Takes in the 64 signature bytes only; the key id behind them is not compared. False is also
  // what the barriers above return, so a caller tells a mismatch from an error by the error stack.
  return crypto_sign_verify_detached(signature->data(), digest.digest().data(), 32, publicKey->data()) == 0;
}

// ---- encryption ---------------------------------------------------------------------------

void CryptoScheme_Sodium_X1::deriveNonce(unsigned char nonce[24], const unsigned char* senderSecret,
                                         const unsigned char drawn[24], const unsigned char* recipientPublic,
                                         const unsigned char* message, uint64_t length) {
  // The nonce is a 24-byte hash keyed with the sender's secret key over label, drawn bytes,
  // recipient key and message. Should the packet yield the same drawn bytes twice, a different
  // message or recipient still leads to another nonce. The parts before the message have fixed
  // lengths (18 + 24 + 32 = 74 bytes), so no length field is needed to keep the inputs apart.
  crypto_generichash_state state;
  crypto_generichash_init(&state, senderSecret, crypto_box_SECRETKEYBYTES, kNonceSize);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kNonceLabel), sizeof kNonceLabel - 1);
  crypto_generichash_update(&state, drawn, kNonceSize);
  crypto_generichash_update(&state, recipientPublic, crypto_box_PUBLICKEYBYTES);
  if (length != 0) crypto_generichash_update(&state, message, length);
  crypto_generichash_final(&state, nonce, kNonceSize);
  sodium_memzero(&state, sizeof state);  // keyed by the secret key
}

CryptoSchemeBase::ElementHandle CryptoScheme_Sodium_X1::encryptData(PacketRandomness& packet, const Bytes& message,
                                                                    const ElementHandle& senderSecretKey,
                                                                    const ElementHandle& recipientPublicKey) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(299, ElementHandle());
  senderSecretKey->validate(CE_Kind::SECKEY_ENCRYPT, this);
  TARVO_BARRIER(301, ElementHandle());
  recipientPublicKey->validate(CE_Kind::PUBKEY_ENCRYPT, this);
  TARVO_BARRIER(303, ElementHandle());
  const uint64_t length = message.length().v();
  // Rounds up to the next multiple of 32 and always adds at least one byte, which the padding
  // marker needs: 0 and 31 give 32, while 32 gives 64.
  const uint64_t padded = kBlock * (length / kBlock + 1);
  // The 64 extra bytes are the 16-byte MAC, the 24-byte nonce and the two key ids. The sum is
  // checked in 64 bits before it is narrowed for ConstructVariable, which then applies its own
  // limit.
  if (padded + 64 > 0xFFFFFFFFu) [[unlikely]] {
    fail(kLineEncrypt, "Encryption failure: message too long");
    return ElementHandle();
  }
  unsigned char drawn[kNonceSize];
  // A message refused above takes nothing from the packet; one that fails further down has already
  // used up these 24 bytes.
  packet.nextBytes(drawn, kNonceSize);
  TARVO_BARRIER(312, ElementHandle());
  const Bytes senderId = keyID(senderSecretKey, 0);
  TARVO_BARRIER(314, ElementHandle());
  const Bytes recipientId = keyID(recipientPublicKey, 0);
  TARVO_BARRIER(316, ElementHandle());
  ElementHandle result = ConstructVariable(CE_Kind::ENCRYPTED_DATA, static_cast<uint32_t>(padded + 64));
  TARVO_BARRIER(318, ElementHandle());

  // Padded and boxed in place in the element's own data, which is wiped on every release:
  // no scratch copy of the message exists.
  unsigned char* data = result->data();
  // Layout of the data: MAC, ciphertext, nonce, sender id, recipient id. For a 5-byte message the
  // padded text is 32 bytes, so the ciphertext starts at 16, the nonce at 48 and the ids at 72,
  // and the element has 96 bytes.
  unsigned char* nonce = data + padded + crypto_box_MACBYTES;
  const unsigned char* senderSecret = senderSecretKey->data();
  const unsigned char* recipientPublic = recipientPublicKey->data();
  deriveNonce(nonce, senderSecret, drawn, recipientPublic, message.raw_data(), length);
  // The message goes where its ciphertext will be, after the MAC: the detached box then
  // works exactly in place (no overlap to move) and leaves crypto_box_easy's layout.
  unsigned char* text = data + crypto_box_MACBYTES;
  if (length != 0) std::memcpy(text, message.raw_data(), length);
  size_t paddedLength = 0;
  // Writes a marker byte after the message and zeros up to the block's end: with 5 bytes the
  // marker is byte 5 and bytes 6 to 31 are zero. The result must equal the size the element was
  // made for, as the nonce's place was computed from it.
  if (sodium_pad(&paddedLength, text, length, kBlock, padded) != 0 || paddedLength != padded) [[unlikely]] {
    fail(kLineEncrypt, "Encryption failure: padding failure");
    return ElementHandle();
  }
  if (crypto_box_detached(text, data, text, padded, nonce, recipientPublic, senderSecret) != 0) [[unlikely]] {
    fail(kLineEncrypt, "Encryption failure: crypto box failure");
    return ElementHandle();
  }
  // keyID finds the two ids by counting back from the end, so their order is fixed: sender first,
  // recipient last.
  std::memcpy(nonce + kNonceSize, senderId.raw_data(), kKeyIdSize);
  std::memcpy(nonce + kNonceSize + kKeyIdSize, recipientId.raw_data(), kKeyIdSize);
  return result;
}

tarvo::basic_string<unsigned char> CryptoScheme_Sodium_X1::decryptData(const ElementHandle& encrypted,
                                                                       const ElementHandle& recipientSecretKey,
                                                                       const ElementHandle& senderPublicKey) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(349, Bytes());
  encrypted->validate(CE_Kind::ENCRYPTED_DATA, this);
  TARVO_BARRIER(351, Bytes());
  recipientSecretKey->validate(CE_Kind::SECKEY_ENCRYPT, this);
  TARVO_BARRIER(353, Bytes());
  senderPublicKey->validate(CE_Kind::PUBKEY_ENCRYPT, this);
  TARVO_BARRIER(355, Bytes());
  const uint32_t size = encrypted->dataSize();
  if (tooShort(size)) return Bytes();
  // Leaves MAC and ciphertext, so the nonce begins at box + boxLength. The 96-byte element of a
  // 5-byte message gives 48.
  const uint32_t boxLength = size - kEncryptedTrailer;
  // Also keeps the subtraction of the MAC size further down from wrapping.
  if (boxLength < crypto_box_MACBYTES) [[unlikely]] {
    fail(kLineDecrypt, "Decryption failed: crypto box failed");
    return Bytes();
  }
  const unsigned char* box = encrypted->data();
  // Opened straight into the result's buffer, which is wiped whenever it is released.
  Bytes plain;
  // Reserves the MAC's 16 bytes more than the opened text fills; the final cut drops them along
  // with the padding.
  unsigned char* out = plain.reserve_for_length(tarvo::int_e<unsigned int>(boxLength), tarvo::allocator());
  TARVO_BARRIER(367, Bytes());
  if (crypto_box_open_easy(out, box, boxLength, box + boxLength, senderPublicKey->data(),
                           recipientSecretKey->data()) != 0) [[unlikely]] {
    fail(kLineDecrypt, "Decryption failed: crypto box failed");
    return Bytes();
  }
  size_t length = 0;
  // Looks for the marker from the end of the opened text: 32 bytes holding a 5-byte message give
  // length 5. A box with a MAC and no text opens to zero bytes, less than one block, and fails
  // here.
  if (sodium_unpad(&length, out, boxLength - crypto_box_MACBYTES, kBlock) != 0) [[unlikely]] {
    fail(kLineDecrypt, "Decryption failed: incorrect padding");
    return Bytes();
  }
  // An empty message was sent as one block of pure padding and comes back as an empty string.
  // Failures return the same value, but with an error pending.
  if (length == 0) return Bytes();
  return Bytes(plain, tarvo::int_e<unsigned int>(0u), tarvo::int_e<unsigned int>(static_cast<unsigned>(length)),
               false);
}
