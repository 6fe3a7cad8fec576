/*
 * Signals the evaluation errors for a hash read with a shape version other than 1.0 or a wrong
 * digest length.
 */
#include "general/crypto_hash_stream.h"

namespace {
constexpr const char* kFile = "crypto_hash_stream";
}  // namespace

namespace hash_code_detail {

void refuseShapeVersion(const VersionNumber& version) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Invalid hash read from stream, shape version ", version,
                                                 " is invalid");
}

// Called for short digests, say 20 bytes; the core refuses longer ones first.
void refuseDigestLength(unsigned long length) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Invalid hash length ", length, " expecting ",
                                                 static_cast<unsigned long>(HashCode::kDigestSize));
}

}  // namespace hash_code_detail
