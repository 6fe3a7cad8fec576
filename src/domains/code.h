#pragma once
// LAMBDA (7): function values. The record is one counted handle to a LambdaWrapper (eval/
// lambda_wrapper.h), shared by every copy of the value. Calling one is its reduction step:
// the body runs on the call context's arguments and its value becomes the new producer.
// Values compare and order by their bodies' hash IDs (digest bytes only), so two values of
// one lambda expression made in different frames are equal; their key codes, which hash
// the captured frame too, still differ. A value renders as its body's location prefix.
//
// An empty record (a fresh value before a reader fills it): every use but copying and
// destroying, writing and hashing included, is the evaluation error "Function value is
// empty", and readers refuse a null record.
//
// Stream form: Member[0], the wrapper's pointer record, right after the value's Id (the
// Data and Members levels are flat); see eval/lambda_stream.h.

#include <cstdint>

#include "domains/domain.h"
#include "eval/data_element.h"
#include "eval/lambda_wrapper.h"
#include "general/containers/refcounted.h"
#include "general/member_pack.h"
#include "general/serialization/s_keywords.h"
#include "general/serialization/s_streamer.h"

class EN_FunctionBody;

namespace code_detail {
// The empty-record refusal: signalled unless an error is already pending.
[[gnu::cold, gnu::noinline]] void emptyRecord();
[[gnu::cold, gnu::noinline]] void serializeBarrier();
}  // namespace code_detail

// The record: the wrapper's handle.
struct C_Data {
  tarvo::Handle<LambdaWrapper> m_wrapper;

  // The bound body (restored first); null for an empty record (its error) and on failure.
  const EN_FunctionBody* Function() const;

  template <typename S>
  void doStream(S& streamer) const {
    static_assert(!S::kReading);
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(45);
    if (!m_wrapper) [[unlikely]]
      return code_detail::emptyRecord();
    PushGuard<S> members(streamer, kw::get(kw::Members), true);
    TARVO_BARRIER(49);
    streamer.template process<tarvo::Handle<LambdaWrapper>>(m_wrapper, member_pack_detail::memberKeyword(0), false);
  }
  template <typename S>
  void doStream(S& streamer) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(55);
    PushGuard<S> members(streamer, kw::get(kw::Members), true);
    TARVO_BARRIER(57);
    streamer.template process<tarvo::Handle<LambdaWrapper>>(m_wrapper, member_pack_detail::memberKeyword(0), false);
    TARVO_BARRIER(59);
    if (!m_wrapper) [[unlikely]]
      streamer.core().streamingFailed("Function value is empty");
  }
};

class D_Code final : public DomainTrivial, public DomainDecl<D_Code> {
 public:
  const char* Name() const override { return "LAMBDA"; }
  // One call: see LambdaWrapper::evaluate. The result becomes the producer; on failure
  // the producer stays as it was and the error travels on.
  void evaluateReduction(CallContext& call) override;
  bool supportsOrdering() const override { return true; }
  size_t actualDataSize() const override { return sizeof(C_Data); }
  // The body's location prefix ("<f.vorn:3/5-9>"); empty text on failure.
  tarvo::basic_string<char> Visualize(const RTElement& value, bool asCode) override;
  void initData(RTElement& value) override;
  void emplaceData(const RTElement& source, RTElement& target) override;
  void destroyData(RTElement& value) override;
  // Equal hash-ID digests (b's body resolved first, then a's).
  bool Equals(const RTElement& a, const RTElement& b) override;
  // a's hash-ID digest below b's, unsigned bytewise.
  bool Less(const RTElement& a, const RTElement& b) override;

  // A LAMBDA value sharing wrapper (one more reference); NIL when entered with an error
  // pending. An empty handle gives a value with an empty record.
  static RTElement create(const tarvo::Handle<LambdaWrapper>& wrapper);
  // The wrapper of value, which must be a LAMBDA value (not checked); may be empty.
  static tarvo::Handle<LambdaWrapper> getLambda(const RTElement& value);

  // The record under Data, flat.
  template <typename S, typename V>
  static void serialize(S& streamer, V& value) {
    if (FlagStack::instance().m_errorPending) [[unlikely]]
      return code_detail::serializeBarrier();
    streamer.template process<C_Data>(value.template record<C_Data>(), kw::get(kw::Data), true);
  }
};
