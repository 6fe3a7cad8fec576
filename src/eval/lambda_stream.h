#pragma once
// The stream forms of frames and function values, for every configuration that includes
// the value streams. Both are pointer-tracked (s_core.h): written once per stream, shared
// again when read, refused when reached from inside their own record.
//
//   frame           Members (flat): Member[0] the slot vector (Size, Element[i] values),
//                   Member[1] (flat) Id, the 32 identifier bytes
//   function value  Members (flat): Member[0] the frame's pointer record, Member[1] the
//                   body's hash ID (Metadata, Hash)
// A function value in the code configuration is refused once its PtrObject is open.

#include "eval/data_element_stream.h"
#include "eval/lambda_context.h"
#include "eval/lambda_wrapper.h"
#include "general/crypto_hash_stream.h"
#include "general/global_id.h"
#include "general/member_pack.h"
#include "general/serialization/s_container_stream.h"
#include "general/serialization/s_core.h"
#include "general/serialization/s_streamer.h"

namespace lambda_stream_detail {

template <typename S, typename Frame>
void streamFrame(S& streamer, Frame& frame) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(27);
  PushGuard<S> members(streamer, kw::get(kw::Members), true);
  TARVO_BARRIER(29);
  streamer.template process<RTElementVector>(frame.slots, member_pack_detail::memberKeyword(0), false);
  TARVO_BARRIER(31);
  streamer.template process<GlobalID>(frame.identifier, member_pack_detail::memberKeyword(1), true);
}

template <typename S, typename Wrapper>
void streamWrapper(S& streamer, Wrapper& wrapper) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(38);
  if (!functionValuesAllowed(streamer)) return;
  PushGuard<S> members(streamer, kw::get(kw::Members), true);
  TARVO_BARRIER(41);
  streamer.template process<tarvo::Handle<LambdaContext>>(wrapper.m_frame, member_pack_detail::memberKeyword(0),
                                                          false);
  TARVO_BARRIER(44);
  streamer.template process<HashCode>(wrapper.m_hashID, member_pack_detail::memberKeyword(1), false);
  if constexpr (S::kReading) {
    TARVO_BARRIER(47);
    wrapper.measure();
  }
}

}  // namespace lambda_stream_detail

template <typename S>
void LambdaContext::doStream(S& streamer) const {
  static_assert(!S::kReading, "a reader fills the frame");
  lambda_stream_detail::streamFrame(streamer, *this);
}
template <typename S>
void LambdaContext::doStream(S& streamer) {
  lambda_stream_detail::streamFrame(streamer, *this);
}

template <typename S>
void LambdaWrapper::doStream(S& streamer) const {
  static_assert(!S::kReading, "a reader fills the function value");
  lambda_stream_detail::streamWrapper(streamer, *this);
}
template <typename S>
void LambdaWrapper::doStream(S& streamer) {
  m_kept = false;
  lambda_stream_detail::streamWrapper(streamer, *this);
}
