#pragma once
// Test support: hostile shapes over a value shared along 2^64 paths (a chain of 64 [x, x],
// a few KB to hold), one for each walk that meets it in a run: the packet boundary (a
// nested request's envelope, its result, a refused value under the chain), the end of a
// run measuring what it changed (the chain replaced by another), a packet whose
// code holds the chain as a constant (loaded before the run: the unit check walks it; made
// and written in it), hashing, byte forms and depth. Printing, JSON, RLP and comparison
// meet it in the shapes of hostile_swallow.h, hostile_codecs.h and hostile_core.h.
// Appended to hostile::programs().

#include <vector>

#include "support/hostile_basics.h"
#include "support/hostile_swallow.h"
#include "support/hostile_writer.h"
#include "support/nested_unit_fixtures.h"

namespace hostile {

inline RTElement dagChain() { return sharedChain(64, Create::NewInteger(1LL)); }

// A ledger whose "__init" sets n to a chain of 64 [x, x], a constant of its code, whose
// read-only "get" yields n and whose "put" sets n to its argument: registered from its
// bytes, and p given a time.
inline void prepareDagLedger(Packet& p) {
  namespace nf = nested_fixtures;
  const nf::Node root =
      nf::sequence({nf::decoder(),
                    nf::transaction("__init", nf::bind("n", tree::nodeAt<EN_Constant>(nf::at(11), dagChain()), 11), false, 10),
                    nf::transaction("get", nf::global("n", 31), true, 30),
                    nf::transaction("put", tree::nodeAt<EN_Mutate>(nf::at(41), nf::global("n", 41), nf::local(0, "targ", 41)),
                                    false, 40)},
                   1);
  units::load(units::make("dag-ledger", root));
  prepareNesting(p);
}

inline H newDagLedger() {
  return tree::node<EN_CreateDatabase>(c(Create::NewString(kLedgerSeries)), tree::text("dag-ledger"),
                                       c(Create::NewInteger(0LL)));
}

// A dag-ledger made in p: a packet value.
inline RTElement dagLedger(Packet& p) {
  prepareDagLedger(p);
  return evaluatedIn(p, newDagLedger());
}

// The nested request {"name": name, "targ": targ} on the packet value of its child.
inline H requestWith(H packet, const char* name, const RTElement& targ) {
  RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewString("name"),
                                                    Create::NewString(name));
  d = D_ImmutableDictionary::immutableAdd(d, Create::NewString("targ"), targ);
  return tree::node<EN_ExecuteTransaction>(packet, c(d), false, false, true, false);
}

inline std::vector<Program> walksPrograms() {
  return {
      {"scan of nested requests, a chain of 64 [x, x] in the envelope",
       [](Packet& p) { return openScan(requestWith(c(freshLedger(p)), "get", dagChain())); }},
      {"scan of nested requests, a function under a chain of 64 [x, x] in the envelope, caught",
       [](Packet& p) {
         return openScan(caught(requestWith(c(freshLedger(p)), "get", sharedChain(64, builtin("_str")))));
       }},
      {"scan of nested requests returning a chain of 64 [x, x]",
       [](Packet& p) { return openScan(requestWith(c(dagLedger(p)), "get", Create::NewInteger(1LL))); }},
      {"scan of nested requests replacing a chain of 64 [x, x] by another",
       [](Packet& p) { return openScan(requestWith(c(dagLedger(p)), "put", sharedChain(64, Create::NewInteger(2LL)))); }},
      {"scan of nested creations of a packet holding a chain of 64 [x, x] constant",
       [](Packet& p) {
         prepareDagLedger(p);
         return openScan(newDagLedger());
       }},
      {"_value_id of a chain of 64 [x, x]", [](Packet&) { return scanOfCall("_value_id", {dagChain()}); }},
      {"_value_hash_tree of a chain of 64 [x, x]", [](Packet&) { return scanOfCall("_value_hash_tree", {dagChain()}); }},
      {"_write of a chain of 64 [x, x]", [](Packet&) { return scanOfCall("_write", {dagChain()}); }},
      {"_read of a chain of 64 [x, x]", [](Packet&) { return scanOfCall("_read", {byteForm(dagChain())}); }},
      {"insert of a chain of 64 [x, x]",
       [](Packet&) {
         return openScan(tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), c(Create::NewInteger(1LL)), c(dagChain())));
       }},
  };
}

}  // namespace hostile
