#pragma once
// INTEGER_SEQUENCE (8): the arithmetic progression from, from + step, ... up to and
// including to (down to it for a negative step). Only the code tree's sequence expression
// makes new ones, after checking them; create and the stream reader take any three
// numbers. Iteration yields the keys 0, 1, 2, ... with the values of the progression; it
// ends where the next value would leave the 64-bit range (it would lie past to), and a
// step of 0 (only a crafted stream holds one) is refused when the iteration begins.
//
// Stream form: "Member"[0] = from, "Member"[1] = to, "Member"[2] = step right after the
// value's "Id" (the "Data" and "Members" levels are flat); the hasher feeds the three
// numbers, 8 bytes each, little-endian.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "general/member_pack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

// The record: from, to and step, streamed as a member pack.
struct IS_Data : MemberPackArchiveDecorator<IS_Data> {
  MemberPack<long, long, long> m_members;

  long from() const { return m_members.get<0>(); }
  long to() const { return m_members.get<1>(); }
  long step() const { return m_members.get<2>(); }

  MemberPack<long, long, long>& members() { return m_members; }
  const MemberPack<long, long, long>& members() const { return m_members; }

  // "(from..to step)", each in signed decimal; the empty string after an allocation failure.
  tarvo::basic_string<char> Visualize() const;
};

class D_IntegerSequence final : public DomainTrivial, public DomainIterable, public DomainDecl<D_IntegerSequence> {
 public:
  static constexpr bool kPlainRecord = true;

  const char* Name() const override { return "INTEGER_SEQUENCE"; }
  bool supportsOrdering() const override { return false; }
  size_t actualDataSize() const override { return sizeof(IS_Data); }
  // IS_Data::Visualize; the flag changes nothing.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  // All three numbers equal.
  bool Equals(const RTElement& a, const RTElement& b) override;
  // (from, to, step) in signed lexicographic order.
  bool Less(const RTElement& a, const RTElement& b) override;

  // An iterator over the producer of call, forward from the first element; start is not
  // read. Refused, in this order, with null: an explicit begin point ("Iterating over an
  // integer sequence cannot have an explicit begin point (FROM... TO...)"), reverse
  // iteration ("Reverse iteration over an integer sequence is not supported"), a step of 0
  // ("Iterating over an integer sequence with step 0 is refused").
  void* IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) override;

  // An INTEGER_SEQUENCE value holding the three numbers unchanged; NIL when entered with an
  // error pending.
  static RTElement create(long from, long to, long step);
  // The three numbers of value, which must be an INTEGER_SEQUENCE value (not checked).
  static void Expose(const RTElement& value, long& from, long& to, long& step) {
    const IS_Data& record = value.record<IS_Data>();
    from = record.from();
    to = record.to();
    step = record.step();
  }

  // The record under "Data", flat; its pack opens the flat "Members".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<IS_Data>(value.template record<IS_Data>(), kw::get(kw::Data), true);
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
