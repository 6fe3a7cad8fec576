/*
 * Joins the programs written here with the lists of the other headers into one vector, from which
 * a caller picks an entry, calls its make with a packet and evaluates the returned root. The
 * entries here build their inputs inside the lambda, so drawing up the list does not create their
 * large texts and dictionaries. Some lambdas store a global in the packet before they return, so
 * the tree has to be evaluated in that same packet. Each call of programs() builds the whole
 * vector anew, so code that walks through many entries does better to keep one copy.
 */
#pragma once
// Test support: programs that try to hold the host, each run until the step budget ends it.
// Shared by the bounded-runs test and its benchmark, which runs them at the real budget.
//
//   hostile::Program p = hostile::programs()[i];
//   tarvo::Handle<EvalNode> root = p.make(packet);   // then TreeEvaluator::evaluate

#include <vector>

#include "support/hostile_basics.h"
#include "support/hostile_codecs.h"
#include "support/hostile_core.h"
#include "support/hostile_crypto.h"
#include "support/hostile_memory.h"
#include "support/hostile_rates.h"
#include "support/hostile_regex.h"
#include "support/hostile_shapes.h"
#include "support/hostile_swallow.h"
#include "support/hostile_walks.h"
#include "support/hostile_writer.h"

namespace hostile {

// Each shape, with inputs sized as the review found them (64 MiB texts where it compared
// 256 MiB ones: the same cost per step, a quarter of the memory).
inline std::vector<Program> programs() {
  // Callers may select by index, so an entry added in this table shifts the position of those
  // after it, including all the lists appended below.
  std::vector<Program> all = {
      {"self-returning function", [](Packet& p) { return selfReturningLoop(p); }},
      {"open scan", [](Packet&) { return openScan(tree::node<EN_ErrIgnore>(c(RTElement()))); }},
      {"scan of comparisons of two 64 MiB texts",
       [](Packet&) {
         // The two texts have equal contents, so no differing byte lets the comparison stop early.
         return openScan(tree::node<EN_BinaryOp>(c(text(64 << 20)), c(text(64 << 20)), OP_EQ));
       }},
      {"scan of orderings of two 64 MiB texts",
       [](Packet&) {
         // With equal texts the answer is false, and no earlier byte settles it: the ordering is
         // known only at the end of both.
         return openScan(tree::node<EN_BinaryOp>(c(text(64 << 20)), c(text(64 << 20)), OP_LT));
       }},
      {"doubling text",
       [](Packet& p) {
         // The global has to exist before the scan's first step reads it. From one byte, s doubles
         // to 2, 4, 8 and so on, reaching 64 MiB after 26 steps and 1 GiB after 30.
         p.updateGlobal(tree::text("s"), text(1));
         return openScan(assign("s", tree::node<EN_BinaryOp>(global("s"), global("s"), OP_ADD)));
       }},
      {"scan of 64 MiB concatenations",
       [](Packet&) { return openScan(tree::node<EN_BinaryOp>(c(text(32 << 20)), c(text(32 << 20)), OP_ADD)); }},
      {"scan of unions with a 200,000-entry dictionary",
       [](Packet&) {
         RTElement d = Create::NewImmutableDictionary(false);
         // The entries are added while the lambda runs, before the scan starts, so a step pays for
         // the union and not for building d. The other operand is empty, so all 200,000 entries of
         // the result come from d.
         for (long long i = 0; i < 200000; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), RTElement::True());
         return openScan(tree::node<EN_SetCombinator>(c(Create::NewImmutableDictionary(false)), c(d)));
       }},
      {"scan of lookups by a 64 MiB key",
       [](Packet&) {
         tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         // The value being applied goes first and the key second. Its only key is the integer 1,
         // so the 64 MiB text is never found.
         items.push_back(c(D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false),
                                                               Create::NewInteger(1LL), RTElement::True())));
         items.push_back(c(text(64 << 20)));
         tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
         // The lookup misses every time, and EN_ErrIgnore around it keeps that error from ending
         // the scan at its first step.
         return openScan(tree::node<EN_ErrIgnore>(tree::node<EN_Reduction>(std::move(items), std::move(defaults))));
       }},
      {"scan of comparisons of new dictionaries holding a 64 MiB text",
       [](Packet&) {
         // made is a node and not a value, so each step creates a dictionary of its own around the
         // same large text. It holds one entry and is compared with an empty dictionary.
         H made = tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), c(Create::NewInteger(1LL)), c(text(64 << 20)));
         return openScan(tree::node<EN_BinaryOp>(made, c(Create::NewImmutableDictionary(false)), OP_EQ));
       }},
      {"slice of a dictionary by an open range",
       [](Packet&) {
         RTElement d = D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false),
                                                           Create::NewInteger(1LL), RTElement::True());
         // The upper bound is an empty handle, so the sequence 1, 2, 3 and so on has no last
         // element, and from 2 onwards none of its members is a key of d.
         H open = tree::node<EN_IntSequence>(c(Create::NewInteger(1LL)), H(), H(), false);
         // The slice is returned without openScan, because the range alone is endless: a single
         // evaluation is the whole program.
         return tree::node<EN_Slice>(c(d), open, true);
       }},
      {"_reg_match (a{0,40}){0,40} over 64 KiB",
       [](Packet&) { return scanOfCall("_reg_match", {Create::NewString("(a{0,40}){0,40}"), text(64 << 10)}); }},
      {"_reg_match .{0,2046}x over 64 KiB",
       [](Packet&) { return scanOfCall("_reg_match", {Create::NewString(".{0,2046}x"), text(64 << 10)}); }},
      {"_reg_match [ab]{0,2040}x over 64 KiB",
       [](Packet&) { return scanOfCall("_reg_match", {Create::NewString("[ab]{0,2040}x"), text(64 << 10)}); }},
      {"_str_cut(t, 1) of 4 MiB", [](Packet&) { return scanOfCall("_str_cut", {text(4 << 20), Create::NewInteger(1LL)}); }, true},
      {"_str_split of 4 MiB", [](Packet&) { return scanOfCall("_str_split", {Create::NewString(","), text(4 << 20, ',')}); }},
      {"_str_find in 64 MiB", [](Packet&) { return scanOfCall("_str_find", {text(64 << 20), Create::NewString("b"), Create::NewInteger(0LL)}); }},
      {"_str_to_lower of 64 MiB", [](Packet&) { return scanOfCall("_str_to_lower", {text(64 << 20, 'A')}); }},
      {"_utf8_normalize of 16 MiB",
       [](Packet&) {
         // Plain ASCII is unchanged by the Unicode normal forms, so the result is as long as the
         // input.
         return scanOfCall("_utf8_normalize",
                           {Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(16 << 20, 'a'))))});
       }},
      {"_crypto_sha256 of 64 MiB", [](Packet&) { return scanOfCall("_crypto_sha256", {bytes(64 << 20)}); }},
      {"_crypto_keccak256 of 64 MiB", [](Packet&) { return scanOfCall("_crypto_keccak256", {bytes(64 << 20)}); }},
      {"_hex_string_from_binary of 64 MiB",
       [](Packet&) { return scanOfCall("_hex_string_from_binary", {bytes(64 << 20)}); }},
      {"_base58_encode of 1024 bytes", [](Packet&) { return scanOfCall("_base58_encode", {bytes(1024)}); }},
      {"_base58_decode of 1400 characters",
       [](Packet&) { return scanOfCall("_base58_decode", {Create::NewString(tree::text(std::string(1400, 'z')))}); }},
      {"_rlp_encode of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_rlp_encode", {sharedChain(30, bytes(1))}); }, true},
      {"_rlp_decode of a list of 16 MiB of one-byte items",
       [](Packet&) {
         // 0xFA: a list whose payload length follows in three bytes.
         std::string rlp = "\xFA\xFF\xFF\xF0" + std::string(0xFFFFF0, '\x01');
         // The payload length FF FF F0 is 16,777,200, matching the number of 0x01 bytes appended.
         // Each is below 0x80 and so is a complete item, which makes that many items from
         // 16,777,204 bytes of input. The two numbers have to change together, or the list would
         // no longer match its prefix.
         return scanOfCall("_rlp_decode", {Create::NewBinary(tarvo::basic_string<unsigned char>(
                                               reinterpret_cast<const unsigned char*>(rlp.data()),
                                               tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())),
                                               tarvo::allocator()))});
       }},
      {"_to_json of a chain of 30 [x, x], limits raised", [](Packet&) { return scanOfCall("_to_json_with_limits", {rawLimits(), sharedChain(30, Create::NewInteger(1LL))}); }},
      {"_from_json of an 8 MiB array, limits raised",
       [](Packet&) {
         std::string json = "[";
         // The first element has no comma, so three rounds would give [1,1,1]. The 4,194,304
         // elements make 8,388,607 characters, or 8,388,609 with the brackets.
         for (size_t i = 0; i < (4u << 20); ++i) json += i == 0 ? "1" : ",1";
         json += "]";
         return scanOfCall("_from_json_with_limits", {rawLimits(), Create::NewString(tree::text(json))});
       }},
      {"_rsa4096_create_key", [](Packet&) { return scanOfCall("_rsa4096_create_key", {bytes(32, 7)}); }},
      {"_rsa2048_create_key", [](Packet&) { return scanOfCall("_rsa2048_create_key", {bytes(32, 7)}); }},
      {"_rsa_create_key", [](Packet&) { return scanOfCall("_rsa_create_key", {bytes(32, 7)}); }},
      {"_eth_seed_from_mnemonic_with_passphrase",
       [](Packet&) {
         // BIP-39 derives the seed with 2,048 rounds of HMAC-SHA512, so a call costs much more
         // than its short arguments suggest.
         return scanOfCall("_eth_seed_from_mnemonic_with_passphrase",
                           {Create::NewString("abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                              "abandon abandon about"),
                            Create::NewString("TREZOR")});
       }},
      {"_eth_public_from_private", [](Packet&) { return scanOfCall("_eth_public_from_private", {bytes(32, 2)}); }},
      {"_rsa4096_decrypt with 1024-byte operands",
       [](Packet&) { return scanOfCall("_rsa4096_decrypt", {bytes(1024, 0x35), bytes(1024, 0xF7), bytes(1024, 0xFB)}); }},
      {"_shamir_generate_shares",
       [](Packet&) {
         return scanOfCall("_shamir_generate_shares",
                           {bytes(32, 1), Create::NewInteger(3LL), Create::NewInteger(5LL), bytes(32, 2)});
       }},
      // Measured before it is refused as too large, and the measurement is paid for.
      {"_str of a chain of 30 [x, x]", [](Packet&) { return scanOfCall("_str", {sharedChain(30, Create::NewInteger(1LL))}); }},
      {"scan of caught refusals of _str of a chain of 30 [x, x]",
       [](Packet&) {
         // Thirty levels of [x, x] over one integer stand for 2^30, or 1,073,741,824, leaves. As
         // the refusal is caught, the scan goes on and the next step measures the chain again.
         return openScan(tree::node<EN_ErrIgnore>(callOf("_str", {sharedChain(30, Create::NewInteger(1LL))})));
       },
       true},
      {"_str of a 900 KiB dictionary",
       [](Packet&) {
         RTElement d = Create::NewImmutableDictionary(true);
         // The 60,000 insertions happen before the scan, so they are no part of a step's cost. The
         // stored texts alone come to 480,000 bytes.
         for (long long i = 0; i < 60000; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), text(8));
         return scanOfCall("_str", {d});
       }},
  };
  // Each of these functions returns a temporary vector, which the range-based for keeps alive
  // until its loop ends, while push_back copies the entries into all. The order of the loops fixes
  // the indices, and a new list has to be both included above and appended here.
  for (const Program& p : codecsPrograms()) all.push_back(p);
  for (const Program& p : writerPrograms()) all.push_back(p);
  for (const Program& p : corePrograms()) all.push_back(p);
  for (const Program& p : cryptoPrograms()) all.push_back(p);
  for (const Program& p : ratesPrograms()) all.push_back(p);
  for (const Program& p : swallowPrograms()) all.push_back(p);
  for (const Program& p : shapesPrograms()) all.push_back(p);
  for (const Program& p : walksPrograms()) all.push_back(p);
  for (const Program& p : regexPrograms()) all.push_back(p);
  // These entries reset keptCount when their make is called, so copying them into the list leaves
  // the count as it was.
  for (const Program& p : memoryPrograms()) all.push_back(p);
  return all;
}

}  // namespace hostile
