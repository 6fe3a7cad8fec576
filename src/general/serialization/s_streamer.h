#pragma once
// The streamer front-end: the one traversal through which every streamable type is written
// to the binary stream format, read back from it, or hashed. A type describes its stream
// form once (a doStream member, or a StreamerTraits specialisation) and the same
// description runs under every configuration; the configuration's core decides what
// becomes of each value.
//
// The front-end routes scalars and enumerations straight to the core (CoreCanProcess) and
// everything else through its description; it opens and closes levels (push, pop,
// PushGuard), asks the configuration's filter about every described value, turns a
// standard exception escaping a description into an engine error, feeds the annotation
// trail, and carries byte blocks (the memory fields). It keeps no state of its own: the
// position, open objects, limits, hash levels, pointer tables and annotations live in the
// core.
//
// Every operation follows the barrier form of error_stack.h: entered while an error is
// pending it adds "Error barrier was hit" and does nothing, and it stops at its first
// failing step. A failed traversal leaves its levels open; the caller discards the output.
//
// REQUIRES: the core outlives the streamer; one streamer serves one traversal on one thread.

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_read_region.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_annotations.h"
#include "general/serialization/s_core_tags.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_version_number.h"

// The filter that allows everything. A filter answers two questions with an empty text for
// "allowed": isAllowed(value) about a described value the front-end is about to stream
// (asked only when the filter declares it for the value's type), and isAllowedDomain(n),
// which the reader core asks about a value's domain number as soon as it has been read.
struct FilterNone {
  static std::string isAllowedDomain(int) { return {}; }
};

// The compile-time bundle of a stream configuration: the core, the format version (a type
// with a static VersionNumber V), the data flag (false only for the code writer and reader,
// where function values may not travel) and the filter.
template <typename Core, typename Version, bool Data, typename Filter>
struct Config {
  using TCore = Core;
  using TVersion = Version;
  static constexpr bool IsData = Data;
  using TFilter = Filter;
};

// Whether the core takes T itself: bool, int, long, unsigned short, unsigned int,
// tarvo::int_e<unsigned int>, unsigned long (binary cores only: no hashed record holds one)
// and the streamed enumerations (each has its StreamEnumLimits). Strings, hash codes,
// containers, handles and records go through their stream descriptions.
template <typename T, typename TCore>
struct CoreCanProcess
    : std::bool_constant<std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, long> ||
                         std::is_same_v<T, unsigned short> || std::is_same_v<T, unsigned int> ||
                         std::is_same_v<T, tarvo::int_e<unsigned int>> || std::is_enum_v<T> ||
                         (std::is_same_v<T, unsigned long> && !std::is_base_of_v<IsHasher, TCore>)> {};

// A scalar streamed under one fixed keyword whatever keyword the caller passes; -1: none.
template <typename T>
inline constexpr int kFixedScalarKeyword = -1;

// The stream description of T under streamer S. The general form opens T's level under the
// keyword with the flat flag and runs T's doStream inside it (the const overload under the
// writer and hasher, the mutable one under the reader). Specialisations: the handles
// (s_core.h) and records whose level is always flat (GlobalID). A writer's traits may also
// offer writeInPage and a reader's readInPage (WritesInPage, ReadsInPage), tried first.
template <typename T, typename S, typename = void>
struct StreamerTraits {
  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat);
};

template <typename TConfig>
class Streamer;

template <typename S>
class PushGuard;

namespace s_streamer_detail {

inline constexpr const char* kFile = "s_streamer";
// Lines named in the notes and errors of this module.
enum Line : int {
  kLineFilter = 120,
  kLineException = 140,
  kLineFixedMemory = 160,
  kLineFunctionValue = 170,
  kLineTraitsEntry = 283,
  kLineTraitsPush = 285,
};

// The evaluation error "Serialization failure - blocked by filter with message: " + verdict.
[[gnu::cold, gnu::noinline]] void refuseByFilter(const char* verdict);
// The exception error with the exception's text, then the note "While processing object "
// and the keyword.
[[gnu::cold, gnu::noinline]] void exceptionEscaped(const char* what, const Keyword& keyword);
// The note "While processing object " and the keyword after a failure inside an object
// (not for flow control; written only while the pending error admits engine notes).
[[gnu::cold, gnu::noinline]] void failedInside(const Keyword& keyword);
// The assertion failure "Found a lambda value in a stream in which it is not allowed".
[[gnu::cold, gnu::noinline]] void refuseFunctionValue();
// The annotation entries of a memory block: the size under text + suffix, the bytes in hex
// under text + ".hex" (unless the first failed); a secret's description gives shownAs, a
// text recorded there instead of its bytes.
[[gnu::cold, gnu::noinline]] void annotateMemory(AnnotationHolder& holder, const unsigned char* bytes,
                                                 unsigned long length, const Keyword& keyword, const char* sizeSuffix,
                                                 const char* shownAs = nullptr);

// Descriptions recurse natively, a chain of frames per nested object. The cores bound the
// depth, but a thread with a small stack would run out before that bound: true while less
// than a fixed reserve of the calling thread's stack is left below the caller.
bool nativeStackLow();

template <typename F, typename T>
concept FilterJudges = requires(const T& value) { F::isAllowed(value).empty(); };

// Traits whose writer may put a value under a keyword as one page run (writeInPage, true
// when written, false with nothing done), or whose reader may take one (readInPage, true
// when taken, false with nothing taken).
template <typename Traits, typename S, typename V>
concept WritesInPage = requires(S& streamer, V& value, const Keyword& keyword) {
  { Traits::writeInPage(streamer, value, keyword, false) } -> std::same_as<bool>;
};
template <typename Traits, typename S, typename V>
concept ReadsInPage = requires(S& streamer, V& value, const Keyword& keyword) {
  { Traits::readInPage(streamer, value, keyword, false) } -> std::same_as<bool>;
};

}  // namespace s_streamer_detail

template <typename Core, typename Version, bool Data, typename Filter>
class Streamer<Config<Core, Version, Data, Filter>> {
 public:
  using TConfig = Config<Core, Version, Data, Filter>;
  using TCore = Core;
  using TVersion = Version;
  using TFilter = Filter;
  static constexpr bool IsData = Data;
  static constexpr bool kReading = std::is_base_of_v<IsReader, Core>;
  static constexpr bool kHashing = std::is_base_of_v<IsHasher, Core>;

  // Binds the core and has it confirm the format version ("Wrong version" from the binary
  // cores, "HasherCore: wrong version" from the hasher). The streamer exists either way;
  // while that error is pending every later call returns at once.
  Streamer(TCore& core, const tarvo::allocator& alloc = tarvo::allocator()) : m_core(core), m_allocator(alloc) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(157);
    m_core.Test(Version::V);
  }
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  TCore& core() const { return m_core; }
  // The allocator the objects a reader makes come from.
  const tarvo::allocator& getAllocator() const { return m_allocator; }

  // Streams one value under keyword: a scalar or enumeration straight to the core (flat is
  // ignored), anything else through its stream description after the filter has allowed it.
  // The writer and the hasher take the value as constant, the reader fills it.
  template <typename T>
    requires(!kReading)
  void process(const T& value, const Keyword& keyword, bool flat) {
    route<T>(value, keyword, flat);
  }
  // A described value read from the process-wide allocator makes its objects in one region
  // (tarvo_read_region.h), current until the value is read; a nested read shares it.
  template <typename T>
    requires kReading
  void process(T& value, const Keyword& keyword, bool flat) {
    if constexpr (!CoreCanProcess<T, TCore>::value) {
      if (tarvo::ReadRegionScope::wanted(m_allocator)) [[unlikely]]
        return processInRegion<T>(value, keyword, flat);
    }
    route<T>(value, keyword, flat);
  }

  // Opens a level under keyword: an annotation level, then, unless flat, the core's level
  // (the writer's object header, the reader's checked header, the hasher's new accumulator).
  // A flat level exists only in the annotation trail: what is streamed inside belongs to the
  // enclosing object and hash level.
  void push(const Keyword& keyword, bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(193);
    if (m_core.m_annotations.m_enabled) [[unlikely]] {
      m_core.m_annotations.push(keyword.toString(), flat);
      TARVO_BARRIER(196);
    }
    if (!flat) {
      m_core.push(keyword);
      TARVO_BARRIER(200);
    }
  }

  // Closes the innermost level opened with the same flat value. With an error pending it
  // closes nothing, neither the annotation level nor the core's.
  void pop(bool flat) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(208);
    m_core.m_annotations.pop(flat);
    TARVO_BARRIER(210);
    if (!flat) {
      m_core.pop();
      TARVO_BARRIER(213);
    }
  }

  // A block of exactly length bytes as one field. The reader refuses a stored block of
  // another length: a longer one in the core ("processMemory: binary in stream is too long
  // for the buffer ..."), a shorter one with "While reading fixed sized memory for field
  // name <keyword text>: encountered value of invalid length". The hasher feeds the bytes
  // alone. With shownAs (secret bytes), the annotations record that text instead of the
  // bytes. REQUIRES: bytes holds length bytes (buffer has room for them).
  void processFixedSizeMemory(const unsigned char* bytes, unsigned long length, const Keyword& keyword,
                              const char* shownAs = nullptr)
    requires(!kReading)
  {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(228);
    m_core.processMemory(bytes, length, length, keyword);
    TARVO_BARRIER(230);
    if (m_core.m_annotations.m_enabled) [[unlikely]]
      s_streamer_detail::annotateMemory(m_core.m_annotations, bytes, length, keyword, ".fsz", shownAs);
  }
  void processFixedSizeMemory(unsigned char* buffer, unsigned long length, const Keyword& keyword,
                              const char* shownAs = nullptr)
    requires kReading
  {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(239);
    unsigned long found = length;
    m_core.processMemory(buffer, length, found, keyword);
    TARVO_BARRIER(242);
    if (found != length) [[unlikely]]
      return refuseFixedLength(keyword);
    if (m_core.m_annotations.m_enabled) [[unlikely]]
      s_streamer_detail::annotateMemory(m_core.m_annotations, buffer, length, keyword, ".fsz", shownAs);
  }

  // A block of at most capacity bytes whose length travels in the stream. The reader stores
  // the length it found (any length up to the capacity; a longer block is the core's
  // failure); the caller judges a short block. REQUIRES: length <= capacity when writing.
  void processVariableSizeMemory(const unsigned char* bytes, unsigned long capacity, unsigned long length,
                                 const Keyword& keyword)
    requires(!kReading)
  {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(257);
    m_core.processMemory(bytes, capacity, length, keyword);
    TARVO_BARRIER(259);
    if (m_core.m_annotations.m_enabled) [[unlikely]]
      s_streamer_detail::annotateMemory(m_core.m_annotations, bytes, length, keyword, ".vsz");
  }
  void processVariableSizeMemory(unsigned char* buffer, unsigned long capacity, unsigned long& length,
                                 const Keyword& keyword)
    requires kReading
  {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(268);
    m_core.processMemory(buffer, capacity, length, keyword);
    TARVO_BARRIER(270);
    if (m_core.m_annotations.m_enabled) [[unlikely]]
      s_streamer_detail::annotateMemory(m_core.m_annotations, buffer, length, keyword, ".vsz");
  }

 private:
  template <typename T, typename V>
  void route(V& value, const Keyword& keyword, bool flat) {
    if constexpr (CoreCanProcess<T, TCore>::value)
      processScalar<T>(value, keyword);
    else
      processDescribed<T>(value, keyword, flat);
  }

  template <typename T, typename V>
  void processScalar(V& value, const Keyword& given) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(287);
    const Keyword& keyword = kFixedScalarKeyword<T> < 0 ? given : kw::get(kw::Entry(kFixedScalarKeyword<T>));
    if constexpr (std::is_same_v<T, tarvo::int_e<unsigned int>>) {
      // Exactly the stream form, hash bytes and annotation of an unsigned int.
      unsigned int raw = value.v();
      m_core.process(raw, keyword);
      TARVO_BARRIER(293);
      if constexpr (kReading) value = tarvo::int_e<unsigned int>(raw);
      if (m_core.m_annotations.m_enabled) [[unlikely]]
        m_core.m_annotations.annotateValue(raw, keyword);
    } else {
      m_core.process(value, keyword);
      TARVO_BARRIER(299);
      if (m_core.m_annotations.m_enabled) [[unlikely]]
        m_core.m_annotations.annotateValue(static_cast<const T&>(value), keyword);
    }
  }

  template <typename T>
  [[gnu::noinline]] void processInRegion(T& value, const Keyword& keyword, bool flat) {
    tarvo::ReadRegionScope region(m_allocator);
    route<T>(value, keyword, flat);
  }

  template <typename T, typename V>
  void processDescribed(V& value, const Keyword& keyword, bool flat) {
    static_assert(!std::is_arithmetic_v<T>, "this core takes no such scalar");
    // A description that can go as one page run where nothing could fail needs none of the
    // checks below; it refuses wherever one of them could matter.
    if constexpr (s_streamer_detail::WritesInPage<StreamerTraits<T, Streamer>, Streamer, V> &&
                  !s_streamer_detail::FilterJudges<Filter, T>) {
      if (StreamerTraits<T, Streamer>::writeInPage(*this, value, keyword, flat)) [[likely]]
        return;
    }
    if constexpr (s_streamer_detail::ReadsInPage<StreamerTraits<T, Streamer>, Streamer, V> &&
                  !s_streamer_detail::FilterJudges<Filter, T>) {
      // Only the new object's allocation can have failed in a run taken.
      if (StreamerTraits<T, Streamer>::readInPage(*this, value, keyword, flat)) [[likely]] {
        if (FlagStack::instance().m_errorPending) [[unlikely]]
          s_streamer_detail::failedInside(keyword);
        return;
      }
    }
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(331);
    if constexpr (s_streamer_detail::FilterJudges<Filter, T>) {
      const auto verdict = Filter::isAllowed(static_cast<const T&>(value));
      if (!verdict.empty()) [[unlikely]]
        return s_streamer_detail::refuseByFilter(verdict.c_str());
    }
    // Descriptions recurse natively: the hasher bounds how deep (the writer's own levels
    // bound it there), and so does the thread's stack.
    if (s_streamer_detail::nativeStackLow()) [[unlikely]]
      return m_core.streamingFailed("Object nesting too deep for the native stack");
    NestedScope nested{m_core};
    if constexpr (kHashing) {
      if (!flat) {
        if (!m_core.enterNested()) return;
        nested.m_entered = true;
      }
    }
    try {
      StreamerTraits<T, Streamer>::ProcessStream(*this, value, keyword, flat);
    } catch (const std::exception& e) {
      // The guards inside the description have closed their levels on the way out.
      return s_streamer_detail::exceptionEscaped(e.what(), keyword);
    }
    // A failure inside names the object it happened in, one note per enclosing object.
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return s_streamer_detail::failedInside(keyword);
  }

  struct NestedScope {
    TCore& m_core;
    bool m_entered = false;
    ~NestedScope() {
      if constexpr (kHashing) {
        if (m_entered) m_core.leaveNested();
      }
    }
  };

  [[gnu::cold, gnu::noinline]] void refuseFixedLength(const Keyword& keyword) {
    m_core.streamingFailed("While reading fixed sized memory for field name ", keyword.toString(),
                           ": encountered value of invalid length");
  }

  TCore& m_core;
  tarvo::allocator m_allocator;
};

// Opens a level for its lifetime: pushes on construction unless an error is pending, and
// pops on destruction only if that push succeeded. Levels nest strictly, so guards are
// destroyed in reverse order of construction. Closing needs no keyword, so none is kept.
template <typename S>
class PushGuard {
 public:
  PushGuard(S& streamer, const Keyword& keyword, bool flat) : m_streamer(streamer), m_flat(flat), m_active(false) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(386);
    m_streamer.push(keyword, m_flat);
    TARVO_BARRIER(388);
    m_active = true;
  }
  ~PushGuard() {
    if (m_active) m_streamer.pop(m_flat);
  }
  PushGuard(const PushGuard&) = delete;
  PushGuard& operator=(const PushGuard&) = delete;

  bool active() const { return m_active; }

 private:
  S& m_streamer;
  bool m_flat;
  bool m_active;
};

template <typename T, typename S, typename E>
template <typename V>
void StreamerTraits<T, S, E>::ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return ErrorStack::barrierHit(s_streamer_detail::kFile, s_streamer_detail::kLineTraitsEntry);
  PushGuard<S> guard(streamer, keyword, flat);
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    return ErrorStack::barrierHit(s_streamer_detail::kFile, s_streamer_detail::kLineTraitsPush);
  value.doStream(streamer);
}

// The rule of function values: none travels in a code stream (IsData false). A function
// value's description calls this first; false after "Found a lambda value in a stream in
// which it is not allowed" (assertion), and the description then streams nothing.
template <typename S>
bool functionValuesAllowed(S& /*streamer*/) {
  if constexpr (S::IsData) {
    return true;
  } else {
    s_streamer_detail::refuseFunctionValue();
    return false;
  }
}
