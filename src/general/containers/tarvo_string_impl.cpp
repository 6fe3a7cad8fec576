#include "general/containers/tarvo_string_impl.h"

namespace tarvo::__string {

namespace {

// The lines named in the messages: fixed texts of the engine, one per check.
constexpr const char kFile[] = "tarvo_string_impl";
constexpr int kLineSizeInvalid = 187;
constexpr int kLineNulInside = 193;
constexpr int kLineSubstringPosition = 240;
constexpr int kLineSubstringLength = 250;
constexpr int kLineTooLong = 257;
constexpr int kLineSubscript = 309;

template <typename... P>
void report(int line, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "(", kFile, ":", line, "): ", parts...);
}

}  // namespace

void reportSizeInvalid() { report(kLineSizeInvalid, "String size is invalid (must be less than npos-1)"); }

void reportNulInside() {
  report(kLineNulInside, "String data invalid, contains a null character before the declare end of the string");
}

void reportSubstringPosition(unsigned position, unsigned total) {
  report(kLineSubstringPosition, "Invalid substring boundaries: pos=", position,
         " len=npos for a string of total length=", total);
}

void reportSubstringLength(unsigned position, unsigned length, unsigned total) {
  report(kLineSubstringLength, "(2) Invalid substring boundaries: pos=", position, " len=", length,
         " for a string of total length=", total);
}

void reportTooLong() { report(kLineTooLong, "Requested lenght of string is too long"); }

void reportSubscript(unsigned index, unsigned start, unsigned length) {
  report(kLineSubscript, "Invalid string subscript ", index, " for string with m_start=", start, " m_length=",
         length);
}

}  // namespace tarvo::__string
