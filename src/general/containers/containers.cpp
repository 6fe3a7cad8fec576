/*
 * Reports failed checked-integer operations as evaluation errors and instantiates the integer
 * template for eight types. A failed condition goes through the general reporter first, and a
 * barrier note may follow.
 */
#include "general/containers/tarvo_integer_impl.h"

namespace tarvo {

namespace __int_e {

void report(const char* file, int line, const char* part1, const char* part2, const char* part3) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>(file, line, "int_e error(", file, ":", line, "): ", part1, part2,
                                                 part3);
}

void fail(Site site, bool note) {
  FlagStack::FlagStackGuard scope;
  report(kFile, site.line, "condition (", site.condition, ") evaluated to false");
  // The scope opened inside report has closed by now, so top() reads the flag at this function's
  // level; no note is added under error flow control.
  if (note && FlagStack::instance().top() && !ErrorStack::instance().isErrorFlowControl())
    ErrorStack::instance().addNote(kFile, site.line, "Error barrier was hit");
}

void noteBarrier(int line) { ErrorStack::instance().addNote(kFile, line, "Error barrier was hit"); }

}  // namespace __int_e

// Every member of the eight instances, compiled once here.
template class int_e<int8_t>;
template class int_e<uint8_t>;
template class int_e<int16_t>;
template class int_e<uint16_t>;
template class int_e<int32_t>;
template class int_e<uint32_t>;
template class int_e<int64_t>;
template class int_e<uint64_t>;

}  // namespace tarvo
