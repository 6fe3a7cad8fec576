#pragma once
// STRING (5): immutable byte strings with no encoding of their own (names, text, keys). A
// value is a view (start, length) on a shared buffer: copies and values made from a string
// share it; concatenation, indexing and slicing make new buffers.
//
//   order      bytes as signed 8-bit numbers, a proper prefix first (0xC3... before 'A')
//   key code   05 00, the bytes, 00: n + 3 bytes. Keys order by unsigned bytes, so a
//              dictionary's order differs from Less for bytes 0x80 and above
//   s(i)       the one-byte STRING at i, or NIL outside 0..n-1 (no error)
//   iteration  (position, one-byte STRING), both ways, from a given start
//   s @! by    the slicing operator (domains/slicing.h)
//   rendering  the bytes; as code, a double-quoted literal with backslash escapes
//
// Stream form: the string under "Value" right after the value's "Id", as an object of its
// own (the library string form: inline up to 63 bytes, beyond that its buffer by pointer
// identity); the hasher feeds the digest of that object's level.

#include <cstdint>
#include <cstring>

#include "domains/domain.h"
#include "domains/domain_stream.h"
#include "eval/data_element.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

// The record: one string view.
struct S_Data {
  tarvo::basic_string<char> m_str;

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<tarvo::basic_string<char>>(m_str, kw::get(kw::Value), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    streamer.template process<tarvo::basic_string<char>>(m_str, kw::get(kw::Value), false);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void barrierHit();
};

// STRING's stored number (its row in domains/all.h), for code that tests a value's domain
// without the registry.
inline constexpr DomainID kStringsID = 5;

class D_Strings final : public DomainTrivial, public DomainIterable, public DomainDecl<D_Strings> {
 public:
  const char* Name() const override { return "STRING"; }
  bool supportsOrdering() const override { return true; }
  bool supportsSlice() const override { return true; }
  size_t actualDataSize() const override { return sizeof(S_Data); }

  // The bytes; asCode: formatStringForCode's literal.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  void destroyData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;
  TidbitVector getKeyCode(const RTElement& value) override;
  // Writes value's key code (getKeyCode's bytes, its length + 3) at out and returns its
  // length when it fits in room bytes; else 0, with nothing written. Never fails.
  size_t writeKeyCode(const RTElement& value, uint8_t* out, size_t room) const;

  void evaluateReduction(CallContext& call) override;
  void* IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) override;
  RTElement slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft) override;

  // A STRING sharing text's buffer; no check of the bytes.
  static RTElement create(const tarvo::basic_string<char>& text);
  // A STRING over a new buffer (current allocator) holding the NUL-terminated text.
  static RTElement create(const char* text);
  // The string of a STRING value, sharing its buffer; the domain is not checked
  // (RTElement::getString does).
  static const tarvo::basic_string<char>& a_str(const RTElement& value) { return value.record<S_Data>().m_str; }
  // a's bytes followed by b's in a new buffer; the domains are not checked.
  static RTElement Concat(const RTElement& a, const RTElement& b);

  // The record under "Data", flat: its field follows the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<S_Data>(value.template record<S_Data>(), kw::get(kw::Data), true);
  }
  // The same record for binary readers that take the value's object in one step
  // (domains/domain_stream.h): its text under "Value", the bytes and the NUL slot the text's
  // reading gives an inline one (none for no bytes), in one block with the buffer's record.
  // After a failed allocation the value holds no text and the allocator's error is pending.
  static const Keyword& plainTextKeyword() { return kw::get(kw::Value); }
  // And for writers: the text's bytes where it is short enough for its inline form.
  static bool plainText(const RTElement& value, PlainText& out) {
    const tarvo::basic_string<char>& text = value.record<S_Data>().m_str;
    const unsigned length = text.length().v();
    if (length > s_string_stream_detail::kLocalLimit) return false;
    const char* bytes = text.raw_data();
    out = PlainText{&plainTextKeyword(),
                    bytes != nullptr ? reinterpret_cast<const unsigned char*>(bytes) : s_string_stream_detail::g_noBytes,
                    length};
    return true;
  }
  static void fromPlainText(RTElement& value, const tarvo::allocator& alloc, const unsigned char* bytes,
                            unsigned length) {
    value.record<S_Data>().m_str.assign_packed(reinterpret_cast<const char*>(bytes),
                                               tarvo::int_e<unsigned int>(length), alloc);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
