#pragma once
// The binary cores of the stream format: BinaryWriterCore writes it, BinaryReaderCore reads
// it back under declared and global limits, GenericStreamReader walks any stream of it
// without knowing its records. The streamer front-end drives the two cores field by field.
//
// The stream: a root object (keyword code 0) holding the header objects Version and
// Limits, then the caller's top-level field. Every field is a keyword, an item-type byte
// and a payload; an object is a field of type OBJECT whose payload is a FIXED4 item count
// followed by that many fields. docs/stream_format.md has a worked example.
//
// Failures are assertion failures from s_core_safebinary.cpp; the limit and shape failures
// go through the core's streamingFailed, which also clears the core's good flag. Every
// operation follows the barrier form of error_stack.h: entered while an error is pending it
// adds the note "Error barrier was hit" and does nothing.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_istream.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/containers/tarvo_short_copy.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/containers/window_memo.h"
#include "general/error_stack.h"
#include "general/hash_type.h"
#include "general/key_code_shares.h"
#include "general/serialization/s_annotations.h"
#include "general/serialization/s_binary_data.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_core_tags.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_version_number.h"

// The only format version there is, 1.0: written into every header, tested by every core.
struct Version1 {
  static constexpr VersionNumber V{1, 0};
};

// The five stream limits: recorded by the writer, declared to and enforced by the reader.
struct StreamLimits {
  uint64_t m_string_max = 0;
  uint64_t m_binary_max = 0;
  uint64_t m_object_max = 0;
  uint64_t m_depth_max = 0;
  uint64_t m_items_max = 0;
};

// Maxima no declared limit may exceed; a declared value equal to its maximum is accepted.
struct GlobalLimits {
  static constexpr uint64_t GLOBAL_STRING_MAX = uint64_t(1) << 32;
  static constexpr uint64_t GLOBAL_BINARY_MAX = uint64_t(1) << 32;
  static constexpr uint64_t GLOBAL_DEPTH_MAX = 4096;
  static constexpr uint64_t GLOBAL_ITEMS_MAX = uint64_t(1) << 24;
  static constexpr uint64_t GLOBAL_OBJECT_MAX = uint64_t(1) << 20;
};

// The inclusive range of an enumeration streamed as a fixed-width item. Each streamed
// enumeration specialises it next to its own declaration.
template <typename E>
struct StreamEnumLimits;

template <>
struct StreamEnumLimits<HashType> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 2;
};

// One open object of a binary core.
struct BinaryNodeStateBase {
  Keyword m_keyword;                             // last field written or read inside it
  tarvo::int_e<unsigned int> m_countPosition{};  // writer: where its FIXED4 count is patched
  uint32_t m_items = 0;                          // fields written or read so far
  uint32_t m_declared = 0;                       // reader: item count its header declares
};

namespace s_core_safebinary_detail {

using OutStream = tarvo::basic_ostream<unsigned char, tarvo::int_e<unsigned int>>;
using InStream = tarvo::basic_istream<unsigned char, tarvo::int_e<unsigned int>>;
// The memory streams the cores reach without virtual calls while a field fits a page.
using MemoryOutStream = tarvo::ostream_memory<unsigned char>;
using MemoryInStream = tarvo::istream_memory<unsigned char>;

// Source lines written into the log lines of this module's failures.
inline constexpr const char* kFile = "s_core_safebinary";
enum Line : int {
  kLineStreamFailure = 41,
  kLineWrongVersion = 58,
  kLineInvalidKeyword = 67,
  kLineStreamingFailed = 90,
  kLineStreamingException = 97,
  kLineFilter = 120,
  kLineGeneric = 402,
};

// Integer types the cores take as scalar fields: bool and the built-in integers.
template <typename T>
inline constexpr bool is_stream_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, signed char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

// A field composed in memory so that it reaches the stream in one write; the varnum and
// keyword encoders write into it as they would into a stream. A field header with an
// integer payload is at most 9 + 9 + 1 + 9 bytes.
struct FieldBytes {
  unsigned char m_data[40];
  unsigned m_length = 0;
  void write(const unsigned char* p, unsigned n) {
    for (unsigned i = 0; i < n; ++i) m_data[m_length++] = p[i];
  }
  bool good() const { return true; }
};

// The longest field writeVarnumField composes: keyword code, index, type byte, value.
inline constexpr unsigned kMaxVarnumField = 3 + 9 + 1 + 9;
// The longest enumeration field and object header: keyword, type byte, at most 8 bytes.
inline constexpr unsigned kMaxFixedField = 3 + 9 + 1 + 8;
inline constexpr unsigned kMaxObjectHeader = 3 + 9 + 1 + 1 + 4;

// save_varnum's encoding, into memory where it cannot fail: the hot paths compose whole
// fields without the error protocol of a stream write per byte. Values up to 0xFFFF come
// out as the 16-bit instance writes them, so keyword codes use it too. Returns the end.
inline unsigned char* putVarnum(unsigned char* p, uint64_t v) {
  if (v < 16) {
    *p = static_cast<unsigned char>(v);
    return p + 1;
  }
  const unsigned c = unsigned(v > 0xFF) + unsigned(v > 0xFFFF) + unsigned(v > 0xFFFFFFFFull);
  const unsigned n = 1u << c;
  const unsigned top = unsigned(v >> (8 * (n - 1))) & 0xFF;
  unsigned count = n;
  if (top < 16) {
    *p++ = static_cast<unsigned char>(0x80 | c << 4 | top);
    count = n - 1;
  } else {
    *p++ = static_cast<unsigned char>(0xC0 | c << 4);
  }
  for (unsigned i = 0; i < count; ++i) *p++ = static_cast<unsigned char>(v >> (8 * i));
  return p;
}
inline void putVarnum(FieldBytes& field, uint64_t v) {
  field.m_length = static_cast<unsigned>(putVarnum(field.m_data + field.m_length, v) - field.m_data);
}

// putVarnum's bytes, the value's stored as one word: up to 8 bytes past the end are
// overwritten, for writers that leave that much room beyond what they write.
inline unsigned char* putVarnumSpilling(unsigned char* p, uint64_t v) {
  if constexpr (std::endian::native != std::endian::little) {
    return putVarnum(p, v);
  } else {
    if (v < 16) {
      *p = static_cast<unsigned char>(v);
      return p + 1;
    }
    const unsigned c = unsigned(v > 0xFF) + unsigned(v > 0xFFFF) + unsigned(v > 0xFFFFFFFFull);
    const unsigned n = 1u << c;
    const unsigned top = unsigned(v >> (8 * (n - 1))) & 0xFF;
    const bool folded = top < 16;
    *p = static_cast<unsigned char>(folded ? 0x80 | c << 4 | top : 0xC0 | c << 4);
    std::memcpy(p + 1, &v, 8);
    return p + 1 + n - unsigned(folded);
  }
}

// Keyword::write's wire form, into memory.
inline unsigned char* putKeyword(unsigned char* p, const Keyword& keyword) {
  p = putVarnum(p, keyword.m_code);
  if (keyword.m_indexed) return putVarnum(p, keyword.m_index);
  *p = kVarnumNone;
  return p + 1;
}
inline void putKeyword(FieldBytes& field, const Keyword& keyword) {
  field.m_length = static_cast<unsigned>(putKeyword(field.m_data + field.m_length, keyword) - field.m_data);
}

// The longest keyword putKeyword composes: a 16-bit code and a 64-bit index.
inline constexpr unsigned kMaxKeyword = 3 + 9;

// putVarnum's bytes of v packed little-endian into word; their number, or 0 above 32 bits.
constexpr unsigned varnumWord(uint64_t v, uint64_t& word) {
  if (v < 16) {
    word = v;
    return 1;
  }
  if (v > 0xFFFFFFFFull) return 0;
  const unsigned c = unsigned(v > 0xFF) + unsigned(v > 0xFFFF);
  const unsigned n = 1u << c;
  const uint64_t top = v >> (8 * (n - 1));
  if (top < 16) {
    word = (0x80 | c << 4 | top) | (v & ((uint64_t(1) << (8 * (n - 1))) - 1)) << 8;
    return n;
  }
  word = (0xC0 | c << 4) | v << 8;
  return n + 1;
}

// putKeyword's bytes followed by typeCount type bytes (types, little-endian), packed
// little-endian into word, for comparing a field's start in one step, with no bytes
// composed in memory first; their number, or 0 when they are longer than the word.
constexpr unsigned fieldStartWord(uint16_t code, bool indexed, uint64_t index, uint64_t types, unsigned typeCount,
                                  uint64_t& word) {
  uint64_t codeWord = 0, indexWord = kVarnumNone;
  const unsigned a = varnumWord(code, codeWord);
  unsigned b = 1;
  if (indexed) {
    b = varnumWord(index, indexWord);
    if (b == 0) return 0;
  }
  const unsigned k = a + b + typeCount;
  if (k > 8) return 0;
  // Without type bytes the keyword may fill the word: no shift by 64.
  word = codeWord | indexWord << (8 * a) | (typeCount == 0 ? 0 : types << (8 * (a + b)));
  return k;
}
inline unsigned fieldStartWord(const Keyword& keyword, uint64_t types, unsigned typeCount, uint64_t& word) {
  return fieldStartWord(keyword.m_code, keyword.m_indexed, keyword.m_index, types, typeCount, word);
}

// The start of a VARNUM field: fieldStartWord with its type byte.
inline unsigned varnumFieldPrefix(const Keyword& keyword, uint64_t& word) {
  return fieldStartWord(keyword, StreamType::VARNUM, 1, word);
}
// The start of an object: fieldStartWord with its type byte and its count's FIXED4 type.
inline unsigned objectFieldPrefix(const Keyword& keyword, uint64_t& word) {
  return fieldStartWord(keyword, StreamType::OBJECT | StreamType::FIXED4 << 8, 2, word);
}

// load_varnum's decoding of the n bytes at p, the none byte giving all ones. The bytes
// used, or 0 when they do not hold a whole well-formed varnum (the exact reader then
// runs over them for its message).
inline unsigned takeVarnum(const unsigned char* p, unsigned n, uint64_t& value) {
  if (n == 0) [[unlikely]]
    return 0;
  const unsigned b = p[0];
  if (b < 0x80) [[likely]] {
    value = b;
    return 1;
  }
  if (b == kVarnumNone) {
    value = ~uint64_t(0);
    return 1;
  }
  const unsigned width = 1u << ((b >> 4) & 3);
  const unsigned nibble = b & 0x0F;
  const bool full = (b & 0x40) != 0;
  if (full && nibble != 0) return 0;
  const unsigned count = full ? width : width - 1;
  if (count + 1 > n) return 0;
  uint64_t v = 0;
  if (std::endian::native == std::endian::little && n >= 9) [[likely]] {
    // One load of the word after the first byte, its bytes past the count masked off.
    std::memcpy(&v, p + 1, sizeof v);
    if (count < 8) v &= (uint64_t(1) << (8 * count)) - 1;
  } else {
    for (unsigned i = 0; i < count; ++i) v |= uint64_t(p[1 + i]) << (8 * i);
  }
  if (!full) v |= uint64_t(nibble) << (8 * (width - 1));
  value = v;
  return count + 1;
}

// Whether a varnum's 64 bits are a value of T: bool 0 or 1, a signed T's range read as
// sign-extended, an unsigned T's range.
template <typename T>
inline bool varnumFits(uint64_t bits) {
  if constexpr (std::is_same_v<T, bool>)
    return bits <= 1;
  else if constexpr (sizeof(T) == 8)
    return true;
  else if constexpr (std::is_signed_v<T>)
    return static_cast<int64_t>(bits) >= std::numeric_limits<T>::min() &&
           static_cast<int64_t>(bits) <= std::numeric_limits<T>::max();
  else
    return bits <= std::numeric_limits<T>::max();
}

// A byte source that first gives back bytes already taken from the input, then reads on:
// after a fast read went wrong, the exact readers run over the same bytes for their
// messages.
struct Replay {
  const unsigned char* m_bytes;
  unsigned m_count;
  InStream& m_in;
  unsigned m_at = 0;
  bool m_ok = true;
  void read(unsigned char* to, unsigned n) {
    for (unsigned i = 0; i < n && m_ok; ++i) {
      if (m_at < m_count) {
        to[i] = m_bytes[m_at++];
        continue;
      }
      m_in.read(to + i, tarvo::int_e<unsigned int>(1u));
      m_ok = m_in.good();
    }
  }
  bool good() const { return m_ok; }
};

// The last keyword of an object. The name is copied only when it changes (a name copy is a
// reference count update): runs of indexed members differ in their index alone.
[[gnu::noinline]] void assignKeyword(Keyword& last, const Keyword& keyword);
[[gnu::always_inline]] inline void rememberKeyword(Keyword& last, const Keyword& keyword) {
  if (last.m_name.raw_data() == keyword.m_name.raw_data() && last.m_name.length() == keyword.m_name.length())
      [[likely]] {
    last.m_code = keyword.m_code;
    last.m_index = keyword.m_index;
    last.m_indexed = keyword.m_indexed;
    return;
  }
  assignKeyword(last, keyword);
}

[[gnu::cold, gnu::noinline]] void reportStreamFailure();
// The writer's keyword refusal; the reader's goes through its streamingFailed.
[[gnu::cold, gnu::noinline]] void reportInvalidKeyword(const Keyword& keyword);

// The stream path text, shared by both cores: "/" and each open object's last keyword.
tarvo::basic_string<char> buildPath(const tarvo::vector<BinaryNodeStateBase>& stack, bool withIndex,
                                     uint32_t depth = UINT32_MAX);

// The body of streamingFailed: an assertion failure with the parts in order; should
// signalling throw, an evaluation error with the exception's text and the path note twice.
template <typename Core, typename... P>
[[gnu::cold, gnu::noinline]] void streamingFailed(const Core& core, const P&... parts) {
  FlagStack::FlagStackGuard scope;
  try {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineStreamingFailed, parts...);
  } catch (const std::exception& e) {
    ErrorStack::instance().signalError<CEvalError>(kFile, kLineStreamingException, e.what());
    tarvo::basic_string<char> path = core.calcPath();
    ErrorStack::instance().addNote(kFile, kLineStreamingException, "At the binary stream path ", path);
    ErrorStack::instance().addNote(kFile, kLineStreamingException, "At the binary stream path ", path);
  }
}

}  // namespace s_core_safebinary_detail

// ---------------------------------------------------------------------------------------
// BinaryWriterCore: writes the header on init, then fields and objects in one forward pass;
// each object's item count and the header's limits are fixed-width placeholders patched by
// seeking back. The first object that closes directly inside the root completes the stream.
//
// REQUIRES: the output stream outlives the core and supports tellp and seekp back into
// what was written. A cleared good() or a pending error means the output is not to be used.
class BinaryWriterCore : public IsWriter {
 public:
  using OutStream = s_core_safebinary_detail::OutStream;
  using Position = tarvo::int_e<unsigned int>;

  static constexpr uint64_t kMaxDepth = 0xFFF;       // stack entries, base included
  static constexpr uint64_t kMaxItems = 0xFFFFFF;    // items in one stream
  static constexpr uint64_t kMaxObject = 0x100000;   // fields in one object
  static constexpr uint64_t kMaxBinary = 0xFFFFFFFF; // bytes in one block

  // Writes nothing; init writes the header.
  explicit BinaryWriterCore(OutStream& out, VersionNumber version = Version1::V);
  BinaryWriterCore(const BinaryWriterCore&) = delete;
  BinaryWriterCore& operator=(const BinaryWriterCore&) = delete;

  // "Wrong version" (assertion) when v differs from the core's version.
  void Test(const VersionNumber& v) const;

  // Writes the header and leaves the root object open.
  void init();
  // Opens an object under keyword: the header with a count placeholder. Fails with
  // "BinaryWriterCore: object nesting too deep in the stream" at 4096 stack entries.
  void push(const Keyword& keyword) {
    if (pushInPage(keyword)) [[likely]]
      return;
    pushExact(keyword);
  }
  // Closes the innermost object and patches its count; closing the root patches the header
  // limits. Fails with "BinaryWriterCore: object too long in the stream" above 2^20 fields.
  // Does nothing when no object is open.
  void pop() {
    if (popInPage()) [[likely]]
      return;
    popExact();
  }
  // Closes every open object, the root included. The output stream is not flushed.
  void flush();

  // Writes keyword as the next field's name and counts the field in the innermost object.
  // "Invalid keyword " and the keyword when it fails Keyword::check_valid.
  void processFieldHeader(const Keyword& keyword);
  void recordInObjectState(const Keyword& keyword) {
    ++m_top->m_items;
    s_core_safebinary_detail::rememberKeyword(m_top->m_keyword, keyword);
  }
  // Field header, item type byte, length as a 32-bit varnum.
  void processFieldHeaderKnownLength(const Keyword& keyword, StreamType::Kind kind, unsigned int length);
  // Field header, item type byte, then a FIXED4 placeholder holding 0 whose type byte's
  // position goes to position.
  void processFieldHeaderUnknownLength(const Keyword& keyword, StreamType::Kind kind, Position& position);

  // One VARNUM field: the value widened to 64 bits (signed types sign-extended, bool 0/1).
  template <typename T>
    requires s_core_safebinary_detail::is_stream_integer_v<T>
  void process(const T& value, const Keyword& keyword) {
    uint64_t wide;
    if constexpr (std::is_same_v<T, bool>)
      wide = value ? 1 : 0;
    else if constexpr (std::is_signed_v<T>)
      wide = static_cast<uint64_t>(static_cast<int64_t>(value));
    else
      wide = static_cast<uint64_t>(value);
    if (writeVarnumFieldInPage(keyword, wide)) [[likely]]
      return;
    processVarnum(keyword, wide);
  }
  void process(const tarvo::int_e<unsigned int>& value, const Keyword& keyword) { process(value.v(), keyword); }

  // An enumeration as FIXED4 (FIXED1 when one byte wide) after its range check; a value
  // outside StreamEnumLimits<E> fails with "write: value ... falls outside of enum's
  // limits [min,max)" and writes nothing.
  template <typename E>
    requires std::is_enum_v<E>
  void process(const E& value, const Keyword& keyword) {
    using U = std::make_unsigned_t<std::underlying_type_t<E>>;
    const uint64_t raw = static_cast<U>(value);
    if (raw >= StreamEnumLimits<E>::kMin && raw <= StreamEnumLimits<E>::kMax && keyword.check_valid()) [[likely]] {
      if (unsigned char* const start = pageRoom(s_core_safebinary_detail::kMaxFixedField)) [[likely]] {
        unsigned char* p = s_core_safebinary_detail::putKeyword(start, keyword);
        *p++ = FixedLengthIntegerAdaptor<U>::kKind;
        for (unsigned i = 0; i < sizeof(U); ++i) *p++ = static_cast<unsigned char>(raw >> (8 * i));
        commitPage(start, p);
        recordInObjectState(keyword);
        countItem();
        return;
      }
    }
    processEnumExact(value, keyword);
  }

  // One BINARY field: header, length as a varnum, the bytes. A length of 2^32 or more is
  // refused before anything is written ("BinaryWriterCore: binary is too long in the
  // stream"). REQUIRES: data points to length bytes (may be null when length is 0).
  void processMemory(const unsigned char* data, unsigned long length, const Keyword& keyword) {
    namespace d = s_core_safebinary_detail;
    // A short block goes into the page with its header (pageRoom).
    if (length <= kSmallBlock && keyword.check_valid()) [[likely]] {
      if (unsigned char* const start = pageRoom(d::kMaxVarnumField + static_cast<unsigned>(length))) [[likely]] {
        unsigned char* p = d::putKeyword(start, keyword);
        *p++ = StreamType::BINARY;
        p = d::putVarnum(p, length);
        tarvo::copyShort(p, data, length);
        commitPage(start, p + length);
        recordInObjectState(keyword);
        if (length > m_limitsActual.m_binary_max) m_limitsActual.m_binary_max = length;
        countItem();
        return;
      }
    }
    processMemoryExact(data, length, keyword);
  }
  // The same with the reader's argument order; the capacity is not used.
  void processMemory(const unsigned char* data, unsigned long /*capacity*/, unsigned long length,
                     const Keyword& keyword) {
    processMemory(data, length, keyword);
  }

  // The head of a pointer record in the innermost object, composed in one go in the page:
  // PtrState, then PtrID unless state is NONE, then PtrType 0 when withType. Only where
  // nothing can fail and nothing else would be recorded (no annotations, room in the page
  // and in the item count); false, with nothing done, where the fields must go one by one.
  bool writeRecordHeadInPage(PointerManager::PtrState state, uint32_t id, bool withType) {
    namespace d = s_core_safebinary_detail;
    const unsigned fields = state == PointerManager::NONE ? 1 : withType ? 3 : 2;
    if (m_annotations.m_enabled || m_limitsActual.m_items_max + fields > kMaxItems) [[unlikely]]
      return false;
    unsigned char* const start = pageRoom(d::kMaxFixedField + 2 * d::kMaxVarnumField);
    if (start == nullptr) [[unlikely]]
      return false;
    const Keyword* last = &kw::get(kw::PtrState);
    unsigned char* p = d::putKeyword(start, *last);
    *p++ = FixedLengthIntegerAdaptor<uint32_t>::kKind;
    const uint32_t raw = static_cast<uint32_t>(state);
    for (unsigned i = 0; i < 4; ++i) *p++ = static_cast<unsigned char>(raw >> (8 * i));
    if (fields > 1) {
      last = &kw::get(kw::PtrID);
      p = d::putKeyword(p, *last);
      *p++ = StreamType::VARNUM;
      p = d::putVarnum(p, id);
    }
    if (fields > 2) {
      last = &kw::get(kw::PtrType);
      p = d::putKeyword(p, *last);
      *p++ = StreamType::VARNUM;
      *p++ = 0;
    }
    commitPage(start, p);
    m_top->m_items += fields;
    s_core_safebinary_detail::rememberKeyword(m_top->m_keyword, *last);
    m_limitsActual.m_items_max += fields;
    return true;
  }

  // One FIXED8 field holding value; returns the position of its type byte for patching
  // (0 after a failure).
  Position processForLater(const unsigned long& value, const Keyword& keyword);

  class RunPattern;
  // A short run of objects, VARNUM fields and short blocks built in one step in a memory
  // stream's page.
  // Runs of small records (a dictionary entry of two integers) spend most of their time
  // in the per-object bookkeeping of push and pop; a run gives the same bytes, counts and
  // limits without it.
  class PageRun {
   public:
    void push(const Keyword& keyword) {
      namespace d = s_core_safebinary_detail;
      if (m_depth == m_levelBudget) [[unlikely]] {
        m_valid = false;
        return;
      }
      if (!open(keyword, d::kMaxObjectHeader)) return;
      m_p = d::putKeyword(m_p, keyword);
      // A pattern's image starts after its one outer object's keyword, given anew each time.
      if (m_recording != nullptr && m_depth == 0) m_imageStart = m_p;
      *m_p++ = StreamType::OBJECT;
      m_open[m_depth++] = Open{m_p, 0};
      *m_p++ = StreamType::FIXED4;
      m_p += 4;
      if (m_depth > m_deepest) m_deepest = m_depth;
    }
    void field(const Keyword& keyword, uint64_t value) {
      namespace d = s_core_safebinary_detail;
      if (!open(keyword, d::kMaxVarnumField)) return;
      m_p = d::putKeyword(m_p, keyword);
      *m_p++ = StreamType::VARNUM;
      m_p = d::putVarnum(m_p, value);
    }
    // A field whose value changes from one record of a pattern to the next (RunPattern):
    // a pattern's recording leaves the value out, every other run writes it as field does.
    void variable(const Keyword& keyword, uint64_t value) {
      if (m_recording == nullptr) [[likely]]
        return field(keyword, value);
      cut(keyword);
    }
    // An enumeration's fixed-width field; a value outside its limits drops the run, so
    // that the step reports it.
    template <typename E>
      requires std::is_enum_v<E>
    void enumeration(const Keyword& keyword, E value) {
      namespace d = s_core_safebinary_detail;
      using U = std::make_unsigned_t<std::underlying_type_t<E>>;
      const uint64_t raw = static_cast<U>(value);
      if (raw < StreamEnumLimits<E>::kMin || raw > StreamEnumLimits<E>::kMax) [[unlikely]] {
        m_valid = false;
        return;
      }
      if (!open(keyword, d::kMaxFixedField)) return;
      m_p = d::putKeyword(m_p, keyword);
      *m_p++ = FixedLengthIntegerAdaptor<U>::kKind;
      for (unsigned i = 0; i < sizeof(U); ++i) *m_p++ = static_cast<unsigned char>(raw >> (8 * i));
    }
    // A short block whose bytes change from one record of a pattern to the next while its
    // length does not: a recording keeps its head and leaves the bytes out (the value
    // given at replay is their address); every other run writes it as block does.
    void variableBlock(const Keyword& keyword, const unsigned char* data, unsigned length) {
      if (m_recording == nullptr || length == 0) [[likely]]
        return block(keyword, data, length);
      cutBlock(keyword, length);
    }
    // A BINARY field of a short block (the in-page size of processMemory).
    void block(const Keyword& keyword, const unsigned char* data, unsigned length) {
      if (!blockHead(keyword, length)) return;
      tarvo::copyShort(m_p, data, length);
      m_p += length;
    }
    void pop() {
      if (m_depth == 0) [[unlikely]] {
        m_valid = false;
        return;
      }
      const Open& object = m_open[--m_depth];
      for (unsigned i = 0; i < 4; ++i) object.m_count[1 + i] = static_cast<unsigned char>(object.m_items >> (8 * i));
      if (object.m_items > m_objectMax) m_objectMax = object.m_items;
    }

   private:
    friend class BinaryWriterCore;
    static constexpr unsigned kMaxLevels = 4;
    struct Open {
      unsigned char* m_count;  // the count's type byte
      uint32_t m_items;
    };
    PageRun(unsigned char* start, unsigned bytes, unsigned items, unsigned levels)
        : m_p(start), m_end(start + bytes), m_itemBudget(items), m_levelBudget(levels) {}
    // Recording: a variable field's keyword and type, then where its value goes.
    void cut(const Keyword& keyword);
    // Recording: a variable block's keyword, type and length, then where its bytes go.
    void cutBlock(const Keyword& keyword, unsigned length);
    // Recording: the next value goes where the run now ends, a block of blockBytes or, for
    // 0, a VARNUM.
    void noteCut(unsigned blockBytes) {
      m_recording->m_cutBytes[m_recording->m_values] = static_cast<uint8_t>(blockBytes);
      m_recording->m_cuts[m_recording->m_values++] = static_cast<uint16_t>(m_p - m_imageStart);
    }
    // A block's keyword, type and length, room for its bytes counted; false, the run
    // dropped, past a budget or the in-page size.
    bool blockHead(const Keyword& keyword, unsigned length) {
      namespace d = s_core_safebinary_detail;
      if (length > kSmallBlock) [[unlikely]] {
        m_valid = false;
        return false;
      }
      if (!open(keyword, d::kMaxVarnumField + length)) return false;
      m_p = d::putKeyword(m_p, keyword);
      *m_p++ = StreamType::BINARY;
      m_p = d::putVarnum(m_p, length);
      if (length > m_binaryMax) m_binaryMax = length;
      return true;
    }
    // Counts an item of at most size bytes in the innermost object of the run, or in the
    // core's when none is open. False, and the run is dropped, past a budget.
    bool open(const Keyword& keyword, unsigned size) {
      if (!keyword.check_valid() || m_items == m_itemBudget || static_cast<unsigned>(m_end - m_p) < size)
          [[unlikely]] {
        m_valid = false;
        return false;
      }
      ++m_items;
      if (m_depth == 0) {
        ++m_outerItems;
        m_last = &keyword;
      } else {
        ++m_open[m_depth - 1].m_items;
      }
      return true;
    }
    unsigned char* m_p;
    unsigned char* m_end;
    unsigned m_itemBudget, m_levelBudget;
    Open m_open[kMaxLevels];
    unsigned m_depth = 0, m_deepest = 0;
    uint32_t m_items = 0, m_outerItems = 0, m_objectMax = 0, m_binaryMax = 0;
    const Keyword* m_last = nullptr;
    bool m_valid = true;
    RunPattern* m_recording = nullptr;
    unsigned char* m_imageStart = nullptr;
  };

  // One shape of run (a dictionary entry of two integers, or of a text of one length, in
  // its pointer record) composed once, with the values of its variable fields and the
  // bytes of its variable blocks left out: replaying it copies the stretches between them
  // and encodes only the values and copies the blocks, the outer object's keyword and
  // those being the only bytes that differ from one record to the next. The bytes, counts
  // and limits are the run's.
  class RunPattern {
   public:
    // What decides the bytes besides the outer keyword and the variable values; its user
    // fills it.
    struct Key {
      uint64_t m_words[2] = {0, 0};
      bool operator==(const Key&) const = default;
    };
    static constexpr unsigned kMaxValues = 8;

   private:
    friend class BinaryWriterCore;
    static constexpr unsigned kMaxImage = 192, kSlack = 16;
    // The most bytes a pattern's variable blocks hold together (two inline texts).
    static constexpr unsigned kMaxVariableBytes = 128;
    enum class State : uint8_t { kEmpty, kReady, kRefused };
    // What a record of the pattern is looked up by.
    struct Shape {
      Key m_key;
      bool m_withType = false;  // writeNewRecordInPage's shape
      bool operator==(const Shape&) const = default;
    };
    Shape m_shape;
    State m_state = State::kEmpty;
    uint8_t m_values = 0;
    uint8_t m_levels = 0;
    uint16_t m_length = 0;
    uint16_t m_cuts[kMaxValues] = {};  // where each value goes in the image
    // The length of the block each value's address gives; 0 for a VARNUM value.
    uint8_t m_cutBytes[kMaxValues] = {};
    uint16_t m_variableBytes = 0;
    uint32_t m_items = 0, m_objectMax = 0, m_binaryMax = 0;
    // Stretches are copied in whole slack-sized chunks.
    unsigned char m_image[kMaxImage + kSlack] = {};
  };

  // Calls compose(run) with a PageRun of at most bytes bytes, items items and levels nested
  // objects when each step of it would take its in-page path and none could fail: a memory
  // stream with room for each step in its page, no error pending, spare node-stack entries, the
  // depth, item and object limits, and no close that completes the stream. The run is
  // kept when compose left every object it opened closed, every keyword valid and the
  // budgets kept. False, with nothing written, where the caller must take the exact path.
  // Keywords passed to the run must outlive the call.
  template <typename F>
  bool composeInPage(unsigned bytes, unsigned items, unsigned levels, F&& compose) {
    if (levels > PageRun::kMaxLevels || !runFits(items, levels)) [[unlikely]]
      return false;
    // Each step checks its own room, so a run near the page end still goes when it fits.
    unsigned char* const start = pageRoom(0);
    if (start == nullptr) [[unlikely]]
      return false;
    const unsigned room = m_memOut->raw_access_size().v() - 1;
    PageRun run(start, bytes < room ? bytes : room, items, levels);
    compose(run);
    if (!run.m_valid || run.m_depth != 0 || run.m_outerItems == 0) [[unlikely]]
      return false;
    commitPage(start, run.m_p);
    countRun(*run.m_last, run.m_outerItems, run.m_deepest, run.m_items, run.m_objectMax, run.m_binaryMax);
    return true;
  }

  // A new object's whole pointer record under keyword as one run: PtrState INIT, PtrID id,
  // PtrType 0 when withType, then what body(run) composes (its PtrObject), within the
  // budget bytes, items and levels that body declares. Refused where composeInPage refuses
  // and while annotations are recorded (the steps would record each field).
  template <typename F>
  bool writeNewRecordInPage(const Keyword& keyword, uint32_t id, bool withType, unsigned bytes, unsigned items,
                            unsigned levels, F&& body) {
    if (m_annotations.m_enabled) [[unlikely]]
      return false;
    return composeInPage(recordBytes(bytes), 4 + items, 1 + levels,
                         [&](PageRun& run) { composeNewRecord(run, keyword, id, withType, body); });
  }

  // The same record through the writer's pattern of key (RunPattern), recorded from body on
  // first use: values are the variable fields body composes, in order, after PtrID id.
  // A replayed record that reaches the page end goes across it, true even where adding the
  // next page failed (the stream's error is then pending, as after the steps). Where the
  // pattern cannot be recorded or replayed here, writeNewRecordInPage.
  template <typename F>
  bool writeNewRecordInPage(const RunPattern::Key& key, const uint64_t* values, unsigned count,
                            const Keyword& keyword, uint32_t id, bool withType, unsigned bytes, unsigned items,
                            unsigned levels, F&& body) {
    if (m_annotations.m_enabled || count >= RunPattern::kMaxValues) [[unlikely]]
      return false;
    RunPattern* const found = patternOf(key, withType);
    if (found == nullptr) [[unlikely]]
      return writeNewRecordInPage(keyword, id, withType, bytes, items, levels, body);
    RunPattern& pattern = *found;
    if (pattern.m_state == RunPattern::State::kEmpty) [[unlikely]]
      recordPattern(pattern, keyword, recordBytes(bytes), 4 + items, 1 + levels,
                    [&](PageRun& run) { composeNewRecord(run, keyword, id, withType, body); });
    if (pattern.m_state == RunPattern::State::kReady) [[likely]] {
      uint64_t all[RunPattern::kMaxValues];
      all[0] = id;
      for (unsigned i = 0; i < count; ++i) all[1 + i] = values[i];
      if (replayInPage(pattern, keyword, all, count + 1) == Replay::kWritten) [[likely]]
        return true;
    }
    return writeNewRecordInPage(keyword, id, withType, bytes, items, levels, body);
  }

  // A run of one object under keyword, through pattern: recorded from compose when empty,
  // then replayed with values, the variable fields' in compose's order, across the page
  // end where it reaches it (as writeNewRecordInPage). False, with
  // nothing written, where the pattern cannot be recorded (compose is not one object, or
  // a longer one than patterns hold, or not a valid run) or replayed here: the caller then
  // composes the run or takes the steps. REQUIRES: every run compose makes for this
  // pattern differs only in keyword's index and the variable values.
  template <typename F>
  bool composeByPattern(RunPattern& pattern, const Keyword& keyword, const uint64_t* values, unsigned count,
                        unsigned bytes, unsigned items, unsigned levels, F&& compose) {
    if (pattern.m_state == RunPattern::State::kEmpty) recordPattern(pattern, keyword, bytes, items, levels, compose);
    return replayInPage(pattern, keyword, values, count) == Replay::kWritten;
  }


  // "/" and the name of each open object's last field, root first: /Top/Length.
  tarvo::basic_string<char> calcPath() const;

  // The failure report: clears the good flag, then one assertion failure whose message is
  // the parts in order.
  template <typename... P>
  void streamingFailed(const P&... parts) {
    m_good = false;
    s_core_safebinary_detail::streamingFailed(*this, parts...);
  }

  bool good() const { return m_good; }
  const VersionNumber& version() const { return m_version; }
  const StreamLimits& actualLimits() const { return m_limitsActual; }
  // Entries of the node-state stack, base entry included.
  uint32_t depth() const { return m_stack.size().v(); }

 private:
  VersionNumber m_version;

 public:
  // Fed by the front-end; never changes a byte of the stream.
  AnnotationHolder m_annotations;
  PtrsOut<BinaryWriterCore> m_ptrs;  // objects already written, by address

 private:
  void writeVarnumField(const Keyword& keyword, uint64_t value);
  // The barrier form around writeVarnumField.
  [[gnu::noinline]] void processVarnum(const Keyword& keyword, uint64_t value);
  // The whole field composed in place in a memory stream's page (pageRoom). False, with
  // nothing done, where the exact path must run.
  bool writeVarnumFieldInPage(const Keyword& keyword, uint64_t value) {
    namespace d = s_core_safebinary_detail;
    if (!keyword.check_valid()) [[unlikely]]
      return false;
    unsigned char* const start = pageRoom(d::kMaxVarnumField);
    if (start == nullptr) [[unlikely]]
      return false;
    unsigned char* p = d::putKeyword(start, keyword);
    *p++ = StreamType::VARNUM;
    p = d::putVarnum(p, value);
    commitPage(start, p);
    recordInObjectState(keyword);
    countItem();
    return true;
  }
  // Where a field of up to n bytes can be composed in place in a memory stream's page,
  // short of the page end so that no page is added: then nothing can fail but the item
  // counts, which report on their own, and the field needs no flag scope. Null, with
  // nothing done, where the exact path must run.
  unsigned char* pageRoom(unsigned n) {
    s_core_safebinary_detail::MemoryOutStream* out = m_memOut;
    if (out == nullptr || FlagStack::instance().m_errorPending || !out->good()) return nullptr;
    // The page itself must exist.
    if (out->raw_access_size().v() <= n || out->tellp() >= out->allocated_size()) [[unlikely]]
      return nullptr;
    return out->raw_access();
  }
  void commitPage(const unsigned char* start, const unsigned char* end) {
    m_memOut->advance(Position(static_cast<unsigned>(end - start)));
  }
  // Whether a run of this many items and levels could go as one here: what each of its
  // steps would need to stay in the page and not fail (composeInPage).
  bool runFits(unsigned items, unsigned levels) const {
    const uint32_t d = depth();
    return d >= 2 && !(m_rootDepth >= d && m_rootDepth < d + levels) &&
           m_stack.allocated_size().v() - m_stack.size().v() >= levels &&
           m_limitsActual.m_items_max + items <= kMaxItems && uint64_t(d) + levels <= kMaxDepth &&
           m_limitsActual.m_object_max <= kMaxObject;
  }
  // A run's effect on the innermost object and the limits.
  void countRun(const Keyword& last, uint32_t outerItems, unsigned deepest, uint32_t items, uint32_t objectMax,
                uint32_t binaryMax) {
    const uint32_t d = depth();
    m_top->m_items += outerItems;
    s_core_safebinary_detail::rememberKeyword(m_top->m_keyword, last);
    if (d + deepest > m_limitsActual.m_depth_max) m_limitsActual.m_depth_max = d + deepest;
    if (objectMax > m_limitsActual.m_object_max) m_limitsActual.m_object_max = objectMax;
    if (binaryMax > m_limitsActual.m_binary_max) m_limitsActual.m_binary_max = binaryMax;
    m_limitsActual.m_items_max += items;
  }
  static constexpr unsigned recordBytes(unsigned body) {
    namespace d = s_core_safebinary_detail;
    return d::kMaxObjectHeader + d::kMaxFixedField + 2 * d::kMaxVarnumField + body;
  }
  template <typename F>
  static void composeNewRecord(PageRun& run, const Keyword& keyword, uint32_t id, bool withType, F& body) {
    run.push(keyword);
    run.enumeration(kw::get(kw::PtrState), PointerManager::INIT);
    run.variable(kw::get(kw::PtrID), id);
    if (withType) run.field(kw::get(kw::PtrType), 0);
    body(run);
    run.pop();
  }
  // Composes the run into pattern's image: ready when it is one valid object, else refused.
  template <typename F>
  static void recordPattern(RunPattern& pattern, const Keyword& keyword, unsigned bytes, unsigned items,
                            unsigned levels, F&& compose) {
    // A keyword refused here may be valid next time; the rest depends on the shape alone.
    if (!keyword.check_valid()) return;
    pattern.m_state = RunPattern::State::kRefused;
    if (levels > PageRun::kMaxLevels) return;
    pattern.m_variableBytes = 0;
    unsigned char scratch[s_core_safebinary_detail::kMaxKeyword + RunPattern::kMaxImage];
    PageRun run(scratch, bytes < sizeof scratch ? bytes : sizeof scratch, items, levels);
    run.m_recording = &pattern;
    pattern.m_values = 0;
    compose(run);
    if (!run.m_valid || run.m_depth != 0 || run.m_outerItems != 1 || run.m_imageStart == nullptr) return;
    const size_t length = static_cast<size_t>(run.m_p - run.m_imageStart);
    if (length > RunPattern::kMaxImage) return;
    std::memcpy(pattern.m_image, run.m_imageStart, length);
    pattern.m_length = static_cast<uint16_t>(length);
    pattern.m_levels = static_cast<uint8_t>(run.m_deepest);
    pattern.m_items = run.m_items;
    pattern.m_objectMax = run.m_objectMax;
    pattern.m_binaryMax = run.m_binaryMax;
    pattern.m_state = RunPattern::State::kReady;
  }
  // replayInPage's answer: written (or, across a page end, failed with the stream's error
  // pending), or refused with nothing written.
  enum class Replay : uint8_t { kWritten, kRefused };
  // The pattern's bytes under keyword with values, where the run it was recorded from
  // would go here or would go but for the page end.
  Replay replayInPage(const RunPattern& pattern, const Keyword& keyword, const uint64_t* values, unsigned count) {
    namespace d = s_core_safebinary_detail;
    if (pattern.m_state != RunPattern::State::kReady || count != pattern.m_values || !keyword.check_valid() ||
        !runFits(pattern.m_items, pattern.m_levels)) [[unlikely]]
      return Replay::kRefused;
    unsigned char* const start = pageRoom(0);
    // The chunks may write past the record's end: only where nothing follows it yet.
    if (start == nullptr || m_memOut->tellp() != m_memOut->size()) [[unlikely]]
      return Replay::kRefused;
    const unsigned room = m_memOut->raw_access_size().v();
    unsigned char* end;
    const unsigned most =
        d::kMaxKeyword + pattern.m_length + 9 * count + pattern.m_variableBytes + RunPattern::kSlack;
    if (room > most) [[likely]] {
      end = replayAt(start, pattern, keyword, values, count);
    } else {
      // Near the page end the chunks' spill must not reach past it: the record is built
      // aside. One that reaches the end goes across it whole, the next page added as the
      // steps would add it, rather than step by step.
      unsigned char record[d::kMaxKeyword + RunPattern::kMaxImage + 9 * RunPattern::kMaxValues +
                           RunPattern::kMaxVariableBytes + RunPattern::kSlack];
      const unsigned n = static_cast<unsigned>(replayAt(record, pattern, keyword, values, count) - record);
      if (n >= room) [[unlikely]]
        return replayAcross(pattern, keyword, record, n);
      std::memcpy(start, record, n);
      end = start + n;
    }
    commitPage(start, end);
    countRun(keyword, 1, pattern.m_levels, pattern.m_items, pattern.m_objectMax, pattern.m_binaryMax);
    return Replay::kWritten;
  }
  // A replayed record of n bytes that reaches the page end, written across it.
  [[gnu::noinline]] Replay replayAcross(const RunPattern& pattern, const Keyword& keyword, const unsigned char* record,
                                        unsigned n) {
    if (writeBytes(record, n)) [[likely]]
      countRun(keyword, 1, pattern.m_levels, pattern.m_items, pattern.m_objectMax, pattern.m_binaryMax);
    return Replay::kWritten;
  }
  // The record's bytes from p, spilling up to the slack past its end; where it ends.
  static unsigned char* replayAt(unsigned char* p, const RunPattern& pattern, const Keyword& keyword,
                                 const uint64_t* values, unsigned count) {
    namespace d = s_core_safebinary_detail;
    p = d::putVarnumSpilling(p, keyword.m_code);
    if (keyword.m_indexed)
      p = d::putVarnumSpilling(p, keyword.m_index);
    else
      *p++ = kVarnumNone;
    unsigned from = 0;
    for (unsigned i = 0; i < count; ++i) {
      p = copyStretch(p, pattern.m_image + from, pattern.m_cuts[i] - from);
      if (const unsigned n = pattern.m_cutBytes[i]; n != 0) {
        // Exactly n: the block's bytes may end where its buffer does.
        tarvo::copyShort(p, reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(values[i])), n);
        p += n;
      } else {
        p = d::putVarnumSpilling(p, values[i]);
      }
      from = pattern.m_cuts[i];
    }
    return copyStretch(p, pattern.m_image + from, pattern.m_length - from);
  }
  // n bytes in slack-sized chunks, the last one spilling past n.
  static unsigned char* copyStretch(unsigned char* to, const unsigned char* from, unsigned n) {
    for (unsigned i = 0; i < n; i += RunPattern::kSlack) std::memcpy(to + i, from + i, RunPattern::kSlack);
    return to + n;
  }
  // The cached pattern of key; else, for a shape met among the last kPatterns shapes that
  // had none, an empty one taking the place of the oldest; else null, the shape noted.
  // Recording costs about two composed runs: records whose shapes rarely repeat (texts of
  // many lengths) are composed as runs rather than recorded over and over.
  RunPattern* patternOf(const RunPattern::Key& key, bool withType) {
    const RunPattern::Shape shape{key, withType};
    for (RunPattern& pattern : m_patterns)
      if (pattern.m_shape == shape) [[likely]]
        return &pattern;
    bool met = false;
    for (const RunPattern::Shape& unpatterned : m_unpatterned) met |= unpatterned == shape;
    if (!met) {
      m_unpatterned[m_nextUnpatterned++ % kPatterns] = shape;
      return nullptr;
    }
    RunPattern& pattern = m_patterns[m_nextPattern++ % kPatterns];
    pattern.m_shape = shape;
    pattern.m_state = RunPattern::State::kEmpty;
    return &pattern;
  }
  static constexpr unsigned long kSmallBlock = 128;
  [[gnu::noinline]] void processMemoryExact(const unsigned char* data, unsigned long length, const Keyword& keyword);
  bool pushInPage(const Keyword& keyword);
  bool popInPage();
  [[gnu::noinline]] void pushExact(const Keyword& keyword);
  [[gnu::noinline]] void popExact();
  template <typename E>
  [[gnu::noinline]] void processEnumExact(const E& value, const Keyword& keyword) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(996);
    using U = std::make_unsigned_t<std::underlying_type_t<E>>;
    const uint64_t raw = static_cast<U>(value);
    if (raw < StreamEnumLimits<E>::kMin || raw > StreamEnumLimits<E>::kMax) [[unlikely]]
      return enumOutOfRange(raw, keyword, StreamEnumLimits<E>::kMin, StreamEnumLimits<E>::kMax);
    processFieldHeader(keyword);
    TARVO_BARRIER(1002);
    FixedLengthIntegerAdaptor<U>::write(m_out, static_cast<U>(value));
    TARVO_BARRIER(1004);
    countItem();
  }
  void countItem() {
    if (++m_limitsActual.m_items_max > kMaxItems) [[unlikely]]
      tooManyItems();
  }
  [[gnu::cold, gnu::noinline]] void tooManyItems();
  [[gnu::cold, gnu::noinline]] void enumOutOfRange(uint64_t value, const Keyword& keyword, uint64_t min, uint64_t max);
  void pushEntry(Position countPosition, uint32_t declared);
  void popEntry();
  void patchCount(Position at, uint32_t count);
  void recordActualLimits();
  bool writeBytes(const unsigned char* p, unsigned n);

  mutable bool m_good = true;
  OutStream& m_out;
  s_core_safebinary_detail::MemoryOutStream* m_memOut;  // m_out when it is one, else null
  uint32_t m_rootDepth = 0;
  tarvo::vector<BinaryNodeStateBase> m_stack;
  BinaryNodeStateBase* m_top = nullptr;  // the innermost entry; entries never move
  StreamLimits m_limitsActual;
  // Positions of the header's limit fields in record order: string, binary, object, depth, items.
  uint32_t m_limitPositions[5] = {};
  // Record patterns by shape (writeNewRecordInPage): a stream's entries take few shapes.
  static constexpr unsigned kPatterns = 4;
  RunPattern m_patterns[kPatterns];
  unsigned m_nextPattern = 0;
  // Shapes met lately that had no pattern.
  RunPattern::Shape m_unpatterned[kPatterns];
  unsigned m_nextUnpatterned = 0;
};

inline void BinaryWriterCore::PageRun::cut(const Keyword& keyword) {
  namespace d = s_core_safebinary_detail;
  if (m_imageStart == nullptr || m_recording->m_values == RunPattern::kMaxValues ||
      !open(keyword, d::kMaxVarnumField)) [[unlikely]] {
    m_valid = false;
    return;
  }
  m_p = d::putKeyword(m_p, keyword);
  *m_p++ = StreamType::VARNUM;
  noteCut(0);
}

inline void BinaryWriterCore::PageRun::cutBlock(const Keyword& keyword, unsigned length) {
  if (m_imageStart == nullptr || m_recording->m_values == RunPattern::kMaxValues ||
      length > RunPattern::kMaxVariableBytes - m_recording->m_variableBytes) [[unlikely]] {
    m_valid = false;
    return;
  }
  if (!blockHead(keyword, length)) return;
  m_recording->m_variableBytes = static_cast<uint16_t>(m_recording->m_variableBytes + length);
  noteCut(length);
}

inline bool BinaryWriterCore::pushInPage(const Keyword& keyword) {
  namespace d = s_core_safebinary_detail;
  // A spare stack entry, so that entering the object takes no memory.
  if (!keyword.check_valid() || m_stack.size() >= m_stack.allocated_size()) [[unlikely]]
    return false;
  unsigned char* const start = pageRoom(d::kMaxObjectHeader);
  if (start == nullptr) [[unlikely]]
    return false;
  unsigned char* p = d::putKeyword(start, keyword);
  *p++ = StreamType::OBJECT;
  const Position countPosition(m_memOut->tellp().v() + static_cast<unsigned>(p - start));
  *p++ = StreamType::FIXED4;
  for (unsigned i = 0; i < 4; ++i) *p++ = 0;
  commitPage(start, p);
  recordInObjectState(keyword);
  pushEntry(countPosition, 0);
  const uint64_t entries = depth();
  if (entries > m_limitsActual.m_depth_max) m_limitsActual.m_depth_max = entries;
  if (m_limitsActual.m_depth_max > kMaxDepth) [[unlikely]] {
    streamingFailed("BinaryWriterCore: object nesting too deep in the stream");
    return true;
  }
  countItem();
  return true;
}

// The count patched in place; closing the root or an object directly inside it, which
// completes the stream, takes the exact path.
inline bool BinaryWriterCore::popInPage() {
  namespace d = s_core_safebinary_detail;
  d::MemoryOutStream* out = m_memOut;
  const uint32_t entries = depth();
  if (out == nullptr || entries <= 2 || entries - 1 == m_rootDepth || FlagStack::instance().m_errorPending ||
      !out->good()) [[unlikely]]
    return false;
  const uint32_t items = m_top->m_items;
  const uint64_t objectMax = items > m_limitsActual.m_object_max ? items : m_limitsActual.m_object_max;
  if (objectMax > kMaxObject) [[unlikely]]
    return false;
  const unsigned char count[5] = {StreamType::FIXED4, static_cast<unsigned char>(items),
                                  static_cast<unsigned char>(items >> 8), static_cast<unsigned char>(items >> 16),
                                  static_cast<unsigned char>(items >> 24)};
  if (!out->patch(m_top->m_countPosition, count, sizeof count)) [[unlikely]]
    return false;
  m_limitsActual.m_object_max = objectMax;
  popEntry();
  return true;
}

// ---------------------------------------------------------------------------------------
// BinaryReaderCore: reads what BinaryWriterCore writes and refuses everything else. Every
// field's keyword and type are confirmed against what is asked for next; it never skips,
// seeks or reads ahead. The header's declared limits take effect as each is read; before
// that small defaults apply. Nothing is allocated on the word of the input: blocks go into
// the caller's buffer after their length passed the declared limit and the buffer's
// capacity, and the node stack grows only within the declared depth (at most 4096).
//
// REQUIRES: the input stream outlives the core. A result is usable only while no error is
// pending, the input is good() and the core's good() holds.
class BinaryReaderCore : public IsReader {
 public:
  using InStream = s_core_safebinary_detail::InStream;

  // Reads the header; leaves the root object open. A failure stays pending.
  explicit BinaryReaderCore(InStream& in);
  BinaryReaderCore(const BinaryReaderCore&) = delete;
  BinaryReaderCore& operator=(const BinaryReaderCore&) = delete;

  // "Wrong version" through streamingFailed when the header's version is not v.
  void Test(const VersionNumber& v) const;

  // Enters the object stored under keyword, checked against the depth, object and items
  // limits.
  void push(const Keyword& keyword);
  // Leaves the innermost object: "Item count mismatch in reader and in stream: ..." unless
  // exactly its declared items were read. Does nothing when no object is open.
  void pop();
  // Closes every open object, the root included; stops at the first failure.
  void finalize();

  // Confirms keyword and, by kind, reads the rest of a field header: nothing for 1 to 5
  // (length 1, 2, 4, 8 or 0), the type byte and a varnum length for 6 and 7, the type byte
  // and a FIXED4 count for 8. Counts the item in the innermost object. False on failure.
  template <typename T>
    requires std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>
  bool processFieldHeader(const Keyword& keyword, StreamType::Kind kind, T& length);
  void recordInObjectState(const Keyword& keyword) {
    if (++m_top->m_items > m_top->m_declared) [[unlikely]]
      return readPastEnd(keyword);
    s_core_safebinary_detail::rememberKeyword(m_top->m_keyword, keyword);
  }

  // One integer or bool field. Fixed item types give exactly sizeof(T) bytes whichever
  // fixed type is stored; a varnum must fit T ("Integer overflow in stream"); other types
  // fail with "Invalid stream type for integer: ".
  template <typename T>
    requires s_core_safebinary_detail::is_stream_integer_v<T>
  void process(T& value, const Keyword& keyword) {
    if (readIntegerInPage(value, keyword)) [[likely]]
      return;
    processExact(value, keyword);
  }
  void process(tarvo::int_e<unsigned int>& value, const Keyword& keyword) { process(value.m_value, keyword); }

  // An enumeration read as its underlying unsigned integer, then held to
  // StreamEnumLimits<E>; out of range the value is left as it was.
  template <typename E>
    requires std::is_enum_v<E>
  void process(E& value, const Keyword& keyword) {
    using U = std::make_unsigned_t<std::underlying_type_t<E>>;
    U raw = 0;
    if (readIntegerInPage(raw, keyword)) [[likely]] {
      TARVO_BARRIER(1172);
    } else {
      FlagStack::FlagStackGuard scope;
      TARVO_BARRIER(1175);
      processExact(raw, keyword);
      TARVO_BARRIER(1177);
    }
    if (raw < StreamEnumLimits<E>::kMin || raw > StreamEnumLimits<E>::kMax) [[unlikely]]
      return enumOutOfRange(raw, keyword, StreamEnumLimits<E>::kMin, StreamEnumLimits<E>::kMax);
    value = static_cast<E>(raw);
  }

  // The number of a value's domain, read as an int under keyword and judged by Filter
  // before anything of the value's record is read. A refusal is the evaluation error
  // "Serialization failure - blocked by filter with message: " and the filter's text.
  template <typename Filter>
  void processDomainId(int& domain, const Keyword& keyword) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(1190);
    process(domain, keyword);
    TARVO_BARRIER(1192);
    auto refusal = Filter::isAllowedDomain(domain);
    if (!refusal.empty()) [[unlikely]]
      blockedByFilter(refusal.c_str());
  }

  // One BINARY field into data, at most capacity bytes; length receives its length.
  void processMemory(unsigned char* data, unsigned long capacity, unsigned long& length, const Keyword& keyword);

  // A short run of objects and integer fields matched in a memory stream's page in one
  // pass: a record read step by step spends most of its time in the per-field checks and
  // scopes, not in its bytes. The run takes nothing itself: each step matches the next
  // field as the writer writes it (object headers, FIXED4, VARNUM and BINARY fields) and counts it
  // against the declared items of its object; the first step that does not match, and
  // anything the step path could have to report, makes the run invalid. Values read by an
  // invalid run are 0 and mean nothing.
  class RecordPattern;
  class PageRun {
   public:
    // Enters the object stored under keyword. Keywords of the table may be named by their
    // entry: their field starts are then constants.
    void push(const Keyword& keyword) { pushAt(startOf(keyword, kObjectTypes, 2), &keyword); }
    [[gnu::always_inline]] void push(kw::Entry entry) { pushAt(startOf(entry, kObjectTypes, 2), entry); }
    // The same for a keyword whose start objectFieldPrefix gave beforehand, length 0 where
    // it gave none: objects entered again and again.
    [[gnu::always_inline]] void push(uint64_t startWord, unsigned startLength, const Keyword& keyword) {
      pushAt(Start{startWord, startLength}, &keyword);
    }
    // A VARNUM field holding a value of T (as process reads one).
    template <typename T>
      requires s_core_safebinary_detail::is_stream_integer_v<T>
    T field(const Keyword& keyword) {
      return varnumAt<T>(startOf(keyword, StreamType::VARNUM, 1), &keyword);
    }
    template <typename T>
      requires s_core_safebinary_detail::is_stream_integer_v<T>
    [[gnu::always_inline]] T field(kw::Entry entry) {
      return varnumAt<T>(startOf(entry, StreamType::VARNUM, 1), entry);
    }
    // The same for a keyword whose start (keyword and type bytes) varnumFieldPrefix gave
    // beforehand, length 0 where it gave none: fields read again and again.
    template <typename T>
      requires s_core_safebinary_detail::is_stream_integer_v<T>
    [[gnu::always_inline]] T field(uint64_t startWord, unsigned startLength, const Keyword& keyword) {
      return varnumAt<T>(Start{startWord, startLength}, &keyword);
    }
    // The same for a field whose value changes from one record to the next: a pattern
    // recorded from this run (RecordPattern) decodes it anew and keeps the bytes around it.
    template <typename T>
      requires s_core_safebinary_detail::is_stream_integer_v<T>
    [[gnu::always_inline]] T variable(kw::Entry entry) {
      return varnumAt<T, true>(startOf(entry, StreamType::VARNUM, 1), entry);
    }
    template <typename T>
      requires s_core_safebinary_detail::is_stream_integer_v<T>
    [[gnu::always_inline]] T variable(uint64_t startWord, unsigned startLength, const Keyword& keyword) {
      return varnumAt<T, true>(Start{startWord, startLength}, &keyword);
    }
    // A FIXED4 field (an enumeration's form).
    uint32_t fixed4(const Keyword& keyword) { return fixed4At(startOf(keyword, StreamType::FIXED4, 1), &keyword); }
    [[gnu::always_inline]] uint32_t fixed4(kw::Entry entry) {
      return fixed4At(startOf(entry, StreamType::FIXED4, 1), entry);
    }
    // A BINARY field whose bytes lie whole in the page, within the declared binary limit:
    // where they start (they stay there while the input lives), their number in length.
    const unsigned char* block(const Keyword& keyword, uint32_t& length) {
      return blockAt(startOf(keyword, StreamType::BINARY, 1), &keyword, length);
    }
    [[gnu::always_inline]] const unsigned char* block(kw::Entry entry, uint32_t& length) {
      return blockAt(startOf(entry, StreamType::BINARY, 1), entry, length);
    }
    // The same for a block whose bytes change from one record to the next, its length not:
    // a pattern recorded from this run keeps the length and takes the bytes where they lie.
    [[gnu::always_inline]] const unsigned char* variableBlock(kw::Entry entry, uint32_t& length) {
      const unsigned char* bytes = blockAt(startOf(entry, StreamType::BINARY, 1), entry, length);
      if (bytes != nullptr) noteCut(bytes, Cut::kBytes);
      return bytes;
    }
    // Leaves the innermost object, which must have had exactly its declared items: more
    // items than declared also end here, as a count never goes down.
    void pop() {
      if (m_depth == 0 || m_open[m_depth].m_items != m_open[m_depth].m_declared) [[unlikely]]
        return invalidate();
      --m_depth;
    }
    // The caller's doubt about what was read: the step path is to read it.
    void invalidate() {
      m_valid = false;
      m_p = m_end;
    }
    bool valid() const { return m_valid; }

    // Matches the record under keyword as pattern's shape: the keyword's start encoded anew,
    // every other byte as the pattern's but for its variable fields, which go into values
    // in their order (a block's as the address of its bytes). True with the run left as its
    // steps would leave it; false with nothing changed, where the steps are to match it.
    // REQUIRES: nothing matched in this run yet; values holds RecordPattern::kMaxCuts.
    bool replay(const RecordPattern& pattern, const Keyword& keyword, uint64_t* values);
    // Whether the page holds every byte a replay of pattern may read from here.
    bool roomFor(const RecordPattern& pattern) const;

   private:
    friend class BinaryReaderCore;
    friend class RecordPattern;
    static constexpr unsigned kMaxLevels = 4;
    // Where a variable field's value lies in the run, from its start.
    struct Cut {
      enum Kind : uint8_t { kAny, kUnsigned32, kSigned32, kBool, kBytes };
      uint32_t m_from, m_to;
      Kind m_kind;
    };
    static constexpr unsigned kMaxCuts = 8;
    template <typename T>
    static constexpr Cut::Kind kindOf() {
      if constexpr (std::is_same_v<T, bool>)
        return Cut::kBool;
      else if constexpr (sizeof(T) == 8)
        return Cut::kAny;
      else if constexpr (std::is_same_v<T, int>)
        return Cut::kSigned32;
      else if constexpr (std::is_same_v<T, unsigned int>)
        return Cut::kUnsigned32;
      else
        static_assert(sizeof(T) == 0, "a variable field holds bool, int, unsigned int or 64 bits");
    }
    [[gnu::always_inline]] void noteCut(const unsigned char* from, typename Cut::Kind kind) {
      if (m_cutCount < kMaxCuts) m_cuts[m_cutCount] = Cut{uint32_t(from - m_start), uint32_t(m_p - m_start), kind};
      ++m_cutCount;
    }
    static constexpr uint64_t kObjectTypes = StreamType::OBJECT | StreamType::FIXED4 << 8;
    struct Open {
      uint32_t m_declared;
      uint32_t m_items;
    };
    // A field's keyword and type bytes, little-endian; length 0 where they do not fit a
    // word (or the keyword is invalid), which the step path reads.
    struct Start {
      uint64_t m_word;
      unsigned m_length;
    };
    PageRun(const unsigned char* p, uint32_t n, uint32_t outerLeft, uint64_t binaryLimit)
        : m_start(p), m_p(p), m_end(p + n), m_binaryLimit(binaryLimit), m_valid(p != nullptr) {
      m_open[0] = Open{outerLeft, 0};
    }
    static Start startOf(const Keyword& keyword, uint64_t types, unsigned typeCount) {
      Start s{0, 0};
      if (keyword.check_valid()) [[likely]]
        s.m_length = s_core_safebinary_detail::fieldStartWord(keyword, types, typeCount, s.m_word);
      return s;
    }
    [[gnu::always_inline]] static Start startOf(kw::Entry entry, uint64_t types, unsigned typeCount) {
      Start s{0, 0};
      s.m_length = s_core_safebinary_detail::fieldStartWord(kw::kCodes[entry], false, 0, types, typeCount, s.m_word);
      return s;
    }
    static uint32_t loadLe32(const unsigned char* p) {
      return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    // The keyword a field outside every object of the run leaves as the core's last one.
    void noteOuter(const Keyword* keyword) { m_last = keyword; }
    void noteOuter(kw::Entry entry) { m_last = &kw::get(entry); }
    template <typename K>
    [[gnu::always_inline]] void pushAt(Start s, K keyword) {
      if (m_depth == kMaxLevels || !start(s, 4, keyword)) [[unlikely]]
        return invalidate();
      const uint32_t count = loadLe32(m_p);
      m_p += 4;
      m_open[++m_depth] = Open{count, 0};
      if (m_depth > m_deepest) m_deepest = m_depth;
      if (count > m_objectMax) m_objectMax = count;
    }
    template <typename T, bool kCut = false, typename K>
    [[gnu::always_inline]] T varnumAt(Start s, K keyword) {
      namespace d = s_core_safebinary_detail;
      uint64_t bits = 0;
      if (!start(s, 1, keyword)) [[unlikely]]
        return 0;
      const unsigned used = d::takeVarnum(m_p, static_cast<unsigned>(m_end - m_p), bits);
      if (used == 0 || !d::varnumFits<T>(bits)) [[unlikely]] {
        invalidate();
        return 0;
      }
      m_p += used;
      if constexpr (kCut) noteCut(m_p - used, kindOf<T>());
      return static_cast<T>(bits);
    }
    // The length is held to the limit and the page before a byte of the block is taken.
    template <typename K>
    [[gnu::always_inline]] const unsigned char* blockAt(Start s, K keyword, uint32_t& length) {
      uint64_t n = 0;
      length = 0;
      if (!start(s, 1, keyword)) [[unlikely]]
        return nullptr;
      const size_t left = static_cast<size_t>(m_end - m_p);
      const unsigned used = s_core_safebinary_detail::takeVarnum(m_p, static_cast<unsigned>(left), n);
      if (used == 0 || n > m_binaryLimit || n > left - used) [[unlikely]] {
        invalidate();
        return nullptr;
      }
      const unsigned char* bytes = m_p + used;
      m_p = bytes + n;
      length = static_cast<uint32_t>(n);
      if (length > m_binaryMax) m_binaryMax = length;
      return bytes;
    }
    template <typename K>
    [[gnu::always_inline]] uint32_t fixed4At(Start s, K keyword) {
      if (!start(s, 4, keyword)) [[unlikely]]
        return 0;
      const uint32_t value = loadLe32(m_p);
      m_p += 4;
      return value;
    }
    // Matches a field's start with `after` more bytes in the page, and counts the field in
    // the innermost object of the run, or in the core's when none is open. Counts are held
    // to the declared ones where objects close (pop, endInPage), not here.
    template <typename K>
    [[gnu::always_inline]] bool start(Start s, unsigned after, K keyword) {
      if (!m_valid || s.m_length == 0 || static_cast<size_t>(m_end - m_p) < s.m_length + after ||
          !same(s.m_word, s.m_length)) [[unlikely]] {
        invalidate();
        return false;
      }
      ++m_open[m_depth].m_items;
      ++m_items;
      if (m_depth == 0) noteOuter(keyword);
      m_p += s.m_length;
      return true;
    }
    // Whether the page holds the k bytes of want (little-endian) at m_p: one word where the
    // page holds one, as field starts almost always do.
    bool same(uint64_t want, unsigned k) const {
      const uint64_t mask = k == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1;
      uint64_t got = 0;
      if (m_end - m_p >= 8) [[likely]] {
        std::memcpy(&got, m_p, sizeof got);
      } else {
        for (unsigned i = 0; i < k; ++i) got |= uint64_t(m_p[i]) << (8 * i);
      }
      return ((got ^ want) & mask) == 0;
    }
    const unsigned char* m_start;
    const unsigned char* m_p;
    const unsigned char* m_end;
    Open m_open[1 + kMaxLevels];  // the core's innermost object (what it has left), then the run's
    unsigned m_depth = 0, m_deepest = 0;
    uint32_t m_items = 0, m_objectMax = 0, m_binaryMax = 0;
    uint64_t m_binaryLimit;  // the declared one
    const Keyword* m_last = nullptr;
    bool m_valid;
    unsigned m_cutCount = 0;  // past kMaxCuts: too many to record
    Cut m_cuts[kMaxCuts];
  };

  // One shape of record (a dictionary entry of two integers in its pointer record) as a
  // run last matched it step by step: the bytes after its outer keyword with the places of
  // its variable fields. A record of the same shape is then matched a word at a time, only
  // its outer keyword and variable values decoded; since every other byte is one the steps
  // accepted, in the same order, their verdicts hold for it too. Its user keeps what the
  // steps decided from those bytes and checks the variable values as the steps do.
  class RecordPattern {
   public:
    static constexpr unsigned kMaxCuts = PageRun::kMaxCuts;
    // Takes the shape of run, whose record under keyword the core has just taken
    // (endInPage), or empties the pattern where the shape does not fit one.
    void record(const PageRun& run, const Keyword& keyword);
    bool ready() const { return m_length != 0; }

   private:
    friend class PageRun;
    static constexpr unsigned kMaxImage = 192, kSlack = 16;
    // A stretch of the image, then the variable field after it (none after the last).
    struct Step {
      uint16_t m_from = 0, m_length = 0;
      // Whole words compared, then one more at m_lastAt under m_mask: overlapping the
      // others where the stretch holds a word, reaching past it where not.
      uint8_t m_words = 0, m_lastAt = 0;
      bool m_bytes = false;  // a block's bytes, m_skip of them; else a varnum
      uint16_t m_skip = 0;
      uint64_t m_mask = 0;
      uint64_t m_bias = 0, m_limit = 0;  // a varnum fits where bits + m_bias <= m_limit
    };
    uint16_t m_code = Keyword::kNoCode;
    bool m_indexed = false;
    uint8_t m_codeLength = 0;
    uint8_t m_cutCount = 0;
    uint16_t m_length = 0;  // of the image; 0: nothing recorded
    uint32_t m_bound = 0;   // the page bytes a replay may read
    uint64_t m_codeWord = 0;
    uint32_t m_outerItems = 0, m_items = 0, m_deepest = 0, m_objectMax = 0, m_binaryMax = 0;
    Step m_steps[kMaxCuts + 1] = {};
    // The last word of a stretch may reach into the slack.
    unsigned char m_image[kMaxImage + kSlack] = {};
  };

  // A run over the page from the read position; an invalid one where the step path must
  // read: no memory stream, an error pending, the annotation trail on.
  PageRun beginInPage() const {
    s_core_safebinary_detail::MemoryInStream* in = m_memIn;
    uint32_t n = 0;
    const unsigned char* p = nullptr;
    if (in != nullptr && !m_annotations.m_enabled && !FlagStack::instance().m_errorPending && in->good())
        [[likely]]
      p = in->window(n);
    return PageRun(p, n, m_top->m_declared > m_top->m_items ? m_top->m_declared - m_top->m_items : 0,
                   m_limitsDeclared.m_binary_max);
  }
  // Where a run of up to want bytes from the read position would meet the end of the page
  // before the end of the input: a record cut by the page end.
  bool pageEndsWithin(uint32_t want) const {
    uint32_t n = 0;
    if (m_memIn == nullptr || m_memIn->window(n) == nullptr) return false;
    return n < want && m_memIn->available(0) > n;
  }
  // The same run as beginInPage over a copy of up to size bytes from the read position,
  // across the page end, into scratch, which must outlive what the run takes.
  PageRun beginAcrossPages(unsigned char* scratch, uint32_t size) const {
    PageRun run = beginInPage();
    if (!run.valid()) return run;
    const uint32_t n = m_memIn->copyAhead(scratch, size);
    return PageRun(scratch, n, run.m_open[0].m_declared, m_limitsDeclared.m_binary_max);
  }
  // Takes the bytes of a run that matched whole and closed every object it opened, with
  // the counts and limits its steps would have left, when none of the declared limits is
  // passed. False, with nothing taken, where the step path must read the same bytes (and
  // report what it finds). Keywords given to the run must outlive this call.
  bool endInPage(const PageRun& run) {
    const PageRun::Open& outer = run.m_open[0];
    if (!run.m_valid || run.m_depth != 0 || outer.m_items == 0 || outer.m_items > outer.m_declared) [[unlikely]]
      return false;
    const uint64_t depthMax = std::max<uint64_t>(m_limitsActual.m_depth_max, uint64_t(m_depth) + run.m_deepest);
    const uint64_t objectMax = std::max<uint64_t>(m_limitsActual.m_object_max, run.m_objectMax);
    const uint64_t itemsMax = m_limitsActual.m_items_max + run.m_items;
    if (depthMax > m_limitsDeclared.m_depth_max || objectMax > m_limitsDeclared.m_object_max ||
        itemsMax > m_limitsDeclared.m_items_max) [[unlikely]]
      return false;
    m_memIn->commit(static_cast<uint32_t>(run.m_p - run.m_start));
    m_top->m_items += outer.m_items;
    s_core_safebinary_detail::rememberKeyword(m_top->m_keyword, *run.m_last);
    m_limitsActual.m_depth_max = depthMax;
    m_limitsActual.m_object_max = objectMax;
    m_limitsActual.m_items_max = itemsMax;
    if (run.m_binaryMax > m_limitsActual.m_binary_max) m_limitsActual.m_binary_max = run.m_binaryMax;
    return true;
  }

  // "/" and the text form of each open object's last item, root first: /Top/Member__2/Value.
  tarvo::basic_string<char> calcPath() const;

  // The failure report: clears the good flag, then one assertion failure whose message is
  // the parts in order.
  template <typename... P>
  void streamingFailed(const P&... parts) const {
    m_good = false;
    s_core_safebinary_detail::streamingFailed(*this, parts...);
  }

  bool good() const { return m_good; }
  const VersionNumber& version() const { return m_version; }
  const StreamLimits& declaredLimits() const { return m_limitsDeclared; }
  const StreamLimits& actualLimits() const { return m_limitsActual; }
  // Entries of the node stack, bottom entry included.
  uint32_t depth() const { return m_depth; }
  // Bytes the input still holds, counted at least up to wanted where that many are there
  // (basic_istream::available): readers check a declared size against it before they take
  // memory for what follows. Exact for memory and regular files; an input that cannot tell
  // reads ahead, so the answer costs no more memory than the bytes that really arrive.
  uint64_t remainingInput(uint64_t wanted) const { return m_in.available(wanted); }
  // Fields the innermost open object still declares: a bound for what a reader reserves.
  uint32_t itemsLeft() const { return m_top->m_declared > m_top->m_items ? m_top->m_declared - m_top->m_items : 0; }

  // The budget of string and binary bytes: a stream may name one buffer from many places,
  // and what it reads may hold at most this many such bytes per byte read so far. The
  // string reader charges each buffer record's size once and each window that shows less
  // than its whole buffer at every use (s_string_stream.h); a whole buffer named again is
  // free. The engine's own writer copies every such window into a record of its own, so
  // what it writes holds at most one byte per byte.
  static constexpr uint64_t kTextBytesPerByte = 8;
  // Charges bytes to the budget; past it "Stream holds more string and binary bytes than 8
  // times its length: N after M bytes" (streamingFailed) and false.
  bool chargeText(uint64_t bytes) {
    m_textBytes += bytes;
    if (m_textBytes <= kTextBytesPerByte * (uint64_t(m_in.tellg().v()) - m_firstByte)) [[likely]]
      return true;
    return textBudgetExceeded();
  }

 private:
  VersionNumber m_version{0, 0};

 public:
  // Fed by the front-end with the values read; never changes what is read.
  AnnotationHolder m_annotations;
  PtrsIn<BinaryReaderCore> m_ptrs;  // objects read so far, owned until the stream is done
  // The code-point counts of the texts found valid UTF-8 in this read, by window: a text
  // named from many places is checked once (s_utf8_stream.h).
  tarvo::WindowMemo<uint32_t> m_checkedTexts;

 private:
  void readHeader();
  void readLimit(uint64_t& field, const Keyword& keyword, uint64_t global, const char* message);
  void countItem() {
    if (++m_limitsActual.m_items_max > m_limitsDeclared.m_items_max) [[unlikely]]
      tooManyItems();
  }
  [[gnu::cold, gnu::noinline]] void tooManyItems();
  [[gnu::cold, gnu::noinline]] void readPastEnd(const Keyword& keyword);
  [[gnu::cold, gnu::noinline]] void invalidKeyword(const Keyword& keyword);
  [[gnu::cold, gnu::noinline]] void invalidIntegerType(StreamType::Kind kind);
  [[gnu::cold, gnu::noinline]] void integerOverflow();
  [[gnu::cold, gnu::noinline]] void invalidBool();
  [[gnu::cold, gnu::noinline]] void invalidItemType();
  [[gnu::cold, gnu::noinline]] void enumOutOfRange(uint64_t value, const Keyword& keyword, uint64_t min, uint64_t max);
  [[gnu::cold, gnu::noinline]] void blockedByFilter(const char* refusal);
  void pushEntry(uint32_t declared);
  // A varnum of any form, the none byte giving all ones.
  bool readVarnum(uint64_t& value) { return load_varnum<uint64_t>(m_in, value, ~uint64_t(0)); }
  bool readFixed(s_core_safebinary_detail::Replay& in, uint64_t& bits, unsigned width);
  template <typename T>
  void readInteger(s_core_safebinary_detail::Replay& in, StreamType::Kind kind, T& value);
  template <typename T>
  [[gnu::noinline]] void processExact(T& value, const Keyword& keyword);
  template <typename T>
  bool readIntegerInPage(T& value, const Keyword& keyword);
  const unsigned char* fieldInPage(const Keyword& keyword, const unsigned char* types, unsigned typeCount,
                                   unsigned after, unsigned& k, uint32_t& n);
  void takeFieldInPage(unsigned bytes, const Keyword& keyword);
  bool readObjectHeaderInPage(const Keyword& keyword, uint32_t& count);
  bool readBlockHeaderInPage(const Keyword& keyword, uint64_t& length);

  [[gnu::cold, gnu::noinline]] bool textBudgetExceeded() const;

  mutable bool m_good = true;
  InStream& m_in;
  s_core_safebinary_detail::MemoryInStream* m_memIn;  // m_in when it is one, else null
  uint64_t m_firstByte;       // where the stream starts in m_in
  uint64_t m_textBytes = 0;   // charged to the budget so far
  // Key codes of one long key named from many places are made once while reading.
  KeyCodeShares m_keyCodes;
  tarvo::vector<BinaryNodeStateBase> m_stack;  // the open objects' entries, then spare ones
  uint32_t m_depth = 0;                       // entries open
  BinaryNodeStateBase* m_top = nullptr;       // the innermost entry; entries never move
  StreamLimits m_limitsActual;
  StreamLimits m_limitsDeclared;
};

inline bool BinaryReaderCore::PageRun::roomFor(const RecordPattern& pattern) const {
  return static_cast<size_t>(m_end - m_p) >= pattern.m_bound;
}

inline bool BinaryReaderCore::PageRun::replay(const RecordPattern& pattern, const Keyword& keyword, uint64_t* values) {
  namespace d = s_core_safebinary_detail;
  if (!m_valid || !pattern.ready() || keyword.m_code != pattern.m_code || keyword.m_indexed != pattern.m_indexed ||
      !roomFor(pattern)) [[unlikely]]
    return false;
  uint64_t indexWord = kVarnumNone;
  unsigned indexLength = 1;
  if (keyword.m_indexed) {
    indexLength = d::varnumWord(keyword.m_index, indexWord);
    // The steps' start of the object must fit its word, as they match it.
    if (indexLength == 0 || pattern.m_codeLength + indexLength + 2 > 8) [[unlikely]]
      return false;
  }
  const unsigned keywordLength = pattern.m_codeLength + indexLength;
  if (!same(pattern.m_codeWord | indexWord << (8 * pattern.m_codeLength), keywordLength)) return false;
  // Differences are gathered and judged once at the end: the bound keeps every load in the
  // page whatever the bytes.
  auto word = [](const unsigned char* at) {
    uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  const unsigned char* p = m_p + keywordLength;
  uint64_t differ = 0;
  bool fits = true;
  for (unsigned i = 0;; ++i) {
    const RecordPattern::Step& step = pattern.m_steps[i];
    const unsigned char* image = pattern.m_image + step.m_from;
    for (unsigned w = 0; w < step.m_words; ++w) differ |= word(p + 8 * w) ^ word(image + 8 * w);
    differ |= (word(p + step.m_lastAt) ^ word(image + step.m_lastAt)) & step.m_mask;
    p += step.m_length;
    if (i == pattern.m_cutCount) break;
    if (step.m_bytes) {
      values[i] = reinterpret_cast<uintptr_t>(p);
      p += step.m_skip;
    } else {
      uint64_t bits = 0;
      const unsigned used = d::takeVarnum(p, 9, bits);
      fits &= used != 0 && bits + step.m_bias <= step.m_limit;
      values[i] = bits;
      p += used;
    }
  }
  if (differ != 0 || !fits) return false;
  m_p = p;
  m_open[0].m_items = pattern.m_outerItems;
  m_items = pattern.m_items;
  m_deepest = pattern.m_deepest;
  m_objectMax = pattern.m_objectMax;
  m_binaryMax = pattern.m_binaryMax;
  m_last = &keyword;
  return true;
}

template <typename T>
  requires std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>
bool BinaryReaderCore::processFieldHeader(const Keyword& keyword, StreamType::Kind kind, T& length) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(1700, false);
  if (!keyword.check_valid()) [[unlikely]] {
    invalidKeyword(keyword);
    return false;
  }
  keyword.confirm(m_in);
  TARVO_BARRIER(1706, false);
  switch (kind) {
    case StreamType::FIXED1: length = 1; break;
    case StreamType::FIXED2: length = 2; break;
    case StreamType::FIXED4: length = 4; break;
    case StreamType::FIXED8: length = 8; break;
    case StreamType::VARNUM: length = 0; break;
    case StreamType::CSTRING:
    case StreamType::BINARY: {
      StreamType::confirm(m_in, kind);
      TARVO_BARRIER(1716, false);
      uint64_t n = 0;
      readVarnum(n);
      TARVO_BARRIER(1719, false);
      if constexpr (sizeof(T) < sizeof(uint64_t)) {
        if (n > ~T(0)) [[unlikely]] {
          integerOverflow();
          return false;
        }
      }
      length = static_cast<T>(n);
      break;
    }
    case StreamType::OBJECT: {
      StreamType::confirm(m_in, StreamType::OBJECT);
      TARVO_BARRIER(1731, false);
      uint32_t count = 0;
      FixedLengthIntegerAdaptor<uint32_t>::read(m_in, count, true);
      TARVO_BARRIER(1734, false);
      length = count;
      break;
    }
    default:
      invalidItemType();
      return false;
  }
  recordInObjectState(keyword);
  TARVO_BARRIER(1743, false);
  return true;
}

// An integer field (VARNUM, or a fixed item read at T's width) taken whole from a memory
// stream's page, without a flag scope. Every check that could fail is made before anything
// is taken; then false, and processExact reads the same bytes and reports. Only the item
// count can fail after that, and it reports on its own.
template <typename T>
bool BinaryReaderCore::readIntegerInPage(T& value, const Keyword& keyword) {
  namespace d = s_core_safebinary_detail;
  d::MemoryInStream* in = m_memIn;
  if (in == nullptr || FlagStack::instance().m_errorPending || !keyword.check_valid() || !in->good())
    return false;
  uint32_t n = 0;
  const unsigned char* p = in->window(n);
  // Keyword and type byte compared as one word where the page holds 8 bytes.
  uint64_t prefix = 0;
  const unsigned k = d::varnumFieldPrefix(keyword, prefix);
  if (k == 0 || n < 8) return false;
  uint64_t start;
  std::memcpy(&start, p, sizeof start);
  // A start of a whole word is compared whole: a shift by 64 would mask off every byte.
  const uint64_t diff = (start ^ prefix) & (k == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * k)) - 1);
  uint64_t bits = 0;
  unsigned used;
  bool fits;
  if (diff == 0) [[likely]] {
    used = d::takeVarnum(p + k, n - k, bits);
    if (used == 0) return false;
    fits = d::varnumFits<T>(bits);
  } else {
    // Only the type byte differs: a fixed item gives exactly sizeof(T) bytes.
    if ((diff & ((uint64_t(1) << (8 * (k - 1))) - 1)) != 0) return false;
    const unsigned kind = p[k - 1];
    if (kind < StreamType::FIXED1 || kind > StreamType::FIXED8 || n - k < sizeof(T)) return false;
    used = sizeof(T);
    for (unsigned i = 0; i < sizeof(T); ++i) bits |= uint64_t(p[k + i]) << (8 * i);
    fits = !std::is_same_v<T, bool> || bits <= 1;
  }
  if (!fits || m_top->m_items >= m_top->m_declared) [[unlikely]]
    return false;
  in->commit(k + used);
  ++m_top->m_items;
  d::rememberKeyword(m_top->m_keyword, keyword);
  value = static_cast<T>(bits);
  countItem();
  return true;
}

template <typename T>
void BinaryReaderCore::processExact(T& value, const Keyword& keyword) {
  namespace d = s_core_safebinary_detail;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(1797);
  if (!keyword.check_valid()) [[unlikely]]
    return invalidKeyword(keyword);
  // Keyword, item type and the first payload byte (every integer item has one) in one
  // read; the keyword is compared with its own encoding.
  d::FieldBytes expected;
  d::putKeyword(expected, keyword);
  unsigned char got[sizeof expected.m_data];
  const unsigned want = expected.m_length + 2;
  const unsigned before = m_in.tellg().v();
  m_in.read(got, tarvo::int_e<unsigned int>(want));
  StreamType::Kind kind = StreamType::Kind(0);
  bool same = m_in.good();
  for (unsigned i = 0; i < expected.m_length && same; ++i) same = got[i] == expected.m_data[i];
  if (same && got[expected.m_length] <= StreamType::OBJECT) [[likely]] {
    kind = StreamType::Kind(got[expected.m_length]);
    recordInObjectState(keyword);
    TARVO_BARRIER(1814);
    d::Replay rest{got + expected.m_length + 1, 1, m_in};
    return readInteger(rest, kind, value);
  }
  d::Replay replay{got, m_in.tellg().v() - before, m_in};
  keyword.confirm(replay);
  TARVO_BARRIER(1820);
  recordInObjectState(keyword);
  TARVO_BARRIER(1822);
  StreamType::read(replay, kind);
  TARVO_BARRIER(1824);
  readInteger(replay, kind, value);
}

template <typename T>
void BinaryReaderCore::readInteger(s_core_safebinary_detail::Replay& in, StreamType::Kind kind, T& value) {
  uint64_t bits = 0;
  if (kind == StreamType::VARNUM) [[likely]] {
    if (in.m_at < in.m_count && in.m_bytes[in.m_at] < 0x80) [[likely]] {
      bits = in.m_bytes[in.m_at++];
    } else {
      load_varnum<uint64_t>(in, bits, ~uint64_t(0));
      TARVO_BARRIER(1836);
    }
    if (!s_core_safebinary_detail::varnumFits<T>(bits)) [[unlikely]]
      return integerOverflow();
    value = static_cast<T>(bits);
  } else if (kind >= StreamType::FIXED1 && kind <= StreamType::FIXED8) {
    readFixed(in, bits, sizeof(T));
    TARVO_BARRIER(1843);
    if constexpr (std::is_same_v<T, bool>) {
      value = bits != 0;
      if (bits > 1) [[unlikely]]
        return invalidBool();
    } else {
      value = static_cast<T>(bits);
    }
  } else {
    return invalidIntegerType(kind);
  }
  countItem();
}

// ---------------------------------------------------------------------------------------
// GenericStreamReader: walks any stream of the format and reports every object boundary
// and field to a sink, interpreting nothing and checking no limit. The walk keeps its open
// objects in a stack of its own rather than on the machine stack, and refuses nesting
// deeper than GlobalLimits::GLOBAL_DEPTH_MAX entries (bottom entry counted, as the reader
// core counts) with "GenericStreamReader: object nesting too deep in the stream".
// Text and byte items are gathered in a buffer that grows only as their bytes arrive.
class GenericStreamReader {
 public:
  using InStream = s_core_safebinary_detail::InStream;

  // The sink. Pointers passed to string and binary are valid only during the call.
  class IGenericReaderCallback {
   public:
    virtual ~IGenericReaderCallback() = default;
    // An object begins, with the item count its header declares.
    virtual void push(const Keyword& keyword, unsigned long count) = 0;
    // The object most recently pushed is complete.
    virtual void pop() = 0;
    // A CSTRING item: length counts the terminating NUL, which is text[length - 1].
    virtual void string(const Keyword& keyword, unsigned long length, const char* text) = 0;
    // A BINARY item of length bytes (0 allowed).
    virtual void binary(const Keyword& keyword, unsigned long length, const unsigned char* data) = 0;
    // An integer of any width, zero-extended; a varnum none byte gives all ones.
    virtual void integer(const Keyword& keyword, unsigned long value) = 0;
  };

  // REQUIRES: in and callback outlive the walk.
  GenericStreamReader(InStream& in, IGenericReaderCallback& callback) : m_in(in), m_callback(callback) {}

  // Walks a whole stream from its first byte: the root keyword 00 8F, type 8, its count,
  // then its items. Bytes after the root object are not read.
  void run();
  // Walks the items of an object whose header has just been read.
  void runObject(const Keyword& keyword, unsigned int count);

 private:
  bool readItem(const Keyword& keyword, StreamType::Kind kind);
  bool readBlock(const Keyword& keyword, StreamType::Kind kind);

  InStream& m_in;
  IGenericReaderCallback& m_callback;
};
