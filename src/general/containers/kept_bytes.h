#pragma once
// tarvo::KeptBytes: while one is open on this thread, every string the writer meets that is a
// small window on a much larger buffer (basic_string::isSmallWindow) is re-pointed at a copy
// of just its bytes. A run opens one where what it made outlives it (the state a transaction
// seals, a result handed to the host): a piece cut from a large text keeps its few bytes,
// not the text. Inside a run windows stay free; only what is kept pays for its copy.
//
// Strings showing one window (the same buffer, start, length and, on a grown buffer, text)
// get one copy, so a value held in many places still names one buffer and every byte form
// stays as it was: the writer names a window by the window and writes it as a buffer of its
// own, which is what the copy is. Content and hashes do not change. The copies come from
// the allocator of the buffer they leave, so inside a run they are counted where they are
// made, and each pays its bytes moved.

#include <cstdint>

#include "general/containers/tarvo_string_impl.h"
#include "general/containers/window_memo.h"
#include "general/run_budget.h"

namespace tarvo {

class KeptBytes {
 public:
  KeptBytes() : m_outer(t_open) { t_open = this; }
  ~KeptBytes() { t_open = m_outer; }
  KeptBytes(const KeptBytes&) = delete;
  KeptBytes& operator=(const KeptBytes&) = delete;

  // The scope open on this thread, or null.
  static KeptBytes* open() { return t_open; }

  // s holding only its bytes when it is a small window; false, s unchanged and the error
  // pending, when the run cannot pay for the copy.
  template <typename CharT>
  bool keep(const basic_string<CharT, int_e<unsigned int>>& s) {
    if (!s.isSmallWindow()) [[likely]]
      return true;
    auto& memo = memoFor<CharT>();
    const typename std::remove_reference_t<decltype(memo)>::Window window{s.bufferObject(), s.windowStart().v(),
                                                                           s.length().v(), s.windowTag()};
    if (const auto* made = memo.find(window)) {
      s.repoint(*made);
      return true;
    }
    // Inside prepaid work (the end of a run), the copy is still the run's own.
    const run_budget::PaidAgain paid;
    if (!run_budget::chargeMoved(s.length().v())) return false;
    auto buffer = s.exactBuffer();
    if (!buffer) return false;
    if (!memo.remember(window, buffer)) return false;
    s.repoint(buffer);
    return true;
  }

 private:
  template <typename CharT>
  using Buffer = Handle<typename basic_string<CharT, int_e<unsigned int>>::RefCountedBuffer>;

  template <typename CharT>
  WindowMemo<Buffer<CharT>>& memoFor() {
    if constexpr (std::is_same_v<CharT, char>)
      return m_text;
    else
      return m_bytes;
  }

  WindowMemo<Buffer<char>> m_text;
  WindowMemo<Buffer<unsigned char>> m_bytes;
  KeptBytes* m_outer;
  static inline thread_local KeptBytes* t_open = nullptr;
};

}  // namespace tarvo
