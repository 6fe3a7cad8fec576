#pragma once
// Test support: hostile programs on the ends of runs that leave packets, each checked to be
// writable at the end of its run: nested requests on a packet holding a value shared 2^64
// times over beside many entries, on the packet each request left, and nested creation in
// a scan. Appended to hostile::programs().

#include <string>
#include <vector>

#include "domains/packets.h"
#include "eval/tree/reduction.h"
#include "eval/packet_bytes.h"
#include "eval/tree/transactions.h"
#include "eval/tree_evaluator.h"
#include "support/hostile_basics.h"
#include "support/nested_unit_fixtures.h"
#include "support/unit_builder.h"

namespace hostile {

inline const char* const kLedgerSeries = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The ledger program registered, and p given a time (nested requests take theirs from it).
inline void prepareNesting(Packet& p) {
  units::load(nested_fixtures::ledger());
  CarryTime time;
  time.set(1700000000, 0);
  p.initTransactionTime(time);
}

// A nested creation of the ledger, n starting at 0.
inline H newLedger() {
  return tree::node<EN_CreateDatabase>(c(Create::NewString(kLedgerSeries)), tree::text("ledger"),
                                       c(Create::NewInteger(0LL)));
}

// {"name": name, "targ": 1}.
inline RTElement ledgerRequest(const char* name) {
  RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewString("name"),
                                                    Create::NewString(name));
  return D_ImmutableDictionary::immutableAdd(d, Create::NewString("targ"), Create::NewInteger(1LL));
}

// The value of node evaluated in p.
inline RTElement evaluatedIn(Packet& p, H node) {
  RTElement made;
  EvalContext context(p, true);
  TreeEvaluator::evaluate(context, node, made);
  return made;
}

// A ledger made in p: a packet value.
inline RTElement freshLedger(Packet& p) {
  prepareNesting(p);
  return evaluatedIn(p, newLedger());
}

// A ledger made in p, then given a chain of 64 [x, x] and `entries` integer entries by the
// host: a packet value.
inline RTElement sharedLedger(Packet& p, long long entries) {
  const RTElement made = freshLedger(p);
  if (!made.matchDomain(D_Packets::instance())) return made;
  Packet& ledger = *made.record<PK_Data>().packet;
  tarvo::Handle<Packet> copy = tree::make<Packet>(ledger);
  copy->unSeal();
  RTElement many = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < entries; ++i)
    many = D_ImmutableDictionary::immutableAdd(many, Create::NewInteger(i), Create::NewInteger(i));
  copy->updateGlobal(tree::text("chain"), sharedChain(64, Create::NewInteger(1LL)));
  copy->updateGlobal(tree::text("many"), many);
  sealRunResult(*copy, &ledger);
  return Create::NewPacket(copy.get());
}

// The nested request name on the packet value of its child, its new packet as the result.
inline H nestedRequest(H packet, const char* name) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(tree::node<EN_ExecuteTransaction>(packet, c(ledgerRequest(name)), false, true, false, false));
  items.push_back(c(Create::NewInteger(0LL)));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

inline std::vector<Program> writerPrograms() {
  return {
      {"scan of nested requests on a shared 150,000-entry packet",
       [](Packet& p) { return openScan(nestedRequest(c(sharedLedger(p, 150000)), "add")); }},
      {"scan of nested requests, each on the packet the last one left",
       [](Packet& p) {
         p.updateGlobal(tree::text("L"), sharedLedger(p, 150000));
         return openScan(assign("L", nestedRequest(global("L"), "add")));
       }},
      {"scan of nested read-only requests on a shared 150,000-entry packet",
       [](Packet& p) { return openScan(nestedRequest(c(sharedLedger(p, 150000)), "get")); }},
      {"scan of nested packet creations",
       [](Packet& p) {
         prepareNesting(p);
         return openScan(newLedger());
       }},
  };
}

}  // namespace hostile
