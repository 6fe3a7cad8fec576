#pragma once
// The stream forms of the library's pair, block vector and ordered map, inside the level
// the caller opens (its keyword and flat flag); each member, element and entry goes through
// the streamer's process with its own keyword, so it takes its own form:
//
//   pair:    Member[0] first, Member[1] second
//   vector:  Size (the count, unsigned 32-bit), then Element[i] for each element in order
//   map:     Size (the count), then Key and Value of each entry, ascending by key
//
// The hasher walks the same descriptions: a vector feeds its count's 4 bytes, then each
// element's hashing form. Readers append to a vector and insert into a map; a map read with
// a key twice keeps the first entry. A count read from the stream only bounds the loop: the
// object's declared items end it, and a vector reserves room for at most kReserveLimit
// elements before the elements themselves arrive. Every step follows the barrier form of
// error_stack.h; a reader keeps what it read before a failure.

#include <algorithm>
#include <cstdint>

#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_map_impl.h"
#include "general/containers/tarvo_pair.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace s_container_stream_detail {

// Elements a vector reserves before any of them is read; more grow block by block.
inline constexpr uint32_t kReserveLimit = 1024;

inline Keyword indexed(kw::Entry entry, uint64_t index) {
  Keyword keyword(kw::get(entry));
  keyword.m_indexed = true;
  keyword.m_index = index;
  return keyword;
}

// Opens the container's level and runs body inside it, with the entry barriers; their
// notes name the container's engine location, file.
template <typename S, typename Body>
void inLevel(const char* file, S& streamer, const Keyword& keyword, bool flat, Body&& body) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(file, 46);
    return;
  }
  PushGuard<S> guard(streamer, keyword, flat);
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit(file, 51);
    return;
  }
  body();
}

}  // namespace s_container_stream_detail

// Each form's notes name the engine location of its container.
#pragma push_macro("TARVO_FILE")
#undef TARVO_FILE
#define TARVO_FILE "tarvo_pair_impl"

template <typename A, typename B, typename S>
struct StreamerTraits<tarvo::pair<A, B>, S, void> {
  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
    namespace d = s_container_stream_detail;
    d::inLevel(TARVO_FILE, streamer, keyword, flat, [&] {
      FlagStack::FlagStackGuard scope;
      streamer.template process<A>(value.first, d::indexed(kw::Member, 0), false);
      TARVO_BARRIER(72);
      streamer.template process<B>(value.second, d::indexed(kw::Member, 1), false);
      TARVO_BARRIER(74);
    });
  }
};

#undef TARVO_FILE
#define TARVO_FILE "tarvo_vector_impl"

template <typename T, unsigned int BlockSize, typename S>
struct StreamerTraits<tarvo::vector<T, tarvo::int_e<unsigned int>, BlockSize>, S, void> {
  using Vector = tarvo::vector<T, tarvo::int_e<unsigned int>, BlockSize>;
  using SizeT = tarvo::int_e<unsigned int>;

  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
    s_container_stream_detail::inLevel(TARVO_FILE, streamer, keyword, flat, [&] {
      if constexpr (S::kReading)
        read(streamer, value);
      else
        write(streamer, value);
    });
  }

 private:
  static void write(S& streamer, const Vector& vector) {
    namespace d = s_container_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(101);
    const unsigned int count = vector.size().v();
    streamer.template process<unsigned int>(count, kw::get(kw::Size), false);
    TARVO_BARRIER(104);
    for (unsigned int i = 0; i < count; ++i) {
      streamer.template process<T>(vector.at(SizeT(i)), d::indexed(kw::Element, i), false);
      TARVO_BARRIER(107);
    }
  }

  static void read(S& streamer, Vector& vector) {
    namespace d = s_container_stream_detail;
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(114);
    unsigned int count = 0;
    streamer.template process<unsigned int>(count, kw::get(kw::Size), false);
    TARVO_BARRIER(117);
    // Room only for elements the object can still hold, and never more than a bounded batch.
    const uint32_t room = std::min({count, d::kReserveLimit, streamer.core().itemsLeft()});
    const uint64_t wanted = uint64_t(vector.size().v()) + room;
    if (wanted <= 0xFFFFFFFFu) vector.reserve(SizeT(static_cast<unsigned int>(wanted)));
    TARVO_BARRIER(122);
    for (unsigned int i = 0; i < count; ++i) {
      T& element = vector.push_back();
      TARVO_BARRIER(125);
      streamer.template process<T>(element, d::indexed(kw::Element, i), false);
      TARVO_BARRIER(127);
    }
  }
};

#undef TARVO_FILE
#define TARVO_FILE "tarvo_map_impl"

template <typename K, typename Val, typename Compare, typename S>
struct StreamerTraits<tarvo::map<K, Val, Compare>, S, void> {
  using Map = tarvo::map<K, Val, Compare>;

  template <typename V>
  static void ProcessStream(S& streamer, V& value, const Keyword& keyword, bool flat) {
    s_container_stream_detail::inLevel(TARVO_FILE, streamer, keyword, flat, [&] {
      if constexpr (S::kReading)
        read(streamer, value);
      else
        write(streamer, value);
    });
  }

 private:
  static void write(S& streamer, const Map& map) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(152);
    const unsigned int count = map.size();
    streamer.template process<unsigned int>(count, kw::get(kw::Size), false);
    TARVO_BARRIER(155);
    for (const auto& entry : map) {
      streamer.template process<K>(entry.key, kw::get(kw::Key), false);
      TARVO_BARRIER(158);
      streamer.template process<Val>(entry.value, kw::get(kw::Value), false);
      TARVO_BARRIER(160);
    }
  }

  static void read(S& streamer, Map& map) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(166);
    unsigned int count = 0;
    streamer.template process<unsigned int>(count, kw::get(kw::Size), false);
    TARVO_BARRIER(169);
    for (unsigned int i = 0; i < count; ++i) {
      K key{};
      streamer.template process<K>(key, kw::get(kw::Key), false);
      TARVO_BARRIER(173);
      Val value{};
      streamer.template process<Val>(value, kw::get(kw::Value), false);
      TARVO_BARRIER(176);
      map.insert(key, value);  // a key met before keeps its first entry
      TARVO_BARRIER(178);
    }
  }
};

#pragma pop_macro("TARVO_FILE")
