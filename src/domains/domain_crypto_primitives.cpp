#include "domains/domain_crypto_primitives.h"

#include "domains/creators.h"
#include "domains/domain_crypto.h"
#include "domains/hash_code.h"
#include "eval/packet.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using Element = tarvo::Handle<CryptoElement>;
using Scheme = tarvo::Handle<CryptoSchemeBase>;
using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

constexpr const char* kFile = "domain_crypto";
constexpr unsigned kLongestKindName = 14;  // "PUBKEY_ENCRYPT", "SECKEY_ENCRYPT", "ENCRYPTED_DATA"

// Two schemes that should agree do not. Unreachable while one scheme exists.
[[gnu::cold, gnu::noinline]] void schemeMismatch(unsigned first, unsigned second) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "CryptoScheme mismatch: ", first, " != ", second);
}

// The next argument's element; empty with the error pending (another domain, or a record
// without an element).
Element popElement(CallContext& call) {
  const RTElement& value = call.popArgumentAssert(D_Crypto::instance());
  if (pending()) return Element();
  const Element& element = D_Crypto::element(value);
  if (!element) [[unlikely]]
    domain_crypto_detail::emptyRecord();
  return element;
}

// popElement, then the element must be of kind within scheme (its own when null):
// CryptoElement::validate's exception error otherwise.
Element popElementOfKind(CallContext& call, CE_Kind kind, const CryptoSchemeBase* scheme = nullptr) {
  Element element = popElement(call);
  if (pending()) return Element();
  element->validate(kind, scheme != nullptr ? scheme : element->scheme());
  if (pending()) return Element();
  return element;
}

// The next argument's hash code; its metadata goes along but is never signed.
HashCode popHash(CallContext& call) {
  const RTElement& value = call.popArgumentAssert(D_HashCode::instance());
  if (pending()) return HashCode();
  return value.record<HC_Data>().m_hash;
}

// The scheme named by the next INTEGER argument, taken modulo 65536; empty after
// "CryptoScheme ID N is not valid".
Scheme popScheme(CallContext& call) {
  const int64_t id = call.popIntegerArgument();
  if (pending()) return Scheme();
  return CryptoSchemeBase::getSchemeByID(static_cast<unsigned short>(id));
}

Text text(const char* s) { return Text(s, Text::strlen(s), tarvo::allocator()); }

// {"secret_key": secret, "public_key": public}, entered in that order; NIL on failure.
RTElement keyPair(const Element& publicKey, const Element& secretKey) {
  RTElement pair = Create::NewImmutableDictionary(false);
  if (pending()) return RTElement();
  pair = pair.set(text("secret_key"), Create::CryptoElement(secretKey));
  if (pending()) return RTElement();
  pair = pair.set(text("public_key"), Create::CryptoElement(publicKey));
  if (pending()) return RTElement();
  return pair;
}

// The two constructors that draw their seed from the packet's secure entropy.
template <bool Signing>
RTElement pairFromPacket(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Scheme scheme = popScheme(call);
  if (pending()) return RTElement();
  Element publicKey, secretKey;
  if constexpr (Signing)
    scheme->createSigningKeyPair(call.context().packet(), publicKey, secretKey);
  else
    scheme->createEncryptKeyPair(call.context().packet(), publicKey, secretKey);
  if (pending()) return RTElement();
  return keyPair(publicKey, secretKey);
}

// The kind test shared by the validation functions: the kind a name stands for exactly.
CE_Kind kindOf(const Text& name) {
  // No kind's name is this long: a longer text is none, told without copying it.
  if (name.length().v() > kLongestKindName) return CE_Kind::INVALID;
  const Bytes bytes(reinterpret_cast<const unsigned char*>(name.raw_data()), name.length(), tarvo::allocator());
  if (pending()) return CE_Kind::INVALID;
  return CE_KindFromString(bytes);
}

// The element's key id by the scheme's selector: 0 its own (a sender's), 1 a recipient's.
RTElement keyIdOf(CallContext& call, int selector) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element element = popElement(call);
  if (pending()) return RTElement();
  const Bytes id = element->scheme()->keyID(element, selector);
  if (pending()) return RTElement();
  return Create::NewBinary(id);
}

RTElement truth(bool holds) { return holds ? RTElement::True() : RTElement(); }

}  // namespace

RTElement _crypto_get_scheme_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element element = popElement(call);
  if (pending()) return RTElement();
  return Create::NewInteger(static_cast<long long>(element->schemeId()));
}

RTElement _crypto_construct_signing_keypair::evaluate(CallContext& call) { return pairFromPacket<true>(call); }

RTElement _crypto_construct_encryption_keypair::evaluate(CallContext& call) { return pairFromPacket<false>(call); }

RTElement _crypto_construct_encryption_keypair_from_seed::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  // The scheme is looked up before the seed is taken.
  const Scheme scheme = popScheme(call);
  if (pending()) return RTElement();
  const Bytes seed = call.popBinaryArgument();
  if (pending()) return RTElement();
  Element publicKey, secretKey;
  scheme->createEncryptKeyPair(seed, publicKey, secretKey);
  if (pending()) return RTElement();
  return keyPair(publicKey, secretKey);
}

RTElement _crypto_default_scheme_id::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.popArgument();  // required, never examined
  if (pending()) return RTElement();
  // Empty only when the table could not be filled, the allocator's error pending.
  const Scheme scheme = CryptoSchemeBase::Default();
  if (pending() || !scheme) return RTElement();
  return Create::NewInteger(static_cast<long long>(scheme->schemeId()));
}

RTElement _crypto_scheme_id_valid_range::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.popArgument();  // required, never examined
  if (pending()) return RTElement();
  // Constants of the function, not read from the scheme table.
  RTElement range = Create::NewImmutableDictionary(false);
  if (pending()) return RTElement();
  range = range.set(text("min"), Create::NewInteger(1LL));
  if (pending()) return RTElement();
  range = range.set(text("max"), Create::NewInteger(1LL));
  if (pending()) return RTElement();
  return range;
}

RTElement _crypto_sign_hash::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentCount(2);
  if (pending()) return RTElement();
  const HashCode hash = popHash(call);
  if (pending()) return RTElement();
  const Element key = popElementOfKind(call, CE_Kind::SECKEY_SIGN);
  if (pending()) return RTElement();
  const Element signature = key->scheme()->signDigest(key, hash);
  if (pending()) return RTElement();
  return Create::CryptoElement(signature);
}

RTElement _crypto_verify_hash_signature::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const HashCode hash = popHash(call);
  if (pending()) return RTElement();
  const Element signature = popElementOfKind(call, CE_Kind::SIGNATURE);
  if (pending()) return RTElement();
  const Element publicKey = popElementOfKind(call, CE_Kind::PUBKEY_SIGN);
  if (pending()) return RTElement();
  if (publicKey->scheme() != signature->scheme()) [[unlikely]] {
    schemeMismatch(publicKey->schemeId(), signature->schemeId());
    return RTElement();
  }
  // Only the signature bytes decide: the signer's id in it is not compared.
  const bool valid = signature->scheme()->verifyDigestSignature(publicKey, signature, hash);
  if (pending()) return RTElement();
  return truth(valid);
}

RTElement _crypto_encrypt_message::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element senderSecret = popElementOfKind(call, CE_Kind::SECKEY_ENCRYPT);
  if (pending()) return RTElement();
  const Element recipientPublic = popElementOfKind(call, CE_Kind::PUBKEY_ENCRYPT);
  if (pending()) return RTElement();
  // Tested before the message is taken.
  if (recipientPublic->scheme() != senderSecret->scheme()) [[unlikely]] {
    schemeMismatch(recipientPublic->schemeId(), senderSecret->schemeId());
    return RTElement();
  }
  const Bytes message = call.popBinaryArgument();
  if (pending()) return RTElement();
  if (!run_budget::chargeBytes(message.length().v())) return RTElement();
  const Element encrypted =
      senderSecret->scheme()->encryptData(call.context().packet(), message, senderSecret, recipientPublic);
  if (pending()) return RTElement();
  return Create::CryptoElement(encrypted);
}

RTElement _crypto_decrypt_message::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element recipientSecret = popElementOfKind(call, CE_Kind::SECKEY_ENCRYPT);
  if (pending()) return RTElement();
  // The other two are checked against the secret key's scheme: an element of another scheme
  // fails the kind check rather than a mismatch test.
  CryptoSchemeBase* const scheme = recipientSecret->scheme();
  const Element senderPublic = popElementOfKind(call, CE_Kind::PUBKEY_ENCRYPT, scheme);
  if (pending()) return RTElement();
  const Element encrypted = popElementOfKind(call, CE_Kind::ENCRYPTED_DATA, scheme);
  if (pending()) return RTElement();
  // The scheme refuses data too short to hold its trailer or a box before reading any.
  const Bytes message = scheme->decryptData(encrypted, recipientSecret, senderPublic);
  if (pending()) return RTElement();
  // Decrypted in one pass: the message's length is the work.
  if (!run_budget::chargeBytes(message.length().v())) return RTElement();
  return Create::NewBinary(message);
}

RTElement _crypto_get_key_id::evaluate(CallContext& call) { return keyIdOf(call, 0); }

RTElement _crypto_get_key_id_target::evaluate(CallContext& call) { return keyIdOf(call, 1); }

RTElement _crypto_element_validate::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element element = popElement(call);
  if (pending()) return RTElement();
  const int64_t id = call.popIntegerArgument();
  if (pending()) return RTElement();
  const Text name = call.popStringArgument();
  if (pending()) return RTElement();
  // The low 32 bits name the scheme; all zero accepts the element's own.
  const uint32_t wanted = static_cast<uint32_t>(id);
  const CE_Kind kind = kindOf(name);
  if (pending() || kind == CE_Kind::INVALID) return RTElement();
  return truth(element->kind() == kind && (wanted == 0 || element->schemeId() == wanted));
}

RTElement _crypto_validate_kind::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Text name = call.popStringArgument();
  if (pending()) return RTElement();
  const CE_Kind kind = kindOf(name);
  if (pending()) return RTElement();
  return truth(kind != CE_Kind::INVALID);
}

RTElement _crypto_get_element_kind::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const Element element = popElement(call);
  if (pending()) return RTElement();
  return Create::NewString(CE_KindToString(element->kind()));
}

}  // namespace Primitives
