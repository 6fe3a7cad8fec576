// The Ethereum collection (6). Keys passed in are checked by the key library; extended keys
// travel as the Base58 text of their 82 bytes, decoded whole.
#include "eval/primitives/ethereum_collection.h"

#include <deque>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/packet.h"
#include "general/base58.h"
#include "general/bip32.h"
#include "general/bip39.h"
#include "general/ethereum_crypto.h"
#include "general/ethereum_transaction.h"
#include "general/rlp.h"
#include "general/held_memory.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

constexpr const char* kFile = "ethereum_collection";
constexpr _codecmapping kBase58{AlphaMap, Base58Map};

// Signals the error and returns normally; the caller still has to leave with its own empty result.
template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, parts...);
}

// "Invalid length of <what>. Expected: N, actual: M" unless bytes has N bytes.
bool hasLength(const Bytes& bytes, unsigned expected, const char* what) {
  // Reports through both the result and the pending error, so a caller can return at once on false
  // without signalling anything more.
  if (bytes.length().v() == expected) return true;
  fail("Invalid length of ", what, ". Expected: ", expected, ", actual: ", bytes.length().v());
  return false;
}

// The call's frame: count checked, then the work, NIL with the error pending on failure.
#define TARVO_ENTER(count)                 \
  FlagStack::FlagStackGuard scope;         \
  if (pending()) return RTElement();       \
  call.assertArgumentCount(count);         \
  if (pending()) return RTElement()
// Returns from the enclosing built-in when an error is pending. Failures here are flagged, not
// thrown, so this follows each step that can fail, before its result is used.
#define TARVO_BAIL() \
  if (pending()) return RTElement()

// The inverse of extendedKey: built-ins that yield an extended key return it as text through here,
// while those that extract a plain key return binary.
RTElement keyText(const eth::FixedLengthBlob<82>& key) {
  const Text text = Base58Encode(key.bytes(), kBase58);
  if (pending()) return RTElement();
  return Create::NewString(text);
}

// An extended key's 82 bytes from its text, every byte of it read.
eth::FixedLengthBlob<82> extendedKey(const Text& text) {
  const Bytes bytes = Base58Decode(text, kBase58);
  // The blob returned here is only a placeholder; callers must test pending() before using it.
  if (pending()) return eth::FixedLengthBlob<82>();
  return eth::FixedLengthBlob<82>(bytes);
}

// The child indices of a path dictionary, in its order. Messages begin with name.
bool readPath(CallContext& call, const RTElement& path, const char* name, tarvo::vector<unsigned int>& out) {
  // Only the values become indices. Keys must be integers, but their numbers are not used: a path
  // of 5 => 1, 9 => 2 gives the indices 1 and 2. On false the error is pending and out may already
  // hold the earlier indices.
  D_Integers& integers = D_Integers::instance();
  return forEachEntry(call, path, [&](const RTElement& key, const RTElement& value) {
    if (!key.matchDomain(integers)) {
      fail(name, ": second argument is not array");
      return false;
    }
    if (!value.matchDomain(integers)) {
      fail(name, ": array contains non-integer type");
      return false;
    }
    const int64_t index = value.getInteger();
    // The full unsigned 32-bit range is allowed, so hardened indices pass: 2147483692, which is
    // 2^31 + 44, is accepted, while 4294967296 is refused. The check also makes the narrowing cast
    // below lossless.
    if (index < 0 || index > 0xFFFFFFFFLL) {
      fail(name, ": array contains out of range integer");
      return false;
    }
    out.push_back(static_cast<unsigned int>(index));
    return true;
  });
}

// One body for private and public derivation. The curve routine is a template argument, and name
// only prefixes the error messages about the path.
template <eth::FixedLengthBlob<82> (*Derive)(const eth::FixedLengthBlob<82>&, const tarvo::vector<unsigned int>&,
                                             unsigned char)>
RTElement derive(CallContext& call, const char* name) {
  TARVO_ENTER(3);
  // All three domains are checked by position before anything is popped, so a wrong type in the
  // last argument is reported before any work is done.
  call.assertArgumentDomain(0, D_Strings::instance());
  TARVO_BAIL();
  call.assertArgumentDomain(1, D_ImmutableDictionary::instance());
  TARVO_BAIL();
  call.assertArgumentDomain(2, D_Integers::instance());
  TARVO_BAIL();
  const Text text = call.popStringArgument();
  TARVO_BAIL();
  const RTElement path = call.popArgument();
  TARVO_BAIL();
  const int64_t depth = call.popIntegerArgument();
  TARVO_BAIL();
  // A curve operation per level of the path (the call's fixed steps pay for one), paid
  // before the path is read into indices the call holds.
  const uint64_t levels = D_ImmutableDictionary::size(path);
  run_budget::HeldMemory held;
  // A path of 5 levels costs 500 steps and, with 4-byte indices, 20 bytes held until the call
  // returns. If the steps cannot be paid, the memory is not asked for.
  if (!run_budget::chargeSteps(100 * levels) || !held.add(levels * sizeof(unsigned int))) return RTElement();
  tarvo::vector<unsigned int> indices(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0));
  if (!readPath(call, path, name, indices)) return RTElement();
  // The key text is decoded only after the path has been read, so when both are bad the path's
  // error is the one reported.
  const eth::FixedLengthBlob<82> key = extendedKey(text);
  TARVO_BAIL();
  // Only the low byte of depth reaches the routine: 256 becomes 0 and -1 becomes 255.
  const eth::FixedLengthBlob<82> derived = Derive(key, indices, static_cast<unsigned char>(depth & 0xFF));
  TARVO_BAIL();
  return keyText(derived);
}

// A signed transaction parsed, with or without the signer's 64-byte key.
RTElement parsed(const eth::Transaction& transaction) {
  // Callers pass the result of fromSignature straight in, so this is where a failed parse is
  // caught, before the transaction is converted.
  if (pending()) return RTElement();
  return transaction.toRTElement();
}

}  // namespace

RTElement _eth_public_from_private::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  if (!hasLength(key, 32, "private key")) return RTElement();
  // The 64-byte result has the length that _eth_address_from_public and _eth_compress_public
  // require, so it can be passed to them directly.
  const eth::FixedLengthBlob<64> pub = eth::public_from_private(key);
  TARVO_BAIL();
  return Create::NewBinary(pub.bytes());
}

RTElement _eth_address_from_public::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  if (!hasLength(key, 64, "public key")) return RTElement();
  const eth::FixedLengthBlob<20> address = eth::address_from_public_key(key);
  TARVO_BAIL();
  // The address is returned as its 20 raw bytes, not as hexadecimal text.
  return Create::NewBinary(address.bytes());
}

RTElement _eth_seed_from_mnemonic::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Text mnemonic = call.popStringArgument();
  TARVO_BAIL();
  // Normalised before hashing, as the Unicode built-ins do.
  if (!run_budget::chargeBytes(4 * uint64_t{mnemonic.length().v()})) return RTElement();
  const eth::FixedLengthBlob<64> seed = eth::seed_from_mnemonic(mnemonic, Text());
  TARVO_BAIL();
  return Create::NewBinary(seed.bytes());
}

RTElement _eth_seed_from_mnemonic_with_passphrase::evaluate(CallContext& call) {
  TARVO_ENTER(2);
  const Text mnemonic = call.popStringArgument();
  TARVO_BAIL();
  const Text passphrase = call.popStringArgument();
  TARVO_BAIL();
  // Pays 4 bytes for each byte of both texts: 100 and 20 bytes cost 480. The sum is widened to 64
  // bits first, so it cannot wrap at 32.
  if (!run_budget::chargeBytes(4 * (uint64_t{mnemonic.length().v()} + passphrase.length().v()))) return RTElement();
  const eth::FixedLengthBlob<64> seed = eth::seed_from_mnemonic(mnemonic, passphrase);
  TARVO_BAIL();
  return Create::NewBinary(seed.bytes());
}

RTElement _eth_generate_mnemonic::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const int64_t words = call.popIntegerArgument();
  TARVO_BAIL();
  // A negative count reads as a huge one: the interval refuses it.
  const Text phrase = eth::generate_mnemonic_phrase(static_cast<unsigned long>(words), call.context().packet());
  TARVO_BAIL();
  return Create::NewString(phrase);
}

RTElement _eth_generate_mnemonic_from_entropy::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes entropy = call.popBinaryArgument();
  TARVO_BAIL();
  // No packet is passed here, unlike in _eth_generate_mnemonic: the phrase is built from the bytes
  // the program supplies.
  const Text phrase = eth::generate_mnemonic_phrase(entropy);
  TARVO_BAIL();
  return Create::NewString(phrase);
}

RTElement _eth_extended_root_key_from_seed::evaluate(CallContext& call) {
  TARVO_ENTER(2);
  const Bytes seed = call.popBinaryArgument();
  TARVO_BAIL();
  const RTElement network = call.popArgument();
  TARVO_BAIL();
  // NIL and FALSE both leave this true, so leaving the network out selects a testnet key. Only the
  // two mainnet ids below turn it off; any other integer keeps it on.
  bool testnet = true;
  if (!network.isFalse() && !network.isNil()) {
    const int64_t chain = network.getInteger();
    TARVO_BAIL();
    testnet = chain != eth::MAINNET && chain != eth::EXPANSE_MAINNET;
  }
  // Tested after the network has been read, so a network that is not an integer is reported ahead
  // of a bad seed length.
  if (seed.length().v() != 64) {
    fail("Invalid length of seed. Expected: 64, actual: ", seed.length().v());
    return RTElement();
  }
  const eth::FixedLengthBlob<82> root = eth::root_extended_private_key_from_seed(seed, testnet);
  TARVO_BAIL();
  return keyText(root);
}

RTElement _eth_extract_private_from_extended::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Text text = call.popStringArgument();
  TARVO_BAIL();
  const eth::FixedLengthBlob<82> key = extendedKey(text);
  TARVO_BAIL();
  const eth::FixedLengthBlob<32> result = eth::extract_private_from_extended(key);
  TARVO_BAIL();
  return Create::NewBinary(result.bytes());
}

RTElement _eth_extract_public_from_extended::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Text text = call.popStringArgument();
  TARVO_BAIL();
  const eth::FixedLengthBlob<82> key = extendedKey(text);
  TARVO_BAIL();
  const eth::FixedLengthBlob<64> result = eth::extract_public_from_extended(key);
  TARVO_BAIL();
  return Create::NewBinary(result.bytes());
}

RTElement _eth_extended_public_from_extended_private::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Text text = call.popStringArgument();
  TARVO_BAIL();
  const eth::FixedLengthBlob<82> key = extendedKey(text);
  TARVO_BAIL();
  // The result is again an 82-byte extended key, so it goes back to text and can be fed to the
  // derivation built-ins.
  const eth::FixedLengthBlob<82> result = eth::extended_public_from_extended_private(key);
  TARVO_BAIL();
  return keyText(result);
}

RTElement _eth_derive_private_key::evaluate(CallContext& call) {
  return derive<eth::derive_private_key>(call, kName);
}

RTElement _eth_derive_public_key::evaluate(CallContext& call) {
  return derive<eth::derive_public_key>(call, kName);
}

RTElement _eth_hardened::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const int64_t index = call.popIntegerArgument();
  TARVO_BAIL();
  // Shifted as a 64-bit value, since 2^31 does not fit a 32-bit int.
  constexpr int64_t kHardened = int64_t{1} << 31;
  // The bound keeps the sum below within 32 bits: 44 becomes 2147483692, and the largest index,
  // 2147483647, becomes 4294967295, the largest that readPath accepts. A negative index gets the
  // same message.
  if (index < 0 || index >= kHardened) {
    fail("Number is to big. Expected to be less then 2^31");
    return RTElement();
  }
  return Create::NewInteger(index + kHardened);
}

RTElement _eth_sign::evaluate(CallContext& call) {
  TARVO_ENTER(3);
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  if (!hasLength(key, 32, "private key")) return RTElement();
  const RTElement dictionary = call.popArgument();
  TARVO_BAIL();
  const RTElement chainValue = call.popArgument();
  TARVO_BAIL();
  // Stays INVALID when the chain argument is NIL, which is how the legacy form is requested from
  // fromRTElement below.
  eth::CHAIN_ID chain = eth::INVALID;
  if (!chainValue.isNil()) {
    const int64_t id = chainValue.getInteger();
    TARVO_BAIL();
    // The legacy form is NIL's, never a number's.
    if (id < 0 || id == eth::INVALID) {
      fail("Unrecognized chain id: ", static_cast<long>(id));
      return RTElement();
    }
    // Despite its name this yields the chain id itself, not a yes or no; an error it raises is
    // caught by the next line.
    chain = eth::chainIdIsValid(static_cast<uint64_t>(id));
    TARVO_BAIL();
  }
  const eth::Transaction transaction = eth::Transaction::fromRTElement(dictionary, call.context(), chain);
  TARVO_BAIL();
  // The key's length was checked before the dictionary was even popped, so a transaction is never
  // built for a key of the wrong size.
  const Bytes signed_ = transaction.sign(key, call.context().packet());
  TARVO_BAIL();
  return Create::NewBinary(signed_);
}

RTElement _eth_parse_signature::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes raw = call.popBinaryArgument();
  TARVO_BAIL();
  return parsed(eth::Transaction::fromSignature(raw));
}

RTElement _eth_validate_and_parse_signature::evaluate(CallContext& call) {
  TARVO_ENTER(2);
  const Bytes raw = call.popBinaryArgument();
  TARVO_BAIL();
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  if (!hasLength(key, 64, "public key")) return RTElement();
  // The caller gives the 64-byte form, but fromSignature takes the 33-byte one, so the key is
  // converted first. A key that fails to convert ends the call before the transaction is parsed.
  const eth::FixedLengthBlob<33> compressed = eth::compress_public(key);
  TARVO_BAIL();
  return parsed(eth::Transaction::fromSignature(raw, compressed));
}

RTElement _rlp_decode::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes data = call.popBinaryArgument();
  TARVO_BAIL();
  // The decoder pays for the items it reads and makes: a refused header costs nothing more.
  uint64_t consumed = 0;
  const tarvo::Handle<RLP_ItemI> item = RLPdecode(data, consumed);
  // Must come before the item is dereferenced: after a failed decode the handle is not to be used.
  TARVO_BAIL();
  return item->toRTElement();
}

RTElement _eth_compress_public::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  // 64 bytes are the two 32-byte coordinates with no leading format byte; a 65-byte key that
  // carries one is refused.
  if (!hasLength(key, 64, "public key")) return RTElement();
  const eth::FixedLengthBlob<33> result = eth::compress_public(key);
  TARVO_BAIL();
  return Create::NewBinary(result.bytes());
}

RTElement _eth_decompress_public::evaluate(CallContext& call) {
  TARVO_ENTER(1);
  const Bytes key = call.popBinaryArgument();
  TARVO_BAIL();
  // 33 bytes are a leading byte that tells which of the two possible points is meant, then the
  // 32-byte x coordinate; y is worked out from them.
  if (!hasLength(key, 33, "compressed public key")) return RTElement();
  const eth::FixedLengthBlob<64> result = eth::decompress_public(key);
  TARVO_BAIL();
  return Create::NewBinary(result.bytes());
}

}  // namespace Primitives
