// BIP39: the published English vectors (passphrase "TREZOR") from entropy to master key,
// Japanese vectors through NFKD, the length and count tables, entropy drawn per count, and
// the embedded word list against the published file's checksum.
#include "general/bip39.h"

#include <gtest/gtest.h>
#include <sodium/crypto_hash_sha256.h>

#include "general/base58.h"
#include "general/bip32.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"
#include "support/key_crypto_support.h"

namespace {

using namespace keytest;
using eth::FixedLengthBlob;

class Bip39Test : public ErrorStateTest {};

TEST_F(Bip39Test, EmbeddedWordListIsThePublishedOne) {
  std::string file;
  // Each word is followed by a line feed, the last one too, as in the published file. The digest
  // therefore depends on the order of the words as well as on their spelling.
  for (const char* word : eth::bip39_words) file += std::string(word) + "\n";
  unsigned char digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  EXPECT_EQ(hex(digest, 32), "2F5EED53A4727B4BF8880D8F3F199EFC90E58503646D9FF8EFF3A2ED3B24DBDA");
  // The first and last index are checked by name: 2048 words, so that 11 bits select one.
  EXPECT_STREQ(eth::bip39_words[0], "abandon");
  EXPECT_STREQ(eth::bip39_words[2047], "zoo");
}

TEST_F(Bip39Test, EnglishVectors) {
  struct Vector {
    // entropy and seed are hex, mnemonic is plain text and xprv is the Base58 form of the master
    // key.
    std::string entropy, mnemonic, seed, xprv;
  };
  // Entropy of 16 bytes is 128 bits plus 4 checksum bits, or 12 words of 11 bits; 32 bytes plus 8
  // checksum bits give 24 words. For 16 zero bytes the last word holds 7 zero bits and the
  // checksum 0011, which is index 3, "about".
  const Vector vectors[] = {
      {std::string(32, '0'), "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about",
       "C55257C360C07C72029AEBC1B53C05ED0362ADA38EAD3E3E9EFA3708E53495531F09A6987599D18264C1E1C92F2CF141630C7A3C4AB7C81B2F001698E7463B04",
       "xprv9s21ZrQH143K3h3fDYiay8mocZ3afhfULfb5GX8kCBdno77K4HiA15Tg23wpbeF1pLfs1c5SPmYHrEpTuuRhxMwvKDwqdKiGJS9XFKzUsAF"},
      {"7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F7F", "legal winner thank year wave sausage worth useful legal winner thank yellow",
       "2E8905819B8723FE2C1D161860E5EE1830318DBF49A83BD451CFB8440C28BD6FA457FE1296106559A3C80937A1C1069BE3A3A5BD381EE6260E8D9739FCE1F607",
       "xprv9s21ZrQH143K2gA81bYFHqU68xz1cX2APaSq5tt6MFSLeXnCKV1RVUJt9FWNTbrrryem4ZckN8k4Ls1H6nwdvDTvnV7zEXs2HgPezuVccsq"},
      {"80808080808080808080808080808080", "letter advice cage absurd amount doctor acoustic avoid letter advice cage above",
       "D71DE856F81A8ACC65E6FC851A38D4D7EC216FD0796D0A6827A3AD6ED5511A30FA280F12EB2E47ED2AC03B5C462A0358D18D69FE4F985EC81778C1B370B652A8",
       "xprv9s21ZrQH143K2shfP28KM3nr5Ap1SXjz8gc2rAqqMEynmjt6o1qboCDpxckqXavCwdnYds6yBHZGKHv7ef2eTXy461PXUjBFQg6PrwY4Gzq"},
      {std::string(32, 'F'), "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo wrong",
       "AC27495480225222079D7BE181583751E86F571027B0497B5B5D11218E0A8A13332572917F0F8E5A589620C6F15B11C61DEE327651A14C34E18231052E48C069",
       "xprv9s21ZrQH143K2V4oox4M8Zmhi2Fjx5XK4Lf7GKRvPSgydU3mjZuKGCTg7UPiBUD7ydVPvSLtg9hjp7MQTYsW67rZHAXeccqYqrsx8LcXnyd"},
      {"9E885D952AD362CAEB4EFE34A8E91BD2", "ozone drill grab fiber curtain grace pudding thank cruise elder eight picnic",
       "274DDC525802F7C828D8EF7DDBCDC5304E87AC3535913611FBBFA986D0C9E5476C91689F9C8A54FD55BD38606AA6A8595AD213D4C9C9F9ACA3FB217069A41028",
       "xprv9s21ZrQH143K2oZ9stBYpoaZ2ktHj7jLz7iMqpgg1En8kKFTXJHsjxry1JbKH19YrDTicVwKPehFKTbmaxgVEc5TpHdS1aYhB2s9aFJBeJH"},
      {std::string(64, '0'),
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
       "abandon abandon abandon abandon abandon abandon abandon abandon art",
       "BDA85446C68413707090A52022EDD26A1C9462295029F2E60CD7C4F2BBD3097170AF7A4D73245CAFA9C3CCA8D561A7C3DE6F5D4A10BE8ED2A5E608D68F92FCC8",
       "xprv9s21ZrQH143K32qBagUJAMU2LsHg3ka7jqMcV98Y7gVeVyNStwYS3U7yVVoDZ4btbRNf4h6ibWpY22iRmXq35qgLs79f312g2kj5539ebPM"},
      {std::string(64, 'F'),
       "zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo zoo vote",
       "DD48C104698C30CFE2B6142103248622FB7BB0FF692EEBB00089B32D22484E1613912F0A5B694407BE899FFD31ED3992C456CDF60F5D4564B8BA3F05A69890AD",
       "xprv9s21ZrQH143K2WFF16X85T2QCpndrGwx6GueB72Zf3AHwHJaknRXNF37ZmDrtHrrLSHvbuRejXcnYxoZKvRquTPyp2JiNG3XcjQyzSEgqCB"},
  };
  const _codecmapping map{AlphaMap, Base58Map};
  for (const Vector& v : vectors) {
    EXPECT_EQ(str(eth::generate_mnemonic_phrase(unhex(v.entropy))), v.mnemonic);
    // The seed is made from the listed mnemonic and not from the phrase generated above, so an
    // error in one stage does not spread to the next.
    FixedLengthBlob<64> seed = eth::seed_from_mnemonic(text(v.mnemonic), text("TREZOR"));
    EXPECT_EQ(hex(seed), v.seed);
    // false selects the main network, to which the listed keys belong.
    EXPECT_EQ(str(Base58Encode(eth::root_extended_private_key_from_seed(seed, false).bytes(), map)), v.xprv);
  }
  // An empty passphrase: the salt is "mnemonic" alone (hashlib.pbkdf2_hmac).
  EXPECT_EQ(hex(eth::seed_from_mnemonic(text(vectors[0].mnemonic), text(""))),
            "5EB00BBDDCF069084889A8AB9155568165F5C453CCB85E70811AAED6F6DA5FC19A5AC40B389CD370D086206DEC8AA6C43DAEA6690F20AD3D8D48B2D2CE9E38E4");
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

TEST_F(Bip39Test, JapaneseVectorsThroughNfkd) {
  // From test/tools/bip39_reference.py over the published Japanese list (words joined by
  // U+3000); the first seed is the one the published Japanese vectors give.
  const std::string passphrase = "E38D465FFC2BBD60153514B056A84CF9DC38D95FCF79DC67AA2F9535D8382A6066B53779CC796478D52DEA293F";
  std::string aikokushin = "E38182E38184E38193E3818FE38197E38293E38080";
  std::string mnemonic;
  // The repeated word ends with its U+3000 separator, so the twelfth word can be appended directly
  // and the sentence ends without one.
  for (int i = 0; i < 11; ++i) mnemonic += aikokushin;
  const std::string decomposed = mnemonic + "E38182E3818AE3819DE38299E38289";  // あおそ + U+3099 + ら
  const std::string composed = mnemonic + "E38182E3818AE3819EE38289";        // あおぞら
  // One seed serves both spellings. NFKD splits the composed character into base and mark, and
  // turns U+3000 into a plain space, before the text is hashed.
  const std::string seed =
      "A262D6FB6122ECF45BE09C50492B31F92E9BEB7D9A845987A02CEFDA57A15F9C467A17872029A9E92299B5CBDF306E3A0EE620245CBD508959B6CB7CA637BD55";
  for (const std::string& m : {decomposed, composed}) {
    Bytes raw = unhex(m), pass = unhex(passphrase);
    // Built from pointer and length, since the hex has been turned into raw UTF-8 bytes.
    Text mt(reinterpret_cast<const char*>(raw.raw_data()), raw.length(), tarvo::allocator());
    Text pt(reinterpret_cast<const char*>(pass.raw_data()), pass.length(), tarvo::allocator());
    EXPECT_EQ(hex(eth::seed_from_mnemonic(mt, pt)), seed);
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
  // Text that is not UTF-8 is refused.
  Text bad("\xC3\x28", tarvo::int_e<unsigned int>(2), tarvo::allocator());
  // C3 opens a two-byte sequence, but 28 is not a continuation byte. The refusal gives 64 zero
  // bytes, which are 128 hex digits.
  EXPECT_EQ(hex(eth::seed_from_mnemonic(bad, text(""))), std::string(128, '0'));
  EXPECT_NE(logText().find("Invalid UTF-8 encoding."), std::string::npos) << logText();
}

TEST_F(Bip39Test, LengthAndCountTables) {
  // Empty, one below the range and one above it. 15 and 33 are not divisible by 4 either, yet the
  // interval message is expected, so the range is checked first.
  for (unsigned n : {0u, 15u, 33u}) {
    EXPECT_EQ(eth::generate_mnemonic_phrase(raw(std::string(n, 'a'))).length().v(), 0u);
    EXPECT_NE(logText().find("Invalid entropy length. Expected within the interval from 16 to 32 bytes."),
              std::string::npos);
    clearErrorState();
  }
  // 18 lies within the range, which leaves divisibility as the only reason to refuse.
  eth::generate_mnemonic_phrase(raw(std::string(18, 'a')));
  EXPECT_NE(logText().find("Invalid entropy length. Expected to be divisible by 4."), std::string::npos);
  clearErrorState();

  // One source for the whole test; its drawn() count shows how many bytes each call takes.
  TestRandomness random;
  // Neither count is divisible by 3, so here too the range has to be checked before divisibility.
  for (unsigned long words : {11ul, 25ul}) {
    eth::generate_mnemonic_phrase(words, random);
    EXPECT_NE(logText().find("Invalid number of words. Required within the interval 12 to 24"), std::string::npos);
    clearErrorState();
  }
  eth::generate_mnemonic_phrase(13, random);
  EXPECT_NE(logText().find("Invalid number of words. Required to be divisible by 3."), std::string::npos);
  clearErrorState();
  EXPECT_EQ(random.drawn(), 0u);  // refused counts draw nothing

  // Three words carry 33 bits, of which 32 are entropy and one is checksum. The bytes drawn are
  // therefore words / 3 * 4: 12 words need 16 and 24 need 32.
  const std::pair<unsigned long, size_t> table[] = {{12, 16}, {15, 20}, {18, 24}, {21, 28}, {24, 32}};
  for (const auto& [words, bytes] : table) {
    // The counter runs on through the loop, so only the difference belongs to this call.
    const size_t before = random.drawn();
    std::string m = str(eth::generate_mnemonic_phrase(words, random));
    EXPECT_EQ(random.drawn() - before, bytes);
    // Single spaces separate the words, so there is one word more than there are spaces.
    EXPECT_EQ(static_cast<unsigned long>(std::count(m.begin(), m.end(), ' ') + 1), words);
  }
  // The same count twice gives two sentences; a replay gives the first again.
  TestRandomness replay;
  std::string first = str(eth::generate_mnemonic_phrase(12, replay));
  // The same source moves on between the calls, so the second sentence is made from new bytes.
  EXPECT_NE(str(eth::generate_mnemonic_phrase(12, replay)), first);
  TestRandomness again;
  // A new TestRandomness starts the same sequence again, so equal bytes must give an equal
  // sentence.
  EXPECT_EQ(str(eth::generate_mnemonic_phrase(12, again)), first);
  // Checked before the failure provoked below, which leaves an error behind.
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();

  // The count of 12 is valid, so the missing entropy is the only cause of the empty phrase and the
  // error.
  random.setEntropy(false);
  EXPECT_EQ(eth::generate_mnemonic_phrase(12, random).length().v(), 0u);
  EXPECT_NE(logText().find("Requesting secure entropy when none was supplied in this transaction"), std::string::npos);
}

TEST_F(Bip39Test, AnyTextGivesASeed) {
  // Neither the words nor their checksum are checked when a seed is made: a mistyped sentence
  // gives another seed and no error.
  FixedLengthBlob<64> a = eth::seed_from_mnemonic(text("not a mnemonic at all"), text(""));
  // An empty mnemonic with an empty passphrase is accepted as well.
  FixedLengthBlob<64> b = eth::seed_from_mnemonic(text(""), text(""));
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
  EXPECT_NE(hex(a), hex(b));
  // The HMAC key at the block size and either side of it (hashlib.pbkdf2_hmac, salt "mnemonic").
  const struct {
    // HMAC-SHA512 pads a key of up to 128 bytes with zeros and hashes a longer one first, so 128
    // and 129 take different routes.
    unsigned length;
    const char* seed;
  } keys[] = {
      {0, "4ED8D4B17698DDEAA1F1559F152F87B5D472F725CA86D341BD0276F1B61197E21DD5A391F9F5ED7340FF4D4513AAB9CCE44F9497A5E7ED85FD818876B6EB402E"},
      {128, "8C35E20721A13B247ACD20512394DFFE38D040BFEF71AE07837CE78A1C47D8807DF89028318E0A8E5F6C17E6A2EE174C378F0071D053246F687A1C388FFB6F4C"},
      {129, "3AC8FF47F24793B8A5FCE9E56A68FD8CCC9E8E8E6A6AC36ECEEF40BB372E8C373047FDE300E613AD43B186351A67BD68C17C9C6DD8D86C779ADBA74C33851BB2"},
  };
  for (const auto& k : keys) {
    std::string password;
    // Runs through 'a' to 'z' repeatedly, so the 128-byte password ends in 'x' (127 % 26 is 23).
    for (unsigned i = 0; i < k.length; ++i) password += char('a' + i % 26);
    EXPECT_EQ(hex(eth::seed_from_mnemonic(text(password), text(""))), k.seed) << k.length;
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
}

// The NFKD forms of mnemonic and passphrase are made on the current allocator: none of
// their memory (code points, the sorted run of marks, the text) goes back holding them.
TEST_F(Bip39Test, SeedLeavesNoCopyOfItsTextInFreedMemory) {
  // Both texts are made before the inspecting allocator is current, so their own buffers do not
  // count as freed blocks.
  const Text mnemonic = text("legal winner thank year wave sausage worth useful legal winner thank yellow");
  // 70 pairs of U+0301 (class 230) and U+0316 (class 220): a run long enough to be sorted
  // through a scratch copy, after which the U+0316 come first, side by side.
  std::string marks = "x";
  // The marks alternate in the input, so two U+0316 side by side can only come from the sorted
  // form. That makes the pair a sure sign of working memory.
  for (int i = 0; i < 70; ++i) marks += "\xCC\x81\xCC\x96";
  const Text passphrase = text(marks);
  // Computed on the ordinary allocator first, to show later that the allocator does not change the
  // seed.
  const std::string expected = hex(eth::seed_from_mnemonic(mnemonic, passphrase));

  auto* inspector = new InspectingAllocator();
  // Declared outside the block below, so that it is still there when m_freed is read.
  tarvo::allocator handle(inspector);
  {
    // Limits the recording to this one derivation.
    AllocatorScope scope(inspector);
    EXPECT_EQ(hex(eth::seed_from_mnemonic(mnemonic, passphrase)), expected);
  }
  EXPECT_FALSE(ErrorStack::instance().hasError()) << logText();
  // With no freed block recorded, the search below would pass without having checked anything.
  ASSERT_FALSE(inspector->m_freed.empty());
  // The code points are 32-bit little-endian values: 'l' is 6C 00 00 00 and U+0316 is 16 03 00 00.
  // They contain zero bytes, so these needles need an explicit length; five letters take 20 bytes.
  const std::string needles[] = {
      "legal winner thank",                                // the text
      std::string("l\0\0\0e\0\0\0g\0\0\0a\0\0\0l\0\0\0", 20),  // its code points
      "\xCC\x96\xCC\x96",                                  // the ordered marks as text
      std::string("\x16\x03\0\0\x16\x03\0\0", 8),          // and as code points
  };
  // Looks for each needle in each block. A hit reports only the block's size, and the search goes
  // on, so one run shows the remaining hits too.
  for (const InspectingAllocator::Freed& freed : inspector->m_freed)
    for (const std::string& needle : needles)
      EXPECT_EQ(freed.bytes.find(needle), std::string::npos) << "a block of " << freed.bytes.size() << " bytes";
}

}  // namespace
