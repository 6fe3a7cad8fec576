/*
 * Renders elements as binary and text, parses the text back, compares elements, and keeps the
 * process-wide table of schemes that make and destroy them. Writer and parser share one layout, an
 * 8-byte header followed by the data, so a change to one must be made in the other. The parser
 * reads the header, has the scheme build an element of the declared size, fills it in place, and
 * checks a prefixed text by rendering the element again. Scheme lookups call Init first, since a
 * slot can be used only once the table is filled.
 */
#include "eval/crypto_element.h"

#include <sodium/utils.h>

#include <cstring>

#include "eval/crypto_scheme_sodium.h"
#include "general/containers/tarvo_secure_buffer.h"
#include "general/hex.h"
#include "general/run_budget.h"

namespace {

constexpr const char* kFile = "eval/crypto_element";
// Lines named in this module's notes and errors.
constexpr int kLineValidate = 150;
constexpr int kLineSchemeBarrier = 127;
constexpr int kLineSchemeInvalid = 130;
constexpr int kLineParse = 312;

struct KindName {
  CE_Kind kind;
  const char* name;
};
constexpr KindName kKindNames[] = {
    {CE_Kind::PUBKEY_SIGN, "PUBKEY_SIGN"},       {CE_Kind::SECKEY_SIGN, "SECKEY_SIGN"},
    {CE_Kind::PUBKEY_ENCRYPT, "PUBKEY_ENCRYPT"}, {CE_Kind::SECKEY_ENCRYPT, "SECKEY_ENCRYPT"},
    {CE_Kind::SIGNATURE, "SIGNATURE"},           {CE_Kind::ENCRYPTED_DATA, "ENCRYPTED_DATA"},
};

template <typename... P>
[[gnu::cold, gnu::noinline]] void parseFailed(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineParse, parts...);
}

// The table of schemes: slot i holds the scheme with id i. Released at exit, last slot
// first; an empty table is filled again should anything ask after that.
struct SchemeTable {
  tarvo::Handle<CryptoSchemeBase> slots[CryptoSchemeBase::kTableSize];
  // The highest id in use; 0 marks an empty table, which is what Init tests.
  unsigned short maxId = 0;
  ~SchemeTable() {
    maxId = 0;
    for (int i = CryptoSchemeBase::kTableSize - 1; i >= 0; --i) slots[i] = nullptr;
  }
};
SchemeTable& schemeTable() {
  // A local static, so the table is constructed on first use, however early in loading that comes.
  static SchemeTable table;
  return table;
}

uint32_t readLittle32(const unsigned char* p) {
  // Bytes 4C 00 00 00 give 76 whatever the machine's byte order. Each byte is widened before its
  // shift, as a byte promoted to int could be shifted into the sign bit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// ---- kinds ------------------------------------------------------------------------------

const char* CE_KindToString(CE_Kind kind) {
  for (const KindName& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "INVALID";
}

CE_Kind CE_KindFromString(const tarvo::basic_string<unsigned char>& text) {
  const size_t length = text.length().v();
  // Lengths are compared before the bytes, so memcmp stays inside both texts and a mere beginning
  // such as PUBKEY matches nothing.
  for (const KindName& k : kKindNames)
    if (std::strlen(k.name) == length && length != 0 && std::memcmp(k.name, text.raw_data(), length) == 0)
      return k.kind;
  return CE_Kind::INVALID;
}

// ---- the element ------------------------------------------------------------------------

unsigned short CryptoElement::schemeId() const { return m_scheme->schemeId(); }

void CryptoElement::destroy() { m_scheme->Destroy(this); }

tarvo::basic_string<char> CryptoElement::humanReadablePrefix() const {
  return m_scheme->humanReadableTag() + "-" + CE_KindToString(m_kind);
}

uint32_t CryptoElement::binaryRepresentationLength() const { return dataSize() + 8; }

// The caller provides dataSize() + 8 bytes at out. A PUBKEY_SIGN element of scheme 1 starts 2B 01
// 01 00 20 00 00 00, and its 32 key bytes follow, 40 in all.
void CryptoElement::representAsBinary(unsigned char* out) const {
  const uint32_t size = dataSize();
  const unsigned short id = schemeId();
  out[0] = 0x2B;
  out[1] = static_cast<unsigned char>(static_cast<int32_t>(m_kind) & 0xFF);
  out[2] = static_cast<unsigned char>(id);
  out[3] = static_cast<unsigned char>(id >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<unsigned char>(size >> (8 * i));
  if (size != 0) std::memcpy(out + 8, data(), size);
}

tarvo::basic_string<char> CryptoElement::VisualizePermissive() const {
  // No entry barrier: with an error pending the hex formatter gives no digits.
  const String prefix = humanReadablePrefix();
  tarvo::secure_buffer binary(binaryRepresentationLength());
  if (binary.data() == nullptr) return String();
  representAsBinary(binary.data());
  String digits = HexPrint(binary.data(), binary.size());
  const uint32_t prefixLength = prefix.length().v();
  const uint32_t digitCount = digits.length().v();
  String text;
  // Two bars are added to the prefix and digits: with the 15 characters of SX1-PUBKEY_SIGN and 80
  // digits for 40 bytes, the text is 97 long.
  char* p = text.reserve_for_length(tarvo::int_e<unsigned int>(prefixLength + 2 + digitCount), tarvo::allocator());
  if (p != nullptr) {
    p[0] = '|';
    std::memcpy(p + 1, prefix.raw_data(), prefixLength);
    p[1 + prefixLength] = '|';
    if (digitCount != 0) std::memcpy(p + 2 + prefixLength, digits.raw_data(), digitCount);
  }
  // The digits may spell out a secret key, so this copy is zeroed before its buffer goes; the
  // returned text still holds them and is the caller's to wipe.
  wipeText(digits);
  return text;
}

tarvo::basic_string<char> CryptoElement::Visualize() const {
  // Decided by kind alone, before the data is read, so a secret key's digits are not even produced
  // here.
  if (const char* hidden = hiddenText(m_kind)) return String(hidden, String::strlen(hidden), tarvo::allocator());
  return VisualizePermissive();
}

bool CryptoElement::equals_impl(const CryptoElement& other) const {
  const uint32_t a = dataSize(), b = other.dataSize();
  return a == b && (a == 0 || std::memcmp(data(), other.data(), a) == 0);
}

bool CryptoElement::less_impl(const CryptoElement& other) const {
  const uint32_t a = dataSize(), b = other.dataSize();
  // Only the common length is compared; on a tie the shorter one is less. So 01 FF comes before
  // 02, and 01 02 before 01 02 00.
  const uint32_t n = a < b ? a : b;
  const int order = n == 0 ? 0 : std::memcmp(data(), other.data(), n);
  if (order != 0) return order < 0;
  return a < b;
}

bool CryptoElement::equals(const CryptoElement& a, const CryptoElement& b) {
  if (&a == &b) return true;
  if (a.m_kind != b.m_kind || a.schemeId() != b.schemeId()) return false;
  return a.equals_impl(b);
}

bool CryptoElement::less(const CryptoElement& a, const CryptoElement& b) {
  if (&a == &b) return false;
  // This order agrees with equals: two elements of which neither is less have the same scheme id,
  // kind and data.
  if (a.schemeId() != b.schemeId()) return a.schemeId() < b.schemeId();
  if (a.m_kind != b.m_kind) return a.m_kind < b.m_kind;
  return a.less_impl(b);
}

void CryptoElement::validate(CE_Kind kind, const CryptoSchemeBase* scheme) const {
  FlagStack::FlagStackGuard guard;
  TARVO_BARRIER(149);
  // Schemes are compared by address, not by id. The message below reads the id through scheme, so
  // scheme must not be null.
  if (m_kind == kind && m_scheme == scheme) [[likely]]
    return;
  ErrorStack::instance().signalError<CExceptionError>(
      kFile, kLineValidate, "Invalid crypto element for type ", static_cast<int>(kind), " (has ",
      static_cast<int>(m_kind), ") scheme id ", static_cast<unsigned>(scheme->schemeId()), "(has ",
      static_cast<unsigned>(schemeId()), ")");
}

void wipeText(tarvo::basic_string<char>& text) {
  // Zeroes the buffer in place, so another string sharing it would see its own text change;
  // sodium_memzero is used because a plain memset before a release may be optimized away.
  if (text.isNotEmpty()) sodium_memzero(const_cast<char*>(text.raw_data()), text.length().v());
  text = tarvo::basic_string<char>();
}

// ---- the scheme table -------------------------------------------------------------------

void CryptoSchemeBase::Init() {
  SchemeTable& table = schemeTable();
  if (table.maxId != 0) [[likely]]
    return;
  // The table outlives every caller's allocator: its scheme comes from the process-wide one.
  CryptoScheme_Sodium_X1* scheme =
      tarvo::AllocatorStack::processWide()->allocate_and_construct<CryptoScheme_Sodium_X1>(1);
  if (scheme == nullptr) return;  // the allocator's error stands
  table.slots[1] = scheme;
  // Set last: after a failed allocation it is still 0, and the next Init tries again.
  table.maxId = 1;
}

namespace {
// The table is set up when the library is loaded: set up by the first run that asked for a
// scheme, its scheme was counted against that run.
[[maybe_unused]] const bool g_schemesAtLoad = (CryptoSchemeBase::Init(), true);
}  // namespace

tarvo::Handle<CryptoSchemeBase> CryptoSchemeBase::getSchemeByID(unsigned short id) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineSchemeBarrier);
    return {};
  }
  Init();
  SchemeTable& table = schemeTable();
  // Slot 0 is not filled, so id 0 needs its own test. With maxId 1 only id 1 passes, and if Init
  // could not fill the table no id does.
  if (id == 0 || id > table.maxId) [[unlikely]] {
    ErrorStack::instance().signalError<CExceptionError>(kFile, kLineSchemeInvalid, "CryptoScheme ID ", id,
                                                        " is not valid");
    return {};
  }
  return table.slots[id];
}

tarvo::Handle<CryptoSchemeBase> CryptoSchemeBase::Default() {
  Init();
  return schemeTable().slots[1];
}

void CryptoSchemeBase::Destroy(CryptoElement* element) {
  // The wipe comes before the destructor because finding the data and its size takes virtual calls
  // on a living element.
  sodium_memzero(element->data(), element->dataSize());
  // The element remembers its allocator; the handle keeps it alive past the destructor.
  tarvo::allocator owner(element->getAllocator());
  // Casting to void* this way yields the start of the most derived object, which is the address
  // the block was allocated at. It needs the object's type information, so it too must precede the
  // destructor.
  void* block = dynamic_cast<void*>(element);
  element->~CryptoElement();
  if (owner) owner->deallocate_super(block);
  else ::operator delete(block);
}

// ---- the text parser ----------------------------------------------------------------------

CryptoElement* CryptoSchemeBase::ParseString(const String& text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(212, nullptr);
  const char* all = text.c_str();
  TARVO_BARRIER(214, nullptr);
  const uint64_t total = text.length().v();
  // The hex part follows the last bar, or is the whole text.
  uint64_t start = 0;
  bool prefixed = false;
  // Searching from the end puts start just after the last bar: in a 97-character PUBKEY_SIGN text
  // that bar is at index 16, start becomes 17, and 80 hex digits remain.
  for (uint64_t i = total; i > 0; --i) {
    if (all[i - 1] == '|') {
      start = i;
      prefixed = true;
      break;
    }
  }
  const char* hex = all + start;
  const uint64_t hexLength = total - start;
  if (hexLength < 8) {
    parseFailed("Failed to parse string into a crypto element -- too short");
    return nullptr;
  }

  // Sixteen digits make the 8 header bytes, and the extra zero ends the text for HexParse. A hex
  // part of 8 to 15 digits is copied only as far as it goes.
  char headerDigits[17] = {};
  std::memcpy(headerDigits, hex, hexLength < 16 ? hexLength : 16);
  unsigned char header[8];
  HexParse(headerDigits, header, 8);
  TARVO_BARRIER(237, nullptr);

  const CE_Kind kind = static_cast<CE_Kind>(header[1]);
  // The header must be as representAsBinary writes it for kinds 1 to 6 and scheme id 1, low byte
  // first, which is why the lookup below can ask for a constant id.
  if (header[0] != 0x2B || header[1] < 1 || header[1] > 6 || header[2] != 1 || header[3] != 0) {
    parseFailed("Invalid prefix in crypto element string");
    return nullptr;
  }
  tarvo::Handle<CryptoSchemeBase> scheme = getSchemeByID(1);
  TARVO_BARRIER(245, nullptr);

  // The declared size must equal half the digits less the header: 80 digits give 40 - 8 = 32. The
  // subtraction is 64-bit and unsigned, so fewer than 16 digits would wrap to a value no 32-bit
  // size can equal.
  const uint32_t declared = readLittle32(header + 4);
  // A bare header declaring 0 bytes of a fixed kind would make a key of no digits.
  if (declared != hexLength / 2 - 8 || (declared == 0 && kind != CE_Kind::ENCRYPTED_DATA)) {
    parseFailed("Invalid length in prefix in crypto element string");
    return nullptr;
  }
  // No handle holds the element yet, so once it is made each failing path below must pass it to
  // Destroy itself.
  CryptoElement* element = scheme->Construct(kind, declared);
  TARVO_BARRIER(254, nullptr);

  // The first 16 digits were the header; the rest are decoded straight into the element's block,
  // so no scratch copy of the data bytes is made.
  HexParse(hex + 16, element->data(), declared);
  // Tested by hand so that the element is given back before the barrier leaves.
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    scheme->Destroy(element);
    TARVO_BARRIER(259, nullptr);
  }

  if (prefixed) {
    // Visualize would not do here: for secret keys it gives the hidden text, which could not match
    // the input. Comparing the whole text also catches a kind name that disagrees with the header
    // and anything put before the first bar.
    String rendering = element->VisualizePermissive();
    const bool same = rendering.length().v() == total && std::memcmp(rendering.raw_data(), all, total) == 0;
    wipeText(rendering);
    if (!same || FlagStack::instance().m_errorPending) [[unlikely]] {
      scheme->Destroy(element);
      // If the rendering itself failed, its own error is pending and control leaves here; the
      // message below is for a text that merely differs.
      TARVO_BARRIER(268, nullptr);
      parseFailed("Invalid human readable prefix in crypto element string.");
      return nullptr;
    }
  }
  return element;
}
