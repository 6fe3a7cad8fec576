#include "general/serialization/s_streamer.h"

#include <cstdint>

#include "general/hex.h"
#include "general/native_stack.h"
#include "general/sanitizer.h"

namespace s_streamer_detail {

namespace {
// What a description may still need below the last check: the leaf's own work and the
// failure report. Sanitizers grow every frame several times.
#ifdef TARVO_ADDRESS_SANITIZER
constexpr uintptr_t kStackReserve = 256 * 1024;
#else
constexpr uintptr_t kStackReserve = 64 * 1024;
#endif

// The lowest address this thread may reach, plus the reserve; 1 when the stack is unknown.
uintptr_t stackFloor() {
  const uintptr_t low = native_stack::lowBound();
  return low == 0 ? 1 : low + kStackReserve;
}

thread_local uintptr_t t_stackFloor = 0;
}  // namespace

bool nativeStackLow() {
  uintptr_t floor = t_stackFloor;
  if (floor == 0) [[unlikely]]
    t_stackFloor = floor = stackFloor();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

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
  TARVO_BARRIER(73);
  const tarvo::basic_string<char> name = keyword.toString();
  TARVO_BARRIER(75);
  holder.annotateValue(length, name + sizeSuffix);
  TARVO_BARRIER(77);
  holder.annotateValue(shownAs != nullptr ? tarvo::basic_string<char>(shownAs, tarvo::basic_string<char>::strlen(shownAs), tarvo::allocator()) : AnnotationHolder::shownHex(bytes, length), name + ".hex");
  TARVO_BARRIER(79);
}

}  // namespace s_streamer_detail
