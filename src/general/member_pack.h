#pragma once
// Member packs: the stream description of a record as its members in order. A record keeps
// its streamed fields in one MemberPack<T0, ..., Tn-1> and reaches them by position
// (get<I>()); stream(streamer, first) streams member k under the keyword Member with index
// first + k through the streamer's process, into the level the caller has open: a pack
// opens no level of its own. Members carry no names in the stream, so reordering, adding or
// removing one changes every stored byte form and content hash of the record.
//
// MemberPackArchiveDecorator<T> gives a record T whose fields are a pack (T::members()) its
// doStream: the pack from index 0 inside a flat Members level, which shows only in the
// annotation trail and changes neither the bytes nor the digest.
//
// Failures come from the members' process steps; a pack adds only the note "Error barrier
// was hit": at line 42 when entered with an error pending (a pack of two or more), at 45
// when a member other than the last failed (the rest are not streamed), at 175 when the
// last member's step is entered with an error pending. A failing last member adds none.

#include <cstddef>
#include <cstdint>

#include "general/error_stack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

namespace member_pack_detail {

inline constexpr const char* kFile = "member_pack";
enum Line : int {
  kLinePackEntry = 42,
  kLineMemberFailed = 45,
  kLineLastEntry = 175,
  kLineDecoratorEntry = 336,
  kLineDecoratorPush = 338,
};

// Member with index: a copy of the table's entry, sharing its name; the int widened with its sign.
inline Keyword memberKeyword(int index) {
  Keyword keyword(kw::get(kw::Member));
  keyword.m_indexed = true;
  keyword.m_index = static_cast<uint64_t>(static_cast<int64_t>(index));
  return keyword;
}

inline bool errorPending() { return FlagStack::instance().m_errorPending; }

}  // namespace member_pack_detail

template <typename... T>
class MemberPack;

// The last member of every pack.
template <typename T0>
class MemberPack<T0> {
 public:
  static constexpr std::size_t kSize = 1;

  MemberPack() = default;
  explicit MemberPack(const T0& head) : m_head(head) {}

  template <std::size_t I>
  T0& get() {
    static_assert(I == 0, "member index out of range");
    return m_head;
  }
  template <std::size_t I>
  const T0& get() const {
    static_assert(I == 0, "member index out of range");
    return m_head;
  }

  // The reader fills the member; the writer and hasher read it.
  template <typename S>
  void stream(S& streamer, int first) {
    streamPack(*this, streamer, first);
  }
  template <typename S>
  void stream(S& streamer, int first) const {
    static_assert(!S::kReading, "a reader fills the pack");
    streamPack(*this, streamer, first);
  }

  T0 m_head;

 private:
  template <typename Self, typename S>
  static void streamPack(Self& self, S& streamer, int first) {
    namespace d = member_pack_detail;
    FlagStack::FlagStackGuard scope;
    if (d::errorPending()) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLineLastEntry);
    streamer.template process<T0>(self.m_head, d::memberKeyword(first), false);
  }
};

// A head member followed by the pack of the others; each suffix is a pack type of its own.
template <typename T0, typename T1, typename... Rest>
class MemberPack<T0, T1, Rest...> {
 public:
  using Tail = MemberPack<T1, Rest...>;
  static constexpr std::size_t kSize = 2 + sizeof...(Rest);

  MemberPack() = default;
  MemberPack(const T0& head, const T1& next, const Rest&... rest) : m_head(head), m_tail(next, rest...) {}

  template <std::size_t I>
  auto& get() {
    static_assert(I < kSize, "member index out of range");
    if constexpr (I == 0)
      return m_head;
    else
      return m_tail.template get<I - 1>();
  }
  template <std::size_t I>
  const auto& get() const {
    static_assert(I < kSize, "member index out of range");
    if constexpr (I == 0)
      return m_head;
    else
      return m_tail.template get<I - 1>();
  }

  template <typename S>
  void stream(S& streamer, int first) {
    streamPack(*this, streamer, first);
  }
  template <typename S>
  void stream(S& streamer, int first) const {
    static_assert(!S::kReading, "a reader fills the pack");
    streamPack(*this, streamer, first);
  }

  T0 m_head;
  Tail m_tail;

 private:
  template <typename Self, typename S>
  static void streamPack(Self& self, S& streamer, int first) {
    namespace d = member_pack_detail;
    FlagStack::FlagStackGuard scope;
    if (d::errorPending()) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLinePackEntry);
    streamer.template process<T0>(self.m_head, d::memberKeyword(first), false);
    if (d::errorPending()) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLineMemberFailed);
    // A failure in the tail reaches the caller with the tail's notes only.
    self.m_tail.stream(streamer, first + 1);
  }
};

// The base of a record T described by its pack. REQUIRES: T derives from it and has
// members(), const and mutable, returning its pack by reference.
template <typename T>
class MemberPackArchiveDecorator {
 public:
  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading, "a reader fills the record");
    streamMembers(static_cast<const T&>(*this).members(), streamer);
  }
  template <typename S>
  void doStream(S& streamer) {
    streamMembers(static_cast<T&>(*this).members(), streamer);
  }

 private:
  template <typename Pack, typename S>
  static void streamMembers(Pack& pack, S& streamer) {
    namespace d = member_pack_detail;
    FlagStack::FlagStackGuard scope;
    if (d::errorPending()) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLineDecoratorEntry);
    PushGuard<S> members(streamer, kw::get(kw::Members), true);
    if (d::errorPending()) [[unlikely]]
      return ErrorStack::barrierHit(d::kFile, d::kLineDecoratorPush);
    pack.stream(streamer, 0);
  }
};
