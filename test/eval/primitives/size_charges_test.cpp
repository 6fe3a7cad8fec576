// Built-ins whose charge grows with their input, swept over the size range: the steps a call
// pays per byte never fall by more than a small factor as the input grows (a rate may rise
// with the size, where the work per byte does), and a call holds no more memory than its
// result and a small, fixed part beyond it. A size class, a threshold or a charge computed
// from a quantity other than the work shows as a fall or as memory no charge stands for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/strings.h"
#include "eval/tree_evaluator.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"
#include "support/resident_size.h"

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

namespace {

using H = tarvo::Handle<EvalNode>;

// Pages written for the first time: the process's minor faults, in bytes.
uint64_t touchedBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return uint64_t(usage.ru_minflt) * uint64_t(sysconf(_SC_PAGESIZE));
}

struct FreshCall {
  bool ok = false;
  uint64_t steps = 0;
  uint64_t touched = 0;
};

// Built-ins and operators that make a buffer in proportion to their input.
struct Made {
  const char* name;
  H (*make)(size_t n);
  // Memory held per byte of input: sizes whose buffers would pass the memory budget are left out.
  double heldPerByte;
};

H binaryOp(RTElement a, RTElement b, TBinaryOpKind op) { return tree::node<EN_BinaryOp>(hostile::c(a), hostile::c(b), op); }

const Made kMade[] = {
    {"_string_to_binary", [](size_t n) { return hostile::callOf("_string_to_binary", {text(n)}); }, 1},
    {"_utf8_to_binary", [](size_t n) { return hostile::callOf("_utf8_to_binary", {utf8(n)}); }, 1},
    {"_str_to_lower", [](size_t n) { return hostile::callOf("_str_to_lower", {text(n, 'A')}); }, 1},
    {"_utf8_to_lower", [](size_t n) { return hostile::callOf("_utf8_to_lower", {utf8(n, 'A')}); }, 6},
    {"_utf8_from_str", [](size_t n) { return hostile::callOf("_utf8_from_str", {text(n)}); }, 1},
    {"_hex_string_from_binary", [](size_t n) { return hostile::callOf("_hex_string_from_binary", {bytes(n)}); }, 2},
    {"_hex_string_to_binary", [](size_t n) { return hostile::callOf("_hex_string_to_binary", {text(n - n % 2, 'a')}); }, 1},
    {"_binary_as_ascii_string",
     [](size_t n) {
       std::string s(n, 'x');
       s.back() = '\0';
       return hostile::callOf("_binary_as_ascii_string", {Create::NewBinary(tarvo::basic_string<unsigned char>(
                                                              reinterpret_cast<const unsigned char*>(s.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(n)), tarvo::allocator()))});
     },
     1},
    {"_write", [](size_t n) { return hostile::callOf("_write", {bytes(n)}); }, 3},
    {"_rlp_encode", [](size_t n) { return hostile::callOf("_rlp_encode", {bytes(n)}); }, 1},
    {"_code_str", [](size_t n) { return hostile::callOf("_code_str", {text(n)}); }, 3},
    {"_str of a binary", [](size_t n) { return hostile::callOf("_str", {bytes(n)}); }, 3},
    {"_to_json of a text", [](size_t n) { return hostile::callOf("_to_json", {text(n)}); }, 3},
    {"concatenation", [](size_t n) { return binaryOp(text(n / 2), text(n - n / 2), OP_ADD); }, 2},
    {"slice", [](size_t n) { return tree::node<EN_Slice>(hostile::c(text(n + 2)), hostile::range(1, (long long)n), false); }, 1},
};

// Both sides of 128 KiB (where the C library may first map a buffer of its own), of the 4
// MiB of the caches, of 32 MiB (the most its threshold for that grows to) and of 64 MiB.
constexpr size_t kFreshSizes[] = {120 * KiB,       132 * KiB,  4 * MiB - 4 * KiB, 4 * MiB + 4 * KiB,
                                  32 * MiB - 64 * KiB, 32 * MiB - 4 * KiB, 32 * MiB - 1, 32 * MiB,
                                  48 * MiB,        64 * MiB - 4 * KiB, 64 * MiB + 4 * KiB};

// The call of n bytes in a fresh child process, after one of 16 bytes has written the pages
// every call writes; false when the child did not report.
bool freshCall(const Made& made, size_t n, FreshCall& out) {
  int status = 0;
  return resident::inChild(
      [&] {
        FreshCall f;
        const H small = made.make(16), large = made.make(n);
        for (const H& root : {small, large}) {
          clearErrorState();
          Packet packet;
          EvalContext context(packet, true);
          FlagStack::FlagStackGuard scope;
          RTElement result;
          const uint64_t before = touchedBytes();
          f.ok = TreeEvaluator::evaluate(context, root, result);
          f.touched = touchedBytes() - before;
          const EvaluationLimits& limits = EvaluationLimits::instance();
          f.steps = limits.budget() - limits.remaining();
        }
        return f;
      },
      out, status);
}

// Each buffer the C library may map afresh costs up to kWorstFreshNs a byte of pages first
// written (measured by bench/fresh_copy.cpp: 6 to 9 on a loaded 8-core host, 5.5 to 6.5 on
// another): a call paying for them at least at the rate below ends a loop to the default
// budget within 5 s on fresh pages alone.
constexpr double kWorstFreshNs = 10;
constexpr double kFreshBytesPerStep = 5e9 / double(tarvo::kEvaluationStepBudget) / kWorstFreshNs;
// The few pages a call writes beyond its buffers (its frames, the log's first lines).
constexpr uint64_t kOtherPages = 64 * KiB;

TEST(FreshPageCharges, EveryBufferThatMayBeMappedAfreshIsPaid) {
#ifdef TARVO_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's allocator and shadow pages are not the engine's";
#endif
  for (const Made& made : kMade) {
    for (size_t n : kFreshSizes) {
      if (made.heldPerByte * double(n) > double(tarvo::kEvaluationMemoryBudget) * 0.9) continue;
      FreshCall f;
      ASSERT_TRUE(freshCall(made, n, f)) << made.name << " of " << n;
      EXPECT_TRUE(f.ok) << made.name << " of " << n;
      if (n < copy_rate::kMappableBuffer) continue;
      EXPECT_LE(double(f.touched), double(f.steps) * kFreshBytesPerStep + double(kOtherPages))
          << made.name << " of " << n << " wrote " << f.touched << " bytes of fresh pages for " << f.steps << " steps";
    }
  }
}

}  // namespace
