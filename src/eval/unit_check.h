#pragma once
// The structure check of a loaded unit, run before its tree is hashed or registered: bytes
// from outside may hold any field empty, and the evaluator relies on the fields a compiler
// always fills. Every node field holds a node, except those a program may leave out: a
// choice's else branch, a range's `to` and `step`, a scan's key pattern and condition,
// start, limit, value pattern and condition and its unused last field, an append's value, a
// new database's argument, sequence entries, reduction defaults and proxy captures (and a
// location's source file). Further:
//   - a lambda's child and a proxy lambda's first field are function bodies;
//   - a function body has a body and a frame definition;
//   - a reduction has at least one item, none empty, and as many defaults as items;
//   - interruption and guard markers are under 128 bytes;
//   - every sub-unit entry holds a unit.
// Each node is checked once however often it is shared; the walk keeps its own stack.
// Failure: the evaluation error "Malformed eval unit " name ": " rule " at " the node's
// location prefix.

#include "eval/eval_unit.h"
#include "eval/tree/node.h"

namespace unit_check {

// A further rule on each node: the broken rule's text, or null when the node passes.
using NodeRule = const char* (*)(const EvalNode& node);

// Installs rule (null: none) for every later check; returns the one it replaces.
NodeRule setExtraNodeRule(NodeRule rule);

// True when unit's tree and sub-unit map pass; false with the error pending otherwise, or
// when an error was pending on entry. The sub-units' own trees are checked when they are
// registered.
bool checkUnit(const EvalUnit& unit);

}  // namespace unit_check
