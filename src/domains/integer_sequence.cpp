/*
 * Stores an arithmetic progression as three numbers, from, to and step, and computes its elements
 * only while iterating. IBegin takes the record from the call's producer, turns down requests it
 * cannot serve and hands out an iterator. That iterator is driven by more, then reducer for the
 * key and product for the value, then next. Entry points that can fail test for a pending error
 * first and return null or an empty RTElement.
 */
#include "domains/integer_sequence.h"

#include <cstdio>
#include <cstring>

#include "domains/integers.h"
#include "eval/call_context.h"

namespace {

constexpr const char* kFile = "integer_sequence";

enum Line : int {
  kLineReducer = 38,
  kLineProduct = 44,
  kLineIBegin = 73,
  kLineSerialize = 77,
  kLineCreate = 89,
};

// Only signals the error; the caller still has to return null itself.
[[gnu::cold, gnu::noinline]] void refuse(const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, message);
}

// Keys 0, 1, 2, ... over from, from + step, ...; done once the next value would leave the
// 64-bit range.
class IS_Iterator final : public DomainIterable::Iterator {
 public:
  explicit IS_Iterator(const IS_Data& record)
      : m_current(record.from()), m_to(record.to()), m_step(record.step()) {}

  bool more(CallContext&, const RTElement&) const override {
    if (m_done) return false;
    // The sign of the step picks the bound test: 1..10 with step 4 gives 1, 5, 9 and stops at 13,
    // while 5..1 with step 1 is empty from the start.
    return m_step > 0 ? m_current <= m_to : m_current >= m_to;
  }
  void next(CallContext&, const RTElement&) override {
    ++m_index;
    // The builtin stores the wrapped sum even on overflow, so more must test m_done before
    // m_current. With to at the 64-bit maximum and step 1, the bound test can never fail and only
    // this flag ends the loop.
    if (__builtin_add_overflow(m_current, m_step, &m_current)) m_done = true;
  }
  RTElement reducer(CallContext&, const RTElement&) const override {
    FlagStack::FlagStackGuard scope;
    if (domainBarrier(kFile, kLineReducer)) return RTElement();
    return D_Integers::create(m_index);
  }
  RTElement product(CallContext&, const RTElement&) const override {
    FlagStack::FlagStackGuard scope;
    if (domainBarrier(kFile, kLineProduct)) return RTElement();
    return D_Integers::create(m_current);
  }

 private:
  long m_index = 0;
  long m_current;
  long m_to;
  long m_step;
  bool m_done = false;
};

}  // namespace

tarvo::basic_string<char> IS_Data::Visualize() const {
  // Each number needs at most 20 characters and the punctuation 5, so 65 plus the NUL fits and n
  // is never a truncated length.
  char text[72];
  const int n = std::snprintf(text, sizeof text, "(%ld..%ld %ld)", from(), to(), step());
  return tarvo::basic_string<char>(text, tarvo::int_e<unsigned int>(static_cast<unsigned int>(n)), tarvo::allocator());
}

// ---- D_IntegerSequence ---------------------------------------------------------------------

tarvo::basic_string<char> D_IntegerSequence::Visualize(const RTElement& value, bool) {
  return value.record<IS_Data>().Visualize();
}

bool D_IntegerSequence::Equals(const RTElement& a, const RTElement& b) {
  const IS_Data& x = a.record<IS_Data>();
  const IS_Data& y = b.record<IS_Data>();
  return x.from() == y.from() && x.to() == y.to() && x.step() == y.step();
}

bool D_IntegerSequence::Less(const RTElement& a, const RTElement& b) {
  const IS_Data& x = a.record<IS_Data>();
  const IS_Data& y = b.record<IS_Data>();
  if (x.from() != y.from()) return x.from() < y.from();
  if (x.to() != y.to()) return x.to() < y.to();
  return x.step() < y.step();
}

void* D_IntegerSequence::IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement&) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineIBegin)) return nullptr;
  if (fromKey) [[unlikely]] {
    refuse("Iterating over an integer sequence cannot have an explicit begin point (FROM... TO...)");
    return nullptr;
  }
  if (reverse) [[unlikely]] {
    refuse("Reverse iteration over an integer sequence is not supported");
    return nullptr;
  }
  const IS_Data& record = call.producer().record<IS_Data>();
  // It would yield its first value for ever.
  if (record.step() == 0) [[unlikely]] {
    refuse("Iterating over an integer sequence with step 0 is refused");
    return nullptr;
  }
  // The iterator copies the three numbers and keeps no reference to the record.
  IS_Iterator* iterator = makeIterator<IS_Iterator>(record);
  if (iterator == nullptr) [[unlikely]] {
    domainBarrier(kFile, kLineIBegin);
    return nullptr;
  }
  return iterator;
}

RTElement D_IntegerSequence::create(long from, long to, long step) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineCreate)) return RTElement();
  RTElement result(instance());
  // Nothing is validated here: a step of 0 is stored as given and refused only in IBegin.
  IS_Data& record = result.record<IS_Data>();
  record.m_members.get<0>() = from;
  record.m_members.get<1>() = to;
  record.m_members.get<2>() = step;
  return result;
}

void D_IntegerSequence::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
