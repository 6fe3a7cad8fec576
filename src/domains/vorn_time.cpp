/*
 * Represents an instant as a broken-down UTC date plus nanoseconds, and compares or subtracts
 * instants by turning both into one 128-bit count of nanoseconds since the epoch. The constructor
 * goes from seconds to the date, and instant goes back. CarryTime owns a heap copy of such a time
 * together with the allocator that must free it.
 */
#include "domains/vorn_time.h"

#include "domains/time_calendar.h"
#include "domains/time_notes.h"
#include "general/containers/tarvo_allocator_impl.h"

namespace {

using namespace time_notes;

[[gnu::cold, gnu::noinline]] void refuseInvalidFormat() {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Internal error: Invalid time format");
}

// Being 128 bits wide, it lifts the products into 128 bits; 64-bit nanoseconds would reach only
// about 292 years from the epoch.
constexpr __int128 kPerSecond = VornTime::kNanosecondsPerSecond;

}  // namespace

// Nanoseconds count forward even before the epoch: half a second before it is -1 and 500000000.
// Failure shows only as a pending error, with the nanoseconds left at 0.
VornTime::VornTime(int64_t seconds, int32_t nanoseconds) : m_tm{}, m_nanoseconds(0) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineConstruct)) return;
  if (!CheckNanoseconds(nanoseconds)) [[unlikely]]
    return;
  if (!time_calendar::breakDown(seconds, m_tm)) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Time out of range: ", static_cast<long>(seconds),
                                                   " seconds since the epoch has no 32-bit UTC year");
    return;
  }
  m_nanoseconds = nanoseconds;
}

// Takes 64 bits so that a wider number can be tested before it is narrowed.
bool VornTime::CheckNanoseconds(int64_t nanoseconds) {
  if (nanoseconds >= 0 && nanoseconds < kNanosecondsPerSecond) [[likely]]
    return true;
  ErrorStack::instance().signalError<CEvalError>(
      kFile, 0, "Invalid nanoseconds. Expected in range [0-999999999], but received ", static_cast<long>(nanoseconds));
  return false;
}

VornTime VornTime::SystemTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return VornTime(static_cast<int64_t>(now.tv_sec), static_cast<int32_t>(now.tv_nsec));
}

// total is written even when the answer is false, so the comparisons test the answer before they
// use it.
bool VornTime::instant(__int128& total) const {
  int64_t seconds = 0;
  const bool fits = time_calendar::secondsOf(m_tm, seconds);
  total = __int128(seconds) * kPerSecond + m_nanoseconds;
  return fits;
}

int64_t VornTime::SubstractSeconds(const VornTime& other) const {
  __int128 a = 0, b = 0;
  instant(a);
  other.instant(b);
  // |a - b| < 2^88: the quotient fits 64 bits.
  return static_cast<int64_t>((a - b) / kPerSecond);
}

// Quotient and remainder both truncate toward zero and so share a sign: a difference of -1.5 s
// gives -1 from SubstractSeconds and -500000000 here.
int32_t VornTime::SubstractAdditionalNanoseconds(const VornTime& other) const {
  __int128 a = 0, b = 0;
  instant(a);
  other.instant(b);
  return static_cast<int32_t>((a - b) % kPerSecond);
}

int64_t VornTime::SecondsSinceEpoch() const {
  __int128 total = 0;
  instant(total);
  // This truncates too, so half a second before the epoch gives 0, not -1.
  return static_cast<int64_t>(total / kPerSecond);
}

bool VornTime::operator==(const VornTime& other) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineEquals)) return false;
  __int128 a = 0, b = 0;
  if (!instant(a) || !other.instant(b)) [[unlikely]] {
    refuseInvalidFormat();
    return false;
  }
  return a == b;
}

bool VornTime::operator<(const VornTime& other) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineLess)) return false;
  __int128 a = 0, b = 0;
  if (!instant(a) || !other.instant(b)) [[unlikely]] {
    refuseInvalidFormat();
    return false;
  }
  return a < b;
}

// Rebuilds the weekday and day of the year from the other fields, which stay as read. The seconds
// are rounded down: a total of -500000000 becomes -1, a Wednesday, day 364 of 1969.
void VornTime::completeReadRecord() {
  __int128 total = 0;
  if (!instant(total)) return;
  // The date of the instant; its year fits, so breaking it down succeeds.
  const int64_t seconds = static_cast<int64_t>(total / kPerSecond - (total % kPerSecond < 0 ? 1 : 0));
  tm date{};
  if (!time_calendar::breakDown(seconds, date)) return;
  m_tm.tm_wday = date.tm_wday;
  m_tm.tm_yday = date.tm_yday;
}

void VornTime::streamBarrier() { ErrorStack::barrierHit(kFile, kLineDoStream); }

// ---- CarryTime -----------------------------------------------------------------------------

void CarryTime::release() {
  if (time == nullptr) return;
  time->~VornTime();
  // The allocator stored by set is used because the current one may be another by now.
  m_allocator->deallocate_super(time);
  time = nullptr;
  m_allocator = nullptr;
}

void CarryTime::set(const VornTime& value) {
  FlagStack::FlagStackGuard scope;
  // Released before the barrier, so a failed set leaves the carrier empty rather than holding the
  // old time.
  release();
  if (barrier(kLineCarry)) return;
  tarvo::allocator current;
  VornTime* carried = current->allocate_and_construct<VornTime>(1, value);
  if (carried == nullptr || FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(kFile, kLineCarry);
    return;
  }
  time = carried;
  m_allocator = current.get();
}

void CarryTime::set(int64_t seconds, int32_t nanoseconds) {
  FlagStack::FlagStackGuard scope;
  release();
  const VornTime value(seconds, nanoseconds);
  // Stops a time whose construction failed from being carried.
  if (barrier(kLineCarry)) return;
  set(value);
}
