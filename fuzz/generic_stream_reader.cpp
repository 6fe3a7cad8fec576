// The schema-less stream reader over hostile bytes: every event must be well formed (texts
// NUL-terminated at their length, pushes and pops balanced on a clean walk, nesting within
// the bound), and no declared length or count may make it allocate beyond the input.
#include <cstddef>
#include <cstdint>

#include "general/containers/tarvo_istream_memory.h"
#include "general/serialization/s_core_safebinary.h"

namespace {

struct Checker final : GenericStreamReader::IGenericReaderCallback {
  uint64_t depth = 0;
  uint64_t sum = 0;
  void push(const Keyword& k, unsigned long count) override {
    if (++depth > GlobalLimits::GLOBAL_DEPTH_MAX) __builtin_trap();
    sum += k.m_code + count;
  }
  void pop() override {
    if (depth-- == 0) __builtin_trap();
  }
  void string(const Keyword&, unsigned long n, const char* text) override {
    if (n == 0 || text[n - 1] != 0) __builtin_trap();
    for (unsigned long i = 0; i < n; ++i) sum += static_cast<unsigned char>(text[i]);
  }
  void binary(const Keyword&, unsigned long n, const unsigned char* data) override {
    for (unsigned long i = 0; i < n; ++i) sum += data[i];
  }
  void integer(const Keyword&, unsigned long v) override { sum += v; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFF) return 0;
  tarvo::allocator a;
  {
    tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned>(size)), a);
    Checker checker;
    GenericStreamReader reader(in, checker);
    reader.run();
    if (!ErrorStack::instance().hasError() && checker.depth != 0) __builtin_trap();
  }
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  FlagStack& flags = FlagStack::instance();
  flags.m_length = 0;
  flags.m_overflow = 0;
  flags.m_errorPending = false;
  return 0;
}
