#pragma once
// Test support: a packet and an evaluation context on it, with the clear error state of
// ErrorStateTest, for tests that evaluate code trees built with tree_builder.h.

#include <string>

#include "domains/creators.h"
#include "eval/packet.h"
#include "eval/tree_evaluator.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

class TreeFixture : public ErrorStateTest {
 protected:
  Packet packet;
  EvalContext context{packet, true};
  SourceLocation at = tree::location("src/t.vorn", 2, 3, 2, 8);

  RTElement eval(const tarvo::Handle<EvalNode>& n) {
    FlagStack::FlagStackGuard scope;
    return n->Evaluate(context);
  }
  // As the tree evaluator runs a root: the reduction table set up first.
  RTElement run(const tarvo::Handle<EvalNode>& n) {
    FlagStack::FlagStackGuard scope;
    RTElement out;
    TreeEvaluator::evaluate(context, n, out);
    return out;
  }
  bool failed() const { return FlagStack::instance().m_errorPending; }
  RTElement global(const std::string& name) { return packet.lookupGlobal(tree::text(name)); }
  void setGlobal(const std::string& name, const RTElement& v) { packet.updateGlobal(tree::text(name), v); }
  // A node that adds one to the global "count" each time it runs and yields v.
  tarvo::Handle<EvalNode> counted(const RTElement& v) {
    return tree::script([this, v](EvalContext&, const tree::ScriptNode&) {
      RTElement c = global("count");
      setGlobal("count", Create::NewInteger(c.isNil() ? 1LL : static_cast<long long>(c.getInteger()) + 1));
      return v;
    });
  }
  int64_t count() {
    RTElement c = global("count");
    return c.isNil() ? 0 : c.getInteger();
  }
  static std::string shown(const RTElement& v) {
    tarvo::basic_string<char> s = v.Visualize(false);
    return std::string(s.raw_data() == nullptr ? "" : s.raw_data(), s.length().v());
  }
};

namespace tree {
inline RTElement num(long long v) { return Create::NewInteger(v); }
inline RTElement str(const std::string& s) { return Create::NewString(text(s)); }
}  // namespace tree
