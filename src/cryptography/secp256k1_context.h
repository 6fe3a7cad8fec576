#pragma once
// The one libsecp256k1 context of the process, for every operation on secret scalars and
// for verification and recovery.
//
// Made on first use and never released; randomised once with 32 bytes from libsodium.
// The randomisation only blinds the library's multiplications by the generator: no result
// depends on it. Read-only once made, as the library allows for concurrent use.

#include <secp256k1.h>

namespace secp256k1_library {

const secp256k1_context* context();

}  // namespace secp256k1_library
