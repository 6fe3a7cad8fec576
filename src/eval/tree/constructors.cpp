/*
 * Turns constant nodes into values and prints them as text. The evaluations ignore the context and
 * work from the node's stored field alone, so the same node can be evaluated repeatedly.
 */
#include "eval/tree/constructors.h"

#include "domains/creators.h"
#include "general/run_budget.h"

RTElement EN_IntegerConstant::EvaluateImpl(EvalContext& /*context*/) const {
  return Create::NewInteger(static_cast<long long>(value()));
}

void EN_IntegerConstant::Print(PrintStream& out, bool /*top*/) const { out << static_cast<long>(value()); }

RTElement EN_StringConstant::EvaluateImpl(EvalContext& /*context*/) const {
  // The text is searched for a zero byte each time: past what a step covers, it pays for that.
  const uint64_t n = value().length().v();
  // A text of exactly kMovedBytesPerStep bytes is not charged here; one byte more and the whole
  // length n is charged, not just the excess. A refused charge returns before the string is built.
  if (n > tarvo::kMovedBytesPerStep && !run_budget::chargeMoved(n)) [[unlikely]]
    return RTElement();
  return Create::NewString(textToZero(value()));
}

void EN_StringConstant::Print(PrintStream& out, bool /*top*/) const { out << '"' << value() << '"'; }

RTElement EN_BinaryConstant::EvaluateImpl(EvalContext& /*context*/) const { return Create::NewBinary(value()); }

void EN_BinaryConstant::Print(PrintStream& out, bool /*top*/) const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out << "0x";
  const tarvo::basic_string<unsigned char>& bytes = value();
  const unsigned char* data = bytes.raw_data();
  for (unsigned i = 0; i < bytes.length().v(); ++i) {
    // High half first: byte 79 gives 79 >> 4 = 4 and 79 & 15 = 15, printed as "4F". Each byte
    // takes two digits, so leading zeros stay, and an empty value prints just "0x".
    out.put(kDigits[data[i] >> 4]);
    out.put(kDigits[data[i] & 15]);
  }
}

RTElement EN_BooleanConstant::EvaluateImpl(EvalContext& /*context*/) const {
  return value() ? RTElement::True() : RTElement::False();
}

void EN_BooleanConstant::Print(PrintStream& out, bool /*top*/) const {
  out << "/*C*/" << (value() ? "::TRUE" : "::NIL");
}

RTElement EN_Constant::EvaluateImpl(EvalContext& /*context*/) const { return value(); }

void EN_Constant::Print(PrintStream& out, bool /*top*/) const { out << value().Visualize(false); }
