// Crypto elements from hostile bytes through the collection-12 built-ins: decryption with the
// element in each place, the key ids, kind and scheme tests, signing and verifying. The first
// byte chooses the source: 0, the rest is one value in the host's external byte form (as
// "ParseValue" reads it); otherwise the rest is the data of an element of kind first % 7 (a
// fixed kind takes its size, short data zero-filled), so short encrypted data is reached
// directly. Nothing may crash or read outside an element; a key id is 12 bytes; what
// decrypts, encrypts and decrypts again to the same bytes.
#include <algorithm>
#include <cstring>

#include "domains/domain_crypto.h"
#include "domains/hash_code.h"
#include "eval/crypto_element.h"
#include "eval/data_element_stream.h"
#include "eval/stream_configurations.h"
#include "general/containers/tarvo_istream_memory.h"
#include "primitive_call.h"

namespace {

using namespace fuzz_support;
using Handle = tarvo::Handle<CryptoElement>;
using Bytes = tarvo::basic_string<unsigned char>;

enum Index {
  kSchemeId = 0,
  kSign = 6,
  kVerify = 7,
  kEncrypt = 8,
  kDecrypt = 9,
  kKeyId = 10,
  kKeyIdTarget = 11,
  kElementValidate = 12,
  kElementKind = 14,
};

// The fixed pairs the seeds were made with: box seed 0x11..., signing seed 0x22....
struct Keys {
  RTElement boxPub, boxSec, signPub, signSec;
  Keys() {
    CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
    Handle pub, sec;
    scheme.createEncryptKeyPair(Bytes(tarvo::int_e<unsigned int>(32u), 0x11, tarvo::allocator()), pub, sec);
    boxPub = Create::CryptoElement(pub);
    boxSec = Create::CryptoElement(sec);
    scheme.createSigningKeyPair(Bytes(tarvo::int_e<unsigned int>(32u), 0x22, tarvo::allocator()), pub, sec);
    signPub = Create::CryptoElement(pub);
    signSec = Create::CryptoElement(sec);
  }
};

RTElement fromValueForm(const uint8_t* data, size_t size) {
  using namespace stream_configurations;
  RTElement value;
  tarvo::istream_memory<unsigned char> in(data, tarvo::int_e<unsigned int>(static_cast<unsigned int>(size)),
                                          tarvo::allocator());
  BinaryReaderCore core(in);
  {
    ExternalReader reader(core);
    reader.process(value, kw::get(kw::Top), false);
  }
  if (!failed()) core.finalize();
  return failed() ? RTElement() : value;
}

RTElement fromRawData(CE_Kind kind, const uint8_t* data, size_t size) {
  CryptoSchemeBase& scheme = *CryptoSchemeBase::Default();
  const uint32_t fixed = fixedDataSize(kind);
  Handle element(fixed == 0 ? scheme.ConstructVariable(kind, static_cast<unsigned>(size)) : scheme.Construct(kind, 0));
  if (failed() || !element) return RTElement();
  const size_t n = fixed == 0 ? size : std::min<size_t>(size, fixed);
  if (n != 0) std::memcpy(element->data(), data, n);
  return Create::CryptoElement(element);
}

void expectKeyId(const RTElement& id) {
  if (!failed() && id.getBinary().length().v() != 12) __builtin_trap();
  resetErrors();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Keys keys;
  if (size == 0) return 0;
  resetErrors();
  const RTElement element = data[0] == 0 ? fromValueForm(data + 1, size - 1)
                                         : fromRawData(static_cast<CE_Kind>(data[0] % 7), data + 1, size - 1);
  if (failed() || !element.matchDomain(D_Crypto::instance())) {
    resetErrors();
    return 0;
  }
  const CryptoElement& e = *D_Crypto::element(element);
  const RTElement kind = callPrimitive(12, kElementKind, {element});
  if (failed() || !(kind.getString() == CE_KindToString(e.kind())))
    __builtin_trap();
  callPrimitive(12, kSchemeId, {element});
  callPrimitive(12, kElementValidate, {element, Create::NewInteger(0LL), kind});
  if (failed()) __builtin_trap();
  expectKeyId(callPrimitive(12, kKeyId, {element}));
  expectKeyId(callPrimitive(12, kKeyIdTarget, {element}));

  // Decryption with the element in each place, and a round trip of what it opens.
  const RTElement plain = callPrimitive(12, kDecrypt, {keys.boxSec, keys.boxPub, element});
  if (!failed()) {
    const RTElement again = callPrimitive(12, kEncrypt, {keys.boxSec, keys.boxPub, plain});
    const RTElement back = callPrimitive(12, kDecrypt, {keys.boxSec, keys.boxPub, again});
    if (failed() || !(back.getBinary() == plain.getBinary())) __builtin_trap();
  }
  resetErrors();
  callPrimitive(12, kDecrypt, {element, keys.boxPub, element});
  resetErrors();
  callPrimitive(12, kDecrypt, {keys.boxSec, element, element});
  resetErrors();

  // Signing and verifying with the element as key and as signature.
  HashDigest digest{};
  if (size > 1) std::memcpy(digest.data(), data + 1, std::min<size_t>(size - 1, digest.size()));
  const RTElement hash = D_HashCode::create(HashCode(digest, HashCode::Metadata(HashType::BL2B)));
  const RTElement signature = callPrimitive(12, kSign, {hash, element});
  if (!failed()) {
    const RTElement holds = callPrimitive(12, kVerify, {hash, signature, element});
    (void)holds;
  }
  resetErrors();
  callPrimitive(12, kVerify, {hash, element, keys.signPub});
  resetErrors();
  callPrimitive(12, kVerify, {hash, callPrimitive(12, kSign, {hash, keys.signSec}), element});
  resetErrors();
  return 0;
}
