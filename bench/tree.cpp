// Code-tree evaluation: a scan summing 1 to 10^6 into a local, per node evaluated, beside one
// D_Integers::Add on two RTElements (goal: within 4x). Each entry of the scan evaluates four
// nodes (the binding, the addition and its two local reads). Run interleaved with
// --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true and compare the
// medians of the time per item.
#include <benchmark/benchmark.h>

#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/functional.h"
#include "eval/tree/iteration.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "general/containers/tarvo_allocator.h"

namespace {

constexpr long long kLast = 1000000;
constexpr int kNodesPerEntry = 4;

template <typename T, typename... A>
tarvo::Handle<EvalNode> make(A&&... fields) {
  return tarvo::Handle<EvalNode>(tarvo::allocator()->allocate_and_construct<T>(1, std::forward<A>(fields)...));
}

tarvo::basic_string<char> text(const char* s) { return tarvo::basic_string<char>(std::string(s), tarvo::allocator()); }

// sum := 0; scan 1..10^6 binding each member to slot 1: sum := sum + member; sum. With
// emptyBody the scan's body is the constant 0 instead, which leaves the scan's own cost.
tarvo::Handle<EN_FunctionBody> summingFunction(bool emptyBody = false) {
  using H = tarvo::Handle<EvalNode>;
  H add = make<EN_BinaryOp>(make<EN_LocalName>(int32_t(0), text("sum")), make<EN_LocalName>(int32_t(1), text("i")),
                            OP_ADD);
  H body = emptyBody ? make<EN_IntegerConstant>(int64_t(0)) : make<EN_BindingLocal>(int32_t(0), add);
  H range = make<EN_IntSequence>(make<EN_IntegerConstant>(int64_t(1)), make<EN_IntegerConstant>(int64_t(kLast)), H(),
                                 false);
  H scan = make<EN_Iteration>(range, text("k"), int32_t(2), H(), H(), H(), H(), false, text("i"), int32_t(1), H(), H(),
                              body, false, H());
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(make<EN_BindingLocal>(int32_t(0), make<EN_IntegerConstant>(int64_t(0))));
  items.push_back(scan);
  items.push_back(make<EN_LocalName>(int32_t(0), text("sum")));
  tarvo::Handle<LambdaContextDef> frame(tarvo::allocator()->allocate_and_construct<LambdaContextDef>(1));
  tarvo::vector<tarvo::basic_string<char>> names(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tarvo::Handle<EN_FunctionBody>(tarvo::allocator()->allocate_and_construct<EN_FunctionBody>(
      1, std::move(names), make<EN_Sequence>(std::move(items)), frame, false));
}

void BM_ScanSumPerNode(benchmark::State& state) {
  const bool emptyBody = state.range(0) != 0;
  Packet packet;
  EvalContext context(packet, true);
  tarvo::Handle<EN_FunctionBody> f = summingFunction(emptyBody);
  tarvo::Handle<LambdaContext> closure(
      tarvo::allocator()->allocate_and_construct<LambdaContext>(1, 3u, GlobalID()));
  for (auto _ : state) {
    CallContext call(context, RTElement());
    FlagStack::FlagStackGuard scope;
    RTElement sum = f->evaluateFunction(call, closure);
    if (FlagStack::instance().m_errorPending || sum.getInteger() != (emptyBody ? 0 : kLast * (kLast + 1) / 2))
      state.SkipWithError("wrong sum");
    benchmark::DoNotOptimize(&sum);
  }
  state.SetItemsProcessed(state.iterations() * kLast * kNodesPerEntry);
}
// Argument 1: the body a constant, so the figure is the scan's cost per entry over four.
BENCHMARK(BM_ScanSumPerNode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Out of sight of the loop, as values reach the evaluator.
[[gnu::noinline]] RTElement makeInteger(long long v) { return Create::NewInteger(v); }

void BM_IntegerAdd(benchmark::State& state) {
  const RTElement a = makeInteger(5), b = makeInteger(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(&a);
    RTElement sum = D_Integers::Add(a, b);
    benchmark::DoNotOptimize(&sum);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntegerAdd);

}  // namespace

BENCHMARK_MAIN();
