// What the codec, text, JSON and pattern built-ins charge: the work they do, not the size of
// what they are given. An answer known from a size or from the first bytes costs a few steps;
// a walk, a scan or a copy pays for itself even when the call then fails; buffers a call
// holds count against the run's memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/integers.h"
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

constexpr size_t k4 = size_t(4) << 20;

RTElement str(const std::string& s) { return Create::NewString(tree::text(s)); }

class CodecChargesTest : public ErrorStateTest {
 protected:
  void TearDown() override {
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    ErrorStateTest::TearDown();
  }

  struct Outcome {
    bool ok;
    uint64_t steps;
    std::string log;
    RTElement out;
  };

  static Outcome call(const char* name, const std::vector<RTElement>& arguments) {
    clearErrorState();
    Outcome o{false, 0, "", RTElement()};
    {
      Packet packet;
      EvalContext context(packet, true);
      FlagStack::FlagStackGuard scope;
      o.ok = TreeEvaluator::evaluate(context, hostile::callOf(name, arguments), o.out);
      const EvaluationLimits& limits = EvaluationLimits::instance();
      o.steps = limits.budget() - limits.remaining();
      o.log = logText();
    }
    clearErrorState();
    return o;
  }
};

// Each input is 4 MiB: paid whole, it would cost 65,536 steps.
TEST_F(CodecChargesTest, AnswersKnownFromASizeOrTheFirstBytesCostAFewSteps) {
  const std::string digits(k4, '1');
  const struct {
    const char* name;
    std::vector<RTElement> arguments;
  } cases[] = {
      {"_binary_to_hash_code", {bytes(k4)}},
      {"_binary_to_number", {bytes(k4)}},
      {"_binary_to_base58", {bytes(k4)}},
      {"_binary_from_base58", {text(k4, 'z')}},
      {"_safe_binary_from_base58", {text(k4, 'z')}},
      {"_base58check_encode", {bytes(k4)}},
      {"_base58check_decode", {text(k4, 'z')}},
      {"_bech32_decode", {text(k4, 'q')}},
      {"_bech32m_decode", {text(k4, 'q')}},
      {"_bech32_encode", {text(k4, 'a'), bytes(1)}},
      {"_reg_match", {text(k4), text(1)}},
      {"_reg_match", {text(1), text(k4)}},
      {"_hex_string_to_binary", {text(k4 + 1, '0')}},
      {"_is_base58", {text(k4, '0')}},
      {"_str", {text(k4)}},
      {"_str_is_number", {text(k4, '1')}},
      {"_str_to_number", {text(k4, '1')}},
      {"_str_find", {text(k4), text(1), integer(0)}},
      {"_str_split", {text(1, 'a'), text(k4)}},
      {"_str_trim", {text(k4)}},
      {"_substr", {text(k4), integer(1), integer(-1)}},
      {"_str_left", {text(k4), integer(k4 - 1)}},
      {"_str_right", {text(k4), integer(k4 - 1)}},
      {"_binary_slice", {bytes(k4), integer(1), integer(k4)}},
      {"_utf8_to_str", {utf8(k4)}},
      {"_utf8_length", {utf8(k4)}},
      {"_to_json", {D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(true), integer(0), text(k4))}},
      // A long item whose header runs past the end of the input.
      {"_rlp_decode", {bytes(k4, 0xBB)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = call(c.name, c.arguments);
    EXPECT_LT(o.steps, 64u) << o.log.substr(0, 300);
    EXPECT_EQ(o.log.find("step limit"), std::string::npos);
  }
}

// _to_json pays the bytes of the texts it writes over the whole walk, a step per 64, beside
// a step per two entries gathered: a short text costs no step of its own, a long one its
// bytes.
TEST_F(CodecChargesTest, JsonTextsArePaidByTheirBytesOverTheWalk) {
  const auto array = [](size_t bytesEach) {
    RTElement d = Create::NewImmutableDictionary(true);
    for (long long i = 0; i < 4096; ++i) d = D_ImmutableDictionary::immutableAdd(d, integer(i), hostile::text(bytesEach));
    return d;
  };
  const Outcome one = call("_to_json_with_limits", {hostile::rawLimits(), array(1)});
  const Outcome many = call("_to_json_with_limits", {hostile::rawLimits(), array(65)});
  ASSERT_TRUE(one.ok && many.ok) << one.log.substr(0, 300) << many.log.substr(0, 300);
  EXPECT_LT(one.steps, 2048u + 1024u);
  EXPECT_EQ(many.steps - one.steps, 4096u * 64 / 64);
}

// The answers themselves are those of the whole read.
TEST_F(CodecChargesTest, EarlyAnswersAreTheSame) {
  EXPECT_TRUE(call("_str_is_number", {str("  -12")}).out.isTrue());
  EXPECT_TRUE(call("_str_is_number", {text(k4, '1')}).out.isNil());
  EXPECT_EQ(D_Integers::getInt(call("_str_to_number", {str("\t9223372036854775807")}).out), INT64_MAX);
  EXPECT_EQ(D_Integers::getInt(call("_str_find", {text(k4), text(1), integer(5)}).out), 5);
  EXPECT_EQ(D_Integers::getInt(call("_str_find", {text(k4), text(2, 'b'), integer(0)}).out), -1);
  EXPECT_TRUE(call("_is_base58", {text(k4, 'z')}).out.isTrue());
  EXPECT_TRUE(call("_is_base58", {str("z0")}).out.isFalse());
  EXPECT_EQ(D_Strings::a_str(call("_str_trim", {str("  a b  ")}).out), tree::text("a b"));
  EXPECT_EQ(D_Strings::a_str(call("_str_trim", {text(k4, ' ')}).out).length().v(), 0u);
  const Outcome refused = call("_base58check_encode", {bytes(1021)});
  EXPECT_NE(refused.log.find("Base58Encode: input of 1025 bytes exceeds the limit of 1024 bytes"), std::string::npos)
      << refused.log;
  EXPECT_TRUE(call("_base58check_encode", {bytes(1020)}).ok);
  const Outcome tooLong = call("_reg_match", {text(1025), text(1)});
  EXPECT_NE(tooLong.log.find("_reg_match: pattern longer than 1024 bytes"), std::string::npos) << tooLong.log;
  EXPECT_TRUE(call("_reg_match", {str(""), text(k4)}).out.isNil());
}

// Work done before a refusal or a failure is paid all the same.
TEST_F(CodecChargesTest, WorkBeforeARefusalIsPaid) {
  const std::string blanks = "[" + std::string(k4, ' ') + "1]";
  const struct {
    const char* name;
    std::vector<RTElement> arguments;
    uint64_t least;
  } cases[] = {
      // Gathered whole, then refused by the default item limit.
      {"_to_json", {hostile::numbered(100000)}, 50000},
      {"_to_json_with_limits",
       {hostile::rawLimits(), D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), text(k4), integer(1))},
       k4 / 64},
      {"_from_json_with_limits", {hostile::rawLimits(), str(blanks)}, k4 / 64},
      {"_from_json_with_limits", {hostile::rawLimits(), str("[\"" + std::string(k4, 'a') + "\"]")}, k4 / 64},
      // A two-byte needle, searched for two bytes at a time.
      {"_str_find", {text(k4), text(2, 'b'), integer(0)}, k4 / 128},
      {"_rlp_decode", {[] {
                         std::string rlp = std::string("\xBB\x00\x40\x00\x00", 5) + std::string(k4, '\x01');
                         return Create::NewBinary(tarvo::basic_string<unsigned char>(
                             reinterpret_cast<const unsigned char*>(rlp.data()),
                             tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())), tarvo::allocator()));
                       }()},
       k4 / EvaluationLimits::kBulkBytesPerStep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = call(c.name, c.arguments);
    EXPECT_GE(o.steps, c.least) << o.log.substr(0, 300);
  }
}

// A decomposition that makes many code points of one pays for each: U+FDFA is eighteen in
// NFKD, so 1 MiB of it makes about six million.
TEST_F(CodecChargesTest, DecompositionsPayForTheCodePointsTheyMake) {
  std::string s;
  for (size_t i = 0; i < (size_t(1) << 20) / 3; ++i) s += "\xEF\xB7\xBA";
  const Outcome o = call("_eth_seed_from_mnemonic", {str(s)});
  EXPECT_GE(o.steps, (s.size() / 3) * 15 * 16 / 64) << o.log.substr(0, 300);
}

// Buffers a call holds while it works count against the run's memory: each call fails at a
// budget below what it holds, and runs at one above.
TEST_F(CodecChargesTest, BuffersHeldWhileWorkingAreCounted) {
  std::string hangul;
  for (size_t i = 0; i < (size_t(1) << 20) / 3; ++i) hangul += "\xEA\xB0\x81";
  const struct {
    const char* name;
    std::vector<RTElement> arguments;
    uint64_t under, over;  // memory budgets
  } cases[] = {
      // Three code points of four bytes per syllable: 4 MiB, and 1 MiB of text made.
      {"_utf8_normalize", {Create::NewUTF8(tarvo::utf8_string(tree::text(hangul)))}, 3 << 20, 16 << 20},
      // The list of 100,000 gathered entries: 800 KB.
      {"_to_json", {hostile::numbered(100000)}, 512 << 10, 2 << 20},
      // Where each of the ten copies can end while the group is found: 160,000 places of
      // 8 bytes, held as the list grows.
      {"_reg_match", {str("(a*){10}"), text(16 << 10)}, 1 << 20, 8 << 20},
      // The text copied (4 MiB) and its bytes (2 MiB).
      {"_examine_binary", {text(k4, '0')}, 5 << 20, 12 << 20},
  };
  EvaluationLimits& limits = EvaluationLimits::instance();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limits.setMemoryBudgetForTesting(c.under);
    const Outcome under = call(c.name, c.arguments);
    EXPECT_NE(under.log.find("Evaluation memory limit exceeded"), std::string::npos) << under.log.substr(0, 300);
    limits.setMemoryBudgetForTesting(c.over);
    const Outcome over = call(c.name, c.arguments);
    EXPECT_EQ(over.log.find("Evaluation memory limit exceeded"), std::string::npos) << over.log.substr(0, 300);
  }
}

// RLP encoding copies a long string whole, at the bulk rate, and writes short items one by
// one, at the per-byte rate: a fourth of the per-byte charge pays for 64 KiB as one string,
// not as 1,024 strings of 55 bytes (in a chain of [x, x], so that making the items costs
// little).
TEST_F(CodecChargesTest, RlpEncodingPaysShortItemsByTheByte) {
  const Outcome longItem = call("_rlp_encode", {bytes(64 << 10)});
  const Outcome shortItems = call("_rlp_encode", {hostile::sharedChain(10, bytes(55))});
  ASSERT_TRUE(longItem.ok) << longItem.log.substr(0, 300);
  ASSERT_TRUE(shortItems.ok) << shortItems.log.substr(0, 300);
  EXPECT_LT(longItem.steps, D_Binary::length(longItem.out).v() / tarvo::kWorkBytesPerStep / 4);
  EXPECT_GE(shortItems.steps, D_Binary::length(shortItems.out).v() / tarvo::kWorkBytesPerStep);
}

}  // namespace

