#pragma once
// Key codes of the domains most keys belong to (INTEGER, STRING), written straight into a
// caller's room: no call through the domain, no scope and no buffer of the code's own. An
// entry so writes its key's code into its own block, and a looked-up key's code lives on
// the stack. The bytes are the domains' getKeyCode bytes.

#include <cstddef>
#include <cstdint>

#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/data_element.h"

// The least room writeDirectKeyCode is given.
inline constexpr size_t kDirectKeyCodeRoom = D_Integers::kKeyCodeRoom;

// Writes key's code at out and returns its length when key's domain is one written here and
// the code fits in room bytes (the rest of the room may be written over); else 0, with
// nothing written, and the domain's getKeyCode makes the code. Never fails or reports, and
// does not look at the error flag: the caller's barrier has. REQUIRES: room >=
// kDirectKeyCodeRoom.
[[gnu::always_inline]] inline size_t writeDirectKeyCode(const RTElement& key, uint8_t* out, size_t room) {
  const DomainID domain = key.domainID();
  if (domain == D_Integers::instance().id()) return D_Integers::instance().writeKeyCode(D_Integers::getInt(key), out);
  if (domain == D_Strings::instance().id()) return D_Strings::instance().writeKeyCode(key, out, room);
  return 0;
}
