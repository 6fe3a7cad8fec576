#pragma once
// What the JSON reader and writer share: their limits, the nesting bound no limit lifts, and
// the process-wide stream that holds the message of the last JSON failure.
//
// The stream is emptied at the start of every read and every writer clear; a failure
// appends exactly one message and stops, so after a call it holds that message or nothing.
// Nothing here signals on the error stack: whether a JSON failure is an error is the
// caller's decision.

#include <cstdint>

#include "general/containers/tarvo_ostream_memory.h"

// The five limits of reading and writing JSON, each an unsigned count.
struct JsonLimits {
  uint64_t whitespace;     // longest whitespace run before one token (reading only)
  uint64_t depth;          // deepest nesting of objects and arrays; the root is 1
  uint64_t string_length;  // longest string value (read: decoded bytes; written: escaped)
  uint64_t key_length;     // longest key (read: decoded bytes; written: escaped)
  uint64_t items;          // most values in one document, containers included
};

inline constexpr JsonLimits JSON_DEFAULT_LIMITS{1000, 1000, 1000, 1000, 1000};

class JsonBase {
 public:
  // No document nests deeper than this, whatever its limits ask: the reader and the writer
  // keep a record per open level, and a walk over the result must stay bounded.
  static constexpr uint64_t kMaxNesting = 4096;
  static constexpr uint64_t kNoLimit = UINT64_MAX;

  // The message of the last JSON failure, or nothing after a success. Made on first use
  // and never destroyed: output while the process exits must not meet a freed stream.
  static tarvo::ostream_memory<char>& m_err_out();

 protected:
  // Every limit kNoLimit (the depth still kMaxNesting).
  JsonBase();
  explicit JsonBase(const JsonLimits& limits);

  static void clearErrors();

  uint64_t m_max_depth;
  uint64_t m_max_items;
  uint64_t m_max_whitespace;
  uint64_t m_max_key_length;
  uint64_t m_max_string_length;
};
