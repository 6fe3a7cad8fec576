// Legacy and EIP-155 transactions: the published EIP-155 example, v for the chains, the
// strict parser's refusals, and r with a leading zero byte.
#include "general/ethereum_transaction.h"

#include <gtest/gtest.h>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "eval/eval_context.h"
#include "eval/packet.h"
#include "general/rlp.h"
#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using eth::FixedLengthBlob;
using eth::Transaction;

// The private key of the example; signerKey() derives the public key from it, and each signature
// made below uses it.
const std::string kKey = "4646464646464646464646464646464646464646464646464646464646464646";
// The 20-byte address belonging to kKey, in upper case because hex() writes upper case and the
// tests compare strings.
const std::string kSigner = "9D8A62F656A8D1615C1294FD71E9CFB3E4855A4F";
// The EIP-155 example: nonce 9, 20 gwei, 21000 gas, to 0x35..35, 1 ether, chain 1.
const std::string kRaw =
    "F86C098504A817C800825208943535353535353535353535353535353535353535880DE0B6B3A76400008025A028EF61340BD939BC2195"
    "FE537567866003E1A15D3C71FF63E1590620AA636276A067CBE9D8997F761AECB703304B3800CCF555C9F3DC64214B297FB1966A3B6D83";

std::string recipientHex() {
  std::string h;
  for (int i = 0; i < 20; ++i) h += "35";
  return h;
}

// The example's six unsigned fields, in the order nonce, gas price, gas limit, recipient, value,
// data. Integers are given without leading zero bytes: 0x5208 is 21000. The chain is a parameter
// so that the same fields can be signed for different chains, or without one by passing INVALID.
Transaction eipExample(eth::CHAIN_ID chain) {
  return Transaction(unhex("09"), unhex("04A817C800"), unhex("5208"), unhex(recipientHex()), unhex("0DE0B6B3A7640000"),
                     Bytes(), chain);
}

FixedLengthBlob<32> key32(const std::string& h) { return FixedLengthBlob<32>(unhex(h)); }

class EthereumTransactionTest : public ErrorStateTest {
 protected:
  // Gives the 33-byte compressed form, which the two-argument fromSignature takes to check the
  // signature.
  FixedLengthBlob<33> signerKey() { return eth::compress_public(eth::public_from_private(key32(kKey))); }
  // A refusal shows as an unsigned transaction plus the message in the log. The state is cleared
  // at the end so that one test can chain many refusals; otherwise the next parse would start with
  // an error pending and could match an older text.
  void expectRefused(const Bytes& raw, const std::string& message) {
    Transaction t = Transaction::fromSignature(raw);
    EXPECT_FALSE(t.isSigned);
    EXPECT_NE(logText().find(message), std::string::npos) << hex(raw) << "\n" << logText();
    clearErrorState();
  }
};

TEST_F(EthereumTransactionTest, Eip155ExampleHashAndParse) {
  // Under EIP-155 the signed hash also covers the chain id, so this value holds for these six
  // fields on chain 1 only.
  EXPECT_EQ(hex(eipExample(eth::MAINNET).signingHash()),
            "DAF5A779AE972F972197303D7B574746C7EF83EADAC0F2791AD23DB92E4C8E53");
  for (bool verify : {false, true}) {
    // Parsing with and without the expected key must give the same transaction; the key adds a
    // check and changes no field.
    Transaction t = verify ? Transaction::fromSignature(unhex(kRaw), signerKey()) : Transaction::fromSignature(unhex(kRaw));
    ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
    EXPECT_TRUE(t.isSigned);
    EXPECT_EQ(t.chain, eth::MAINNET);
    EXPECT_EQ(eth::chainIdToString(t.chain).compare(text("MAINNET")), 0);
    EXPECT_EQ(hex(t.signer), kSigner);
    // 0x25 is 37 = 35 + 2 * 1 + 0, which is chain 1 with parity 0.
    EXPECT_EQ(hex(t.v), "25");
    EXPECT_EQ(hex(t.recipient), recipientHex());
    EXPECT_EQ(hex(t.value), "0DE0B6B3A7640000");
  }
  // Another key does not verify.
  Transaction::fromSignature(unhex(kRaw), eth::compress_public(eth::public_from_private(key32(std::string(63, '0') + "1"))));
  // Key 1 is a valid key and the bytes are well formed, so it is the comparison with the signature
  // that fails.
  EXPECT_NE(logText().find("Signature verification failed."), std::string::npos);
}

TEST_F(EthereumTransactionTest, VForEachChainAndBothParities) {
  // The second number is v for parity 0: 27 without a chain, otherwise 35 + 2 * chain id. That
  // gives 37 for chain 1 and 35 + 84 = 119 for chain 42. Parity 1 adds one.
  const std::pair<eth::CHAIN_ID, unsigned> chains[] = {{eth::INVALID, 27}, {eth::MAINNET, 37}, {eth::KOVAN, 119}};
  for (const auto& [chain, base] : chains) {
    bool seen[2] = {false, false};
    TestRandomness random("parity " + std::to_string(base));
    // The caller cannot choose the parity, so signing repeats with fresh random data until both
    // have appeared. Were the parities even coin flips, 40 tries would miss one of them about once
    // in 2^39 runs.
    for (int i = 0; i < 40 && !(seen[0] && seen[1]); ++i) {
      Bytes raw = eipExample(chain).sign(key32(kKey), random);
      Transaction t = Transaction::fromSignature(raw);
      ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
      // The largest v here is 120, which fits one byte. This must hold before the next line reads
      // byte 0 as the whole of v.
      ASSERT_EQ(t.v.length().v(), 1u);
      const unsigned v = t.v.raw_data()[0];
      // This has to be an ASSERT: v - base is the index into the two-element array below, and
      // being unsigned it would wrap to a huge number for a v under base.
      ASSERT_TRUE(v == base || v == base + 1) << v;
      seen[v - base] = true;
      EXPECT_EQ(hex(t.signer), kSigner);
      EXPECT_EQ(t.chain, chain);
      Transaction verified = Transaction::fromSignature(raw, signerKey());
      EXPECT_EQ(hex(verified.signer), kSigner);
    }
    EXPECT_TRUE(seen[0] && seen[1]) << base;
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(EthereumTransactionTest, AnRWithALeadingZeroIsWrittenMinimalAndRoundTrips) {
  // Extra data chosen by secp256k1_reference.py: r = 00390F0C...95D109.
  FixedRandomness random(unhex("3C" + std::string(62, '0')));
  Bytes raw = eipExample(eth::MAINNET).sign(key32(kKey), random);
  Transaction t = Transaction::fromSignature(raw);
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  // These are 62 digits, so 31 bytes: RLP integers carry no leading zero byte, and the parser
  // keeps r as it was written. Both forms of fromSignature must still reach the right signer from
  // the short r.
  EXPECT_EQ(hex(t.r), "390F0CFDF054C16D88F07C008FC591869E646CE829836C24DC4BD83595D109");
  EXPECT_EQ(hex(t.s), "2EC90B76DF258FE0BA26583993E8E486067EE8AE71C5090171E20E2D47E060CE");
  EXPECT_EQ(hex(t.signer), kSigner);
  EXPECT_EQ(hex(Transaction::fromSignature(raw, signerKey()).signer), kSigner);
}

// The example with its last three items replaced.
Bytes rawWith(const Bytes& v, const Bytes& r, const Bytes& s, int extraItems = 0) {
  // Encodes the items exactly as handed in, without the checks that sign and the parser apply, so
  // that a test can build well-formed RLP around a faulty v, r or s.
  tarvo::Handle<RLP_ItemList> list = makeRLPList();
  for (const char* f : {"09", "04A817C800", "5208"}) list->push(makeRLPString(unhex(f).raw_data(), unhex(f).length().v()));
  Bytes to = unhex(recipientHex()), value = unhex("0DE0B6B3A7640000");
  list->push(makeRLPString(to.raw_data(), 20));
  list->push(makeRLPString(value.raw_data(), 8));
  // The empty data field, encoded as the single byte 80 that stands just before v in kRaw.
  list->push(makeRLPString(nullptr, 0));
  // Nothing is trimmed here: a v of 0025 goes in as two bytes, which the refusal tests depend on.
  for (const Bytes* b : {&v, &r, &s}) list->push(makeRLPString(b->raw_data(), b->length().v()));
  // One extra item gives a list of ten that is still valid RLP, so only the item count can be at
  // fault.
  for (int i = 0; i < extraItems; ++i) list->push(makeRLPString(nullptr, 0));
  return list->encode();
}

TEST_F(EthereumTransactionTest, StrictParserRefusals) {
  const Bytes r = unhex("28EF61340BD939BC2195FE537567866003E1A15D3C71FF63E1590620AA636276");
  const Bytes s = unhex("67CBE9D8997F761AECB703304B3800CCF555C9F3DC64214B297FB1966A3B6D83");
  // The control for the cases below: with the true v, r and s the builder gives kRaw itself, so
  // each refusal comes from the one item that was changed.
  ASSERT_EQ(hex(rawWith(unhex("25"), r, s)), kRaw);

  expectRefused(unhex(kRaw + "00"), "Invalid signed transaction: 1 bytes follow the transaction");
  // 8180 is the canonical encoding of the one-byte string 80. It decodes without error but is no
  // list, while C0 further down is a list with no items.
  expectRefused(unhex("8180"), "Invalid signed transaction: expected a list of nine byte strings");
  expectRefused(rawWith(unhex("25"), r, s, 1), "expected a list of nine byte strings");
  expectRefused(unhex("C0"), "expected a list of nine byte strings");
  // Non-canonical RLP: the list in long form with a leading zero length byte.
  std::string longForm = "F9006C" + kRaw.substr(4);
  // F8 6C announces the length 108 in one byte, F9 00 6C the same length in two. The payload is
  // untouched, so only the header can be refused.
  expectRefused(unhex(longForm), "RLPdecode: non-canonical length with a leading zero byte");

  // The first two values lie between the chainless 27 and 28 and the first chain value, 35. From
  // 35 on the chain is (v - 35) / 2, rounded down: 0x23 and 0x24 give 0, 0x31 = 49 gives 7, and
  // 0x0125 = 293 gives 129. The last three break the form of the integer: a leading zero, no bytes
  // at all, and nine bytes.
  const std::pair<std::string, std::string> badV[] = {
      {"1D", "Invalid v value: 29"},
      {"22", "Invalid v value: 34"},
      {"23", "Unrecognized chain id: 0"},
      {"24", "Unrecognized chain id: 0"},
      {"31", "Unrecognized chain id: 7"},
      {"0125", "Unrecognized chain id: 129"},
      {"0025", "Invalid v value: not a canonical integer of 1 to 8 bytes"},
      {"", "Invalid v value: not a canonical integer of 1 to 8 bytes"},
      {"010000000000000025", "Invalid v value: not a canonical integer of 1 to 8 bytes"},
  };
  for (const auto& [v, message] : badV) expectRefused(rawWith(unhex(v), r, s), message);

  const std::string rsMessage = "Invalid signature: r and s must be canonical integers of 1 to 32 bytes";
  // Three ways to break the same rule: a leading zero byte, an empty s, and, with the 01 prefix,
  // 33 bytes that have no leading zero and fail by length alone.
  expectRefused(rawWith(unhex("25"), unhex("00" + hex(r)), s), rsMessage);
  expectRefused(rawWith(unhex("25"), r, Bytes()), rsMessage);
  expectRefused(rawWith(unhex("25"), unhex("01" + hex(r)), s), rsMessage);
  // Above half the order, n itself included: a high s would make a second transaction.
  expectRefused(rawWith(unhex("25"), r, unhex("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141")),
                "Invalid s value: above half the curve order");
  // Half the order ends in 20A0, so this value, one higher, is the smallest s that has to be
  // refused.
  expectRefused(rawWith(unhex("25"), r, unhex("7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF5D576E7357A4501DDFE92F46681B20A1")),
                "Invalid s value: above half the curve order");
}

TEST_F(EthereumTransactionTest, ChainTableChecks) {
  EXPECT_EQ(eth::chainIdIsValid(42), eth::KOVAN);
  EXPECT_FALSE(ErrorStack::instance().hasError());
  // INVALID doubles as the failure value, so callers need the pending error to tell a refused id.
  EXPECT_EQ(eth::chainIdIsValid(0), eth::INVALID);
  EXPECT_NE(logText().find("Unrecognized chain id: 0"), std::string::npos);
  clearErrorState();
  EXPECT_EQ(eth::chainIdToString(eth::INVALID).length().v(), 0u);
  EXPECT_NE(logText().find("ASSERT_FAILED: Internal error: chain id 'INVALID' unexpected here."), std::string::npos);
}

// The entry under a STRING key: BINARY as hex, STRING as its text, absent as "-".
std::string entry(const RTElement& dict, const char* key) {
  // BINARY is tested first, so an empty field gives an empty text and stays distinct from the "-"
  // of an absent key. Whatever is neither BINARY nor nil is read as a STRING.
  const RTElement v = D_ImmutableDictionary::lookup(dict, Create::NewString(key));
  if (v.matchDomain(D_Binary::instance())) return hex(v.getBinary());
  if (v.isNil()) return "-";
  const tarvo::basic_string<char> t = v.getString();
  return std::string(t.raw_data(), t.length().v());
}

class TransactionValueTest : public EthereumTransactionTest {
 protected:
  // Declared before the context, which is constructed from it; members are initialised in the
  // order of their declaration.
  Packet packet;
  EvalContext context{packet, true};

  // Replaces the value when the key is already there. The given dictionary stays as it was: the
  // refusal test still expects no "to" in its rendered value after building another from it.
  RTElement with(const RTElement& dict, const char* key, const RTElement& value) {
    return D_ImmutableDictionary::immutableAdd(dict, Create::NewString(key), value);
  }
};

TEST_F(TransactionValueTest, ParsedEip155ExampleAsAValue) {
  const RTElement dict = Transaction::fromSignature(unhex(kRaw)).toRTElement();
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  ASSERT_TRUE(dict.matchDomain(D_ImmutableDictionary::instance()));
  EXPECT_FALSE(D_ImmutableDictionary::data(dict).IsArray);
  // The six fields plus v, r, s, signer and chain. The table below has a twelfth row, "to", to
  // show that the rendering does not use that key.
  EXPECT_EQ(D_ImmutableDictionary::size(dict), 11u);
  const std::pair<const char*, std::string> expected[] = {
      {"nonce", "09"},
      {"gasPrice", "04A817C800"},
      {"gasLimit", "5208"},
      {"recipient", recipientHex()},
      {"value", "0DE0B6B3A7640000"},
      {"data", ""},
      {"v", "25"},
      {"r", "28EF61340BD939BC2195FE537567866003E1A15D3C71FF63E1590620AA636276"},
      {"s", "67CBE9D8997F761AECB703304B3800CCF555C9F3DC64214B297FB1966A3B6D83"},
      {"signer", kSigner},
      {"chain", "MAINNET"},
      {"to", "-"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(entry(dict, key), value) << key;

  // Unsigned and without a chain: the six fields only.
  const RTElement plain = eipExample(eth::INVALID).toRTElement();
  EXPECT_EQ(D_ImmutableDictionary::size(plain), 6u);
  for (const char* key : {"r", "s", "v", "signer", "chain"}) EXPECT_EQ(entry(plain, key), "-") << key;
  EXPECT_EQ(entry(plain, "recipient"), recipientHex());
}

TEST_F(TransactionValueTest, ReadingRefusesAnythingButBinaryInKeyOrder) {
  // The rendering names the recipient "recipient"; reading wants "to".
  const RTElement rendered = eipExample(eth::INVALID).toRTElement();
  // A value that could be read in full, so each case below fails only through the entries it
  // spoils.
  const RTElement complete = with(rendered, "to", Create::NewBinary(unhex(recipientHex())));
  const std::pair<RTElement, std::string> cases[] = {
      {rendered, "%%NIL"},
      {with(complete, "gasLimit", RTElement()), "%%NIL"},
      // "nonce" comes first: its STRING is reported, not the missing "gasLimit".
      {with(with(complete, "gasLimit", RTElement()), "nonce", Create::NewString("9")), "STRING"},
      {with(complete, "data", Create::NewInteger(0)), "INTEGER"},
  };
  for (const auto& [value, name] : cases) {
    Transaction t = Transaction::fromRTElement(value, context, eth::MAINNET);
    // The transaction comes back empty even where the nonce itself was readable, so a refused
    // value never yields half-filled fields.
    EXPECT_EQ(t.nonce.length().v(), 0u);
    const std::string log = logText();
    const std::string message = "Invalid value domain. Expected binary, but observed: ";
    EXPECT_NE(log.find(message + name), std::string::npos) << name << "\n" << log;
    // Looks for a second report after the first. In the case with a bad "nonce" and a bad
    // "gasLimit" one would appear if reading went on after the first failure.
    EXPECT_EQ(log.find(message, log.find(message) + 1), std::string::npos) << "reported once: " << log;
    clearErrorState();
  }
}

TEST_F(TransactionValueTest, ReadSignParseRoundTrip) {
  // This value carries no chain; the chain comes from the argument of fromRTElement.
  const RTElement value = with(eipExample(eth::INVALID).toRTElement(), "to", Create::NewBinary(unhex(recipientHex())));
  Transaction t = Transaction::fromRTElement(value, context, eth::MAINNET);
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  EXPECT_FALSE(t.isSigned);
  // The hash of the published example again, which shows that all the fields and the chain arrived
  // unchanged.
  EXPECT_EQ(hex(t.signingHash()), "DAF5A779AE972F972197303D7B574746C7EF83EADAC0F2791AD23DB92E4C8E53");
  TestRandomness random("round trip");
  const Bytes raw = t.sign(key32(kKey), random);
  const RTElement parsed = Transaction::fromSignature(raw).toRTElement();
  ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
  // The recipient is left out because it is read under "to" but rendered under "recipient"; it is
  // checked separately below.
  for (const char* key : {"nonce", "gasPrice", "gasLimit", "value", "data"}) EXPECT_EQ(entry(parsed, key), entry(value, key)) << key;
  EXPECT_EQ(entry(parsed, "recipient"), recipientHex());
  EXPECT_EQ(entry(parsed, "signer"), kSigner);
  EXPECT_EQ(entry(parsed, "chain"), "MAINNET");
}

}  // namespace
