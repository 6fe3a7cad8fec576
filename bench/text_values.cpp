// Text and byte values on their dictionary paths: the key code of a STRING and of a BINARY
// value beside copying the same bytes into a new std::vector<uint8_t> (goal: within 1.5x,
// one allocation), and UTF8 equality of two 64-code-point texts not marked normalised beside
// two raw utf8proc NFC calls and a memcmp (goal: within 1.3x).
#include <benchmark/benchmark.h>
#include <utf8proc.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/strings.h"
#include "domains/utf8.h"

namespace {

std::string bytesOf(size_t n) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 26);
  return s;
}

void BM_CopyToVector(benchmark::State& state) {
  const std::string s = bytesOf(size_t(state.range(0)));
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    std::vector<uint8_t> copy(p, p + s.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyToVector)->Arg(16)->Arg(64)->Arg(1024);

void BM_StringKeyCode(benchmark::State& state) {
  const RTElement v = Create::NewString(bytesOf(size_t(state.range(0))).c_str());
  D_Strings& domain = D_Strings::instance();
  for (auto _ : state) {
    TidbitVector code = domain.getKeyCode(v);
    benchmark::DoNotOptimize(code.bufferData());
  }
}
BENCHMARK(BM_StringKeyCode)->Arg(16)->Arg(64)->Arg(1024);

void BM_BinaryKeyCode(benchmark::State& state) {
  const std::string s = bytesOf(size_t(state.range(0)));
  const RTElement v = Create::NewBinary(tarvo::basic_string<unsigned char>(
      reinterpret_cast<const unsigned char*>(s.data()), tarvo::int_e<unsigned int>(unsigned(s.size())),
      tarvo::allocator()));
  D_Binary& domain = D_Binary::instance();
  for (auto _ : state) {
    TidbitVector code = domain.getKeyCode(v);
    benchmark::DoNotOptimize(code.bufferData());
  }
}
BENCHMARK(BM_BinaryKeyCode)->Arg(16)->Arg(64)->Arg(1024);

// 64 code points: letters with combining accents, composed in one text and not in the other.
std::string decomposed() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += std::string(1, char('a' + i % 26)) + "\xCC\x81";
  return s;
}
std::string composedAndPlain() {
  std::string s;
  for (int i = 0; i < 32; ++i) s += (i % 2 == 0 ? "\xC3\xA1" : "\xC3\xA9") + std::string(1, char('a' + i % 26));
  return s;
}

void BM_UTF8Equals64(benchmark::State& state) {
  const RTElement a = Create::NewUTF8(tarvo::utf8_string(decomposed().c_str()));
  const RTElement b = Create::NewUTF8(tarvo::utf8_string(composedAndPlain().c_str()));
  D_UTF8& domain = D_UTF8::instance();
  for (auto _ : state) benchmark::DoNotOptimize(domain.Equals(a, b));
}
BENCHMARK(BM_UTF8Equals64);

void BM_Utf8procNFCTwiceMemcmp(benchmark::State& state) {
  const std::string a = decomposed(), b = composedAndPlain();
  for (auto _ : state) {
    utf8proc_uint8_t* x = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(a.c_str()));
    utf8proc_uint8_t* y = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(b.c_str()));
    const size_t n = std::strlen(reinterpret_cast<char*>(x));
    bool equal = n == std::strlen(reinterpret_cast<char*>(y)) && std::memcmp(x, y, n) == 0;
    benchmark::DoNotOptimize(equal);
    std::free(x);
    std::free(y);
  }
}
BENCHMARK(BM_Utf8procNFCTwiceMemcmp);

}  // namespace
BENCHMARK_MAIN();
