#pragma once
// Crypto elements: the keys, signatures and encrypted data that programs hold as values.
//
// An element is one block: the object (kind, scheme pointer, for encrypted data its size)
// followed directly by its data bytes, reached by offset. Elements are made only by their
// scheme (Construct, ConstructVariable, and through them the text parser and the stream
// reader), shared through tarvo::Handle<CryptoElement>, never changed once filled, and
// wiped with sodium_memzero when the last handle goes; the block goes back to the
// allocator it came from.
//
// Data layouts (byte offsets in the data; n the size of encrypted data):
//   PUBKEY_SIGN     32  0-31 Ed25519 public key
//   SECKEY_SIGN     76  0-63 Ed25519 secret key (libsodium's 64-byte form), 64-75 key id
//   PUBKEY_ENCRYPT  32  0-31 box (X25519) public key
//   SECKEY_ENCRYPT  44  0-31 box secret key, 32-43 key id
//   SIGNATURE       76  0-63 Ed25519 signature, 64-75 key id of the signer
//   ENCRYPTED_DATA   n  box output (n-48), nonce (24), sender key id (12), recipient key id (12)
// A key id is the first 12 bytes of the unkeyed BLAKE2b-256 digest of a public key; the
// other kinds carry the ids of the public keys they belong to.
//
// Binary form: 2B, kind (1 byte), scheme id (2 bytes LE), data size (4 bytes LE), data.
// Text form: "|" tag "-" kind name "|" and the binary form in upper-case hex; secret keys
// render as fixed hidden texts in Visualize. docs/crypto_element.md has worked examples.
//
// Failures go through the error stack; every operation follows the barrier form of
// error_stack.h unless its comment says otherwise.

#include <cstdint>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_pair.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"

class PacketRandomness;
class CryptoSchemeBase;

// The kind of an element, stored and streamed as a 32-bit integer.
enum class CE_Kind : int32_t {
  INVALID = 0,
  PUBKEY_SIGN = 1,
  SECKEY_SIGN = 2,
  PUBKEY_ENCRYPT = 3,
  SECKEY_ENCRYPT = 4,
  SIGNATURE = 5,
  ENCRYPTED_DATA = 6,
};

// In messages a kind is its number: ((1,1),32).
inline void writeMessagePart(tarvo::LogStream& log, CE_Kind kind) {
  writeMessagePart(log, static_cast<int>(kind));
}

// "PUBKEY_SIGN" ... "ENCRYPTED_DATA" for 1 to 6, "INVALID" for every other number.
const char* CE_KindToString(CE_Kind kind);
// The kind whose name is exactly text (case-sensitive), INVALID for anything else.
CE_Kind CE_KindFromString(const tarvo::basic_string<unsigned char>& text);

// The data size of the five fixed kinds; 0 for the others.
constexpr uint32_t fixedDataSize(CE_Kind kind) {
  switch (kind) {
    case CE_Kind::PUBKEY_SIGN: return 32;
    case CE_Kind::SECKEY_SIGN: return 76;
    case CE_Kind::PUBKEY_ENCRYPT: return 32;
    case CE_Kind::SECKEY_ENCRYPT: return 44;
    case CE_Kind::SIGNATURE: return 76;
    default: return 0;
  }
}

// The text Visualize shows for a secret key, null for the other kinds.
constexpr const char* hiddenText(CE_Kind kind) {
  if (kind == CE_Kind::SECKEY_SIGN) return "##signing_PRIVATE_KEY_HIDDEN##";
  if (kind == CE_Kind::SECKEY_ENCRYPT) return "##encryption_PRIVATE_KEY_HIDDEN##";
  return nullptr;
}

// The size of the key-id fields and of the encrypted data's trailer (nonce and two ids).
inline constexpr uint32_t kKeyIdSize = 12;
inline constexpr uint32_t kEncryptedTrailer = 48;
// The largest data size with a binary form (its length must fit 32 bits).
inline constexpr uint32_t kMaxElementData = 0xFFFFFFFFu - 8;

// The dynamic type key written before an element in a stream: ((kind, scheme id), size).
using CE_TypeKey = tarvo::pair<tarvo::pair<CE_Kind, unsigned short>, unsigned int>;

class CryptoElement : public tarvo::RefCountableDecorator<CryptoElement> {
 public:
  using String = tarvo::basic_string<char>;
  using Bytes = tarvo::basic_string<unsigned char>;

  CE_Kind kind() const { return m_kind; }
  // The scheme that made the element; it lives until the process ends.
  CryptoSchemeBase* scheme() const { return m_scheme; }
  unsigned short schemeId() const;
  CE_TypeKey typeKey() const { return CE_TypeKey({m_kind, schemeId()}, dataSize()); }

  // Hands the element to its scheme's Destroy (wipe, destructor, block back).
  void destroy() override;

  // The scheme's tag, "-" and the kind name: "SX1-PUBKEY_SIGN".
  virtual String humanReadablePrefix() const;
  // Size of the object before the data (the class's own size).
  virtual uint32_t objectSize() const = 0;
  virtual uint32_t dataSize() const = 0;
  // dataSize() + 8.
  virtual uint32_t binaryRepresentationLength() const;
  // Writes binaryRepresentationLength() bytes to out. Cannot fail.
  virtual void representAsBinary(unsigned char* out) const;
  // The text form, secret keys included. Scratch copies are wiped. Empty (with the
  // allocator's error) when the scratch buffer cannot be had; entered while an error is
  // pending it gives the bars and the prefix without digits.
  virtual String VisualizePermissive() const;
  // The hidden text for the two secret-key kinds, else VisualizePermissive().
  virtual String Visualize() const;
  // Data comparison of two elements of one kind and scheme: equal bytes and sizes;
  // unsigned byte order, a proper prefix first.
  virtual bool equals_impl(const CryptoElement& other) const;
  virtual bool less_impl(const CryptoElement& other) const;

  // Element equality and order as values compare them: the same object; then kind and
  // scheme (order: scheme id, then kind); then the data.
  static bool equals(const CryptoElement& a, const CryptoElement& b);
  static bool less(const CryptoElement& a, const CryptoElement& b);

  // Nothing when the element is of kind and of the very scheme object given; otherwise
  // the exception error "Invalid crypto element for type K (has K') scheme id S(has S')".
  void validate(CE_Kind kind, const CryptoSchemeBase* scheme) const;

  unsigned char* data() { return reinterpret_cast<unsigned char*>(this) + objectSize(); }
  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(this) + objectSize(); }

  // The stream description (crypto_element_stream.h): Kind and Schema in the flat group
  // Root, then the class's part in the flat group Sub.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);
  template <typename S>
  void doStreamRoot(S& streamer) const;
  template <typename S>
  void doStreamRoot(S& streamer);

 protected:
  CryptoElement(CE_Kind kind, CryptoSchemeBase* scheme) : m_kind(kind), m_scheme(scheme) {}
  ~CryptoElement() override = default;

 private:
  friend class CryptoSchemeBase;
  CE_Kind m_kind;
  CryptoSchemeBase* m_scheme;
};

// The five fixed-size classes: kind and size are the class's.
template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
class CryptoElementDerivedFixed : public tarvo::DerivedRefCountable<CryptoElement, Derived> {
 public:
  static constexpr CE_Kind kKind = Kind;
  static constexpr unsigned short kSchemeId = SchemeId;
  static constexpr uint32_t kDataSize = fixedDataSize(Kind);
  static_assert(kDataSize != 0, "fixed classes have a fixed size");

  uint32_t objectSize() const override { return sizeof(Derived); }
  uint32_t dataSize() const override { return kDataSize; }

  // The class's part: Data (crypto_element_stream.h).
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

 protected:
  explicit CryptoElementDerivedFixed(CryptoSchemeBase* scheme)
      : tarvo::DerivedRefCountable<CryptoElement, Derived>(Kind, scheme) {}
};

// Encrypted data: the size is the element's own.
template <typename Derived, unsigned short SchemeId, CE_Kind Kind>
class CryptoElementDerivedVariable : public tarvo::DerivedRefCountable<CryptoElement, Derived> {
 public:
  static constexpr CE_Kind kKind = Kind;
  static constexpr unsigned short kSchemeId = SchemeId;

  uint32_t objectSize() const override { return sizeof(Derived); }
  uint32_t dataSize() const override { return m_dataSize; }

  // The class's part: DerivedSize, then Data (crypto_element_stream.h).
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

 protected:
  CryptoElementDerivedVariable(CryptoSchemeBase* scheme, uint32_t size)
      : tarvo::DerivedRefCountable<CryptoElement, Derived>(Kind, scheme), m_dataSize(size) {}

 private:
  uint32_t m_dataSize;
};

// The six classes of the sodium scheme (id 1). Only the scheme makes them.
#define TARVO_CRYPTO_FIXED_CLASS(Name, KindValue)                                    \
  class Name final : public CryptoElementDerivedFixed<Name, 1, CE_Kind::KindValue> { \
    friend class CryptoSchemeBase;                                                   \
    explicit Name(CryptoSchemeBase* scheme) : CryptoElementDerivedFixed(scheme) {}   \
  };
TARVO_CRYPTO_FIXED_CLASS(Sign_PubKey_Sodium_X1, PUBKEY_SIGN)
TARVO_CRYPTO_FIXED_CLASS(Sign_SecKey_Sodium_X1, SECKEY_SIGN)
TARVO_CRYPTO_FIXED_CLASS(Encrypt_PubKey_Sodium_X1, PUBKEY_ENCRYPT)
TARVO_CRYPTO_FIXED_CLASS(Encrypt_SecKey_Sodium_X1, SECKEY_ENCRYPT)
TARVO_CRYPTO_FIXED_CLASS(Signature_Sodium_X1, SIGNATURE)
#undef TARVO_CRYPTO_FIXED_CLASS

class EncryptedData_Sodium_X1 final
    : public CryptoElementDerivedVariable<EncryptedData_Sodium_X1, 1, CE_Kind::ENCRYPTED_DATA> {
  friend class CryptoSchemeBase;
  EncryptedData_Sodium_X1(CryptoSchemeBase* scheme, uint32_t size) : CryptoElementDerivedVariable(scheme, size) {}
};

// A crypto scheme: makes, uses, renders and parses the elements of one family of
// algorithms. Schemes live in a process-wide table by their 16-bit id, filled on first
// use, until the process ends. The one scheme is CryptoScheme_Sodium_X1 (id 1, "SX1").
class CryptoSchemeBase : public tarvo::RefCountableDecorator<CryptoSchemeBase> {
 public:
  using String = tarvo::basic_string<char>;
  using Bytes = tarvo::basic_string<unsigned char>;
  using ElementHandle = tarvo::Handle<CryptoElement>;

  static constexpr int kTableSize = 256;

  unsigned short schemeId() const { return m_schemeId; }

  // The tag in text forms.
  virtual String humanReadableTag() const = 0;

  // A new element of a fixed kind with zeroed data and reference count 0, or null. length
  // is 0 (the kind's size) or the kind's size. Errors: "Cryptographic element of type K is
  // not implemented", "Invalid length for PUBKEY_SIGN: L" and its siblings; on a failed
  // allocation the allocator's error with the forced note "...Construct: Out of memory (KIND)".
  virtual CryptoElement* Construct(CE_Kind kind, unsigned int length) = 0;
  // A new ENCRYPTED_DATA element of length zeroed bytes, or null. Errors: "Cryptographic
  // element of type K is not implemented or is not a variable-size type", "Invalid length
  // for ENCRYPTED_DATA: L" above kMaxElementData.
  virtual CryptoElement* ConstructVariable(CE_Kind kind, unsigned int length) = 0;

  // Releases an element whose last handle went: wipes its data, runs its destructor and
  // gives the block back to the allocator it came from. Reached through
  // CryptoElement::destroy (or directly for an element no handle ever held).
  virtual void Destroy(CryptoElement* element);

  // The element of a text form or of the bare hex digits of a binary form, built by scheme
  // 1, with reference count 0; null after an error. A prefixed text must be exactly the
  // element's VisualizePermissive text. Failures: "Failed to parse string into a crypto
  // element -- too short", the hex codec's errors, "Invalid prefix in crypto element
  // string", "Invalid length in prefix in crypto element string" (also a declared length
  // 0 of a fixed kind), Construct's errors, "Invalid human readable prefix in crypto
  // element string.". Scratch copies of the key are wiped.
  virtual CryptoElement* ParseString(const String& text);

  // Key pairs. The seed forms take exactly 32 bytes ("Seed for signing keypair creation has
  // insufficient length. Expected 32", "Seed for encryption ..."); the packet forms draw
  // the seed with PacketRandomness::useEntropy, which requires entropy supplied for the
  // current transaction. The outputs are set only when the whole pair was made.
  virtual void createSigningKeyPair(PacketRandomness& packet, ElementHandle& publicKey, ElementHandle& secretKey) = 0;
  virtual void createSigningKeyPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey) = 0;
  virtual void createEncryptKeyPair(PacketRandomness& packet, ElementHandle& publicKey, ElementHandle& secretKey) = 0;
  virtual void createEncryptKeyPair(const Bytes& seed, ElementHandle& publicKey, ElementHandle& secretKey) = 0;

  // A SIGNATURE over the 32 digest bytes (metadata not signed); empty after an error.
  virtual ElementHandle signDigest(const ElementHandle& secretKey, const HashCode& digest) = 0;
  // Whether signature is valid for the digest under publicKey. An invalid signature is
  // false without an error; wrong kinds are errors (and false).
  virtual bool verifyDigestSignature(const ElementHandle& publicKey, const ElementHandle& signature,
                                     const HashCode& digest) = 0;
  // ENCRYPTED_DATA of the padded message for the recipient, nonce derived from packet's
  // stream (nextBytes) and the sender's key; empty after an error.
  virtual ElementHandle encryptData(PacketRandomness& packet, const Bytes& message,
                                    const ElementHandle& senderSecretKey, const ElementHandle& recipientPublicKey) = 0;
  // The message; empty after an error ("Decryption failed: crypto box failed", "...
  // incorrect padding", "Encrypted data element too short: N").
  virtual Bytes decryptData(const ElementHandle& encrypted, const ElementHandle& recipientSecretKey,
                            const ElementHandle& senderPublicKey) = 0;
  // The 12-byte key id: selector 0 the element's own (for encrypted data the sender's),
  // selector 1 the recipient's of encrypted data. Empty after an error.
  virtual Bytes keyID(const ElementHandle& element, int selector) = 0;

  // Fills the table on its first effective call.
  static void Init();
  // The scheme registered under id; empty after "CryptoScheme ID N is not valid".
  static tarvo::Handle<CryptoSchemeBase> getSchemeByID(unsigned short id);
  // The scheme in slot 1. Raises nothing.
  static tarvo::Handle<CryptoSchemeBase> Default();

 protected:
  explicit CryptoSchemeBase(unsigned short id) : m_schemeId(id) {}

  // A new element of class X with length data bytes (ignored for fixed classes), zeroed,
  // from the current allocator, which the element remembers; null after the allocator's
  // error, with the forced out-of-memory note naming the kind.
  template <typename X>
  X* makeElement(uint32_t length);

 private:
  unsigned short m_schemeId;
};

// The wiping of scratch text that held key digits (a rendering made for a comparison).
// REQUIRES: text holds the only reference to its buffer.
void wipeText(tarvo::basic_string<char>& text);
