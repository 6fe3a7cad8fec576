#pragma once
// CallStack: the frames of the function calls in progress, innermost last, each with the
// location given when it was pushed. Both stacks are block vectors, whose elements never
// move: a slot reference into a frame stays valid while further frames are pushed.

#include <cstdint>

#include "eval/lambda_context.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/source_location.h"

class CallStack {
 public:
  CallStack();
  CallStack(const CallStack&) = delete;
  CallStack& operator=(const CallStack&) = delete;

  // The process-wide frame of no slots with the missing identifier, which stands in when
  // no call is in progress. Made on first use, released at exit; nothing writes into it.
  static const tarvo::Handle<LambdaContext>& emptyFrame();

  // Appends frame and location; a failure to grow is the vector's, and nothing is pushed.
  void Push(const SourceLocation& location, tarvo::Handle<LambdaContext> frame);
  // Drops the innermost frame and its location; nothing with no frame. A frame only the
  // stack held is emptied (its values released now) and kept for the next push, while
  // calls are in progress; the last pop gives every kept frame back.
  void Pop();
  // A kept frame, empty of slots, made on allocator; an empty handle when there is none.
  tarvo::Handle<LambdaContext> TakeSpare(const tarvo::IAllocatorBase* allocator) {
    if (m_spareCount == 0) return tarvo::Handle<LambdaContext>();
    tarvo::Handle<LambdaContext>& spare = m_spares[m_spareCount - 1];
    if (spare->slots.getAllocator().get() != allocator) [[unlikely]]
      return tarvo::Handle<LambdaContext>();
    --m_spareCount;
    return std::move(spare);
  }
  // The innermost frame, or the empty frame when none is pushed.
  const tarvo::Handle<LambdaContext>& CurrentContext() const {
    if (m_frames.size().v() == 0) [[unlikely]]
      return emptyFrame();
    return m_frames.last();
  }
  uint32_t size() const { return m_frames.size().v(); }
  const SourceLocation& frameLocation(uint32_t i) const { return m_frameLocations.at(tarvo::int_e<unsigned int>(i)); }
  uint32_t locationCount() const { return m_frameLocations.size().v(); }

 private:
  // Declared in this order so that the locations are released before the frames.
  tarvo::vector<tarvo::Handle<LambdaContext>> m_frames;
  tarvo::vector<SourceLocation> m_frameLocations;
  // Frames of finished calls, for the calls that follow: a call then allocates nothing.
  static constexpr unsigned kSpareFrames = 8;
  tarvo::Handle<LambdaContext> m_spares[kSpareFrames];
  unsigned m_spareCount = 0;
};
