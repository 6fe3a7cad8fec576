// A short tour of what the engine does so far: a failure raised deep in a call chain,
// traced outward with notes, and read back from the log by the outermost handler.
#include <cstdio>
#include <string>

#include "general/error_stack.h"

namespace {

int parseDigit(char c) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(-1);
  if (c < '0' || c > '9') {
    ErrorStack::instance().signalError<CAssertFailed>("demo.cpp", 17, "not a digit: ", unsigned(c));
    return -1;
  }
  return c - '0';
}

int sumDigits(const char* text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(-1);
  int sum = 0;
  for (const char* p = text; *p; ++p) {
    sum += parseDigit(*p);
    TARVO_BARRIER(-1);
  }
  return sum;
}

void run(const char* text) {
  int sum;
  {
    FlagStack::FlagStackGuard scope;
    sum = sumDigits(text);
  }
  if (!ErrorStack::instance().hasError()) {
    std::printf("sum of digits of \"%s\" = %d\n", text, sum);
    return;
  }
  std::string message(LogAccumulator::current().text());
  ErrorStack::instance().reset();
  LogAccumulator::current().clear();
  std::printf("sum of digits of \"%s\" failed:\n%s", text, message.c_str());
}

}  // namespace

int main() {
  run("20261214");
  run("12x4");
  return 0;
}
