/*
 * Computes SHA-256, BLAKE2b-256 and Keccak-256 digests piece by piece, and raises the errors for
 * misusing the objects that own such a computation. SHA-256 and Keccak keep a partial block
 * between updates, process whole blocks straight from the input and pad in the digest step;
 * BLAKE2b is left to libsodium. Create records in each calculator the allocator it came from, and
 * Destroy depends on that record to return the memory. A digest uses up the state, so a reset has
 * to come before the next message.
 */
#include "general/hash_calculator.h"

#include <algorithm>
#include <cstring>

#include "general/crypto_sodium.h"
#include "general/keccak.h"
#include "general/sha256.h"

namespace {

// The failures of this file, each with the engine line written into its log line.
constexpr const char* kFile = "hash_calculator";
struct Failure {
  int line;
  const char* text;
};
constexpr Failure kInvalidHashType{166, "Invalid hash type."};
constexpr Failure kTypeOutOfBounds{176, "Internal error: Hash type out of bounds."};
constexpr Failure kDestroyNull{183, "Internal error: HashCalculator::Destroy called with nullptr"};
constexpr Failure kDestroyInvalid{188, "Internal error: HashCalculator::Destroy called with invalid pointer"};
constexpr Failure kReuseBytes{206, "cannot reuse HashCalculator that has been finalized(1)"};
constexpr Failure kReuseDigest{206, "cannot reuse HashCalculator that has been finalized(2)"};
constexpr Failure kNotReady{215, "HashCalculator result is not ready"};
constexpr Failure kForcedBytes{262, "cannot reuse the hash accumulator after forced result has been set(1)"};
constexpr Failure kForcedDigest{262, "cannot reuse the hash accumulator after forced result has been set(2)"};
constexpr int kForcedBarrierLine = 259;
constexpr Failure kNoCalculator{204, "HashCalculator holds no calculator: its construction failed"};

template <typename E = CAssertFailed>
[[gnu::cold, gnu::noinline]] void raise(const Failure& failure) {
  ErrorStack::instance().signalError<E>(kFile, failure.line, failure.text);
}

}  // namespace

// ---- SHA256Calculator -----------------------------------------------------------------

void SHA256Calculator::reset() {
  static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(m_state, kInitial, sizeof m_state);
  m_blockLength = 0;
  m_bitLength = 0;
}

void SHA256Calculator::update(const void* bytes, uint64_t length) {
  if (length == 0) return;
  const uint8_t* data = static_cast<const uint8_t*>(bytes);
  // Counted in bits because the padding ends with the message length in bits.
  m_bitLength += length << 3;
  // A waiting partial block is completed first. With 50 bytes waiting and 100 arriving, 14 fill
  // the block, 64 are compressed directly from the input and 22 are left waiting.
  if (m_blockLength > 0) {
    const uint64_t take = std::min<uint64_t>(64 - m_blockLength, length);
    std::memcpy(m_block + m_blockLength, data, take);
    m_blockLength += uint32_t(take);
    data += take;
    length -= take;
    // All input is consumed here. Going on would reach the final assignment with length 0 and
    // forget the waiting bytes.
    if (m_blockLength < 64) return;
    tarvo::sha256::compress(m_state, m_block, 1);
    m_blockLength = 0;
  }
  if (length >= 64) {
    tarvo::sha256::compress(m_state, data, length / 64);
    data += length & ~uint64_t(63);
    length &= 63;
  }
  if (length > 0) std::memcpy(m_block, data, length);
  // Assigned, not added: the buffer is empty whenever control gets here, so the remainder starts
  // at its front.
  m_blockLength = uint32_t(length);
}

void SHA256Calculator::digest(uint8_t* out) {
  // 0x80, zeros up to 56 bytes into a block, then the bit length big-endian.
  const uint64_t bitLength = m_bitLength;
  // There is always room for this byte, since update leaves at most 63 waiting.
  m_block[m_blockLength++] = 0x80;
  // The last 8 bytes of the final block belong to the length. 55 waiting bytes become 56 and still
  // fit; 56 become 57, so this block is zero-filled and compressed and the length goes into
  // another.
  if (m_blockLength > 56) {
    std::memset(m_block + m_blockLength, 0, 64 - m_blockLength);
    tarvo::sha256::compress(m_state, m_block, 1);
    m_blockLength = 0;
  }
  std::memset(m_block + m_blockLength, 0, 56 - m_blockLength);
  const uint64_t bigEndianLength = __builtin_bswap64(bitLength);
  std::memcpy(m_block + 56, &bigEndianLength, 8);
  tarvo::sha256::compress(m_state, m_block, 1);
  m_blockLength = 0;
  for (int i = 0; i < 8; ++i) {
    // SHA-256 writes its state words big-endian, hence the swap before copying.
    const uint32_t word = __builtin_bswap32(m_state[i]);
    std::memcpy(out + 4 * i, &word, 4);
  }
}

// ---- BlakeHashCalculator --------------------------------------------------------------

BlakeHashCalculator::BlakeHashCalculator() {
  // A failed libsodium start is reported here, for every BLAKE2b hash.
  CryptoManager::checkState();
  reset();
}

void BlakeHashCalculator::reset() {
  // Every fresh state is the same bytes, and a traversal starts one per level: copied from
  // one made once, which costs a fraction of making it.
  struct Fresh {
    // The null key of length 0 selects unkeyed hashing. The digest size enters the initial state,
    // so it must equal the one passed to the final call.
    Fresh() { crypto_generichash_init(&m_state, nullptr, 0, kDigestSize); }
    crypto_generichash_state m_state;
  };
  static const Fresh fresh;
  std::memcpy(state(), &fresh.m_state, sizeof(crypto_generichash_state));
}

void BlakeHashCalculator::update(const void* bytes, uint64_t length) {
  crypto_generichash_update(state(), static_cast<const unsigned char*>(bytes), length);
}

void BlakeHashCalculator::digest(uint8_t* out) { crypto_generichash_final(state(), out, kDigestSize); }

// ---- Keccak256Calculator --------------------------------------------------------------

void Keccak256Calculator::keccak_init(CTX& ctx) {
  // The block buffer needs no clearing: only its first blockLength bytes are read as message, and
  // keccak_final zeroes the rest.
  std::memset(ctx.lanes, 0, sizeof ctx.lanes);
  ctx.blockLength = 0;
}

// Buffers as SHA256Calculator::update does, with blocks of kRate bytes, but keeps no total length
// because Keccak's padding does not contain one.
void Keccak256Calculator::keccak_update(CTX& ctx, const void* data, uint64_t length) {
  using tarvo::keccak::kRate;
  if (length == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (ctx.blockLength > 0) {
    const uint64_t take = std::min<uint64_t>(kRate - ctx.blockLength, length);
    std::memcpy(ctx.block + ctx.blockLength, p, take);
    ctx.blockLength += uint32_t(take);
    p += take;
    length -= take;
    if (ctx.blockLength < kRate) return;
    tarvo::keccak::absorbBlocks(ctx.lanes, ctx.block, 1);
    ctx.blockLength = 0;
  }
  if (length >= kRate) {
    const uint64_t blocks = length / kRate;
    tarvo::keccak::absorbBlocks(ctx.lanes, p, blocks);
    p += blocks * kRate;
    length -= blocks * kRate;
  }
  if (length > 0) std::memcpy(ctx.block, p, length);
  ctx.blockLength = uint32_t(length);
}

void Keccak256Calculator::keccak_final(CTX& ctx, uint8_t* out) {
  using tarvo::keccak::kRate;
  // blockLength is below kRate here, so the padding always fits into this one block.
  std::memset(ctx.block + ctx.blockLength, 0, kRate - ctx.blockLength);
  ctx.block[ctx.blockLength] = 0x01;  // Keccak's domain byte; SHA3-256 would have 0x06
  // Combined with OR because both padding bytes can share a place: with kRate - 1 bytes waiting,
  // the last byte becomes 0x81.
  ctx.block[kRate - 1] |= 0x80;
  tarvo::keccak::absorbBlocks(ctx.lanes, ctx.block, 1);
  ctx.blockLength = 0;
  std::memcpy(out, ctx.lanes, kDigestSize);  // the first four lanes, little-endian
}

// ---- HashCalculator -------------------------------------------------------------------

IHashCalculator* HashCalculator::Create(HashType type) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(160, nullptr);
  tarvo::IAllocatorBase& allocator = *tarvo::AllocatorStack::instance().current();
  IHashCalculator* calculator;
  switch (type) {
    case HashType::CNST:
      raise(kInvalidHashType);
      return nullptr;
    case HashType::S256:
      calculator = allocator.allocate_and_construct<SHA256Calculator>(1);
      break;
    case HashType::BL2B:
      calculator = allocator.allocate_and_construct<BlakeHashCalculator>(1);
      break;
    default:
      raise(kTypeOutOfBounds);
      return nullptr;
  }
  // Has to stay ahead of the write below, as a refused allocation leaves no object to write to.
  TARVO_BARRIER(177, nullptr);  // a refused allocation, or libsodium not started
  // Destroy rejects a calculator whose allocator is null, so this record marks it as made here.
  calculator->m_allocator = &allocator;
  return calculator;
}

void HashCalculator::Destroy(IHashCalculator* calculator) {
  // No entry barrier: a traversal that failed still releases its calculators.
  if (calculator == nullptr) [[unlikely]] {
    raise(kDestroyNull);
    return;
  }
  // Read before the destructor runs, because the field lives inside the object being ended.
  tarvo::IAllocatorBase* allocator = calculator->m_allocator;
  if (allocator == nullptr) [[unlikely]] {
    raise(kDestroyInvalid);
    return;
  }
  calculator->~IHashCalculator();
  allocator->deallocate_super(calculator);
}

// The result carries the requested type from the start, so getHashType answers even when Create
// fails. The null pointer set first is what the destructor tests to skip Destroy.
HashCalculator::HashCalculator(HashType type)
    : m_calculator(nullptr), m_finalized(false), m_result(HashDigest{}, HashCode::Metadata(type)) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(200);
  m_calculator = Create(type);
  TARVO_BARRIER(202);
}

// A missing calculator is reported ahead of finalization, since addMessage sends both cases here.
void HashCalculator::refuse(Feed feed) const {
  if (m_calculator == nullptr)
    raise(kNoCalculator);
  else
    raise(feed == Feed::Bytes ? kReuseBytes : kReuseDigest);
}

const HashCode& HashCalculator::refuseWithoutCalculator() const {
  raise(kNoCalculator);
  return HashCode::MissingHash0;
}

const HashCode& HashCalculator::notReady() {
  raise(kNotReady);
  return HashCode::MissingHash0;
}

// ---- HashAccumulator ------------------------------------------------------------------

void HashAccumulator::refuseForced(int which) const {
  // The accumulator tests m_forced before any barrier, so a pending error is first noticed here.
  // It gets a note and no second error is raised over it.
  if (FlagStack::instance().m_errorPending) {
    ErrorStack::barrierHit(kFile, kForcedBarrierLine);
    return;
  }
  raise(which == 1 ? kForcedBytes : kForcedDigest);
}
