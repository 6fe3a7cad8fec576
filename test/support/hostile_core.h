/*
 * Pairs labels with captureless lambdas, each returning the root node of an expression to
 * evaluate. The helpers make either a finished value, such as a dictionary, or a small expression
 * over fixed values, and each entry hands its expression to openScan. Operands are built when the
 * lambda is called, so listing the programs builds none of the large texts. Where work has to be
 * done again at each step, the entry places a node inside the scan and not a finished value. The
 * two appending entries also set the packet global s, so their tree must run in the packet given
 * to the lambda.
 */
#pragma once
// Test support: the evaluator's own node kinds in open loops, each with its operands at
// their extremes (16 MiB texts, 1 MiB keys, values whose logical size is exponential,
// dictionaries of 200,000 entries). Appended to hostile::programs().

#include <string>
#include <vector>

#include "eval/tree/binding.h"
#include "support/hostile_basics.h"

namespace hostile {

// A dictionary of n entries i -> i.
inline RTElement numberedMap(long long n) {
  RTElement d = Create::NewImmutableDictionary(false);
  // immutableAdd hands back the dictionary to go on with, so its result has to be assigned to d.
  // For n = 3 the result is {0: 0, 1: 1, 2: 2}; n of 0 or less gives the empty dictionary.
  for (long long i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), Create::NewInteger(i));
  return d;
}

// A dictionary holding key -> TRUE.
inline RTElement keyedBy(const RTElement& key) {
  return D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false), key, RTElement::True());
}

// value(argument) for a value that reduces (a dictionary looked up, a text indexed).
inline H applied(const RTElement& value, const RTElement& argument) {
  // The vector starts at length 0, so the push_back calls supply every element: the value to be
  // applied first, its argument second.
  tarvo::vector<H> items(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  items.push_back(c(value));
  items.push_back(c(argument));
  tarvo::vector<H> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  return tree::node<EN_Reduction>(std::move(items), std::move(defaults));
}

inline H binary(const RTElement& left, const RTElement& right, TBinaryOpKind op) {
  return tree::node<EN_BinaryOp>(c(left), c(right), op);
}

// from .. to, inclusive.
inline H range(long long from, long long to) {
  // The third operand is the step, left as an empty handle here; the every-other-byte entry below
  // fills it with 2 and so builds its sequence itself.
  return tree::node<EN_IntSequence>(c(Create::NewInteger(from)), c(Create::NewInteger(to)), H(), false);
}

inline std::vector<Program> corePrograms() {
  return {
      {"scan of equalities of two shared chains of 64",
       [](Packet&) { return openScan(binary(sharedChain(64, text(1)), sharedChain(64, text(1, 'b')), OP_EQ)); }},
      {"scan of orderings of two shared chains of 64",
       [](Packet&) { return openScan(binary(sharedChain(64, text(1)), sharedChain(64, text(1, 'b')), OP_LT)); }},
      {"scan of equalities of new dictionaries over a shared chain of 64",
       [](Packet&) {
         // One chain is the dictionary being extended, the value stored under 2 and the right
         // operand, so both sides of the comparison share their nested parts.
         const RTElement chain = sharedChain(64, text(1));
         H made = tree::node<EN_AppendOne>(c(chain), c(Create::NewInteger(2LL)), c(chain));
         return openScan(tree::node<EN_BinaryOp>(made, c(chain), OP_EQ));
       }},
      {"scan of equalities of two 16 MiB byte strings",
       [](Packet&) { return openScan(binary(bytes(16 << 20), bytes(16 << 20), OP_EQ)); }},
      {"scan of orderings of a 16 MiB UTF-8 text and a short one",
       [](Packet&) {
         const RTElement big = Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(16 << 20, 'a'))));
         // The texts already differ at their first byte, 'a' against 'b', though one is 16,777,216
         // bytes long.
         return openScan(binary(big, Create::NewUTF8(tarvo::utf8_string(tree::text("b"))), OP_LT));
       }},
      {"scan of 16 MiB text plus one byte",
       [](Packet&) { return openScan(binary(text(16 << 20), text(1), OP_ADD)); }},
      {"scan of one byte plus a 16 MiB text",
       [](Packet&) { return openScan(binary(text(1), text(16 << 20), OP_ADD)); }},
      {"appending to a text",
       [](Packet& p) {
         p.updateGlobal(tree::text("s"), text(1));
         // s grows by 8 bytes a step, 1, 9, 17 and so on, as each sum reads the value that the
         // step before assigned.
         return openScan(assign("s", tree::node<EN_BinaryOp>(global("s"), c(text(8)), OP_ADD)));
       }},
      {"appending to a byte string",
       [](Packet& p) {
         p.updateGlobal(tree::text("s"), bytes(1));
         return openScan(assign("s", tree::node<EN_BinaryOp>(global("s"), c(bytes(8)), OP_ADD)));
       }},
      {"scan of slices of a 16 MiB text",
       [](Packet&) { return openScan(tree::node<EN_Slice>(c(text(16 << 20)), range(1, (16 << 20) - 2), false)); }},
      {"scan of every other byte of a 16 MiB text",
       [](Packet&) {
         // Indices 0, 2, 4 up to 16,777,214 are taken, since the upper bound 16,777,215 is odd:
         // 8,388,608 bytes in all.
         H stepped = tree::node<EN_IntSequence>(c(Create::NewInteger(0LL)), c(Create::NewInteger((16LL << 20) - 1)),
                                                c(Create::NewInteger(2LL)), false);
         return openScan(tree::node<EN_Slice>(c(text(16 << 20)), stepped, false));
       }},
      {"scan of slices of a 200,000-entry dictionary",
       [](Packet&) { return openScan(tree::node<EN_Slice>(c(numberedMap(200000)), range(0, 199999), false)); }},
      {"scan of unions of a 200,000-entry dictionary with itself",
       [](Packet&) {
         const RTElement d = numberedMap(200000);
         return openScan(tree::node<EN_SetCombinator>(c(d), c(d)));
       }},
      {"scan of lookups by a 1 MiB key",
       [](Packet&) {
         const RTElement key = text(1 << 20);
         return openScan(applied(keyedBy(key), text(1 << 20)));
       }},
      {"scan of one-entry dictionaries keyed by a 1 MiB text",
       [](Packet&) {
         return openScan(tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), c(text(1 << 20)), c(RTElement::True())));
       }},
      {"scan of equalities of dictionaries keyed by 1 MiB texts",
       [](Packet&) {
         H made = tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false), c(text(1 << 20)), c(RTElement::True()));
         return openScan(tree::node<EN_BinaryOp>(made, c(keyedBy(text(1 << 20, 'b'))), OP_EQ));
       }},
      {"scan of a 16 MiB text constant",
       [](Packet&) { return openScan(tree::node<EN_StringConstant>(tree::text(std::string(16 << 20, 'a')))); }},
      {"scan of indexing a 16 MiB text", [](Packet&) { return openScan(applied(text(16 << 20), Create::NewInteger(1LL << 23))); }},
      {"scan of iterations over a 16 MiB text",
       [](Packet&) {
         // This is a loop within the scan's loop, with the constant TRUE as its body, so the cost
         // of a step lies in walking the text.
         return openScan(tree::node<EN_Iteration>(c(text(16 << 20)), tree::text("i"), int32_t(-1), H(), H(), H(), H(),
                                                  false, tree::text("x"), int32_t(-1), H(), H(),
                                                  c(RTElement::True()), false, H()));
       }},
      {"scan of keys of a shared chain of 64 bound to globals",
       [](Packet&) { return openScan(tree::node<EN_BindingGlobal>(tree::text("g"), c(sharedChain(64, text(1))))); }},
  };
}

}  // namespace hostile
