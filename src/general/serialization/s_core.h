#pragma once
// Pointer identity in streams. Every handle (and pointer) field is one pointer record, an
// object under the field's keyword:
//   PtrState  FIXED4  0 NONE (null; nothing follows), 1 INIT, 2 REPEAT
//   PtrID     VARNUM  the object's number in this stream (INIT, REPEAT)
//   PtrType   VARNUM  INIT, plain form: 0, or the dynamic type key of a polymorphic family
//   PtrObject OBJECT  INIT, plain form: the object's own fields
// The special form replaces PtrType and PtrObject by what the caller's body writes.
//
// The writer (PtrsOut) numbers objects from 1 in the order they are first met and writes
// each once; later meetings are REPEATs. The reader (PtrsIn) rebuilds the sharing. Its
// table is typed and owning: each number remembers the type it was introduced with and
// holds a counted reference to its object until the core is destroyed, so no number in
// hostile bytes can reach a freed object or an object of another type. The hasher's side
// is HasherCore::processPtr. All three refuse an object reachable from its own body.
//
// Failures go through the core's streamingFailed; the tables are left as they are and the
// stream is abandoned. Every operation follows the barrier form of error_stack.h.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#ifndef NDEBUG
#include <cstdio>
#include <cstdlib>
#include <unordered_set>
#endif

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/window_memo.h"
#include "general/crypto_hash_stream.h"  // the hasher feeds repeats and nulls as hash codes
#include "general/error_stack.h"
#include "general/function.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

struct PointerManager {
  enum PtrState : int32_t {
    NONE = 0,
    INIT = 1,
    REPEAT = 2,
  };
};

template <typename E>
struct StreamEnumLimits;

template <>
struct StreamEnumLimits<PointerManager::PtrState> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 2;
};

template <>
inline constexpr int kFixedScalarKeyword<PointerManager::PtrState> = kw::PtrState;

// How a pointer-tracked class carries its dynamic type in PtrType. The default is a class
// that is not polymorphic: 0 is written; any value is read and not used, and a new default
// T is made on the current allocator. Polymorphic families specialise it (s_selector.h):
// write(streamer, object) writes the key, readAndCreate(streamer) reads it and returns a new
// object of the class it names, or null after an error. The second parameter lets a family
// of nested classes specialise it by a condition on T.
template <typename T, typename = void>
struct PtrTypeTraits {
  // write puts a plain 0: a writer may compose it with the record's head.
  static constexpr bool kWritesZero = true;
  template <typename S>
  static void write(S& streamer, const T& /*object*/) {
    const int none = 0;
    streamer.template process<int>(none, kw::get(kw::PtrType), false);
  }
  template <typename S>
  static T* readAndCreate(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(77, nullptr);
    int unused = 0;
    streamer.template process<int>(unused, kw::get(kw::PtrType), false);
    TARVO_BARRIER(80, nullptr);
    T* object = tarvo::allocator()->template allocate_and_construct<T>(1);
    TARVO_BARRIER(82, nullptr);
    return object;
  }
};

// A class whose new objects a binary reader may take whole from the input page, with their
// record (PtrsIn::processNewInPage), specialises this with kDeclared true, trivially
// copyable, and members:
//   void take(S& streamer, Core::PageRun& run)   matches what PtrObject holds into itself,
//                                                 naming the fields that change from one
//                                                 record to the next as the run's variables
//   bool again(S& streamer, const uint64_t* v)   a copy of one take filled, takes the next
//                                                 record of the same shape: v holds its
//                                                 variables in take's order; false where
//                                                 take would refuse it whatever its bytes
//   T* make() const                               the new object holding it, made
//                                                 afterwards; null after its allocation failed
template <typename T, typename S, typename = void>
struct PtrObjectInPage {
  static constexpr bool kDeclared = false;
};

// Who besides the reader's table still holds an object it introduced: a REPEAT naming an
// object nobody else holds any more names one that was dropped. A row that stands for an
// object shared some other way (a key-code buffer) specialises it.
template <typename T>
struct PtrTableSharing {
  static int32_t othersHolding(const T& object) { return object.refCount() - 1; }
};

namespace s_core_detail {

// One address per type: the reader's table remembers the type a number was introduced with.
template <typename T>
struct TypeTag {
  static constexpr char kTag = 0;
};
template <typename T>
constexpr const void* typeTag() {
  return &TypeTag<std::remove_cv_t<T>>::kTag;
}

template <typename S>
void writeState(S& streamer, PointerManager::PtrState state) {
  streamer.template process<PointerManager::PtrState>(state, kw::get(kw::PtrState), false);
}

// Numbers by object address (the writer's, and the hasher's index into its remembered
// digests): open addressing with linear probing, kept at most half full. A probe reads only
// the array of addresses, eight bytes a slot; numbers, with the mark that the object's body
// is being written, are a parallel array read and written only at the slot found, and
// never cleared. A slot is its index.
class AddressNumbers {
 public:
  // Numbers stay below 2^31: a stream holds fewer than 2^24 items, and a hasher's objects
  // are each far larger than the 2^33 bytes it would take to reach the bit.
  static constexpr uint32_t kInProgress = 0x80000000u;
  static constexpr uint64_t kNone = ~uint64_t(0);

  AddressNumbers() = default;
  ~AddressNumbers();
  AddressNumbers(const AddressNumbers&) = delete;
  AddressNumbers& operator=(const AddressNumbers&) = delete;

  // The slot holding address, else the free slot it would take, with room for one more
  // entry; kNone after that room could not be had (the allocator's error is pending).
  // REQUIRES: address is not null.
  uint64_t locate(const void* address) {
    if ((uint64_t(m_count) + 1) * 2 > m_capacity) [[unlikely]] {
      if (!grow(m_count + 1)) return kNone;
    }
    return probe(address);
  }
  bool occupied(uint64_t slot) const { return m_addresses[slot] != nullptr; }
  uint32_t number(uint64_t slot) const { return m_numbers[slot] & ~kInProgress; }
  bool inProgress(uint64_t slot) const { return (m_numbers[slot] & kInProgress) != 0; }
  // Takes a free slot from locate for address, marked in progress.
  void fill(uint64_t slot, const void* address, uint32_t id) {
    m_addresses[slot] = address;
    m_numbers[slot] = id | kInProgress;
    ++m_count;
  }
  // Takes a free slot from locateInPlace for address, its body already written.
  void fillDone(uint64_t slot, const void* address, uint32_t id) {
    m_addresses[slot] = address;
    m_numbers[slot] = id;
    ++m_count;
  }
  // locate where the table has room for one more entry without growing, else kNone.
  uint64_t locateInPlace(const void* address) const {
    if ((uint64_t(m_count) + 1) * 2 > m_capacity) [[unlikely]]
      return kNone;
    return probe(address);
  }
  // Clears the mark of an address entered before. REQUIRES: it is in the table.
  void finish(const void* address) { m_numbers[probe(address)] &= ~kInProgress; }
  // The slot of address, or kNone when it was never entered.
  uint64_t lookup(const void* address) const {
    if (m_count == 0) return kNone;
    const uint64_t slot = probe(address);
    return m_addresses[slot] == nullptr ? kNone : slot;
  }
  uint32_t size() const { return m_count; }
  // Room for more entries in one step, for a caller that knows how many objects come: the
  // table then grows once instead of doubling its way there. False after the room could
  // not be had (the allocator's error is pending).
  bool reserve(uint32_t more) {
    const uint64_t wanted = uint64_t(m_count) + more;
    if (wanted * 2 <= m_capacity) return true;
    return grow(wanted);
  }
  // Starts loading the slot a lookup of address begins at: a walk that knows its next
  // objects overlaps their misses in the table with its own.
  // Unconditional, in integer arithmetic: the compiler drops a prefetch under a test of the
  // capacity, and before the first entry this one loads from the null page, which a
  // prefetch may do. Always inlined, as is every caller that does nothing else: GCC takes
  // a function of prefetches alone for a pure one and drops its calls.
  [[gnu::always_inline]] void prefetch(const void* address) const {
    const uint64_t slot = home(address);
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_addresses) + slot * sizeof(const void*);
    __builtin_prefetch(reinterpret_cast<const void*>(at), 1);
    const uintptr_t number = reinterpret_cast<uintptr_t>(m_numbers) + slot * sizeof(uint32_t);
    __builtin_prefetch(reinterpret_cast<const void*>(number), 1);
  }

 private:
  // Fibonacci hashing: the top bits of the product spread aligned addresses evenly.
  uint64_t home(const void* address) const {
    return (uint64_t(reinterpret_cast<uintptr_t>(address)) * 0x9E3779B97F4A7C15ull) >> m_shift;
  }
  uint64_t probe(const void* address) const {
    for (uint64_t i = home(address);; i = (i + 1) & (m_capacity - 1)) {
      const void* at = m_addresses[i];
      if (at == address || at == nullptr) return i;
    }
  }
  // Grows to the smallest power of two, 64 or more, at least twice entries.
  [[gnu::noinline]] bool grow(uint64_t entries);

  const void** m_addresses = nullptr;  // null: free; one block with m_numbers behind it
  uint32_t* m_numbers = nullptr;
  uint64_t m_capacity = 0;  // a power of two, or 0 before the first entry
  uint32_t m_count = 0;
  unsigned m_shift = 63;
  tarvo::allocator m_allocator{nullptr};  // where the block came from
};

// The reader's numbers. Every writer numbers 1..n in the order the records come, so a
// number close to those already taken goes to an array indexed by number; any other (only
// crafted bytes hold one) to a map, so a huge number costs one map entry and never an
// array reaching up to it. Either way memory follows the records read.
class NumberTable {
 public:
  enum State : uint8_t {
    kFree,      // never introduced
    kReserved,  // INIT read, object not made yet: a REPEAT of it is not found
    kReading,   // object entered, its body being read
    kDone,
  };
  // The end of a list of lent entries.
  static constexpr uint32_t kNoLoan = UINT32_MAX;
  struct Entry {
    const void* m_type = nullptr;
    const tarvo::RefCountable* m_object = nullptr;  // one counted reference, or null
    State m_state = kFree;
    // The reference is lent (lend): another entry's object holds this one for the table.
    bool m_lent = false;
    uint32_t m_nextLent = kNoLoan;  // the number lent before this one on the same list
  };

  NumberTable() = default;
  ~NumberTable();
  NumberTable(const NumberTable&) = delete;
  NumberTable& operator=(const NumberTable&) = delete;

  // The entry of id, or null when id was never introduced. Entries never move.
  Entry* find(uint32_t id) {
    if (id < m_denseSize && dense(id).m_state != kFree) [[likely]]
      return &dense(id);
    if (m_sparseCount == 0) [[likely]]
      return nullptr;
    return findSparse(id);
  }
  // Enters id as reserved. False after memory could not be had (the error is pending).
  // REQUIRES: find(id) is null.
  bool reserve(uint32_t id) {
    if (id >= m_denseSize && !reserveSlow(id)) return false;
    if (id < m_denseSize) dense(id).m_state = kReserved;
    ++m_reserved;
    return true;
  }
  // Whether reserve(id) takes no memory, and so cannot fail.
  bool reservesInPlace(uint32_t id) const { return id < m_denseSize; }
  // reserve(id) where it takes no memory; the entry. REQUIRES: reservesInPlace(id) and
  // find(id) is null.
  Entry& reserveInPlace(uint32_t id) {
    Entry& entry = dense(id);
    entry.m_state = kReserved;
    ++m_reserved;
    return entry;
  }
  // Gives a reserved entry its type and a reference to object, now being read.
  void enter(Entry& entry, const void* type, const tarvo::RefCountable* object) {
    object->attach();
    entry.m_type = type;
    entry.m_object = object;
    entry.m_state = kReading;
    ++m_entered;
    ++m_held;
  }
  // Gives a reserved entry its type and no object: the number names nothing, done.
  void enterEmpty(Entry& entry, const void* type) {
    entry.m_type = type;
    entry.m_object = nullptr;
    entry.m_state = kDone;
    ++m_entered;
  }
  uint32_t entered() const { return m_entered; }

  // Gives up the table's reference to the object of id, which object's new holder keeps
  // alive for the table from now on, and puts id at the head of the list at head. Only an
  // entry of the array, done, holding object, not lent, with another reference besides:
  // false, with nothing changed, for any other. entry is id's, from find: one in the map
  // stays there when the array grows past its number, so the array's own must be the one.
  // T's own detach: a final class's is called directly.
  template <typename T>
  bool lend(uint32_t id, Entry* entry, const T* object, uint32_t& head) {
    if (entry == nullptr || id >= m_denseSize || entry != &dense(id) || entry->m_object != object ||
        entry->m_lent || entry->m_state != kDone || object->refCount() < 2)
      return false;
    entry->m_lent = true;
    entry->m_nextLent = head;
    head = id;
    --m_held;
    object->detach();
    return true;
  }
  // Takes back the reference of every entry on the list at head, which is left empty.
  // REQUIRES: their objects are alive.
  void recall(uint32_t& head) {
    for (uint32_t id = head; id != kNoLoan;) {
      Entry& entry = dense(id);
      entry.m_object->attach();
      entry.m_lent = false;
      ++m_held;
      id = entry.m_nextLent;
    }
    head = kNoLoan;
  }

 private:
  // Numbers this far above those reserved still go to the array.
  static constexpr uint32_t kDenseSlack = 64;

  [[gnu::noinline]] Entry* findSparse(uint32_t id);
  // Grows the array to cover id when id is close enough, else enters id in the map.
  [[gnu::noinline]] bool reserveSlow(uint32_t id);
  void release(Entry& entry);

  // REQUIRES: id < m_denseSize.
  Entry& dense(uint32_t id) { return m_blocks[id / kBlock][id % kBlock]; }

  // Blocks under the size whose release makes the heap merge all its free chunks; each is
  // made with all its entries free at once.
  static constexpr uint32_t kBlock = 2048;
  Entry** m_blocks = nullptr;  // m_blockCapacity slots, the first m_denseSize / kBlock in use
  uint32_t m_blockCapacity = 0;
  uint32_t m_denseSize = 0;
  tarvo::allocator m_allocator{nullptr};  // where the blocks came from
  uint32_t m_reserved = 0;
  uint32_t m_entered = 0;
  // Entries holding a reference of their own (entered, not lent): once none is left, the
  // rest of the table holds nothing to give back.
  uint32_t m_held = 0;
  uint32_t m_sparseCount = 0;
  tarvo::map<uint32_t, Entry> m_sparse;
};

}  // namespace s_core_detail

// The writer's pointer table: one per BinaryWriterCore (its member m_ptrs), one stream.
template <typename Core>
class PtrsOut {
 public:
  PtrsOut() = default;
  PtrsOut(const PtrsOut&) = delete;
  PtrsOut& operator=(const PtrsOut&) = delete;

  // Writes the record of ptr (may be null) under keyword, plain form: on the first meeting
  // PtrType and the object itself under PtrObject (filter, level, description). Fails with
  // "Detected pointer loop while writing a stream" when ptr is met inside its own body.
  // REQUIRES: ptr stays alive and at its address while the core lives.
  template <typename T, typename S>
  void processPtr(const T* ptr, const Keyword& keyword, S& streamer) {
    if constexpr (requires { PtrTypeTraits<T>::kWritesZero; }) {
      writeRecord<true>(ptr, keyword, streamer, [&](bool typeWritten) {
        FlagStack::FlagStackGuard scope;
        if (!typeWritten) {
          PtrTypeTraits<T>::write(streamer, *ptr);
          TARVO_BARRIER(381);
        }
        streamer.template process<T>(*ptr, kw::get(kw::PtrObject), false);
      });
    } else {
      writeRecord<false>(ptr, keyword, streamer, [&](bool) {
        FlagStack::FlagStackGuard scope;
        PtrTypeTraits<T>::write(streamer, *ptr);
        TARVO_BARRIER(389);
        streamer.template process<T>(*ptr, kw::get(kw::PtrObject), false);
      });
    }
  }

  // The special form: on the first meeting body writes the object's contents directly into
  // the record (no PtrType, no PtrObject). An empty body fails with "Default-constructed
  // tarvo::function is called".
  template <typename T, typename S>
  void processPtrSpecial(const T* ptr, const Keyword& keyword, S& streamer, const tarvo::function<void()>& body) {
    writeRecord<false>(ptr, keyword, streamer, [&](bool) { body(); });
  }

  // What names an object that is a window of a shared buffer rather than an object at an
  // address of its own (a string showing part of its buffer, written as a buffer of just
  // its bytes): the buffer, the window and a tag the caller picks.
  using Window = tarvo::WindowMemo<uint32_t>::Window;

  // The special form for an object named by its window: the first meeting of the window
  // takes the next number and writes body; the same window met again is a REPEAT of it. The
  // table holds a reference to the buffer, so no later buffer takes its address while the
  // stream is written.
  template <typename S>
  void processWindowSpecial(const Window& window, const Keyword& keyword, S& streamer,
                            const tarvo::function<void()>& body) {
    using enum PointerManager::PtrState;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(410);
    PushGuard<S> record(streamer, keyword, false);
    TARVO_BARRIER(412);
    Core& core = streamer.core();
    if (const uint32_t* known = m_windows.find(window)) {
      const unsigned int id = *known;
      if (core.writeRecordHeadInPage(REPEAT, id, false)) [[likely]]
        return;
      s_core_detail::writeState(streamer, REPEAT);
      TARVO_BARRIER(421);
      streamer.template process<unsigned int>(id, kw::get(kw::PtrID), false);
      return;
    }
    const unsigned int id = m_nextId++;
    if (!core.writeRecordHeadInPage(INIT, id, false)) [[unlikely]] {
      s_core_detail::writeState(streamer, INIT);
      TARVO_BARRIER(429);
      streamer.template process<unsigned int>(id, kw::get(kw::PtrID), false);
      TARVO_BARRIER(431);
    }
    body();
    TARVO_BARRIER(434);
    // A memo that cannot grow leaves its allocator's error pending.
    m_windows.remember(window, id);
  }

  // The record of a new object whose body T offers a page run (StreamerTraits<T, S>::InPage)
  // as one run with it: the bytes, counts and number processPtr gives it. False, with
  // nothing done, for a null or known object, a table that would have to grow first, or
  // a run the body or the core refuses; processPtr then writes the record.
  template <typename T, typename S>
  bool writeNewInPage(const T* ptr, const Keyword& keyword, S& streamer) {
    using Body = typename StreamerTraits<T, S>::InPage;
    if constexpr (!requires { PtrTypeTraits<T>::kWritesZero; }) {
      return false;
    } else {
      if (ptr == nullptr) [[unlikely]]
        return false;
      const bool sole = ptr == m_sole;
      uint64_t slot = s_core_detail::AddressNumbers::kNone;
      if (!sole) {
        checkNotSole(ptr);
        slot = m_numbers.locateInPlace(ptr);
        if (slot == s_core_detail::AddressNumbers::kNone || m_numbers.occupied(slot)) [[unlikely]]
          return false;
      }
      Body body;
      if (!body.take(streamer, *ptr)) return false;
      const uint32_t id = m_nextId;
      auto compose = [&](auto& run) { body.compose(run, kw::get(kw::PtrObject)); };
      bool written;
      // A body of few shapes replays its shape's pattern.
      if constexpr (requires(typename Core::RunPattern::Key& key, uint64_t* values) {
                      body.shape(key);
                      body.values(values);
                    }) {
        typename Core::RunPattern::Key key;
        uint64_t values[Core::RunPattern::kMaxValues];
        written = body.shape(key) ? streamer.core().writeNewRecordInPage(key, values, body.values(values), keyword, id,
                                                                         true, body.bytes(), Body::kItems,
                                                                         Body::kLevels, compose)
                                  : streamer.core().writeNewRecordInPage(keyword, id, true, body.bytes(),
                                                                         Body::kItems, Body::kLevels, compose);
      } else {
        written = streamer.core().writeNewRecordInPage(keyword, id, true, body.bytes(), Body::kItems, Body::kLevels,
                                                       compose);
      }
      if (!written) [[unlikely]]
        return false;
      if (sole) {
        checkSole(ptr);
        m_sole = nullptr;
      } else {
        m_numbers.fillDone(slot, ptr, id);
      }
      ++m_nextId;
      return true;
    }
  }

  // A hint that the next record is of an object this stream cannot meet again: its one
  // counted reference comes down, through units each held once, from a root whose own
  // record goes through the table (so its contents are written once). It takes the next
  // number as a first meeting does, without an entry in the table. A loop through it
  // passes that root again first, and is found there. Only the next record reads it.
  void soleNext(const void* address) { m_sole = address; }
  // The number the next new object gets (1 in a fresh stream).
  uint32_t nextId() const { return m_nextId; }
  // A hint that the record of ptr comes soon (AddressNumbers::prefetch).
  [[gnu::always_inline]] void prefetch(const void* ptr) const { m_numbers.prefetch(ptr); }
  // A hint that the records of up to count new objects come next (AddressNumbers::reserve).
  // No stream holds 2^24 items, so a larger count is no hint.
  void expect(uint64_t count) {
    if (count < (uint64_t(1) << 24)) m_numbers.reserve(static_cast<uint32_t>(count));
  }

 private:
  // ZeroType: the body's first field is PtrType 0, which the head may carry; the body is
  // told whether it did.
  template <bool ZeroType, typename S, typename Body>
  void writeRecord(const void* address, const Keyword& keyword, S& streamer, Body&& body) {
    using enum PointerManager::PtrState;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(499);
    PushGuard<S> record(streamer, keyword, false);
    TARVO_BARRIER(501);
    Core& core = streamer.core();
    const bool sole = address == m_sole;
    m_sole = nullptr;
    if (address == nullptr) {
      if (core.writeRecordHeadInPage(NONE, 0, false)) [[likely]]
        return;
      s_core_detail::writeState(streamer, NONE);
      TARVO_BARRIER(509);
      return;
    }
    if (sole) {
      checkSole(address);
      writeInit<ZeroType>(streamer, body);
      return;
    }
    checkNotSole(address);
    const uint64_t slot = m_numbers.locate(address);
    TARVO_BARRIER(519);
    if (m_numbers.occupied(slot)) {
      if (m_numbers.inProgress(slot)) [[unlikely]]
        return core.streamingFailed("Detected pointer loop while writing a stream");
      const unsigned int id = m_numbers.number(slot);
      if (core.writeRecordHeadInPage(REPEAT, id, false)) [[likely]]
        return;
      s_core_detail::writeState(streamer, REPEAT);
      TARVO_BARRIER(527);
      streamer.template process<unsigned int>(id, kw::get(kw::PtrID), false);
      TARVO_BARRIER(529);
      return;
    }
    // Numbered before the body, so a parent gets a smaller number than what its body
    // introduces; referable only once its body is complete.
    m_numbers.fill(slot, address, m_nextId);
    writeInit<ZeroType>(streamer, body);
    TARVO_BARRIER(536);
    // The body may have moved the slot.
    m_numbers.finish(address);
  }

  // A first meeting under the next number: the head, then the body.
  template <bool ZeroType, typename S, typename Body>
  void writeInit(S& streamer, Body& body) {
    using enum PointerManager::PtrState;
    const unsigned int id = m_nextId++;
    const bool typeWritten = streamer.core().writeRecordHeadInPage(INIT, id, ZeroType);
    if (!typeWritten) [[unlikely]] {
      s_core_detail::writeState(streamer, INIT);
      TARVO_BARRIER(549);
      streamer.template process<unsigned int>(id, kw::get(kw::PtrID), false);
      TARVO_BARRIER(551);
    }
    body(typeWritten && ZeroType);
  }

#ifdef NDEBUG
  void checkSole(const void*) {}
  void checkNotSole(const void*) {}
#else
  // Debug builds check the hint: an object written as sole is never met again, and was
  // never met before.
  void checkSole(const void* address) {
    if (m_numbers.lookup(address) != s_core_detail::AddressNumbers::kNone || !m_soleSeen.insert(address).second)
      soleMetTwice();
  }
  void checkNotSole(const void* address) {
    if (m_soleSeen.count(address) != 0) soleMetTwice();
  }
  [[noreturn, gnu::cold]] static void soleMetTwice() {
    std::fputs("PtrsOut: an object written as sole owned was met twice in one stream\n", stderr);
    std::abort();
  }
  std::unordered_set<const void*> m_soleSeen;
#endif

  uint32_t m_nextId = 1;
  const void* m_sole = nullptr;  // soleNext's hint, for the next record only
  s_core_detail::AddressNumbers m_numbers;  // every object met but sole ones, marked while its body is written
  tarvo::WindowMemo<uint32_t> m_windows;    // objects named by their window, to their numbers
};

// The reader's pointer table: one per BinaryReaderCore (its member m_ptrs), one stream.
// Numbers are whatever the stream says (0 included, any order), each introduced once.
template <typename Core>
class PtrsIn {
 public:
  PtrsIn() = default;
  PtrsIn(const PtrsIn&) = delete;
  PtrsIn& operator=(const PtrsIn&) = delete;

  // Reads a record under keyword and sets ptr to null, to a new object (INIT: made through
  // PtrTypeTraits<T>, entered under its number before its body is read under PtrObject), or
  // to the object an earlier INIT of the same type introduced (REPEAT; null where that INIT
  // named nothing, processPtrSpecial's emptyAllowed). Failures, through
  // the core's streamingFailed:
  //   "REPEAT pointer N not found in the internal map"       N never introduced
  //   "Recursive protection triggered on pointer N"          N's body is being read
  //   "REPEAT pointer N refers to an object of another type" N introduced by another type
  //   "REPEAT pointer N refers to an object that was dropped" only this table still holds N
  //   "Duplicate pointer id N for INIT pointer"              N introduced before
  // ptr is unchanged by a failure before the new object exists; after a failure in the
  // body it points at the partly read object. The table keeps every object alive until the
  // core is destroyed: by a reference of its own, or, for a set's elements lent (Loan), by
  // the set's root it holds.
  // REQUIRES: T is reference-counted; the caller takes its own reference to the result
  // (a handle) before the core is destroyed.
  template <typename T, typename S>
  void processPtr(T*& ptr, const Keyword& keyword, S& streamer) {
    static_assert(std::is_base_of_v<tarvo::RefCountable, T>, "the reader's table holds counted objects");
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(610);
    PushGuard<S> record(streamer, keyword, false);
    TARVO_BARRIER(612);
    uint32_t id = 0;
    if (!readHead(ptr, streamer, id)) return;
    T* object = PtrTypeTraits<T>::readAndCreate(streamer);
    TARVO_BARRIER(616);
    if (!enter(id, object, streamer)) return;
    ptr = object;
    streamer.template process<T>(*object, kw::get(kw::PtrObject), false);
    TARVO_BARRIER(620);
    Table::Entry* done = m_table.find(id);
    done->m_state = Table::kDone;
    m_lastDone = id;
    m_lastDoneEntry = done;
  }

  // The special form: on INIT, create reads the object's contents from the open record and
  // returns the new object, which is entered under its number only afterwards (a REPEAT of
  // the number inside create is "not found"). An empty create fails with
  // "Default-constructed tarvo::function is called"; a null result without an error fails
  // with "Pointer N could not be created", unless emptyAllowed: N then names no object, and
  // the record and every REPEAT of N give null (an empty set's root).
  template <typename T, typename S>
  void processPtrSpecial(T*& ptr, const Keyword& keyword, S& streamer, const tarvo::function<T*()>& create,
                         bool emptyAllowed = false) {
    static_assert(std::is_base_of_v<tarvo::RefCountable, T>, "the reader's table holds counted objects");
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(638);
    PushGuard<S> record(streamer, keyword, false);
    TARVO_BARRIER(640);
    uint32_t id = 0;
    if (!readHead(ptr, streamer, id)) return;
    T* object = create();
    TARVO_BARRIER(644);
    if (object == nullptr && emptyAllowed) {
      m_table.enterEmpty(*m_table.find(id), s_core_detail::typeTag<T>());
      ptr = nullptr;
      return;
    }
    if (!enter(id, object, streamer)) return;
    ptr = object;
    m_table.find(id)->m_state = s_core_detail::NumberTable::kDone;
  }

  // processPtr's reading of a new object's record in one page run of the core: the record
  // of INIT under a fresh number, PtrType and the object's fields under PtrObject as the
  // writer writes them, where nothing can fail before the object is made. True when the
  // record was taken (ptr is the new object; only the object's allocation can have failed),
  // false, with nothing taken or made, where processPtr must read it.
  // A record the page end cuts is matched again over a copy of its bytes across that end.
  template <typename T, typename S>
  bool processNewInPage(T*& ptr, const Keyword& keyword, S& streamer) {
    static_assert(PtrObjectInPage<T, S>::kDeclared && requires { PtrTypeTraits<T>::kWritesZero; },
                  "a new object made plainly, its fields taken by its own trait");
    Core& core = streamer.core();
    typename Core::PageRun run = core.beginInPage();
    if (!run.valid()) return false;
    PtrObjectInPage<T, S> fields;
    uint32_t id = 0;
    // Outlives the run: what the run took may lie in it.
    unsigned char across[kAcrossPages];
    // A record of the last pattern's kind, near enough to the page end that a replay could
    // read past it, goes straight to a copy across the end: the steps in the page would most
    // often only meet the end, then the copy is made all the same.
    bool first = true;
    if (m_patternFields == s_core_detail::typeTag<PtrObjectInPage<T, S>>() && !run.roomFor(m_pattern) &&
        core.pageEndsWithin(kAcrossPages)) {
      run = core.beginAcrossPages(across, kAcrossPages);
      first = false;
    }
    // One place that matches, so that it is inlined once.
    for (; !takeNew(run, keyword, streamer, fields, id); first = false) {
      if (!first || !core.pageEndsWithin(kAcrossPages)) [[likely]]
        return false;
      run = core.beginAcrossPages(across, kAcrossPages);
    }
    Table::Entry& entry = m_table.reserveInPlace(id);
    T* object = fields.make();
    if (object == nullptr || FlagStack::instance().m_errorPending) [[unlikely]] {
      enter(id, object, streamer);  // reports as for any record
      return true;
    }
    // Nothing between reserving and entering can move or refill the entry.
    m_table.enter(entry, s_core_detail::typeTag<T>(), object);
    entry.m_state = Table::kDone;
    m_lastDone = id;
    m_lastDoneEntry = &entry;
    ptr = object;
    return true;
  }

  // Numbers introduced so far.
  unsigned int size() const { return m_table.entered(); }

  // The table's references to the elements a set reader builds a set from, lent to the set.
  // The table holds every object it names until the core goes, which the REPEAT rules
  // need; for a set read in order it is a second reference beside the set's own, and giving
  // each back at the end, far from the cache, is a tenth of a large set's reading. A set
  // built in key order never lets go of an element it took, and once its root is entered
  // here, the root's reference holds them all for the table. So each new element's
  // reference goes to the set as it joins, in the cache, and comes back (recall) wherever
  // the set could still let one go: before its order breaks, when the reading fails, when
  // its root is not entered.
  class Loan {
   public:
    explicit Loan(PtrsIn& ptrs) : m_ptrs(ptrs) {}
    Loan(const Loan&) = delete;
    Loan& operator=(const Loan&) = delete;
    ~Loan() {
      if (!m_settled) recall();
    }
    // Lends the reference to element when element is the object of the last record done,
    // new in this stream; nothing after a recall.
    template <typename T>
    void lendLast(const T* element) {
      if (m_open) m_ptrs.m_table.lend(m_ptrs.m_lastDone, m_ptrs.m_lastDoneEntry, element, m_head);
    }
    // Takes back every reference lent. REQUIRES: the set holds all it was lent.
    void recall() {
      m_open = false;
      m_ptrs.m_table.recall(m_head);
    }
    // The set's root is entered in the table and holds what was lent.
    void settle() {
      m_open = false;
      m_settled = true;
    }

   private:
    PtrsIn& m_ptrs;
    uint32_t m_head = s_core_detail::NumberTable::kNoLoan;
    bool m_open = true;
    bool m_settled = false;
  };

 private:
  using Table = s_core_detail::NumberTable;
  // The longest record matched across a page end.
  static constexpr uint32_t kAcrossPages = 256;

  // Matches a new object's record in run and takes its bytes (the core's endInPage), its
  // number in id and its fields in fields; false, with nothing taken, where the number is
  // not a fresh one the table enters without growing or the run does not match.
  // A record of the shape last taken goes through the pattern recorded from it, with the
  // fields' context kept from it; a record taken step by step records its shape.
  template <typename S, typename Fields>
  bool takeNew(typename Core::PageRun& run, const Keyword& keyword, S& streamer, Fields& fields, uint32_t& id) {
    using enum PointerManager::PtrState;
    static_assert(std::is_trivially_copyable_v<Fields> && sizeof(Fields) <= kPatternFieldsRoom &&
                      alignof(Fields) <= alignof(std::max_align_t),
                  "a pattern keeps the fields' context");
    uint64_t values[Core::RecordPattern::kMaxCuts];
    if (m_patternFields == s_core_detail::typeTag<Fields>() && run.replay(m_pattern, keyword, values)) [[likely]] {
      id = static_cast<uint32_t>(values[0]);
      if (m_table.find(id) != nullptr || !m_table.reservesInPlace(id)) return false;
      std::memcpy(static_cast<void*>(&fields), m_patternContext, sizeof(Fields));
      return fields.again(streamer, values + 1) && streamer.core().endInPage(run);
    }
    run.push(keyword);
    const uint32_t state = run.fixed4(kw::PtrState);
    id = run.template variable<unsigned int>(kw::PtrID);
    run.template field<int>(kw::PtrType);
    if (!run.valid() || state != INIT || m_table.find(id) != nullptr || !m_table.reservesInPlace(id)) return false;
    fields.take(streamer, run);
    run.pop();
    if (!streamer.core().endInPage(run)) return false;
    m_pattern.record(run, keyword);
    m_patternFields = m_pattern.ready() ? s_core_detail::typeTag<Fields>() : nullptr;
    std::memcpy(m_patternContext, static_cast<const void*>(&fields), sizeof(Fields));
    return true;
  }

  // Reads PtrState and PtrID. NONE sets ptr to null, REPEAT resolves it; both return false.
  // INIT checks the number and marks it in progress, then returns true. False after errors.
  template <typename T, typename S>
  bool readHead(T*& ptr, S& streamer, uint32_t& id) {
    using enum PointerManager::PtrState;
    // No scope of its own: every step is checked through the pending mark, and one scope
    // per record is already open.
    TARVO_BARRIER(790, false);
    PointerManager::PtrState state = NONE;
    streamer.template process<PointerManager::PtrState>(state, kw::get(kw::PtrState), false);
    TARVO_BARRIER(793, false);
    if (state == NONE) {
      ptr = nullptr;
      return false;
    }
    unsigned int number = 0;
    streamer.template process<unsigned int>(number, kw::get(kw::PtrID), false);
    TARVO_BARRIER(800, false);
    id = number;
    const Table::Entry* known = m_table.find(id);
    if (state == REPEAT) {
      // A number whose object is not made yet is not in the map for a REPEAT.
      if (known == nullptr || known->m_state == Table::kReserved) [[unlikely]]
        return refuse(streamer, "REPEAT pointer ", id, " not found in the internal map");
      if (known->m_state == Table::kReading) [[unlikely]]
        return refuse(streamer, "Recursive protection triggered on pointer ", id, "");
      if (known->m_type != s_core_detail::typeTag<T>()) [[unlikely]]
        return refuse(streamer, "REPEAT pointer ", id, " refers to an object of another type");
      T* object = static_cast<T*>(const_cast<tarvo::RefCountable*>(known->m_object));
      if (object == nullptr) {
        ptr = nullptr;  // a number that names nothing
        return false;
      }
      // A lent object is held for the table by another: the table's count is not in it.
      if (PtrTableSharing<T>::othersHolding(*object) + (known->m_lent ? 1 : 0) <= 0) [[unlikely]]
        return refuse(streamer, "REPEAT pointer ", id, " refers to an object that was dropped");
      ptr = object;
      return false;
    }
    // Reserved ones included: an INIT inside the making of the object of its own number.
    if (known != nullptr) [[unlikely]]
      return refuse(streamer, "Duplicate pointer id ", id, " for INIT pointer");
    m_table.reserve(id);
    TARVO_BARRIER(826, false);
    return true;
  }

  // Enters a new object under id with its type and a reference to it.
  template <typename T, typename S>
  bool enter(uint32_t id, T* object, S& streamer) {
    TARVO_BARRIER(833, false);
    if (object == nullptr) [[unlikely]]
      return refuse(streamer, "Pointer ", id, " could not be created");
    m_table.enter(*m_table.find(id), s_core_detail::typeTag<T>(), object);
    return true;
  }

  template <typename S>
  [[gnu::cold, gnu::noinline]] static bool refuse(S& streamer, const char* before, uint32_t id, const char* after) {
    streamer.core().streamingFailed(before, static_cast<unsigned int>(id), after);
    return false;
  }

  Table m_table;  // every number introduced, with its state, type and object
  // The last record read whole, new, in a page or not: its number and its entry.
  uint32_t m_lastDone = 0;
  Table::Entry* m_lastDoneEntry = nullptr;
  // The shape of the last record takeNew matched step by step, and what its fields decided
  // from it, for the fields' type m_patternFields (null: none).
  static constexpr size_t kPatternFieldsRoom = 128;
  typename Core::RecordPattern m_pattern;
  const void* m_patternFields = nullptr;
  alignas(std::max_align_t) unsigned char m_patternContext[kPatternFieldsRoom];
};

// Handles are pointer records: the writer's and reader's tables (the core's m_ptrs), the
// hasher's HasherCore::processPtr. The flat flag does not apply: a record is an object.
// Reading sets the handle only when the record was read without error (the handle takes its
// own reference), emptying it for a null record; after a failure it keeps its old target.
template <typename H, typename T, typename S>
struct HandleStreamerTraits {
  // The writer's record of a new object with its body as one page run, where the body
  // offers one and the filter does not judge it; the streamer tries it before the general
  // path.
  template <typename V>
    requires(!S::kReading && !S::kHashing && !s_streamer_detail::FilterJudges<typename S::TFilter, T> &&
             requires { typename StreamerTraits<T, S>::InPage; })
  static bool writeInPage(S& streamer, const V& handle, const Keyword& keyword, bool /*flat*/) {
    return streamer.core().m_ptrs.writeNewInPage(handle.get(), keyword, streamer);
  }

  // The reader's record of a new object in one page run, where its class offers one; the
  // streamer tries it before the general path, and where the filter judges the handle, the
  // general path tries it after the filter.
  template <typename V>
    requires(S::kReading && PtrObjectInPage<T, S>::kDeclared)
  static bool readInPage(S& streamer, V& handle, const Keyword& keyword, bool /*flat*/) {
    T* object = nullptr;
    if (!streamer.core().m_ptrs.processNewInPage(object, keyword, streamer)) return false;
    if (!FlagStack::instance().m_errorPending) [[likely]]
      handle = object;
    return true;
  }

  template <typename V>
  static void ProcessStream(S& streamer, V& handle, const Keyword& keyword, [[maybe_unused]] bool flat) {
    if constexpr (S::kReading) {
      T* object = nullptr;
      if constexpr (PtrObjectInPage<T, S>::kDeclared && s_streamer_detail::FilterJudges<typename S::TFilter, H>) {
        if (readInPage(streamer, handle, keyword, flat)) return;
      }
      streamer.core().m_ptrs.processPtr(object, keyword, streamer);
      if (!FlagStack::instance().m_errorPending) [[likely]]
        handle = object;
    } else if constexpr (S::kHashing) {
      streamer.core().processPtr(handle.get(), keyword, streamer);
    } else {
      streamer.core().m_ptrs.processPtr(handle.get(), keyword, streamer);
    }
  }
};

template <typename T, typename S>
struct StreamerTraits<tarvo::Handle<T>, S, void> : HandleStreamerTraits<tarvo::Handle<T>, T, S> {};
template <typename T, typename S>
struct StreamerTraits<tarvo::ConstHandle<T>, S, void> : HandleStreamerTraits<tarvo::ConstHandle<T>, T, S> {};
