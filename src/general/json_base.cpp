#include "general/json_base.h"

#include <new>

namespace {

uint64_t boundedDepth(uint64_t depth) { return depth < JsonBase::kMaxNesting ? depth : JsonBase::kMaxNesting; }

}  // namespace

tarvo::ostream_memory<char>& JsonBase::m_err_out() {
  // Its own allocator, so a scope's current allocator (a test's counting one, or the region
  // of the read that first asks) never owns its pages nor its page table, which would pin
  // that read's chunks for good; both leaked on purpose.
  alignas(tarvo::C_AllocatorBase) static unsigned char heapStorage[sizeof(tarvo::C_AllocatorBase)];
  alignas(tarvo::ostream_memory<char>) static unsigned char storage[sizeof(tarvo::ostream_memory<char>)];
  static tarvo::ostream_memory<char>* stream = [] {
    const tarvo::allocator own(new (heapStorage) tarvo::C_AllocatorBase());
    tarvo::AllocatorStack::instance().push(own);
    auto* made = new (storage) tarvo::ostream_memory<char>(own);
    tarvo::AllocatorStack::instance().pop();
    return made;
  }();
  return *stream;
}

namespace {
// Made when the library is loaded, as the other process-wide state: made by the first run,
// its page showed in the engine's held bytes from that run on.
[[maybe_unused]] const tarvo::ostream_memory<char>& g_errorStreamAtLoad = JsonBase::m_err_out();
}  // namespace

JsonBase::JsonBase()
    : m_max_depth(kMaxNesting),
      m_max_items(kNoLimit),
      m_max_whitespace(kNoLimit),
      m_max_key_length(kNoLimit),
      m_max_string_length(kNoLimit) {}

JsonBase::JsonBase(const JsonLimits& limits)
    : m_max_depth(boundedDepth(limits.depth)),
      m_max_items(limits.items),
      m_max_whitespace(limits.whitespace),
      m_max_key_length(limits.key_length),
      m_max_string_length(limits.string_length) {}

void JsonBase::clearErrors() {
  tarvo::ostream_memory<char>& out = m_err_out();
  if (out.size() != tarvo::int_e<unsigned int>(0u)) out.truncate(tarvo::int_e<unsigned int>(0u));
}
