#pragma once
// tarvo::istream_file: an input stream over a binary file, loaded on demand into pages of
// PageSize bytes that are kept until the stream goes, so a reader can move back anywhere in
// the part already read while a reader that stops early never reads the rest.
//
// Byte i of the file lives at offset i % PageSize of page i / PageSize. A load tops up the
// last page before it starts a new one, and the stream remembers the end of the file and a
// read error: after either, no load is tried again. A read error is an evaluation error
// and sets the fail bit; it is not taken for the end of the file. Reading works on the
// loaded bytes like the memory stream, whatever the state bits.
//
// A regular file's size is taken when it opens, so available() answers without reading;
// anything else (a pipe, a device) answers by loading ahead, page by page.

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <sodium.h>
#include <sys/stat.h>

#include "general/containers/container_failure.h"
#include "general/containers/tarvo_allocator.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_istream.h"
#include "general/error_stack.h"

namespace tarvo {

template <typename CharT = unsigned char, typename SizeT = int_e<unsigned int>, int PageSize = kIstreamPageSize>
class istream_file final : public basic_istream<CharT, SizeT> {
  static_assert(std::is_same_v<CharT, unsigned char> && PageSize > 0, "a byte stream");
  using Base = basic_istream<CharT, SizeT>;
  static constexpr uint32_t P = static_cast<uint32_t>(PageSize);

 public:
  using Page = CharT[PageSize];

  // Opens path for binary reading. A path that cannot be opened: the fail bit and the
  // evaluation error "Failed to open file. fileName: " and the path. While an error is
  // pending on entry: no file, the fail bit and the note "Error barrier was hit".
  istream_file(const char* path, const allocator& alloc)
      : m_allocator(alloc), m_pages(std::initializer_list<Page*>{}, alloc), m_loaded(0u), m_position(0u) {
    FlagStack::FlagStackGuard scope;
    if (FlagStack::instance().m_errorPending) [[unlikely]] {
      this->m_state |= Base::kFail;
      ErrorStack::barrierHit(TARVO_FILE, 47);
      return;
    }
    m_file = std::fopen(path, "rb");
    if (m_file == nullptr) {
      this->m_state |= Base::kFail;
      __istream::reportOpenFailed(path);
      return;
    }
    struct stat status;
    if (::fstat(::fileno(m_file), &status) == 0 && S_ISREG(status.st_mode)) {
      m_size = static_cast<uint64_t>(status.st_size);
      m_sizeKnown = true;
    }
  }
  // A stream without a file: every read meets the end at once.
  explicit istream_file(const allocator& alloc)
      : m_allocator(alloc), m_pages(std::initializer_list<Page*>{}, alloc), m_loaded(0u), m_position(0u) {}

  istream_file(const istream_file&) = delete;
  istream_file& operator=(const istream_file&) = delete;

  ~istream_file() {
    if (m_file != nullptr) std::fclose(m_file);
    for (uint32_t i = 0; i < __container::raw(m_pages.size()); ++i) {
      Page* page = m_pages.at(SizeT(i));
      if (page == nullptr) continue;
      sodium_memzero(page, sizeof(Page));  // packet and key files pass through here
      m_allocator->deallocate_super(page);
    }
  }

  // Loads the next bytes of the file: tops up the last page, or appends a page when it is
  // full. True when at least one byte came in.
  bool read_page() { return load() == Load::Bytes; }

  Base& read(CharT* destination, SizeT n) override { return copyOut(destination, n, nullptr); }
  Base& getline(CharT* destination, SizeT n, CharT delimiter) override {
    return copyOut(destination, n, &delimiter);
  }

  int peek() override {
    uint32_t pos = __container::raw(m_position);
    if (pos == __container::raw(m_loaded)) {
      Load l = load();
      if (l == Load::Failed) return -1;
      if (l == Load::End) {
        this->m_state |= Base::kEof;
        return -1;
      }
    }
    return *at(pos);
  }
  int get() override {
    int c = peek();
    if (c >= 0) m_position = SizeT(__container::raw(m_position) + 1);
    return c;
  }

  SizeT tellg() const override { return m_position; }

  // The size taken at opening (or what has been loaded, should the file have grown since),
  // less the position; without a known size, what loading up to wanted more bytes gives.
  uint64_t available(uint64_t wanted) override {
    const uint64_t position = __container::raw(m_position);
    if (m_sizeKnown) {
      const uint64_t loaded = __container::raw(m_loaded);
      const uint64_t end = m_size > loaded ? m_size : loaded;
      return end - position;
    }
    while (uint64_t(__container::raw(m_loaded)) - position < wanted && load() == Load::Bytes) {
    }
    return uint64_t(__container::raw(m_loaded)) - position;
  }

  // Loads the file up to p when needed; beyond the end of the file: "Seek out of range".
  void seekg(SizeT p) override {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(125);
    while (p > m_loaded) {
      Load l = load();
      if (l == Load::Failed) return;
      if (l == Load::End) break;
    }
    if (p > m_loaded) [[unlikely]] {
      __istream::reportSeekOutOfRange();
      return;
    }
    m_position = p;
  }

  SizeT loaded() const { return m_loaded; }
  SizeT page_count() const { return m_pages.size(); }

 private:
  enum class Load { Bytes, End, Failed };

  Load load() {
    if (m_file == nullptr || m_finished) return Load::End;
    FlagStack::FlagStackGuard scope;
    uint32_t loaded = __container::raw(m_loaded);
    uint32_t offset = loaded % P;
    uint32_t room = P - offset;
    if (room > UINT32_MAX - loaded) room = UINT32_MAX - loaded;
    if (room == 0) [[unlikely]] {
      // A file beyond the 32-bit size: the checked addition reports it.
      (void)(m_loaded + SizeT(1u));
      return failed();
    }
    if (offset == 0) {
      allocate_pages(SizeT(1u));
      if (FlagStack::instance().top()) [[unlikely]]
        return failed();
    }
    Page* page = m_pages.at(SizeT(__container::raw(m_pages.size()) - 1));
    size_t got = std::fread(*page + offset, 1, room, m_file);
    m_loaded = SizeT(loaded + static_cast<uint32_t>(got));
    if (got < room) {
      m_finished = true;
      if (std::ferror(m_file)) {
        this->m_state |= Base::kFail;
        __istream::reportReadFailed();
        return Load::Failed;
      }
    }
    return got != 0 ? Load::Bytes : Load::End;
  }

  Load failed() {
    this->m_state |= Base::kFail;
    m_finished = true;
    ErrorStack::plainCheckFails(TARVO_FILE, 178);
    return Load::Failed;
  }

  void allocate_pages(SizeT n) {
    m_pages.grow(m_pages.size() + n, true);
    if (FlagStack::instance().top()) [[unlikely]]
      return;
    for (uint32_t i = 0; i < __container::raw(n); ++i) {
      Page* page = m_allocator->template allocate<Page>(1);
      if (FlagStack::instance().top() || page == nullptr) [[unlikely]]
        return;
      m_pages.push_back(page);
      if (FlagStack::instance().top()) [[unlikely]] {
        m_allocator->deallocate_super(page);
        return;
      }
    }
  }

  // read and getline: copies runs of loaded bytes, loading more as the position reaches
  // the end of what is loaded; with a delimiter, stops after the first one.
  Base& copyOut(CharT* destination, SizeT n, const CharT* delimiter) {
    uint32_t want = __container::raw(n);
    uint32_t copied = 0;
    while (copied < want) {
      uint32_t pos = __container::raw(m_position);
      if (pos >= __container::raw(m_loaded)) {
        Load l = load();
        if (l == Load::Failed) break;
        if (l == Load::End) {
          this->m_state |= Base::kEof;
          break;
        }
      }
      uint32_t loaded = __container::raw(m_loaded);
      uint32_t chunk = P - pos % P;
      if (chunk > loaded - pos) chunk = loaded - pos;
      if (chunk > want - copied) chunk = want - copied;
      const CharT* from = at(pos);
      uint32_t take = chunk;
      bool found = false;
      if (delimiter != nullptr) {
        const void* hit = std::memchr(from, *delimiter, chunk);
        if (hit != nullptr) {
          take = static_cast<uint32_t>(static_cast<const CharT*>(hit) - from) + 1;
          found = true;
        }
      }
      std::memcpy(destination + copied, from, take);
      m_position = SizeT(pos + take);
      copied += take;
      if (found) break;
    }
    return *this;
  }

  const CharT* at(uint32_t pos) const { return *m_pages.at(SizeT(pos / P)) + pos % P; }

  allocator m_allocator;
  std::FILE* m_file = nullptr;
  array<Page*, SizeT> m_pages;
  SizeT m_loaded;
  SizeT m_position;
  bool m_finished = false;  // the file reported its end or an error: no more loads
  bool m_sizeKnown = false;  // a regular file: m_size is its size when it opened
  uint64_t m_size = 0;
};

}  // namespace tarvo
