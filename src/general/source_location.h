#pragma once
// Where in the vorn source a piece of compiled code came from: a shared source-file record
// and a range (begin line/column, end line/column), printed as a short prefix in front of
// every error and note located in vorn code: "<name:3/5-9>", "<name:3/5-4/9>", or
// "<NO LOCATION>" for a location that is unset.

#include <cstring>
#include <cstdint>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"

// The shared record of one source file. Records for one path taken through get() are one
// record; records made by the stream reader for a loaded unit are not registered.
class SourceFile : public tarvo::RefCountableDecorator<SourceFile> {
 public:
  using Registry = tarvo::map<tarvo::basic_string<char>, tarvo::Handle<SourceFile>>;

  // The process-wide registry of records by path: built when the module loads (on the
  // allocator current then), entries never removed, released at exit.
  static Registry& s_map;

  // No path: the record the stream reader makes before it reads one.
  SourceFile() = default;
  explicit SourceFile(const tarvo::basic_string<char>& path) : m_path(path) {}

  // The registered record of path, made on the current allocator and entered the first
  // time the path is asked for. A path longer than two characters that starts with "./"
  // is taken without those two. Empty handle only after an allocation failure (pending).
  static tarvo::Handle<SourceFile> get(const tarvo::basic_string<char>& path);

  // The name after the last '/' or '\', sharing the path's storage; cached once non-empty.
  tarvo::basic_string<char> file_name_only() const;

  const tarvo::basic_string<char>& path() const { return m_path; }

  tarvo::basic_string<char> m_path;
  mutable tarvo::basic_string<char> m_name;  // empty until a non-empty name is found
};

class SourceLocation {
 public:
  static constexpr int kPrefixCapacity = 256;

  // Unset: no source file, all numbers 0; prints "<NO LOCATION>".
  SourceLocation() : m_prefix{} {}
  // Shares the record and the text and carries a prefix already computed. Only the prefix's
  // text is copied, not its whole buffer: every node evaluation copies its location.
  SourceLocation(const SourceLocation& other)
      : m_file(other.m_file),
        m_beginLine(other.m_beginLine),
        m_beginColumn(other.m_beginColumn),
        m_endLine(other.m_endLine),
        m_endColumn(other.m_endColumn),
        m_text(other.m_text) {
    copyPrefix(other);
  }
  SourceLocation& operator=(const SourceLocation& other) {
    if (this == &other) [[unlikely]]
      return *this;
    m_file = other.m_file;
    m_beginLine = other.m_beginLine;
    m_beginColumn = other.m_beginColumn;
    m_endLine = other.m_endLine;
    m_endColumn = other.m_endColumn;
    m_text = other.m_text;
    copyPrefix(other);
    return *this;
  }
  ~SourceLocation() = default;

  // The file name without directories; empty (current allocator) without a source file.
  tarvo::basic_string<char> file_name_only() const;

  // The prefix text, formatted at the first call and cached in the object (cut to 255
  // characters); "<NO LOCATION>" for an unset location. Valid while the object lives.
  const char* ErrPrefix() const;

  tarvo::Handle<SourceFile> m_file;
  int32_t m_beginLine = 0;
  int32_t m_beginColumn = 0;
  int32_t m_endLine = 0;
  int32_t m_endColumn = 0;
  mutable char m_prefix[kPrefixCapacity];
  tarvo::basic_string<char> m_text;  // never filled by the engine

 private:
  [[gnu::noinline]] const char* formatPrefix() const;
  void copyPrefix(const SourceLocation& other) {
    const size_t n = ::strnlen(other.m_prefix, kPrefixCapacity - 1);
    std::memcpy(m_prefix, other.m_prefix, n);
    m_prefix[n] = '\0';
  }
};

// A location given as the first part of a raise prefixes the line; in its own place among
// the parts it writes nothing.
template <>
inline constexpr bool is_vorn_location_v<SourceLocation> = true;
inline void writeMessagePart(tarvo::LogStream&, const SourceLocation&) {}
