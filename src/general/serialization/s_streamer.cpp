#include "general/serialization/s_streamer.h"

#include "general/hex.h"

namespace s_streamer_detail {

namespace {
// The function-value rule belongs to the function values' own source unit.
constexpr const char* kFunctionFile = "functional";
}  // namespace

void refuseByFilter(const char* verdict) {
  ErrorStack::instance().signalError<CEvalError>(kFile, kLineFilter,
                                                 "Serialization failure - blocked by filter with message: ", verdict);
}

void exceptionEscaped(const char* what, const Keyword& keyword) {
  ErrorStack& errors = ErrorStack::instance();
  errors.signalError<CExceptionError>(kFile, kLineException, what);
  // Exception errors take no ordinary notes; this one names the object that threw.
  errors.addNote_force(kFile, kLineException, "While processing object ", keyword);
}

void failedInside(const Keyword& keyword) {
  ErrorStack& errors = ErrorStack::instance();
  if (!errors.isErrorFlowControl()) errors.addNote(kFile, kLineException, "While processing object ", keyword);
}

void refuseFunctionValue() {
  ErrorStack::instance().signalError<CAssertFailed>(kFunctionFile, kLineFunctionValue,
                                                    "Found a lambda value in a stream in which it is not allowed");
}

void annotateMemory(AnnotationHolder& holder, const unsigned char* bytes, unsigned long length, const Keyword& keyword,
                    const char* sizeSuffix, const char* shownAs) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER();
  const tarvo::basic_string<char> name = keyword.toString();
  TARVO_BARRIER();
  holder.annotateValue(length, name + sizeSuffix);
  TARVO_BARRIER();
  holder.annotateValue(shownAs != nullptr ? tarvo::basic_string<char>(shownAs, tarvo::basic_string<char>::strlen(shownAs), tarvo::allocator()) : HexPrint(bytes, length), name + ".hex");
  TARVO_BARRIER();
}

}  // namespace s_streamer_detail
