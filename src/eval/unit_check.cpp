/*
 * Checks the tree of an eval unit node by node, on an explicit stack instead of by recursion.
 * checkUnit runs one Walk, which first looks at the sub-unit entries and then works from the root.
 * Each popped node is dispatched on its kind to visitClass, which confirms its class, tests its
 * fields while pushing the nodes they hold, and then applies the class's own rules and the
 * installed extra rule. The first broken rule raises a CEvalError and ends the walk.
 */
#include "eval/unit_check.h"

#include <string>
#include <type_traits>
#include <typeinfo>

#include "eval/tree/tree_stream.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/error_stack.h"

namespace unit_check {
namespace {

// Exclusive bound: 127 bytes pass, 128 fail. The failure texts in own() spell the number out, so
// they change with it.
constexpr size_t kMarkerLimit = 128;

// The one slot that setExtraNodeRule writes and visitClass reads; null means no extra rule.
NodeRule& extraRule() {
  static NodeRule rule = nullptr;
  return rule;
}

// Node fields a program may leave empty, by kind and field index.
bool mayBeEmpty(int kind, size_t index) {
  switch (kind) {
    case EvalNode::Choice:
    case EvalNode::InlineChoice:
      return index == 2;
    case EvalNode::IntSequence:
      return index == 1 || index == 2;
    case EvalNode::Iteration:
      return (index >= 3 && index <= 6) || index == 10 || index == 11 || index == 14;
    case EvalNode::AppendOne:
    case EvalNode::CreateDatabase:
      return index == 2;
    // A kind not listed above needs all its node handles filled, so a new kind with an optional
    // field must be added here.
    default:
      return false;
  }
}

// Node lists whose entries may be empty.
bool entriesMayBeEmpty(int kind, size_t index) {
  return (kind == EvalNode::Sequence && index == 0) || (kind == EvalNode::Reduction && index == 1) ||
         (kind == EvalNode::ProxyLambda && index == 1);
}

// Tells field() which handles lead to nodes. A further handle type needs its own specialization,
// or field() would pass it without pushing its node.
template <typename T>
struct IsNodeHandle : std::false_type {};
template <>
struct IsNodeHandle<tarvo::Handle<EvalNode>> : std::true_type {};
template <>
struct IsNodeHandle<tarvo::ConstHandle<EvalNode>> : std::true_type {};

// Serves a single run: m_seen is never cleared. The raw pointers in the stack and the set are
// borrowed, so the unit must keep its tree alive and unchanged meanwhile.
class Walk {
 public:
  explicit Walk(const EvalUnit& unit)
      : m_unit(unit), m_stack(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)) {}

  bool run() {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(60, false);
    for (const auto& entry : m_unit.subUnits) {
      if (!entry.value) [[unlikely]] {
        const std::string rule = "sub-unit " + text(entry.key) + " holds no unit";
        // Reported at the root's location, as an empty entry has none. The root may itself be null
        // here, since its test comes later; fail() accepts that.
        return fail(m_unit.root.get(), rule.c_str());
      }
    }
    if (!m_unit.root) return fail(nullptr, "empty root");
    push(m_unit.root.get());
    while (m_stack.size().v() != 0 && !FlagStack::instance().m_errorPending) {
      const EvalNode* node = m_stack.back();
      m_stack.pop_back();
      if (!visit(*node)) return false;
    }
    // The loop also stops on an error that no rule raised, and this turns that case into false.
    return !FlagStack::instance().m_errorPending;
  }

 private:
  static std::string text(const tarvo::basic_string<char>& s) {
    return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
  }

  // Returns false in every case, so that a caller can raise and leave in one statement. A null
  // node gives an empty location.
  [[gnu::cold, gnu::noinline]] bool fail(const EvalNode* at, const char* rule) {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 83, "Malformed eval unit ", m_unit.name, ": ",
                                                   rule, " at ",
                                                   at == nullptr ? "" : at->location().ErrPrefix());
    return false;
  }
  // "empty field" with index 1 in a node of kind 7 reads "empty field Member__1 in a node of kind
  // 7".
  [[gnu::cold, gnu::noinline]] bool failField(const EvalNode& at, const char* what, size_t index) {
    const std::string rule = std::string(what) + " Member__" + std::to_string(index) + " in a node of kind " +
                             std::to_string(static_cast<int>(at.kind()));
    return fail(&at, rule.c_str());
  }

  // Each node enters the stack once. Every way to a node is a counted handle, so a node
  // counted once is reached once: only shared nodes are remembered, and a tree without
  // sharing costs no set at all.
  void push(const EvalNode* node) {
    // A node held by two fields has count 2: the first push records and stacks it, the second
    // finds it recorded and drops it.
    if (node->refCount() > 1 && !m_seen.insert(node)) return;
    m_stack.push_back(node);
  }

  bool visit(const EvalNode& node) {
    switch (node.kind()) {
// One case per entry of TARVO_NODE_KINDS, so a kind added there is checked without an edit here.
#define TARVO_NODE_CHECK_CASE(number, name) \
  case EvalNode::name:                      \
    return visitClass(static_cast<const EN_##name&>(node), node);
      TARVO_NODE_KINDS(TARVO_NODE_CHECK_CASE)
#undef TARVO_NODE_CHECK_CASE
    }
    return fail(&node, "unknown node kind");
  }

  template <typename X>
  bool visitClass(const X& concrete, const EvalNode& node) {
    // Must come before the fields are read through X. The match is exact: a class derived from X
    // is refused too.
    if (typeid(node) != typeid(X)) [[unlikely]]
      return fail(&node, "node not of its kind's class");
    if (!fields(concrete, std::make_index_sequence<X::kFieldCount>())) return false;
    // Runs after fields(), because own() follows field 0 of a lambda without testing it for null.
    if (!own(concrete)) return false;
    if (NodeRule rule = extraRule()) {
      if (const char* broken = rule(node)) return fail(&node, broken);
    }
    return true;
  }

  // Takes the fields in index order; once one fails, the && skips the rest, so only one error is
  // raised.
  template <typename X, size_t... I>
  bool fields(const X& node, std::index_sequence<I...>) {
    bool ok = true;
    ((ok = ok && field(node, node.template field<I>(), I)), ...);
    return ok;
  }

  template <typename F>
  bool field(const EvalNode& node, const F& value, size_t index) {
    if constexpr (IsNodeHandle<F>::value) {
      if (!value) return mayBeEmpty(node.kind(), index) || failField(node, "empty field", index);
      push(value.get());
    } else if constexpr (std::is_same_v<F, tarvo::vector<tarvo::Handle<EvalNode>>>) {
      for (const auto& entry : value) {
        if (!entry) {
          if (entriesMayBeEmpty(node.kind(), index)) continue;
          return failField(node, "empty entry in", index);
        }
        push(entry.get());
      }
    } else if constexpr (std::is_same_v<F, tarvo::Handle<LambdaContextDef>>) {
      // A frame definition is not a node: only its presence is tested and nothing is pushed.
      if (!value) return failField(node, "no frame definition in", index);
    }
    return true;
  }

  // Rules of single classes.
  template <typename X>
  bool own(const X& node) {
    if constexpr (std::is_same_v<X, EN_Lambda> || std::is_same_v<X, EN_ProxyLambda>) {
      const EvalNode* child = node.template field<0>().get();
      if (child->kind() != EvalNode::FunctionBody) return fail(&node, "lambda child is not a function body");
    } else if constexpr (std::is_same_v<X, EN_Reduction>) {
      const auto& items = node.template field<0>();
      if (items.size().v() == 0) return fail(&node, "reduction without items");
      // An item without a default still takes an empty entry, so two items with one default are
      // refused.
      if (items.size().v() != node.template field<1>().size().v())
        return fail(&node, "reduction defaults differ in number from its items");
    } else if constexpr (std::is_same_v<X, EN_InterruptionBreak> || std::is_same_v<X, EN_InterruptionContinue>) {
      if (node.marker().length().v() >= kMarkerLimit) return fail(&node, "marker of 128 bytes or more");
    } else if constexpr (std::is_same_v<X, EN_InterruptionGuardBreak> ||
                         std::is_same_v<X, EN_InterruptionGuardContinue>) {
      if (node.marker().length().v() >= kMarkerLimit) return fail(&node, "marker of 128 bytes or more");
    }
    return true;
  }

  const EvalUnit& m_unit;
  tarvo::vector<const EvalNode*> m_stack;
  tarvo::set<const EvalNode*> m_seen;
};

}  // namespace

NodeRule setExtraNodeRule(NodeRule rule) {
  // Copied before the write, since extraRule() returns the slot itself.
  NodeRule old = extraRule();
  extraRule() = rule;
  return old;
}

bool checkUnit(const EvalUnit& unit) { return Walk(unit).run(); }

}  // namespace unit_check
