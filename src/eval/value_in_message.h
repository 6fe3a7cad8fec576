#pragma once
// The one decision of what an error message shows of a run-time value it did not make.

#include "eval/data_element.h"
#include "general/shown_value.h"

// A value as a message shows it:
//   BINARY, STRING, UTF8      by domain and size: "BINARY of 32 bytes", "STRING of 111 bytes",
//                             "UTF8 of 1 byte" (bytes of the text, not characters);
//   IMMUTABLE_DICTIONARY      by domain and entry count: "IMMUTABLE_DICTIONARY of 3 entries";
//   BLINDED_DICTIONARY,
//   REFERENCE                 by domain name (their renderings carry the texts they hold);
//   HASH_CODE                 by domain name and its first 4 bytes: "HASH_CODE 0x0A1B2C3D..."
//                             (one may be made of key bytes);
//   any other value           by its rendering, cut after 64 characters with "...".
// A rendering that fails (only an allocation can) shows as the domain's name, its failure
// left pending for the error raised next to replace. Call it before that error is raised:
// the rendering may allocate. Names that say what to run or set (transactions, limit
// parameters, hash types) are no values: ShownValue::identifier shows them.
ShownValue shownInMessage(const RTElement& value);
