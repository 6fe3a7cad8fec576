#pragma once
// The slicing operator over texts and bytes (STRING, UTF8, BINARY): value @! by (hard) and
// value @? by (soft). One algorithm, three domains; each supplies its texts, its note
// lines and what "take" means through a policy (see sliceSequence and sliceIterable).
//
// An INTEGER_SEQUENCE selector of step 1 picks the positions from..to inclusive:
//   from < 0                      refused in both forms
//   from >= n or to < 0           soft: the empty value; hard: refused
//   to >= n                       soft: cut at n - 1; hard: refused
//   from > to                     the empty value
// Any other selector is iterated: its keys must run 0, 1, 2, ... (leading negative keys
// only in the soft form and only where their position lies outside the value), its values
// are positions. The hard form refuses every position outside the value; the soft form
// drops them, but not a position inside after one outside.
//
// Keys, positions and bounds are compared and printed as signed 64-bit numbers. The first
// error ends the slice with NIL; the selector's iterator is always released.

#include <cstdint>

#include "domains/domain.h"
#include "domains/integer_sequence.h"
#include "domains/integers.h"
#include "eval/call_context.h"
#include "eval/data_element.h"
#include "eval/eval_context.h"
#include "general/run_budget.h"

namespace slicing {

struct SequenceBounds {
  long from;
  long to;
  long step;
};
inline bool isStepOneSequence(const RTElement& by, SequenceBounds& bounds) {
  if (!by.matchDomain(D_IntegerSequence::instance())) return false;
  D_IntegerSequence::Expose(by, bounds.from, bounds.to, bounds.step);
  return bounds.step == 1;
}

// The texts and note lines of one domain's slice.
struct Texts {
  const char* file;
  const char* sequence;     // bad step-1 sequence
  const char* indices;      // key not INTEGER: + domain name
  const char* values;       // value not INTEGER: + domain name + " at index " + key
  const char* invalid;      // leading negative key
  const char* continuity;   // + key + " following previous index " + previous
  const char* finished;     // inside after outside (soft)
  const char* hardOutside;  // outside (hard)
  int lineEntry;
  int lineNext;   // after the selector's iterator moved on
  int lineValue;  // after reading a value as an integer
  int lineKey;    // after reading a key as an integer
};

[[gnu::cold, gnu::noinline]] void refuse(const Texts& texts, const char* message);
[[gnu::cold, gnu::noinline]] void notIterable(const Texts& texts, const RTElement& by);
[[gnu::cold, gnu::noinline]] void notInteger(const Texts& texts, const char* first, const RTElement& found,
                                             const RTElement* key);
[[gnu::cold, gnu::noinline]] void discontinuous(const Texts& texts, int64_t key, int64_t previous);

// The step-1 sequence form. P: length() (n), range(from, count) with 0 <= from < n and
// 1 <= count <= n - from, empty().
template <typename P>
RTElement sliceSequence(const Texts& texts, P& policy, const SequenceBounds& bounds, bool soft) {
  const int64_t n = policy.length();
  int64_t from = bounds.from, to = bounds.to;
  if (from < 0) {
    refuse(texts, texts.sequence);
    return RTElement();
  }
  if (from >= n || to < 0) {
    if (soft) return policy.empty();
    refuse(texts, texts.sequence);
    return RTElement();
  }
  if (to >= n) {
    if (!soft) {
      refuse(texts, texts.sequence);
      return RTElement();
    }
    to = n - 1;
  }
  if (from > to) return policy.empty();
  return policy.range(from, to - from + 1);
}

// The iterated form. P: length(), take(position) (0 <= position < n; false after its
// error), finish() (the value of everything taken).
template <typename P>
RTElement sliceIterable(const Texts& texts, P& policy, EvalContext& context, const RTElement& by, bool soft) {
  FlagStack::FlagStackGuard scope;
  CallContext call(context, by);
  Domain* domain = by.getDomain();
  if (domain == nullptr) return RTElement();
  void* iterator = domain->IBegin(call, false, false, RTElement());
  if (FlagStack::instance().m_errorPending) {
    domain->IDestroy(call, iterator);
    return RTElement();
  }
  if (iterator == nullptr) {
    notIterable(texts, by);
    return RTElement();
  }
  const int64_t n = policy.length();
  int64_t previous = -1;
  bool started = false, finished = false;
  bool ok = true;
  while (ok && domain->IMore(call, by, iterator)) {
    ok = false;
    if (FlagStack::instance().m_errorPending) break;
    // Each position is an entry of the selector walked, whatever it picks.
    if (!run_budget::chargeEntries(1)) break;
    const RTElement key = domain->IReducer(call, by, iterator);
    if (FlagStack::instance().m_errorPending) break;
    const RTElement value = domain->IProduct(call, by, iterator);
    if (FlagStack::instance().m_errorPending) break;
    if (key.domainID() != D_Integers::instance().id()) {
      notInteger(texts, texts.indices, key, nullptr);
      break;
    }
    if (value.domainID() != D_Integers::instance().id()) {
      notInteger(texts, texts.values, value, &key);
      break;
    }
    const int64_t v = value.getInteger();
    if (FlagStack::instance().m_errorPending) {
      ErrorStack::barrierHit(texts.file, texts.lineValue);
      break;
    }
    const int64_t k = key.getInteger();
    if (FlagStack::instance().m_errorPending) {
      ErrorStack::barrierHit(texts.file, texts.lineKey);
      break;
    }
    const bool inside = v >= 0 && v < n;
    if (!started && k < 0) {
      if (!soft || inside) {
        refuse(texts, texts.invalid);
        break;
      }
    } else {
      if (k != previous + 1) {
        discontinuous(texts, k, previous);
        break;
      }
      previous = k;
      if (inside) {
        if (finished) {
          refuse(texts, texts.finished);
          break;
        }
        if (!policy.take(v)) break;
        started = true;
      } else if (!soft) {
        refuse(texts, texts.hardOutside);
        break;
      } else {
        started = finished = true;
      }
    }
    domain->INext(call, by, iterator);
    if (FlagStack::instance().m_errorPending) {
      ErrorStack::barrierHit(texts.file, texts.lineNext);
      break;
    }
    ok = true;
  }
  domain->IDestroy(call, iterator);
  if (!ok || FlagStack::instance().m_errorPending) return RTElement();
  return policy.finish();
}

// Either form, after the entry barrier.
template <typename P>
RTElement slice(const Texts& texts, P& policy, EvalContext& context, const RTElement& by, bool soft) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(texts.file, texts.lineEntry);
    return RTElement();
  }
  SequenceBounds bounds;
  if (isStepOneSequence(by, bounds)) return sliceSequence(texts, policy, bounds, soft);
  return sliceIterable(texts, policy, context, by, soft);
}

}  // namespace slicing
