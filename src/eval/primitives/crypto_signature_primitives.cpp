// secp256k1 recoverable signatures (collection 17): signing draws its hedge from the
// packet's entropy, so a replay on the same packet and entropy gives the same bytes.
#include "eval/primitives/crypto_signature_primitives.h"

#include "domains/creators.h"
#include "eval/packet.h"
#include "general/ethereum_crypto.h"

namespace Primitives {
namespace {

using Bytes = SignaturePrimitiveHelpers::Bytes;

constexpr const char* kFile = "crypto_signature_primitives";

// Signals the error and then returns normally, so a caller with work left must return by itself.
// The attributes keep this rarely taken path out of the callers' hot code.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// The count checked and the 32-byte hash popped; empty with the error pending otherwise.
Bytes popHash(CallContext& call, int32_t count) {
  call.assertArgumentCount(count);
  if (pending()) return Bytes();
  const Bytes hash = call.popBinaryArgument();
  if (pending()) return Bytes();
  // A hash of the wrong length is still returned, with the error pending, so callers must test
  // pending() and not whether the result is empty.
  SignaturePrimitiveHelpers::validate_hash32(hash);
  return hash;
}

// Makes no bounds check of its own: callers establish the length first, 65 bytes in
// split_recoverable_sig and 64 or 65 in the verify built-in.
Bytes slice(const Bytes& bytes, unsigned start, unsigned length) {
  return Bytes(bytes.raw_data() + start, tarvo::int_e<unsigned int>(length), tarvo::allocator());
}

}  // namespace

void SignaturePrimitiveHelpers::validate_hash32(const Bytes& hash) {
  if (pending()) return;
  if (hash.length().v() != 32) fail("Invalid hash length. Expected 32 bytes, got: ", hash.length().v());
}

// Cuts the signature by position: r is bytes 0 to 31, s is bytes 32 to 63 and v is byte 64. v is
// handed over as found, so the caller decides which values it accepts.
void SignaturePrimitiveHelpers::split_recoverable_sig(const Bytes& signature, Bytes& r, Bytes& s, unsigned char& v) {
  if (pending()) return;
  if (signature.length().v() != 65) {
    fail("Invalid recoverable signature length. Expected 65 bytes, got: ", signature.length().v());
    return;
  }
  r = slice(signature, 0, 32);
  s = slice(signature, 32, 32);
  v = signature.raw_data()[64];
}

RTElement _crypto_secp256k1_sign_recoverable::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Bytes hash = popHash(call, 2);
  if (pending()) return RTElement();
  const Bytes key = call.popBinaryArgument();
  if (pending()) return RTElement();
  // Checked before the 32-byte blob is built from the key below; the hash had the same check in
  // popHash.
  if (key.length().v() != 32) {
    fail("Invalid length of ", "private key", ". Expected: ", 32, ", actual: ", key.length().v());
    return RTElement();
  }
  const eth::FixedLengthBlob<65> signature =
      eth::secp256k1_sign_recoverable(eth::FixedLengthBlob<32>(key), eth::FixedLengthBlob<32>(hash), call.context().packet());
  if (pending()) return RTElement();
  return Create::NewBinary(signature.bytes());
}

RTElement _crypto_secp256k1_ecrecover::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Bytes hash = popHash(call, 2);
  if (pending()) return RTElement();
  const Bytes signature = call.popBinaryArgument();
  if (pending()) return RTElement();
  Bytes r, s;
  unsigned char v = 0;
  SignaturePrimitiveHelpers::split_recoverable_sig(signature, r, s, v);
  if (pending()) return RTElement();
  // Both conventions for the recovery bit are accepted: the bare 0 or 1, and the same bit with 27
  // added.
  if (v != 0 && v != 1 && v != 27 && v != 28) {
    fail("Unsupported v byte for ecrecover: ", static_cast<unsigned>(v), " (expected 0, 1, 27, or 28)");
    return RTElement();
  }
  // The two conventions fold into one flag here: 1 and 28 give true, 0 and 27 give false.
  const eth::FixedLengthBlob<33> key = eth::secp256k1_ecrecover(eth::FixedLengthBlob<32>(hash), r, s, v == 1 || v == 28);
  if (pending()) return RTElement();
  return Create::NewBinary(key.bytes());
}

RTElement _crypto_secp256k1_verify::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Bytes hash = popHash(call, 3);
  if (pending()) return RTElement();
  const Bytes signature = call.popBinaryArgument();
  if (pending()) return RTElement();
  const Bytes key = call.popBinaryArgument();
  if (pending()) return RTElement();
  if (key.length().v() != 33) {
    fail("Invalid length of ", "compressed public key", ". Expected: ", 33, ", actual: ", key.length().v());
    return RTElement();
  }
  // Only the first 64 bytes are used, so a 65-byte recoverable signature can be passed as it is
  // and its last byte has no effect on the result.
  const unsigned long length = signature.length().v();
  if (length != 64 && length != 65) {
    fail("Invalid signature length for verify. Expected 64 or 65 bytes, got: ", length);
    return RTElement();
  }
  const bool valid = eth::secp256k1_verify(eth::FixedLengthBlob<32>(hash), slice(signature, 0, 32), slice(signature, 32, 32),
                                           eth::FixedLengthBlob<33>(key));
  if (pending()) return RTElement();
  // A signature that does not match gives NIL, not FALSE, and leaves no error pending; that alone
  // tells it from a failed call, which returns NIL too.
  return valid ? RTElement::True() : RTElement();
}

}  // namespace Primitives
