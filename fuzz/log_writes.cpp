// Random writes, puts, seeks and truncations on the log must never leave its storage,
// and raised errors and notes must always leave a readable log.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "general/error_stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LogAccumulator& log = LogAccumulator::current();
  auto& s = log.stream();
  size_t i = 0;
  auto next = [&]() -> unsigned { return i < size ? data[i++] : 0; };
  while (i < size) {
    unsigned op = next() % 6;
    unsigned n = next() * 64 + next();
    n = n > size - i ? unsigned(size - i) : n;
    switch (op) {
      case 0: s.write(reinterpret_cast<const char*>(data + i), n); i += n; break;
      case 1: s.put(char(n)); break;
      case 2: s.seekp(n * 4); break;
      case 3: s.truncate(n * 4); break;
      case 4: ErrorStack::instance().signalError<CAssertFailed>("fuzz.cpp", int(n), "m", n); break;
      case 5: ErrorStack::instance().addNote("fuzz.cpp", int(n), "Error barrier was hit"); break;
    }
    if (s.size() > s.capacity() || s.tellp() > s.capacity()) __builtin_trap();
    (void)log.text();
  }
  ErrorStack::instance().reset();
  log.clear();
  return 0;
}
