#pragma once
// TreeEvaluator: runs a whole code tree on an evaluation context. Both entry points first
// make sure the packet's reduction table is set up: unless the packet already holds the
// global "__reduction_table_setup" or this context was set up, every domain enters its
// reduction entries as packet globals and the marker is stored as TRUE. Then the root is
// evaluated. A run started here arms the step budget (general/run_budget.h) unless one is already
// in progress.

#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "eval/tree/node.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_string_impl.h"

class TreeEvaluator {
 public:
  // The root's value into out. False when an error was pending on entry (out untouched)
  // or is pending afterwards (flow control included); the error stays for the caller.
  // A set-up failure still evaluates the root, which then returns its failure value.
  static bool evaluate(EvalContext& context, const tarvo::Handle<EvalNode>& root, RTElement& out);

  // As evaluate, but a failure becomes text and the error state is cleared (stack reset,
  // log emptied): empty on success; "Packet initialization: " + the log when the set-up
  // failed (the root is then not evaluated); the whole log when the root failed. A
  // standard exception gives "std::exception: " + [the set-up prefix +] its text, with the
  // error state untouched.
  static tarvo::basic_string<char> evaluateQuiet(EvalContext& context, const tarvo::Handle<EvalNode>& root,
                                                 RTElement& out);
};
