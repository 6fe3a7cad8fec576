/*
 * Keeps shared records of source files by path and turns a location into the prefix printed before
 * a message. get looks a path up in the registry and adds a record on a miss; ErrPrefix formats
 * through formatPrefix, which takes the short name from the file record. Name and prefix are both
 * cached in mutable members.
 */
#include "general/source_location.h"

#include <cstdio>

namespace {

constexpr const char kNoLocation[] = "<NO LOCATION>";

// Built on first use, so a static initialiser of any unit may already register a path.
SourceFile::Registry& registry() {
  static SourceFile::Registry map;
  return map;
}

}  // namespace

SourceFile::Registry& SourceFile::s_map = registry();

tarvo::Handle<SourceFile> SourceFile::get(const tarvo::basic_string<char>& path) {
  using Str = tarvo::basic_string<char>;
  Str key = path;
  if (path.length() > Str::size_type(2u) && path.at(Str::size_type(0u)) == '.' && path.at(Str::size_type(1u)) == '/')
    key = path.substr(Str::size_type(2u), Str::npos());
  // Taken from the function, not through s_map, which may still be unbound when another unit's
  // static initialiser calls this.
  Registry& map = registry();
  Registry::iterator found = map.find(key);
  if (!(found == map.end())) return found->value;

  FlagStack::FlagStackGuard scope;
  tarvo::allocator current;
  tarvo::Handle<SourceFile> record(current->allocate_and_construct<SourceFile, int>(1, key));
  TARVO_CHECK(31, tarvo::Handle<SourceFile>());
  if (!record) return {};
  map.insert(key, record);
  TARVO_CHECK(34, tarvo::Handle<SourceFile>());
  return record;
}

tarvo::basic_string<char> SourceFile::file_name_only() const {
  if (m_name.isNotEmpty()) return m_name;
  if (m_path.isEmpty()) return {};
  using Str = tarvo::basic_string<char>;
  const char* p = m_path.raw_data();
  // Ends just past the last separator: 8 for "src/lib/a.vn", giving "a.vn". A path ending in a
  // separator gives an empty name, which is not cached.
  uint32_t start = m_path.length().v();
  while (start > 0 && p[start - 1] != '/' && p[start - 1] != '\\') --start;
  Str name = m_path.substr(Str::size_type(start), Str::npos());
  if (name.isNotEmpty()) m_name = name;
  return name;
}

tarvo::basic_string<char> SourceLocation::file_name_only() const {
  if (!m_file) return tarvo::basic_string<char>();
  return m_file->file_name_only();
}

const char* SourceLocation::ErrPrefix() const {
  // A begin line without a file is still printed, with an empty name, as in "<:3/5-9>".
  if (m_beginLine == 0 && (!m_file || m_file->m_path.isEmpty())) return kNoLocation;
  // A non-empty prefix counts as current, so code that changes the file, line or column fields
  // afterwards must clear m_prefix[0].
  if (m_prefix[0] != '\0') [[likely]]
    return m_prefix;
  return formatPrefix();
}

const char* SourceLocation::formatPrefix() const {
  tarvo::basic_string<char> name = file_name_only();
  int length = static_cast<int>(name.length().v());
  const char* text = name.raw_data() != nullptr ? name.raw_data() : "";
  if (m_endLine == m_beginLine)
    std::snprintf(m_prefix, sizeof m_prefix, "<%.*s:%d/%d-%d>", length, text, m_beginLine, m_beginColumn, m_endColumn);
  else
    std::snprintf(m_prefix, sizeof m_prefix, "<%.*s:%d/%d-%d/%d>", length, text, m_beginLine, m_beginColumn,
                  m_endLine, m_endColumn);
  m_prefix[kPrefixCapacity - 1] = '\0';
  return m_prefix;
}
