#pragma once
// RTElement: the run-time value. A domain number and a 64-byte inline area holding the
// record of that domain (domains/domain.h); the value interprets nothing itself and asks
// its domain for everything. Values are plain data to their users: copied, assigned and
// destroyed freely, never allocating for themselves. A record holding shared objects
// holds them by counted handles, which the domain's copy and release attach and detach.
//
// Bytes of the area beyond the record are always zero. Values of domains whose record owns
// nothing (NIL, TRUE, FALSE, MAX, INTEGER, ...) are copied and destroyed without a call
// into their domain.
//
// Failing operations follow the barrier form of error_stack.h: entered with an error
// pending they add "Error barrier was hit" and return their failure value.

#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <utility>

#include "domains/domain.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_utf8string.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/crypto_hash.h"
#include "general/source_location.h"

class alignas(8) RTElement {
 public:
  static constexpr size_t kDataSize = 64;

  // NIL.
  RTElement() : m_domain(kNilID) { std::memset(m_data, 0, kDataSize); }
  // An empty value of domain: cleared area, then the domain's initData.
  explicit RTElement(Domain& domain) : m_domain(domain.id()) {
    std::memset(m_data, 0, kDataSize);
    domain.initData(*this);
  }
  // A value of domain whose record R is made from args in place of initData's, for
  // creators that fill the whole record at once.
  template <typename R, typename... Args>
  RTElement(Domain& domain, std::in_place_type_t<R>, Args&&... args) : m_domain(domain.id()) {
    static_assert(sizeof(R) <= kDataSize && alignof(R) <= 8, "a record fits the inline area");
    std::memset(m_data, 0, kDataSize);
    ::new (static_cast<void*>(m_data)) R(std::forward<Args>(args)...);
  }
  RTElement(const RTElement& other) : m_domain(other.m_domain) {
    if (DomainRegistrar::instance().plainRecord(m_domain)) [[likely]] {
      std::memcpy(m_data, other.m_data, kDataSize);
      return;
    }
    copySlow(other);
  }
  ~RTElement() {
    if (!DomainRegistrar::instance().plainRecord(m_domain)) [[unlikely]]
      destroySlow();
  }
  // Assigning a value to itself does nothing. Otherwise the source is copied before the old
  // record is released, so a value may be assigned a part of itself.
  RTElement& operator=(const RTElement& other) {
    if (this == &other) [[unlikely]]
      return *this;
    const DomainRegistrar& registrar = DomainRegistrar::instance();
    if (registrar.plainRecord(m_domain) && registrar.plainRecord(other.m_domain)) [[likely]] {
      m_domain = other.m_domain;
      std::memcpy(m_data, other.m_data, kDataSize);
      return *this;
    }
    assignSlow(other);
    return *this;
  }

  // ---- domain --------------------------------------------------------------------------

  // The value's domain; for a number outside 1 to 1023 the registry's assertion and null.
  Domain* getDomain() const { return DomainRegistrar::instance().getByID(m_domain); }
  DomainID domainID() const { return m_domain; }
  // Same number as domain's; the table is not consulted.
  bool matchDomain(const Domain& domain) const { return m_domain == domain.id(); }
  bool hasOrdering() const;

  // ---- comparison and rendering --------------------------------------------------------

  // Same number and the domain's Equals.
  bool operator==(const RTElement& other) const;
  // By number (signed), then the domain's Less: NIL first, MAX after everything.
  bool operator<(const RTElement& other) const;

  // The domain's rendering; asCode asks for program text.
  tarvo::basic_string<char> Visualize(bool asCode) const;
  // The domain's pieces appended to a rendering under construction.
  void VisualizeEx(VisualizeData& out, bool asCode) const;

  // ---- typed access --------------------------------------------------------------------
  // Each checks the domain; on a mismatch the evaluation error "<accessor>() - requires
  // <kind> domain, but have " + domain name + " instead (" + shownInMessage(value) + ")" and a line
  // feed (at location when one is given), and its failure value.

  // The number of an INTEGER value; 0 on failure.
  int64_t getInteger() const;
  int64_t getInteger(const SourceLocation& location) const;
  // The hash code (digest and metadata) of a HASH_CODE value; the missing hash on failure.
  HashCode getHashCode() const;
  // The string of a STRING value, sharing its buffer; the empty string on failure.
  tarvo::basic_string<char> getString() const;
  tarvo::basic_string<char> getString(const SourceLocation& location) const;
  // The text of a UTF8 value, sharing its buffer; the empty text on failure.
  tarvo::utf8_string getUTF8() const;
  // The bytes of a BINARY value, sharing its buffer; the empty byte string on failure.
  tarvo::basic_string<unsigned char> getBinary() const;

  // ---- element access -------------------------------------------------------------------
  // The value reduced by key as a program's call or index would (Domain::SimpleReduction);
  // NIL when the domain gives nothing or on failure ("Error barrier was hit").

  RTElement element(EvalContext& context, const RTElement& key) const;
  RTElement element(EvalContext& context, int key) const;
  RTElement element(EvalContext& context, const tarvo::basic_string<char>& key) const;

  // ---- dictionary update (domains/immutable_dictionary.cpp) -----------------------------
  // A new dictionary: this one with key bound to value, a NIL value removing it
  // (D_ImmutableDictionary::immutableAdd); this value is unchanged. Any domain but
  // IMMUTABLE_DICTIONARY (arrays included) is refused: "Trying to add element to a value
  // which is not a dictionary or array". NIL on failure.
  RTElement set(const RTElement& key, const RTElement& value) const;
  RTElement set(int key, const RTElement& value) const;
  RTElement set(const tarvo::basic_string<char>& key, const RTElement& value) const;

  // ---- content hash ---------------------------------------------------------------------
  // The digest of the value's hashing form ("Id" as 4 bytes, then the record's feed) under
  // metadata's hash type; the missing hash on failure (general/helpers.h).

  HashCode getHash(const HashCode::Metadata& metadata) const;
  // The root hash of a BLINDED_DICTIONARY: its hash in root-hash generation under its own
  // hash metadata, equal to the content hash of the dictionary it was revealed from. Another
  // domain: "Domain mismatch, expected BLINDED_DICTIONARY but found " + name; after a
  // failure the note "While calculating root HASH value" and the missing hash.
  HashCode getRootHash() const;
  // The annotation trail of that computation; empty on failure.
  tarvo::basic_string<char> getHashTree(const HashCode::Metadata& metadata) const;

  // Without a caller's context: on one process-wide context over one empty packet, made on
  // first use. Function values and built-in functions are refused ("Element access without
  // an evaluation context is refused for a value of domain " + name): code run there would
  // share that packet with every other such caller.
  RTElement element(const RTElement& key) const;
  RTElement operator[](const RTElement& key) const { return element(key); }
  RTElement operator[](int key) const;
  RTElement operator[](const tarvo::basic_string<char>& key) const;

  // ---- the data-less values -------------------------------------------------------------

  static RTElement NilObject() { return RTElement(); }
  static RTElement True();
  static RTElement False();
  static RTElement Max();
  bool isNil() const { return m_domain == kNilID; }
  bool isTrue() const { return m_domain == kTrueID; }
  bool isFalse() const { return m_domain == kFalseID; }
  // MAX: the delete marker, after every other value.
  bool isDelete() const { return m_domain == kMaxID; }

  // ---- the record -----------------------------------------------------------------------

  // The record of type R at the start of the area; R belongs to the value's domain.
  template <typename R>
  R& record() {
    static_assert(sizeof(R) <= kDataSize && alignof(R) <= 8, "a record fits the inline area");
    return *std::launder(reinterpret_cast<R*>(m_data));
  }
  template <typename R>
  const R& record() const {
    static_assert(sizeof(R) <= kDataSize && alignof(R) <= 8, "a record fits the inline area");
    return *std::launder(reinterpret_cast<const R*>(m_data));
  }
  unsigned char* rawData() { return m_data; }
  const unsigned char* rawData() const { return m_data; }

  // The value byte form (eval/data_element_stream.h): "Id", then the record's fields.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

 private:
  // The fixed numbers of the data-less domains (stored formats).
  static constexpr DomainID kNilID = 1;
  static constexpr DomainID kTrueID = 2;
  static constexpr DomainID kFalseID = 3;
  static constexpr DomainID kMaxID = 1023;

  [[gnu::noinline]] void copySlow(const RTElement& other);
  [[gnu::noinline]] void destroySlow();
  [[gnu::noinline]] void assignSlow(const RTElement& other);

  DomainID m_domain;
  alignas(8) unsigned char m_data[kDataSize];
};

static_assert(sizeof(RTElement) == 72);

// Sequences of values (arguments, frames, reference paths); streamed as "Size" and each
// value under "Element"[i].
using RTElementVector = tarvo::vector<RTElement>;

// The name of value's domain for messages; "?" for a number no domain holds.
const char* domainNameOf(const RTElement& value);

// The plain rendering, one character at a time.
std::ostream& operator<<(std::ostream& out, const RTElement& value);
