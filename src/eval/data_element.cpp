/*
 * Carries out the value operations that need the domain behind the stored number: copying and
 * releasing owning records, comparing, rendering, typed reads and reduction by a key. Copying,
 * comparing and rendering look the domain up first and fall back to nothing done, false or empty
 * text when there is none. Typed reads compare numbers before reading, because the number alone
 * says how the 64 bytes are laid out. All element and index forms end in one call to
 * Domain::SimpleReduction; those given no context borrow a process-wide one.
 */
#include "eval/data_element.h"

#include <ostream>

#include "domains/hash_code.h"
#include "domains/integers.h"
#include "domains/intrinsic.h"
#include "domains/binary.h"
#include "domains/strings.h"
#include "domains/utf8.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "eval/value_in_message.h"
#include "general/run_budget.h"

namespace {

// The mismatch of a typed accessor: first part, domain name, " instead (", the value as shown,
// and ")".
template <typename... Location>
[[gnu::cold, gnu::noinline]] void wrongDomain(const char* first, const RTElement& value, const Location&... location) {
  // Held in a named local so the rendered text outlives the signalError call that uses it.
  // Location is either empty or one SourceLocation, which lets both accessor forms share this
  // template.
  const ShownValue rendering = shownInMessage(value);
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 23, location..., first, domainNameOf(value),
                                                 " instead (", rendering, ")");
}

// These prefixes end in a space because the domain's name follows directly.
constexpr const char* kGetInteger = "getInteger() - requires an integer domain, but have ";
constexpr const char* kGetHashCode = "getHashCode() - requires a hash code domain, but have ";
constexpr const char* kGetString = "getString() - requires a string domain, but have ";
constexpr const char* kGetUTF8 = "getUTF8() - requires a UTF-8 domain, but have ";
constexpr const char* kGetBinary = "getBinary() - requires a binary domain, but have ";

}  // namespace

// ---- copy and release of records that own something ----------------------------------------

void RTElement::copySlow(const RTElement& other) {
  // The area may be uninitialised (copy construction) or hold a released record's bytes
  // (assignment), so it is cleared before the domain builds its record; bytes past the record stay
  // zero. m_domain must already be set, since the lookup below reads it.
  std::memset(m_data, 0, kDataSize);
  if (Domain* domain = getDomain()) domain->emplaceData(other, *this);
}

// Leaves the number and the bytes as they were, so the caller must overwrite the value or end its
// life straight afterwards.
void RTElement::destroySlow() {
  if (Domain* domain = getDomain()) domain->destroyData(*this);
}

void RTElement::assignSlow(const RTElement& other) {
  const RTElement source(other);  // other may live inside the record released next
  destroySlow();
  // Must sit between the two calls: destroySlow needs the old number to release the old record,
  // copySlow the new one to build its replacement.
  m_domain = source.m_domain;
  copySlow(source);
}

// ---- domain, comparison, rendering ---------------------------------------------------------

bool RTElement::hasOrdering() const {
  Domain* domain = getDomain();
  return domain != nullptr && domain->supportsOrdering();
}

// Values of different domains are unequal without any domain being asked. With no domain behind
// the number the answer is false, even against itself.
bool RTElement::operator==(const RTElement& other) const {
  if (m_domain != other.m_domain) return false;
  Domain* domain = getDomain();
  return domain != nullptr && domain->Equals(*this, other);
}

bool RTElement::operator<(const RTElement& other) const {
  // Across domains the contents play no part: a LAMBDA (7) sorts before an IMMUTABLE_DICTIONARY
  // (11) whatever either holds.
  if (m_domain != other.m_domain) return m_domain < other.m_domain;
  Domain* domain = getDomain();
  return domain != nullptr && domain->Less(*this, other);
}

tarvo::basic_string<char> RTElement::Visualize(bool asCode) const {
  Domain* domain = getDomain();
  if (domain == nullptr) return tarvo::basic_string<char>();
  tarvo::basic_string<char> text = domain->Visualize(*this, asCode);
  // Every print of a program goes through here: the text made is its work.
  run_budget::chargeBytes(text.length().v());
  return text;
}

// Charges nothing to the run budget, unlike Visualize, which charges the length of its finished
// text.
void RTElement::VisualizeEx(VisualizeData& out, bool asCode) const {
  if (Domain* domain = getDomain()) domain->VisualizeEx(*this, out, asCode);
}

const char* domainNameOf(const RTElement& value) {
  // find is used instead of getByID, whose assertion on an out-of-range number would raise another
  // error while a message is being put together.
  const Domain* domain = DomainRegistrar::instance().find(value.domainID());
  return domain != nullptr ? domain->Name() : "?";
}

std::ostream& operator<<(std::ostream& out, const RTElement& value) {
  const tarvo::basic_string<char> text = value.Visualize(false);
  const char* chars = text.raw_data();
  // Bounded by length, so a zero byte inside the text does not end the output.
  for (unsigned int i = 0; i < text.length().v(); ++i) out << chars[i];
  return out;
}

// ---- typed access --------------------------------------------------------------------------

int64_t RTElement::getInteger() const {
  FlagStack::FlagStackGuard scope;
  // With an error already pending this returns 0 before the record is looked at. Since 0 is also a
  // legitimate number, callers tell failure from a stored zero by the pending error, not by the
  // result; the empty strings returned below are just as ambiguous.
  TARVO_BARRIER(101, 0);
  if (!matchDomain(D_Integers::instance())) [[unlikely]] {
    wrongDomain(kGetInteger, *this);
    return 0;
  }
  return D_Integers::getInt(*this);
}

int64_t RTElement::getInteger(const SourceLocation& location) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(111, 0);
  if (!matchDomain(D_Integers::instance())) [[unlikely]] {
    wrongDomain(kGetInteger, *this, location);
    return 0;
  }
  return D_Integers::getInt(*this);
}

HashCode RTElement::getHashCode() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(121, HashCode::MissingHash0);
  const D_HashCode& domain = D_HashCode::instance();
  if (!matchDomain(domain)) [[unlikely]] {
    wrongDomain(kGetHashCode, *this);
    return HashCode::MissingHash0;
  }
  return domain.c_hc(*this);
}

tarvo::basic_string<char> RTElement::getString() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(132, tarvo::basic_string<char>());
  if (!matchDomain(D_Strings::instance())) [[unlikely]] {
    wrongDomain(kGetString, *this);
    return tarvo::basic_string<char>();
  }
  return D_Strings::a_str(*this);
}

tarvo::basic_string<char> RTElement::getString(const SourceLocation& location) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(142, tarvo::basic_string<char>());
  if (!matchDomain(D_Strings::instance())) [[unlikely]] {
    wrongDomain(kGetString, *this, location);
    return tarvo::basic_string<char>();
  }
  return D_Strings::a_str(*this);
}

tarvo::utf8_string RTElement::getUTF8() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(152, tarvo::utf8_string());
  if (!matchDomain(D_UTF8::instance())) [[unlikely]] {
    wrongDomain(kGetUTF8, *this);
    return tarvo::utf8_string();
  }
  return D_UTF8::getUTF8(*this);
}

tarvo::basic_string<unsigned char> RTElement::getBinary() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(162, tarvo::basic_string<unsigned char>());
  const D_Binary& domain = D_Binary::instance();
  if (!matchDomain(domain)) [[unlikely]] {
    wrongDomain(kGetBinary, *this);
    return tarvo::basic_string<unsigned char>();
  }
  return domain.c_bin(*this);
}

// ---- element access ------------------------------------------------------------------------

RTElement RTElement::element(EvalContext& context, const RTElement& key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(175, RTElement());
  // Called only for the registry's assertion on an out-of-range number; the barrier after it then
  // stops such a value before reduction.
  getDomain();
  TARVO_BARRIER(177, RTElement());
  // Starts as NIL, which is what the caller gets if the reduction writes nothing.
  RTElement result;
  Domain::SimpleReduction(result, context, *this, key);
  // Drops whatever the reduction may have written to result before failing.
  TARVO_BARRIER(180, RTElement());
  return result;
}

RTElement RTElement::element(EvalContext& context, int key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(186, RTElement());
  const RTElement index = D_Integers::create(static_cast<long>(key));
  // Creating the key can fail too, so it is checked before the key is used.
  TARVO_BARRIER(188, RTElement());
  return element(context, index);
}

RTElement RTElement::element(EvalContext& context, const tarvo::basic_string<char>& key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(194, RTElement());
  const RTElement index = D_Strings::create(key);
  TARVO_BARRIER(196, RTElement());
  return element(context, index);
}

namespace {

// Domains whose reduction runs code: PRIMITIVE and LAMBDA (stored numbers).
constexpr DomainID kPrimitiveID = 6;
constexpr DomainID kLambdaID = 7;

[[gnu::cold, gnu::noinline]] void refuseWithoutContext(const RTElement& value) {
  ErrorStack::instance().signalError<CEvalError>(
      TARVO_FILE, 208, "Element access without an evaluation context is refused for a value of domain ",
      domainNameOf(value));
}

// The process-wide empty packet and its context, never destroyed.
EvalContext& sharedContext() {
  alignas(Packet) static unsigned char packetStorage[sizeof(Packet)];
  alignas(EvalContext) static unsigned char contextStorage[sizeof(EvalContext)];
  // Built once, on first use, under the language's guarantee for local statics. The packet comes
  // first because the context is constructed on it, and placement into static storage means no
  // destructor runs at exit.
  static EvalContext* context = [] {
    Packet* packet = ::new (static_cast<void*>(packetStorage)) Packet();
    return ::new (static_cast<void*>(contextStorage)) EvalContext(*packet, true);
  }();
  return *context;
}

}  // namespace

RTElement RTElement::element(const RTElement& key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(227, RTElement());
  // Tested before sharedContext so that a refused call does not even create the shared packet.
  // Other domains, such as a dictionary (11), go on to the ordinary reduction.
  if (m_domain == kPrimitiveID || m_domain == kLambdaID) [[unlikely]] {
    refuseWithoutContext(*this);
    return RTElement();
  }
  return element(sharedContext(), key);
}

RTElement RTElement::operator[](int key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(237, RTElement());
  const RTElement index = D_Integers::create(static_cast<long>(key));
  TARVO_BARRIER(239, RTElement());
  // Goes through the context-free element, so functions are refused here as well.
  return element(index);
}

RTElement RTElement::operator[](const tarvo::basic_string<char>& key) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(245, RTElement());
  const RTElement index = D_Strings::create(key);
  TARVO_BARRIER(247, RTElement());
  return element(index);
}

// ---- the data-less values ------------------------------------------------------------------

RTElement RTElement::True() { return RTElement(D_TRUE::instance()); }
// The number comes from the domain object, while isFalse compares with the fixed 3, so the two
// must agree; the same holds for TRUE (2) and MAX (1023).
RTElement RTElement::False() { return RTElement(D_FALSE::instance()); }
RTElement RTElement::Max() { return RTElement(D_MAX::instance()); }
