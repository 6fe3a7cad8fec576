/*
 * Builds, signs and decodes legacy Ethereum transactions: six byte-string fields plus an optional
 * chain id. Signing hashes the RLP list of the fields, signs the digest and encodes a second list
 * that ends in v, r and s. Decoding runs the other way: it checks the shape, takes chain and
 * parity from v, rebuilds the same hash, then recovers the signer or checks a given key. Errors
 * are left pending on the error stack, so a step's result may be used only after the barrier that
 * follows it.
 */
#include "general/ethereum_transaction.h"

#include <cstring>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "general/hash_calculator.h"
#include "general/rlp.h"
#include "general/run_budget.h"

namespace eth {

namespace {

// Only records the error and returns to the caller, so each use must be followed by its own return
// of a failure value.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("ethereum_crypto", 0, parts...);
}

using Item = tarvo::Handle<RLP_ItemI>;

Item item(const Bytes& bytes) { return makeRLPString(bytes.raw_data(), bytes.length().v()); }

// Strips leading zero bytes: the minimal big-endian form of a number.
Bytes minimal(const Bytes& bytes) {
  // For example 00 00 2A gives start = 2 and keeps the single byte 2A. Input of zeros alone comes
  // out empty, which is how RLP writes the number zero.
  unsigned length = bytes.length().v(), start = 0;
  while (start < length && bytes.raw_data()[start] == 0) ++start;
  return bytes.substring(tarvo::int_e<unsigned int>(start), tarvo::int_e<unsigned int>(length - start), false);
}

// Eight bytes hold the longest uint64_t; encodeNum reports how many of them it filled, and only
// those are copied.
Bytes numberBytes(uint64_t n) {
  unsigned char out[8];
  unsigned count = RLP_ItemI::encodeNum(n, out);
  return Bytes(out, tarvo::int_e<unsigned int>(count), tarvo::allocator());
}

// The six fields, then the chain binding when there is one.
tarvo::Handle<RLP_ItemList> payloadList(const Transaction& t) {
  tarvo::Handle<RLP_ItemList> list = makeRLPList();
  // The null handle goes back as it is; signingHash has a barrier before it touches the list.
  if (!list) return list;
  for (const Bytes* field : {&t.nonce, &t.gasPrice, &t.gasLimit, &t.recipient, &t.value, &t.data})
    list->push(item(*field));
  // With a chain the hashed list has nine items, the last three being the chain id and two empty
  // strings (EIP-155). This ties the signature to one chain; without it the list has six items and
  // the signature holds on any chain.
  if (t.chain != INVALID) {
    list->push(item(numberBytes(t.chain)));
    list->push(item(Bytes()));
    list->push(item(Bytes()));
  }
  return list;
}

// Paid here, where the hashing is: the encoding can carry megabytes of data. A run that cannot
// pay gets no digest, its error left pending for the caller's barrier.
FixedLengthBlob<32> keccakOf(const Bytes& bytes) {
  // The charge comes before any hashing work, so a run over its budget stops here.
  if (!run_budget::chargeBytes(bytes.length().v())) return FixedLengthBlob<32>();
  Keccak256Calculator::CTX ctx;
  Keccak256Calculator::keccak_init(ctx);
  Keccak256Calculator::keccak_update(ctx, bytes.raw_data(), bytes.length().v());
  unsigned char digest[32];
  Keccak256Calculator::keccak_final(ctx, digest);
  return FixedLengthBlob<32>(Bytes(digest, tarvo::int_e<unsigned int>(32), tarvo::allocator()));
}

// A canonical unsigned integer of 1 to maxBytes bytes: no leading zero byte.
bool canonicalInteger(const Bytes& bytes, unsigned maxBytes) {
  const unsigned length = bytes.length().v();
  // The length test must come first, since it guards the read of byte 0. Zero is refused in both
  // spellings: empty fails the length, a 00 byte fails the last test.
  return length >= 1 && length <= maxBytes && bytes.raw_data()[0] != 0;
}

// Left-pads to the fixed width that the curve functions and the memcmp in fromSignature work on.
// REQUIRES at most 32 bytes, or the unsigned 32 - length wraps around; fromSignature checks this
// with canonicalInteger first. A 31-byte r is copied to out + 1 and out[0] stays 0.
Bytes padded32(const Bytes& bytes) {
  unsigned char out[32] = {};
  const unsigned length = bytes.length().v();
  std::memcpy(out + (32 - length), bytes.raw_data(), length);
  return Bytes(out, tarvo::int_e<unsigned int>(32), tarvo::allocator());
}

}  // namespace

// Returns the id itself, not a yes or no. An unknown id gives INVALID with an error pending, and
// INVALID elsewhere means "no chain binding", so callers must check the error before using the
// result.
CHAIN_ID chainIdIsValid(uint64_t id) {
  switch (id) {
    case MAINNET:
    case EXPANSE_MAINNET:
    case ROPSTEN:
    case RINKEBY:
    case GOERLI:
    case KOVAN:
      return static_cast<CHAIN_ID>(id);
    default:
      fail("Unrecognized chain id: ", static_cast<unsigned long>(id));
      return INVALID;
  }
}

tarvo::basic_string<char> chainIdToString(CHAIN_ID chain) {
  const char* name = nullptr;
  switch (chain) {
    case MAINNET: name = "MAINNET"; break;
    case EXPANSE_MAINNET: name = "EXPANSE_MAINNET"; break;
    case ROPSTEN: name = "ROPSTEN"; break;
    case RINKEBY: name = "RINKEBY"; break;
    case GOERLI: name = "GOERLI"; break;
    case KOVAN: name = "KOVAN"; break;
    // INVALID has no name, so callers test for it first, as toRTElement does.
    default:
      ErrorStack::instance().signalError<CAssertFailed>("ethereum_crypto", 912,
                                                        "Internal error: chain id 'INVALID' unexpected here.");
      return tarvo::basic_string<char>();
  }
  return tarvo::basic_string<char>(name, tarvo::basic_string<char>::strlen(name), tarvo::allocator());
}

Transaction::Transaction(Bytes nonce_, Bytes gasPrice_, Bytes gasLimit_, Bytes recipient_, Bytes value_, Bytes data_,
                         CHAIN_ID chain_)
    : nonce(std::move(nonce_)),
      gasPrice(std::move(gasPrice_)),
      gasLimit(std::move(gasLimit_)),
      recipient(std::move(recipient_)),
      value(std::move(value_)),
      data(std::move(data_)),
      chain(chain_) {}

Transaction Transaction::fromRTElement(const RTElement& value, EvalContext& context, CHAIN_ID chain) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(119, Transaction());
  // The order must match the constructor's parameters, because fields are handed over by index.
  // The recipient is read under "to" here, while toRTElement writes it under "recipient".
  static constexpr const char* kKeys[] = {"nonce", "gasPrice", "gasLimit", "to", "value", "data"};
  Bytes fields[6];
  for (int i = 0; i < 6; ++i) {
    const RTElement field = value.element(context, Create::NewString(kKeys[i]));
    TARVO_BARRIER(124, Transaction());
    if (!field.matchDomain(D_Binary::instance())) {
      // A missing key is named as NIL renders ("%%NIL"), other values by their domain.
      fail("Invalid value domain. Expected binary, but observed: ", field.isNil() ? "%%NIL" : domainNameOf(field));
      return Transaction();
    }
    fields[i] = field.getBinary();
  }
  return Transaction(std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
                     std::move(fields[4]), std::move(fields[5]), chain);
}

RTElement Transaction::toRTElement() const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(138, RTElement());
  RTElement dict = Create::NewImmutableDictionary(false);
  // immutableAdd delivers the extended dictionary as its result, hence the assignment back to
  // dict.
  auto add = [&dict](const char* key, const RTElement& entry) {
    dict = D_ImmutableDictionary::immutableAdd(dict, Create::NewString(key), entry);
  };
  add("data", Create::NewBinary(data));
  add("nonce", Create::NewBinary(nonce));
  add("recipient", Create::NewBinary(recipient));
  add("gasPrice", Create::NewBinary(gasPrice));
  add("gasLimit", Create::NewBinary(gasLimit));
  add("value", Create::NewBinary(value));
  if (isSigned) {
    add("r", Create::NewBinary(r));
    add("s", Create::NewBinary(s));
    add("v", Create::NewBinary(v));
    add("signer", Create::NewBinary(signer));
  }
  if (chain != INVALID) add("chain", Create::NewString(chainIdToString(chain)));
  TARVO_BARRIER(156, RTElement());
  return dict;
}

// Depends on the six fields and chain alone, never on v, r or s. That lets fromSignature call it
// on a transaction whose signature fields are already set, provided chain is set too.
FixedLengthBlob<32> Transaction::signingHash() const {
  using Result = FixedLengthBlob<32>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(163, Result::s_inst());
  tarvo::Handle<RLP_ItemList> list = payloadList(*this);
  TARVO_BARRIER(165, Result::s_inst());
  Bytes encoded = list->encode();
  TARVO_BARRIER(167, Result::s_inst());
  return keccakOf(encoded);
}

Bytes Transaction::sign(const FixedLengthBlob<32>& privateKey, PacketRandomness& random) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(173, Bytes());
  FixedLengthBlob<32> hash = signingHash();
  TARVO_BARRIER(175, Bytes());
  FixedLengthBlob<65> signature = secp256k1_sign_recoverable(privateKey, hash, random);
  TARVO_BARRIER(177, Bytes());
  const unsigned recoveryId = signature.data()[64];
  // The parity is folded into v: 27 or 28 without a chain, otherwise 2 * chain + 35 + parity.
  // Chain id 1 gives 37 or 38; fromSignature undoes this.
  const uint64_t vNumber = chain == INVALID ? recoveryId + 27u : recoveryId + 2u * chain + 35u;
  const Bytes& sig = signature.bytes();
  // r and s as minimal integers: nodes refuse a leading zero byte.
  Bytes rBytes = minimal(sig.substring(tarvo::int_e<unsigned int>(0), tarvo::int_e<unsigned int>(32), false));
  Bytes sBytes = minimal(sig.substring(tarvo::int_e<unsigned int>(32), tarvo::int_e<unsigned int>(32), false));
  tarvo::Handle<RLP_ItemList> list = makeRLPList();
  TARVO_BARRIER(185, Bytes());
  // The same six fields in the same order as payloadList, but the last three places now carry v, r
  // and s.
  for (const Bytes* field : {&nonce, &gasPrice, &gasLimit, &recipient, &value, &data}) list->push(item(*field));
  list->push(item(numberBytes(vNumber)));
  list->push(item(rBytes));
  list->push(item(sBytes));
  TARVO_BARRIER(190, Bytes());
  return list->encode();
}

Transaction Transaction::fromSignature(const Bytes& raw) {
  // The key passed here is not used for checking; the recovery branch overwrites it.
  return fromSignature(raw, FixedLengthBlob<33>::s_inst(), false);
}

Transaction Transaction::fromSignature(const Bytes& raw, const FixedLengthBlob<33>& publicKey) {
  return fromSignature(raw, publicKey, true);
}

// Every failure returns a fresh Transaction(), so a partly filled t never reaches the caller.
Transaction Transaction::fromSignature(const Bytes& raw, const FixedLengthBlob<33>& publicKey, bool verify) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(204, Transaction());
  uint64_t consumed = 0;
  tarvo::Handle<RLP_ItemI> decoded = RLPdecode(raw, consumed, true);
  TARVO_BARRIER(207, Transaction());
  if (consumed != raw.length().v()) {
    fail("Invalid signed transaction: ", static_cast<unsigned long>(raw.length().v() - consumed),
         " bytes follow the transaction");
    return Transaction();
  }
  const auto* list = decoded->isList() ? static_cast<const RLP_ItemList*>(decoded.get()) : nullptr;
  bool shaped = list != nullptr && list->size() == 9;
  // The shaped test in the loop condition keeps a null or wrongly sized list from being indexed.
  // The cast in field below relies on no child being a list.
  for (unsigned i = 0; shaped && i < 9; ++i) shaped = !list->children().at(tarvo::int_e<unsigned int>(i))->isList();
  if (!shaped) {
    fail("Invalid signed transaction: expected a list of nine byte strings");
    return Transaction();
  }
  auto field = [&](unsigned i) -> const Bytes& {
    return static_cast<const RLP_ItemString&>(*list->children().at(tarvo::int_e<unsigned int>(i))).bytes();
  };
  // The chain stays INVALID until v has been decoded.
  Transaction t(field(0), field(1), field(2), field(3), field(4), field(5), INVALID);
  t.isSigned = true;
  t.v = field(6);
  t.r = field(7);
  t.s = field(8);

  // The limit of 8 bytes keeps the shift loop below from pushing bits out of the uint64_t.
  if (!canonicalInteger(t.v, 8)) {
    fail("Invalid v value: not a canonical integer of 1 to 8 bytes");
    return Transaction();
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < t.v.length().v(); ++i) v = v << 8 | t.v.raw_data()[i];
  bool odd;
  if (v == 27 || v == 28) {
    odd = v == 28;
  } else if (v >= 35) {
    // Must be set before signingHash runs, as it decides which list is hashed. For v = 38, (38 -
    // 35) / 2 gives chain id 1 and the remainder 1 means odd.
    t.chain = chainIdIsValid((v - 35) / 2);
    TARVO_BARRIER(240, Transaction());
    odd = (v - 35) % 2 == 1;
  } else {
    fail("Invalid v value: ", static_cast<unsigned long>(v));
    return Transaction();
  }
  if (!canonicalInteger(t.r, 32) || !canonicalInteger(t.s, 32)) {
    fail("Invalid signature: r and s must be canonical integers of 1 to 32 bytes");
    return Transaction();
  }

  FixedLengthBlob<32> hash = t.signingHash();
  Bytes r32 = padded32(t.r), s32 = padded32(t.s);
  TARVO_BARRIER(253, Transaction());
  // Otherwise n - s with the other parity is a second valid transaction of the same signer
  // under another hash (EIP-2).
  static constexpr unsigned char kHalfOrder[32] = {
      0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0x5D, 0x57, 0x6E, 0x73, 0x57, 0xA4, 0x50, 0x1D, 0xDF, 0xE9, 0x2F, 0x46, 0x68, 0x1B, 0x20, 0xA0};
  // Both sides are 32 big-endian bytes, so memcmp orders them as numbers; s equal to the half
  // order passes. secp256k1_verify accepts a high s, so this check has to stand before both
  // branches.
  if (std::memcmp(s32.raw_data(), kHalfOrder, 32) > 0) {
    fail("Invalid s value: above half the curve order");
    return Transaction();
  }
  FixedLengthBlob<33> key = publicKey;
  if (verify) {
    bool valid = secp256k1_verify(hash, r32, s32, publicKey);
    TARVO_BARRIER(266, Transaction());
    if (!valid) {
      fail("Signature verification failed.");
      return Transaction();
    }
  } else {
    // Recovery has no expected key to compare with: a signature made over other contents generally
    // yields a different signer, not an error. Callers must compare signer with the address they
    // expect.
    key = secp256k1_ecrecover(hash, r32, s32, odd);
    TARVO_BARRIER(273, Transaction());
  }
  // If decompress_public fails, an address is still computed from its failure value; the barrier
  // below discards it.
  FixedLengthBlob<20> address = address_from_public_key(decompress_public(key));
  TARVO_BARRIER(276, Transaction());
  t.signer = address.bytes();
  return t;
}

}  // namespace eth
