#pragma once
// UTF8 (18): Unicode text. The record is a tarvo::utf8_string: the bytes (a view on a shared
// buffer), the number of code points and the mark that the text is known to be in NFC.
// Positions count code points; otherwise the operations are those of STRING:
//
//   equality, order   on the NFC forms (a text not marked normalised is normalised on every
//                     comparison, nothing is cached), then as STRING: signed bytes, so every
//                     multi-byte code point orders before every ASCII character
//   key code          12 00 and the stored bytes, not normalised and without terminator:
//                     texts equal under NFC are different dictionary keys (stored tries
//                     depend on it)
//   t(i)              the one-code-point UTF8 at i, or NIL outside 0..n-1
//   iteration         (index, one-code-point UTF8), both ways, from a given start
//   t @! by           the slicing operator (domains/slicing.h), positions in code points
//   rendering         the bytes as they are, quoted or not
//
// Stream form: after the value's "Id", "Data" (the bytes as a string object), "Length" and
// "Normalized". Readers validate the bytes, recount the code points and refuse a text marked
// normalised that is not in NFC; the mark is kept as read. External byte forms do not admit
// UTF8.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/containers/tarvo_utf8string.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_utf8_stream.h"

class D_UTF8 final : public DomainTrivial, public DomainIterable, public DomainDecl<D_UTF8> {
 public:
  const char* Name() const override { return "UTF8"; }
  bool supportsOrdering() const override { return true; }
  bool supportsSlice() const override { return true; }
  size_t actualDataSize() const override { return sizeof(tarvo::utf8_string); }

  // The bytes; the flag changes nothing.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  void destroyData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;
  TidbitVector getKeyCode(const RTElement& value) override;

  void evaluateReduction(CallContext& call) override;
  void* IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) override;
  RTElement slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft) override;

  // A UTF8 holding a copy of text (sharing its buffer).
  static RTElement create(const tarvo::utf8_string& text);
  // The text of a UTF8 value, sharing its buffer; for another domain "getUTF8() - requires
  // a UTF-8 domain, but have " ... and the empty text.
  static tarvo::utf8_string getUTF8(const RTElement& value);
  // The number of code points; for another domain "Not a UTF-8 string" and 0.
  static tarvo::int_e<unsigned int> length(const RTElement& value);
  // count code points from code point from, sharing the buffer; not cut at the end: a from
  // at or past the end or a count past it fails with the substring's boundary error (NIL).
  // Another domain: "Not a UTF-8 string" and NIL.
  static RTElement slice(const RTElement& value, tarvo::int_e<unsigned int> from, tarvo::int_e<unsigned int> count);
  // a's text followed by b's; the domains are not checked.
  static RTElement Concat(const RTElement& a, const RTElement& b);

  // The record under "Data", flat: its fields follow the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<tarvo::utf8_string>(value.template record<tarvo::utf8_string>(), kw::get(kw::Data),
                                                  true);
  }

 private:
  static const tarvo::utf8_string& textOf(const RTElement& value) { return value.record<tarvo::utf8_string>(); }
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
