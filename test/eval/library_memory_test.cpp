// What a library takes while a built-in calls it is inside the run's count: GMP's numbers and
// temporaries in the RSA generators and Shamir's reconstruction, on numbers as large as a
// run can bring, keep the resident size within the memory budget plus 32 MiB over what the
// process held before the run, whether the call is refused or runs. The resident size is
// measured in a child of its own, and not under the address sanitizer.
#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/hostile_basics.h"
#include "support/resident_size.h"

namespace {

#ifdef TARVO_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr long kMarginKiB = 32 << 10;
constexpr size_t MiB = size_t(1) << 20;

struct Ended {
  long rssOverKiB = 0;
  uint64_t counted = 0;
  bool ran = false;
  bool outOfMemory = false;
};

RTElement shares(size_t n) {
  return D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewInteger(1LL),
                                             hostile::bytes(n, 0x5A));
}

struct Case {
  const char* name;
  std::vector<RTElement> (*arguments)(size_t);
  size_t bytes;
};

const Case kCases[] = {
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, 42 * MiB},
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, 40 * MiB},
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, 30 * MiB},
    {"_rsa1024_generate_cipher_params", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, 42 * MiB},
    {"_rsa_create_key", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, 41 * MiB},
    {"_rsa_create_key_by_params",
     [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 0xFF), hostile::bytes(n, 0xF0), hostile::bytes(n, 7)}; },
     40 * MiB},
    {"_shamir_reconstruct_secret",
     [](size_t n) { return std::vector<RTElement>{Create::NewInteger(1LL), hostile::bytes(32, 0xFF), shares(n)}; },
     42 * MiB},
};

Ended runCall(const Case& c) {
  clearErrorState();
  malloc_trim(0);
  Ended e;
  Packet packet;
  EvalContext context(packet, true);
  const tarvo::Handle<EvalNode> root = hostile::callOf(c.name, c.arguments(c.bytes));
  FlagStack::FlagStackGuard scope;
  RTElement out;
  resident::resetPeak();
  const long before = resident::currentKiB();
  e.ran = TreeEvaluator::evaluate(context, root, out);
  const long peak = resident::peakKiB();
  e.rssOverKiB = peak > before ? peak - before : 0;
  e.counted = EvaluationLimits::instance().memoryPeak();
  e.outOfMemory = logText().find("ERROR: Evaluation memory limit exceeded\n") != std::string::npos;
  return e;
}

using LibraryMemoryTest = ErrorStateTest;

TEST_F(LibraryMemoryTest, GMPsBlocksKeepTheResidentSizeWithinTheBudget) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's shadow memory is not the engine's";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.bytes / MiB) + " MiB");
    Ended e;
    int status = 0;
    ASSERT_TRUE(resident::inChild([&] { return runCall(c); }, e, status)) << "wait status " << status;
    EXPECT_LE(e.rssOverKiB, long(tarvo::kEvaluationMemoryBudget >> 10) + kMarginKiB)
        << "counted " << (e.counted >> 20) << " MiB, ran " << e.ran;
    // Either it ran or the count ended it.
    EXPECT_TRUE(e.ran || e.outOfMemory);
  }
}

// The count follows GMP's blocks: a seed the run can hold runs, and its count holds the
// number and what the generator takes beside it, three times the seed.
TEST_F(LibraryMemoryTest, TheGeneratorsSeedIsCountedThreeTimesOver) {
  const size_t seed = 4 * MiB;
  const Case c{"_rsa_generate_cipher_params", [](size_t n) { return std::vector<RTElement>{hostile::bytes(n, 7)}; }, seed};
  const Ended e = runCall(c);
  ASSERT_TRUE(e.ran) << logText().substr(0, 300);
  EXPECT_GE(e.counted, 3 * seed);
  EXPECT_LT(e.counted, 4 * seed);
}

}  // namespace
