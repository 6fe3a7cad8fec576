// Built-ins whose charge grows with their input, swept over the size range: the steps a call
// pays per byte never fall by more than a small factor as the input grows (a rate may rise
// with the size, where the work per byte does), and a call holds no more memory than its
// result and a small, fixed part beyond it. A size class, a threshold or a charge computed
// from a quantity other than the work shows as a fall or as memory no charge stands for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/strings.h"
#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"

namespace {

using hostile::bytes;
using hostile::integer;
using hostile::text;
using hostile::utf8;

constexpr size_t KiB = 1024, MiB = KiB * KiB;

struct Measured {
  bool ok = false;
  uint64_t steps = 0;
  uint64_t memoryPeak = 0;
};

class SizeChargesTest : public ErrorStateTest {
 protected:
  static Measured call(const char* name, const std::vector<RTElement>& arguments) {
    clearErrorState();
    Measured m;
    {
      Packet packet;
      EvalContext context(packet, true);
      FlagStack::FlagStackGuard scope;
      RTElement out;
      m.ok = TreeEvaluator::evaluate(context, hostile::callOf(name, arguments), out);
      const EvaluationLimits& limits = EvaluationLimits::instance();
      m.steps = limits.budget() - limits.remaining();
      m.memoryPeak = limits.memoryPeak();
    }
    clearErrorState();
    return m;
  }
};

RTElement needle(const std::string& s) { return Create::NewString(tree::text(s)); }

struct Shape {
  const char* name;
  std::vector<RTElement> (*arguments)(size_t n);
  // Memory a call may hold per byte of input, beyond a fixed part: its result and what it
  // works in (the stream pages of a byte form, the code points of a mapping).
  double heldPerByte;
};

// Sizes around every boundary a rate or an allocator has: the caches, the copy rates' 4 and
// 32 MiB, and the 16 MiB where a binary's hex digits reached 32 MiB.
const size_t kSizes[] = {16 * KiB, 64 * KiB, 256 * KiB, MiB,      2 * MiB,      4 * MiB - 1, 4 * MiB,
                         8 * MiB,  12 * MiB, 16 * MiB - 1, 16 * MiB, 20 * MiB};

const Shape kShapes[] = {
    {"_value_hash_tree", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 0},
    {"_value_id", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 0},
    {"_crypto_sha256", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 0},
    {"_crypto_keccak256", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 0},
    {"_hex_string_from_binary", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 2},
    {"_hex_string_to_binary", [](size_t n) { return std::vector<RTElement>{text(n - n % 2, 'a')}; }, 1},
    {"_string_to_binary", [](size_t n) { return std::vector<RTElement>{text(n)}; }, 1},
    {"_utf8_to_binary", [](size_t n) { return std::vector<RTElement>{utf8(n)}; }, 1},
    {"_utf8_from_str", [](size_t n) { return std::vector<RTElement>{text(n)}; }, 1},
    {"_str_to_lower", [](size_t n) { return std::vector<RTElement>{text(n, 'A')}; }, 1},
    {"_utf8_to_lower", [](size_t n) { return std::vector<RTElement>{utf8(n, 'A')}; }, 6},
    {"_write", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 3},
    {"_rlp_encode", [](size_t n) { return std::vector<RTElement>{bytes(n)}; }, 1},
    {"_str_trim", [](size_t n) { return std::vector<RTElement>{text(n, ' ')}; }, 0},
    {"_is_base58", [](size_t n) { return std::vector<RTElement>{text(n, 'A')}; }, 0},
    {"_code_str", [](size_t n) { return std::vector<RTElement>{text(n)}; }, 3},
    {"_code_str", [](size_t n) { return std::vector<RTElement>{text(n, '\x01')}; }, 9},
    {"_str_find", [](size_t n) { return std::vector<RTElement>{text(n), needle("b"), integer(0)}; }, 0},
    {"_str_find", [](size_t n) { return std::vector<RTElement>{text(n), needle("ab"), integer(0)}; }, 0},
    {"_str_find", [](size_t n) { return std::vector<RTElement>{text(n), needle("aab"), integer(0)}; }, 0},
    {"_utf8_find", [](size_t n) { return std::vector<RTElement>{utf8(n), utf8(2, 'b'), integer(0)}; }, 0},
};

TEST_F(SizeChargesTest, NoLargerInputPaysLessPerByte) {
  constexpr double kFall = 1.5;
  constexpr uint64_t kFixedMemory = 64 * KiB;
  for (const Shape& shape : kShapes) {
    // The call's own steps, taken off so that the rate is the work's.
    const Measured base = call(shape.name, shape.arguments(16));
    ASSERT_TRUE(base.ok) << shape.name;
    double highest = 0;
    size_t highestAt = 0;
    for (size_t n : kSizes) {
      const Measured m = call(shape.name, shape.arguments(n));
      ASSERT_TRUE(m.ok) << shape.name << " of " << n;
      const double perByte = double(m.steps - base.steps) / double(n - 16);
      EXPECT_GT(perByte, 0) << shape.name << " of " << n << " pays nothing for its bytes";
      EXPECT_GE(perByte * kFall, highest)
          << shape.name << " of " << n << " pays " << perByte << " steps a byte, " << highestAt << " paid " << highest;
      if (perByte > highest) {
        highest = perByte;
        highestAt = n;
      }
      EXPECT_LE(m.memoryPeak, kFixedMemory + uint64_t(shape.heldPerByte * double(n)))
          << shape.name << " of " << n << " held " << m.memoryPeak << " bytes";
    }
  }
}

}  // namespace
