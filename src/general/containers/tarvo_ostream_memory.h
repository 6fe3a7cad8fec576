#pragma once
// tarvo::ostream_memory: the growable in-memory output stream. Content lives in pages of
// PageSize elements that are added as it grows and never move, so writing never copies
// earlier output; seekp may go back to patch and forward again. Text renderings use the
// char form, byte forms the unsigned char form. Take the result out with dump or str.
//
// Invariant while no page allocation has failed: position <= size < PageSize * pages, so
// the page of the write position always exists. Pages are wiped before they are released:
// a byte form or its text can carry key material.
//
// Failures are evaluation errors "(tarvo_ostream_impl:LINE): ..." on the error stack.

#include <sodium/utils.h>

#include <cstring>
#include <utility>

#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/error_stack.h"
#include "general/run_budget.h"

namespace tarvo {

namespace __ostream_memory {
[[gnu::cold, gnu::noinline]] void reportBeyondPage();
[[gnu::cold, gnu::noinline]] void reportZeroAdvance();
[[gnu::cold, gnu::noinline]] void reportSeek();
[[gnu::cold, gnu::noinline]] void reportTruncate();
}  // namespace __ostream_memory

template <typename CharT, typename SizeT = int_e<unsigned int>, int PageSize = 1024>
class ostream_memory final : public basic_ostream<CharT, SizeT> {
  static_assert(PageSize > 0 && sizeof(CharT) == 1, "pages of bytes");

 public:
  using Page = CharT[PageSize];
  using string_type = basic_string<CharT, SizeT>;

  // An empty stream with one page from a.
  explicit ostream_memory(const allocator& a) : m_allocator(a) { allocate_new_page(SizeT(1)); }
  // Takes over other's pages and content; other stays usable: empty, with a new page.
  ostream_memory(ostream_memory&& other)
      : m_allocator(other.m_allocator),
        m_pages(std::move(other.m_pages)),
        m_size(other.m_size),
        m_position(other.m_position) {
    other.m_size = SizeT(0);
    other.m_position = SizeT(0);
    other.allocate_new_page(SizeT(1));
  }
  ostream_memory(const ostream_memory&) = delete;
  ostream_memory& operator=(const ostream_memory&) = delete;
  ostream_memory& operator=(ostream_memory&&) = delete;

  // Wipes and returns the pages, last first; the page table then goes with its array.
  ~ostream_memory() override {
    for (unsigned i = pageCount(); i-- > 0;) {
      Page* page = m_pages.at(SizeT(i));
      if (page == nullptr) continue;
      sodium_memzero(page, sizeof(Page));
      m_allocator->deallocate_super(page);
    }
  }

  SizeT size() const override { return m_size; }
  SizeT tellp() const override { return m_position; }

  // Any position up to the end; beyond it "Seek out of range", position unchanged.
  void seekp(SizeT p) override {
    if (p > m_size) [[unlikely]] {
      __ostream_memory::reportSeek();
      return;
    }
    m_position = p;
  }
  // Cuts the content to n (pages kept for reuse); beyond the end "Truncate out of range".
  void truncate(SizeT n) override {
    if (n > m_size) [[unlikely]] {
      __ostream_memory::reportTruncate();
      return;
    }
    m_size = n;
    if (m_position > n) m_position = n;
  }

  void put(CharT c) override {
    CharT* place = current_write_pointer();
    if (place == nullptr) [[unlikely]]
      return;
    *place = c;
    stepOne();
  }

  void write(const CharT* p, SizeT n) override {
    size_t length = static_cast<size_t>(n.v());
    unsigned position = positionValue();
    unsigned page = position / PageSize;
    size_t room = PageSize - position % PageSize;
    // Fast path: the chunk stays strictly inside an existing page, so no page is added.
    if (length < room && page < pageCount()) [[likely]] {
      std::memcpy(*m_pages.at(SizeT(page)) + position % PageSize, p, length);
      m_position = SizeT(static_cast<unsigned>(position + length));
      if (m_size < m_position) m_size = m_position;
      return;
    }
    writeAcrossPages(p, length);
  }

  // Overwrites the n elements at at, all within the content, without moving the position:
  // a placeholder patched where seekp, write and seekp would cost three calls. False,
  // with nothing written, when they reach beyond the content.
  bool patch(SizeT at, const CharT* p, size_t n) {
    uint64_t from = at.v();
    if (from + n > static_cast<uint64_t>(m_size.v())) [[unlikely]]
      return false;
    while (n > 0) {
      const size_t offset = static_cast<size_t>(from % PageSize);
      const size_t k = n < PageSize - offset ? n : PageSize - offset;
      std::memcpy(*m_pages.at(SizeT(static_cast<unsigned>(from / PageSize))) + offset, p, k);
      from += k;
      p += k;
      n -= k;
    }
    return true;
  }

  // Room up to the end of the current page: 1 to PageSize.
  SizeT raw_access_size() const override { return SizeT(static_cast<unsigned int>(PageSize - offsetInPage())); }
  CharT* raw_access() override { return current_write_pointer(); }
  void finalize_raw_access(SizeT n) override { advance(n); }

  // Moves the position n (1 to the room left on its page) forward; adds a page when the
  // content reaches the end of the last one. The new position, or 0 after a failure.
  SizeT advance(SizeT n) {
    // Short of the page end: no page to add, nothing can fail.
    if (n != SizeT(0) && static_cast<size_t>(n.v()) < PageSize - offsetInPage()) [[likely]] {
      m_position = SizeT(static_cast<unsigned>(positionValue() + n.v()));
      if (m_size < m_position) m_size = m_position;
      return m_position;
    }
    return advanceToPageEnd(n);
  }


  // Adds n pages; the table grows by doubling. A failure keeps the pages obtained so far.
  void allocate_new_page(SizeT n) {
    FlagStack::FlagStackGuard scope;
    m_pages.grow(m_pages.size() + n, true);
    TARVO_CHECK(158);
    for (SizeT i(0u); i < n; ++i) {
      // Output grows a page at a time before any value holds it: the allocator charges each
      // page to the run in progress as it comes.
      Page* page = m_allocator->allocate<Page, int>(1);
      TARVO_CHECK(169);
      if (page == nullptr) return;
      m_pages.push_back(page);
      TARVO_CHECK(172);
    }
  }

  // Copies the whole content (size() elements) to dst; returns size().
  SizeT dump(CharT* dst) const {
    size_t total = static_cast<size_t>(m_size.v());
    for (size_t i = 0, done = 0; done < total; ++i) {
      size_t k = total - done < size_t(PageSize) ? total - done : size_t(PageSize);
      std::memcpy(dst + done, *m_pages.at(SizeT(static_cast<unsigned>(i))), k);
      done += k;
    }
    return m_size;
  }

  // The content as a new string on a (text: NUL-terminated in its buffer); empty for an
  // empty stream or after a failed reservation.
  string_type str(allocator a) const {
    string_type result;
    if (m_size == SizeT(0)) return result;
    FlagStack::FlagStackGuard scope;
    CharT* dst = result.reserve_for_length(m_size, a);
    TARVO_CHECK(194, string_type());
    if (dst == nullptr) return string_type();
    dump(dst);
    result.ensureNullTermination();
    return result;
  }

  // Page queries, all counted from the write position.
  SizeT current_page() const { return SizeT(positionValue() / PageSize); }
  SizeT current_page_position() const { return SizeT(offsetInPage()); }
  SizeT page_space_remaining() const { return SizeT(PageSize - offsetInPage()); }
  // The address of the write position; null when its page is missing: silently where the
  // page's allocation failed (its error pending: the write ends there), else with the
  // table's "Bounds check error".
  CharT* current_write_pointer() {
    const unsigned index = positionValue() / PageSize;
    if (index >= pageCount() && FlagStack::instance().m_errorPending) [[unlikely]]
      return nullptr;
    Page* page = m_pages.at(SizeT(index));
    if (page == nullptr) [[unlikely]]
      return nullptr;
    return *page + offsetInPage();
  }
  SizeT count_full_pages() const { return current_page(); }
  SizeT count_bytes_in_last_page() const { return current_page_position(); }
  SizeT count_pages_with_data() const {
    return SizeT(positionValue() / PageSize + (offsetInPage() != 0 ? 1u : 0u));
  }
  SizeT bytes_on_page(SizeT i) const {
    unsigned full = positionValue() / PageSize;
    unsigned index = static_cast<unsigned>(i.v());
    if (index < full) return SizeT(static_cast<unsigned>(PageSize));
    if (index == full) return SizeT(offsetInPage());
    return SizeT(0u);
  }
  SizeT allocated_size() const { return SizeT(static_cast<unsigned>(allocatedElements())); }
  unsigned __debug__page_count() const { return pageCount(); }

 private:
  unsigned positionValue() const { return static_cast<unsigned>(m_position.v()); }
  unsigned offsetInPage() const { return positionValue() % PageSize; }
  unsigned pageCount() const { return static_cast<unsigned>(m_pages.size().v()); }
  uint64_t allocatedElements() const { return uint64_t(PageSize) * pageCount(); }

  // advance(1) without its argument checks: one element always fits its page.
  void stepOne() {
    unsigned next = positionValue() + 1u;
    if (next == 0u) [[unlikely]] {
      m_position = m_position + SizeT(1u);  // reports the overflow
      return;
    }
    m_position = SizeT(next);
    if (m_size < m_position) {
      m_size = m_position;
      if (static_cast<uint64_t>(next) == allocatedElements()) [[unlikely]]
        allocate_new_page(SizeT(1u));
    }
  }

  // advance where the page end is reached, and its argument failures.
  [[gnu::noinline]] SizeT advanceToPageEnd(SizeT n) {
    size_t room = PageSize - offsetInPage();
    if (static_cast<size_t>(n.v()) > room) [[unlikely]] {
      __ostream_memory::reportBeyondPage();
      return SizeT(0);
    }
    if (n == SizeT(0)) [[unlikely]] {
      __ostream_memory::reportZeroAdvance();
      return SizeT(0);
    }
    FlagStack::FlagStackGuard scope;
    m_position = m_position + n;
    TARVO_CHECK(262, SizeT(0));
    if (m_size < m_position) m_size = m_position;
    if (static_cast<uint64_t>(m_size.v()) == allocatedElements()) {
      allocate_new_page(SizeT(1));
      TARVO_CHECK(266, SizeT(0));
    }
    return m_position;
  }

  [[gnu::noinline]] void writeAcrossPages(const CharT* p, size_t left) {
    FlagStack::FlagStackGuard scope;
    while (left > 0) {
      CharT* place = current_write_pointer();
      TARVO_CHECK(275);
      if (place == nullptr) return;
      size_t room = PageSize - offsetInPage();
      size_t k = left < room ? left : room;
      std::memcpy(place, p, k);
      advance(SizeT(static_cast<unsigned int>(k)));
      TARVO_CHECK(281);
      p += k;
      left -= k;
    }
  }

  allocator m_allocator;
  array<Page*, SizeT> m_pages;  // the page table, in content order
  SizeT m_size = SizeT(0u);
  SizeT m_position = SizeT(0u);
};

}  // namespace tarvo
