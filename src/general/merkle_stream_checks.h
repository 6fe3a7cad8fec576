#pragma once
// The check of the Merkle stream forms: each step names its own engine location, the source
// unit its notes belong to (general/merkle_set_standard, eval/packet, tidbit_vector and the
// rest) and a line of its own, so a failure deep inside a set reads back as the path it took.
// The rest of the protocol is error_stack.h's barrier form.

#include "general/error_stack.h"
#include "general/serialization/s_streamer.h"

namespace merkle_stream {

// True when an error is pending, after the note "Error barrier was hit" at file:line (none
// for flow control). A step returns its failure value when it answers true.
[[gnu::always_inline]] inline bool stopped(const char* file, int line) {
  if (__builtin_expect(FlagStack::instance().m_errorPending, 0)) {
    ErrorStack::barrierHit(file, line);
    return true;
  }
  return false;
}

// The level step every Merkle stream description starts with: the entry check, the level
// under keyword (none in the core when flat), the check after it, then body. The checks
// stand where the front-end's own description step has them.
template <typename S, typename Body>
void inLevel(S& streamer, const Keyword& keyword, bool flat, Body&& body) {
  namespace d = s_streamer_detail;
  FlagStack::FlagStackGuard scope;
  if (stopped(d::kFile, d::kLineTraitsEntry)) return;
  PushGuard<S> guard(streamer, keyword, flat);
  if (stopped(d::kFile, d::kLineTraitsPush)) return;
  body();
}

}  // namespace merkle_stream
