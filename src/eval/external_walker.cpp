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

// The empty packet and context the domains' iteration needs, made once per walk (not per
// nested dictionary, which would cost a packet per level of the native stack).
struct ExternalWalker::Walk {
  Packet packet;
  EvalContext context{packet, true};
};

namespace {

[[gnu::cold, gnu::noinline]] void tooDeep() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, __LINE__, "Value nesting exceeds the export limit of ",
                                                 tarvo::kMaxValueDepth, " levels");
}

[[gnu::cold, gnu::noinline]] void invalidJsonType() {
  ErrorStack::instance().signalError<CEvalError>(TARVO_FILE, __LINE__, "INVALID JSON TYPE");
}

// Iterates the entries of a dictionary with its domain's iteration operations; visit(key,
// value) returns false to stop. False when stopped or on an error.
template <typename Visit>
bool forEachEntry(EvalContext& context, const RTElement& dictionary, Visit&& visit) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  CallContext call(context, dictionary);
  Domain* domain = dictionary.getDomain();
  TARVO_BARRIER(false);
  void* iterator = domain->IBegin(call, false, false, RTElement());
  TARVO_BARRIER(false);
  bool complete = true;
  while (domain->IMore(call, dictionary, iterator)) {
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
  return complete && !FlagStack::instance().m_errorPending;
}

}  // namespace

bool ExternalWalker::walkAroundCont(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  if (!value.matchDomain(D_ImmutableDictionary::instance())) return false;
  return walkDict(value);
}

bool ExternalWalker::walkProduct(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  if (!value.matchDomain(D_ImmutableDictionary::instance())) return walkScalarProduct(value);
  Walk walk;
  return walkDictAt(walk, value, 1);
}

bool ExternalWalker::walkDict(const RTElement& dictionary) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  Walk walk;
  return walkDictAt(walk, dictionary, 1);
}

std::pair<bool, bool> ExternalWalker::checkDictOrArray(const RTElement& dictionary) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(std::pair(false, false));
  Walk walk;
  return classify(walk, dictionary);
}

bool ExternalWalker::walkReducer(const RTElement& key) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  if (key.matchDomain(D_Strings::instance())) {
    walkStringReducer(key);
  } else if (key.matchDomain(D_Integers::instance())) {
    walkIntegerReducer(key);
  } else if (key.matchDomain(D_TRUE::instance())) {
    walkTrueReducer(key);
  } else if (key.matchDomain(D_FALSE::instance())) {
    walkFalseReducer(key);
  } else if (key.matchDomain(D_NIL::instance())) {
    walkNilReducer(key);
  } else {
    return false;
  }
  return !FlagStack::instance().m_errorPending;
}

bool ExternalWalker::walkProductAt(Walk& walk, const RTElement& value, int depth) {
  if (value.matchDomain(D_ImmutableDictionary::instance())) return walkDictAt(walk, value, depth + 1);
  return walkScalarProduct(value);
}

bool ExternalWalker::walkScalarProduct(const RTElement& value) {
  if (value.matchDomain(D_Strings::instance())) {
    walkStringProduct(value);
  } else if (value.matchDomain(D_Integers::instance())) {
    walkIntegerProduct(value);
  } else if (value.matchDomain(D_TRUE::instance())) {
    walkTrueProduct(value);
  } else if (value.matchDomain(D_FALSE::instance())) {
    walkFalseProduct(value);
  } else if (value.matchDomain(D_NIL::instance())) {
    walkNilProduct(value);
  } else {
    return false;
  }
  return !FlagStack::instance().m_errorPending;
}

bool ExternalWalker::walkDictAt(Walk& walk, const RTElement& dictionary, int depth) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(false);
  if (depth > tarvo::kMaxValueDepth) [[unlikely]] {
    tooDeep();
    return false;
  }
  const auto [isArray, valid] = classify(walk, dictionary);
  if (FlagStack::instance().m_errorPending || !valid) return false;
  createNode(isArray);
  TARVO_BARRIER(false);
  const bool complete = forEachEntry(walk.context, dictionary, [&](const RTElement& key, const RTElement& value) {
    return walkReducer(key) && walkProductAt(walk, value, depth);
  });
  if (!complete) return false;
  flushNode();
  return !FlagStack::instance().m_errorPending;
}

std::pair<bool, bool> ExternalWalker::classify(Walk& walk, const RTElement& dictionary) {
  bool candidate = true;
  int64_t position = 0;
  const bool complete = forEachEntry(walk.context, dictionary, [&](const RTElement& key, const RTElement&) {
    if (candidate && key.matchDomain(D_Integers::instance())) {
      if (key.getInteger() != position) return false;
    } else {
      if (candidate && position != 0) return false;
      candidate = false;
      if (!key.matchDomain(D_Strings::instance())) return false;
    }
    ++position;
    return true;
  });
  if (!complete) return {false, false};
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
