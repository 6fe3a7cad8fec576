// What the cryptographic built-ins charge a run: steps that follow the inputs that make the
// work (the exponent and the modulus of RSA, the seeds, the share counts and the prime of
// Shamir sharing, the entries of a hash tree), paid before the work so that a budget one
// step short ends the call with the step error, and the memory a call holds while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto_call.h"
#include "eval/crypto_element.h"
#include "general/run_budget.h"

namespace {

struct Sized {
  const char* name;
  std::vector<RTElement> (*arguments)(unsigned k);  // the inputs at size k
  unsigned small, large;                             // two sizes
  double growth;                                     // the least ratio of their steps
  uint64_t least;  // the least steps at the large size: the work's microseconds (release build)
};

RTElement bytesOf(size_t n, unsigned char fill) { return Bin(std::string(n, static_cast<char>(fill))); }
RTElement integer(long long v) { return Create::NewInteger(v); }

// A chain of n dictionaries [x, x], each over the one below.
RTElement chain(unsigned n) {
  RTElement x = bytesOf(1, 1);
  for (unsigned i = 0; i < n; ++i) x = Array({x, x});
  return x;
}

// n entries {i: i}.
RTElement entries(unsigned n) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (unsigned i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, integer(i), integer(i));
  return d;
}

// count shares {1: value, 2: value, ...}.
RTElement shares(unsigned count, const RTElement& value) {
  RTElement d = Create::NewImmutableDictionary(true);
  for (unsigned i = 1; i <= count; ++i) d = D_ImmutableDictionary::immutableAdd(d, integer(i), value);
  return d;
}

// 2^4096 + 1761, the prime of the largest Shamir field.
RTElement largestPrime() {
  std::string p(513, '\0');
  p[0] = 1;
  p[511] = 0x06;
  p[512] = static_cast<char>(0xE1);
  return Bin(p);
}

class CryptoWorkCharges : public CryptoCall {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    CryptoCall::TearDown();
  }

  RTElement callNamed(const char* name, const std::vector<RTElement>& arguments) {
    D_Primitives::PrimitiveInfo info;
    EXPECT_TRUE(D_Primitives::instance().find(tarvo::basic_string<char>(name, tarvo::allocator()), info)) << name;
    return call(info.collection, static_cast<int>(info.index), arguments);
  }

  // The steps one call takes in a run of its own, the call succeeding.
  uint64_t stepsOf(const char* name, const std::vector<RTElement>& arguments) {
    clearErrorState();
    EvaluationLimits& limits = EvaluationLimits::instance();
    EvaluationRun run;
    callNamed(name, arguments);
    EXPECT_FALSE(failed()) << name << ": " << logText().substr(0, 300);
    return limits.budget() - limits.remaining();
  }

  // The call in a run whose budget is steps: the log's first error, empty on success.
  std::string endAt(const char* name, const std::vector<RTElement>& arguments, uint64_t steps) {
    clearErrorState();
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
    RTElement result;
    {
      EvaluationRun run;
      result = callNamed(name, arguments);
    }
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    if (!failed()) return "";
    EXPECT_TRUE(result.isNil()) << name;
    const std::string log = logText();
    clearErrorState();  // the next inputs are made outside any call
    return log;
  }
};

const Sized kRoutes[] = {
    // The exponent's bits over a one-byte modulus: the charge once followed the modulus only.
    {"_rsa_encrypt", [](unsigned k) { return std::vector<RTElement>{bytesOf(1, 2), bytesOf(k, 0xFF), bytesOf(1, 0xFB)}; },
     256, 512, 1.9, 27},
    // The modulus' limbs, squared.
    {"_rsa4096_decrypt",
     [](unsigned k) { return std::vector<RTElement>{bytesOf(k, 0x35), bytesOf(256, 0xF7), bytesOf(k, 0xFB)}; }, 128, 256,
     3.0, 3'800},
    {"_rsa_generate_cipher_params", [](unsigned k) { return std::vector<RTElement>{bytesOf(k, 7)}; }, 1 << 20, 2 << 20,
     1.8, 55'000},
    {"_rsa_create_key", [](unsigned k) { return std::vector<RTElement>{bytesOf(k, 7)}; }, 1 << 20, 2 << 20, 1.8, 55'000},
    {"_rsa_create_key_by_params",
     [](unsigned k) { return std::vector<RTElement>{bytesOf(64, 0xFF), bytesOf(64, 0xF0), bytesOf(k, 7)}; }, 1 << 20,
     2 << 20, 1.8, 3'000},
    // Every share evaluates the polynomial: the count times the threshold. A one-byte secret
    // once paid next to nothing for 255 of 255.
    {"_shamir_generate_shares",
     [](unsigned k) { return std::vector<RTElement>{bytesOf(1, 1), integer(k), integer(k), bytesOf(32, 2)}; }, 100, 200,
     3.0, 4'000},
    {"_shamir_generate_shares",
     [](unsigned k) { return std::vector<RTElement>{bytesOf(1, 1), integer(2), integer(2), bytesOf(k, 2)}; }, 1 << 20,
     2 << 20, 1.9, 3'000},
    {"_shamir_reconstruct_secret",
     [](unsigned k) { return std::vector<RTElement>{integer(2), largestPrime(), shares(k, bytesOf(512, 0x77))}; }, 100,
     200, 3.0, 23'000},
    {"_value_hash_tree", [](unsigned k) { return std::vector<RTElement>{entries(k)}; }, 1000, 2000, 1.8, 2'000},
    {"_generate_totp_code",
     [](unsigned k) {
       RTElement p = Create::NewImmutableDictionary(false);
       p = D_ImmutableDictionary::immutableAdd(p, Str("seckey"), bytesOf(k, 9));
       p = D_ImmutableDictionary::immutableAdd(p, Str("digits"), integer(6));
       p = D_ImmutableDictionary::immutableAdd(p, Str("period"), integer(30));
       p = D_ImmutableDictionary::immutableAdd(p, Str("algorithm"), Str("SHA1"));
       return std::vector<RTElement>{p, Create::NewTime(1000000L, 0)};
     },
     1 << 20, 2 << 20, 1.9, 3'000},
};

// Each route's steps grow with the input that makes its work, and pay at least a step per
// microsecond of it.
TEST_F(CryptoWorkCharges, StepsFollowTheInputsThatMakeTheWork) {
  for (const Sized& route : kRoutes) {
    SCOPED_TRACE(route.name);
    const uint64_t small = stepsOf(route.name, route.arguments(route.small));
    const uint64_t large = stepsOf(route.name, route.arguments(route.large));
    EXPECT_GE(double(large), route.growth * double(small)) << small << " then " << large;
    EXPECT_GE(large, route.least);
  }
}

// The charge is made before the work: a budget one step short of a call's ends it with the
// step error and no result; the steps it took are enough.
TEST_F(CryptoWorkCharges, ABudgetOneStepShortEndsTheCall) {
  for (const Sized& route : kRoutes) {
    SCOPED_TRACE(route.name);
    // Fresh inputs each time: a dictionary keeps the digests it was hashed to.
    const uint64_t steps = stepsOf(route.name, route.arguments(route.large));
    EXPECT_NE(endAt(route.name, route.arguments(route.large), steps - 1).find("ERROR: Evaluation step limit exceeded"),
              std::string::npos);
    EXPECT_EQ(endAt(route.name, route.arguments(route.large), steps), "");
  }
}

// A value whose logical size is exponential hashes in few steps (its levels keep their
// digests), and its hash tree pays for each entry it records.
TEST_F(CryptoWorkCharges, SharedStructureHashesInBoundedSteps) {
  const uint64_t steps = stepsOf("_value_id", {chain(40)});
  EXPECT_LT(steps, 10'000u);
  EXPECT_NE(endAt("_value_hash_tree", {chain(40)}, 10'000).find("ERROR: Evaluation step limit exceeded"),
            std::string::npos);
}

// What a call holds while it runs counts against the run's memory and is given back after.
TEST_F(CryptoWorkCharges, MemoryHeldByACallIsCountedAndGivenBack) {
  const struct {
    const char* name;
    std::vector<RTElement> arguments;
  } cases[] = {
      {"_shamir_reconstruct_secret", {integer(2), largestPrime(), shares(8, bytesOf(1 << 20, 0x77))}},
      {"_rsa_generate_cipher_params", {bytesOf(4 << 20, 7)}},
  };
  EvaluationLimits& limits = EvaluationLimits::instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    limits.setMemoryBudgetForTesting(4 << 20);
    {
      EvaluationRun run;
      EXPECT_TRUE(callNamed(c.name, c.arguments).isNil());
      EXPECT_TRUE(logged("ERROR: Evaluation memory limit exceeded")) << logText().substr(0, 300);
    }
    clearErrorState();
    limits.setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    EvaluationRun run;
    const uint64_t before = limits.memoryHeld();
    const RTElement result = callNamed(c.name, c.arguments);
    EXPECT_FALSE(failed()) << logText().substr(0, 300);
    EXPECT_GE(limits.memoryPeak(), before + (8u << 20));
    EXPECT_LT(limits.memoryHeld(), before + (1u << 20));
  }
}

// An element a run makes (an encrypted message as long as the message) counts against the
// run's memory until it goes; past the budget it is not made.
TEST_F(CryptoWorkCharges, ElementsARunMakesAreCountedUntilTheyGo) {
  EvaluationLimits& limits = EvaluationLimits::instance();
  const tarvo::Handle<CryptoSchemeBase> scheme = CryptoSchemeBase::Default();
  EvaluationRun run;
  const uint64_t before = limits.memoryHeld();
  {
    const tarvo::Handle<CryptoElement> element(scheme->ConstructVariable(CE_Kind::ENCRYPTED_DATA, 1u << 20));
    ASSERT_TRUE(element);
    EXPECT_GE(limits.memoryHeld(), before + (1u << 20));
  }
  EXPECT_EQ(limits.memoryHeld(), before);
  limits.setMemoryBudgetForTesting(before + (1u << 19));
  EXPECT_EQ(scheme->ConstructVariable(CE_Kind::ENCRYPTED_DATA, 1u << 20), nullptr);
  EXPECT_TRUE(logged("ERROR: Evaluation memory limit exceeded")) << logText().substr(0, 300);
}

}  // namespace
