// A small request from the host ("add" of the ledger program: copy, decode, run, seal, and
// the check that the result can be written) on a fresh ledger and on one holding a chain of
// 64 [x, x] (2^64 places, 129 objects) and 1,000,000 integer entries, in turn in every
// iteration, the first rotating; CPU medians and their ratio. Goal: shared/fresh within 2.
//   bench_packet_admission --benchmark_min_time=1x
// The large packet takes a few seconds to build, once.
#include <benchmark/benchmark.h>

#include <vector>

#include "../test/support/hostile_programs.h"
#include "general/evaluation_regime.h"
#include "side_by_side.h"

namespace {

const bool kModeFixed = EvaluationRegime::TestMode(0);

using side_by_side::cpuNanos;
using side_by_side::median;

struct Host {
  Packet driver;
  tarvo::Handle<Packet> fresh, shared;
  Host() {
    fresh = handleOf(hostile::freshLedger(driver));
    shared = handleOf(hostile::sharedLedger(driver, 1000000));
  }
  static tarvo::Handle<Packet> handleOf(const RTElement& v) {
    return v.matchDomain(D_Packets::instance()) ? v.record<PK_Data>().packet : tarvo::Handle<Packet>();
  }
};

Host& host() {
  static Host* h = new Host();
  return *h;
}

// "add" on p from the host; p becomes the packet it leaves. False on failure.
bool add(tarvo::Handle<Packet>& p) {
  FlagStack::FlagStackGuard scope;
  tarvo::Handle<Packet> copy(tarvo::allocator()->allocate_and_construct<Packet>(1, *p));
  copy->unSeal();
  unsigned char entropy[256] = {9};
  CarryEntropy carry(entropy, sizeof entropy);
  CarryTime time;
  time.set(1700000000, 0);
  RTElement result;
  bool readOnly = false;
  if (!copy->executeTransactionExternal(hostile::ledgerRequest("add"), result, carry, time, readOnly)) return false;
  sealRunResult(*copy, p.get());
  if (FlagStack::instance().m_errorPending || !copy->sealed) return false;
  p = copy;
  return true;
}

void BM_SmallRequestFreshBesideShared(benchmark::State& state) {
  Host& h = host();
  if (!h.fresh || !h.shared) {
    state.SkipWithError("the ledgers could not be made");
    return;
  }
  std::vector<double> micros[2];
  size_t round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      for (size_t k = 0; k < 2; ++k) {
        const size_t side = (k + round) % 2;
        const int64_t t0 = cpuNanos();
        if (!add(side == 0 ? h.fresh : h.shared)) state.SkipWithError("the request failed");
        micros[side].push_back(double(cpuNanos() - t0) / 1e3);
      }
      ++round;
    }
  }
  state.counters["fresh_us"] = median(micros[0]);
  state.counters["shared_us"] = median(micros[1]);
  state.counters["shared/fresh"] = median(micros[1]) / median(micros[0]);
}
BENCHMARK(BM_SmallRequestFreshBesideShared)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
