#pragma once
// Decimal text of an integer as a new text string on the current allocator, exactly the
// digits of the streams' integer output: base 10, "-" for negative values only, never empty.

#include "general/containers/tarvo_string_impl.h"

namespace tarvo {

// Defined for long ("%ld") and unsigned int ("%u"). After an allocation failure the
// result holds at most what was formatted, with the error pending.
template <typename T>
basic_string<char> to_string(const T& v);

template <>
basic_string<char> to_string<long>(const long& v);
template <>
basic_string<char> to_string<unsigned int>(const unsigned int& v);

}  // namespace tarvo
