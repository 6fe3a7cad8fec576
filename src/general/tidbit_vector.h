#pragma once
// Key codes: TidbitVector is a window of 2-bit digits (tidbits) over a shared byte buffer.
//
// Digit i of a buffer lies in byte i / 4, the most significant bit pair first (0xB4 holds
// 2, 3, 1, 0). Positions are absolute over the whole buffer, not relative to the window. A
// read at or past the window end, or past the buffer (4 x bytes), yields 4: "no digit", which
// sorts above every real digit. Every Merkle set places, finds and orders its entries by key
// codes; trie units keep windows over the key codes of the entries below them.
//
// Sharing: a buffer record (TidbitVector_IMPL) may borrow bytes that belong to someone else
// (a lookup key's characters). Before a second key code shares such a record, the record
// copies the bytes into a buffer of its own, in place, so every holder sees the copy. Records
// and buffers go back to the allocator that gave them, whatever allocator is current then.
//
// The empty key code has no record and the window (0, 0); it is also the failure value of
// every operation that returns a key code. Failures are the allocator's ("Attempted to
// create zero-length array of blocks" when a borrowed empty buffer is made owned); nothing
// here tests the error flag.

#include <cstdint>
#include <cstring>
#include <new>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"

struct TidbitVector_IMPL {
  static constexpr uint8_t tidbit_masks[4] = {0xC0, 0x30, 0x0C, 0x03};
  static constexpr uint8_t tidbit_shifts[4] = {6, 4, 2, 0};

  int32_t m_refCount = 0;
  bool m_owned = false;  // owned bytes without a data allocator sit in the record's block
  // Bytes from the start of the block that holds the record to the record: not 0 for a
  // record placed inside another object's block (placeIn), which goes back whole.
  uint16_t m_blockOffset = 0;
  uint8_t* m_data = nullptr;
  uint64_t m_length : 35 = 0;  // bytes
  // Where the record and an owned buffer go back to; an allocator holds itself while any
  // of its blocks is live, so these never dangle.
  tarvo::IAllocatorBase* m_recordAllocator = nullptr;
  tarvo::IAllocatorBase* m_dataAllocator = nullptr;

  // Makes a borrowed record own a copy of its bytes, from the current allocator. A failed allocation or charge (or a borrowed empty buffer) leaves
  // its error pending and the record owned without bytes.
  void ensureOwnership();
  // Drops one reference; the last frees an owned buffer and the record. A borrowed key's
  // record (no allocator) frees nothing, which a lookup learns without a call.
  void detach() {
    if (--m_refCount > 0 || m_recordAllocator == nullptr) return;
    release();
  }
  // The record a new sharer takes, counted: this one, owned first, or for a record held in
  // a BorrowedKeyCode a new one over a copy of the bytes; null after an allocation failure.
  TidbitVector_IMPL* share() {
    TidbitVector_IMPL* record = m_owned ? this : shareBorrowed();
    if (record != nullptr) ++record->m_refCount;
    return record;
  }
  // A new record with count 0 from the current allocator, or null after its error; an owned
  // one is charged to the run in progress (null when the run cannot pay).
  static TidbitVector_IMPL* make(uint8_t* data, uint64_t length, bool owned, tarvo::IAllocatorBase* dataAllocator);
  // A record with count 1 at `at`, offset bytes into a block of allocator's, over count
  // bytes right after it, left for the caller to fill: the whole block goes back to
  // allocator with the last reference, so the object owning the block hands its life to the
  // record (windows over it may outlive the object). REQUIRES: room for both at `at`.
  static TidbitVector_IMPL* placeIn(void* at, uint16_t offset, tarvo::IAllocatorBase* allocator, uint64_t count) {
    TidbitVector_IMPL* record = ::new (at) TidbitVector_IMPL();
    record->m_refCount = 1;
    record->m_owned = true;
    record->m_blockOffset = offset;
    record->m_data = reinterpret_cast<uint8_t*>(record + 1);
    record->m_length = count;
    record->m_recordAllocator = allocator;
    return record;
  }

 private:
  friend class BorrowedKeyCode;
  [[gnu::noinline]] TidbitVector_IMPL* shareBorrowed();
  void release();

 public:

  uint8_t digit(uint64_t position) const {
    return uint8_t((m_data[position >> 2] & tidbit_masks[position & 3]) >> tidbit_shifts[position & 3]);
  }
};
static_assert(sizeof(TidbitVector_IMPL) == 40);

// Room inside an object's own block, lent for this scope to the first owned buffer this
// thread makes (TidbitVector::makeOwned) that fits: an entry so keeps its key's code in its
// block without a block of the code's own. The record placed there owns the block from then
// on (placeIn). Scopes nest; an inner one hides the outer.
class KeyCodeRoom {
 public:
  KeyCodeRoom(void* at, uint16_t offset, tarvo::IAllocatorBase* allocator, uint64_t bytes)
      : m_at(at), m_offset(offset), m_allocator(allocator), m_bytes(bytes), m_outer(t_current) {
    t_current = this;
  }
  ~KeyCodeRoom() { t_current = m_outer; }
  KeyCodeRoom(const KeyCodeRoom&) = delete;
  KeyCodeRoom& operator=(const KeyCodeRoom&) = delete;

  // The record placed in the room, or null while it is free.
  TidbitVector_IMPL* placed() const { return m_placed; }
  // The record for count bytes in the innermost free room that holds them, or null.
  static TidbitVector_IMPL* take(uint64_t count) {
    KeyCodeRoom* room = t_current;
    if (room == nullptr || room->m_placed != nullptr || count > room->m_bytes) [[likely]]
      return nullptr;
    room->m_placed = TidbitVector_IMPL::placeIn(room->m_at, room->m_offset, room->m_allocator, count);
    return room->m_placed;
  }

 private:
  void* m_at;
  uint16_t m_offset;
  tarvo::IAllocatorBase* m_allocator;
  uint64_t m_bytes;
  KeyCodeRoom* m_outer;
  TidbitVector_IMPL* m_placed = nullptr;
  static constinit thread_local KeyCodeRoom* t_current;
};

class TidbitVector {
 public:
  static constexpr uint8_t kEnd = 4;

  TidbitVector() noexcept : m_impl(nullptr), m_start(0), m_length(0) {}
  // A key code borrowing `count` bytes at p (not copied): start 0, length 4 x count. The
  // bytes must outlive this key code unless it is shared first. Without a record after an
  // allocation failure.
  TidbitVector(const uint8_t* p, uint64_t count);
  TidbitVector(const char* p, uint64_t count) : TidbitVector(reinterpret_cast<const uint8_t*>(p), count) {}
  TidbitVector(const TidbitVector& other)
      : m_impl(other.m_impl ? other.m_impl->share() : nullptr), m_start(other.m_start), m_length(other.m_length) {}
  TidbitVector(TidbitVector&& other) noexcept : m_impl(other.m_impl), m_start(other.m_start), m_length(other.m_length) {
    other.m_impl = nullptr;
    other.m_start = other.m_length = 0;
  }
  ~TidbitVector() {
    if (m_impl) m_impl->detach();
  }
  TidbitVector& operator=(const TidbitVector& other);
  // Inline: trie units take their windows by move once per unit made.
  TidbitVector& operator=(TidbitVector&& other) noexcept {
    if (this == &other) return *this;
    TidbitVector_IMPL* previous = m_impl;
    m_impl = other.m_impl;
    m_start = other.m_start;
    m_length = other.m_length;
    other.m_impl = nullptr;
    other.m_start = other.m_length = 0;
    if (previous) previous->detach();
    return *this;
  }
  // The whole buffer of record, as one more sharer of it.
  static TidbitVector sharing(TidbitVector_IMPL* record) { return TidbitVector(record, 0, 4 * record->m_length, true); }
  // Hands this key code's reference to its record over to the caller, who counts it down
  // in time (TidbitVector_IMPL::detach); this key code is left empty.
  TidbitVector_IMPL* takeRecord() {
    TidbitVector_IMPL* record = m_impl;
    m_impl = nullptr;
    m_start = m_length = 0;
    return record;
  }
  // A key code over a new owned buffer of count bytes for the caller to fill through data:
  // record and bytes in one block from the current allocator, start 0, length 4 x count.
  // Outside a KeyCodeRoom the run in progress pays for the block and for the bytes the caller
  // writes. After an allocation failure or a refused charge (its error) no record and data
  // null.
  static TidbitVector makeOwned(uint64_t count, uint8_t*& data);

  // A key code over its own copy of `count` bytes at p: start 0, length 4 x count. Zero
  // bytes fail as making a borrowed empty buffer owned does; no record after a failure.
  static TidbitVector copyOf(const uint8_t* p, uint64_t count);
  static TidbitVector copyOf(const char* p, uint64_t count) {
    return copyOf(reinterpret_cast<const uint8_t*>(p), count);
  }

  // A window over the same buffer (shared), or no record when this has none.
  TidbitVector window(uint64_t start, uint64_t length) const { return TidbitVector(m_impl, start, length, true); }

  uint64_t start() const { return m_start; }
  uint64_t length() const { return m_length; }
  // start + length, saturated: a window read from outside bytes cannot wrap around.
  uint64_t end() const {
    uint64_t e;
    return __builtin_add_overflow(m_start, m_length, &e) ? UINT64_MAX : e;
  }
  bool hasBuffer() const { return m_impl != nullptr; }
  const TidbitVector_IMPL* impl() const { return m_impl; }
  // Buffer length in bytes; 0 without a record.
  uint64_t bufferBytes() const { return m_impl ? m_impl->m_length : 0; }
  const uint8_t* bufferData() const { return m_impl ? m_impl->m_data : nullptr; }

  // The digit at an absolute position: 4 at or past the window end or the buffer end. A
  // position below the window start reads the digit found there.
  uint8_t getTidbit(uint64_t position) const {
    if (position >= end()) return kEnd;
    return rawDigit(position);
  }

  // Same window, same digits (4 past either buffer); the same record is equal unread. A key
  // code without a record equals only one without a record.
  bool operator==(const TidbitVector& other) const {
    if (m_start != other.m_start || m_length != other.m_length) return false;
    if (m_impl == other.m_impl) return true;
    if (m_impl == nullptr || other.m_impl == nullptr) return false;
    // Whole key codes (every lookup's last step) compare as bytes, short ones inline.
    const uint64_t bytes = m_length >> 2;
    if (m_start == 0 && (m_length & 3) == 0 && bytes == m_impl->m_length && bytes == other.m_impl->m_length)
      return sameBytes(m_impl->m_data, other.m_impl->m_data, bytes);
    return equalDigits(other);
  }
  bool operator!=(const TidbitVector& other) const { return !(*this == other); }
  // The whole buffer: start 0, length 4 x bytes, the record made owned first.
  TidbitVector getOriginal() const {
    if (m_impl == nullptr) return *this;
    return TidbitVector(m_impl, 0, 4 * m_impl->m_length, true);
  }

  // Key order of windows, read at this window's positions (see the .cpp).
  bool Less(const TidbitVector& other) const;
  bool Greater(const TidbitVector& other) const;
  // Whether other carries this window's digits at this window's positions (4 past other's
  // window end or buffer). The same record (or both none) matches unread.
  bool Matches(const TidbitVector& other) const;
  // The run from start on where a and b agree, ending before a's first 4; over a's buffer.
  static TidbitVector getCommon(uint64_t start, const TidbitVector& a, const TidbitVector& b);
  // Splits this window where other departs from it: the common part, and in remainder the
  // rest; both over this buffer.
  TidbitVector getCommonAndRemainder(const TidbitVector& other, TidbitVector& remainder) const;
  // This window stretched back to the parent's start: over this buffer, parent's start,
  // parent's length + this length.
  TidbitVector mergeWithParent(const TidbitVector& parent) const;
  // The same window over a new owned buffer holding only the bytes up to the window end, the
  // digits past it in the last byte cleared. A window ending at 0 asks for zero bytes and
  // fails with the allocator's error (the result then has no record).
  TidbitVector forceTruncate() const;
  // Byte order of the buffers (not the windows); no record sorts first. For key codes it is
  // the order of Less.
  bool operator<(const TidbitVector& other) const;

  // The digits of the window as text ("0".."3", "4" past the buffer); "**NIL**" without a
  // record.
  tarvo::basic_string<char> TraceData() const;
  // The window at its place: start "p" characters, then TraceData.
  tarvo::basic_string<char> Visualize() const;
  // Two lines: indent, "_" to the column, "|", start "p" and length "m"; then the deeper
  // indent, blanks to the column, "|", start "o" and TraceData.
  void Trace(tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>& out, int column,
             const tarvo::basic_string<char>& indent) const;

  // Where the real digits of the window stop: min(window end, 4 x bytes). getTidbit reads
  // the buffer below it and 4 from it on.
  uint64_t digitEnd() const {
    if (m_impl == nullptr) return 0;
    const uint64_t e = end(), bytes = 4 * m_impl->m_length;
    return e < bytes ? e : bytes;
  }

  // The first position p in [from, to) where the digits of a and b differ (each read as
  // getTidbit), or `to` when none does. Reads whole bytes where both are inside their
  // buffers, and never walks the stretch where both read 4.
  static uint64_t firstDifference(const TidbitVector& a, const TidbitVector& b, uint64_t from, uint64_t to) {
    // An empty stretch (most trie prefixes) is decided here, without a call or a read.
    if (from >= to) return to;
    return firstDifferenceIn(a, b, from, to);
  }

 private:
  static uint64_t firstDifferenceIn(const TidbitVector& a, const TidbitVector& b, uint64_t from, uint64_t to);
  bool equalDigits(const TidbitVector& other) const;
  static bool sameBytes(const uint8_t* x, const uint8_t* y, uint64_t n) {
    if (n > 16) return std::memcmp(x, y, n) == 0;
    if (n >= 8) {
      uint64_t a, b, c, d;
      std::memcpy(&a, x, 8);
      std::memcpy(&b, y, 8);
      std::memcpy(&c, x + n - 8, 8);
      std::memcpy(&d, y + n - 8, 8);
      return ((a ^ b) | (c ^ d)) == 0;
    }
    for (uint64_t i = 0; i < n; ++i)
      if (x[i] != y[i]) return false;
    return true;
  }
  friend class BorrowedKeyCode;
  friend struct TidbitVector_IMPL;
  // Over impl (none when null); share: as a new sharer of a record others may hold, else
  // counting a record just made.
  TidbitVector(TidbitVector_IMPL* impl, uint64_t start, uint64_t length, bool share)
      : m_impl(impl), m_start(start), m_length(length) {
    if (m_impl == nullptr) return;
    if (share)
      m_impl = m_impl->share();
    else
      ++m_impl->m_refCount;
  }

  // The digit ignoring the window: 4 only past the buffer.
  uint8_t rawDigit(uint64_t position) const {
    if (m_impl == nullptr || (position >> 2) >= m_impl->m_length) return kEnd;
    return m_impl->digit(position);
  }

  TidbitVector_IMPL* m_impl;
  uint64_t m_start;
  uint64_t m_length;
};

// A key code over `count` bytes at p that the caller keeps alive for this object's life (a
// lookup key), its record held inside: nothing is allocated. Sharing it (a copy, a window)
// gives the sharer a record over its own copy of the bytes, so nothing outlives this object
// through it.
class BorrowedKeyCode {
 public:
  BorrowedKeyCode(const char* p, uint64_t count) : m_code(&m_record, 0, 4 * count, false) {
    m_record.m_data = reinterpret_cast<uint8_t*>(const_cast<char*>(p));
    m_record.m_length = count;
  }
  BorrowedKeyCode(const BorrowedKeyCode&) = delete;
  BorrowedKeyCode& operator=(const BorrowedKeyCode&) = delete;

  const TidbitVector& code() const { return m_code; }

 private:
  // Borrowed (never owned) and of no allocator: releasing the last reference frees nothing.
  TidbitVector_IMPL m_record;
  TidbitVector m_code;
};

