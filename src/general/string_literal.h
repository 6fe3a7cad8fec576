#pragma once
// Text strings as output: the double-quoted literal form that code printing shows, and the
// plain characters on a standard library stream.

#include <ostream>

#include "general/containers/tarvo_string_impl.h"

// The literal form of s on the current allocator: s between double quotes, with backslash
// escapes for \b \t \n \v \f \r, the double quote and the backslash; NUL characters are
// dropped and every other byte (UTF-8 included) is copied as it is. After a failure of the
// underlying stream the empty string, with the error pending.
tarvo::basic_string<char> formatStringForCode(const tarvo::basic_string<char>& s);

namespace tarvo {

// Inserts the characters of s one at a time (a field width of os applies to each
// insertion, as the standard library defines); no quotes, no newline, no flush.
std::ostream& operator<<(std::ostream& os, const basic_string<char>& s);

}  // namespace tarvo
