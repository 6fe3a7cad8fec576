#pragma once
// Test support: streams of any shape, well formed or not, written item by item through the
// real writer, for fixtures the writers of the engine never make (a PtrState of 3, a Size
// that disagrees with its records, a block shorter than its declared size).
//
//   obj(kw::Root, {num(kw::PtrState, 1), num(kw::PtrID, 4), ...})
//   blk(kw::Data, {0x61})
//
// Numbers are varnums (the reader takes any integer encoding for a fixed field too).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace stream_test {

struct RawItem {
  enum Kind { Object, Number, Block };
  Keyword m_keyword;
  Kind m_kind = Object;
  uint64_t m_value = 0;
  std::vector<uint8_t> m_bytes;
  std::vector<RawItem> m_items;

  template <typename S>
  void doStream(S& s) const {
    FlagStack::FlagStackGuard scope;
    for (const RawItem& item : m_items) {
      switch (item.m_kind) {
        case Object:
          s.process(item, item.m_keyword, false);
          break;
        case Number: {
          const unsigned long value = item.m_value;
          s.template process<unsigned long>(value, item.m_keyword, false);
          break;
        }
        case Block:
          s.processFixedSizeMemory(item.m_bytes.data(), item.m_bytes.size(), item.m_keyword);
          break;
      }
      TARVO_BARRIER(46);
    }
  }
};

inline Keyword key(kw::Entry entry) { return kw::get(entry); }
inline Keyword key(kw::Entry entry, uint64_t index) {
  Keyword k = kw::get(entry);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

inline RawItem obj(const Keyword& keyword, std::vector<RawItem> items) {
  RawItem item;
  item.m_keyword = keyword;
  item.m_items = std::move(items);
  return item;
}
inline RawItem obj(kw::Entry entry, std::vector<RawItem> items) { return obj(key(entry), std::move(items)); }
inline RawItem num(kw::Entry entry, uint64_t value) {
  RawItem item;
  item.m_keyword = key(entry);
  item.m_kind = RawItem::Number;
  item.m_value = value;
  return item;
}
inline RawItem blk(kw::Entry entry, std::vector<uint8_t> bytes) {
  RawItem item;
  item.m_keyword = key(entry);
  item.m_kind = RawItem::Block;
  item.m_bytes = std::move(bytes);
  return item;
}

// Values of T under Member[0], Member[1], ..., the first under `first` when one is given.
template <typename T>
struct Members {
  std::vector<T> items;
  std::optional<Keyword> first;

  template <typename Self, typename S>
  static void describe(Self& self, S& s) {
    FlagStack::FlagStackGuard scope;
    for (size_t i = 0; i < self.items.size(); ++i) {
      s.template process<T>(self.items[i], i == 0 && self.first ? *self.first : key(kw::Member, i), false);
      TARVO_BARRIER(92);
    }
  }
  template <typename S>
  void doStream(S& s) const {
    describe(*this, s);
  }
  template <typename S>
  void doStream(S& s) {
    describe(*this, s);
  }
};

}  // namespace stream_test
