#pragma once
// Calls a built-in function by (collection, index) on a packet without entropy, as a
// direct call from the host would, for the fuzz targets of the built-ins.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "fuzz_support.h"

namespace fuzz_support {

inline RTElement callPrimitive(int collection, int index, std::initializer_list<RTElement> arguments) {
  static Packet packet;
  static EvalContext context(packet, true);
  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const RTElement& a : arguments) v.push_back(RTElement(a));
  CallContext call(context, Create::Primitive(collection, index), std::move(v), RTElement());
  FlagStack::FlagStackGuard scope;
  return call.solveReduction();
}

inline RTElement binaryOf(const uint8_t* data, size_t size) {
  return Create::NewBinary(
      tarvo::basic_string<unsigned char>(data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(size)), tarvo::allocator()));
}

// The bytes as a STRING, cut at the first zero byte, which a STRING cannot hold.
inline RTElement textOf(const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && data[n] != 0) ++n;
  return Create::NewString(
      tarvo::basic_string<char>(reinterpret_cast<const char*>(data), tarvo::int_e<unsigned int>(static_cast<unsigned int>(n)), tarvo::allocator()));
}

}  // namespace fuzz_support
