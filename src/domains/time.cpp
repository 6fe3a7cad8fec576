/*
 * Makes, compares, renders and files TIME values, each of which stores a VornTime directly in the
 * value's inline record area. The create overloads turn their input into a VornTime, test for a
 * pending error and only then let valueOf wrap it, so a failed read, parse or conversion gives
 * NIL. Calendar work and text forms are left to VornTime. Key codes are built from the rendered
 * UTC text, so they depend on that text staying the same for equal instants.
 */
#include "domains/time.h"

#include <new>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "domains/time_notes.h"

static_assert(sizeof(VornTime) <= RTElement::kDataSize, "VornTime fits the value's 64-byte record area");
// This also guarantees a trivial destructor, so a TIME record needs no cleanup when its value goes
// away.
static_assert(std::is_trivially_copyable_v<T_Data>, "TIME values are copied byte for byte");

namespace {

using namespace time_notes;

// Checks nothing itself: callers must have ruled out a pending error, or a half-made time would be
// wrapped as a valid value.
RTElement valueOf(const VornTime& time) {
  RTElement value(D_Time::instance());
  value.record<T_Data>().m_time = time;
  return value;
}

}  // namespace

void T_Data::barrierHit() { ErrorStack::barrierHit(kFile, kLineRecordStream); }
void D_Time::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

tarvo::basic_string<char> D_Time::Visualize(const RTElement& value, bool) { return time(value).Visualize(); }

// Placement new starts the record's lifetime in the value's own storage, so nothing is allocated
// and nothing has to be freed.
void D_Time::initData(RTElement& value) { ::new (static_cast<void*>(value.rawData())) T_Data{}; }

bool D_Time::Equals(const RTElement& a, const RTElement& b) { return time(a) == time(b); }
bool D_Time::Less(const RTElement& a, const RTElement& b) { return time(a) < time(b); }

TidbitVector D_Time::getKeyCode(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineKeyCode)) return TidbitVector();
  const tarvo::basic_string<char> text = time(value).Visualize();
  // Rendering can fail and then gives the empty text; without this second test that would become a
  // well-formed key code of length 0.
  if (barrier(kLineKeyCode)) return TidbitVector();
  // A rendering has at most 60 characters.
  const uint32_t n = text.length().v();
  uint8_t bytes[4 + 96];
  // Keeps the copy below inside the 96 bytes left after the four header bytes.
  if (n > sizeof bytes - 4) [[unlikely]]
    return TidbitVector();
  // Number and length are stored low byte first. "2024-03-05 07:08:09.12 (UTC)" has 28 characters,
  // so its code starts 0F 00 1C 00 and is 32 bytes long.
  const uint32_t number = static_cast<uint32_t>(id());
  bytes[0] = static_cast<uint8_t>(number);
  bytes[1] = static_cast<uint8_t>(number >> 8);
  bytes[2] = static_cast<uint8_t>(n);
  bytes[3] = static_cast<uint8_t>(n >> 8);
  // An empty text may have no buffer, and memcpy must not be given a null pointer even for 0
  // bytes.
  if (n > 0) std::memcpy(bytes + 4, text.raw_data(), n);
  return ownedKeyCode(bytes, 4 + uint64_t(n), kFile, kLineKeyCodeAllocation, "Allocation failed in D_Time::getKeyCode");
}

RTElement D_Time::create() {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateNow)) return RTElement();
  const VornTime now = VornTime::SystemTime();
  // A separate note line tells a failed clock read from an error that was already pending on
  // entry.
  if (barrier(kLineCreateNowRead)) return RTElement();
  return valueOf(now);
}

RTElement D_Time::create(const VornTime& record) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateRecord)) return RTElement();
  // The record is stored as given; its fields are not checked here.
  return valueOf(record);
}

RTElement D_Time::create(int64_t seconds, int32_t nanoseconds) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateSeconds)) return RTElement();
  const VornTime record(seconds, nanoseconds);
  // The constructor can only report refused input through the flag, so record must not be used
  // before this test.
  if (FlagStack::instance().m_errorPending) return RTElement();
  return valueOf(record);
}

RTElement D_Time::create(const tarvo::basic_string<char>& text) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateText)) return RTElement();
  const VornTime record = VornTime::Parse(text);
  if (barrier(kLineCreateTextParsed)) return RTElement();
  return valueOf(record);
}

RTElement D_Time::create(const char* chars, uint64_t length) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateText)) return RTElement();
  // The checked conversion refuses a length such as 4294967296, which a plain cast would turn into
  // 0. It has to succeed before any character is read.
  const tarvo::int_e<unsigned int> size(length);
  if (FlagStack::instance().m_errorPending) return RTElement();
  const tarvo::basic_string<char> text(chars, size, tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return RTElement();
  // The overload for strings does the parsing, so both text forms accept the same input.
  return create(text);
}

// ---- the factory's entries ------------------------------------------------------------------

namespace Create {

RTElement NewTime() {
  return entry(kLineNewTimeNow, [] { return D_Time::create(); });
}
RTElement NewTime(long seconds, int nanoseconds) {
  // The casts give the overload taking seconds its exact parameter types whatever the platform's
  // width of long.
  return entry(kLineNewTime, [&] { return D_Time::create(int64_t(seconds), int32_t(nanoseconds)); });
}
RTElement NewTime(const tarvo::basic_string<char>& text) {
  return entry(kLineNewTimeFromString, [&] { return D_Time::create(text); });
}
RTElement NewTime(const char* text, unsigned long length) {
  return entry(kLineNewTimeFromChars, [&] { return D_Time::create(text, uint64_t(length)); });
}

}  // namespace Create
