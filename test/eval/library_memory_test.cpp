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
#include "eval/tree/sets.h"
#include "support/hostile_basics.h"
#include "support/hostile_crypto.h"
#include "support/resident_size.h"

namespace {

using H = tarvo::Handle<EvalNode>;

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
  bool refusedForSize = false;  // numbers longer than the key, refused before any copy
};

// A binary of n bytes made in the run (n + 1 with its zero), so counted there as a program's
// own seed is.
H madeBinary(size_t n) { return hostile::callOf("_string_to_binary", {hostile::text(n - 1, 'Z')}); }
H seed(size_t n) { return madeBinary(n); }

struct Case {
  const char* name;
  std::vector<H> (*arguments)(size_t);
  size_t bytes;
};

const Case kCases[] = {
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<H>{seed(n)}; }, 42 * MiB},
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<H>{seed(n)}; }, 40 * MiB},
    {"_rsa_generate_cipher_params", [](size_t n) { return std::vector<H>{seed(n)}; }, 31 * MiB},
    {"_rsa1024_generate_cipher_params", [](size_t n) { return std::vector<H>{seed(n)}; }, 42 * MiB},
    {"_rsa_create_key", [](size_t n) { return std::vector<H>{seed(n)}; }, 41 * MiB},
    {"_rsa_create_key_by_params",
     [](size_t n) { return std::vector<H>{madeBinary(n), madeBinary(n), madeBinary(n)}; }, 20 * MiB},
    {"_shamir_reconstruct_secret",
     [](size_t n) {
       const H share = tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), hostile::c(Create::NewInteger(1LL)), madeBinary(n));
       return std::vector<H>{hostile::c(Create::NewInteger(1LL)), hostile::c(hostile::bytes(32, 0xFF)), share};
     },
     42 * MiB},
};

Ended runCall(const Case& c) {
  clearErrorState();
  malloc_trim(0);
  Ended e;
  Packet packet;
  EvalContext context(packet, true);
  const tarvo::Handle<EvalNode> root = hostile::callOfNodes(c.name, c.arguments(c.bytes));
  FlagStack::FlagStackGuard scope;
  RTElement out;
  resident::resetPeak();
  const long before = resident::currentKiB();
  e.ran = TreeEvaluator::evaluate(context, root, out);
  const long peak = resident::peakKiB();
  e.rssOverKiB = peak > before ? peak - before : 0;
  e.counted = EvaluationLimits::instance().memoryPeak();
  e.outOfMemory = logText().find("ERROR: Evaluation memory limit exceeded\n") != std::string::npos;
  e.refusedForSize = logText().find("must fit the key size") != std::string::npos;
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
    // Either it ran, or the count ended it, or the numbers' sizes did.
    EXPECT_TRUE(e.ran || e.outOfMemory || e.refusedForSize);
  }
}

// The count follows GMP's blocks: a seed the run can hold runs, and its count holds the
// seed, the number made of it and what the generator takes beside it, four times the seed.
TEST_F(LibraryMemoryTest, TheGeneratorsSeedIsCountedAsGMPHoldsIt) {
  const size_t bytes = 4 * MiB;
  const Case c{"_rsa_generate_cipher_params", [](size_t n) { return std::vector<H>{seed(n)}; }, bytes};
  const Ended e = runCall(c);
  ASSERT_TRUE(e.ran) << logText().substr(0, 300);
  EXPECT_GE(e.counted, 4 * bytes);
  EXPECT_LT(e.counted, 5 * bytes);
}

}  // namespace
