// The shared-buffer string beside std::string: construction, substring and comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "general/containers/tarvo_string_impl.h"

namespace {

using Text = tarvo::basic_string<char>;
using Size = tarvo::int_e<unsigned int>;

std::string sample(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

void BM_TextConstruct(benchmark::State& state) {
  std::string s = sample(state.range(0));
  tarvo::allocator a;
  for (auto _ : state) {
    Text t(s.data(), Size(static_cast<unsigned>(s.size())), a);
    benchmark::DoNotOptimize(t.raw_data());
  }
}
BENCHMARK(BM_TextConstruct)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdStringConstruct(benchmark::State& state) {
  std::string s = sample(state.range(0));
  for (auto _ : state) {
    std::string t(s.data(), s.size());
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_StdStringConstruct)->Arg(8)->Arg(64)->Arg(1024);

void BM_TextSubstr(benchmark::State& state) {
  std::string s = sample(state.range(0));
  Text t(s.data(), Size(static_cast<unsigned>(s.size())), tarvo::allocator());
  Size half(static_cast<unsigned>(s.size() / 2));
  for (auto _ : state) {
    Text sub = t.substr(Size(1u), half);
    benchmark::DoNotOptimize(sub.raw_data());
  }
}
BENCHMARK(BM_TextSubstr)->Arg(64)->Arg(1024);

void BM_StdStringSubstr(benchmark::State& state) {
  std::string s = sample(state.range(0));
  for (auto _ : state) {
    std::string sub = s.substr(1, s.size() / 2);
    benchmark::DoNotOptimize(sub.data());
  }
}
BENCHMARK(BM_StdStringSubstr)->Arg(64)->Arg(1024);

void BM_TextCompare(benchmark::State& state) {
  std::string s = sample(state.range(0));
  Text a(s.data(), Size(static_cast<unsigned>(s.size())), tarvo::allocator());
  s.back() = 'z';
  Text b(s.data(), Size(static_cast<unsigned>(s.size())), tarvo::allocator());
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_TextCompare)->Arg(8)->Arg(64)->Arg(1024);

void BM_StdStringCompare(benchmark::State& state) {
  std::string a = sample(state.range(0));
  std::string b = a;
  b.back() = 'z';
  for (auto _ : state) benchmark::DoNotOptimize(a.compare(b));
}
BENCHMARK(BM_StdStringCompare)->Arg(8)->Arg(64)->Arg(1024);

}  // namespace

BENCHMARK_MAIN();
