// BIP32 extended keys: the published test vectors 1 to 5, testnet versions, depth bytes,
// and the checks every operation makes of the key it is given.
#include "general/bip32.h"

#include <gtest/gtest.h>

#include <vector>

#include "general/base58.h"
#include "general/hash_calculator.h"
#include "support/error_state.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using eth::FixedLengthBlob;
using Key = FixedLengthBlob<82>;

// Used by key() and b58() to go between Base58 text and the 82 raw bytes.
const _codecmapping kMap{AlphaMap, Base58Map};
// The top bit of a child index marks a hardened step, so H + 2 is hardened child 2 and indexes
// below H are normal.
constexpr unsigned H = 0x80000000u;

// The 82 bytes are version (offset 0), depth (4), parent fingerprint (5), child number (9), chain
// code (13), a 33-byte key field (45) and the check value (78). The offsets passed to altered()
// and the substr() ranges below rely on this layout; in hex each offset doubles.
Key key(const std::string& base58) { return Key(Base58Decode(text(base58), kMap)); }
// Encodes the stored bytes as they are, check value included, so a wrong check value would show up
// as a different text.
std::string b58(const Key& k) { return str(Base58Encode(k.bytes(), kMap)); }

// An empty list gives an empty path, which the derivation functions take as "no step".
tarvo::vector<unsigned int> pathOf(std::initializer_list<unsigned> steps) {
  tarvo::vector<unsigned int> path(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0));
  for (unsigned s : steps) path.push_back(s);
  return path;
}

struct Step {
  // The full path from the master key, not the step from the previous entry.
  std::vector<unsigned> path;
  const char* xpub;
  const char* xprv;
};

// Both helpers need a clean error state on entry. expectRefused() clears the error it provokes, so
// calls can follow one another.
class Bip32Test : public ErrorStateTest {
 protected:
  // Each step from the master key with depth argument 0, privately and publicly.
  void expectChain(const Key& master, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      // The path is built anew for each step and derived from the master, so a wrong result in one
      // step does not carry over into the next.
      tarvo::vector<unsigned int> path = pathOf({});
      for (unsigned i : s.path) path.push_back(i);
      EXPECT_EQ(b58(eth::derive_private_key(master, path, 0)), s.xprv) << s.path.size();
      // The public call is also given the private master key. That is what lets it pass hardened
      // steps, which a public key cannot do.
      EXPECT_EQ(b58(eth::derive_public_key(master, path, 0)), s.xpub) << s.path.size();
      // ASSERT leaves only this helper, not the calling test; the remaining steps are skipped,
      // since a pending error could spoil them.
      ASSERT_FALSE(ErrorStack::instance().hasError()) << logText();
    }
  }
  void expectRefused(const Key& k, const std::string& message) {
    // A refused call returns a blob of zeros: 82 bytes are 164 hex digits.
    EXPECT_EQ(hex(eth::derive_public_key(k, pathOf({1}), 0)), std::string(164, '0'));
    // Searches for a part of the log, because the entry has more text around the message.
    EXPECT_NE(logText().find(message), std::string::npos) << message << "\n" << logText();
    // Without this the next refusal would find the old message still in the log.
    clearErrorState();
  }
};

TEST_F(Bip32Test, Vector1FromItsMasterKey) {
  // Its seed has 16 bytes: only a 64-byte seed is taken.
  FixedLengthBlob<64> seed(unhex("000102030405060708090A0B0C0D0E0F"));
  EXPECT_NE(logText().find("Expected length: 64, actual: 16"), std::string::npos);
  // Base58Decode returns an empty result while an error is pending, so key() below would fail
  // without this.
  clearErrorState();
  // The master key is read from its text because the 16-byte seed cannot be used to make it.
  Key master = key("xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  // The worked example of docs/key_crypto_forms.md.
  EXPECT_EQ(hex(master), "0488ADE4" "00" "00000000" "00000000"
                         "873DFF81C02F525623FD1FE5167EAC3A55A049DE3D314BB42EE227FFED37D508"
                         "00E8F32E723DECF4051AEFAC8E2C93C9C5B214313817CDB01A1494B917C8436B35" "E77E9D71");
  // The path mixes hardened and normal steps. Its last index, 1000000000, is still normal, being
  // below 2147483648. The empty path at the start checks the master key itself and its public
  // form.
  expectChain(master,
              {{{}, "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
                "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
               {{H}, "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
                "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
               {{H, 1}, "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
                "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
               {{H, 1, H + 2}, "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
                "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
               {{H, 1, H + 2, 2}, "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
                "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
               {{H, 1, H + 2, 2, 1000000000}, "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
                "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"}});
}

TEST_F(Bip32Test, Vector2FromItsSeed) {
  FixedLengthBlob<64> seed(unhex("FFFCF9F6F3F0EDEAE7E4E1DEDBD8D5D2CFCCC9C6C3C0BDBAB7B4B1AEABA8A5A29F9C999693908D8A8784817E7B"
                                 "7875726F6C696663605D5A5754514E4B484542"));
  // The second argument selects the network: false gives the main network's versions, true the
  // testnet ones checked further down.
  Key master = eth::root_extended_private_key_from_seed(seed, false);
  // H + 2147483647 is FFFFFFFF, the highest index that fits in 32 bits, so an overflow or a signed
  // conversion would show here.
  expectChain(master,
              {{{}, "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
                "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
               {{0}, "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
                "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
               {{0, H + 2147483647}, "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
                "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
               {{0, H + 2147483647, 1}, "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
                "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
               {{0, H + 2147483647, 1, H + 2147483646}, "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
                "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
               {{0, H + 2147483647, 1, H + 2147483646, 2}, "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
                "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"}});
  // Public derivation from the public master follows the normal steps; the hardened one fails.
  Key xpub = eth::extended_public_from_extended_private(master);
  // The same text as the public key of step {0} above, reached this time without the private key.
  EXPECT_EQ(b58(eth::derive_public_key(xpub, pathOf({0}), 0)),
            "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH");
  // Step 0 alone would succeed, but the hardened step after it fails the whole call: the result is
  // zeros, not the key reached so far.
  EXPECT_EQ(hex(eth::derive_public_key(xpub, pathOf({0, H}), 0)), std::string(164, '0'));
  EXPECT_NE(logText().find("Invalid extended key provided. Hardened key derivation is only possible with private keys."),
            std::string::npos);
  // The hardened failure is still pending and must be gone before the testnet keys are made.
  clearErrorState();
  // Testnet: the same key material under 04 35 83 94.
  Key tprv = eth::root_extended_private_key_from_seed(seed, true);
  EXPECT_EQ(hex(tprv).substr(0, 8), "04358394");
  // 148 digits from position 8 cover bytes 4 to 77, from the depth to the end of the key. The
  // check value is left out because it also covers the version and so differs between the
  // networks.
  EXPECT_EQ(hex(tprv).substr(8, 148), hex(master).substr(8, 148));
  EXPECT_EQ(hex(eth::extended_public_from_extended_private(tprv)).substr(0, 8), "043587CF");
  // The child has to take its version from the parent key, as derive_private_key is not told the
  // network.
  Key child = eth::derive_private_key(tprv, pathOf({0}), 0);
  EXPECT_EQ(hex(child).substr(0, 8), "04358394");
  // The expected value is the main network's child for step {0}, compared without version and
  // check value.
  EXPECT_EQ(hex(child).substr(8, 148), hex(key("xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt")).substr(8, 148));
}

TEST_F(Bip32Test, Vector3KeepsLeadingZeros) {
  FixedLengthBlob<64> seed(unhex("4B381541583BE4423346C643850DA4B320E46A87AE3D2A4E6DA11EBA819CD4ACBA45D239319AC14F863B8D5AB5"
                                 "A0D0C64D2E8A1E7D1457DF2E5A3C51C73235BE"));
  // A private key that starts with a zero byte must still be hashed as 32 bytes in a hardened
  // step. Dropping the zero would shift the hashed data and give a different child.
  expectChain(eth::root_extended_private_key_from_seed(seed, false),
              {{{}, "xpub661MyMwAqRbcEZVB4dScxMAdx6d4nFc9nvyvH3v4gJL378CSRZiYmhRoP7mBy6gSPSCYk6SzXPTf3ND1cZAceL7SfJ1Z3GC8vBgp2epUt13",
                "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6"},
               {{H}, "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPLPxSb7gwQN3ih19Zm4Y",
                "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L"}});
}

TEST_F(Bip32Test, Vector4FromItsMasterKey) {
  // A seed of 32 bytes is refused just like the 16 bytes of vector 1, so this chain also starts
  // from the master key's text.
  FixedLengthBlob<64> seed(unhex("3DDD5602285899A946114506157C7997E5444528F3003F6134712147DB19B678"));
  EXPECT_NE(logText().find("Expected length: 64, actual: 32"), std::string::npos);
  // Clears the length error before key() decodes the master key.
  clearErrorState();
  // Two hardened steps in a row, so the second hashes a derived private key and not the master's.
  expectChain(key("xprv9s21ZrQH143K48vGoLGRPxgo2JNkJ3J3fqkirQC2zVdk5Dgd5w14S7fRDyHH4dWNHUgkvsvNDCkvAwcSHNAQwhwgNMgZhLtQC63zxwhQmRv"),
              {{{H}, "xpub69AUMk3qDBi3uW1sXgjCmVjJ2G6WQoYSnNHyzkmdCHEhSZ4tBok37xfFEqHd2AddP56Tqp4o56AePAgCjYdvpW2PU2jbUPFKsav5ut6Ch1m",
                "xprv9vB7xEWwNp9kh1wQRfCCQMnZUEG21LpbR9NPCNN1dwhiZkjjeGRnaALmPXCX7SgjFTiCTT6bXes17boXtjq3xLpcDjzEuGLQBM5ohqkao9G"},
               {{H, H + 1}, "xpub6BJA1jSqiukeaesWfxe6sNK9CCGaujFFSJLomWHprUL9DePQ4JDkM5d88n49sMGJxrhpjazuXYWdMf17C9T5XnxkopaeS7jGk1GyyVziaMt",
                "xprv9xJocDuwtYCMNAo3Zw76WENQeAS6WGXQ55RCy7tDJ8oALr4FWkuVoHJeHVAcAqiZLE7Je3vZJHxspZdFHfnBEjHqU5hG1Jaj32dVoS6XLT1"}});
}

// A valid key with one field changed and its check value written again.
Key altered(const Key& k, unsigned offset, const std::string& bytesHex) {
  std::string h = hex(k);
  // Two digits stand for one byte, so offset 45 is digit 90. As many digits are replaced as are
  // given, which keeps the length at 82 bytes.
  h.replace(2 * offset, bytesHex.size(), bytesHex);
  Bytes b = unhex(h);
  unsigned char digest[32];
  SHA256Calculator sha;
  // The check value is the start of a double SHA-256 over the first 78 bytes.
  sha.update(b.raw_data(), 78);
  sha.digest(digest);
  // Starts a fresh hash, so that the second pass covers only the 32-byte digest of the first.
  sha.reset();
  sha.update(digest, 32);
  sha.digest(digest);
  // 156 digits are the 78 hashed bytes, followed by the first four digest bytes. With a matching
  // check value a refusal must come from the changed field and not from the checksum.
  return Key(unhex(h.substr(0, 156) + hex(digest, 4)));
}

TEST_F(Bip32Test, Vector5KeysAreRefusedExceptTheZeroDepthOnes) {
  Key xprv = key("xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  Key xpub = key("xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8");
  // The order of the secp256k1 group. Private keys run from 1 to n - 1, so zero and n are the
  // nearest values outside on either side.
  const std::string n = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
  // Offset 0 changes the version and offset 45 the key field. Swapping only the version leaves a
  // key of the wrong kind behind it: 02 or 03 where a private key needs 00, or 00 where a public
  // key needs 02 or 03. The last entry has a good prefix and fails only when the point is
  // imported.
  const std::pair<Key, std::string> refused[] = {
      {altered(xpub, 0, "0488ADE4"), "Invalid extended key: a private key must be 00 followed by a key in 1 to n - 1."},
      {altered(xprv, 0, "0488B21E"), "Invalid compressed public key: the prefix must be 02 or 03."},
      {altered(xpub, 45, "04"), "Invalid compressed public key: the prefix must be 02 or 03."},
      {altered(xprv, 45, "01"), "Invalid extended key: a private key must be 00 followed by a key in 1 to n - 1."},
      {altered(xpub, 45, "01"), "Invalid compressed public key: the prefix must be 02 or 03."},
      {altered(xprv, 0, "DEADBEEF"), "Unrecognized version(first 4 bytes) of the extended key."},
      {altered(xpub, 0, "00000000"), "Unrecognized version(first 4 bytes) of the extended key."},
      {altered(xprv, 45, "00" + std::string(64, '0')), "a key in 1 to n - 1."},
      {altered(xprv, 45, "00" + n), "a key in 1 to n - 1."},
      {altered(xpub, 45, "020000000000000000000000000000000000000000000000000000000000000007"),
       "Failed to import X9.63 into a public key."},
  };
  for (const auto& [k, message] : refused) expectRefused(k, message);
  // Changed directly and not through altered(), which would write a matching check value again.
  std::string badCheck = hex(xprv);
  // Digit 163 is the last of the check value. Choosing between '0' and '1' makes sure that it
  // really changes.
  badCheck[163] = badCheck[163] == '0' ? '1' : '0';
  expectRefused(Key(unhex(badCheck)), "Base58Check checksum mismatch");
  // Every operation checks first.
  eth::extract_private_from_extended(Key(unhex(badCheck)));
  // The returned key is ignored here; the log shows that extraction checks the key too, not just
  // derivation.
  EXPECT_NE(logText().find("Base58Check checksum mismatch"), std::string::npos);
  clearErrorState();

  // Zero depth with a parent fingerprint or a child number: the engine writes such keys.
  for (const Key& k : {altered(xpub, 5, "01020304"), altered(xpub, 9, "00000001")}) {
    // Offsets 5 and 9 set the parent fingerprint and the child number while the depth byte at
    // offset 4 stays zero.
    EXPECT_TRUE(eth::check_extended_key(k)) << logText();
    // Called only for its effect on the error state: such a key must also work as a parent.
    eth::derive_public_key(k, pathOf({1}), 0);
    EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
  }
}

TEST_F(Bip32Test, DepthWrapsAndEmptyPaths) {
  Key master = key("xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi");
  // The depth byte follows from the third argument, not from the key's own depth, which is 0 here.
  // One step from 255 wraps to 00, and two steps give 01.
  Key one = eth::derive_private_key(master, pathOf({1}), 255);
  Key two = eth::derive_private_key(master, pathOf({1, 2}), 255);
  EXPECT_EQ(hex(one).substr(8, 2), "00");
  EXPECT_EQ(hex(two).substr(8, 2), "01");
  // With no step to take, the depth argument 7 is not used: the key comes back unchanged, depth
  // byte 00 included.
  EXPECT_EQ(hex(eth::derive_private_key(master, pathOf({}), 7)), hex(master));
  // An empty path on the public side only turns the private key into its public form.
  EXPECT_EQ(hex(eth::derive_public_key(master, pathOf({}), 7)), hex(eth::extended_public_from_extended_private(master)));
  // Private and public derivation of a normal index meet.
  Key viaPublic = eth::derive_public_key(eth::extended_public_from_extended_private(master), pathOf({0x7FFFFFFF}), 0);
  // 7FFFFFFF is the last normal index. One route goes public first and then derives, the other
  // derives first and then goes public; they must agree in all 82 bytes, depth and fingerprint
  // included.
  Key viaPrivate = eth::extended_public_from_extended_private(eth::derive_private_key(master, pathOf({0x7FFFFFFF}), 0));
  EXPECT_EQ(hex(viaPublic), hex(viaPrivate));
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();

  // Extraction.
  Key xpub = eth::extended_public_from_extended_private(master);
  // The public key can be taken from either kind of extended key, with the same result.
  EXPECT_EQ(hex(eth::extract_public_from_extended(master)), hex(eth::extract_public_from_extended(xpub)));
  // A public extended key holds no private key, so the result is 32 zero bytes and an error.
  EXPECT_EQ(hex(eth::extract_private_from_extended(xpub)), std::string(64, '0'));
  EXPECT_NE(logText().find("Invalid extended key provided. Expected to be a private extended key."), std::string::npos);
  // Makes sure that the message looked for next comes from the derivation and not from the
  // extraction.
  clearErrorState();
  // Index 1 is normal and would work publicly; it is refused here because a private child needs a
  // private parent.
  eth::derive_private_key(xpub, pathOf({1}), 0);
  EXPECT_NE(logText().find("Invalid extended key provided. Required parent private key to derive a child private key."),
            std::string::npos);
}

}  // namespace
