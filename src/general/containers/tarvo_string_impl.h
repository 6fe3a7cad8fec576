#pragma once
// tarvo::basic_string: an immutable window (m_start, m_length) on a shared, reference-counted
// buffer. Copies and substrings share the buffer; every operation that makes new content puts
// it into a fresh buffer of exactly the size it needs, so no byte another string can see is
// ever written (apart from the NUL a text buffer holds behind its content). One exception:
// a concatenation that appends a shorter piece makes its buffer with room to spare, and a
// later append to a window ending where that buffer's content ends writes into the room:
// every other window on the buffer ends at or before that point and sees none of it. Each
// text so made is told apart from the others in the buffer by its version (m_version), so
// that byte forms name the text the program made, not the buffer it shares.
//
// Iteration (read-only: buffers may be shared) and the ordering comparison come from the
// array-like mixins, through size() and at().
//
// Text strings (char) keep one NUL slot behind their content and refuse NUL inside it;
// binary strings (unsigned char) hold raw bytes, have no terminator, and their buffers are
// wiped before release because they carry key material.
//
// Failures are evaluation errors "(tarvo_string_impl:LINE): ..." on the error stack; the
// operation then returns its failure value (the empty string, npos(), null, a zero char).

#include <sodium/utils.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "general/containers/array_like_mixins.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

namespace tarvo {

template <typename CharT, typename SizeT>
struct DefaultCharTraits {
  static_assert(sizeof(CharT) == 1, "strings hold bytes");
  // Text keeps a NUL slot behind the content and refuses NUL within it.
  static constexpr bool kText = std::is_same_v<CharT, char>;
  // Binary buffers may hold key material: overwritten before their memory goes back.
  static constexpr bool kWipeOnRelease = !kText;
  // The unchecked size type of the fixed streams' strings: nothing is checked there.
  static constexpr bool kChecked = __int_e::is_int_e_v<SizeT>;
};

// Tag of the one-character constructor.
struct InitializeSize1Buffer {};

// The out-of-line failure reports of the strings; numbers arrive as 32-bit values so that
// every size type writes them in decimal.
namespace __string {
[[gnu::cold, gnu::noinline]] void reportSizeInvalid();
[[gnu::cold, gnu::noinline]] void reportNulInside();
[[gnu::cold, gnu::noinline]] void reportSubstringPosition(unsigned position, unsigned total);
[[gnu::cold, gnu::noinline]] void reportSubstringLength(unsigned position, unsigned length, unsigned total);
[[gnu::cold, gnu::noinline]] void reportTooLong();
[[gnu::cold, gnu::noinline]] void reportSubscript(unsigned index, unsigned start, unsigned length);

template <typename SizeT>
constexpr unsigned u32(SizeT value) {
  return static_cast<unsigned>(value.v());
}

// The index of the first byte in which p and q differ among their first n, or n when they
// agree. The signed order of text is then decided on that byte alone.
[[gnu::pure]] size_t firstDifference(const void* p, const void* q, size_t n);

// The same for n < 16, inline: two overlapping words, the second covering the tail.
// Little-endian: the lowest set bit of the XOR is in the first differing byte.
inline size_t firstDifferenceShort(const void* p, const void* q, size_t n) {
  static_assert(std::endian::native == std::endian::little, "word-wise compare assumes little-endian");
  const unsigned char* x = static_cast<const unsigned char*>(p);
  const unsigned char* y = static_cast<const unsigned char*>(q);
  if (n >= 8) {
    uint64_t u, v;
    std::memcpy(&u, x, 8);
    std::memcpy(&v, y, 8);
    if (u != v) return static_cast<size_t>(__builtin_ctzll(u ^ v)) / 8;
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    if (u != v) return n - 8 + static_cast<size_t>(__builtin_ctzll(u ^ v)) / 8;
    return n;
  }
  if (n >= 4) {
    uint32_t u, v;
    std::memcpy(&u, x, 4);
    std::memcpy(&v, y, 4);
    if (u != v) return static_cast<size_t>(__builtin_ctz(u ^ v)) / 8;
    std::memcpy(&u, x + n - 4, 4);
    std::memcpy(&v, y + n - 4, 4);
    if (u != v) return n - 4 + static_cast<size_t>(__builtin_ctz(u ^ v)) / 8;
    return n;
  }
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return i;
  return n;
}

// The stream form of the strings, for streamer S (general/serialization/s_string_stream.h).
template <typename S>
struct StreamForm;
}  // namespace __string

template <typename CharT, typename SizeT = int_e<unsigned int>, typename Traits = DefaultCharTraits<CharT, SizeT>>
class basic_string : public ArrayLikeIterableDecorator<basic_string<CharT, SizeT, Traits>, CharT, SizeT, true>,
                     public ArrayLikeComparisonDecorator<basic_string<CharT, SizeT, Traits>, CharT, SizeT> {
 public:
  using value_type = CharT;
  using size_type = SizeT;
  static constexpr bool kText = Traits::kText;

  // The shared storage: exactly m_capacity characters (content, plus the NUL slot for text),
  // made at its final size and never resized.
  class RefCountedBuffer final : public RefCountableDecorator<RefCountedBuffer> {
   public:
    // Storage of capacity characters from alloc, not initialised. On a failed allocation
    // m_data is null and the allocator's error is pending.
    RefCountedBuffer(int_e<unsigned int> capacity, const allocator& alloc)
        : m_capacity(capacity), m_end(capacity.v() - kTextSlot), m_data(alloc->allocate<CharT, unsigned int>(capacity.v())) {}
    RefCountedBuffer(const RefCountedBuffer&) = delete;
    RefCountedBuffer& operator=(const RefCountedBuffer&) = delete;

    // A buffer of capacity slots on alloc, zero-filled on request, in a handle (count 1).
    // Empty handle after a failure (pending, with a note).
    static Handle<RefCountedBuffer> reserve(const allocator& alloc, int_e<unsigned int> capacity, bool zeroFill) {
      // A null result is the failure (the error is pending, the run's memory error among
      // them: the allocator charges the blocks); no scope needed to see it.
      RefCountedBuffer* buffer = alloc->allocate_and_construct<RefCountedBuffer, int>(1, capacity, alloc);
      if (buffer == nullptr) [[unlikely]] {
        ErrorStack::plainCheckFails(TARVO_FILE, 136);
        return {};
      }
      // Typed allocation has already recorded alloc in the buffer (setAllocator).
      if (zeroFill) std::memset(buffer->m_data, 0, capacity.v());
      return Handle<RefCountedBuffer>(buffer);
    }
    // A buffer of capacity slots whose storage follows the object in the object's own block:
    // one allocation and one release instead of two. Not initialised; empty handle after a
    // failure (pending, with a note).
    static Handle<RefCountedBuffer> reservePacked(const allocator& alloc, int_e<unsigned int> capacity) {
      static_assert(alignof(CharT) <= alignof(RefCountedBuffer), "the storage follows the object");
      void* block = alloc->allocate<unsigned char>(uint64_t(sizeof(RefCountedBuffer)) + capacity.v());
      if (block == nullptr) [[unlikely]] {
        ErrorStack::plainCheckFails(TARVO_FILE, 157);
        return {};
      }
      RefCountedBuffer* buffer = ::new (block) RefCountedBuffer(capacity);
      buffer->setAllocator(alloc);
      return Handle<RefCountedBuffer>(buffer);
    }
    // A buffer of exactly size slots holding a copy of size characters from source.
    static Handle<RefCountedBuffer> create(const allocator& alloc, int_e<unsigned int> size, const CharT* source) {
      Handle<RefCountedBuffer> buffer = reserve(alloc, size, false);
      if (!buffer) [[unlikely]] {
        ErrorStack::plainCheckFails(TARVO_FILE, 169);
        return {};
      }
      std::memcpy(buffer->m_data, source, size.v());
      return buffer;
    }

    // A buffer of length characters copied from source (text: and the NUL slot behind them).
    static Handle<RefCountedBuffer> withText(const allocator& alloc, const CharT* source, int_e<unsigned int> length) {
      Handle<RefCountedBuffer> buffer = reserve(alloc, int_e<unsigned int>(length.v() + kTextSlot), false);
      if (!buffer) [[unlikely]]
        return {};
      std::memcpy(buffer->m_data, source, length.v());
      if constexpr (kText) buffer->m_data[length.v()] = CharT(0);
      return buffer;
    }

    // Gives the storage back to the buffer's allocator; binary storage is wiped first.
    void pre_destroy() override {
      if (m_data == nullptr) return;
      if constexpr (Traits::kWipeOnRelease) sodium_memzero(m_data, m_capacity.v());
      // Packed storage goes back with the object's block.
      if (m_packed) return;
      // The buffer keeps its allocator alive until its own block goes back.
      this->recordedAllocator()->deallocate_super(m_data);
    }
    // The object's block back to its allocator, which holds itself while the block is live
    // and so outlives the destructor's release of the recorded handle.
    void destroy() override {
      IAllocatorBase* owner = this->recordedAllocator().get();
      if (owner == nullptr) [[unlikely]] {
        RefCountable::destroy();
        return;
      }
      this->~RefCountedBuffer();
      owner->deallocate_super(this);
    }

    // No bounds check: callers check against their string's window.
    CharT& at(int_e<unsigned int> index) const { return m_data[index.v()]; }
    int_e<unsigned int> size() const { return m_capacity; }
    static constexpr uint32_t kTextSlot = kText ? 1 : 0;
    // Slots past the content that an append may still fill (only a buffer made with room).
    uint32_t room() const { return m_capacity.v() - kTextSlot - m_end; }
    // Made with room to append: its windows from the start stand for exact texts of their own.
    bool grown() const { return m_grown; }
    CharT* get_raw_full_buffer() { return m_data; }
    const CharT* get_raw_full_buffer() const { return m_data; }

   private:
    friend class basic_string;
    // reservePacked's: the storage right after the object.
    explicit RefCountedBuffer(int_e<unsigned int> capacity)
        : m_capacity(capacity), m_packed(true), m_end(capacity.v() - kTextSlot), m_data(reinterpret_cast<CharT*>(this + 1)) {}

    // What a buffer of capacity slots is charged to the run that makes it: the slots and
    // what the heap takes for the object and its blocks.
    static uint64_t chargeFor(int_e<unsigned int> capacity) { return chargeFor(uint64_t(capacity.v())); }
    static uint64_t chargeFor(uint64_t capacity) { return capacity + 72; }

    int_e<unsigned int> m_capacity;
    uint32_t m_packed : 1 = 0;  // the storage lies in the object's block
    uint32_t m_grown : 1 = 0;   // made by a concatenation, with room to append
    // Where the content written so far ends (text: the NUL follows it); before the capacity's
    // end only in a buffer made with room to append.
    uint32_t m_end;
    CharT* m_data;
  };

  // ---- construction ---------------------------------------------------------------------

  basic_string() noexcept : m_start(0), m_length(0) {}

  // A private copy of length characters on alloc. Refuses length >= npos()-1 and, for text,
  // a NUL among the characters. p is not read when length is 0.
  basic_string(const CharT* p, SizeT length, const allocator& alloc) : m_start(0), m_length(0) {
    assignCharacters(p, length, alloc);
  }
  // A private copy of the bytes of s. A size beyond SizeT is reported by the conversion.
  basic_string(const std::string& s, const allocator& alloc) : m_start(0), m_length(0) {
    assignCharacters(reinterpret_cast<const CharT*>(s.data()), SizeT(s.size()), alloc);
  }
  // One character on the current allocator; a text NUL is refused.
  basic_string(InitializeSize1Buffer, CharT c) : m_start(0), m_length(0) {
    assignCharacters(&c, SizeT(1), allocator());
  }
  // count copies of c on alloc; a text NUL is refused like in every other constructor.
  basic_string(SizeT count, CharT c, const allocator& alloc) : m_start(0), m_length(0) {
    if (count == SizeT(0)) return;
    if constexpr (kText) {
      if (c == CharT(0)) [[unlikely]] {
        __string::reportNulInside();
        return;
      }
    }
    CharT* p = reserveSlots(count, alloc, false);
    if (p == nullptr) [[unlikely]] {
      ErrorStack::plainCheckFails(TARVO_FILE, 248);
      return;
    }
    std::memset(p, static_cast<unsigned char>(c), static_cast<size_t>(count.v()));
  }
  // Shares source when alloc is the allocator of its buffer; copies onto alloc otherwise
  // (all checks of the character constructor apply to the copy).
  basic_string(const basic_string& source, const allocator& alloc) : m_start(0), m_length(0) {
    if (!source.m_buffer) return;
    if (source.m_buffer->getAllocator().get() == alloc.get()) {
      shareFrom(source);
      return;
    }
    assignCharacters(source.rawStart(), source.m_length, alloc);
  }
  // The window [position, position+length) of source, sharing its buffer. A length of
  // npos() means up to the end. Forgiving: boundaries past the end are cut silently;
  // otherwise they are reported. A length >= npos()-1 is always refused.
  basic_string(const basic_string& source, SizeT position, SizeT length, bool forgiving) : m_start(0), m_length(0) {
    SizeT total = source.length();
    if (position >= total) {
      if (!forgiving) __string::reportSubstringPosition(__string::u32(position), __string::u32(total));
      return;
    }
    SizeT rest = total - position;
    if (length == npos()) {
      length = rest;
    } else if (rest < length) {
      if (!forgiving) {
        __string::reportSubstringLength(__string::u32(position), __string::u32(length), __string::u32(total));
        return;
      }
      length = rest;
    }
    if (length >= npos() - SizeT(1)) [[unlikely]] {
      __string::reportTooLong();
      return;
    }
    if (length == SizeT(0)) return;
    m_buffer = source.m_buffer;
    m_start = source.m_start + position;
    m_length = length;
    m_version = source.m_version;
  }

  basic_string(const basic_string& other) noexcept
      : m_buffer(other.m_buffer), m_start(other.m_start), m_length(other.m_length), m_version(other.m_version) {}
  basic_string(basic_string&& other) noexcept
      : m_buffer(std::move(other.m_buffer)), m_start(other.m_start), m_length(other.m_length), m_version(other.m_version) {
    other.m_start = SizeT(0);
    other.m_length = SizeT(0);
    other.m_version = 0;
  }

  ~basic_string() = default;

  basic_string& operator=(const basic_string& other) {
    if (this != &other) {
      release();
      shareFrom(other);
    }
    return *this;
  }
  basic_string& operator=(basic_string&& other) noexcept {
    if (this != &other) {
      release();
      m_buffer = std::move(other.m_buffer);
      m_start = other.m_start;
      m_length = other.m_length;
      m_version = other.m_version;
      other.m_start = SizeT(0);
      other.m_length = SizeT(0);
      other.m_version = 0;
    }
    return *this;
  }

  // Gives this string alone a fresh zero-filled buffer for length characters (plus the NUL
  // slot for text) on alloc and returns its storage for the caller to fill; the former
  // content is not copied. Null for length 0 (string unchanged) and after a failure (the
  // string is then empty).
  CharT* reserve_for_length(SizeT length, const allocator& alloc) const { return reserveSlots(length, alloc, true); }
  // reserve_for_length without clearing the storage, for a caller that writes every one of
  // the length characters before the string is read.
  CharT* reserve_for_overwrite(SizeT length, const allocator& alloc) const { return reserveSlots(length, alloc, false); }

  // Makes this string alone a copy of the length characters at p in a fresh buffer on alloc
  // whose storage (with the NUL slot for text) lies in the buffer's own block; the
  // characters are not checked. Length 0 leaves the string unchanged; a failure leaves it
  // empty, the allocator's error pending. REQUIRES: length < npos().
  void assign_packed(const CharT* p, SizeT length, const allocator& alloc) {
    if (length == SizeT(0)) return;
    const unsigned n = static_cast<unsigned>(length.v());
    const unsigned slots = n + (kText ? 1u : 0u);
    m_buffer = RefCountedBuffer::reservePacked(alloc, int_e<unsigned int>(slots));
    m_start = SizeT(0);
    m_version = 0;
    if (!m_buffer) [[unlikely]] {
      m_length = SizeT(0);
      ErrorStack::plainCheckFails(TARVO_FILE, 342);
      return;
    }
    m_length = length;
    std::memcpy(m_buffer->m_data, p, size_t(n) * sizeof(CharT));
    if constexpr (kText) m_buffer->m_data[slots - 1] = CharT(0);
  }

 private:
  // reserve_for_length; without zeroFill only the NUL slot of text is cleared, for callers
  // that write every character themselves.
  CharT* reserveSlots(SizeT length, const allocator& alloc, bool zeroFill) const {
    if (length == SizeT(0)) return nullptr;
    SizeT slots = length;
    if constexpr (kText) {
      if (length == npos()) [[unlikely]] {
        (void)(length + SizeT(1));  // reports the overflow
        ErrorStack::plainCheckFails(TARVO_FILE, 359);
        return nullptr;
      }
      slots = length + SizeT(1);
    }
    // The successful path opens no scope: an empty handle is the failure.
    m_buffer = RefCountedBuffer::reserve(alloc, int_e<unsigned int>(static_cast<unsigned int>(slots.v())), zeroFill);
    m_version = 0;
    if (!m_buffer) [[unlikely]] {
      m_start = SizeT(0);
      m_length = SizeT(0);
      ErrorStack::plainCheckFails(TARVO_FILE, 369);
      return nullptr;
    }
    m_start = SizeT(0);
    m_length = length;
    if constexpr (kText)
      if (!zeroFill) m_buffer->m_data[m_buffer->m_capacity.v() - 1] = CharT(0);
    return m_buffer->m_data;
  }

 public:
  // The allocator of the string's buffer, or the current one without a buffer.
  allocator getAllocator() const { return m_buffer ? allocator(m_buffer->getAllocator()) : allocator(); }

  static SizeT npos() { return SizeT::npos(); }
  bool isEmpty() const { return !m_buffer; }
  bool isNotEmpty() const { return static_cast<bool>(m_buffer); }
  // REQUIRES: the string holds a buffer.
  int32_t __debug_get_ref_count() const { return m_buffer->refCount(); }

  // ---- access and search ----------------------------------------------------------------

  SizeT length() const { return m_buffer ? m_length : SizeT(0); }
  SizeT size() const { return length(); }

  // Checked access; past the end: the subscript error and a shared zero character.
  const CharT& at(SizeT i) const {
    if (i < m_length) [[likely]]
      return m_buffer->m_data[static_cast<size_t>(m_start.v()) + static_cast<size_t>(i.v())];
    return subscriptFailed(i);
  }
  const CharT& operator[](SizeT i) const { return at(i); }
  // The last character; on an empty string the underflow and the subscript error.
  CharT back() const { return at(length() - SizeT(1)); }

  // First position at or after pos holding c, or npos().
  SizeT find(const CharT& c, SizeT pos) const {
    SizeT total = length();
    if (pos >= total) return npos();
    const CharT* p = rawStart();
    const void* hit = std::memchr(p + pos.v(), static_cast<unsigned char>(c), static_cast<size_t>((total - pos).v()));
    if (hit == nullptr) return npos();
    return SizeT(static_cast<const CharT*>(hit) - p);
  }
  // First position at or after pos where needle starts, or npos(). An empty needle is
  // found at pos when pos is inside the string.
  SizeT find(const basic_string& needle, SizeT pos) const {
    SizeT total = length();
    if (pos >= total) return npos();
    size_t n = static_cast<size_t>(needle.length().v());
    if (n == 0) return pos;
    size_t end = static_cast<size_t>(total.v());
    const CharT* p = rawStart();
    const CharT* q = needle.rawStart();
    for (size_t candidate = static_cast<size_t>(pos.v()); candidate + n <= end; ++candidate)
      if (p[candidate] == q[0] && std::memcmp(p + candidate, q, n) == 0) return SizeT(candidate);
    return npos();
  }
  // Last position at or after pos holding c, or npos().
  SizeT find_last_of(const CharT& c, SizeT pos) const {
    SizeT total = length();
    if (pos >= total) return npos();
    const CharT* p = rawStart();
    for (size_t i = static_cast<size_t>(total.v()); i-- > static_cast<size_t>(pos.v());)
      if (p[i] == c) return SizeT(i);
    return npos();
  }

  // Substring with forgiving boundaries; len is a length, npos() for the rest.
  basic_string substr(SizeT pos, SizeT len) const { return basic_string(*this, pos, len, true); }
  basic_string substring(SizeT pos, SizeT len, bool forgiving) const { return basic_string(*this, pos, len, forgiving); }

  // Length of a C string as a checked size.
  template <typename C = CharT>
    requires std::is_same_v<C, char>
  static int_e<unsigned int> strlen(const char* p) {
    return int_e<unsigned int>(std::strlen(p));
  }

  // ---- comparison -------------------------------------------------------------------------
  using ArrayLikeComparisonDecorator<basic_string, CharT, SizeT>::compare;
  // The mixin's order (CharT's own <, a proper prefix first): map keys are compared on
  // every step of a search. Short windows are compared inline a word at a time.
  int compare(const basic_string& other) const {
    size_t a = static_cast<size_t>(length().v());
    size_t b = static_cast<size_t>(other.length().v());
    size_t n = a < b ? a : b;
    // Windows from one place of one buffer (a buffer a byte form names many times) agree on
    // their common length unread.
    if (m_buffer.get() == other.m_buffer.get() && m_start == other.m_start) [[unlikely]]
      n = 0;
    const CharT* p = rawStart();
    const CharT* q = other.rawStart();
    size_t i;
    if (n < 16) [[likely]] {
      i = __string::firstDifferenceShort(p, q, n);
    } else if constexpr (std::is_same_v<CharT, unsigned char>) {
      // memcmp's order is the binary order.
      int r = std::memcmp(p, q, n);
      if (r != 0) return r < 0 ? -1 : 1;
      i = n;
    } else {
      i = __string::firstDifference(p, q, n);
    }
    if (i < n) return p[i] < q[i] ? -1 : 1;
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  // The key order of string-keyed maps.
  friend bool operator<(const basic_string& a, const basic_string& b) { return a.compare(b) < 0; }

  // ---- concatenation, reversal and export ------------------------------------------------

  // This string followed by other, in a fresh buffer on alloc. An empty side shares the
  // other side as it is. Empty string after a failure.
  basic_string concat(const basic_string& other, const allocator& alloc) const {
    if (other.isEmpty()) return *this;
    if (isEmpty()) return other;
    return joined(other.rawStart(), other.m_length, alloc);
  }
  // This string followed by the characters of s (NUL-terminated).
  template <typename C = CharT>
    requires std::is_same_v<C, char>
  basic_string concat(const char* s, const allocator& alloc) const {
    FlagStack::FlagStackGuard scope;
    int_e<unsigned int> m = strlen(s);
    TARVO_CHECK(494, basic_string());
    if (m == int_e<unsigned int>(0u)) return *this;
    if (isEmpty()) return basic_string(s, SizeT(m.v()), alloc);
    SizeT extra(m.v());
    TARVO_CHECK(498, basic_string());
    return joined(s, extra, alloc);
  }
  basic_string operator+(const basic_string& other) const { return concat(other, getAllocator()); }
  friend basic_string operator+(const basic_string& str, const char* s)
    requires kText
  {
    return str.concat(s, str.getAllocator());
  }
  // Re-points this string at the concatenation; other holders of the old buffer keep
  // their value. Returns a second handle on the new value.
  basic_string operator+=(const basic_string& other) {
    basic_string t = concat(other, getAllocator());
    *this = std::move(t);
    return *this;
  }

  // The characters in reverse order, in a fresh buffer on the string's allocator.
  basic_string reverse() const {
    basic_string result;
    if (isEmpty()) return result;
    FlagStack::FlagStackGuard scope;
    CharT* p = result.reserveSlots(m_length, getAllocator(), false);
    TARVO_CHECK(521, basic_string());
    if (p == nullptr) return basic_string();
    const CharT* q = rawStart();
    size_t n = static_cast<size_t>(m_length.v());
    for (size_t i = 0; i < n; ++i) p[i] = q[n - 1 - i];
    return result;
  }

  // The characters followed by NUL. In place when the window ends at the buffer's NUL
  // slot; otherwise the string is re-pointed, once, at a private terminated copy. Valid
  // while the string keeps its buffer and no append extends it past the window (an append
  // writes over that NUL); never write through it. Null after a failure.
  template <typename C = CharT>
    requires std::is_same_v<C, char>
  const char* c_str() const {
    if (isEmpty()) return kEmptyText;
    if (endsAtContent()) [[likely]]
      return rawStart();
    return privateTerminatedCopy();
  }

  // Writes NUL into the last slot of a text buffer (which holds NUL already).
  void ensureNullTermination() const {
    if constexpr (kText)
      if (m_buffer) m_buffer->m_data[m_buffer->m_end] = CharT(0);
  }

  // Copies the characters to dst (text: and a NUL behind them). dst holds length()+1
  // (text) or length() elements. Writes nothing while an error is pending.
  void emplace_data_into(CharT* dst) const {
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      ErrorStack::barrierHit(TARVO_FILE, 552);
      return;
    }
    if (m_buffer) {
      if constexpr (Traits::kChecked) {
        __memcpy(dst, rawStart(), m_length);
        TARVO_CHECK(558);
      } else {
        std::memcpy(dst, rawStart(), static_cast<size_t>(m_length.v()));
      }
      if constexpr (kText) dst[m_length.v()] = CharT(0);
    } else if constexpr (kText) {
      dst[0] = CharT(0);
    }
  }

  // The stream description (s_string_stream.h): bytes inline up to 63, beyond that the
  // start, the length and the shared buffer's record; the hasher sees only the bytes.
  template <typename S>
  void doStream(S& streamer) const {
    __string::StreamForm<S>::write(streamer, *this);
  }
  template <typename S>
  void doStream(S& streamer) {
    __string::StreamForm<S>::read(streamer, *this);
  }

  SizeT material_bytes() const { return length() * SizeT(sizeof(CharT)); }
  SizeT total_bytes() const { return (length() + SizeT(1)) * SizeT(sizeof(CharT)); }
  SizeT memory_size() const { return length() + SizeT(1); }
  // The first character of the window (not terminated in general), or null.
  const CharT* raw_data() const { return m_buffer ? rawStart() : nullptr; }
  // The buffer's record, which raw_data reads first, or null: for walks over many strings
  // that ask for it ahead.
  const void* bufferRecord() const { return m_buffer.get(); }
  // The shared buffer as a counted object, or null, and where the window starts in it: what
  // names a window for walks that meet one buffer from many places (WindowMemo).
  const RefCountable* bufferObject() const { return m_buffer.get(); }
  SizeT windowStart() const { return m_start; }
  // On a buffer grown by appends, which text of it this string shows (m_version); 0 on every
  // other buffer: with the buffer and the window, what names the text in a byte form.
  uint32_t windowTag() const { return m_buffer && m_buffer->grown() ? m_version : 0; }

  // Whether the string is a small window on a much larger buffer: the buffer has more than
  // twice the window's slots and kSpareSlots more. Within that bound a string holds at most
  // twice the bytes it shows plus less than a buffer's own overhead (chargeFor's 72), so
  // what a kept value holds stays in proportion to what it shows however it was cut.
  static constexpr uint64_t kSpareSlots = 64;
  bool isSmallWindow() const {
    if (!m_buffer) return false;
    const uint64_t shown = uint64_t(m_length.v()) + RefCountedBuffer::kTextSlot;
    return uint64_t(m_buffer->m_capacity.v()) > 2 * shown + kSpareSlots;
  }
  // A buffer holding exactly the string's bytes (text: and the NUL slot), on the allocator of
  // the string's buffer; empty, the allocator's error pending, on failure. REQUIRES: a buffer.
  Handle<RefCountedBuffer> exactBuffer() const {
    return RefCountedBuffer::withText(getAllocator(), rawStart(), m_length);
  }
  // Re-points the string at buffer, which holds exactly its bytes: the same value, holding
  // only what it shows. Other holders of the old buffer keep it.
  void repoint(const Handle<RefCountedBuffer>& buffer) const {
    m_buffer = buffer;
    m_start = SizeT(0);
    m_version = 0;
  }

 private:
  static constexpr char kEmptyText[1] = {'\0'};

  const CharT* rawStart() const {
    return m_buffer ? m_buffer->m_data + static_cast<size_t>(m_start.v()) : nullptr;
  }
  // The window ends where its buffer's content does (text: at the NUL).
  bool endsAtContent() const {
    return static_cast<uint64_t>(m_start.v()) + static_cast<uint64_t>(m_length.v()) == m_buffer->m_end;
  }
  void shareFrom(const basic_string& other) {
    m_buffer = other.m_buffer;
    m_start = other.m_start;
    m_length = other.m_length;
    m_version = other.m_version;
  }
  void release() {
    m_buffer = nullptr;
    m_start = SizeT(0);
    m_length = SizeT(0);
    m_version = 0;
  }

  void assignCharacters(const CharT* p, SizeT length, const allocator& alloc) {
    if (length == SizeT(0)) return;
    if (length >= npos() - SizeT(1)) [[unlikely]] {
      __string::reportSizeInvalid();
      return;
    }
    if constexpr (kText) {
      if (std::memchr(p, 0, static_cast<size_t>(length.v())) != nullptr) [[unlikely]] {
        __string::reportNulInside();
        return;
      }
    }
    CharT* dst = reserveSlots(length, alloc, false);
    if (dst == nullptr) [[unlikely]] {
      ErrorStack::plainCheckFails(TARVO_FILE, 626);
      return;
    }
    std::memcpy(dst, p, static_cast<size_t>(length.v()));
  }

  // This string followed by n characters at q. REQUIRES: both non-empty. In the room of this
  // string's buffer when the window ends at its content and the room holds them (the run
  // pays for n bytes); otherwise fresh on alloc (the run pays for the copy), with room to
  // spare when the piece is the shorter side, so a text built by appends copies itself a
  // logarithmic number of times. The bytes at q may lie in the same buffer, before its end.
  basic_string joined(const CharT* q, SizeT n, const allocator& alloc) const {
    SizeT total = m_length + n;  // 0 only when the sum overflowed (reported)
    if (total == SizeT(0)) [[unlikely]] {
      ErrorStack::plainCheckFails(TARVO_FILE, 638);
      return basic_string();
    }
    RefCountedBuffer* own = m_buffer.get();
    if (own != nullptr && endsAtContent() && n.v() <= own->room() && own->getAllocator().get() == alloc.get()) {
      if (!run_budget::chargeMoved(n.v())) [[unlikely]]
        return basic_string();
      std::memcpy(own->m_data + own->m_end, q, static_cast<size_t>(n.v()));
      own->m_end += n.v();
      if constexpr (kText) own->m_data[own->m_end] = CharT(0);
      basic_string result(*this);
      result.m_length = total;
      result.m_version = own->m_end;
      return result;
    }
    if (!run_budget::chargeMoved(total.v())) [[unlikely]]
      return basic_string();
    // The room stops short of the largest length a string may have, and is left out where the
    // run could not hold it: near the memory budget an append takes what a copy takes.
    const uint64_t most = uint64_t(npos().v()) - 2;
    const uint64_t wanted = uint64_t(total.v()) + (n.v() < m_length.v() ? total.v() / 2 : 0);
    uint64_t slots = wanted < most ? wanted : (total.v() > most ? total.v() : most);
    if (slots > total.v() && !EvaluationLimits::instance().couldHold(RefCountedBuffer::chargeFor(slots + RefCountedBuffer::kTextSlot)))
      slots = total.v();
    const bool room = slots > total.v();
    basic_string result;
    CharT* p = result.reserveSlots(SizeT(static_cast<unsigned int>(slots)), alloc, false);
    if (p == nullptr) [[unlikely]] {
      ErrorStack::plainCheckFails(TARVO_FILE, 665);
      return basic_string();
    }
    result.m_length = total;
    result.m_buffer->m_end = total.v();
    result.m_buffer->m_grown = room;
    result.m_version = total.v();
    std::memcpy(p, rawStart(), static_cast<size_t>(m_length.v()));
    std::memcpy(p + m_length.v(), q, static_cast<size_t>(n.v()));
    result.ensureNullTermination();
    return result;
  }

  [[gnu::noinline]] const CharT* privateTerminatedCopy() const {
    FlagStack::FlagStackGuard scope;
    basic_string old(*this);  // keeps the old buffer alive while copying out of it
    allocator alloc = getAllocator();
    m_buffer = nullptr;
    m_start = SizeT(0);
    m_length = SizeT(0);
    CharT* p = reserveSlots(old.m_length, alloc, false);
    TARVO_CHECK(655, nullptr);
    if (p == nullptr) return nullptr;
    std::memcpy(p, old.rawStart(), static_cast<size_t>(old.m_length.v()));
    ensureNullTermination();
    return m_buffer->m_data;
  }

  [[gnu::cold, gnu::noinline]] const CharT& subscriptFailed(SizeT i) const {
    static const CharT zero = CharT(0);
    __string::reportSubscript(__string::u32(i), __string::u32(m_start), __string::u32(m_length));
    return zero;
  }

  template <typename S>
  friend struct __string::StreamForm;

  mutable Handle<RefCountedBuffer> m_buffer;
  mutable SizeT m_start;
  mutable SizeT m_length;
  // On a buffer grown by appends, which of the texts sharing it this string shows part of:
  // where the buffer's content ended when that text was made (each append ends it further
  // on). Windows and copies keep their source's. 0 on every other buffer.
  mutable uint32_t m_version = 0;
};

// A text string as a message part: all its bytes, NULs included.
template <typename SizeT, typename Traits>
void writeMessagePart(LogStream& log, const basic_string<char, SizeT, Traits>& s) {
  log << s;
}

}  // namespace tarvo
