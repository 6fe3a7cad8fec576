#pragma once
// Test support: bulk byte work (copies, plain comparisons, one-byte searches) on texts that
// stay in the cache, where it is cheapest per byte: the floor of the copy and scan rates.
// Appended to hostile::programs().

#include <vector>

#include "support/hostile_basics.h"

namespace hostile {

inline std::vector<Program> ratesPrograms() {
  constexpr size_t k1 = size_t(1) << 20;
  return {
      {"scan of comparisons of two 1 MiB texts",
       [](Packet&) { return openScan(tree::node<EN_BinaryOp>(c(text(k1)), c(text(k1)), OP_EQ)); }},
      {"scan of 1 MiB concatenations",
       [](Packet&) { return openScan(tree::node<EN_BinaryOp>(c(text(k1 / 2)), c(text(k1 / 2)), OP_ADD)); }},
      {"_str_find of one byte in 1 MiB",
       [](Packet&) { return scanOfCall("_str_find", {text(k1), Create::NewString("b"), Create::NewInteger(0LL)}); }},
      {"_string_to_binary of 1 MiB", [](Packet&) { return scanOfCall("_string_to_binary", {text(k1)}); }},
  };
}

}  // namespace hostile
