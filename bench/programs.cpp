// Whole programs, built with the tree builder and run as the tree evaluator runs a root,
// for comparison with the same programs in other interpreters (bench/compare_interpreters.py
// runs them in lua5.4 and python3 and prints the ratios):
//   sum    s := s + i for i in 1..10^6, per iteration
//   fib    recursive fib(25) through a global function value, per call (242785 calls)
//   dict   d[i] := i for i in 1..10^5 on a local dictionary, per insert
//   append s := s + "abcdefgh", 2x10^4 times, per append
// The counter "units" is the work per run; cpu_time / units is the per-unit figure.
//   bench_programs --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "domains/creators.h"
#include "eval/packet.h"
#include "eval/tree/binding.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/lambda.h"
#include "eval/tree/reduction.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree_evaluator.h"
#include "support/tree_builder.h"

namespace {

using H = tarvo::Handle<EvalNode>;
using tree::node;
using tree::text;

H integer(int64_t v) { return node<EN_IntegerConstant>(v); }
H local(int32_t slot, const char* name) { return node<EN_LocalName>(slot, text(name)); }
H global(const char* name) { return node<EN_GlobalName>(text(name)); }
H binary(H a, H b, TBinaryOpKind op) { return node<EN_BinaryOp>(std::move(a), std::move(b), op); }
H call(std::initializer_list<H> items) {
  tarvo::vector<H> none(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return node<EN_Reduction>(tree::list(items), std::move(none));
}

// scan from..to binding each member to slot `slot` and its position to slot 3, running body.
H scan(int64_t from, int64_t to, int32_t slot, const char* name, H body) {
  H range = node<EN_IntSequence>(integer(from), integer(to), H(), false);
  return node<EN_Iteration>(range, text("k"), int32_t(3), H(), H(), H(), H(), false, text(name), slot, H(), H(),
                            std::move(body), false, H());
}

// A call of a function with `slots` own slots running items in order, with its one
// parameter (slot `slots`) unused: a call needs an argument to apply the function to.
H mainCall(int slots, std::initializer_list<H> items, unsigned char seed) {
  tarvo::Handle<LambdaContextDef> frame = tree::frame({tree::own("unused")});
  for (int i = 0; i < slots; ++i) frame->symbols.push_back(tree::own("v" + std::to_string(i)));
  tarvo::Handle<EN_FunctionBody> body =
      tree::registered(tree::function({"unused"}, node<EN_Sequence>(tree::list(items)), frame), seed);
  return call({node<EN_Lambda>(H(body)), integer(0)});
}

// Slot 1: s; slot 2: i.
H sumProgram(int64_t last) {
  H add = binary(local(1, "s"), local(2, "i"), OP_ADD);
  return mainCall(3, {node<EN_BindingLocal>(int32_t(1), integer(0)), scan(1, last, 2, "i", node<EN_BindingLocal>(int32_t(1), add)),
                      local(1, "s")},
                  0x51);
}

// fib := n -> IF n < 2 THEN n ELSE fib(n - 1) + fib(n - 2); fib(n)
H fibProgram(int64_t n) {
  H recurse = binary(call({global("fib"), binary(local(0, "n"), integer(1), OP_SUB)}),
                     call({global("fib"), binary(local(0, "n"), integer(2), OP_SUB)}), OP_ADD);
  H choice = node<EN_Choice>(binary(local(0, "n"), integer(2), OP_LT), local(0, "n"), recurse);
  tarvo::Handle<EN_FunctionBody> fib = tree::registered(tree::function({"n"}, choice), 0x52);
  return node<EN_Sequence>(
      tree::list({node<EN_BindingGlobal>(text("fib"), node<EN_Lambda>(H(fib))), call({global("fib"), integer(n)})}));
}

// Slot 1: d; slot 2: i. d(i) -> i; d(last).
H dictProgram(int64_t last) {
  H store = node<EN_Mutate>(call({local(1, "d"), local(2, "i")}), local(2, "i"));
  return mainCall(3, {node<EN_BindingLocal>(int32_t(1), node<EN_EmptySet>(false)), scan(1, last, 2, "i", store),
                      call({local(1, "d"), integer(last)})},
                  0x53);
}

// Slot 1: s; slot 2: i.
H appendProgram(int64_t count) {
  H add = binary(local(1, "s"), node<EN_StringConstant>(text("abcdefgh")), OP_ADD);
  return mainCall(3, {node<EN_BindingLocal>(int32_t(1), node<EN_StringConstant>(text(""))),
                      scan(1, count, 2, "i", node<EN_BindingLocal>(int32_t(1), add)), local(1, "s")},
                  0x54);
}

// The program's result, shown (a text of more than 40 characters by its length), must be
// `expected`: a program that stopped early would time nothing.
void runProgram(benchmark::State& state, H root, double units, const std::string& expected) {
  Packet packet;
  EvalContext context(packet, true);
  for (auto _ : state) {
    FlagStack::FlagStackGuard scope;
    RTElement out;
    if (!TreeEvaluator::evaluate(context, root, out)) {
      state.SkipWithError("the program failed");
      break;
    }
    benchmark::DoNotOptimize(&out);
    state.PauseTiming();
    tarvo::basic_string<char> shown = out.Visualize(false);
    std::string text(shown.raw_data() == nullptr ? "" : shown.raw_data(), shown.length().v());
    if (text.size() > 40) text = std::to_string(text.size());
    state.ResumeTiming();
    if (text != expected) {
      state.SkipWithError(("unexpected result " + text).c_str());
      break;
    }
  }
  state.counters["units"] = units;
  state.counters["ns/unit"] = benchmark::Counter(units * double(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProgramSum(benchmark::State& state) { runProgram(state, sumProgram(1000000), 1e6, "500000500000"); }
void BM_ProgramFib(benchmark::State& state) { runProgram(state, fibProgram(25), 242785, "75025"); }
void BM_ProgramDict(benchmark::State& state) { runProgram(state, dictProgram(100000), 1e5, "100000"); }
void BM_ProgramAppend(benchmark::State& state) { runProgram(state, appendProgram(20000), 2e4, "160000"); }

BENCHMARK(BM_ProgramSum)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramFib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramDict)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramAppend)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
