// JSON import and export of documents of 1k and 100k items (an array of objects of an
// integer, a string and a boolean; limits raised), in ns per item, beside the bare reader
// driving a client that does nothing over the same text. Each iteration times the three in
// turn; the counters are medians over the iterations and the ratios are ratios of those
// medians, over nine iterations at every size. Goals: the importer within 4x of the bare
// reader, and the per-item cost at 100k within 2x of that at 1k (no quadratic path). The
// release of the value made is timed beside the import, apart from the export's output: it
// is the dictionaries' release, whoever drops the value.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "eval/vorn_json.h"
#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/json_reader.h"
#include "json_nothing_built.h"

namespace {

// The thread's CPU time: the machine is shared, and wall time would count the others.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return time_point(duration(int64_t(t.tv_sec) * 1000000000 + t.tv_nsec));
  }
};
using SizeT = tarvo::int_e<unsigned int>;

// About `items` items: the root, then objects of four items each.
std::string document(int64_t items) {
  std::string text = "[";
  for (int64_t i = 0; i < (items - 1) / 4; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i * 7919) + ",\"name\":\"item " + std::to_string(i) +
            "\",\"ok\":" + (i % 2 ? "true" : "false") + "}";
  }
  return text + "]";
}

int64_t itemsOf(int64_t items) { return 1 + (items - 1) / 4 * 4; }

constexpr JsonLimits kRaised{1 << 20, 1 << 20, 1 << 20, 1 << 20, 1 << 20};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_JsonImportExportBesideBareReader(benchmark::State& state) {
  const std::string text = document(state.range(0));
  const double items = double(itemsOf(state.range(0)));
  std::vector<double> bare, import, release, exportTimes;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    {
      tarvo::istream_memory<char> in(text.data(), SizeT(unsigned(text.size())), tarvo::allocator());
      FromJsonReader reader(in, kRaised);
      NothingBuilt nothing;
      if (!reader.read(nothing)) state.SkipWithError("bare read refused");
    }
    Clock::time_point t1 = Clock::now();
    RTElement value = construct_from_json(text.data(), text.size(), nullptr, &kRaised);
    Clock::time_point t2 = Clock::now();
    {
      tarvo::ostream_memory<char> out{tarvo::allocator()};
      if (!convert_to_json(out, value, &kRaised)) state.SkipWithError("export refused");
      benchmark::DoNotOptimize(out.size());
    }
    Clock::time_point t3 = Clock::now();
    value = RTElement();  // the value's release
    Clock::time_point t4 = Clock::now();
    auto ns = [items](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / items; };
    bare.push_back(ns(t1 - t0));
    import.push_back(ns(t2 - t1));
    release.push_back(ns(t4 - t3));
    exportTimes.push_back(ns(t3 - t2));
  }
  const double b = median(bare), i = median(import), e = median(exportTimes), d = median(release);
  state.counters["bare_ns/item"] = b;
  state.counters["import_ns/item"] = i;
  state.counters["export_ns/item"] = e;
  state.counters["import/bare"] = i / b;
  state.counters["release_ns/item"] = d;
  state.counters["import_and_release/bare"] = (i + d) / b;
  state.counters["export/bare"] = e / b;
}

// A fixed count of iterations at every size: left to itself the library runs one at 400k,
// whose time is mostly the heap growing.
BENCHMARK(BM_JsonImportExportBesideBareReader)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(400000)
    ->Iterations(9)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
