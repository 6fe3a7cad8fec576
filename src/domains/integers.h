#pragma once
// INTEGER (4): signed 64-bit numbers whose arithmetic never wraps. Every operation tests its
// operands first and either gives the exact result or refuses with an evaluation error that
// names the case (the texts are the system's own, misspellings included):
//
//   a + b   "Integer overflow"                    a / b  "Division by zero", "Integer overflow"
//   a - b   "Integer underflow" (both ways)       a % b  "Modulo by zero", "Intger overflow"
//   a * b   "Integer overflow", "Integer overlow", "Intger overflow"   -a  "Integer overflow"
//
// Division truncates toward zero and the remainder takes the dividend's sign. A refused
// operation returns INTEGER 0 with the error pending; one entered with an error pending
// returns NIL. Creation from text reads like strtol in base 10 and never fails.
//
// Stream form: the number under "Value" right after the value's "Id" (a variable-length
// number of its 64 bits as unsigned); the hasher feeds its 8 bytes little-endian.

#include <cstdint>

#include "domains/domain.h"
#include "domains/domain_stream.h"
#include "eval/data_element.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record: one signed 64-bit number.
struct I_Data {
  int64_t m_value = 0;

  // Write the result into this record, or leave it unchanged and signal the refusal.
  void initNeg(const I_Data& a);
  void initAdd(const I_Data& a, const I_Data& b);
  void initSub(const I_Data& a, const I_Data& b);
  void initMul(const I_Data& a, const I_Data& b);
  void initDiv(const I_Data& a, const I_Data& b);
  void initMod(const I_Data& a, const I_Data& b);

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    const long value = m_value;
    streamer.template process<long>(value, kw::get(kw::Value), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return barrierHit();
    long value = 0;
    streamer.template process<long>(value, kw::get(kw::Value), false);
    if (!FlagStack::instance().m_errorPending) m_value = value;
  }

 private:
  [[gnu::cold, gnu::noinline]] static void barrierHit();
};

class D_Integers final : public DomainTrivial, public DomainDecl<D_Integers> {
 public:
  static constexpr bool kPlainRecord = true;

  const char* Name() const override { return "INTEGER"; }
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(I_Data); }
  // Decimal text, "%ld"; the flag changes nothing.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  // Signed order.
  bool Less(const RTElement& a, const RTElement& b) override;

  // The domain number (16 bits, little-endian), the length n of the decimal text (16 bits,
  // little-endian) and the text: 4 + n bytes. Keys then sort by text length, then text, so
  // 0..9, -1..-9, 10..99, ... (numeric order for array indexes).
  TidbitVector getKeyCode(const RTElement& value) override;
  // The room writeKeyCode writes in: the longest code, 4 + 20 (a sign and 19 digits).
  static constexpr size_t kKeyCodeRoom = 24;
  // Writes the key code of the number v (getKeyCode's bytes) at out and returns its length;
  // the rest of out's kKeyCodeRoom bytes may be written over. Never fails: a caller that
  // has the room keeps a code without a buffer of its own or a call through the domain.
  size_t writeKeyCode(int64_t v, uint8_t* out) const;

  // An INTEGER holding value; NIL when entered with an error pending.
  static RTElement create(long value);
  // The number strtol reads from text in base 10: leading white space and a sign accepted,
  // reading stops at the first non-digit, no digits give 0, beyond 64 bits the nearest
  // bound. Never reports. NIL when entered with an error pending.
  static RTElement create(const tarvo::basic_string<char>& text);

  // The number of an INTEGER value; the domain is not checked (RTElement::getInteger does).
  static int64_t getInt(const RTElement& value) { return value.record<I_Data>().m_value; }

  // New INTEGER values; the operands' domains are not checked.
  static RTElement Neg(const RTElement& a);
  static RTElement Add(const RTElement& a, const RTElement& b);
  static RTElement Sub(const RTElement& a, const RTElement& b);
  static RTElement Mul(const RTElement& a, const RTElement& b);
  static RTElement Div(const RTElement& a, const RTElement& b);
  static RTElement Mod(const RTElement& a, const RTElement& b);

  // The record under "Data", flat: its fields follow the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<I_Data>(value.template record<I_Data>(), kw::get(kw::Data), true);
  }
  // The same record for writers that build the value's object in one step: "Value", the
  // number sign-extended (domains/domain_stream.h).
  static unsigned plainFields(const RTElement& value, PlainField* out) {
    out[0] = PlainField{&kw::get(kw::Value), static_cast<uint64_t>(getInt(value))};
    return 1;
  }
  static unsigned plainKeywords(const Keyword** out) {
    out[0] = &kw::get(kw::Value);
    return 1;
  }
  static void fromPlainFields(RTElement& value, const uint64_t* bits) {
    value.record<I_Data>().m_value = static_cast<int64_t>(bits[0]);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
