#pragma once
// The per-domain stream proxies of the value byte form. Streaming a value writes, reads or
// hashes its "Id", then calls the proxy in slot "Id" of its configuration's table, and the
// proxy streams the domain's record. Each of the seven stream configurations has its own
// table of 1024 slots, built the first time that configuration streams a value; slots no
// domain takes hold the invalid proxy, which fails with "Invalid domain ID " and the slot
// number (an assertion with the stream path in the binary cores, an exception error in
// the hasher). The tables are built in domains/all_stream.cpp for exactly the seven
// configurations, from the rows of domains/all.h.

#include <cstdint>
#include <type_traits>

#include "general/serialization/s_core_tags.h"

class RTElement;

template <typename S>
class IDomainSerializationVirtualProxy {
 public:
  // The value as the configuration takes it: read-only for writers and the hasher, the
  // value being filled for readers.
  using Arg = std::conditional_t<std::is_base_of_v<IsReader, typename S::TCore>, RTElement, const RTElement>;

  virtual ~IDomainSerializationVirtualProxy() = default;
  // Streams the record of value; number is the slot. Failures stay pending.
  virtual void process(int number, S& streamer, Arg& value) = 0;
};

// The table of configuration S, built on first use; index it with 0 to 1023.
template <typename S>
IDomainSerializationVirtualProxy<S>* const* domainProxyTable();

// Whether S's table has been built (the first value streamed in S builds it).
template <typename S>
bool domainProxyTableBuilt();

// Records written as integer fields alone (an INTEGER's "Value"; nothing for the data-less
// domains) may also be written without their description: binary writers then build a
// value's whole object in one step where the output page allows (writePlainValue in
// eval/data_element_stream.h). Such a domain declares
//   static unsigned plainFields(const RTElement& value, PlainField* out);
// which fills, in stream order, at most kMaxPlainFields fields exactly as its description
// writes them (each value widened as the binary core widens it) and returns their number.
class Keyword;
namespace tarvo {
class allocator;
}
struct PlainField {
  const Keyword* m_keyword;
  uint64_t m_bits;
};
inline constexpr unsigned kMaxPlainFields = 2;
using PlainFieldsOf = unsigned (*)(const RTElement& value, PlainField* out);

// One slot per domain number, null where the record is not plain; built on first use.
PlainFieldsOf const* plainFieldsTable();

// A domain whose record is one text under a keyword may also have it written in one step
// where the text takes its inline form (IsLocal, Length, Data). It declares
//   static bool plainText(const RTElement& value, PlainText& out);
// which fills the text's keyword and bytes, false where the text takes another form.
struct PlainText {
  const Keyword* m_keyword;
  const unsigned char* m_bytes;
  unsigned m_length;
};
using PlainTextOf = bool (*)(const RTElement& value, PlainText& out);
// One slot per domain number, null where the record is not such a text; built on first use.
PlainTextOf const* plainTextTable();

// And back, for binary readers that take such a value's whole object in one step
// (plain_value::Taken): the fields' keywords in stream order, each a 64-bit integer, and
// how their values enter a new value of the domain. A domain with fields declares
//   static unsigned plainKeywords(const Keyword** out);
//   static void fromPlainFields(RTElement& value, const uint64_t* bits);
// A domain whose record is one text under a keyword, read in its inline form (IsLocal,
// Length, Data), declares instead
//   static const Keyword& plainTextKeyword();
//   static void fromPlainText(RTElement& value, const tarvo::allocator& alloc,
//                             const unsigned char* bytes, unsigned length);
// the second making the text's buffer as the text's own reading makes it.
struct PlainRead {
  unsigned m_count = 0;
  const Keyword* m_keywords[kMaxPlainFields] = {};
  // Each field's keyword and type bytes as a binary reader matches them, made once
  // (s_core_safebinary_detail::varnumFieldPrefix; length 0 where there are none).
  uint64_t m_starts[kMaxPlainFields] = {};
  unsigned m_startLengths[kMaxPlainFields] = {};
  void (*m_fill)(RTElement& value, const uint64_t* bits) = nullptr;  // null when m_count is 0
  const Keyword* m_text = nullptr;  // the text's keyword, or null
  // Its object's start, as m_starts (objectFieldPrefix).
  uint64_t m_textStart = 0;
  unsigned m_textStartLength = 0;
  void (*m_fillText)(RTElement& value, const tarvo::allocator& alloc, const unsigned char* bytes,
                     unsigned length) = nullptr;
};
// One slot per domain number, null where the record is not plain; built on first use.
PlainRead const* const* plainReadTable();
