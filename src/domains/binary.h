#pragma once
// BINARY (13): byte strings (digests, keys, signatures, encodings, raw data). A value is a
// view (start, length) on a shared buffer: copies, range slices and values made from a
// byte string share it; concatenation, construction from raw bytes and slicing by an
// iterable make one new buffer each.
//
//   order      bytes unsigned, first difference decides, a proper prefix first
//              (0x02 after 0x0100; 0x01 before 0x0100)
//   key code   0D 00 and the bytes: n + 2 bytes
//   b(i)       INTEGER 0..255 at i, or NIL outside 0..n-1 (the full 64-bit index decides)
//   iteration  (position, INTEGER byte), both ways, from a given start
//   b @! by    the slicing operator (domains/slicing.h); a step-1 sequence shares the buffer
//   rendering  "0x" and two upper-case hex digits per byte
//
// Stream form: the byte string under "Data" (an object of its own) right after the value's
// "Id": the library string form, inline up to 63 bytes, beyond that its buffer by pointer
// identity. The hasher feeds the digest of that object's level (Signed 0, Size 4, bytes).

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

// The record: one byte-string view.
struct B_Data {
  tarvo::basic_string<unsigned char> m_bytes;

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<tarvo::basic_string<unsigned char>>(m_bytes, kw::get(kw::Data), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<tarvo::basic_string<unsigned char>>(m_bytes, kw::get(kw::Data), false);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void barrierHit();
};

class D_Binary final : public DomainTrivial, public DomainIterable, public DomainDecl<D_Binary> {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;

  const char* Name() const override { return "BINARY"; }
  bool supportsOrdering() const override { return true; }
  bool supportsSlice() const override { return true; }
  size_t actualDataSize() const override { return sizeof(B_Data); }

  // "0x" and the bytes in upper-case hex; the flag changes nothing.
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

  // A BINARY sharing bytes' buffer; nothing copied.
  static RTElement create(const Bytes& bytes);
  // A BINARY over a new buffer (current allocator) holding count bytes from bytes; count 0
  // gives the empty value and bytes is then not read.
  static RTElement create(const unsigned char* bytes, tarvo::int_e<unsigned int> count);
  // The bytes of a BINARY value, sharing its buffer; for another domain "Not a binary
  // object" and the empty string.
  Bytes c_bin(const RTElement& value) const;
  // The number of bytes; for another domain "Not a binary object" and 0.
  static tarvo::int_e<unsigned int> length(const RTElement& value);
  // a's bytes followed by b's in a new buffer; the domains are not checked.
  static RTElement Concat(const RTElement& a, const RTElement& b);
  // The view of count bytes from from, cut at the end; sharing the buffer. A from at or
  // past the end fails with the byte string's boundary error (after the checked
  // subtraction's when from > length) and gives the empty value. Another domain: "Not a
  // binary object" and NIL.
  static RTElement slice(const RTElement& value, tarvo::int_e<unsigned int> from, tarvo::int_e<unsigned int> count);

  // The record under "Data", flat: its field follows the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<B_Data>(value.template record<B_Data>(), kw::get(kw::Data), true);
  }

 private:
  static const Bytes& bytesOf(const RTElement& value) { return value.record<B_Data>().m_bytes; }
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
