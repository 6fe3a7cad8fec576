#pragma once
// Test support: shapes whose work hides in a structure's layout or in a reader's stream
// (keys that extend one another, inputs that fail early). Appended to hostile::programs().

#include <vector>

#include "support/hostile_basics.h"
#include "support/hostile_swallow.h"  // byteForm

namespace hostile {

inline std::vector<Program> shapesPrograms() {
  return {
      // Each key a prefix of the next: the trie is a chain as deep as the entries, and every
      // insert copies the whole chain.
      {"dictionary of 4 KiB keys, each a prefix of the next",
       [](Packet& p) {
         p.updateGlobal(tree::text("s"), text(4096, 'p'));
         p.updateGlobal(tree::text("d"), Create::NewImmutableDictionary(false));
         H key = assign("s", tree::node<EN_BinaryOp>(global("s"), c(text(1, 'p')), OP_ADD));
         return openScan(assign("d", tree::node<EN_AppendOne>(global("d"), key, c(RTElement::True()))));
       }},
      // The densest forms per byte: entries of small numbers, an array of them.
      {"_read of a 200,000-entry map of numbers",
       [](Packet&) {
         RTElement d = Create::NewImmutableDictionary(false);
         for (long long i = 0; i < 200000; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), Create::NewInteger(i & 7));
         return scanOfCall("_read", {byteForm(d)});
       }},
      {"_read of a 200,000-entry array of TRUE",
       [](Packet&) {
         RTElement d = Create::NewImmutableDictionary(true);
         for (long long i = 0; i < 200000; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), RTElement::True());
         return scanOfCall("_read", {byteForm(d)});
       }},
  };
}

}  // namespace hostile
