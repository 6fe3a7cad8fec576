#pragma once
// Test support: programs that keep what they make, one kind of value or object per program,
// in a packet global dictionary under the scan's key until the run's memory count ends them:
// each built-in's kind of result, byte-form and JSON reads, function values and their frames,
// crypto elements, nested packets, RLP and big-number results. Appended to
// hostile::programs(); memoryPrograms() alone is the memory sweep (kept_memory_test.cpp).

#include <string>
#include <vector>

#include "eval/tree/binding.h"
#include "eval/tree/lambda.h"
#include "support/hostile_basics.h"
#include "support/hostile_swallow.h"
#include "support/hostile_writer.h"
#include "support/tree_builder.h"

namespace hostile {

// The scan's key.
inline H scanKey() { return tree::node<EN_GlobalName>(tree::text("k")); }

// How many values the latest keepEach program kept: where its run ended, which the packet,
// put back as it was by the failed run, no longer shows.
inline uint64_t& keptCount() {
  static uint64_t count = 0;
  return count;
}

// d[k] = made, for every k of an open scan, d a packet global that starts empty.
inline H keepEach(Packet& p, H made) {
  p.updateGlobal(tree::text("d"), Create::NewImmutableDictionary(false));
  keptCount() = 0;
  H kept = tree::script(
      [](EvalContext& context, const tree::ScriptNode& self) {
        RTElement v = self.child(0).Evaluate(context);
        if (FlagStack::instance().m_errorPending) return v;
        context.packet().updateGlobal(tree::text("d"), v);
        if (!FlagStack::instance().m_errorPending) ++keptCount();
        return v;
      },
      {tree::node<EN_AppendOne>(global("d"), scanKey(), made)});
  return openScan(kept);
}

// name(arguments...) with the scan's key as its first argument.
inline H callOnKey(const char* name, const std::vector<RTElement>& more = {}) {
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(builtin(name)));
  items.push_back(scanKey());
  for (const RTElement& a : more) items.push_back(c(a));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

// A new function value of body's parameters and frame each time.
inline H lambdaOf(tarvo::Handle<EN_FunctionBody> body, unsigned char seed) {
  return tree::node<EN_Lambda>(H(tree::registered(std::move(body), seed)));
}

inline RTElement small(std::initializer_list<std::pair<long long, const char*>> entries) {
  RTElement d = Create::NewImmutableDictionary(false);
  for (const auto& [key, value] : entries) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(key), Create::NewString(value));
  return d;
}

inline std::vector<Program> memoryPrograms() {
  return {
      {"kept: _read of a small byte form",
       [](Packet& p) { return keepEach(p, callOf("_read", {byteForm(small({{1, "ab"}}))})); }},
      {"kept: _write of a small dictionary", [](Packet& p) { return keepEach(p, callOf("_write", {small({{1, "ab"}})})); }},
      {"kept: function values", [](Packet& p) { return keepEach(p, lambdaOf(tree::function({}, c(Create::NewInteger(1LL))), 0x71)); }},
      {"kept: function values of 3 parameters",
       [](Packet& p) { return keepEach(p, lambdaOf(tree::function({"a", "b", "c"}, c(Create::NewInteger(1LL))), 0x72)); }},
      {"kept: function values with a 3-global frame",
       [](Packet& p) {
         for (const char* name : {"x", "y", "z"}) p.updateGlobal(tree::text(name), Create::NewInteger(1LL));
         tarvo::Handle<LambdaContextDef> frame = tree::frame({tree::global("x"), tree::global("y"), tree::global("z")});
         return keepEach(p, lambdaOf(tree::function({}, c(Create::NewInteger(1LL)), frame), 0x73));
       }},
      {"kept: _from_json of [1]", [](Packet& p) { return keepEach(p, callOf("_from_json", {Create::NewString("[1]")})); }},
      {"kept: _from_json of {\"a\":1}", [](Packet& p) { return keepEach(p, callOf("_from_json", {Create::NewString("{\"a\":1}")})); }},
      {"kept: _to_json of a small dictionary",
       [](Packet& p) {
         const RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), Create::NewString("a"),
                                                                 Create::NewString("ab"));
         return keepEach(p, callOf("_to_json", {d}));
       }},
      {"kept: _str texts", [](Packet& p) { return keepEach(p, callOnKey("_str")); }},
      {"kept: _utf8_from_str texts", [](Packet& p) { return keepEach(p, callOf("_utf8_from_str", {Create::NewString("ab")})); }},
      {"kept: _crypto_sha256 binaries", [](Packet& p) { return keepEach(p, callOf("_crypto_sha256", {bytes(8)})); }},
      {"kept: _value_id hash codes", [](Packet& p) { return keepEach(p, callOnKey("_value_id")); }},
      {"kept: _str_split dictionaries", [](Packet& p) { return keepEach(p, callOf("_str_split", {Create::NewString(","), Create::NewString("a,b")})); }},
      {"kept: _time_from_seconds_and_nanoseconds_since_epoch times",
       [](Packet& p) {
         return keepEach(p, callOnKey("_time_from_seconds_and_nanoseconds_since_epoch", {Create::NewInteger(5LL)}));
       }},
      {"kept: integer sequences",
       [](Packet& p) {
         return keepEach(p, tree::node<EN_IntSequence>(c(Create::NewInteger(0LL)), c(Create::NewInteger(3LL)), H(), false));
       }},
      {"kept: crypto elements (_crypto_construct_encryption_keypair_from_seed)",
       [](Packet& p) {
         return keepEach(p, callOf("_crypto_construct_encryption_keypair_from_seed", {Create::NewInteger(1LL), bytes(32, 3)}));
       }},
      {"kept: _rlp_decode items",
       [](Packet& p) {
         const unsigned char list[] = {0xC3, 0x01, 0x02, 0x03};
         return keepEach(p, callOf("_rlp_decode", {Create::NewBinary(tarvo::basic_string<unsigned char>(
                                                      list, tarvo::int_e<unsigned int>(4u), tarvo::allocator()))}));
       }},
      {"kept: big-number results (_shamir_generate_shares)",
       [](Packet& p) {
         return keepEach(p, callOf("_shamir_generate_shares",
                                   {bytes(16, 1), Create::NewInteger(2LL), Create::NewInteger(3LL), bytes(32, 2)}));
       }},
      {"kept: nested packets",
       [](Packet& p) {
         prepareNesting(p);
         return keepEach(p, newLedger());
       }},
  };
}

}  // namespace hostile
