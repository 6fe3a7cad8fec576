#pragma once
// Keywords: the field names of the binary stream format. Only the 16-bit code and the
// optional 64-bit index travel on the wire; the names live in one process-wide registry and
// appear only in diagnostics. The keyword table kw holds every name the engine uses.
//
// Failures are assertion failures; every operation that can fail returns its failure value
// (false, 0xFFFF, the empty string) and follows the barrier form of error_stack.h.

#include <cstdint>

#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_binary_data.h"

class Keyword {
 public:
  static constexpr uint16_t kNoCode = 0xFFFF;
  static constexpr uint64_t kNoIndex = 0xFFFFFFFFFFFFFFFFull;

  // The name shares its buffer with the registry and the table.
  tarvo::basic_string<char> m_name;
  uint16_t m_code;
  bool m_indexed;
  uint64_t m_index;

  // No keyword: empty name, code 0xFFFF, not indexed.
  Keyword() : m_code(kNoCode), m_indexed(false), m_index(kNoIndex) {}
  Keyword(const tarvo::basic_string<char>& name, uint16_t code)
      : m_name(name), m_code(code), m_indexed(false), m_index(kNoIndex) {}

  // Registers name under code (a name registered before keeps its first code) and returns
  // the unindexed keyword with this name and code. Only the table uses it.
  static Keyword New(const char* name, uint16_t code);

  // The wire form: the code as a varnum, then the index as a varnum or the none byte.
  // False on failure ("Stream failure" from the varnum).
  template <typename Out>
  bool write(Out& out) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(42, false);
    save_varnum<uint16_t>(out, m_code);
    TARVO_BARRIER(44, false);
    if (m_indexed)
      save_varnum<uint64_t>(out, m_index);
    else
      save_varnum_none(out);
    TARVO_BARRIER(49, false);
    return true;
  }

  // Replaces this keyword by the one in the stream, its name from the registry. Fails on
  // the code 0xFFFF ("Stream shows invalid keyword ID 65535"), on an unregistered code and on
  // the varnum's failures; a failed read may leave the code set and the name empty.
  template <typename In>
  bool read(In& in) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(59, false);
    uint16_t code = 0;
    load_varnum<uint16_t>(in, code, kNoCode);
    TARVO_BARRIER(62, false);
    if (code == kNoCode) [[unlikely]]
      return refuseCode(code);
    m_code = code;
    m_name = decodeName(code);
    TARVO_BARRIER(67, false);
    uint64_t index = kNoIndex;
    load_varnum<uint64_t>(in, index, kNoIndex);
    TARVO_BARRIER(70, false);
    m_index = index;
    m_indexed = index != kNoIndex;
    return true;
  }

  // Reads a keyword and checks that it is this one, by code and index; no name is looked up.
  template <typename In>
  bool confirm(In& in) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(80, false);
    uint16_t code = 0;
    load_varnum<uint16_t>(in, code, kNoCode);
    TARVO_BARRIER(83, false);
    if (code != m_code) [[unlikely]]
      return refuseConfirmCode(code);
    uint64_t index = kNoIndex;
    load_varnum<uint64_t>(in, index, kNoIndex);
    TARVO_BARRIER(88, false);
    if (index != (m_indexed ? m_index : kNoIndex)) [[unlikely]]
      return refuseConfirmIndex(index);
    return true;
  }

  // A code other than 0xFFFF and, when indexed, an index other than all ones.
  bool check_valid() const { return m_code != kNoCode && !(m_indexed && m_index == kNoIndex); }
  // -1, 0 or 1: by code, then unindexed before indexed, then by index. Names take no part.
  int compare(const Keyword& other) const;
  // The name, and when indexed "__" and the index in decimal (Member__3). A failed
  // allocation gives the empty string.
  tarvo::basic_string<char> toString() const;

 private:
  [[gnu::cold, gnu::noinline]] static bool refuseCode(uint16_t code);
  [[gnu::cold, gnu::noinline]] bool refuseConfirmCode(uint16_t code) const;
  [[gnu::cold, gnu::noinline]] bool refuseConfirmIndex(uint64_t index) const;
  static tarvo::basic_string<char> decodeName(uint16_t code);
};

// The bracketed diagnostic form: |Member/1| or |Member/1[3]|.
template <typename SizeT>
tarvo::basic_ostream<char, SizeT>& operator<<(tarvo::basic_ostream<char, SizeT>& out, const Keyword& keyword) {
  out << "|" << keyword.m_name << "/" << static_cast<unsigned short>(keyword.m_code);
  if (keyword.m_indexed) out << "[" << static_cast<unsigned long>(keyword.m_index) << "]";
  return out << "|";
}

// As a message or note part: the text form (Member__2), as paths and annotations name
// keywords, so a failure and its path read alike. Written straight into the log, which
// never allocates.
inline void writeMessagePart(tarvo::LogStream& log, const Keyword& keyword) {
  log << keyword.m_name;
  if (keyword.m_indexed) log << "__" << static_cast<unsigned long>(keyword.m_index);
}

// Names to codes and back. One process-wide registry that only grows; it starts with the
// empty name as code 0.
class KeywordRegistry {
 public:
  static KeywordRegistry& instance() {
    static KeywordRegistry registry;
    return registry;
  }

  // Registers name under code. A name registered before keeps its first code, silently.
  void create(const tarvo::basic_string<char>& name, uint16_t code);
  // The code of a registered name; otherwise "Keyword <name> not found" and 0xFFFF.
  uint16_t encode(const tarvo::basic_string<char>& name);
  // The name of a registered code, sharing its buffer; code 0 gives the empty name. Fails
  // with "Keyword ID (kw_id)-1 is not permitted" for 0xFFFF, "Keyword ID <code> falls
  // outside of the registration range below <size>" and "Keyword ID <code> is within range
  // but was not declared", returning the empty string.
  tarvo::basic_string<char> decode(uint16_t code);
  // Whether name is registered; otherwise "Invalid keyword <name>" and false.
  bool check_valid(const tarvo::basic_string<char>& name);

  KeywordRegistry(const KeywordRegistry&) = delete;
  KeywordRegistry& operator=(const KeywordRegistry&) = delete;

 private:
  KeywordRegistry();

  tarvo::map<tarvo::basic_string<char>, unsigned short> m_codes;
  // Name by code; codes not registered below the highest one hold the empty string.
  tarvo::vector<tarvo::basic_string<char>> m_names;
};

// The keyword table: entry, name and code, in table order. Codes 1-92 name the fields of
// stream descriptions, 1025-1035 the stream header and the top-level value; the header codes
// run Object, Depth, Items although the header lists String, Binary, Depth, Items, Object.
#define TARVO_KEYWORD_TABLE(X)                                                                        \
  X(Member, 1) X(Size, 2) X(ArrayMember, 3) X(Key, 4) X(Value, 5) X(Id, 6) X(Data, 7) X(Start, 8)    \
  X(Length, 9) X(Indicator, 10) X(Contents, 11) X(ContextID, 12) X(SeriesID, 13) X(IsLocal, 14)      \
  X(Base, 15) X(Arguments, 16) X(IsArray, 17) X(Year, 18) X(Month, 19) X(Day, 20) X(Hour, 21)        \
  X(Minute, 22) X(Second, 23) X(NanoSecond, 24) X(Time, 25) X(Kind, 26) X(Schema, 27)                \
  X(DerivedSize, 28) X(Sub, 29) X(Root, 30) X(Set, 31) X(CachedHash, 32) X(CalcedHash, 33)           \
  X(Hash, 34) X(Location, 35) X(Leaf, 36) X(Node, 37) X(NoTerminal, 38) X(NoBranch, 39) X(File, 40)  \
  X(LineBegin, 41) X(ColBegin, 42) X(LineEnd, 43) X(ColEnd, 44) X(OddBit, 45) X(Element, 46)         \
  X(Elements, 47) X(Map, 48) X(Members, 49) X(CodeID, 50) X(Globals, 51) X(Transactions, 52)         \
  X(RandGenerator, 53) X(TestMode, 54) X(Secure, 55) X(ReadOnly, 56) X(Signed, 57) X(Name, 58)       \
  X(EntryPoint, 59) X(Properties, 60) X(Str, 61) X(Elems, 62) X(Type, 63) X(Vector, 64)              \
  X(Extra, 65) X(PtrType, 66) X(PtrState, 67) X(PtrID, 68) X(PtrObject, 69) X(ArrayIndex, 70)        \
  X(ArrayActualSize, 71) X(TerminalLeaf, 72) X(Branch, 73) X(Mask, 74) X(PrefixLen, 75)              \
  X(MaskLen, 76) X(IsBlinded, 77) X(IsRecursivelyBlinded, 78) X(HashShapeVmin, 79)                   \
  X(HashShapeVmaj, 80) X(HashType, 81) X(HashCode, 82) X(Metadata, 83) X(StringData, 84)             \
  X(Color, 85) X(Left, 86) X(Right, 87) X(GrabbedPrimitives, 88) X(IsNilable, 89)                    \
  X(Normalized, 90) X(TransactionKind, 91) X(InvocationCount, 92) X(Version, 1025)                   \
  X(VersionMajor, 1026) X(VersionMinor, 1027) X(LimitStringMax, 1028) X(LimitBinaryMax, 1029)        \
  X(LimitObjectMax, 1030) X(LimitDepthMax, 1031) X(LimitItemsMax, 1032) X(TopData, 1033)             \
  X(Limits, 1034) X(Top, 1035) X(A, 50000) X(B, 50001)

// The table: entry 0 is the root keyword (empty name, code 0) that names a stream's root
// object; entries 1-105 follow TARVO_KEYWORD_TABLE. Built when the module is loaded, read-only
// afterwards. A stream description names an entry as kw::get(kw::Member).
class kw {
 public:
  enum Entry : unsigned {
    RootKeyword = 0,
#define TARVO_KW_ENTRY(name, code) name,
    TARVO_KEYWORD_TABLE(TARVO_KW_ENTRY)
#undef TARVO_KW_ENTRY
        kEntryCount
  };

  // The code of each entry, known without the table.
  static constexpr uint16_t kCodes[kEntryCount] = {
      0,
#define TARVO_KW_CODE(name, code) code,
      TARVO_KEYWORD_TABLE(TARVO_KW_CODE)
#undef TARVO_KW_CODE
  };

  static const kw& instance() {
    static const kw s_singleton;
    return s_singleton;
  }
  static const Keyword& get(Entry entry) { return instance().m_entries[entry]; }

  kw(const kw&) = delete;
  kw& operator=(const kw&) = delete;

 private:
  kw();
  Keyword m_entries[kEntryCount];
};
