#pragma once
// tarvo::istream_memory: an input stream over a private copy of its content, kept in pages
// of PageSize elements that never move, so a large buffer is copied once and every read
// copies whole runs within a page. Element i lives at offset i % PageSize of page
// i / PageSize. The content is fixed once filled: only the position and the eof and fail
// bits change afterwards. Pages are wiped before they are released: byte forms carry keys.

#include <sodium/utils.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_istream.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

namespace tarvo {

template <typename CharT, typename SizeT = int_e<unsigned int>, int PageSize = kIstreamPageSize>
class istream_memory final : public basic_istream<CharT, SizeT> {
  static_assert(sizeof(CharT) == 1 && PageSize > 0, "pages of bytes");
  using Base = basic_istream<CharT, SizeT>;
  static constexpr uint32_t P = static_cast<uint32_t>(PageSize);

 public:
  using Page = CharT[PageSize];

  // A stream holding a copy of the n elements at source, pages from alloc. When a page
  // cannot be obtained, or an error is pending on entry (note "Error barrier was hit"), the
  // stream is left empty with its fail bit set and the error pending.
  istream_memory(const CharT* source, SizeT n, const allocator& alloc)
      : m_allocator(alloc), m_pages(std::initializer_list<Page*>{}, alloc), m_size(0u), m_position(0u) {
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      this->m_state |= Base::kFail;
      ErrorStack::barrierHit(TARVO_FILE, 39);
      return;
    }
    fill(source, n);
  }
  // An empty stream, to be filled once by write.
  explicit istream_memory(const allocator& alloc)
      : m_allocator(alloc), m_pages(std::initializer_list<Page*>{}, alloc), m_size(0u), m_position(0u) {}

  istream_memory(const istream_memory&) = delete;
  istream_memory& operator=(const istream_memory&) = delete;

  ~istream_memory() { releasePages(); }

  // Fills an empty stream with a copy of the n elements at source. On a stream that holds
  // elements: "Cannot write to initialized istream_memory", nothing changes. A failed page
  // allocation leaves the stream empty with its fail bit set; a later write may try again.
  void write(const CharT* source, SizeT n)
    requires std::is_same_v<CharT, unsigned char>
  {
    if (m_size != SizeT(0u)) [[unlikely]] {
      __istream::reportWriteInitialized();
      return;
    }
    fill(source, n);
  }

  // Appends n uninitialised pages. A failure sets the fail bit and keeps the pages
  // obtained so far; the error stays in the caller's scope.
  void allocate_pages(SizeT n) {
    FlagStack::FlagStackGuard scope;
    m_pages.grow(m_pages.size() + n, true);
    if (FlagStack::instance().top()) [[unlikely]] {
      this->m_state |= Base::kFail;
      TARVO_CHECK(73);
    }
    for (uint32_t i = 0; i < __container::raw(n); ++i) {
      Page* page = m_allocator->template allocate<Page>(1);
      if (FlagStack::instance().top() || page == nullptr) [[unlikely]] {
        this->m_state |= Base::kFail;
        TARVO_CHECK(79);
        return;
      }
      m_pages.push_back(page);
      if (FlagStack::instance().top()) [[unlikely]] {
        m_allocator->deallocate_super(page);  // never filled
        this->m_state |= Base::kFail;
        TARVO_CHECK(86);
        return;
      }
    }
  }

  Base& read(CharT* destination, SizeT n) override {
    uint32_t want = __container::raw(n);
    uint32_t copied = 0;
    uint32_t pos = __container::raw(m_position);
    const uint32_t size = __container::raw(m_size);
    while (copied < want) {
      if (pos >= size) {
        this->m_state |= Base::kEof;
        break;
      }
      uint32_t chunk = runFrom(pos, size);
      if (chunk > want - copied) chunk = want - copied;
      std::memcpy(destination + copied, at(pos), chunk);
      pos += chunk;
      copied += chunk;
    }
    m_position = SizeT(pos);
    paid();
    return *this;
  }

  Base& getline(CharT* destination, SizeT n, CharT delimiter) override {
    uint32_t want = __container::raw(n);
    uint32_t copied = 0;
    uint32_t pos = __container::raw(m_position);
    const uint32_t size = __container::raw(m_size);
    while (copied < want) {
      if (pos >= size) {
        this->m_state |= Base::kEof;
        break;
      }
      uint32_t chunk = runFrom(pos, size);
      if (chunk > want - copied) chunk = want - copied;
      const CharT* from = at(pos);
      const void* hit = std::memchr(from, static_cast<unsigned char>(delimiter), chunk);
      uint32_t take = hit ? static_cast<uint32_t>(static_cast<const CharT*>(hit) - from) + 1 : chunk;
      std::memcpy(destination + copied, from, take);
      pos += take;
      copied += take;
      if (hit) break;
    }
    m_position = SizeT(pos);
    paid();
    return *this;
  }

  int peek() override {
    if (m_position >= m_size) {
      this->m_state |= Base::kEof;
      return -1;
    }
    return static_cast<unsigned char>(*at(__container::raw(m_position)));
  }
  int get() override {
    int c = peek();
    if (c >= 0) {
      m_position = SizeT(__container::raw(m_position) + 1);
      paid();
    }
    return c;
  }

  SizeT tellg() const override { return m_position; }
  uint64_t available(uint64_t /*wanted*/) override {
    return uint64_t(__container::raw(m_size)) - uint64_t(__container::raw(m_position));
  }

  void seekg(SizeT p) override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(156);
    if (p > m_size) [[unlikely]] {
      __istream::reportSeekOutOfRange();
      return;
    }
    m_position = p;
    paid();
  }

  SizeT size() const { return m_size; }
  SizeT page_count() const { return m_pages.size(); }

  // Non-virtual access for callers that hold the concrete stream: the elements from the
  // read position to the end of its page or of the content, n receiving their number
  // (null and 0 at the end). Takes nothing and changes no bit.
  const CharT* window(uint32_t& n) const {
    const uint32_t pos = __container::raw(m_position);
    const uint32_t size = __container::raw(m_size);
    if (pos >= size) [[unlikely]] {
      n = 0;
      return nullptr;
    }
    n = runFrom(pos, size);
    return at(pos);
  }
  // Copies up to n elements from the read position into destination, across page ends,
  // taking nothing; their number (fewer at the end of the content).
  uint32_t copyAhead(CharT* destination, uint32_t n) const {
    uint32_t pos = __container::raw(m_position), copied = 0;
    const uint32_t size = __container::raw(m_size);
    while (copied < n && pos < size) {
      uint32_t chunk = runFrom(pos, size);
      if (chunk > n - copied) chunk = n - copied;
      std::memcpy(destination + copied, at(pos), chunk);
      pos += chunk;
      copied += chunk;
    }
    return copied;
  }
  // Takes n elements of the last window or copy ahead. REQUIRES: n at most the number it
  // gave.
  void commit(uint32_t n) {
    m_position = SizeT(__container::raw(m_position) + n);
    paid();
  }

  // From here on the run in progress pays for what is read: workPerByte bytes of work
  // (run_budget::chargeBytes) for each byte the read position passes, by whole stretches of
  // kPaidStretch bytes, so a reader that stops early pays for what it reached, not for the
  // whole input; bytes read again are not paid again. A charge the run cannot pay sets the
  // fail bit, the budget's error pending.
  void payAsRead(uint32_t workPerByte) {
    m_workPerByte = workPerByte;
    m_paidTo = __container::raw(m_position);
  }

 private:
  void fill(const CharT* source, SizeT n) {
    uint32_t count = __container::raw(n);
    uint32_t pages = count / P + (count % P != 0 ? 1u : 0u);
    if (pages == 0) return;
    FlagStack::FlagStackGuard scope;
    allocate_pages(SizeT(pages));
    if (FlagStack::instance().top()) [[unlikely]] {
      // Judged by this scope: whatever was obtained goes back, the stream stays empty.
      this->m_state |= Base::kFail;
      releasePages();
      ErrorStack::plainCheckFails(TARVO_FILE, 209);
      return;
    }
    for (uint32_t c = 0; c < pages; ++c) {
      uint32_t k = (c + 1 == pages && count % P != 0) ? count % P : P;
      std::memcpy(*m_pages.at(SizeT(c)), source + size_t(c) * P, k);
    }
    m_size = n;
  }

  void releasePages() {
    while (m_pages.size() != SizeT(0u)) {
      Page* page = m_pages.at(SizeT(__container::raw(m_pages.size()) - 1));
      m_pages.pop_back();
      if (page == nullptr) continue;
      sodium_memzero(page, sizeof(Page));
      m_allocator->deallocate_super(page);
    }
  }

  // Reading is paid by whole stretches of this many bytes, a charge per stretch, not per read.
  static constexpr uint64_t kPaidStretch = 4096;
  [[gnu::always_inline]] void paid() {
    if (__container::raw(m_position) > m_paidTo) [[unlikely]]
      payAhead();
  }
  [[gnu::noinline]] void payAhead() {
    const uint64_t pos = __container::raw(m_position), size = __container::raw(m_size);
    const uint64_t stretches = (pos - m_paidTo + kPaidStretch - 1) / kPaidStretch;
    const uint64_t to = std::min(size, m_paidTo + stretches * kPaidStretch);
    const uint64_t bytes = to - m_paidTo;
    m_paidTo = static_cast<uint32_t>(to);
    if (!run_budget::chargeBytes(uint64_t{m_workPerByte} * bytes)) this->m_state |= Base::kFail;
  }

  // Elements from pos to the end of its page or of the content.
  static uint32_t runFrom(uint32_t pos, uint32_t size) {
    uint32_t onPage = P - pos % P;
    return size - pos < onPage ? size - pos : onPage;
  }
  const CharT* at(uint32_t pos) const { return *m_pages.at(SizeT(pos / P)) + pos % P; }

  allocator m_allocator;
  array<Page*, SizeT> m_pages;
  SizeT m_size;
  SizeT m_position;
  // Read up to here is paid for (payAsRead); never passed without it.
  uint32_t m_paidTo = UINT32_MAX;
  uint32_t m_workPerByte = 0;
};

}  // namespace tarvo
