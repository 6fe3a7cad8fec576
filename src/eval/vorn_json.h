#pragma once
// JSON text to values and values to JSON text (docs/json.md).
//
// Import: an object becomes an IMMUTABLE_DICTIONARY with STRING keys, an array one marked
// as array with the INTEGER keys 0..n-1, a string a STRING (never UTF8), an integer an
// INTEGER, true and false TRUE and FALSE. A successful import is always a dictionary.
//
// Export: a dictionary whose keys, in iteration order, are the INTEGERs 0, 1, 2, ... is an
// array whatever its mark; one whose keys are all STRINGs is an object; an empty one is
// "[]" or "{}" by its mark; any other dictionary, and any value of a domain other than
// IMMUTABLE_DICTIONARY, STRING, INTEGER, TRUE, FALSE and NIL (written as false), cannot be
// written. The root must be a dictionary.
//
// Refusals are soft: nothing is signalled, and last_json_error() holds the reader's or
// writer's message (empty for a value refused for its shape). A text nesting deeper than
// values may (tarvo::kMaxValueDepth) is one of them: 'Json error: "Value nested deeper than
// 256 levels"'. Errors of the engine itself (an allocation, an error pending on entry) stay
// pending on the error stack.

#include <cstddef>

#include "eval/data_element.h"
#include "general/containers/tarvo_ostream.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/json_base.h"

// The value of the JSON text, or NIL when the text is refused or an error arises. limits
// default to JSON_DEFAULT_LIMITS. failed, when given, is set to whether NIL came back, and
// left untouched when an error was pending on entry (note "Error barrier was hit").
RTElement construct_from_json(const tarvo::basic_string<char>& text, bool* failed = nullptr,
                              const JsonLimits* limits = nullptr);
// The same over length raw bytes (a zero byte is an ordinary, refused, input byte).
RTElement construct_from_json(const char* bytes, size_t length, bool* failed = nullptr,
                              const JsonLimits* limits = nullptr);

// The message of the last JSON read or write; empty after a success.
tarvo::basic_string<char> last_json_error();
// Whether the last import was refused for nesting deeper than values may.
bool last_json_refused_for_depth();

// Writes value's JSON text onto out (emptied first); true when out holds all of it. On
// false what out holds is to be discarded. limits default to JSON_DEFAULT_LIMITS. The walk
// stops at the writer's first failure, so it never goes deeper than the writer nests.
bool convert_to_json(tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>& out, const RTElement& value,
                     const JsonLimits* limits = nullptr);

// Applies a limits dictionary to limits: STRING keys "ws", "depth", "strlen", "keylen",
// "items" with non-negative INTEGER values; absent keys keep their value. Checks the entries
// in iteration order and stops at the first refusal, an evaluation error: "Invalid limits
// record" (a key that is no STRING, or a value that is no dictionary), 'Unknown limit
// parameter "<key>"' (the key as ShownValue::identifier shows it), 'Limit parameter "<key>" is not integer', 'Limit parameter "<key>"
// is negative'. False with the error pending on failure (limits then partly applied).
bool init_limits_from_dict(JsonLimits& limits, const RTElement& dictionary);
