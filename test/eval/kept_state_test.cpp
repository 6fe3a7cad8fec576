// What a run keeps is its own work and holds its own bytes. The end of a transaction that
// keeps state (hashing and measuring what it made) is counted and stepped inside the run:
// a run that cannot afford it ends with the budget error and leaves the packet as it was.
// A value kept past its run, in the state or handed to the host, that is a small window on
// a larger text holds only its bytes, whatever built-in cut it, with its byte form and hash
// unchanged. Its own program: the facade sets the process's mode.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "eval/call_context.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet_bytes.h"
#include "eval/tarvo_wrap.h"
#include "general/containers/tarvo_allocator.h"
#include "general/run_budget.h"
#include "general/sanitizer.h"
#include "support/error_state.h"
#include "support/resident_size.h"
#include "support/tree_builder.h"

namespace {

const std::string kHex512(512, 'a');
#ifdef TARVO_ADDRESS_SANITIZER
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The built-in of that name applied to args in c.
RTElement call(EvalContext& c, const char* name, std::initializer_list<RTElement> args) {
  D_Primitives::PrimitiveInfo info;
  if (!D_Primitives::instance().find(tree::text(name), info)) {
    ADD_FAILURE() << name;
    return RTElement();
  }
  CallContext call(c, Create::Primitive(info.collection, static_cast<int>(info.index)));
  for (const RTElement& a : args) call.pushArgument(a);
  return call.solveReduction();
}

RTElement integer(long long n) { return Create::NewInteger(n); }

// The array of the JSON text in c, as many items as it holds.
RTElement fromJson(EvalContext& c, const RTElement& text) {
  const RTElement limits = Create::NewImmutableDictionary(false).set(tree::text("items"), integer(1LL << 30));
  return call(c, "_from_json_with_limits", {limits, text});
}

// A fresh text of 64 KiB made in the run, and a window of `length` bytes cut from it by each
// built-in that answers with a window on its argument's bytes.
struct Cut {
  const char* name;
  RTElement (*make)(EvalContext& c, long long length);
};
RTElement bigText(long long run) { return Create::NewString(tree::text(std::string(65536, char('a' + run % 26)))); }
const std::vector<Cut>& cuts() {
  static const std::vector<Cut> all = {
      {"_substr", [](EvalContext& c, long long n) { return call(c, "_substr", {bigText(n), integer(0), integer(n)}); }},
      {"_reg_match group",
       [](EvalContext& c, long long n) {
         const std::string pattern = "(" + std::string(size_t(n), '.') + ").*";
         return call(c, "_reg_match", {Create::NewString(tree::text(pattern)), bigText(n)}).element(c, 1);
       }},
      {"_utf8_substring",
       [](EvalContext& c, long long n) {
         return call(c, "_utf8_substring", {call(c, "_utf8_from_str", {bigText(n)}), integer(0), integer(n)});
       }},
      {"_binary_slice",
       [](EvalContext& c, long long n) {
         return call(c, "_binary_slice", {call(c, "_string_to_binary", {bigText(n)}), integer(0), integer(n)});
       }},
  };
  return all;
}

int64_t heldBytes() { return tarvo::__allocator::g_heldBytes; }

class KeptStateTest : public ErrorStateTest {
 protected:
  static void SetUpTestSuite() { TW_Environment::init(false); }

  void SetUp() override {
    ErrorStateTest::SetUp();
    unsigned char bytes[256] = {7};
    CarryEntropy entropy(bytes, sizeof bytes);
    tarvo::Handle<Packet> p(tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(), tree::hashID(4),
                                                                                entropy, false));
    ASSERT_TRUE(p) << logText();
    // The envelope is the message: {"name": ..., "targ": ...}.
    p->updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"),
                    code({"envelope"}, 90, [](EvalContext& c, const tree::ScriptNode&) {
                      return D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false),
                                                                 Create::NewString("decoded_message"), c.scope(0));
                    }));
    // "keep" keeps the array the JSON reader makes of its text; read-only "parse" makes and
    // drops it.
    define(*p, "keep", false, 91, [](EvalContext& c, const tree::ScriptNode&) {
      c.packet().updateGlobal(tree::text("kept"), fromJson(c, c.scope(0)));
      return RTElement();
    });
    define(*p, "parse", true, 92, [](EvalContext& c, const tree::ScriptNode&) {
      fromJson(c, c.scope(0));
      return RTElement();
    });
    // "cut" keeps, in a global of its own, a window of targ[1] bytes cut by the targ[0]-th
    // built-in from a fresh text, and hands back [window, window]; "form" and "id" keep that
    // pair's byte form and hash as they were while it showed the window.
    define(*p, "cut", false, 93, [](EvalContext& c, const tree::ScriptNode&) {
      const RTElement targ = c.scope(0);
      const Cut& cut = cuts()[size_t(targ.element(c, 0).getInteger())];
      const long long length = targ.element(c, 1).getInteger();
      const RTElement window = cut.make(c, length);
      Packet& packet = c.packet();
      const long long n = packet.lookupGlobal(tree::text("count")).getInteger();
      packet.updateGlobal(tree::text("count"), integer(n + 1));
      packet.updateGlobal(tree::text("w" + std::to_string(n)), window);
      const RTElement pair = Create::NewImmutableDictionary(true).set(0, window).set(1, window);
      packet.updateGlobal(tree::text("form"), call(c, "_write", {pair}));
      packet.updateGlobal(tree::text("id"), call(c, "_value_id", {pair}));
      return pair;
    });
    p->updateGlobal(tree::text("count"), integer(0));
    p->updateGlobal(tree::text("window"), code({"kind", "length"}, 94, [](EvalContext& c, const tree::ScriptNode&) {
                      return cuts()[size_t(c.scope(0).getInteger())].make(c, c.scope(1).getInteger());
                    }));
    p->seal();
    ASSERT_TRUE(cleanState()) << logText();
    context.packet.reset(p);
  }
  void TearDown() override {
    setBudgets(tarvo::kEvaluationMemoryBudget, tarvo::kEvaluationStepBudget);
    ErrorStateTest::TearDown();
  }

  static bool cleanState() { return !FlagStack::instance().m_errorPending && LogAccumulator::current().empty(); }
  static void setBudgets(uint64_t memory, uint64_t steps) {
    EvaluationLimits::instance().setMemoryBudgetForTesting(memory);
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, steps);
  }

  RTElement code(std::initializer_list<std::string> parameters, unsigned char id, tree::ScriptNode::Script run) {
    auto f = tree::registered(tree::function(parameters, tree::script(std::move(run))), id);
    return Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f), tarvo::Handle<LambdaContext>(), home));
  }
  void define(Packet& p, const char* name, bool readOnly, unsigned char id, tree::ScriptNode::Script run) {
    const RTElement entry = code({"targ", "envelope", "origin", "signed", "encrypted", "time"}, id, std::move(run));
    p.defineTransaction(tree::text(name), tree::make<Transaction>(tree::text(name), entry, readOnly));
  }

  static TW_Value wrap(const RTElement& v) {
    TW_Value w;
    w.value.reset(v);
    return w;
  }
  static TW_Value request(const char* name, const RTElement& targ) {
    return wrap(Create::NewImmutableDictionary(false).set(tree::text("name"), Create::NewString(name)).set(tree::text("targ"), targ));
  }
  static TW_Value timeNow() {
    TW_Value v;
    TW_Environment::SystemTime(v);
    return v;
  }
  std::string run(TW_PacketContext& on, TW_Value& out, const char* name, const RTElement& targ) {
    return on.ExecuteTransaction(out, request(name, targ), kHex512, timeNow());
  }

  // The byte form of a packet or a value, as the host receives it.
  template <typename Holder>
  static std::vector<unsigned char> bytesOf(const Holder& holder) {
    unsigned char* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(holder.Serialize(data, size), "");
    std::vector<unsigned char> out(data, data + size);
    TW_Environment::deallocate(data);
    return out;
  }

  Packet home;
  TW_PacketContext context;
};

// "[0,1,...,count-1]".
RTElement numbers(long long count) {
  std::string text = "[";
  for (long long i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(i);
  return Create::NewString(tree::text(text + "]"));
}

struct Spent {
  uint64_t steps;
  uint64_t peak;
};
Spent lastRun() {
  const EvaluationLimits& limits = EvaluationLimits::instance();
  return {limits.budget() - limits.remaining(), limits.memoryPeak()};
}

// A transaction that keeps a large array pays for sealing it within its run: the steps of
// the end are paid for every entry made (by the read-only run that makes and drops the same
// array too), and the kept run's peak counts the seal's tables. Just short of either budget
// it ends with that budget's error, the packet byte for byte as it was, where the read-only
// run still ends; resident size stays within the budget and 16 MiB.
TEST_F(KeptStateTest, SealingWhatARunKeepsIsPaidWithinTheRun) {
  const long long count = 100000;
  const RTElement text = numbers(count);
  setBudgets(uint64_t(256) << 20, tarvo::kEvaluationStepBudget);
  TW_Value out;
  ASSERT_EQ(run(context, out, "parse", text), "");
  const Spent parsed = lastRun();
  ASSERT_EQ(run(context, out, "keep", text), "");
  const Spent kept = lastRun();
  std::printf("parse: %llu steps, peak %.1f MiB; keep: %llu steps, peak %.1f MiB\n",
              (unsigned long long)parsed.steps, double(parsed.peak) / (1 << 20), (unsigned long long)kept.steps,
              double(kept.peak) / (1 << 20));
  // Four steps an entry made, eight for the end's hashing and measuring, paid by both runs.
  EXPECT_GE(kept.steps, uint64_t(count) * 12) << "the seal's hashing and measuring are stepped";
  EXPECT_LT(parsed.steps, kept.steps);
  EXPECT_GT(kept.peak, parsed.peak) << "the seal's memory is counted";

  const std::vector<unsigned char> before = bytesOf(context);
  const struct {
    const char* error;
    uint64_t memory;
    uint64_t steps;
  } budgets[] = {
      {"Evaluation memory limit exceeded", (parsed.peak + kept.peak) / 2, tarvo::kEvaluationStepBudget},
      {"Evaluation step limit exceeded", uint64_t(256) << 20, kept.steps - 1},
  };
  for (const auto& b : budgets) {
    SCOPED_TRACE(b.error);
    setBudgets(b.memory, b.steps);
    TW_Value refused = wrap(integer(1));
    const std::string message = run(context, refused, "keep", text);
    EXPECT_NE(message.find(b.error), std::string::npos) << message;
    EXPECT_TRUE(*refused.value.get() == integer(1));
    EXPECT_TRUE(cleanState()) << logText();
    EXPECT_EQ(bytesOf(context), before);
    TW_Value dropped;
    EXPECT_EQ(run(context, dropped, "parse", text), "");
    if (!kSanitized) {
      long long overKiB = 0;
      int status = 0;
      ASSERT_TRUE(resident::inChild(
          [&] {
            malloc_trim(0);
            resident::resetPeak();
            const long start = resident::currentKiB();
            TW_Value again;
            run(context, again, "keep", text);
            return static_cast<long long>(resident::peakKiB() - start);
          },
          overKiB, status))
          << "wait status " << status;
      EXPECT_LE(overKiB, static_cast<long long>(b.memory >> 10) + (16 << 10));
    }
  }
}

// Windows cut from fresh 64 KiB texts, kept in the state over many runs and handed to the
// host: each keeps its few bytes, not its text, whichever built-in cut it.
TEST_F(KeptStateTest, KeptWindowsHoldOnlyTheirBytes) {
  constexpr int kRuns = 48;
  for (size_t kind = 0; kind < cuts().size(); ++kind) {
    SCOPED_TRACE(cuts()[kind].name);
    TW_PacketContext chain;
    chain.packet.reset_ptr(context.packet);
    std::vector<TW_Value> results;
    const int64_t before = heldBytes();
    for (int i = 0; i < kRuns; ++i) {
      TW_Value out;
      ASSERT_EQ(run(chain, out, "cut", Create::NewImmutableDictionary(true).set(0, integer(long(kind))).set(1, integer(1))), "");
      chain.packet.reset_ptr(out.packet);
      results.push_back(out);
    }
    const int64_t held = heldBytes() - before;
    std::printf("%-20s %d runs: %lld bytes held\n", cuts()[kind].name, kRuns, (long long)held);
    EXPECT_LT(held, int64_t(kRuns) * 16384) << "a 1-byte window kept its 64 KiB text";
  }
}

// The same through direct calls: each result a window handed to the host.
TEST_F(KeptStateTest, ResultsOfCallsHoldOnlyTheirBytes) {
  constexpr int kCalls = 48;
  TW_Value window;
  ASSERT_EQ(context.GetFunction(window, "window"), "");
  for (size_t kind = 0; kind < cuts().size(); ++kind) {
    SCOPED_TRACE(cuts()[kind].name);
    std::vector<TW_Value> results;
    const int64_t before = heldBytes();
    for (int i = 0; i < kCalls; ++i) {
      TW_Value out;
      ASSERT_EQ(context.ExecuteFunction(out, window, {wrap(integer(long(kind))), wrap(integer(1))}), "");
      results.push_back(out);
    }
    EXPECT_LT(heldBytes() - before, int64_t(kCalls) * 16384);
  }
}

// A kept window writes and hashes as it did while it was a window, shown once or twice (the
// second a repeat of the first), short (inline) or long (a buffer record), in the state and
// handed back.
TEST_F(KeptStateTest, KeptWindowsKeepTheirByteFormsAndHashes) {
  for (size_t kind = 0; kind < cuts().size(); ++kind) {
    for (const long long length : {1LL, 100LL}) {
      SCOPED_TRACE(std::string(cuts()[kind].name) + " of " + std::to_string(length));
      TW_Value out;
      ASSERT_EQ(run(context, out, "cut", Create::NewImmutableDictionary(true).set(0, integer(long(kind))).set(1, integer(length))),
                "");
      TW_PacketContext after;
      after.packet.reset_ptr(out.packet);
      TW_Value form, id, written, hashed;
      ASSERT_EQ(after.GetFunction(form, "form"), "");
      ASSERT_EQ(after.GetFunction(id, "id"), "");
      ASSERT_EQ(after.ExecuteFunction(written, "_write", {out}), "");
      ASSERT_EQ(after.ExecuteFunction(hashed, "_value_id", {out}), "");
      EXPECT_EQ(bytesOf(written), bytesOf(form));
      EXPECT_EQ(bytesOf(hashed), bytesOf(id));
      // The packet reads back as written, to the same hash.
      const std::vector<unsigned char> packetBytes = bytesOf(after);
      TW_PacketContext loaded;
      ASSERT_EQ(TW_PacketContext::LoadFromContents(loaded, packetBytes.data(), packetBytes.size()), "");
      EXPECT_EQ(bytesOf(loaded), packetBytes);
    }
  }
}

// Figures for the notes, not a check: resident growth and CPU time of keeping the array,
// with the end of the run inside it and (as before) after it.
struct Figures {
  long long overKiB;
  double cpu;
  bool ok;
  char message[48];
};
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
TEST_F(KeptStateTest, DISABLED_Figures) {
  {
    TW_PacketContext chain;
    chain.packet.reset_ptr(context.packet);
    malloc_trim(0);
    const long rss = resident::currentKiB();
    const int64_t before = heldBytes();
    for (int i = 0; i < 2000; ++i) {
      TW_Value out;
      run(chain, out, "cut", Create::NewImmutableDictionary(true).set(0, integer(1)).set(1, integer(1)));
      chain.packet.reset_ptr(out.packet);
    }
    malloc_trim(0);
    std::printf("2000 kept 1-byte groups of 64 KiB texts: held +%.2f MiB, resident +%.1f MiB\n",
                double(heldBytes() - before) / (1 << 20), double(resident::currentKiB() - rss) / 1024);
  }
  for (const auto& [count, mib] : {std::pair{310000LL, 128}, std::pair{600000LL, 256}, std::pair{200000LL, 256}}) {
    const RTElement text = numbers(count);
    setBudgets(uint64_t(mib) << 20, tarvo::kEvaluationStepBudget);
    for (const char* how : {"keep", "parse", "keep, sealed after the run"}) {
      Figures f{};
      int status = 0;
      resident::inChild(
          [&] {
            malloc_trim(0);
            resident::resetPeak();
            const long start = resident::currentKiB();
            const double t = cpuSeconds();
            bool ok = false;
            std::string said;
            if (how[0] == 'k' && how[4] == ',') {
              tarvo::Handle<Packet> copy = tree::make<Packet>(**context.packet.get());
              copy->unSeal();
              unsigned char bytes[256] = {1};
              CarryEntropy entropy(bytes, sizeof bytes);
              CarryTime time;
              time.set(1700000000, 0);
              RTElement result;
              bool readOnly = false;
              ok = copy->executeTransactionExternal(*request("keep", text).value.get(), result, entropy, time, readOnly);
              if (ok) sealRunResult(*copy, &**context.packet.get());
              ok = ok && !FlagStack::instance().m_errorPending;
            } else {
              TW_Value out;
              said = run(context, out, how, text);
              ok = said.empty();
            }
            Figures made{static_cast<long long>(resident::peakKiB() - start), cpuSeconds() - t, ok, {}};
            const size_t at = said.find("Evaluation");
            if (at != std::string::npos) std::snprintf(made.message, sizeof made.message, "%s", said.c_str() + at);
            return made;
          },
          f, status);
      std::printf("%lld numbers at %d MiB, %-28s %s: resident +%.1f MiB, %.2f s CPU\n", count, mib, how,
                  f.ok ? "ok" : f.message, double(f.overKiB) / 1024, f.cpu);
    }
  }
}

}  // namespace
