/*
 * Derives BIP32 extended keys, held as 82 raw bytes: 78 of serialization and a 4-byte checksum.
 * Functions that take an extended key validate it with check_extended_key first; the derivations
 * then let walk apply privateStep or publicStep once per path index. A step runs HMAC-SHA512 under
 * the parent's chain code: the left half shifts the key, the right half becomes the child's chain
 * code. construct_extended_key serializes each new key and computes its checksum. The steps trust
 * their parent to be checked, and failures travel as pending errors on the error stack.
 */
#include "general/bip32.h"

#include <sodium/utils.h>
#include <wolfssl/wolfcrypt/hmac.h>
#include <wolfssl/wolfcrypt/ripemd.h>

#include <algorithm>
#include <cstring>

#include "general/hash_calculator.h"

namespace eth {

// These four bytes open the serialization, and the code below tells the network, and private from
// public, by them alone.
const unsigned char mainnet_public[4] = {0x04, 0x88, 0xB2, 0x1E};
const unsigned char mainnet_private[4] = {0x04, 0x88, 0xAD, 0xE4};
const unsigned char testnet_public[4] = {0x04, 0x35, 0x87, 0xCF};
const unsigned char testnet_private[4] = {0x04, 0x35, 0x83, 0x94};

bool ripemd160(const unsigned char* data, size_t length, unsigned char out[20]) {
  static_assert(RIPEMD_DIGEST_SIZE == 20);
  RipeMd state;
  int result = ::wc_InitRipeMd(&state);
  if (result != 0) {
    ErrorStack::instance().signalError<CEvalError>("bip32", 0, "Failed to init ripemd.", " Error code: ", result);
    return false;
  }
  // wolfSSL takes a 32-bit length: longer inputs go in pieces.
  while (length > 0) {
    // A piece is at most 1 GiB, so 2.5 GiB take three rounds. Length 0 skips the loop and gives
    // the digest of no bytes.
    const word32 piece = length > 0x40000000u ? 0x40000000u : static_cast<word32>(length);
    result = ::wc_RipeMdUpdate(&state, data, piece);
    if (result != 0) {
      ErrorStack::instance().signalError<CEvalError>("bip32", 0, "Failed to update ripemd.", " Error code: ", result);
      return false;
    }
    data += piece;
    length -= piece;
  }
  result = ::wc_RipeMdFinal(&state, out);
  if (result != 0) {
    ErrorStack::instance().signalError<CEvalError>("bip32", 0, "Failed to finalize ripemd.", " Error code: ", result);
    return false;
  }
  return true;
}

namespace {

using Span = std::span<const unsigned char>;
using Key = FixedLengthBlob<82>;

constexpr unsigned kHardened = 0x80000000u;
// Field offsets of the serialization.
constexpr unsigned kDepth = 4, kFingerprint = 5, kChild = 9, kChain = 13, kKey = 45, kCheck = 78;

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("bip32", 0, parts...);
}

// Wipes a stack buffer on every way out.
struct Wiped {
  // Declare a Wiped after its buffer and in the same scope: it is then destroyed first, while the
  // buffer still exists. It keeps only the address, so the buffer may be filled later.
  void* p;
  size_t n;
  ~Wiped() { sodium_memzero(p, n); }
};

Bytes bytesOf(const unsigned char* p, unsigned n) { return Bytes(p, tarvo::int_e<unsigned int>(n), tarvo::allocator()); }

bool hasVersion(const unsigned char* key, const unsigned char* version) { return std::memcmp(key, version, 4) == 0; }
bool isPrivate(const unsigned char* key) {
  return hasVersion(key, mainnet_private) || hasVersion(key, testnet_private);
}
// Anything that is not a mainnet version counts as testnet here, so the answer means something
// only for a key whose version has been checked.
bool isMainnet(const unsigned char* key) { return hasVersion(key, mainnet_private) || hasVersion(key, mainnet_public); }

// The first 4 bytes of SHA-256(SHA-256(the 78 bytes)).
void checkValue(const unsigned char* serialized, unsigned char out[4]) {
  SHA256Calculator sha;
  unsigned char digest[32];
  sha.update(serialized, kCheck);
  sha.digest(digest);
  // One calculator serves both rounds; the reset makes the second hash cover the 32-byte digest
  // alone.
  sha.reset();
  sha.update(digest, 32);
  sha.digest(digest);
  std::memcpy(out, digest, 4);
}

void writeBigEndian(uint32_t value, unsigned char* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

Key construct_extended_key(bool testnet, bool isPrivateKey, unsigned char depth, const unsigned char* fingerprint,
                           uint32_t childNumber, const unsigned char* chainCode, const unsigned char* key33) {
  unsigned char out[82];
  Wiped wipe{out, sizeof out};
  static const unsigned char* const versions[4] = {mainnet_public, mainnet_private, testnet_public, testnet_private};
  // The flags form the index: testnet and private give 2 * 1 + 1 = 3, testnet_private. The order
  // of versions must match this sum.
  std::memcpy(out, versions[2 * testnet + isPrivateKey], 4);
  out[kDepth] = depth;
  std::memcpy(out + kFingerprint, fingerprint, 4);
  writeBigEndian(childNumber, out + kChild);
  std::memcpy(out + kChain, chainCode, 32);
  std::memcpy(out + kKey, key33, 33);
  // Comes last because it hashes the 78 bytes filled in above and writes just behind them.
  checkValue(out, out + kCheck);
  return Key(bytesOf(out, 82));
}

// The first 4 bytes of RIPEMD-160(SHA-256(the compressed key)).
bool fingerprint(const unsigned char* key33, unsigned char out[4]) {
  SHA256Calculator sha;
  unsigned char digest[32], ripe[20];
  sha.update(key33, 33);
  sha.digest(digest);
  if (!ripemd160(digest, 32, ripe)) return false;
  std::memcpy(out, ripe, 4);
  return true;
}

// The compressed public key of a 32-byte private key.
bool publicOf(const unsigned char* privateKey, unsigned char out[33]) {
  FixedLengthBlob<33> key = compressed_public_from_private(FixedLengthBlob<32>(bytesOf(privateKey, 32)));
  // The key comes back as a blob without a status, so failure shows only in the pending flag. An
  // error left from before the call would also read as failure here; the barriers of the entry
  // points rule that out.
  if (FlagStack::instance().m_errorPending) return false;
  std::memcpy(out, key.data(), 33);
  return true;
}

[[gnu::cold]] void refuseStep(uint32_t index, const char* why) {
  fail("Invalid child key at index ", static_cast<unsigned long>(index), ": ", why);
}

// One private step from a checked private parent; child receives the 82 bytes.
bool privateStep(const unsigned char* parent, uint32_t index, unsigned char depth, Key& child) {
  // Skips the 00 byte that fills the private key up to the 33 bytes of the key field.
  const unsigned char* k = parent + kKey + 1;
  unsigned char K[33];
  // Needed for hardened indexes too: the child's fingerprint field is made from the parent's
  // public key.
  if (!publicOf(k, K)) return false;
  unsigned char data[37], I[64];
  Wiped wipeData{data, sizeof data}, wipeI{I, sizeof I};
  if (index >= kHardened)
    std::memcpy(data, parent + kKey, 33);  // 00 and the private key
  else
    std::memcpy(data, K, 33);
  writeBigEndian(index, data + 33);
  if (!wolfssl_wrapper::hmac(WC_SHA512, Span(parent + kChain, 32), {Span(data, 37)}, I)) return false;
  // Both numbers are 32 bytes, big-endian, so memcmp compares them by value. Zero passes, unlike
  // in the root derivation: IL is only added to the parent key, and adding zero leaves a valid
  // key.
  if (std::memcmp(I, Secp256k1Params::instance().order.raw_data(), 32) >= 0) {
    refuseStep(index, "IL is not below the group order");
    return false;
  }
  unsigned char key33[33];
  Wiped wipeKey{key33, sizeof key33};
  key33[0] = 0x00;
  std::memcpy(key33 + 1, k, 32);
  // Adds IL in place to the copy of the parent key, so the parent's own bytes stay untouched.
  if (!addSecretScalar(key33 + 1, I)) {
    refuseStep(index, "the child key is zero");
    return false;
  }
  unsigned char print[4];
  if (!fingerprint(K, print)) return false;
  child = construct_extended_key(!isMainnet(parent), true, depth, print, index, I + 32, key33);
  // Building the key reports no status of its own; an error raised on the way shows up only here.
  return !FlagStack::instance().m_errorPending;
}

// One public step from a checked public parent.
bool publicStep(const unsigned char* parent, uint32_t index, unsigned char depth, Key& child) {
  // A hardened step hashes the private key, which a public parent does not hold.
  if (index >= kHardened) {
    fail("Invalid extended key provided. Hardened key derivation is only possible with private keys.");
    return false;
  }
  const unsigned char* K = parent + kKey;
  unsigned char data[37], I[64];
  Wiped wipeI{I, sizeof I};
  std::memcpy(data, K, 33);
  writeBigEndian(index, data + 33);
  if (!wolfssl_wrapper::hmac(WC_SHA512, Span(parent + kChain, 32), {Span(data, 37)}, I)) return false;
  // Zero is singled out because isValidScalar refuses it, although it is a legal shift: the child
  // then keeps the parent's point. privateStep accepts it as well, so both ways reach the same
  // public key.
  const bool zero = std::all_of(I, I + 32, [](unsigned char b) { return b == 0; });
  if (!zero && !isValidScalar(I)) {
    refuseStep(index, "IL is not below the group order");
    return false;
  }
  FixedLengthBlob<33> parentKey(bytesOf(K, 33));
  FixedLengthBlob<33> point = parentKey;  // IL = 0 adds the point at infinity
  if (!zero) {
    unsigned char IL[33];
    if (!publicOf(I, IL)) return false;
    // In compressed form the first byte gives the parity of y and the other 32 bytes are x. Equal
    // x with different parity means the two points are each other's negatives, so their sum is the
    // point at infinity, which has no compressed form. Equal points pass and are added.
    if (std::memcmp(IL + 1, K + 1, 32) == 0 && IL[0] != K[0]) {
      refuseStep(index, "the child is the point at infinity");
      return false;
    }
    point = add2points(FixedLengthBlob<33>(bytesOf(IL, 33)), parentKey);
    if (FlagStack::instance().m_errorPending) return false;
  }
  unsigned char print[4];
  if (!fingerprint(K, print)) return false;
  child = construct_extended_key(!isMainnet(parent), false, depth, print, index, I + 32, point.data());
  return !FlagStack::instance().m_errorPending;
}

}  // namespace

bool check_extended_key(const Key& key) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(199, false);
  const unsigned char* p = key.data();
  unsigned char check[4];
  // The checksum is tested first, so a damaged key is reported as a mismatch before its version or
  // key field is looked at.
  checkValue(p, check);
  if (std::memcmp(check, p + kCheck, 4) != 0) {
    fail("Base58Check checksum mismatch");
    return false;
  }
  if (!isPrivate(p) && !hasVersion(p, mainnet_public) && !hasVersion(p, testnet_public)) {
    fail("Unrecognized version(first 4 bytes) of the extended key.");
    return false;
  }
  if (isPrivate(p)) {
    if (p[kKey] != 0x00 || !isValidScalar(p + kKey + 1)) {
      fail("Invalid extended key: a private key must be 00 followed by a key in 1 to n - 1.");
      return false;
    }
    return true;
  }
  // The result is dropped: the call is made for the error it signals when the 33 bytes are no
  // valid compressed point, which the barrier then turns into false.
  decompress_public(FixedLengthBlob<33>(bytesOf(p + kKey, 33)));
  TARVO_BARRIER(219, false);
  return true;
}

Key root_extended_private_key_from_seed(const FixedLengthBlob<64>& seed, bool testnet) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(225, Key::s_inst());
  // Spelled out as characters because Span(kSalt) covers the whole array: it holds exactly 12
  // bytes, where a string literal would add its NUL as a thirteenth and change every derived key.
  static const unsigned char kSalt[] = {'B', 'i', 't', 'c', 'o', 'i', 'n', ' ', 's', 'e', 'e', 'd'};
  unsigned char I[64];
  Wiped wipeI{I, sizeof I};
  if (!wolfssl_wrapper::hmac(WC_SHA512, Span(kSalt), {Span(seed.data(), 64)}, I)) return Key::s_inst();
  // IL is the master key itself here, not a shift added to another key, so zero is refused too.
  if (!isValidScalar(I)) {
    fail("Invalid master key: IL is zero or not below the group order");
    return Key::s_inst();
  }
  unsigned char key33[33];
  Wiped wipeKey{key33, sizeof key33};
  key33[0] = 0;
  std::memcpy(key33 + 1, I, 32);
  const unsigned char zeros[4] = {};
  // A root has no parent: depth 0, a zero fingerprint and child number 0.
  Key result = construct_extended_key(testnet, true, 0, zeros, 0, I + 32, key33);
  TARVO_BARRIER(240, Key::s_inst());
  return result;
}

FixedLengthBlob<32> extract_private_from_extended(const Key& key) {
  using Result = FixedLengthBlob<32>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(247, Result::s_inst());
  if (!check_extended_key(key)) return Result::s_inst();
  if (!isPrivate(key.data())) {
    fail("Invalid extended key provided. Expected to be a private extended key.");
    return Result::s_inst();
  }
  // The key proper is bytes 46 to 77, past the 00 byte and before the checksum at 78.
  Result result(key.bytes().substring(tarvo::int_e<unsigned int>(kKey + 1), tarvo::int_e<unsigned int>(32), false));
  TARVO_BARRIER(254, Result::s_inst());
  return result;
}

FixedLengthBlob<64> extract_public_from_extended(const Key& key) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(261, Result::s_inst());
  if (!check_extended_key(key)) return Result::s_inst();
  Bytes field = key.bytes().substring(tarvo::int_e<unsigned int>(kKey), tarvo::int_e<unsigned int>(33), false);
  // A private key has to be multiplied out to its point first; a public one only needs its y
  // coordinate recovered from the compressed form.
  if (isPrivate(key.data()))
    return public_from_private(FixedLengthBlob<32>(bytesOf(key.data() + kKey + 1, 32)));
  return decompress_public(FixedLengthBlob<33>(field));
}

namespace {

// The extended public key of a checked extended private key.
Key neuter(const unsigned char* p) {
  unsigned char K[33];
  if (!publicOf(p + kKey + 1, K)) return Key::s_inst();
  // Reads back what writeBigEndian stored: 80 00 00 01 becomes 0x80000001.
  uint32_t child = uint32_t(p[kChild]) << 24 | uint32_t(p[kChild + 1]) << 16 | uint32_t(p[kChild + 2]) << 8 |
                   p[kChild + 3];
  // Depth, fingerprint, child number and chain code are carried over, since they describe the same
  // place in the tree; only the version, the key field and the checksum differ.
  return construct_extended_key(!isMainnet(p), false, p[kDepth], p + kFingerprint, child, p + kChain, K);
}

// Applies step along the path from a checked key; step i writes depth byte depth + 1 + i.
template <typename Step>
Key walk(const Key& key, const tarvo::vector<unsigned int>& path, unsigned char depth, Step step) {
  // An empty path returns the key unchanged. The depth bytes count up from the caller's depth, not
  // from the byte stored in key: depth 0 and three indexes write 1, 2 and 3. Only the starting key
  // has been checked; later parents are keys the step has just built.
  Key current = key;
  const unsigned steps = path.size().v();
  for (unsigned i = 0; i < steps; ++i) {
    Key child;
    const auto depthByte = static_cast<unsigned char>(depth + 1 + i);
    if (!step(current.data(), path.at(tarvo::int_e<unsigned int>(i)), depthByte, child)) return Key::s_inst();
    current = std::move(child);
  }
  return current;
}

}  // namespace

Key extended_public_from_extended_private(const Key& key) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(298, Key::s_inst());
  if (!check_extended_key(key)) return Key::s_inst();
  if (!isPrivate(key.data())) {
    fail("Invalid extended key provided. Expected to be a private extended key.");
    return Key::s_inst();
  }
  Key result = neuter(key.data());
  TARVO_BARRIER(305, Key::s_inst());
  return result;
}

Key derive_private_key(const Key& key, const tarvo::vector<unsigned int>& path, unsigned char depth) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(311, Key::s_inst());
  if (!check_extended_key(key)) return Key::s_inst();
  if (!isPrivate(key.data())) {
    fail("Invalid extended key provided. Required parent private key to derive a child private key.");
    return Key::s_inst();
  }
  // The key was found to be private above, as privateStep requires; its children carry a private
  // version too, so this holds along the whole path.
  return walk(key, path, depth, privateStep);
}

Key derive_public_key(const Key& key, const tarvo::vector<unsigned int>& path, unsigned char depth) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(322, Key::s_inst());
  if (!check_extended_key(key)) return Key::s_inst();
  if (isPrivate(key.data())) {
    // The whole path is walked with private keys and only the last one is made public, so hardened
    // indexes work here, while a public starting key has them refused by publicStep.
    Key derived = derive_private_key(key, path, depth);
    // Must stand before neuter: a failed derivation returns Key::s_inst(), whose bytes are not a
    // derived key to compute a public key from.
    TARVO_BARRIER(326, Key::s_inst());
    Key result = neuter(derived.data());
    TARVO_BARRIER(328, Key::s_inst());
    return result;
  }
  return walk(key, path, depth, publicStep);
}

}  // namespace eth
