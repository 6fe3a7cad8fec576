// A trivial request through the host facade: the native side of bench/host_transaction.js,
// which makes the same requests from JavaScript and compares the medians of their CPU times
// (goal: JavaScript within 1.15x). "get" is the counter program's read-only transaction, "inc" its
// state-changing one (copy, run, seal); "call" applies the identity function of
// host_calls.vorno to one argument on a throw-away copy of its packet.
//   bench_host_transaction --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
// Unit files come from $TARVO_BENCH_UNITS, or test/fixtures/units/ under the working
// directory (the repository root under scripts/run.sh bench).
// Where LMDB is installed, "inc" and "get" run beside its write transaction (read the
// counter, store it plus one, commit; no sync to disk) and its read transaction, on a
// store in a temporary directory: what a host would otherwise keep such a counter in.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "eval/tarvo_wrap.h"

#ifdef TARVO_BENCH_LMDB
#include <lmdb.h>

#include <filesystem>
#endif

namespace {

std::string unitFile(const char* name) {
  const char* dir = std::getenv("TARVO_BENCH_UNITS");
  return std::string(dir ? dir : "test/fixtures/units") + "/" + name;
}

// A packet of the unit in test mode, with "name" requests; failure is the message.
struct Subject {
  TW_PacketContext packet;
  TW_Value zero;
  std::string failure;

  Subject(const char* file) {
    TW_Environment::init(true);
    TW_EvaluationUnit unit;
    zero.ResetFromNumber(0, zero.packet);
    failure = TW_EvaluationUnit::LoadFromFile(unit, unitFile(file));
    if (failure.empty()) failure = TW_Environment::CreatePacket(packet, unit, "bench", "", zero, false, zero);
  }
  // {"name": name}, bound to the packet.
  TW_Value request(const char* name) {
    TW_Value dictionary, key, value, out;
    if (!failure.empty()) return out;
    failure = packet.CreateDictionary(dictionary);
    key.ResetFromString("name", packet.packet);
    value.ResetFromString(name, packet.packet);
    if (failure.empty()) failure = dictionary.Mutate(key, value, out);
    return out;
  }
};

Subject& counter() {
  static Subject* s = new Subject("counter.vorno");  // lives as long as the environment
  return *s;
}

Subject& calls() {
  static Subject* s = new Subject("host_calls.vorno");
  return *s;
}

void transaction(benchmark::State& state, const char* name) {
  Subject& s = counter();
  TW_Value request = s.request(name);
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  for (auto _ : state) {
    TW_Value result;
    std::string message = s.packet.ExecuteTransaction(result, request, "", s.zero);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}

void BM_FacadeGet(benchmark::State& state) {
  transaction(state, "get");
}
void BM_FacadeInc(benchmark::State& state) {
  transaction(state, "inc");
}

void BM_FacadeCall(benchmark::State& state) {
  Subject& s = calls();
  if (!s.failure.empty()) {
    state.SkipWithError(s.failure.c_str());
    return;
  }
  std::vector<TW_Value> args(1);
  args[0].ResetFromNumber(7, s.packet.packet);
  for (auto _ : state) {
    TW_Value result;
    std::string message = s.packet.ExecuteFunction(result, "identity", args);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.value.get());
  }
}

// The least a JavaScript request does: make a value and read it back.
void BM_FacadeValue(benchmark::State& state) {
  TW_Environment::init(true);
  for (auto _ : state) {
    TW_Value value;
    value.ResetFromNumber(7, value.packet);
    int64_t n = 0;
    std::string message = value.ToInt(n);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(message);
  }
}

#ifdef TARVO_BENCH_LMDB
// One store with the key "count", made on first use and removed at exit.
struct Store {
  MDB_env* env = nullptr;
  MDB_dbi dbi = 0;
  std::filesystem::path dir;
  bool ok = false;

  Store() {
    char pattern[] = "/tmp/tarvo_bench_lmdbXXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    if (mdb_env_create(&env) != 0 || mdb_env_set_mapsize(env, 1 << 24) != 0 ||
        mdb_env_open(env, pattern, MDB_NOSYNC, 0600) != 0)
      return;
    MDB_txn* txn = nullptr;
    if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) return;
    ok = mdb_dbi_open(txn, nullptr, 0, &dbi) == 0 && mdb_txn_commit(txn) == 0;
  }
  ~Store() {
    if (env != nullptr) mdb_env_close(env);
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

Store& store() {
  static Store s;
  return s;
}

void BM_LmdbInc(benchmark::State& state) {
  Store& s = store();
  if (!s.ok) {
    state.SkipWithError("no LMDB store");
    return;
  }
  char name[] = "count";
  for (auto _ : state) {
    MDB_txn* txn = nullptr;
    MDB_val key{sizeof(name) - 1, name}, found{};
    if (mdb_txn_begin(s.env, nullptr, 0, &txn) != 0) {
      state.SkipWithError("begin failed");
      break;
    }
    uint64_t count = 0;
    if (mdb_get(txn, s.dbi, &key, &found) == 0 && found.mv_size == sizeof(count))
      std::memcpy(&count, found.mv_data, sizeof(count));
    ++count;
    MDB_val stored{sizeof(count), &count};
    if (mdb_put(txn, s.dbi, &key, &stored, 0) != 0 || mdb_txn_commit(txn) != 0) {
      state.SkipWithError("put failed");
      break;
    }
  }
}

void BM_LmdbGet(benchmark::State& state) {
  Store& s = store();
  if (!s.ok) {
    state.SkipWithError("no LMDB store");
    return;
  }
  char name[] = "count";
  for (auto _ : state) {
    MDB_txn* txn = nullptr;
    MDB_val key{sizeof(name) - 1, name}, found{};
    if (mdb_txn_begin(s.env, nullptr, MDB_RDONLY, &txn) != 0) {
      state.SkipWithError("begin failed");
      break;
    }
    uint64_t count = 0;
    if (mdb_get(txn, s.dbi, &key, &found) == 0 && found.mv_size == sizeof(count))
      std::memcpy(&count, found.mv_data, sizeof(count));
    mdb_txn_abort(txn);
    benchmark::DoNotOptimize(count);
  }
}

BENCHMARK(BM_LmdbInc);
BENCHMARK(BM_LmdbGet);
#endif

BENCHMARK(BM_FacadeGet);
BENCHMARK(BM_FacadeInc);
BENCHMARK(BM_FacadeCall);
BENCHMARK(BM_FacadeValue);

}  // namespace

// What the programs print goes to a string stream, as the JavaScript module captures it:
// the counter's "inc" prints its count on every request, which would otherwise time the
// console and bury the results. The results go to the real standard output.
int main(int argc, char** argv) {
  std::ostream results(std::cout.rdbuf());
  static std::ostringstream printed;
  std::cout.rdbuf(printed.rdbuf());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::ConsoleReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                             : benchmark::ConsoleReporter::OO_None);
  reporter.SetOutputStream(&results);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
