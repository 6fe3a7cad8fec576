#pragma once
// Test support: a run that writes a large dictionary, reads it back with _read, drops both
// and then keeps texts until its memory count ends it. The read's region gives its chunks
// back to the thread's spare ones while the run goes on: what the process holds then is the
// fill and whatever of the read it still keeps. Shared by the spare-chunk memory test and
// the bounded-runs benchmark.

#include "support/hostile_memory.h"
#include "support/hostile_swallow.h"

namespace hostile {

// _read(_write(d)), d a dictionary of n integer keys to 8-byte texts made before the run,
// dropped; then d[k] = _str(k) for every k of an open scan.
inline H readThenFill(Packet& p, long long n) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(builtin("_read")));
  items.push_back(callOf("_write", {wideDictionary(n, 8)}));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  H readBack = tree::node<EN_Reduction>(std::move(items), std::move(defaults));
  return tree::script(
      [](EvalContext& context, const tree::ScriptNode& self) {
        {
          const RTElement read = self.child(0).Evaluate(context);
          if (FlagStack::instance().m_errorPending) return read;
        }
        return self.child(1).Evaluate(context);
      },
      {readBack, keepEach(p, callOnKey("_str"))});
}

inline std::vector<Program> readFillPrograms() {
  return {
      {"_read of an 85,000-entry dictionary dropped, then kept _str texts",
       [](Packet& p) { return readThenFill(p, 85000); }},
      {"_read of a 110,000-entry dictionary dropped, then kept _str texts",
       [](Packet& p) { return readThenFill(p, 110000); }},
  };
}

}  // namespace hostile
