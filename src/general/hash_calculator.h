#pragma once
// The digest calculators of the engine behind one interface (SHA-256, BLAKE2b-256,
// Keccak-256); HashCalculator, which owns the calculator of one hash type and computes one
// HashCode with it; and HashAccumulator, one level of a hashing traversal.

#include <sodium/crypto_generichash.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "general/containers/tarvo_allocator.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"
#include "general/hash_type.h"

// One message at a time: reset() (construction does it too), update() any number of
// times, digest() once. None of them fails.
class IHashCalculator {
 public:
  static constexpr size_t kDigestSize = 32;

  virtual ~IHashCalculator() = default;
  // Starts a new message.
  virtual void reset() = 0;
  // Appends `length` bytes at `bytes`, however many; `bytes` may be null when length is 0.
  virtual void update(const void* bytes, uint64_t length) = 0;
  // Pads and finishes the message and writes its digest into out[0..31]. The message
  // is then used up: reset() before the next one.
  virtual void digest(uint8_t* out) = 0;

 private:
  friend class HashCalculator;
  // The allocator HashCalculator::Create took it from; null for a calculator made otherwise.
  tarvo::IAllocatorBase* m_allocator = nullptr;
};

// SHA-256, with the processor's SHA extensions where it has them (see sha256.h).
class SHA256Calculator final : public IHashCalculator {
 public:
  SHA256Calculator() { reset(); }
  void reset() override;
  void update(const void* bytes, uint64_t length) override;
  void digest(uint8_t* out) override;

 private:
  uint8_t m_block[64];
  uint32_t m_blockLength;  // bytes waiting in m_block, always below 64
  uint64_t m_bitLength;    // length of the whole message
  uint32_t m_state[8];
};

// BLAKE2b with a 32-byte output and no key: libsodium's generic hash.
class BlakeHashCalculator final : public IHashCalculator {
 public:
  // Signals the exception error "Sodium library not initialized" when libsodium failed to
  // initialise at load time.
  BlakeHashCalculator();
  BlakeHashCalculator(const BlakeHashCalculator&) = delete;
  BlakeHashCalculator& operator=(const BlakeHashCalculator&) = delete;
  void reset() override;
  void update(const void* bytes, uint64_t length) override;
  void digest(uint8_t* out) override;

 private:
  // libsodium wants its state on a 64-byte boundary. The object aligns it inside itself, so
  // any allocator will do and none pays for an over-aligned allocation.
  static constexpr size_t kStateAlignment = alignof(crypto_generichash_state);
  crypto_generichash_state* state() {
    return reinterpret_cast<crypto_generichash_state*>(
        (reinterpret_cast<uintptr_t>(m_storage) + kStateAlignment - 1) & ~uintptr_t(kStateAlignment - 1));
  }
  alignas(8) unsigned char m_storage[sizeof(crypto_generichash_state) + kStateAlignment - 8];
};

// Keccak-256 as Ethereum uses it: Keccak's own padding (0x01 ... 0x80), not SHA3-256's.
// The sponge functions can be used without an object; they never fail.
class Keccak256Calculator final : public IHashCalculator {
 public:
  struct CTX {
    uint64_t lanes[25];
    uint8_t block[136];
    uint32_t blockLength;  // bytes waiting in block, always below 136
  };
  static void keccak_init(CTX& ctx);
  // Absorbs all `length` bytes at `data`; `data` may be null when length is 0.
  static void keccak_update(CTX& ctx, const void* data, uint64_t length);
  // Writes the digest into out[0..31]; ctx must be initialised again before reuse.
  static void keccak_final(CTX& ctx, uint8_t* out);

  Keccak256Calculator() { keccak_init(m_ctx); }
  void reset() override { keccak_init(m_ctx); }
  void update(const void* bytes, uint64_t length) override { keccak_update(m_ctx, bytes, length); }
  void digest(uint8_t* out) override { keccak_final(m_ctx, out); }

 private:
  CTX m_ctx;
};

// Computes one digest with the calculator of a hash type. Open until the first
// finalize(), finalized for good after it. Every misuse is an assertion failure on the
// error stack that leaves the object unchanged; every function entered while an error is
// pending adds the note "Error barrier was hit" and returns its failure value.
class HashCalculator {
 public:
  // A new calculator from the current allocator, owned by the caller, to be released with
  // Destroy: a SHA256Calculator for S256, a BlakeHashCalculator for BL2B. CNST signals
  // "Invalid hash type.", any other number "Internal error: Hash type out of bounds."; an
  // allocation failure or a BlakeHashCalculator that fails to start is passed on with a
  // note. Returns null on failure.
  static IHashCalculator* Create(HashType type);
  // Releases a calculator made by Create to the allocator it came from, also while an error
  // is pending. Null signals "Internal error: HashCalculator::Destroy called with nullptr",
  // a calculator Create did not make "Internal error: HashCalculator::Destroy called with
  // invalid pointer"; neither releases anything.
  static void Destroy(IHashCalculator* calculator);

  // Takes the calculator of `type` from Create. On failure, which is passed on with a note,
  // the object holds no calculator: it can only be destroyed.
  explicit HashCalculator(HashType type);
  ~HashCalculator() {
    if (m_calculator != nullptr) Destroy(m_calculator);
  }
  HashCalculator(const HashCalculator&) = delete;
  HashCalculator& operator=(const HashCalculator&) = delete;

  // Feeds bytes. After finalize(): "cannot reuse HashCalculator that has been finalized(1)".
  void addMessage(const void* bytes, uint64_t length) {
    TARVO_BARRIER(129);
    if (m_finalized || m_calculator == nullptr) [[unlikely]]
      return refuse(Feed::Bytes);
    m_calculator->update(bytes, length);
  }
  // Feeds the 32 bytes of a digest. After finalize(): "cannot reuse HashCalculator that has
  // been finalized(2)".
  void addMessage(const HashDigest& digest) {
    TARVO_BARRIER(137);
    if (m_finalized || m_calculator == nullptr) [[unlikely]]
      return refuse(Feed::Digest);
    m_calculator->update(digest.data(), digest.size());
  }
  // Feeds the digest of a hash code, never its metadata.
  void addMessage(const HashCode& code) { addMessage(code.digest()); }

  // The first call computes the digest; later calls return the result unchanged. The missing
  // hash on failure.
  const HashCode& finalize() {
    TARVO_BARRIER(148, HashCode::MissingHash0);
    if (!m_finalized) [[likely]] {
      if (m_calculator == nullptr) [[unlikely]]
        return refuseWithoutCalculator();
      m_calculator->digest(m_result.digest().data());
      m_finalized = true;
    }
    return m_result;
  }

  // The result after finalize(); before it, "HashCalculator result is not ready" and the
  // missing hash.
  const HashCode& result() const {
    TARVO_BARRIER(161, HashCode::MissingHash0);
    if (!m_finalized) [[unlikely]]
      return notReady();
    return m_result;
  }

  HashType getHashType() const { return m_result.getHashType(); }

  // Opens a new message of the same type, as a fresh object would be; false, nothing done,
  // for an object that holds no calculator.
  bool restart() {
    if (m_calculator == nullptr) [[unlikely]]
      return false;
    m_calculator->reset();
    m_finalized = false;
    m_result = HashCode(HashDigest{}, HashCode::Metadata(m_result.getHashType()));
    return true;
  }

 private:
  friend class HashAccumulator;
  enum class Feed { Bytes, Digest };
  [[gnu::cold, gnu::noinline]] void refuse(Feed feed) const;
  [[gnu::cold, gnu::noinline]] const HashCode& refuseWithoutCalculator() const;
  [[gnu::cold, gnu::noinline]] static const HashCode& notReady();

  IHashCalculator* m_calculator;
  bool m_finalized;
  // Its digest starts as zeros, its metadata is the type asked for with version 1.0.
  HashCode m_result;
};

// The sink of one level of a hashing traversal: a HashCalculator whose result can be forced
// to a known hash code (a hidden entry whose hash is stored). Misuse and pending errors as
// for HashCalculator.
class HashAccumulator {
 public:
  explicit HashAccumulator(HashType type) : m_calculator(type), m_forced(false) {}

  // Feed bytes or a code's digest. Once forced: "cannot reuse the hash accumulator after
  // forced result has been set(1)" (bytes) or "...(2)" (hash code), and nothing is fed.
  void addMessage(const void* bytes, uint64_t length) {
    if (m_forced) [[unlikely]]
      return refuseForced(1);
    m_calculator.addMessage(bytes, length);
  }
  void addMessage(const HashCode& code) {
    if (m_forced) [[unlikely]]
      return refuseForced(2);
    m_calculator.addMessage(code.digest());
  }

  // The whole code, digest and metadata, becomes the result; what was fed is disregarded.
  // Never fails; a later call replaces the forced result. Does not finalize the calculator.
  void setForceResult(const HashCode& code) {
    m_forced = true;
    m_calculator.m_result = code;
  }

  // The forced result, or the calculator's finalize().
  const HashCode& finalize() {
    TARVO_BARRIER(222, HashCode::MissingHash0);
    if (m_forced) return m_calculator.m_result;
    return m_calculator.finalize();
  }

  // The type of the current result: the calculator's, or the forced code's.
  HashType getHashType() const { return m_calculator.getHashType(); }
  // Whether a forced result was set.
  bool isForced() const { return m_forced; }
  // As a fresh accumulator of type, which must be the type it was made with; false where it
  // cannot be (no calculator).
  bool restart(HashType type) {
    m_forced = false;
    m_calculator.m_result = HashCode(HashDigest{}, HashCode::Metadata(type));
    return m_calculator.restart();
  }

 private:
  // Also the entry barrier of a forced accumulator.
  [[gnu::cold, gnu::noinline]] void refuseForced(int which) const;

  HashCalculator m_calculator;
  bool m_forced;
};
