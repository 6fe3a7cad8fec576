/*
 * Evaluates nodes under shared depth and step bounds and turns standard exceptions into entries on
 * the error stack. Both entry points hold a DepthLevel for the whole call, so nested nodes count
 * against the same EvaluationLimits, and a node's own code runs only once its level is admitted.
 * Evaluate adds the flag test, the location and the notes around that; EvaluateAsReference does
 * not.
 */
#include "eval/tree/node.h"

#include <cstring>
#include <exception>

#include "general/run_budget.h"
#include "general/error_stack.h"

namespace {

[[gnu::cold, gnu::noinline]] void noteNode(const EvalNode& node) {
  ErrorStack::instance().addNote_ex(TARVO_FILE, 12, node.location(), "");
}

[[gnu::cold, gnu::noinline]] void tooDeep(const EvalNode& node) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 16, node.location(),
                                                 "Evaluation depth limit exceeded");
}

[[gnu::cold, gnu::noinline]] void outOfSteps(const EvalNode& node) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 21, node.location(),
                                                 "Evaluation step limit exceeded");
}

[[gnu::cold, gnu::noinline]] void reportException(const EvalNode& node, const std::exception& e) {
  // The text alone: the node's location follows as a note.
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 27, e.what());
  noteNode(node);
}

// Holds one nesting level for the node being evaluated.
class DepthLevel {
 public:
  DepthLevel() : m_limits(EvaluationLimits::instance()) {
    // The outermost evaluation with no run in progress arms the budget.
    if (m_limits.depth() == 0 && m_limits.idle()) [[unlikely]]
      m_limits.arm();
    m_within = m_limits.enter();
  }
  // Runs even when enter refused the level, so the two calls stay paired.
  ~DepthLevel() { m_limits.leave(); }
  DepthLevel(const DepthLevel&) = delete;
  DepthLevel& operator=(const DepthLevel&) = delete;

  // Whether the node may run: within the depth bound and the step budget.
  [[gnu::always_inline]] bool admit(const EvalNode& node) {
    // Depth is tested first, so a node that lies too deep is not charged a step.
    if (!m_within) [[unlikely]] {
      tooDeep(node);
      return false;
    }
    if (!m_limits.charge()) [[unlikely]] {
      outOfSteps(node);
      return false;
    }
    return true;
  }

 private:
  EvaluationLimits& m_limits;
  bool m_within;
};

}  // namespace

void EvalNode::malformed(const char* what) const {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 65, m_location, "Malformed code tree: ", what);
}

// The cases are generated from TARVO_NODE_KINDS, so the gaps in that list are refused: 4 gives
// true, 5 gives false.
bool EvalNode::isClassKind(int32_t number) {
  switch (number) {
#define TARVO_NODE_KIND_CASE(n, name) case n:
    TARVO_NODE_KINDS(TARVO_NODE_KIND_CASE)
#undef TARVO_NODE_KIND_CASE
    return true;
    default:
      return false;
  }
}

RTElement EvalNode::Evaluate(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(81, RTElement());
  // Made after the barrier, so a node met with an error already pending takes no level and no
  // step.
  DepthLevel level;
  context.location = m_location;
  if (!level.admit(*this)) [[unlikely]] {
    noteNode(*this);
    return RTElement();
  }
  try {
    RTElement result = EvaluateImpl(context);
    if (!FlagStack::instance().m_errorPending) [[likely]]
      return result;
  } catch (const std::exception& e) {
    reportException(*this, e);
  }
  noteNode(*this);
  return RTElement();
}

RTElement EvalNode::EvaluateAsReference(EvalContext& context) const {
  DepthLevel level;
  if (!level.admit(*this)) [[unlikely]]
    return RTElement();
  // An exception thrown here goes on to the nearest Evaluate outward, which reports it at its own
  // node's location.
  return EvaluateAsReferenceImpl(context);
}

tarvo::basic_string<char> textToZero(const tarvo::basic_string<char>& s) {
  const char* data = s.raw_data();
  // memchr must not be given a null pointer, even for length zero.
  if (data == nullptr) return s;
  const void* zero = std::memchr(data, 0, s.length().v());
  if (zero == nullptr) [[likely]]
    return s;
  // The zero's offset is the new length: five bytes with a zero at offset 2 are cut to the first
  // two, and a leading zero gives an empty text.
  const unsigned cut = static_cast<unsigned>(static_cast<const char*>(zero) - data);
  return tarvo::basic_string<char>(data, tarvo::int_e<unsigned int>(cut), tarvo::allocator());
}
