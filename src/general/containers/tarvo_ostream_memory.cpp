#include "general/containers/tarvo_ostream_memory.h"

namespace tarvo::__ostream_memory {

namespace {

// The lines named in the messages: fixed texts of the engine, one per check.
constexpr const char kFile[] = "tarvo_ostream_impl";
constexpr int kLineBeyondPage = 31;
constexpr int kLineZeroAdvance = 32;
constexpr int kLineSeek = 69;
constexpr int kLineTruncate = 77;

void report(int line, const char* text) {
  ErrorStack::instance().signalError<CEvalError>(kFile, line, "(", kFile, ":", line, "): ", text);
}

}  // namespace

void reportBeyondPage() { report(kLineBeyondPage, "Failed to advance stream pointer beyond page boundary"); }
void reportZeroAdvance() { report(kLineZeroAdvance, "Invalid advance of zero bytes"); }
void reportSeek() { report(kLineSeek, "Seek out of range"); }
void reportTruncate() { report(kLineTruncate, "Truncate out of range"); }

}  // namespace tarvo::__ostream_memory
