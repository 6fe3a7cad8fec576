/*
 * Walks a value depth first and hands its pieces to the virtual visitors of the subclass. Each
 * dictionary that gets past the depth and budget tests is iterated by classify to choose array or
 * object, and a valid one a second time to visit its keys and values. The public entry points that
 * accept dictionaries make one Walk and pass it down the recursion. A false from any level stops
 * the iterations above it, so the first failure ends the whole walk.
 */
#include "eval/external_walker.h"

#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/intrinsic.h"
#include "domains/strings.h"
#include "domains/value_depth.h"
#include "eval/call_context.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

// The empty packet and context the domains' iteration needs, made once per walk (not per
// nested dictionary, which would cost a packet per level of the native stack).
struct ExternalWalker::Walk {
  // Must stay ahead of context: members are built in declaration order, and the initialiser of
  // context uses packet.
  Packet packet;
  EvalContext context{packet, true};
};

namespace {

[[gnu::cold, gnu::noinline]] void tooDeep() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 23, "Value nesting exceeds the export limit of ",
                                                 tarvo::kMaxValueDepth, " levels");
}

// Gives the differently typed instance() accessors one signature, so that the scalar table can
// hold them as plain function pointers.
template <typename D>
Domain& domainOf() {
  return D::instance();
}

[[gnu::cold, gnu::noinline]] void invalidJsonType() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, 33, "INVALID JSON TYPE");
}

// Iterates the entries of a dictionary with its domain's iteration operations; visit(key,
// value) returns false to stop. False when stopped or on an error.
template <typename Visit>
bool forEachEntry(EvalContext& context, const RTElement& dictionary, Visit&& visit) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(41, false);
  CallContext call(context, dictionary);
  Domain* domain = dictionary.getDomain();
  TARVO_BARRIER(44, false);
  void* iterator = domain->IBegin(call, false, false, RTElement());
  TARVO_BARRIER(46, false);
  bool complete = true;
  while (domain->IMore(call, dictionary, iterator)) {
    // Once IBegin has succeeded, errors leave the loop by break and not through a barrier, whose
    // return would skip IDestroy and leave the iterator unreleased.
    if (FlagStack::instance().m_errorPending) break;
    const RTElement key = domain->IReducer(call, dictionary, iterator);
    if (FlagStack::instance().m_errorPending) break;
    const RTElement value = domain->IProduct(call, dictionary, iterator);
    if (FlagStack::instance().m_errorPending) break;
    if (!visit(key, value)) {
      complete = false;
      break;
    }
    domain->INext(call, dictionary, iterator);
    if (FlagStack::instance().m_errorPending) break;
  }
  domain->IDestroy(call, iterator);
  // An error break leaves complete true, so the flag test is what turns it into false. It also
  // catches an error raised by IMore or IDestroy.
  return complete && !FlagStack::instance().m_errorPending;
}

}  // namespace

// The exportable scalars, in the order they are tested, with what each visits.
const ExternalWalker::Scalar* ExternalWalker::scalarOf(const RTElement& value) {
  static const Scalar kScalars[] = {
      {&domainOf<D_Strings>, &ExternalWalker::walkStringReducer, &ExternalWalker::walkStringProduct},
      {&domainOf<D_Integers>, &ExternalWalker::walkIntegerReducer, &ExternalWalker::walkIntegerProduct},
      {&domainOf<D_TRUE>, &ExternalWalker::walkTrueReducer, &ExternalWalker::walkTrueProduct},
      {&domainOf<D_FALSE>, &ExternalWalker::walkFalseReducer, &ExternalWalker::walkFalseProduct},
      {&domainOf<D_NIL>, &ExternalWalker::walkNilReducer, &ExternalWalker::walkNilProduct},
  };
  for (const Scalar& kind : kScalars)
    if (value.matchDomain(kind.domain())) return &kind;
  // No scalar kind matched. Callers turn this into a plain false without raising an error.
  return nullptr;
}

bool ExternalWalker::walkAroundCont(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(83, false);
  if (!value.matchDomain(D_ImmutableDictionary::instance())) return false;
  return walkDict(value);
}

bool ExternalWalker::walkProduct(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(90, false);
  if (!value.matchDomain(D_ImmutableDictionary::instance())) return walkScalarProduct(value);
  // The outermost dictionary counts as level 1. With a limit of 3, three nested dictionaries pass
  // and a fourth, reached at depth 4, raises the error.
  Walk walk;
  return walkDictAt(walk, value, 1);
}

bool ExternalWalker::walkDict(const RTElement& dictionary) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(98, false);
  Walk walk;
  return walkDictAt(walk, dictionary, 1);
}

std::pair<bool, bool> ExternalWalker::checkDictOrArray(const RTElement& dictionary) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(105, std::pair(false, false));
  Walk walk;
  return classify(walk, dictionary);
}

bool ExternalWalker::walkReducer(const RTElement& key) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(112, false);
  // A dictionary is not in the scalar table, so one used as a key yields false here. Keys coming
  // from walkDictAt are already known to be integers or strings; the TRUE, FALSE and NIL key
  // visits serve direct calls.
  const Scalar* kind = scalarOf(key);
  if (kind == nullptr) return false;
  (this->*kind->reducer)(key);
  // The visitors return nothing, so a failure inside the subclass shows only in the error flag.
  return !FlagStack::instance().m_errorPending;
}

bool ExternalWalker::walkProductAt(Walk& walk, const RTElement& value, int depth) {
  // The depth passed in is that of the enclosing dictionary; scalars add no level.
  if (value.matchDomain(D_ImmutableDictionary::instance())) return walkDictAt(walk, value, depth + 1);
  return walkScalarProduct(value);
}

bool ExternalWalker::walkScalarProduct(const RTElement& value) {
  const Scalar* kind = scalarOf(value);
  if (kind == nullptr) return false;
  (this->*kind->product)(value);
  return !FlagStack::instance().m_errorPending;
}

bool ExternalWalker::walkDictAt(Walk& walk, const RTElement& dictionary, int depth) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(133, false);
  // Tested before the dictionary is iterated or a node is opened, so the recursion ends here
  // without touching the output.
  if (depth > tarvo::kMaxValueDepth) [[unlikely]] {
    tooDeep();
    return false;
  }
  // The output holds a dictionary once per place that names it, so the walk pays per place:
  // a value shared along 2^64 paths ends with the run's budget.
  if (!run_budget::chargeEntries(D_ImmutableDictionary::size(dictionary))) return false;
  // createNode needs to know array or object up front, which is why the keys are read in a pass of
  // their own. A bad key is therefore found before this dictionary's node is opened, whereas a bad
  // value turns up in the second pass, with the node already open.
  const auto [isArray, valid] = classify(walk, dictionary);
  if (FlagStack::instance().m_errorPending || !valid) return false;
  createNode(isArray);
  TARVO_BARRIER(141, false);
  // The key is visited before its value, and a refused key skips the value.
  const bool complete = forEachEntry(walk.context, dictionary, [&](const RTElement& key, const RTElement& value) {
    return walkReducer(key) && walkProductAt(walk, value, depth);
  });
  if (!complete) return false;
  flushNode();
  return !FlagStack::instance().m_errorPending;
}

// candidate means that every key so far continued 0, 1, 2; position counts the accepted keys. Keys
// 0, 1, 2 end with candidate true and position 3, an array. Keys "a", "b" clear candidate at
// position 0 and give an object. Keys 1, 0 fail at once, since 1 is not position 0.
std::pair<bool, bool> ExternalWalker::classify(Walk& walk, const RTElement& dictionary) {
  bool candidate = true;
  int64_t position = 0;
  const bool complete = forEachEntry(walk.context, dictionary, [&](const RTElement& key, const RTElement&) {
    if (candidate && key.matchDomain(D_Integers::instance())) {
      if (key.getInteger() != position) return false;
    } else {
      // A non-zero position here means integer keys were already accepted, so 0, "a" is refused.
      // The reverse mix "a", 0 fails at the string test below, because candidate is already false.
      if (candidate && position != 0) return false;
      candidate = false;
      if (!key.matchDomain(D_Strings::instance())) return false;
    }
    ++position;
    return true;
  });
  if (!complete) return {false, false};
  // At least one key was seen, so the keys settle the kind; only an empty dictionary needs its
  // mark.
  if (position > 0) return {candidate, true};
  switch (dictionary.getDomain()->getJSONType(dictionary)) {
    case 1:
      return {true, true};
    case 2:
      return {false, true};
    default:
      invalidJsonType();
      return {false, false};
  }
}
