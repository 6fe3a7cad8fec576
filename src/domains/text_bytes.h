#pragma once
// The bytes of a text value (STRING, BINARY, UTF8): what reading, comparing or copying it
// whole costs, and what an operation charges for it. Every other value: 0.

#include <cstdint>

#include "domains/binary.h"
#include "domains/strings.h"
#include "domains/utf8.h"
#include "general/copy_rate.h"
#include "general/run_budget.h"

inline uint64_t textBytes(const RTElement& value) {
  if (value.matchDomain(D_Strings::instance())) return D_Strings::a_str(value).length().v();
  if (value.matchDomain(D_Binary::instance())) return value.record<B_Data>().m_bytes.length().v();
  if (value.matchDomain(D_UTF8::instance())) return value.record<tarvo::utf8_string>().byte_length().v();
  return 0;
}

// Where the bytes of a text value start (null for none and for every other value): two
// values starting at one place share their first bytes, a join made in place among them.
inline const void* textStart(const RTElement& value) {
  if (value.matchDomain(D_Strings::instance())) return D_Strings::a_str(value).raw_data();
  if (value.matchDomain(D_Binary::instance())) return value.record<B_Data>().m_bytes.raw_data();
  if (value.matchDomain(D_UTF8::instance())) return value.record<tarvo::utf8_string>().text().raw_data();
  return nullptr;
}

// A copy of n bytes into a buffer made for it touches the buffer's pages first, which costs
// about as much again as the copy, and far more where they are fresh from the system: the
// run pays for those pages (copy_rate.h).
inline bool freshPagesPaid(uint64_t n) {
  return run_budget::chargeMoved(n) && run_budget::chargeSteps(copy_rate::pageSteps(n, n));
}

// Comparing two texts of a and b bytes reads at most the shorter one: the run pays for that
// before it is read. False with the step error pending.
inline bool textComparisonPaid(uint64_t a, uint64_t b) { return run_budget::chargeMoved(a < b ? a : b); }
