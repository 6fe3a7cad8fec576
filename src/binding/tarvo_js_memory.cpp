// The engine memory that JavaScript objects hold: the holders' list, what each reports to V8
// as external memory, and the estimates of what a value or a packet holds.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding/tarvo_js.h"
#include "domains/binary.h"
#include "domains/immutable_dictionary.h"
#include "domains/strings.h"
#include "eval/packet.h"
#include "general/containers/tarvo_allocator.h"

namespace tarvo_js {

namespace {

// Blocks of the process allocator made since the previous count, at an average block's
// resident size: what an operation made that the walks do not see. V8 needs the order of
// magnitude.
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

// What the heap gives a dictionary entry (with its share of the trie above it) and a
// value's record; a packet's own object (what a transaction's new packet adds besides its
// changed state), and the code tables a packet made or read anew has (a base and each
// transaction's share), as measured on packets read from bytes: 24 KB for 3 transactions,
// 30 KB for 6. A transaction's new packet shares its source's tables.
constexpr uint64_t kEntryBytes = RTEPair::kRunCharge + 64;
constexpr uint64_t kRecordBytes = 48;
constexpr uint64_t kPacketBytes = 2048;
constexpr uint64_t kTableBytes = 16384;
constexpr uint64_t kTransactionBytes = 2048;
// The walk visits at most this many values and scales what it saw to the entries it did not
// reach: the estimate of a huge value costs no more than a bounded walk.
constexpr uint64_t kMostVisited = uint64_t(1) << 13;
// Values estimated at this much or more are counted once, whoever holds them; smaller ones
// by each holder, which spares the common small result a look-up in the table. Packets are
// always counted once: most results are bound to a packet another instance holds.
constexpr uint64_t kSharedBytes = uint64_t(64) << 10;

// The counted-once objects held, by address: each lives while it has holders, so no other
// object takes its address meanwhile.
struct Share {
  uint64_t holders = 0;
  int64_t bytes = 0;
};
std::unordered_map<const void*, Share>& shares() {
  static auto* table = new std::unordered_map<const void*, Share>;
  return *table;
}

// The object behind a value that others may share: a dictionary's trie, the buffer of a
// text or byte string; null for a value that has none or owns nothing.
const void* bodyOf(const RTElement& v) {
  if (v.domainID() == D_ImmutableDictionary::instance().id()) return D_ImmutableDictionary::data(v).Contents.ptr();
  if (v.matchDomain(D_Strings::instance())) return D_Strings::a_str(v).raw_data();
  if (v.matchDomain(D_Binary::instance())) return v.record<B_Data>().m_bytes.raw_data();
  return nullptr;
}

// One estimate: the values added, each dictionary visited once.
class SizeWalk {
 public:
  void add(const RTElement& value) { m_pending.push_back(&value); }

  uint64_t bytes() {
    const DomainID dictionary = D_ImmutableDictionary::instance().id();
    while (!m_pending.empty() && m_visited < kMostVisited) {
      const RTElement& v = *m_pending.back();
      m_pending.pop_back();
      ++m_visited;
      m_bytes += kRecordBytes;
      if (v.domainID() == dictionary) {
        const ID_Set& set = D_ImmutableDictionary::data(v).Contents;
        if (set.ptr() == nullptr || !m_seen.insert(set.ptr()).second) continue;
        m_entries += set.Size();
        for (auto it = set.begin(&ID_Set::DefaultCondition::Instance()); it.more() && m_visited < kMostVisited;
             it.next(), ++m_visited) {
          const RTEPair& entry = *it.datum();
          m_bytes += kEntryBytes;
          ++m_entriesVisited;
          m_pending.push_back(&entry.Key);
          m_pending.push_back(&entry.Value);
        }
      } else if (v.matchDomain(D_Strings::instance())) {
        m_bytes += D_Strings::a_str(v).length().v();
      } else if (v.matchDomain(D_Binary::instance())) {
        m_bytes += v.record<B_Data>().m_bytes.length().v();
      }
    }
    if (m_entriesVisited == 0 || m_entries <= m_entriesVisited) return m_bytes;
    const uint64_t perEntry = m_bytes / m_entriesVisited;
    return perEntry > UINT64_MAX / m_entries ? UINT64_MAX : perEntry * m_entries;
  }

 private:
  std::vector<const RTElement*> m_pending;
  std::unordered_set<const void*> m_seen;
  uint64_t m_bytes = 0, m_visited = 0, m_entries = 0, m_entriesVisited = 0;
};

int64_t reportable(uint64_t bytes) { return int64_t(std::min<uint64_t>(bytes, INT64_MAX / 4)); }

uint64_t measureValue(const void* value) { return valueBytes(*static_cast<const RTElement*>(value)); }
uint64_t measurePacket(const void* packet) { return packetBytes(*static_cast<const Packet*>(packet), false); }
uint64_t measureNewPacket(const void* packet) { return packetBytes(*static_cast<const Packet*>(packet), true); }

}  // namespace

uint64_t valueBytes(const RTElement& value) {
  SizeWalk walk;
  walk.add(value);
  return walk.bytes();
}

uint64_t packetBytes(const Packet& packet, bool withTables) {
  SizeWalk walk;
  for (auto it = packet.Globals.begin(); it.more(); it.next()) walk.add(StringMerkleSet<RTElement>::value(it));
  const uint64_t tables = withTables ? kTableBytes + packet.Transactions.Size() * kTransactionBytes : 0;
  return kPacketBytes + tables + packet.Globals.Size() * kEntryBytes + walk.bytes();
}

void Holder::hold(int slot, const void* key, const void* subject, uint64_t (*measure)(const void*), bool always) {
  auto& table = shares();
  if (key != nullptr) {
    if (const auto found = table.find(key); found != table.end()) {
      ++found->second.holders;
      m_shared[slot] = key;
      return;
    }
  }
  const int64_t bytes = reportable(measure(subject));
  if (key != nullptr && (always || uint64_t(bytes) >= kSharedBytes)) {
    table.emplace(key, Share{1, bytes});
    m_shared[slot] = key;
  } else {
    m_bytes += bytes;
  }
  s_holders.bytes += bytes;
  reportExternal(bytes);
}

void Holder::join(const PtrWrap<tarvo::Handle<Packet>>* packet, const PtrWrap<RTElement>* value, bool madeAnew) {
  const int32_t live = liveBlocks();
  m_bytes = live > s_holders.mark ? int64_t(live - s_holders.mark) * kBytesPerBlock : 0;
  s_holders.bytes += m_bytes;
  reportExternal(m_bytes);
  if (packet != nullptr && !packet->isNull() && *packet->get()) {
    const Packet* p = &**packet->get();
    hold(0, p, p, madeAnew ? measureNewPacket : measurePacket, true);
  }
  if (value != nullptr && !value->isNull()) {
    // A value without a body (a number, a truth value, NIL) is its record alone.
    if (const void* body = bodyOf(*value->get())) {
      hold(1, body, value->get(), measureValue, false);
    } else {
      m_bytes += kRecordBytes;
      s_holders.bytes += kRecordBytes;
      reportExternal(kRecordBytes);
    }
  }
  // What the walks made is gone again; what is left is nobody's to count.
  s_holders.mark = liveBlocks();
  m_prev = nullptr;
  m_next = s_holders.head;
  if (m_next != nullptr) m_next->m_prev = this;
  s_holders.head = this;
  m_listed = true;
  if (++s_holders.count >= s_holders.sweepAt || s_holders.bytes >= s_holders.sweepBytesAt) sweepHolders();
}

void Holder::leave() {
  if (!m_listed) return;
  (m_prev != nullptr ? m_prev->m_next : s_holders.head) = m_next;
  if (m_next != nullptr) m_next->m_prev = m_prev;
  m_prev = m_next = nullptr;
  m_listed = false;
  --s_holders.count;
  int64_t given = m_bytes;
  m_bytes = 0;
  auto& table = shares();
  for (const void*& key : m_shared) {
    if (key == nullptr) continue;
    const auto found = table.find(key);
    if (--found->second.holders == 0) {
      given += found->second.bytes;
      table.erase(found);
    }
    key = nullptr;
  }
  s_holders.bytes -= given;
  reportExternal(-given);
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
    // A handle scope per batch of holders: one per holder would cost more than the look.
    constexpr int kBatch = 1024;
    for (Holder* h = s_holders.head; h != nullptr;) {
      Napi::HandleScope scope(env);
      for (int i = 0; i < kBatch && h != nullptr; ++i) {
        Holder* next = h->m_next;
        if (h->collected()) h->releaseNow();
        h = next;
      }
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
