#pragma once
// Test support: the unit files under test/fixtures/units/, built from hand-made trees.
// scripts/make_unit_fixtures.sh writes them; a test checks that they rebuild byte for byte.

#include <string>
#include <utility>
#include <vector>

#include "eval/tree/binding.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/grab.h"
#include "eval/tree/iteration.h"
#include "eval/tree/lambda.h"
#include "eval/tree/reduction.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "support/unit_builder.h"

namespace unit_fixtures {

using Node = tarvo::Handle<EvalNode>;

inline SourceLocation at(int line) { return tree::location("fixtures/counter.vorn", line, 1, line, 20); }
inline Node global(const std::string& name, int line) { return tree::nodeAt<EN_GlobalName>(at(line), tree::text(name)); }
inline Node integer(int64_t v, int line) { return tree::nodeAt<EN_IntegerConstant>(at(line), v); }
inline Node lambda(std::initializer_list<std::string> parameters, Node body, int line) {
  return tree::nodeAt<EN_Lambda>(at(line), Node(tree::function(parameters, std::move(body), {}, at(line))));
}
inline Node bind(const std::string& name, Node value, int line) {
  return tree::nodeAt<EN_BindingGlobal>(at(line), tree::text(name), std::move(value));
}
// head(arguments...), no defaults.
inline Node call(std::initializer_list<Node> items, int line) {
  tarvo::vector<Node> defaults(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (size_t i = 0; i < items.size(); ++i) defaults.push_back(Node());
  return tree::nodeAt<EN_Reduction>(at(line), tree::list(items), std::move(defaults));
}

// A counter program: the envelope decoder, "inc" (printing the new count through _print and
// yielding it), read-only "get", "__init", and a function creating its child unit as a
// nested packet.
inline tarvo::Handle<EvalUnit> counter() {
  tarvo::Handle<EvalUnit> child = units::make("counter-child", integer(0, 40));
  Node add = tree::nodeAt<EN_BinaryOp>(at(11), global("n", 11), integer(1, 11), OP_ADD);
  Node print = call({tree::nodeAt<EN_PrimitiveConstant>(at(12), int32_t{0}, int32_t{27}),
                     tree::nodeAt<EN_StringConstant>(at(12), tree::text("count ")), global("n", 12),
                     tree::nodeAt<EN_StringConstant>(at(12), tree::text("\n"))},
                    12);
  // The decoder hands the envelope on as the message, unsigned; each transaction takes the
  // six arguments every transaction is called with.
  Node decoded = tree::nodeAt<EN_AppendOne>(at(2), tree::nodeAt<EN_EmptySet>(at(2), false),
                                            tree::nodeAt<EN_StringConstant>(at(2), tree::text("decoded_message")),
                                            tree::nodeAt<EN_LocalName>(at(2), int32_t{0}, tree::text("envelope")));
  const auto entry = [](Node body, int line) {
    return lambda({"targ", "envelope", "origin", "signed", "encrypted", "time"}, std::move(body), line);
  };
  Node root = tree::nodeAt<EN_Sequence>(
      at(1),
      tree::list({
          bind("::__t_wrapper::process_transaction_envelope", lambda({"envelope"}, decoded, 2), 2),
          tree::nodeAt<EN_Transaction>(
              at(10), tree::text("inc"),
              entry(tree::nodeAt<EN_Sequence>(
                        at(11), tree::list({tree::nodeAt<EN_Mutate>(at(11), global("n", 11), add), print, global("n", 13)})),
                    11),
              false),
          tree::nodeAt<EN_Transaction>(at(20), tree::text("get"), entry(global("n", 21), 21), true),
          tree::nodeAt<EN_Transaction>(at(30), tree::text("__init"), entry(bind("n", integer(0, 31), 31), 31), false),
          bind("spawn",
               lambda({},
                      tree::nodeAt<EN_CreateDatabase>(
                          at(41), tree::nodeAt<EN_StringConstant>(at(41), tree::text(std::string(64, '7'))),
                          tree::text("counter-child"), Node()),
                      41),
               41),
      }));
  tarvo::Handle<EvalUnit> unit = units::make("main", root);
  units::addSubUnit(*unit, "counter-child", child);
  return unit;
}

// Sub-units keyed b and a, the one keyed a named otherwise, sharing one subtree with the
// parent; every node in one source file.
inline tarvo::Handle<EvalUnit> sharing() {
  Node shared = tree::nodeAt<EN_BinaryOp>(at(5), integer(2, 5), integer(3, 5), OP_MUL);
  tarvo::Handle<EvalUnit> a = units::make("alpha", tree::nodeAt<EN_Subexpression>(at(6), shared));
  tarvo::Handle<EvalUnit> b = units::make("b", tree::nodeAt<EN_PresentCast>(at(7), shared));
  tarvo::Handle<EvalUnit> unit = units::make("parent", tree::nodeAt<EN_Sequence>(at(8), tree::list({shared, shared})));
  units::addSubUnit(*unit, "b", b);
  units::addSubUnit(*unit, "a", a);
  return unit;
}

// A tree whose stored digest is not its own.
inline tarvo::Handle<EvalUnit> wrongDigest() {
  tarvo::Handle<EvalUnit> unit = units::make("wrong", integer(1, 1));
  unit->hash = tree::hashID(0x5A);
  return unit;
}

// f() calls f() for ever: the depth bound ends it.
inline tarvo::Handle<EvalUnit> endlessRecursion() {
  Node root = tree::nodeAt<EN_Sequence>(
      at(1), tree::list({bind("f", lambda({"x"}, call({global("f", 2), integer(0, 2)}, 2), 2), 2),
                         call({global("f", 3), integer(0, 3)}, 3)}));
  return units::make("main", root);
}

// g returns itself, applied once per step of an endless range: the step budget ends it.
inline tarvo::Handle<EvalUnit> selfReturningLoop() {
  tarvo::Handle<EN_Iteration> scan = tree::make<EN_Iteration>();
  scan->m_location = at(3);
  scan->field<0>() = tree::nodeAt<EN_IntSequence>(at(3), integer(0, 3), Node(), Node(), false);
  scan->field<1>() = tree::text("i");
  scan->field<2>() = int32_t{-1};
  scan->field<8>() = tree::text("v");
  scan->field<9>() = int32_t{-1};
  scan->field<12>() = call({global("g", 4), global("i", 4)}, 4);
  Node root = tree::nodeAt<EN_Sequence>(at(1), tree::list({bind("g", lambda({"x"}, global("g", 2), 2), 2), Node(scan)}));
  return units::make("main", root);
}

// Globals for direct calls from the host and no transactions: a global named as a built-in
// function is, the identity, a function of two parameters, a non-deterministic body, one
// that writes a global, a NIL global and a BINARY one.
inline tarvo::Handle<EvalUnit> hostCalls() {
  static const unsigned char blob[] = {0xB1, 0x0B, 0x00, 0xFF};
  auto local = [](const char* name, int slot, int line) {
    return tree::nodeAt<EN_LocalName>(at(line), int32_t{slot}, tree::text(name));
  };
  Node nondeterministic =
      tree::nodeAt<EN_Lambda>(at(5), Node(tree::function({"x"}, local("x", 0, 5), {}, at(5), true)));
  Node root = tree::nodeAt<EN_Sequence>(
      at(1), tree::list({
                 bind("_crypto_sha256", lambda({"x"}, integer(42, 2), 2), 2),
                 bind("identity", lambda({"x"}, local("x", 0, 3), 3), 3),
                 bind("first", lambda({"a", "b"}, local("a", 0, 4), 4), 4),
                 bind("nondeterministic", nondeterministic, 5),
                 bind("write", lambda({"x"}, bind("written", local("x", 0, 6), 6), 6), 6),
                 bind("nothing", tree::nodeAt<EN_Constant>(at(7), RTElement::NilObject()), 7),
                 bind("blob",
                      tree::nodeAt<EN_BinaryConstant>(
                          at(8), tarvo::basic_string<unsigned char>(blob, sizeof blob, tarvo::allocator())),
                      8),
             }));
  return units::make("host-calls", root);
}

// File name and unit, in a fixed order.
inline std::vector<std::pair<std::string, tarvo::Handle<EvalUnit>>> all() {
  return {{"counter.vorno", counter()},
          {"sharing.vorno", sharing()},
          {"wrong_digest.vorno", wrongDigest()},
          {"endless_recursion.vorno", endlessRecursion()},
          {"self_returning_loop.vorno", selfReturningLoop()},
          {"host_calls.vorno", hostCalls()}};
}

}  // namespace unit_fixtures
