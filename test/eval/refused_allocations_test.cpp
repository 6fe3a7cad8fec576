// A refused allocation ends the operation: whichever charge of a built-in the memory budget
// refuses, the run ends with "Evaluation memory limit exceeded" and no error after it (no
// "Encountered a new error", no second failure of work that went on). Two sweeps: every
// hostile program (hostile_programs.h, the built-ins on inputs at their extremes) at memory
// budgets that refuse its first and a later allocation; and single calls on small
// inputs at every budget from nothing to what the call holds at its peak, so that each of
// their charges is the refused one in turn.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "eval/tree_evaluator.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/hostile_crypto.h"
#include "support/hostile_programs.h"
#include "support/resident_size.h"

namespace {

using hostile::bytes;
using hostile::text;

constexpr const char* kMemoryError = "ERROR: Evaluation memory limit exceeded\n";

class RefusedAllocations : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }

  // root run once at the budgets given; the log afterwards.
  static std::string runAt(const tarvo::Handle<EvalNode>& root, Packet& packet, uint64_t steps, uint64_t memory) {
    clearErrorState();
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
    EvaluationLimits::instance().setMemoryBudgetForTesting(memory);
    EvalContext context(packet, true);
    FlagStack::FlagStackGuard scope;
    RTElement out;
    TreeEvaluator::evaluate(context, root, out);
    return logText();
  }

  // A log that holds the memory error holds it as its only error: once, and nothing but
  // notes after it.
  // False after a failure.
  static bool expectAlone(const std::string& log) {
    const size_t at = log.find(kMemoryError);
    if (at == std::string::npos) return true;
    const bool alone = log.find("ERROR: ") == log.find("ERROR: Evaluation memory limit exceeded") &&
                       log.find("ERROR: ", at + 1) == std::string::npos &&
                       log.find("Encountered a new error") == std::string::npos;
    EXPECT_TRUE(alone) << log.substr(0, 600);
    return alone;
  }
};

TEST_F(RefusedAllocations, EveryHostileProgramEndsWithTheMemoryErrorAlone) {
  uint64_t refused = 0;
  for (const hostile::Program& program : hostile::programs()) {
    SCOPED_TRACE(program.name);
    for (const uint64_t memory : {uint64_t(0), uint64_t(1) << 20}) {
      SCOPED_TRACE(memory);
      Packet packet;
      const tarvo::Handle<EvalNode> root = program.make(packet);
      const std::string log = runAt(root, packet, 20'000, memory);
      expectAlone(log);
      if (log.find(kMemoryError) != std::string::npos) ++refused;
    }
  }
  // The sweep reaches the refusal it is about.
  EXPECT_GT(refused, 100u);
}

// Single calls whose charges the sweep below refuses one by one: the built-ins that make
// results from their inputs, each on a small valid input.
struct Call {
  const char* name;
  std::vector<RTElement> arguments;
};

RTElement dictionaryOf(std::initializer_list<std::pair<RTElement, RTElement>> entries, bool isArray = false) {
  RTElement d = Create::NewImmutableDictionary(isArray);
  for (const auto& [k, v] : entries) d = D_ImmutableDictionary::immutableAdd(d, k, v);
  return d;
}
RTElement S(const std::string& s) { return Create::NewString(tree::text(s)); }
RTElement N(long long v) { return Create::NewInteger(v); }
RTElement U(const std::string& s) { return Create::NewUTF8(tarvo::utf8_string(tree::text(s))); }

// The RLP form of a list of count five-byte strings.
RTElement rlpList(int count) {
  std::string items;
  for (int i = 0; i < count; ++i) items += hostile::rlpItem(std::string(5, 'r'), 0x80);
  const std::string rlp = hostile::rlpItem(items, 0xC0);
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(rlp.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())),
                                                              tarvo::allocator()));
}

// n bytes 'x' and a zero byte.
RTElement asciiz(size_t n) {
  std::string s(n, 'x');
  s.push_back('\0');
  return Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                              tarvo::int_e<unsigned int>(static_cast<unsigned>(s.size())),
                                                              tarvo::allocator()));
}

std::vector<Call> calls() {
  const RTElement small = dictionaryOf({{N(1), S("ab")}, {N(2), S("cd")}, {S("k"), bytes(40)}});
  const RTElement mnemonic = S("abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  return {
      {"_str_split", {S(","), S("abc,defgh" + std::string(200, 'x'))}},
      {"_str_split", {S(","), S(std::string(200, 'x'))}},
      {"_str_cut", {S(std::string(300, 'x')), N(7)}},
      {"_str_to_lower", {S(std::string(300, 'X'))}},
      {"_str", {small}},
      {"_str_from_number", {N(-1234567)}},
      {"_substr", {S(std::string(300, 'x')), N(3), N(100)}},
      {"_str_trim", {S("  " + std::string(300, 'x') + "  ")}},
      {"_write", {small}},
      {"_read", {hostile::byteForm(small)}},
      {"_to_json", {small}},
      {"_from_json", {S("{\"a\":[1,2,3,\"xyz\"],\"b\":{\"c\":\"" + std::string(100, 'd') + "\"}}")}},
      {"_value_id", {small}},
      {"_value_hash_tree", {small}},
      {"_code_str", {S(std::string(100, '"'))}},
      {"_hex_string_from_binary", {bytes(300)}},
      {"_hex_string_to_binary", {S(std::string(300, 'a'))}},
      {"_string_to_binary", {S(std::string(300, 'x'))}},
      {"_binary_as_ascii_string", {asciiz(300)}},
      {"_binary_to_base58", {bytes(40)}},
      {"_binary_from_base58", {S(std::string(40, 'z'))}},
      {"_base58_encode", {bytes(40)}},
      {"_base58check_encode", {bytes(40)}},
      {"_base58_decode", {S(std::string(40, 'z'))}},
      {"_bech32_encode", {S("bc"), bytes(20)}},
      {"_rlp_encode", {dictionaryOf({{N(0), bytes(100)}, {N(1), bytes(3)}}, true)}},
      {"_rlp_decode", {rlpList(20)}},
      {"_binary_slice", {bytes(300), N(5), N(200)}},
      {"_examine_binary", {hostile::hexOf(hostile::byteForm(small))}},
      {"_utf8_from_str", {S(std::string(300, 'x'))}},
      {"_utf8_to_lower", {U(std::string(300, 'X'))}},
      {"_utf8_to_upper", {U(std::string(300, 'x'))}},
      {"_utf8_normalize", {U(std::string(100, 'x') + "e\xcc\x81")}},
      {"_utf8_substring", {U(std::string(300, 'x')), N(3), N(100)}},
      {"_utf8_to_binary", {U(std::string(300, 'x'))}},
      {"_crypto_sha256", {bytes(300)}},
      {"_crypto_keccak256", {bytes(300)}},
      {"_crypto_hmac_sha512", {bytes(32), bytes(300)}},
      {"_rsa_create_key", {bytes(32, 7)}},
      {"_rsa_generate_cipher_params", {bytes(300, 7)}},
      {"_rsa_encrypt", {bytes(32, 2), bytes(3, 1), bytes(64, 0xFB)}},
      {"_shamir_generate_shares", {bytes(16, 1), N(2), N(3), bytes(32, 2)}},
      {"_eth_seed_from_mnemonic", {mnemonic}},
      {"_eth_generate_mnemonic_from_entropy", {bytes(16, 3)}},
      {"_eth_extended_root_key_from_seed", {bytes(64, 9), RTElement()}},
      {"_eth_public_from_private", {bytes(32, 2)}},
      {"_crypto_construct_encryption_keypair_from_seed", {N(1), bytes(32, 3)}},
      {"_time_from_seconds_and_nanoseconds_since_epoch", {N(5), N(7)}},
      {"_parse_time", {S("2024-01-02 03:04:05 (UTC)")}},
  };
}

TEST_F(RefusedAllocations, EachChargeOfACallRefusedInTurnEndsTheCallAlone) {
  for (const Call& call : calls()) {
    SCOPED_TRACE(call.name);
    clearErrorState();
    const tarvo::Handle<EvalNode> root = hostile::callOf(call.name, call.arguments);
    Packet packet;
    runAt(root, packet, tarvo::kEvaluationStepBudget, tarvo::kEvaluationMemoryBudget);
    const uint64_t peak = EvaluationLimits::instance().memoryPeak();
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    const uint64_t stride = peak / 400 + 1;
    uint64_t refused = 0;
    for (uint64_t memory = 0; memory < peak; memory += stride) {
      SCOPED_TRACE(memory);
      Packet fresh;
      const std::string log = runAt(root, fresh, tarvo::kEvaluationStepBudget, memory);
      if (!expectAlone(log)) break;
      if (log.find(kMemoryError) != std::string::npos) ++refused;
    }
    EXPECT_TRUE(peak == 0 || refused > 0) << "peak " << peak;
  }
}

// Shapes whose inputs are large enough that memory held outside the count shows in the
// resident size: each run in a child of its own at budgets from 32 to 128 MiB, which it must
// end within the budget plus 16 MiB over what the process held before it, with one error
// (the memory error alone, or the call's own refusal alone). Not under the address
// sanitizer, whose shadow memory the resident size would measure.
constexpr size_t MiB = size_t(1) << 20;

struct Shape {
  const char* name;
  tarvo::Handle<EvalNode> (*make)();
};

// {"k0000000":1,"k0000001":1,...}: n distinct keys, read with the limits raised.
tarvo::Handle<EvalNode> jsonObjectOfKeys(size_t n) {
  std::string json = "{";
  char key[32];
  for (size_t i = 0; i < n; ++i) {
    const int length = std::snprintf(key, sizeof key, "%s\"k%07zu\":1", i == 0 ? "" : ",", i);
    json.append(key, size_t(length));
  }
  json += "}";
  return hostile::callOf("_from_json_with_limits", {hostile::rawLimits(), Create::NewString(tree::text(json))});
}

// The numbers as a host sends them (a transaction's argument): made before the run, so that
// only what the call itself copies is in the run's count.
tarvo::Handle<EvalNode> rsaByParams(size_t numberBytes, size_t seedBytes) {
  return hostile::callOf("_rsa_create_key_by_params",
                         {hostile::bytes(numberBytes, 0xC3), hostile::bytes(numberBytes, 0xA7), hostile::bytes(seedBytes, 0x11)});
}

const Shape kLargeShapes[] = {
    {"_rsa_create_key_by_params of 40 MiB n and phi, 8-byte seed", [] { return rsaByParams(40 * MiB, 8); }},
    {"_rsa_create_key_by_params of 40 MiB n, phi and seed", [] { return rsaByParams(40 * MiB, 40 * MiB); }},
    {"_from_json_with_limits of an object of 1,000,000 keys", [] { return jsonObjectOfKeys(1'000'000); }},
};

struct LargeRun {
  long rssOverKiB = 0;
  uint64_t counted = 0;
  int errors = 0;
  bool outOfMemory = false;
  bool renewed = false;  // "Encountered a new error"
  char firstError[120] = {};
};

LargeRun runLarge(const tarvo::Handle<EvalNode>& root, uint64_t budget) {
  clearErrorState();
  EvaluationLimits::instance().setMemoryBudgetForTesting(budget);
  malloc_trim(0);
  LargeRun r;
  Packet packet;
  EvalContext context(packet, true);
  FlagStack::FlagStackGuard scope;
  RTElement out;
  resident::resetPeak();
  const long before = resident::currentKiB();
  TreeEvaluator::evaluate(context, root, out);
  const long peak = resident::peakKiB();
  r.rssOverKiB = peak > before ? peak - before : 0;
  r.counted = EvaluationLimits::instance().memoryPeak();
  const std::string log = logText();
  for (size_t at = log.find("ERROR: "); at != std::string::npos; at = log.find("ERROR: ", at + 1)) ++r.errors;
  r.outOfMemory = log.find(kMemoryError) != std::string::npos;
  r.renewed = log.find("Encountered a new error") != std::string::npos;
  const size_t first = log.find("ERROR: ");
  if (first != std::string::npos) {
    const std::string line = log.substr(first, log.find('\n', first) - first);
    std::strncpy(r.firstError, line.c_str(), sizeof r.firstError - 1);
  }
  return r;
}

TEST_F(RefusedAllocations, LargeShapesEndWithinTheBudgetWithOneError) {
#ifdef TARVO_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory is not the engine's";
#endif
  for (const Shape& shape : kLargeShapes) {
    SCOPED_TRACE(shape.name);
    // Made once; each child reads it where the parent made it.
    const tarvo::Handle<EvalNode> root = shape.make();
    for (const uint64_t budget : {32 * MiB, 64 * MiB, 96 * MiB, 128 * MiB}) {
      SCOPED_TRACE(budget / MiB);
      LargeRun r;
      int status = 0;
      ASSERT_TRUE(resident::inChild([&] { return runLarge(root, budget); }, r, status)) << "wait status " << status;
      EXPECT_LE(r.rssOverKiB, long((budget + 16 * MiB) >> 10)) << "counted " << r.counted;
      EXPECT_EQ(r.errors, 1) << r.firstError;
      EXPECT_FALSE(r.renewed) << r.firstError;
      std::printf("%-62s %3llu MiB: RSS+ %6.1f MiB, count %6.1f MiB, %d error(s): %s\n", shape.name,
                  (unsigned long long)(budget / MiB), double(r.rssOverKiB) / 1024, double(r.counted) / MiB, r.errors,
                  r.firstError);
    }
  }
}

}  // namespace
