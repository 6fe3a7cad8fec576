/*
 * Both specialisations go through one helper, which streams the value into a memory stream on the
 * current allocator and returns the stream's text as the result.
 */
#include "general/containers/tarvo_to_string.h"

#include "general/containers/tarvo_ostream_memory.h"

namespace tarvo {

namespace {

template <typename T>
basic_string<char> decimal(const T& v) {
  allocator current;
  ostream_memory<char> out(current);
  out << v;
  return out.str(current);
}

}  // namespace

template <>
basic_string<char> to_string<long>(const long& v) {
  return decimal(v);
}

template <>
basic_string<char> to_string<unsigned int>(const unsigned int& v) {
  return decimal(v);
}

}  // namespace tarvo
