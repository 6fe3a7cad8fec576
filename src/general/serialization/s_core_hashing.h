#pragma once
// HasherCore: the core of the hashing configuration. The streamer walks a record through
// the stream description that writes and reads it, and the core feeds every value, in raw
// little-endian form, to one HashAccumulator per open non-flat level. Closing a level feeds
// its 32 digest bytes to the enclosing level; the last level closed is the core's result.
// Keywords, item types, counts, the header and metadata are never fed, so a content hash
// depends on the values, their order and widths and the nesting of non-flat levels only.
//
// Levels: the open levels live in a vector on the heap, so push and pop may be called from
// a loop as deep as the caller's own explicit stack goes (a trie walk opens one level per
// node: push, feed, push the child, ..., then pop back out); nothing bounds their number.
// Either call the core directly or the streamer's push(keyword, false) / pop(false), which
// keep the annotation trail in step; a level must be closed by the call that matches the
// way it was opened. openLevels() tells how many are open, result() what the last pop gave.
//
// Nesting: what is bounded is the streamer's native recursion. Each stream description
// entered non-flat while another is running counts one (enterNested / leaveNested, called
// by the streamer only); the 4096th fails with "HasherCore: object nesting too deep"
// (assertion, as the writer's "object nesting too deep" is). The writer stops at 4095 open
// entries, its bottom and root entries among them, so whatever it can write the hasher can
// hash, and deeper chains are refused before the machine stack runs out.
//
// Failures: "HasherCore: wrong version" (assertion) from Test; the nesting bound above; the
// accumulators' and the calculators' errors ("Invalid hash type." at the first level of a
// CNST core); the exception errors the traversal reports through streamingFailed. Every
// operation follows the barrier form of error_stack.h. After a failure the result is not a
// content hash: the owner of the run discards it.

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/containers/window_memo.h"
#include "general/crypto_hash.h"
#include "general/error_stack.h"
#include "general/hash_calculator.h"
#include "general/hash_type.h"
#include "general/run_budget.h"
#include "general/serialization/s_annotations.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_tags.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_version_number.h"

static_assert(std::endian::native == std::endian::little, "values are fed as their in-memory bytes");

// Read by stream descriptions, not by the core. 0: valid cached hashes of the same type are
// reused. 1 (root-hash generation): cached hashes are recomputed and not stored, hidden
// blinded-dictionary entries force their stored hash, and a blinded dictionary hashes under
// the immutable dictionary's domain number.
enum class HashGeneratorType : uint8_t {
  Normal = 0,
  RootHash = 1,
};

namespace s_core_hashing_detail {

inline constexpr const char* kFile = "s_core_hashing";
// The engine line of the failures reported through HasherCore::streamingFailed.
inline constexpr int kStreamingFailedLine = 58;

}  // namespace s_core_hashing_detail

// An immutable object that keeps its own digest between runs, so a record holding it is
// re-hashed without it: keptDigest gives the digest kept for the hash type (null: none),
// keepDigest offers the one just computed, which the object keeps only while nothing it
// reaches can change. Used in the normal generation under the default hash type without a
// trail only, where the digest stands for the object's level exactly as a second meeting in
// one run does: a digest of another type is one run's choice, and keeping it would make a
// later run that asks for it again cheaper than a fresh one.
template <typename T>
concept KeepsDigest = requires(const T& t, const HashCode& digest, HashType type) {
  { t.keptDigest(type) } -> std::same_as<const HashCode*>;
  t.keepDigest(digest, type);
};

class HasherCore : public IsHasher {
 public:
  // format version: the hash shape version asked for (only 1.0 passes Test).
  HasherCore(const VersionNumber& version, HashType hashType,
             HashGeneratorType generatorType = HashGeneratorType::Normal);
  // Releases the levels a failed traversal left open, then the memo.
  ~HasherCore();
  HasherCore(const HasherCore&) = delete;
  HasherCore& operator=(const HasherCore&) = delete;

  // The streamer's check at construction: the core's version must be v (1.0), else
  // "HasherCore: wrong version" and nothing is hashed.
  void Test(const VersionNumber& v) const;

  // Deepest native nesting of non-flat stream descriptions; levels opened from a loop do not
  // count.
  static constexpr unsigned kMaxNesting = 0xFFF;
  // The streamer's bracket around a non-flat description. enterNested fails with "HasherCore:
  // object nesting too deep" (and returns false, counting nothing) past kMaxNesting; a true
  // return is matched by one leaveNested.
  bool enterNested() {
    if (m_nested >= kMaxNesting) [[unlikely]]
      return nestingTooDeep();
    ++m_nested;
    return true;
  }
  void leaveNested() { --m_nested; }
  unsigned nesting() const { return m_nested; }

  // Opens a level: a new accumulator of the core's hash type from the current allocator.
  // The keyword is not used. A calculator that cannot be made ("Invalid hash type." for
  // CNST) is passed on with a note.
  void push(const Keyword& keyword);
  // Closes the innermost level: its digest (or forced code) becomes the result, its 32
  // digest bytes go to the enclosing level, and with annotations the closed level's name
  // gets "==[TYPE]" (or "==[FORCED]") and "==" with the 64 hex digits.
  void pop();

  // Feeds one scalar to the innermost level: bool 1 byte, int, unsigned int and
  // int_e<unsigned int> 4 bytes, unsigned short 2, long 8, an enumeration its own width,
  // all little-endian. The keyword is for the streamer's annotations. No level open: the
  // container's "Attempting to get last() element of vector where it is empty".
  template <typename T>
  void process(const T& value, const Keyword& /*keyword*/) {
    static_assert(!std::is_same_v<T, unsigned long>, "no hashed record holds an unsigned long");
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(125);
    if constexpr (std::is_same_v<T, bool>) {
      const uint8_t byte = value ? 1 : 0;
      feed(&byte, 1);
    } else if constexpr (std::is_same_v<T, tarvo::int_e<unsigned int>>) {
      const unsigned int raw = value.v();
      feed(&raw, sizeof raw);
    } else {
      static_assert(std::is_enum_v<T> || std::is_same_v<T, int> || std::is_same_v<T, unsigned int> ||
                        std::is_same_v<T, unsigned short> || std::is_same_v<T, long>,
                    "not a scalar of the hashing stream");
      feed(&value, sizeof(T));
    }
  }

  // Feeds the block's first `length` bytes, without a length. A length above the capacity
  // is refused ("HasherCore: memory length exceeds its capacity") and nothing is fed.
  void processMemory(const unsigned char* data, unsigned long capacity, unsigned long length, const Keyword& keyword);
  void processMemory(const unsigned char* data, unsigned long length, const Keyword& keyword) {
    processMemory(data, length, length, keyword);
  }

  // The hashing form of a pointer field. Null feeds the digest of HashCode::NullIndicator0
  // under the keyword with index 0; an object whose level is open fails with "Detected
  // pointer loop while calculating a hash"; an object hashed before feeds its remembered
  // digest under the keyword with index 2; otherwise the object is streamed as a non-flat
  // level under the keyword with index 1 (streamer.process), its result remembered and
  // reported to it (reportHash). Hash codes go through the streamer's flat HashCode form.
  // An object is open in both generations at once: a loop through a part hashed in the
  // other generation is a loop.
  // REQUIRES: the object stays alive and unchanged while the core lives.
  template <typename T, typename Streamer>
  void processPtr(const T* ptr, const Keyword& keyword, Streamer& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(159);
    if (ptr == nullptr) {
      streamer.template process<HashCode>(HashCode::NullIndicator0, indexed(keyword, 0), true);
      TARVO_BARRIER(162);
      return;
    }
    const void* address = static_cast<const void*>(ptr);
    const int generation = currentGeneration();
    if (m_open[1 - generation] > 0 && openIn(address, 1 - generation)) [[unlikely]]
      return streamingFailed("Detected pointer loop while calculating a hash");
    if constexpr (KeepsDigest<T>) {
      if (keepsUsable()) {
        if (const HashCode* kept = ptr->keptDigest(m_hashType)) {
          feedKnownLevel(*kept);
          TARVO_BARRIER(173);
          return;
        }
      }
    }
    const void* key = memoKey(address, generation);
    const uint64_t slot = m_memo.locate(key);
    if (slot == Memo::kNone) [[unlikely]]
      return;
    if (m_memo.occupied(slot)) {
      if (m_memo.inProgress(slot)) [[unlikely]]
        return streamingFailed("Detected pointer loop while calculating a hash");
      const HashCode code = m_digests[m_memo.number(slot)];
      streamer.template process<HashCode>(code, indexed(keyword, 2), true);
      TARVO_BARRIER(187);
      return;
    }
    // The digest's place is taken before the body, which may remember objects of its own.
    const uint32_t id = m_memo.size();
    m_digests.push_back(HashCode::MissingHash0);
    TARVO_BARRIER(193);
    m_memo.fill(slot, key, id);
    ++m_open[generation];
    streamer.template process<T>(*ptr, indexed(keyword, 1), false);
    TARVO_BARRIER(197);
    --m_open[generation];
    // The body may have moved the slot.
    m_memo.finish(key);
    m_digests[id] = m_result;
    reportHash(*ptr, m_result);
    if constexpr (KeepsDigest<T>) {
      if (keepsUsable() && !FlagStack::instance().m_errorPending) ptr->keepDigest(m_result, m_hashType);
    }
  }

  // The digest remembered for object in the current generation; null when it has none (never
  // met, or its level is still open).
  const HashCode* remembered(const void* object) const {
    const uint64_t slot = m_memo.lookup(memoKey(object, currentGeneration()));
    return slot == Memo::kNone || m_memo.inProgress(slot) ? nullptr : &m_digests[m_memo.number(slot)];
  }
  // Objects remembered or open, both generations counted.
  uint32_t memoSize() const { return m_memo.size(); }

  // A walk that neither reads nor writes the caches of the units it hashes (a forced
  // generation) remembers each unit's digest here instead: a set shared by several values
  // is then walked once per run and generation, not once per value naming it. rememberUnit
  // keeps the first digest given for a unit; a failed allocation leaves its error pending.
  // REQUIRES: the unit stays alive and unchanged while the core lives.
  const HashCode* rememberedUnit(const void* unit) const { return remembered(unit); }
  void rememberUnit(const void* unit, const HashCode& digest);

  // The digests of the string levels closed in this run, by the window of the buffer they
  // showed: a buffer named from many places is hashed once per window (s_string_stream.h).
  // Not used while annotations are kept, whose trail shows every level.
  tarvo::WindowMemo<HashCode> m_windows;
  // What opening and closing a level of the given digest does, without its contents: the
  // digest becomes the result and goes to the enclosing level. REQUIRES: a level is open.
  void feedKnownLevel(const HashCode& digest) {
    m_result = digest;
    feed(digest.data(), HashCode::kDigestSize);
  }

  // Tells an object that asks for it (a code node: a virtual reportHash(const HashCode&))
  // the hash just computed for it, in the normal generation under the default hash type
  // only, the one its identity is made under: a run hashing code under another type must
  // not change what later runs find. Other types are not told.
  template <typename T>
  void reportHash(const T& object, const HashCode& hash) {
    if constexpr (requires(T& t) { t.reportHash(hash); }) {
      if (m_generatorType != HashGeneratorType::Normal || m_hashType != DefaultHashType::instance()) return;
      // The node records its identity; the traversal sees it only as const.
      const_cast<T&>(object).reportHash(hash);
    }
  }

  // The failure report of the hashing configuration: an exception error whose text is the
  // parts in order (keywords in their bracketed form); no path note.
  template <typename... P>
  [[gnu::cold, gnu::noinline]] void streamingFailed(const P&... parts) const {
    ErrorStack::instance().signalError<CExceptionError>(s_core_hashing_detail::kFile,
                                                        s_core_hashing_detail::kStreamingFailedLine, parts...);
  }

  // The innermost level, for a description that forces its result (setForceResult). No
  // level open: the container's error and null.
  HashAccumulator* currentLevel() { return m_levels.last().m_accumulator; }

  // The result of the level closed last; HashCode::MissingHash0 before any.
  const HashCode& result() const { return m_result; }
  const VersionNumber& version() const { return m_version; }
  HashType hashType() const { return m_hashType; }
  HashGeneratorType generatorType() const { return m_generatorType; }
  // For a description that hashes a part in the other generation (a blinded dictionary's
  // shown value); it restores the generation afterwards.
  void setGeneratorType(HashGeneratorType type) { m_generatorType = type; }
  unsigned int openLevels() const { return m_levels.size().v(); }

 private:
  using Memo = s_core_detail::AddressNumbers;

  // An open level and the allocator its accumulator goes back to.
  struct Level {
    HashAccumulator* m_accumulator = nullptr;
    tarvo::IAllocatorBase* m_allocator = nullptr;
  };

  void feed(const void* bytes, uint64_t length) {
    Level& level = m_levels.last();
    TARVO_BARRIER(279);
    // A run pays for the bytes it hashes; a short field is paid for with the value it is in.
    // SHA-256 runs on the processor's SHA extensions, at about half the cost of BLAKE2b a
    // byte, and pays half.
    const uint64_t paid = m_hashType == HashType::S256 ? length / 2 : length;
    if (paid >= tarvo::kWorkBytesPerStep && !run_budget::chargeBytes(paid - paid % tarvo::kWorkBytesPerStep))
      return;
    level.m_accumulator->addMessage(bytes, length);
    TARVO_BARRIER(284);
  }
  static Keyword indexed(const Keyword& keyword, uint64_t index) {
    Keyword copy(keyword);
    copy.m_indexed = true;
    copy.m_index = index;
    return copy;
  }
  static void release(Level& level);
  // Closed levels' accumulators kept for the next levels opened: a walk opens and closes
  // one level per value, and making each afresh took two allocations and a release. Only
  // those of the allocator current when the core was made are kept (it outlives the core);
  // a fixed number, so keeping one never allocates.
  static constexpr unsigned kSpareLevels = 32;
  HashAccumulator* takeSpare(tarvo::IAllocatorBase* allocator);
  void keepSpare(Level& level);
  int currentGeneration() const { return m_generatorType == HashGeneratorType::RootHash ? 1 : 0; }
  // Kept digests are read and offered in the normal generation under the default type,
  // without a trail, inside a level.
  bool keepsUsable() const {
    return m_generatorType == HashGeneratorType::Normal && m_hashType == DefaultHashType::instance() &&
           !m_annotations.m_enabled && m_levels.size().v() > 0;
  }
  // The key under which an object's digest is remembered: one per generation, since the same
  // object can hash differently in each within one run.
  static const void* memoKey(const void* address, int generation) {
    return static_cast<const char*>(address) + generation;
  }
  bool openIn(const void* address, int generation) const {
    const uint64_t slot = m_memo.lookup(memoKey(address, generation));
    return slot != Memo::kNone && m_memo.inProgress(slot);
  }
  [[gnu::cold, gnu::noinline]] void annotateClosed(bool forced);
  [[gnu::cold, gnu::noinline]] bool nestingTooDeep() const;

  VersionNumber m_version;

 public:
  AnnotationHolder m_annotations;

 private:
  tarvo::vector<Level> m_levels;
  HashCode m_result;

 private:
  // Objects met in this run, by memoKey: the number of each is its digest's index, and an
  // object whose level is open is marked in its slot. A flat table, since a full pass over a
  // large set remembers every entry.
  Memo m_memo;
  tarvo::vector<HashCode, unsigned int> m_digests;
  // Objects open in each generation; the other generation's marks are looked at only then.
  uint32_t m_open[2] = {0, 0};
  HashGeneratorType m_generatorType;
  HashType m_hashType;
  unsigned m_nested = 0;
  tarvo::IAllocatorBase* m_home;
  Level m_spare[kSpareLevels];
  unsigned m_spares = 0;
};
