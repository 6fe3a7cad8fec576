#include "general/containers/tarvo_istream.h"

#include "general/error_stack.h"
#include "general/shown_value.h"

namespace tarvo::__istream {

namespace {

// The lines named in the messages: fixed texts of the engine, one per check.
constexpr const char kFile[] = "tarvo_istream_impl";
constexpr int kLineSeek = 172;
constexpr int kLineRead = 311;
constexpr int kLineCinSeek = 402;

template <typename... P>
void report(const P&... parts) {
  FlagStack::FlagStackGuard scope;  // raises the caller's flag through its own
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

}  // namespace

void reportSeekOutOfRange() { report("(", kFile, ":", kLineSeek, "): ", "Seek out of range"); }

void reportWriteInitialized() { report("Cannot write to initialized istream_memory"); }

// The path escaped: a caller's line end would start a line of the log.
void reportOpenFailed(const char* path) {
  report("Failed to open file. fileName: ", escapedText(path != nullptr ? path : "").c_str());
}

void reportReadFailed() { report("(", kFile, ":", kLineRead, "): ", "Failed to read file"); }

void reportCinSeek() { report("(", kFile, ":", kLineCinSeek, "): ", "Standard input cannot seek"); }

}  // namespace tarvo::__istream
