// The engine memory that JavaScript objects hold: the holders' list, and what V8 is told of
// the engine's heap.
#include <algorithm>

#include "binding/tarvo_js.h"
#include "general/containers/tarvo_allocator.h"

namespace tarvo_js {

namespace {

// V8 is told in steps of this much: an adjustment per call would cost more than the call's
// own bookkeeping, and the collector's thresholds are tens of megabytes.
constexpr int64_t kReportStep = int64_t(1) << 20;
// The list is swept when it has doubled in count since its low point (the last sweep, or a
// fall in holdings since: Destroy and finalisers) and grown by 4096 at least, or the engine's
// heap has grown since its low point by an eighth of what it held there, kept between
// kSweepBytes and kSweepBytesAtMost, or by kSweepBytesPerHolder for each holder listed if
// that is more: a sweep then costs far less than making what it is paid by (a look at a
// holder per 256 bytes at worst), and memory that the collector has found dead is given back
// within that much, however much live objects hold. Measured from the low point, not from
// the last sweep, so what was held and then destroyed leaves no head room behind it.
constexpr uint64_t kLeastSweepGrowth = 4096;
constexpr int64_t kSweepBytes = int64_t(4) << 20;
constexpr int64_t kSweepBytesAtMost = int64_t(32) << 20;
constexpr int64_t kSweepBytesPerHolder = 256;

struct Holders {
  Holder* head = nullptr;
  uint64_t count = 0;
  uint64_t sweepAt = kLeastSweepGrowth;
  int64_t sweepHeldAt = kSweepBytes;
  int64_t told = 0;  // what V8 was told the engine holds
  MemoryReport report;
};
Holders s_holders;

int64_t heldNow() { return std::max<int64_t>(0, tarvo::__allocator::g_heldBytes); }

// The thresholds of a sweep measured from now: at a sweep, and lowered to it whenever the
// holdings have fallen below where the thresholds were set.
uint64_t sweepCountFrom(uint64_t count) { return count + std::max(kLeastSweepGrowth, count); }
int64_t sweepHeldFrom(int64_t held, uint64_t count) {
  const int64_t eighth = std::clamp(held / 8, kSweepBytes, kSweepBytesAtMost);
  return held + std::max(eighth, int64_t(count) * kSweepBytesPerHolder);
}

void tell(int64_t held) {
  int64_t total = 0;
  if (s_owner != nullptr) napi_adjust_external_memory(s_owner, held - s_holders.told, &total);
  s_holders.told = held;
  ++s_holders.report.adjustments;
}

}  // namespace

void reportHeld() {
  ++s_holders.report.checks;
  const int64_t held = heldNow();
  const int64_t change = held - s_holders.told;
  if (change >= kReportStep || change <= -kReportStep) tell(held);
  s_holders.sweepAt = std::min(s_holders.sweepAt, sweepCountFrom(s_holders.count));
  s_holders.sweepHeldAt = std::min(s_holders.sweepHeldAt, sweepHeldFrom(held, s_holders.count));
}

MemoryReport memoryReport() {
  MemoryReport r = s_holders.report;
  r.held = heldNow();
  r.told = s_holders.told;
  r.holders = s_holders.count;
  return r;
}

void Holder::join() {
  m_prev = nullptr;
  m_next = s_holders.head;
  if (m_next != nullptr) m_next->m_prev = this;
  s_holders.head = this;
  m_listed = true;
  if (++s_holders.count >= s_holders.sweepAt || tarvo::__allocator::g_heldBytes >= s_holders.sweepHeldAt)
    sweepHolders();
  reportHeld();
}

void Holder::leave() {
  if (!m_listed) return;
  (m_prev != nullptr ? m_prev->m_next : s_holders.head) = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  m_prev = m_next = nullptr;
  m_listed = false;
  --s_holders.count;
}

void Holder::releaseNow() {
  release();
  leave();
}

void sweepHolders() {
  ++s_holders.report.sweeps;
  if (s_owner != nullptr) {
    const Napi::Env env(s_owner);
    // A handle scope per batch of holders: one per holder would cost more than the look.
    constexpr int kBatch = 1024;
    for (Holder* h = s_holders.head; h != nullptr;) {
      Napi::HandleScope scope(env);
      for (int i = 0; i < kBatch && h != nullptr; ++i) {
        Holder* next = h->m_next;
        ++s_holders.report.visited;
        if (h->collected()) h->releaseNow();
        h = next;
      }
    }
  }
  s_holders.sweepAt = sweepCountFrom(s_holders.count);
  s_holders.sweepHeldAt = sweepHeldFrom(heldNow(), s_holders.count);
}

void releaseAllHolders() {
  while (s_holders.head != nullptr) s_holders.head->releaseNow();
  // V8 is told all it was told back: the instances hold nothing now, and what the engine
  // keeps for the process (its unit registry) is no JavaScript object's to collect for.
  if (s_holders.told != 0) tell(0);
}

}  // namespace tarvo_js
