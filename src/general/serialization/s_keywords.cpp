/*
 * Keeps the two-way mapping between field names and their 16-bit stream codes, and fills it while
 * the module loads. Building the keyword table first sets up the registry, then sends each name
 * and code through Keyword::New to create, which records them in both directions. Reading a
 * keyword from a stream later goes the other way, with decodeName asking decode for the name of a
 * code. Failures are signalled through raise, after which the function hands its caller a failure
 * value.
 */
#include "general/serialization/s_keywords.h"

#include <cstdio>

namespace {

// The failures of this file, each with the engine line written into its log line.
constexpr const char* kFile = "s_keywords";
constexpr int kLineInvalidCode = 31;
constexpr int kLineConfirmCode = 37;
constexpr int kLineConfirmIndex = 43;
constexpr int kLineNotFound = 105;
constexpr int kLineNoCode = 116;
constexpr int kLineOutOfRange = 120;
constexpr int kLineNotDeclared = 126;
constexpr int kLineInvalidName = 136;

// Cold and out of line, so that building a message does not weigh on the callers' normal path.
template <typename... P>
[[gnu::cold, gnu::noinline]] void raise(int line, P... parts) {
  ErrorStack::instance().signalError<CAssertFailed>(kFile, line, parts...);
}

}  // namespace

// ---- Keyword --------------------------------------------------------------------------

bool Keyword::refuseCode(uint16_t code) {
  raise(kLineInvalidCode, "Stream shows invalid keyword ID ", static_cast<unsigned short>(code));
  return false;
}

// Code and index are refused separately because confirm checks the code first: when the code
// differs, the index is still unread in the stream.
bool Keyword::refuseConfirmCode(uint16_t code) const {
  raise(kLineConfirmCode, "Keyword confirmation failed in stream, for keyword ", *this, " but found ID ",
        static_cast<unsigned short>(code), " instead");
  return false;
}

bool Keyword::refuseConfirmIndex(uint64_t index) const {
  raise(kLineConfirmIndex, "Keyword confirmation failed in stream for keyword ", *this, " but found index ",
        static_cast<unsigned long>(index));
  return false;
}

// Defined here because Keyword::read stands in the header ahead of KeywordRegistry and cannot call
// it there.
tarvo::basic_string<char> Keyword::decodeName(uint16_t code) { return KeywordRegistry::instance().decode(code); }

Keyword Keyword::New(const char* name, uint16_t code) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(48, Keyword());
  tarvo::basic_string<char> text(name, tarvo::basic_string<char>::strlen(name), tarvo::allocator());
  TARVO_BARRIER(50, Keyword());
  KeywordRegistry::instance().create(text, code);
  TARVO_BARRIER(52, Keyword());
  return Keyword(text, code);
}

int Keyword::compare(const Keyword& other) const {
  if (m_code != other.m_code) return m_code < other.m_code ? -1 : 1;
  // Member__3 against Member: both codes are 1 and only the left is indexed, so the result is 1.
  // Indexes are compared only when both sides have one.
  if (m_indexed != other.m_indexed) return m_indexed ? 1 : -1;
  if (!m_indexed || m_index == other.m_index) return 0;
  return m_index < other.m_index ? -1 : 1;
}

tarvo::basic_string<char> Keyword::toString() const {
  if (!m_indexed) return m_name;
  // The longest suffix is two underscores, 20 digits and the terminating zero, 23 bytes in all.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "__%llu", static_cast<unsigned long long>(m_index));
  return m_name.concat(suffix, m_name.isEmpty() ? tarvo::allocator() : m_name.getAllocator());
}

// ---- KeywordRegistry ------------------------------------------------------------------

KeywordRegistry::KeywordRegistry() : m_names(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(1u)) {
  FlagStack::FlagStackGuard scope;
  m_codes.insert(tarvo::basic_string<char>(), 0);
  m_names.push_back(tarvo::basic_string<char>());
}

void KeywordRegistry::create(const tarvo::basic_string<char>& name, uint16_t code) {
  FlagStack::FlagStackGuard scope;
  auto at = m_codes.end();
  const bool entered = m_codes.insert(name, code, at);
  TARVO_BARRIER(82);
  // A known name stops here, so its second code gets no slot in m_names.
  if (!entered) return;
  const tarvo::int_e<unsigned int> slot(static_cast<unsigned int>(code));
  // Slots are addressed by code. When Version (1025) follows InvocationCount (92), the vector
  // grows from 93 to 1026 entries, and slots 93 to 1024 stay empty.
  if (!(slot < m_names.size())) {
    m_names.resize(slot + tarvo::int_e<unsigned int>(1u));
    TARVO_BARRIER(87);
  }
  m_names.at(slot) = name;
}

uint16_t KeywordRegistry::encode(const tarvo::basic_string<char>& name) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(94, Keyword::kNoCode);
  auto at = m_codes.find(name);
  if (at == m_codes.end()) [[unlikely]] {
    raise(kLineNotFound, "Keyword ", name, " not found");
    return Keyword::kNoCode;
  }
  return at->value;
}

tarvo::basic_string<char> KeywordRegistry::decode(uint16_t code) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(105, tarvo::basic_string<char>());
  if (code == Keyword::kNoCode) [[unlikely]] {
    raise(kLineNoCode, "Keyword ID (kw_id)-1 is not permitted");
    return {};
  }
  const tarvo::int_e<unsigned int> slot(static_cast<unsigned int>(code));
  if (!(slot < m_names.size())) [[unlikely]] {
    raise(kLineOutOfRange, "Keyword ID ", static_cast<unsigned short>(code),
          " falls outside of the registration range below ", static_cast<unsigned int>(m_names.size().v()));
    return {};
  }
  const tarvo::basic_string<char>& name = m_names.at(slot);
  // An empty slot marks a gap between registered codes; code 0 is exempt because its registered
  // name is itself empty.
  if (code != 0 && name.isEmpty()) [[unlikely]] {
    raise(kLineNotDeclared, "Keyword ID ", static_cast<unsigned short>(code), " is within range but was not declared");
    return {};
  }
  return name;
}

bool KeywordRegistry::check_valid(const tarvo::basic_string<char>& name) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(126, false);
  if (m_codes.find(name) == m_codes.end()) [[unlikely]] {
    raise(kLineInvalidName, "Invalid keyword ", name);
    return false;
  }
  return true;
}

// ---- kw -------------------------------------------------------------------------------

kw::kw() {
  // The registry is complete before this constructor ends, so at exit it is destroyed after the
  // table.
  KeywordRegistry& registry = KeywordRegistry::instance();
  m_entries[RootKeyword] = Keyword(registry.decode(0), 0);
  m_entries[RootKeyword].m_index = Keyword::kNoIndex;
  // Expanded from the same list as kCodes, so one entry number selects a matching pair: entry 93
  // is Version with code 1025.
  static constexpr const char* kNames[kEntryCount] = {
      "",
#define TARVO_KW_NAME(name, code) #name,
      TARVO_KEYWORD_TABLE(TARVO_KW_NAME)
#undef TARVO_KW_NAME
  };
  for (unsigned entry = 1; entry < kEntryCount; ++entry) m_entries[entry] = Keyword::New(kNames[entry], kCodes[entry]);
}

namespace {
// The table is built when the module is loaded, before any stream is touched.
[[maybe_unused]] const kw& g_tableAtLoad = kw::instance();
}  // namespace
