#pragma once
// KeyCodeShares: while one is open on this thread, the key codes made from a window of a
// shared buffer (a long text or byte string key) are remembered by that window, and a key
// named again from another place shares the code already made instead of copying its bytes
// once more. A stream names one long key from many dictionaries; its reader keeps one
// open for the whole read (BinaryReaderCore), so a key read n times costs one code.
//
// Scopes nest: the innermost open one is used, and one closed out of order leaves the
// others in place. Codes and buffers stay referenced until the scope closes.

#include <cstdint>

#include "general/containers/refcounted.h"
#include "general/containers/window_memo.h"
#include "general/tidbit_vector.h"

class KeyCodeShares {
 public:
  // Keys at most this long are cheaper to copy than to look up.
  static constexpr uint32_t kShortest = 64;

  KeyCodeShares() : m_outer(t_current) { t_current = this; }
  ~KeyCodeShares();
  KeyCodeShares(const KeyCodeShares&) = delete;
  KeyCodeShares& operator=(const KeyCodeShares&) = delete;

  // The key code of the window (buffer, start, length) of a key in domain: the one made
  // before in the innermost open scope, else make() (a TidbitVector, the empty one after a
  // failure), remembered there. make() alone without a scope, for a short window or one
  // without a buffer. A failure to remember leaves the allocator's error pending beside
  // the code made.
  template <typename Make>
  static TidbitVector shared(uint32_t domain, const tarvo::RefCountable* buffer, uint32_t start, uint32_t length,
                             Make&& make) {
    KeyCodeShares* scope = t_current;
    if (scope == nullptr || buffer == nullptr || length < kShortest) [[likely]]
      return make();
    const Memo::Window window{buffer, start, length, domain};
    if (const TidbitVector* known = scope->m_codes.find(window)) return *known;
    TidbitVector code = make();
    if (code.hasBuffer()) scope->m_codes.remember(window, code);
    return code;
  }

 private:
  using Memo = tarvo::WindowMemo<TidbitVector>;
  Memo m_codes;
  KeyCodeShares* m_outer;
  static constinit thread_local KeyCodeShares* t_current;
};
