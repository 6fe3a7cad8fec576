#pragma once
// REFERENCE (12): a place in a program's state rather than a value: a global of the
// packet (tied to the packet's SeriesID) or a local variable of a call frame (tied to the
// frame's identifier), followed by a path of keys into the dictionaries stored there.
// Reading through a reference (resolve) applies the keys one by one; writing through it
// (mutate) rebuilds every dictionary on the path with D_ImmutableDictionary::immutableAdd
// and stores the new outermost value back. Nothing is stored unless every step succeeds;
// only the last key may be absent (it is added; a NIL value removes it).
//
// The body (ReferenceContents) is made once and never changed; copies of a value share it,
// and a longer reference is a new body. A value without a body (what initData leaves) is
// refused by every operation with "Operation on a REFERENCE value without a body".
//
// Local references are usable only while the frame that made them is the innermost frame
// of the evaluation: anywhere else resolving or mutating one fails with "Error while
// resolving reference: reference to local variable " + name + " that does not belong to
// the current lambda context". They never travel in streams (see below).
//
// Equality: same IsLocal; local ones the same frame and slot (names not compared), global
// ones the same name (SeriesID not compared); then equal paths. Order: globals first; local
// by frame identifier (unsigned bytes) then slot; global by name (signed bytes, a prefix
// first); then the paths key by key, a prefix first.
//
// Key codes are the default (domain number and content hash) and so disagree with Equals
// in two ways, kept because they shape stored tries: global references made in different
// packets are different keys (SeriesID is hashed), and local references differing only in
// their slot are one key (the slot is not hashed).
//
// Stream form, right after the value's "Id" (12): "Contents", the body's pointer record;
// in it, on the first meeting: "Id" (ContextID, 32 bytes), "Id" (SeriesID, 32 bytes),
// "IsLocal", "Base" (a string) and "Arguments" (Size, then each key as a value under
// Element[i]). The slot is not streamed, so readers refuse a body with IsLocal set (it would
// come back naming slot 0) and a record without a body. The hasher feeds the same fields
// into the body's own level; writers and the hasher refuse a value without a body.
// docs/reference_byte_form.md has a worked example.
//
// Every operation follows the barrier form of error_stack.h.

#include <cstdint>

#include "domains/domain.h"
#include "domains/value_depth.h"
#include "eval/data_element.h"
#include "general/containers/refcounted.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/global_id.h"

class LambdaContext;
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"
#include "general/serialization/s_string_stream.h"

namespace reference_detail {

// Stream refusals; the core adds the stream path.
[[gnu::cold, gnu::noinline]] void refuseLocal(auto& core) {
  core.streamingFailed("A local reference cannot be read from a stream");
}
[[gnu::cold, gnu::noinline]] void refuseBodyless(auto& core) {
  core.streamingFailed("REFERENCE value without a body in stream");
}

}  // namespace reference_detail

class ReferenceContents : public tarvo::RefCountableDecorator<ReferenceContents> {
 public:
  // Missing-hash bytes in both identifiers, slot 0, global, no name, no keys: what the
  // stream reader fills.
  ReferenceContents();
  // A global reference to name in the packet of series, or a local one to slot of frame.
  ReferenceContents(const GlobalID& series, const tarvo::basic_string<char>& name);
  ReferenceContents(const GlobalID& frame, int32_t slot, const tarvo::basic_string<char>& name);
  // from's fields; its keys, then keys. A failure to copy stays pending.
  ReferenceContents(const ReferenceContents& from, RTElementVector&& keys);

  bool operator==(const ReferenceContents& other) const;
  bool operator<(const ReferenceContents& other) const;

  // The value designated; NIL on failure.
  RTElement resolve(EvalContext& context) const;
  // With quiet, a missing variable or key reads as NIL without an error.
  RTElement resolve(EvalContext& context, bool quiet) const;
  // Writes value at the place designated; on failure nothing is stored.
  void mutate(EvalContext& context, const RTElement& value) const;

  // The fields in stream order; the reader refuses IsLocal true.
  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    describe(*this, streamer);
  }
  template <typename S>
  void doStream(S& streamer) {
    m_depth = 0;
    describe(*this, streamer);
  }

  // One deeper than the deepest key (value_depth.h), 0 without keys; measured once, since a
  // body never changes once a value holds it.
  int depth() const;

  GlobalID ContextID;
  GlobalID SeriesID;
  int32_t SlotIndex = 0;
  bool IsLocal = false;
  // depth() plus one once measured, 0 before.
  mutable uint16_t m_depth = 0;
  tarvo::basic_string<char> Base;
  RTElementVector Arguments;

 private:
  template <typename Self, typename S>
  static void describe(Self& self, S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(117);
    streamer.template process<GlobalID>(self.ContextID, kw::get(kw::ContextID), true);
    TARVO_BARRIER(119);
    streamer.template process<GlobalID>(self.SeriesID, kw::get(kw::SeriesID), true);
    TARVO_BARRIER(121);
    streamer.template process<bool>(self.IsLocal, kw::get(kw::IsLocal), false);
    TARVO_BARRIER(123);
    if constexpr (S::kReading) {
      if (self.IsLocal) [[unlikely]]
        return reference_detail::refuseLocal(streamer.core());
    }
    streamer.template process<tarvo::basic_string<char>>(self.Base, kw::get(kw::Base), false);
    TARVO_BARRIER(129);
    streamer.template process<RTElementVector>(self.Arguments, kw::get(kw::Arguments), false);
  }

  // The variable's current value into out; false when it is absent or on failure (then
  // pending).
  LambdaContext* localFrame(EvalContext& context) const;
  bool getReferenceBase(EvalContext& context, RTElement& out) const;
  void updateReferenceBase(EvalContext& context, const RTElement& value) const;
};

using ReferenceHandle = tarvo::ConstHandle<ReferenceContents>;

// The record: the body's handle, empty only in a value nothing filled.
struct R_Data {
  ReferenceHandle Contents;

  template <typename S>
  void doStream(S& streamer) const {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(149);
    if (!Contents) [[unlikely]]
      return reference_detail::refuseBodyless(streamer.core());
    streamer.template process<ReferenceHandle>(Contents, kw::get(kw::Contents), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(157);
    streamer.template process<ReferenceHandle>(Contents, kw::get(kw::Contents), false);
    TARVO_BARRIER(159);
    if (!Contents) [[unlikely]]
      return reference_detail::refuseBodyless(streamer.core());
  }
};

class D_Reference final : public DomainTrivial, public DomainDecl<D_Reference> {
 public:
  const char* Name() const override { return "REFERENCE"; }
  bool supportsOrdering() const override { return false; }
  size_t actualDataSize() const override { return sizeof(R_Data); }
  // "&(" name [":" slot for a local one] {" " key} ")"; the flag is not used. A value
  // without a body: the error and the empty text.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  // Drops the body through the deferred release queue, so a chain of references held in
  // one another's keys is released without recursing.
  void destroyData(RTElement& value) override;
  bool Equals(const RTElement& a, const RTElement& b) override;
  bool Less(const RTElement& a, const RTElement& b) override;

  // A global reference to name in the context's packet, no keys; NIL on failure.
  static RTElement createGlobal(EvalContext& context, const tarvo::basic_string<char>& name);
  // A local reference to slot of the frame identified by frame, no keys; NIL on failure.
  static RTElement createLocal(const GlobalID& frame, int32_t slot, const tarvo::basic_string<char>& name);

  // The body's IsLocal; false after a failure.
  static bool isLocal(const RTElement& ref);
  // The value ref designates; NIL on failure, with the note "(While trying to retrieve
  // reference: " + rendering + ")".
  static RTElement resolve(EvalContext& context, const RTElement& ref);
  // As resolve, but a missing variable or key reads as NIL, no error: the NIL test of a
  // place, which must not read the place's code twice.
  static RTElement resolveQuiet(EvalContext& context, const RTElement& ref);
  // Writes value where ref points; on failure nothing is stored and the note "(While trying
  // to mutate reference: " + rendering + ")" is added.
  static void mutate(EvalContext& context, const RTElement& ref, const RTElement& value);
  // A new reference: ref's path followed by key, or by keys in order. ref is unchanged.
  // Refused when a key would nest it past kMaxValueDepth.
  static RTElement expandOne(const RTElement& ref, const RTElement& key);
  static RTElement expand(const RTElement& ref, RTElementVector&& keys);

  // The body of a REFERENCE value, or null after "Operation on a REFERENCE value without a
  // body".
  static const ReferenceContents* body(const RTElement& ref);

  // The record under "Data", flat: "Contents" follows the value's "Id".
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return serializeBarrier();
    streamer.template process<R_Data>(value.template record<R_Data>(), kw::get(kw::Data), true);
    if constexpr (S::kReading) {
      if (!FlagStack::instance().m_errorPending) value_depth::admit(value_depth::of(value));
    }
  }

 private:
  [[gnu::cold, gnu::noinline]] static void serializeBarrier();
};
