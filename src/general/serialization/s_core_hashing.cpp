/*
 * Runs the levels of a hashing traversal: opening one takes or builds an accumulator, and closing
 * one finalizes it, parks or frees it and passes the digest outward. Accumulators move between the
 * stack of open levels and a small store of closed ones, with one holder at a time. Calls must
 * nest, since pop and processMemory work on the innermost open level. A failed step returns early
 * with an error pending, and the destructor frees what the core still holds.
 */
#include "general/serialization/s_core_hashing.h"

#include <cstring>
#include <memory>

#include "general/hex.h"

namespace {

using s_core_hashing_detail::kFile;

// Passed to signalError beside kFile, so an error carries these numbers and not the position of
// the call in this source.
constexpr int kWrongVersionLine = 31;
constexpr int kMemoryTooLongLine = 93;
constexpr int kNestingTooDeepLine = 113;

using String = tarvo::basic_string<char>;

String literal(const char* text) {
  return String(text, tarvo::int_e<unsigned int>(std::strlen(text)), tarvo::allocator());
}

}  // namespace

HasherCore::HasherCore(const VersionNumber& version, HashType hashType, HashGeneratorType generatorType)
    : m_version(version),
      m_levels(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)),
      m_result(HashCode::MissingHash0),
      m_digests(tarvo::AllocateNotInitialize{}, 0u),
      m_generatorType(generatorType),
      m_hashType(hashType),
      m_home(tarvo::AllocatorStack::instance().current()) {}

HasherCore::~HasherCore() {
  // A failed traversal leaves levels open; they go back to their allocators here.
  while (m_levels.size().v() > 0) {
    release(m_levels.last());
    m_levels.pop_back();
  }
  while (m_spares > 0) release(m_spare[--m_spares]);
}

void HasherCore::Test(const VersionNumber& v) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(44);
  if (!(m_version == v)) [[unlikely]]
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kWrongVersionLine, "HasherCore: wrong version");
}

void HasherCore::push(const Keyword& /*keyword*/) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(51);
  tarvo::IAllocatorBase* allocator = tarvo::AllocatorStack::instance().current();
  HashAccumulator* accumulator = takeSpare(allocator);
  if (accumulator == nullptr) {
    accumulator = allocator->allocate_and_construct<HashAccumulator>(1, m_hashType);
    TARVO_BARRIER(56);
  }
  m_levels.push_back(Level{accumulator, allocator});
  // No level holds the accumulator when push_back fails, so the destructor would not find it; it
  // is freed here through a temporary Level.
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    Level orphan{accumulator, allocator};
    release(orphan);
    TARVO_BARRIER(62);
  }
}

void HasherCore::pop() {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(68);
  Level& level = m_levels.last();
  TARVO_BARRIER(70);
  // Read now: keepSpare parks or frees the accumulator and clears the level's pointer in both
  // cases.
  const bool forced = level.m_accumulator->isForced();
  const HashCode result = level.m_accumulator->finalize();
  TARVO_BARRIER(73);
  // Must come before pop_back, because level refers to the vector's last element.
  keepSpare(level);
  m_levels.pop_back();
  TARVO_BARRIER(76);
  m_result = result;
  if (m_levels.size().v() > 0) {
    // As bytes, like every other feed: a forced parent refuses them alike.
    m_levels.last().m_accumulator->addMessage(result.data(), HashCode::kDigestSize);
    TARVO_BARRIER(81);
  }
  if (m_annotations.m_enabled) [[unlikely]]
    annotateClosed(forced);
}

void HasherCore::annotateClosed(bool forced) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(89);
  if (forced) {
    m_annotations.appendToName(literal("[FORCED]"));
  } else {
    String tag = literal("[").concat(hashTypeToString(m_hashType), tarvo::allocator());
    TARVO_BARRIER(94);
    m_annotations.appendToName(tag.concat("]", tarvo::allocator()));
  }
  TARVO_BARRIER(97);
  m_annotations.appendToName(HexPrint(m_result.data(), HashCode::kDigestSize));
  TARVO_BARRIER(99);
}

void HasherCore::processMemory(const unsigned char* data, unsigned long capacity, unsigned long length,
                               const Keyword& /*keyword*/) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(105);
  if (length > capacity) [[unlikely]] {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kMemoryTooLongLine,
                                                      "HasherCore: memory length exceeds its capacity");
    return;
  }
  feed(data, length);
}

void HasherCore::rememberUnit(const void* unit, const HashCode& digest) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(116);
  const void* key = memoKey(unit, currentGeneration());
  const uint64_t slot = m_memo.locate(key);
  if (slot == Memo::kNone || m_memo.occupied(slot)) return;
  // The memo's number must equal the digest's index: with 5 objects met, id is 5 and the digest
  // lands in m_digests[5]. Pushing the digest before filling the slot means a failed push leaves
  // no number without a digest.
  const uint32_t id = m_memo.size();
  m_digests.push_back(digest);
  TARVO_BARRIER(122);
  m_memo.fillDone(slot, key, id);
}

HashAccumulator* HasherCore::takeSpare(tarvo::IAllocatorBase* allocator) {
  if (m_spares == 0 || allocator != m_home) return nullptr;
  Level& spare = m_spare[--m_spares];
  HashAccumulator* accumulator = spare.m_accumulator;
  spare.m_accumulator = nullptr;
  // An accumulator that cannot restart is freed and null is returned, so push builds a new one.
  if (accumulator->restart(m_hashType)) [[likely]]
    return accumulator;
  Level orphan{accumulator, allocator};
  release(orphan);
  return nullptr;
}

void HasherCore::keepSpare(Level& level) {
  if (m_spares == kSpareLevels || level.m_allocator != m_home) return release(level);
  m_spare[m_spares++] = level;
  // Ownership has moved to m_spare, so the closed level no longer names the accumulator.
  level.m_accumulator = nullptr;
}

// Destroys the accumulator and gives its memory back to the allocator it came from; the cleared
// pointer makes a second call on the same level do nothing.
void HasherCore::release(Level& level) {
  if (level.m_accumulator == nullptr) return;
  std::destroy_at(level.m_accumulator);
  level.m_allocator->deallocate_super(level.m_accumulator);
  level.m_accumulator = nullptr;
}

bool HasherCore::nestingTooDeep() const {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, kNestingTooDeepLine, "HasherCore: object nesting too deep");
  // False lets enterNested return this call's value directly.
  return false;
}
