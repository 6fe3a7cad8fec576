// The evaluator's per-node and per-call costs, each beside its baseline in this binary:
//   - Evaluate of a constant node beside a direct EvaluateImpl call (the protocol: flag
//     scope, bounds, location, exception guard); goal within 5x;
//   - a one-parameter call of a function value with a constant body, through the reduction
//     loop, beside one 32-byte draw from a packet's generator (which every call makes);
//     goal within 5x. Allocations per call are reported as a counter.
// Compare medians of interleaved runs:
//   bench_eval --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//              --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "domains/code.h"
#include "domains/creators.h"
#include "eval/call_context.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet.h"
#include "eval/tree/functional.h"
#include "eval/tree/node.h"
#include "general/containers/tarvo_allocator_impl.h"

namespace {

class Constant final : public EvalNodeProxy<Constant, EvalNode::Constant, RTElement> {
 public:
  using EvalNodeProxy::EvalNodeProxy;
  RTElement EvaluateImpl(EvalContext&) const override { return field<0>(); }
  void Print(PrintStream& out, bool) const override { out << "5"; }
};

template <typename T, typename... A>
tarvo::Handle<T> make(A&&... args) {
  return tarvo::Handle<T>(tarvo::allocator()->allocate_and_construct<T>(1, std::forward<A>(args)...));
}

tarvo::Handle<EvalNode> constantNode() { return make<Constant>(Create::NewInteger(5LL)); }

// The node's own evaluation, or the whole protocol around it.
template <bool kProtocol>
void evaluateConstant(benchmark::State& state) {
  Packet packet;
  EvalContext context(packet, true);
  const tarvo::Handle<EvalNode> node = constantNode();
  const EvalNode* raw = node.get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(raw);
    RTElement value = kProtocol ? raw->Evaluate(context) : raw->EvaluateImpl(context);
    benchmark::DoNotOptimize(&value);
  }
}

void BM_ConstantEvaluateImpl(benchmark::State& state) { evaluateConstant<false>(state); }
BENCHMARK(BM_ConstantEvaluateImpl);

void BM_ConstantEvaluate(benchmark::State& state) { evaluateConstant<true>(state); }
BENCHMARK(BM_ConstantEvaluate);

void BM_Draw32Bytes(benchmark::State& state) {
  Packet packet;
  for (auto _ : state) {
    GlobalID id = packet.generateNewUniqueID();
    benchmark::DoNotOptimize(&id);
  }
}
BENCHMARK(BM_Draw32Bytes);

void BM_CallOneParameter(benchmark::State& state) {
  Packet packet;
  EvalContext context(packet, true);
  // f(x) = 5, with one own slot for x.
  tarvo::vector<tarvo::basic_string<char>> names(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  names.push_back(tarvo::basic_string<char>(std::string("x"), tarvo::allocator()));
  tarvo::Handle<LambdaContextDef> definition = make<LambdaContextDef>();
  LambdaContextDef::SymbolDef own;
  own.isOwnSlot = true;
  definition->symbols.push_back(own);
  tarvo::Handle<EN_FunctionBody> body = make<EN_FunctionBody>(std::move(names), constantNode(), definition, false);
  HashDigest digest;
  digest.fill(0x42);
  body->reportHash(HashCode(digest, HashCode::Metadata(HashType::BL2B)));
  const RTElement function =
      Create::NewCode(make<LambdaWrapper>(tarvo::Handle<EvalNode>(body), tarvo::Handle<LambdaContext>(), packet));
  const RTElement argument = Create::NewInteger(1LL);
  tarvo::allocator current;
  const uint32_t before = current->totalCount();
  for (auto _ : state) {
    CallContext call(context, function);
    call.pushArgument(argument);
    RTElement value = call.solveReduction();
    benchmark::DoNotOptimize(&value);
  }
  state.counters["allocs/call"] =
      benchmark::Counter(double(current->totalCount() - before) / double(state.iterations()));
  if (FlagStack::instance().m_errorPending) state.SkipWithError("the call failed");
}
BENCHMARK(BM_CallOneParameter);

}  // namespace

BENCHMARK_MAIN();
