#pragma once
// FileSystemPathA: a parsed POSIX path. "/" is the only separator; "." and ".." are
// resolved while parsing. Problems found while parsing are kept as text in m_error and
// reported by getAbsolute; only the string and container layers underneath signal errors.

#include <cstdint>
#include <cstring>

#include "general/containers/tarvo_deque_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"

class FileSystemPathA {
 public:
  using String = tarvo::basic_string<char>;
  using Dirs = tarvo::deque<String, tarvo::int_e<unsigned int>, 16>;

  // Empty, relative, no error; the components on the current allocator.
  FileSystemPathA();
  // The components copied onto the current allocator (their texts shared).
  FileSystemPathA(const FileSystemPathA& other);
  FileSystemPathA& operator=(const FileSystemPathA&) = delete;

  // Parses text into this path, which is expected to be fresh. Empty text: m_error "File
  // path is empty". Empty components (from "//" or a leading or trailing "/") are dropped;
  // the last component is the file name unless text ends with "/" or it is "." or "..".
  // ".." cancels the name before it; one with nothing to cancel stays (keepParents keeps
  // every ".."). An absolute path whose first component stays ".." gets m_error "Invalid
  // directory, not able to go above root".
  void normalize(const String& text, bool keepParents);

  // "/" when absolute, the components each followed by "/", then the file name.
  String asString() const;

  // The path taken against ref: this path when it is absolute, otherwise ref's components
  // (ref's file name is ignored: write a directory with a trailing "/") followed by this
  // path's, each ".." cancelling one. Returns an error text, empty on success, when out
  // has been written: "Error in path: ...", "Error in reference path: ...", or "Error while
  // attempting to derive relative path: not a sufficient number of parent directories"
  // (an absolute ref with fewer components than this path's leading "..").
  String getAbsolute(const FileSystemPathA& ref, String& out) const;

  // The components [from, to) of parts joined by "/"; empty when from >= to.
  template <typename C>
  static String join(const C& parts, uint64_t from, uint64_t to);

  // The entries of one directory whose names match a wildcard pattern (fnmatch, no flags,
  // so a wildcard matches a leading "."), in the order the directory lists them. Only the
  // part after the last "/" is a pattern; without "/" the current directory is listed and
  // entries carry no prefix. A trailing "/" lists directories only. Links are followed;
  // entries that cannot be examined are skipped; a directory that cannot be opened gives an
  // empty list. Directories come back as their last component with no file name.
  static tarvo::vector<FileSystemPathA> globList(const String& pattern);

  Dirs m_dirs;
  String m_fileName;
  bool m_absolute;
  String m_error;
};

template <typename C>
FileSystemPathA::String FileSystemPathA::join(const C& parts, uint64_t from, uint64_t to) {
  if (from >= to) return String();
  // Measured first and written once: no re-copy per component.
  uint64_t total = to - from - 1;
  for (uint64_t i = from; i < to; ++i) total += parts.at(tarvo::int_e<unsigned int>(i)).length().v();
  FlagStack::FlagStackGuard scope;
  tarvo::int_e<unsigned int> length(total);
  TARVO_CHECK(69, String());
  String result;
  if (total == 0) return result;
  char* out = result.reserve_for_length(length, tarvo::allocator());
  TARVO_CHECK(73, String());
  if (out == nullptr) return String();
  for (uint64_t i = from; i < to; ++i) {
    if (i > from) *out++ = '/';
    const String& part = parts.at(tarvo::int_e<unsigned int>(i));
    const uint32_t n = part.length().v();
    if (n > 0) std::memcpy(out, part.raw_data(), n);
    out += n;
  }
  return result;
}
