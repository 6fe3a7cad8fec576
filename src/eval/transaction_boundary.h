#pragma once
// Which values may travel between packets in a transaction requested by running code: NIL,
// TRUE, FALSE, INTEGER, STRING, BINARY, HASH_CODE, CRYPTO_ELEMENT, TIME, and dictionaries
// whose keys and values all may, at every depth. A blinded dictionary is walked through
// the entries it shows (keys and values); what it hides is only a digest and passes.
// Everything else (functions, built-ins, packets, references, sequences, UTF8) stays in
// the packet it belongs to.
//
// The walk keeps its own stack: nesting depth costs memory, never native stack, and a
// value shared along many paths is walked once.

#include <string>

#include "eval/data_element.h"

// Appends to refused the domain name of each kind of value in value that may not cross,
// joined by ", ", once per domain, in the order the walk first meets one (keys before their
// values, dictionaries in key order); looks no further into a refused value. Each shared
// part is walked once (domains/value_walk.h), each entry charged inside a run. True when
// nothing was refused. False with the error pending on failure.
bool mayCrossPackets(const RTElement& value, std::string& refused);

// The gate of every value that enters a packet from outside its own evaluation: a nested
// request's envelope and argument, the host's envelope (a new packet's initial argument
// rides in one). True when value may cross; otherwise false with the evaluation error
// "Passing transaction parameter that contains value(s) with type(s) (" + refused + ") not
// allowed to be passed between packets.", or with the walk's own error pending.
bool admitTransactionParameter(const RTElement& value);
