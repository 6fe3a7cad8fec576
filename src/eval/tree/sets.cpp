/*
 * Evaluates the nodes that build ranges, dictionaries and slices. Each evaluates its operands in a
 * fixed order, tests them, and hands the actual work to Create, D_ImmutableDictionary or the base
 * value's own domain. Combining and slicing also charge the run budget: combining before the work,
 * since the cost is known from the right operand, and slicing after it, since the cost depends on
 * the result. An operand error or a refused charge makes the node return an empty value.
 */
#include "eval/tree/sets.h"

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "general/error_stack.h"
#include "domains/text_bytes.h"
#include "general/run_budget.h"

namespace {

bool isInteger(const RTElement& value) { return value.matchDomain(D_Integers::instance()); }
bool isDictionary(const RTElement& value) { return value.matchDomain(D_ImmutableDictionary::instance()); }

// what carries its own article, as in "a lower bound", so that the message reads as a sentence.
[[gnu::cold, gnu::noinline]] void refuseBound(const EvalNode& node, const RTElement& value, const char* what) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 16, node.location(), "Domain ",
                                                 domainNameOf(value), " not supported as ", what, " for a sequence");
}

[[gnu::cold, gnu::noinline]] void refuse(const EvalNode& node, const char* message) {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 21, node.location(), message);
}

// One bound of a range: an INTEGER, or the refusal naming what.
bool evaluateBound(EvalContext& context, const EvalNode& node, const EvalNode& child, const char* what,
                   int64_t& out) {
  RTElement value = child.Evaluate(context);
  // The flag is read directly because this helper returns a bool. On false, out is left unwritten
  // and an error has already been raised, so the caller only has to return.
  if (FlagStack::instance().m_errorPending) return false;
  if (!isInteger(value)) {
    refuseBound(node, value, what);
    return false;
  }
  out = D_Integers::getInt(value);
  return true;
}

}  // namespace

RTElement EN_IntSequence::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(41, RTElement());
  if (!requireChild(from(), "range without a first member")) return RTElement();
  // These defaults remain when a part is absent: the stride stays 1 without a step, and bound is
  // replaced below when there is no upper bound.
  int64_t first = 0, bound = 0, stride = 1;
  if (!evaluateBound(context, *this, *from(), "a lower bound", first)) return RTElement();
  if (to() != nullptr && !evaluateBound(context, *this, *to(), "an upper bound", bound)) return RTElement();
  if (step() != nullptr && !evaluateBound(context, *this, *step(), "a step", stride)) return RTElement();
  // Tested before the direction check, which looks only at the sign of the stride and would let 0
  // through.
  if (stride == 0) {
    refuse(*this, "Zero as step value in a sequence will cause an infinite loop");
    return RTElement();
  }
  if (to() != nullptr) {
    // Equal bounds pass with either sign of stride. This must precede the exclusive adjustment:
    // 5..<5 becomes bound 4 with stride 1, which the check would otherwise refuse instead of
    // giving an empty range.
    if ((bound > first && stride < 0) || (bound < first && stride > 0)) {
      refuse(*this, "Step opposite from bounds direction, infinite loop detected");
      return RTElement();
    }
    // An empty range at the very end of the 64-bit range has no bound to move to.
    if (exclusive() && __builtin_add_overflow(bound, stride > 0 ? -1 : 1, &bound)) {
      // The bound moves by 1 whatever the size of the stride, and only the stride's sign picks the
      // direction: 1..<10 with step 3 gives bound 9, and 10..<1 with step -3 gives bound 2. A
      // positive stride subtracts, hence underflow; a negative one adds, hence overflow.
      refuse(*this, stride > 0 ? "Integer underflow" : "Integer overflow");
      return RTElement();
    }
  } else {
    // An open range has no bound to compare or move, so the direction check and exclusive play no
    // part: 5.. becomes (5, 2147483647, 1).
    bound = stride > 0 ? kOpenUpper : kOpenLower;
  }
  return Create::NewIntSequence(first, bound, stride);
}

void EN_IntSequence::Print(PrintStream& out, bool /*top*/) const {
  out << "(";
  PrintChild(out, from());
  out << "..";
  if (exclusive()) out << "<";
  PrintChild(out, to());
  if (step() != nullptr) {
    out << "++";
    PrintChild(out, step());
  }
  out << ")";
}

RTElement EN_EmptySet::EvaluateImpl(EvalContext& /*context*/) const {
  return Create::NewImmutableDictionary(isArray());
}

void EN_EmptySet::Print(PrintStream& out, bool /*top*/) const {
  out << "#IMMUTABLE(" << (isArray() ? "ARRAY" : "NONARRAY") << ")";
}

RTElement EN_AppendOne::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(90, RTElement());
  if (!requireChild(dictionary(), "update without a dictionary") || !requireChild(key(), "update without a key"))
    return RTElement();
  RTElement base = dictionary()->Evaluate(context);
  TARVO_BARRIER(94, RTElement());
  // Checked before the key and value run, so a wrong domain causes none of their effects.
  if (!isDictionary(base)) {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 96, context.location,
                                                   "Invalid update of domain ", domainNameOf(base));
    return RTElement();
  }
  RTElement k = key()->Evaluate(context);
  TARVO_BARRIER(101, RTElement());
  // Stays NIL when there is no value node, which immutableAdd takes as removal of the key. A value
  // node that evaluates to NIL therefore removes the key too.
  RTElement v;
  if (value() != nullptr) {
    v = value()->Evaluate(context);
    TARVO_BARRIER(105, RTElement());
  }
  RTElement result = D_ImmutableDictionary::immutableAdd(base, k, v);
  TARVO_BARRIER(108, RTElement());
  return result;
}

void EN_AppendOne::Print(PrintStream& out, bool /*top*/) const {
  // Decided by the node's shape, not by a value: an entry whose value would evaluate to NIL still
  // prints with the arrow.
  if (value() == nullptr) {
    out << "'(DELETE ";
    PrintChild(out, key());
    out << ")";
    return;
  }
  out << "'(";
  PrintChild(out, key());
  out << "->";
  PrintChild(out, value());
  out << ")";
}

RTElement EN_SetCombinator::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(128, RTElement());
  if (!requireChild(left(), "combinator without a left operand") ||
      !requireChild(right(), "combinator without a right operand"))
    return RTElement();
  RTElement a = left()->Evaluate(context);
  TARVO_BARRIER(133, RTElement());
  // The left operand is tested before the right one runs, so a wrong left side is reported without
  // the right side's effects.
  if (!isDictionary(a)) {
    refuse(*this, "Dictionary combinator expects an immutable dictionary as the left-hand side operand");
    return RTElement();
  }
  RTElement b = right()->Evaluate(context);
  TARVO_BARRIER(139, RTElement());
  if (!isDictionary(b)) {
    refuse(*this, "Dictionary combinator expects an immutable dictionary as the right-hand side");
    return RTElement();
  }
  // Every entry of the right side is inserted into the left.
  if (!run_budget::chargeEntriesMade(D_ImmutableDictionary::size(b))) return RTElement();
  // The order of arguments matters: for a key present in both, the entry of b replaces that of a.
  RTElement result = D_ImmutableDictionary::combineSets(a, b);
  TARVO_BARRIER(147, RTElement());
  return result;
}

void EN_SetCombinator::Print(PrintStream& out, bool /*top*/) const {
  PrintChild(out, left());
  out << "'";
  PrintChild(out, right());
}

RTElement EN_Slice::EvaluateImpl(EvalContext& context) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(159, RTElement());
  if (!requireChild(base(), "slice without a base") || !requireChild(selector(), "slice without a selector"))
    return RTElement();
  RTElement value = base()->Evaluate(context);
  TARVO_BARRIER(163, RTElement());
  // The selector runs before the base's domain is examined, so its effects and errors come first
  // even when the base cannot be sliced.
  RTElement by = selector()->Evaluate(context);
  TARVO_BARRIER(165, RTElement());
  Domain* domain = value.getDomain();
  // A value may have no domain at all, so the pointer is tested before it is asked about slicing.
  if (domain == nullptr || !domain->supportsSlice()) {
    ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 168, "Domain ", domainNameOf(value),
                                                   " does not support slicing");
    return RTElement();
  }
  RTElement result = domain->slice(context, value, by, soft());
  // A failed slice has to leave here, before its result is measured for the charge below.
  TARVO_BARRIER(173, RTElement());
  // A piece of a text is a copy of its bytes; a dictionary's slice paid per key.
  if (!run_budget::chargeSteps(EvaluationLimits::bulkSteps(textBytes(result)))) return RTElement();
  return result;
}

void EN_Slice::Print(PrintStream& out, bool /*top*/) const {
  PrintChild(out, base());
  // The mark shows the mode: "@?" skips what lies outside the base, "@!" is the strict form.
  out << (soft() ? "@?" : "@!");
  PrintChild(out, selector());
}
