#include "eval/call_stack.h"

#include "general/containers/tarvo_allocator_impl.h"

CallStack::CallStack()
    : m_frames(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)),
      m_frameLocations(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u)) {}

const tarvo::Handle<LambdaContext>& CallStack::emptyFrame() {
  // Made on the process-wide allocator, so no test's allocator scope owns it.
  static const tarvo::Handle<LambdaContext> frame(
      tarvo::AllocatorStack::processWide()->allocate_and_construct<LambdaContext>(1));
  return frame;
}

namespace {
// Made when the library is loaded: made by the first run, it was counted against that run.
[[maybe_unused]] const tarvo::Handle<LambdaContext>& g_emptyFrameAtLoad = CallStack::emptyFrame();
}  // namespace

void CallStack::Push(const SourceLocation& location, tarvo::Handle<LambdaContext> frame) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(18);
  m_frames.push_back(std::move(frame));
  TARVO_BARRIER(20);
  m_frameLocations.push_back(SourceLocation(location));
  // Kept in step: a location that could not be pushed takes its frame back off.
  if (FlagStack::instance().m_errorPending) [[unlikely]]
    m_frames.pop_back();
}

void CallStack::Pop() {
  const uint32_t n = m_frames.size().v();
  if (n == 0) return;
  tarvo::Handle<LambdaContext>& top = m_frames.last();
  if (n > 1 && m_spareCount < kSpareFrames && top && top->refCount() == 1 && top.get() != emptyFrame().get()) {
    top->clearForReuse();
    m_spares[m_spareCount++] = std::move(top);
  }
  m_frames.pop_back();
  if (m_frameLocations.size().v() > 0) m_frameLocations.pop_back();
  if (n == 1)
    while (m_spareCount > 0) m_spares[--m_spareCount] = tarvo::Handle<LambdaContext>();
}
