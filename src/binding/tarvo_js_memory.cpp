// The engine memory that JavaScript objects hold: the holders' list, what each reports to V8
// as external memory, and the estimates of what a value holds.
#include <algorithm>
#include <vector>

#include "binding/tarvo_js.h"
#include "domains/binary.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "general/containers/tarvo_allocator.h"

namespace tarvo_js {

namespace {

// The engine memory a holder brought is counted in the process allocator's live blocks made
// since the previous count, at an average block's resident size (a transaction's new packet:
// about 16 blocks and 1.9 KB); what a read or a host value made elsewhere (a read's region)
// is estimated from the value itself (heldBytes). V8 needs the order of magnitude.
constexpr int64_t kBytesPerBlock = 128;
// V8 is told in steps of this much: an adjustment per call would cost more than the call's
// own bookkeeping, and the collector's thresholds are tens of megabytes.
constexpr int64_t kReportStep = int64_t(1) << 20;
// The list is swept when it has doubled in count since the last sweep (and grown by 4096 at
// least), or its bytes by kSweepBytes: a sweep then costs far less than making what it is
// paid by, and memory that the collector has found dead is given back within that much.
constexpr uint64_t kLeastSweepGrowth = 4096;
constexpr int64_t kSweepBytes = int64_t(16) << 20;

struct Holders {
  Holder* head = nullptr;
  uint64_t count = 0;
  uint64_t sweepAt = kLeastSweepGrowth;
  int64_t bytes = 0;  // what the listed holders reported
  int64_t sweepBytesAt = kSweepBytes;
  int64_t unreported = 0;  // the change not yet told to V8
  int32_t mark = 0;        // live blocks at the last count
};
Holders s_holders;

int32_t liveBlocks() { return tarvo::AllocatorStack::processWide()->liveCount(); }

void reportExternal(int64_t bytes) {
  s_holders.unreported += bytes;
  if (s_holders.unreported < kReportStep && s_holders.unreported > -kReportStep) return;
  int64_t total = 0;
  if (s_owner != nullptr) napi_adjust_external_memory(s_owner, s_holders.unreported, &total);
  s_holders.unreported = 0;
}

// What the run budget charges for a dictionary entry, with its share of the trie above it,
// and for a value's record.
constexpr uint64_t kEntryBytes = RTEPair::kRunCharge + 64;
constexpr uint64_t kRecordBytes = 48;
// The walk visits at most this many values and scales what it saw to the entries it did not
// reach: the estimate of a huge value costs no more than a bounded walk.
constexpr uint64_t kMostVisited = uint64_t(1) << 16;

}  // namespace

uint64_t heldBytes(const RTElement& value) {
  const DomainID dictionary = D_ImmutableDictionary::instance().id();
  std::vector<const RTElement*> pending{&value};
  uint64_t bytes = 0, visited = 0, entries = 0, entriesVisited = 0;
  while (!pending.empty() && visited < kMostVisited) {
    const RTElement& v = *pending.back();
    pending.pop_back();
    ++visited;
    bytes += kRecordBytes;
    if (v.domainID() == dictionary) {
      const ID_Set& set = D_ImmutableDictionary::data(v).Contents;
      entries += set.Size();
      for (auto it = set.begin(&ID_Set::DefaultCondition::Instance()); it.more() && visited < kMostVisited;
           it.next(), ++visited) {
        const RTEPair& entry = *it.datum();
        bytes += kEntryBytes;
        ++entriesVisited;
        pending.push_back(&entry.Key);
        pending.push_back(&entry.Value);
      }
    } else if (v.matchDomain(D_Strings::instance())) {
      bytes += D_Strings::a_str(v).length().v();
    } else if (v.matchDomain(D_Binary::instance())) {
      bytes += v.record<B_Data>().m_bytes.length().v();
    }
  }
  if (entriesVisited != 0 && entries > entriesVisited) {
    const uint64_t perEntry = bytes / entriesVisited;
    bytes = perEntry > UINT64_MAX / entries ? UINT64_MAX : perEntry * entries;
  }
  return bytes;
}

void Holder::join(uint64_t measured) {
  const int32_t live = liveBlocks();
  m_bytes = live > s_holders.mark ? int64_t(live - s_holders.mark) * kBytesPerBlock : 0;
  m_bytes = std::max(m_bytes, int64_t(std::min<uint64_t>(measured, INT64_MAX / 4)));
  s_holders.mark = live;
  m_prev = nullptr;
  m_next = s_holders.head;
  if (m_next != nullptr) m_next->m_prev = this;
  s_holders.head = this;
  m_listed = true;
  s_holders.bytes += m_bytes;
  reportExternal(m_bytes);
  if (++s_holders.count >= s_holders.sweepAt || s_holders.bytes >= s_holders.sweepBytesAt) sweepHolders();
}

void Holder::leave() {
  if (!m_listed) return;
  (m_prev != nullptr ? m_prev->m_next : s_holders.head) = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  m_prev = m_next = nullptr;
  m_listed = false;
  --s_holders.count;
  s_holders.bytes -= m_bytes;
  reportExternal(-m_bytes);
  m_bytes = 0;
  // What was freed is nobody's to count.
  s_holders.mark = liveBlocks();
}

void Holder::releaseNow() {
  release();
  leave();
}

void sweepHolders() {
  if (s_owner != nullptr) {
    const Napi::Env env(s_owner);
    for (Holder* h = s_holders.head; h != nullptr;) {
      Holder* next = h->m_next;
      bool gone = false;
      {
        Napi::HandleScope scope(env);
        gone = h->collected();
      }
      if (gone) h->releaseNow();
      h = next;
    }
  }
  s_holders.sweepAt = s_holders.count + std::max(kLeastSweepGrowth, s_holders.count);
  s_holders.sweepBytesAt = s_holders.bytes + kSweepBytes;
}

void releaseAllHolders() {
  while (s_holders.head != nullptr) s_holders.head->releaseNow();
  // Whatever is still untold goes now: the list is empty, and V8 holds nothing of it.
  int64_t total = 0;
  if (s_owner != nullptr && s_holders.unreported != 0) napi_adjust_external_memory(s_owner, s_holders.unreported, &total);
  s_holders.unreported = 0;
}

}  // namespace tarvo_js
