/*
 * Parses POSIX path text into directory components and a file name, and turns the result back into
 * text. normalize fills a freshly constructed object; asString and getAbsolute then read it, and
 * both write their text through assemble. globList lists one directory and passes each matching
 * entry through normalize as well. Bad path text leaves a message in m_error, which getAbsolute
 * returns before resolving anything, while failures of strings and containers are picked up by
 * TARVO_CHECK.
 */
#include "general/containers/file_system_path.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>

namespace {

using String = FileSystemPathA::String;
using SizeT = tarvo::int_e<unsigned int>;

String text(const char* s) { return String(s, SizeT(std::strlen(s)), tarvo::allocator()); }

uint32_t raw(SizeT v) { return v.v(); }

// Closes the directory on every way out.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir != nullptr) closedir(dir);
  }
};

// "/" when absolute, each of dirs followed by "/", then last: measured first and written
// into one buffer, so a path costs time linear in its length. Empty after a failure.
String assemble(bool absolute, const FileSystemPathA::Dirs& dirs, const String& last) {
  // Summed in 64 bits so that the total cannot wrap before it is converted to SizeT. Absolute,
  // with dirs "usr" and "lib" and last "x", it is 1 + 1 + 4 + 4 = 10, the length of "/usr/lib/x";
  // the writes below must advance out by exactly that much.
  uint64_t total = (absolute ? 1 : 0) + uint64_t(raw(last.length()));
  dirs.forEach([&](const String& part) { total += uint64_t(raw(part.length())) + 1; });
  if (total == 0) return String();
  FlagStack::FlagStackGuard scope;
  SizeT length(total);
  TARVO_CHECK(34, String());
  String result;
  char* out = result.reserve_for_length(length, tarvo::allocator());
  TARVO_CHECK(37, String());
  if (out == nullptr) return String();
  auto put = [&](const String& part) {
    const uint32_t n = raw(part.length());
    if (n > 0) std::memcpy(out, part.raw_data(), n);
    out += n;
  };
  if (absolute) *out++ = '/';
  dirs.forEach([&](const String& part) {
    put(part);
    *out++ = '/';
  });
  put(last);
  return result;
}

}  // namespace

FileSystemPathA::FileSystemPathA() : m_dirs(tarvo::allocator()), m_absolute(false) {}

FileSystemPathA::FileSystemPathA(const FileSystemPathA& other)
    : m_dirs(other.m_dirs), m_fileName(other.m_fileName), m_absolute(other.m_absolute), m_error(other.m_error) {}

void FileSystemPathA::normalize(const String& path, bool keepParents) {
  const uint32_t n = raw(path.length());
  // Must come before the reads of p[0] and p[n - 1], which need at least one character.
  if (n == 0) {
    m_error = text("File path is empty");
    return;
  }
  const char* p = path.raw_data();
  m_absolute = p[0] == '/';
  FlagStack::FlagStackGuard scope;

  // Components are windows on path's buffer. The last one is looked at before it is
  // resolved, so that it can become the file name.
  uint32_t ordinary = 0;  // names in m_dirs after the last uncancelled ".."
  auto resolve = [&](const String& part) {
    if (part == ".") return;
    if (part == ".." && !keepParents) {
      // For "a/../../b" the first ".." pops "a" and brings ordinary back to 0, so the second is
      // stored and the path reads "../b". Without the counter the second would pop whatever came
      // before it, even a stored "..".
      if (ordinary > 0) {
        m_dirs.pop_back();
        --ordinary;
      } else {
        m_dirs.push_back(part);
      }
      return;
    }
    m_dirs.push_back(part);
    ++ordinary;
  };
  const bool trailingSlash = p[n - 1] == '/';
  uint32_t i = 0;
  while (i < n) {
    while (i < n && p[i] == '/') ++i;
    if (i == n) break;
    uint32_t start = i;
    while (i < n && p[i] != '/') ++i;
    String part(path, SizeT(start), SizeT(i - start), false);
    TARVO_CHECK(95);
    bool last = i == n;
    // In "a/b/" the scan of "b" stops at the slash, so it becomes a directory. A final "." or ".."
    // names a directory too and goes through resolve.
    if (last && !trailingSlash && !(part == ".") && !(part == "..")) {
      m_fileName = part;
      break;
    }
    resolve(part);
    TARVO_CHECK(102);
  }
  // When parents are cancelled, a stored ".." has only other ".." before it, so the first
  // component is enough to test: "/a/../../b" ends with ".." in front.
  if (m_absolute && m_dirs.size() > SizeT(0u) && m_dirs.at(SizeT(0u)) == "..")
    m_error = text("Invalid directory, not able to go above root");
}

String FileSystemPathA::asString() const { return assemble(m_absolute, m_dirs, m_fileName); }

String FileSystemPathA::getAbsolute(const FileSystemPathA& ref, String& out) const {
  tarvo::allocator alloc;
  if (m_error.isNotEmpty()) return text("Error in path: ").concat(m_error, alloc);
  if (ref.m_error.isNotEmpty()) return text("Error in reference path: ").concat(ref.m_error, alloc);
  if (m_absolute) {
    out = asString();
    return String();
  }
  uint32_t parents = 0;
  bool leading = true;
  m_dirs.forEach([&](const String& part) {
    leading = leading && part == "..";
    if (leading) ++parents;
  });
  // A relative ref has no root to run into, so surplus ".." are allowed there: "../../z" against
  // "a/" gives "../z".
  if (ref.m_absolute && raw(ref.m_dirs.size()) < parents)
    return text("Error while attempting to derive relative path: not a sufficient number of parent directories");

  Dirs list(ref.m_dirs);
  m_dirs.forEach([&](const String& part) {
    // A ".." already at the back of list cannot be cancelled, so another one is added after it.
    if (part == ".." && list.size() > SizeT(0u) && !(list.back() == ".."))
      list.pop_back();
    else
      list.push_back(part);
  });
  out = assemble(ref.m_absolute, list, m_fileName);
  return String();
}

tarvo::vector<FileSystemPathA> FileSystemPathA::globList(const String& pattern) {
  tarvo::vector<FileSystemPathA> result(tarvo::AllocateNotInitialize{}, SizeT(0u));
  FlagStack::FlagStackGuard scope;
  // A private NUL-terminated copy: the pattern's own buffer may be shared.
  String spec(pattern.raw_data(), pattern.length(), tarvo::allocator());
  TARVO_CHECK(143, result);
  uint32_t n = raw(spec.length());
  bool directoriesOnly = false;
  if (n > 0 && spec.raw_data()[n - 1] == '/') {
    directoriesOnly = true;
    --n;
  }
  const char* p = spec.c_str();
  TARVO_CHECK(151, result);
  if (p == nullptr) return result;
  uint32_t slash = n;
  for (uint32_t i = n; i-- > 0;) {
    if (p[i] == '/') {
      slash = i;
      break;
    }
  }
  String directory = slash == n ? text(".") : String(p, SizeT(slash), tarvo::allocator());
  String name = slash == n ? String(p, SizeT(n), tarvo::allocator())
                           : String(p + slash + 1, SizeT(n - slash - 1), tarvo::allocator());
  TARVO_CHECK(163, result);
  const bool here = slash == n;
  const char* dirText = directory.c_str();
  const char* namePattern = name.c_str();
  TARVO_CHECK(167, result);
  if (dirText == nullptr || namePattern == nullptr) return result;

  DirCloser dir{opendir(dirText)};
  if (dir.dir == nullptr) return result;
  tarvo::allocator alloc;
  while (dirent* entry = readdir(dir.dir)) {
    const char* entryName = entry->d_name;
    // A pattern such as "*" would match these two as well.
    if (std::strcmp(entryName, ".") == 0 || std::strcmp(entryName, "..") == 0) continue;
    if (fnmatch(namePattern, entryName, 0) != 0) continue;
    String entryPath = here ? text(entryName) : directory.concat("/", alloc).concat(entryName, alloc);
    // On an error the entries gathered so far are returned, and DirCloser still closes the
    // directory.
    TARVO_CHECK(178, result);
    const char* entryText = entryPath.c_str();
    struct stat info;
    if (entryText == nullptr || stat(entryText, &info) != 0) continue;
    // The added slash makes normalize store the name in m_dirs and leave m_fileName empty.
    if (S_ISDIR(info.st_mode))
      entryPath = entryPath.concat("/", alloc);
    else if (directoriesOnly)
      continue;
    FileSystemPathA item;
    item.normalize(entryPath, false);
    TARVO_CHECK(188, result);
    result.push_back(std::move(item));
    TARVO_CHECK(190, result);
  }
  return result;
}
