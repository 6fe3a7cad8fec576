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
// The list is swept when it has doubled in count since the last sweep (and grown by 4096 at
// least), or the engine's heap by an eighth of what it held after the last sweep (and by
// kSweepBytes at least): a sweep then costs far less than making what it is paid by, and
// memory that the collector has found dead is given back within that much.
constexpr uint64_t kLeastSweepGrowth = 4096;
constexpr int64_t kSweepBytes = int64_t(4) << 20;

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
  s_holders.sweepAt = s_holders.count + std::max(kLeastSweepGrowth, s_holders.count);
  const int64_t held = heldNow();
  s_holders.sweepHeldAt = held + std::max(kSweepBytes, held / 8);
}

void releaseAllHolders() {
  while (s_holders.head != nullptr) s_holders.head->releaseNow();
  // V8 is told all it was told back: the instances hold nothing now, and what the engine
  // keeps for the process (its unit registry) is no JavaScript object's to collect for.
  if (s_holders.told != 0) tell(0);
}

}  // namespace tarvo_js
