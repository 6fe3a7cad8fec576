#include "general/key_code_shares.h"

constinit thread_local KeyCodeShares* KeyCodeShares::t_current = nullptr;

KeyCodeShares::~KeyCodeShares() {
  if (t_current == this) {
    t_current = m_outer;
    return;
  }
  // Closed out of order: unlinked from the scope opened inside it.
  for (KeyCodeShares* scope = t_current; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_outer == this) {
      scope->m_outer = m_outer;
      return;
    }
  }
}
