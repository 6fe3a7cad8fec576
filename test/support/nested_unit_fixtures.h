#pragma once
// Test support: the unit files that packet nodes drive, under test/fixtures/units/, built
// from hand-made trees like those of unit_fixtures.h and rebuilt by the same script.

#include <string>
#include <utility>
#include <vector>

#include "eval/tree/binding.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/lambda.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "eval/tree/transactions.h"
#include "support/unit_builder.h"

namespace nested_fixtures {

using Node = tarvo::Handle<EvalNode>;

inline SourceLocation at(int line) { return tree::location("fixtures/ledger.vorn", line, 1, line, 20); }
inline Node global(const std::string& name, int line) { return tree::nodeAt<EN_GlobalName>(at(line), tree::text(name)); }
inline Node local(int32_t slot, const std::string& name, int line) {
  return tree::nodeAt<EN_LocalName>(at(line), slot, tree::text(name));
}
inline Node integer(int64_t v, int line) { return tree::nodeAt<EN_IntegerConstant>(at(line), v); }
inline Node string(const std::string& s, int line) { return tree::nodeAt<EN_StringConstant>(at(line), tree::text(s)); }
inline Node bind(const std::string& name, Node value, int line) {
  return tree::nodeAt<EN_BindingGlobal>(at(line), tree::text(name), std::move(value));
}
inline Node sequence(std::initializer_list<Node> items, int line) {
  return tree::nodeAt<EN_Sequence>(at(line), tree::list(items));
}
inline Node lambda(std::initializer_list<std::string> parameters, Node body, int line) {
  return tree::nodeAt<EN_Lambda>(at(line), Node(tree::function(parameters, std::move(body), {}, at(line))));
}
// An entry point: the six arguments of a transaction, in their order.
inline Node entry(Node body, int line) {
  return lambda({"targ", "envelope", "origin", "signed", "encrypted", "time"}, std::move(body), line);
}
inline Node transaction(const std::string& name, Node body, bool readOnly, int line) {
  return tree::nodeAt<EN_Transaction>(at(line), tree::text(name), entry(std::move(body), line), readOnly);
}
// The decoder every program here uses: the envelope is the message itself, unsigned.
inline Node decoder() {
  Node wrapped = tree::nodeAt<EN_AppendOne>(at(2), tree::nodeAt<EN_EmptySet>(at(2), false),
                                            string("decoded_message", 2), local(0, "envelope", 2));
  return bind("::__t_wrapper::process_transaction_envelope", lambda({"envelope"}, wrapped, 2), 2);
}

// A ledger: "__init" sets n to its argument; "add" adds its argument to n and yields n;
// read-only "get" yields n; "fail" divides n by zero; "when" yields its time; "origin"
// yields its origin.
inline tarvo::Handle<EvalUnit> ledger() {
  Node targ = local(0, "targ", 10);
  Node sum = tree::nodeAt<EN_BinaryOp>(at(21), global("n", 21), local(0, "targ", 21), OP_ADD);
  Node root = sequence(
      {
          decoder(),
          transaction("__init", bind("n", targ, 11), false, 10),
          transaction("add", sequence({tree::nodeAt<EN_Mutate>(at(21), global("n", 21), sum), global("n", 22)}, 21),
                      false, 20),
          transaction("get", global("n", 31), true, 30),
          transaction("fail", tree::nodeAt<EN_BinaryOp>(at(41), global("n", 41), integer(0, 41), OP_DIV), false, 40),
          transaction("when", local(5, "time", 51), true, 50),
          transaction("origin", local(2, "origin", 61), true, 60),
      },
      1);
  return units::make("ledger", root);
}

// A program without "__init": its main code binds "which" to mark.
inline tarvo::Handle<EvalUnit> plain(const std::string& name, int64_t mark) {
  return units::make(name, sequence({decoder(), bind("which", integer(mark, 71), 71)}, 70));
}

// Two programs that each hold a sub-unit named "nest-child"; the first holds two, the later
// key registered last.
inline tarvo::Handle<EvalUnit> parentA() {
  tarvo::Handle<EvalUnit> unit = units::make("nest-parent-a", bind("role", string("a", 80), 80));
  units::addSubUnit(*unit, "x", plain("nest-child", 1));
  units::addSubUnit(*unit, "y", plain("nest-child", 3));
  return unit;
}
inline tarvo::Handle<EvalUnit> parentB() {
  tarvo::Handle<EvalUnit> unit = units::make("nest-parent-b", bind("role", string("b", 90), 90));
  units::addSubUnit(*unit, "x", plain("nest-child", 2));
  return unit;
}

// File name and unit, in a fixed order.
inline std::vector<std::pair<std::string, tarvo::Handle<EvalUnit>>> all() {
  return {{"ledger.vorno", ledger()},
          {"nest_plain.vorno", plain("nest-plain", 0)},
          {"nest_parent_a.vorno", parentA()},
          {"nest_parent_b.vorno", parentB()}};
}

}  // namespace nested_fixtures
