// Ed25519 built-ins: the RFC 8032 vectors from seed to signature, key texts with and
// without PEM lines, signature lengths, and no key text in any message.
#include <sodium.h>

#include <string>
#include <vector>

#include "crypto_call.h"

namespace {

enum Index { kSign, kVerify, kCreateKey };

// libsodium's Base64, the reference the built-ins must agree with.
std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

struct Rfc8032 {
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, TEST 1 to TEST 3.
const Rfc8032 kRfc8032[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe"
     "24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302a"
     "eeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed2"
     "8dc027beceea1ec40a"},
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Ed25519 : public CryptoCall {
 protected:
  RTElement ed(int index, std::initializer_list<RTElement> arguments) { return call(10, index, arguments); }
  // Entries 0 and 1 of the key pair of a seed, as texts.
  std::pair<std::string, std::string> keyPair(const std::string& seedHex) {
    const RTElement pair = ed(kCreateKey, {Str(seedHex)});
    EXPECT_FALSE(failed()) << logText();
    return {textOfValue(pair[0]), textOfValue(pair[1])};
  }
  void reset() { clearErrorState(); }
};

TEST_F(Ed25519, Rfc8032VectorsFromSeedToSignature) {
  for (const Rfc8032& v : kRfc8032) {
    SCOPED_TRACE(v.seed);
    const std::string seed = fromHexText(v.seed), publicKey = fromHexText(v.publicKey);
    const std::string message = fromHexText(v.message), signature = fromHexText(v.signature);
    // The vectors as libsodium computes them, so a mistyped vector shows as such.
    unsigned char pk[32], sk[64], sig[64];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(pk), 32), publicKey);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(sig), 64), signature);

    const auto [publicText, secretText] = keyPair(v.seed);
    EXPECT_EQ(publicText, base64(publicKey));
    EXPECT_EQ(publicText.size(), 44u);
    EXPECT_EQ(secretText, base64(seed + publicKey));
    EXPECT_EQ(secretText.size(), 88u);
    if (&v == kRfc8032) {  // the example of docs/key_crypto_forms.md
      EXPECT_EQ(publicText, "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
      EXPECT_EQ(secretText, "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==");
    }
    // Upper-case digits give the same pair.
    EXPECT_EQ(keyPair(upper(v.seed)), std::make_pair(publicText, secretText));

    const RTElement signed1 = ed(kSign, {Str(message), Str(secretText)});
    EXPECT_EQ(textOfValue(signed1), base64(signature));
    EXPECT_EQ(textOfValue(ed(kSign, {Str(message), Str(secretText)})), base64(signature));
    EXPECT_TRUE(ed(kVerify, {signed1, Str(message), Str(publicText)}).isTrue());
    EXPECT_TRUE(ed(kVerify, {signed1, Str(message + "x"), Str(publicText)}).isNil());
    const std::string other = keyPair(kRfc8032[(&v - kRfc8032 + 1) % 3].seed).first;
    EXPECT_TRUE(ed(kVerify, {signed1, Str(message), Str(other)}).isNil());
    EXPECT_FALSE(failed()) << logText();
  }
}

TEST_F(Ed25519, SeedTextsOfTheWrongShapeAreRefusedByTheHexCodec) {
  const std::string seed = kRfc8032[0].seed;
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {seed.substr(0, 62), "Hex string too short"},
      {seed.substr(0, 63), "Hex string missing data"},
      {seed + "a", "hex string truncated during parsing"},
      {"x" + seed.substr(1), "Invalid character in hex string"},
      {seed.substr(0, 1) + "x" + seed.substr(2), "Invalid character in hex string (second half)"},
      {"", "Hex string too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    EXPECT_TRUE(ed(kCreateKey, {Str(c.text)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
}

// The same key in PEM lines signs and verifies as the bare text does; broken blocks are
// refused as no key at all or by the Base64 codec.
TEST_F(Ed25519, KeyTextsInPemLines) {
  const auto [publicText, secretText] = keyPair(kRfc8032[1].seed);
  const std::string message = "pem";
  const std::string signature = textOfValue(ed(kSign, {Str(message), Str(secretText)}));
  enum Outcome { kSame, kNoKey, kCodec };
  struct Case {
    const char* what;
    std::string (*wrap)(const std::string& body, const std::string& kind);
    Outcome outcome;
  };
  const Case cases[] = {
      {"bare", [](const std::string& b, const std::string&) { return b; }, kSame},
      {"block",
       [](const std::string& b, const std::string& k) {
         return "-----BEGIN " + k + " KEY-----\n" + b + "\n-----END " + k + " KEY-----";
       },
       kSame},
      {"block in blanks",
       [](const std::string& b, const std::string& k) {
         return " \t\n-----BEGIN " + k + " KEY-----\n" + b + "\n-----END " + k + " KEY-----\n\t ";
       },
       kSame},
      {"bare in blanks", [](const std::string& b, const std::string&) { return "\n\t " + b + " \n"; }, kSame},
      {"carriage returns",
       [](const std::string& b, const std::string& k) {
         return "-----BEGIN " + k + " KEY-----\r\n" + b + "\r\n-----END " + k + " KEY-----\r\n";
       },
       kNoKey},
      {"begin line only", [](const std::string& b, const std::string& k) { return "-----BEGIN " + k + " KEY-----\n" + b; },
       kNoKey},
      {"end line only", [](const std::string& b, const std::string& k) { return b + "\n-----END " + k + " KEY-----"; },
       kNoKey},
      {"begin line twice",
       [](const std::string& b, const std::string& k) {
         return "-----BEGIN " + k + " KEY-----\n-----BEGIN " + k + " KEY-----\n" + b + "\n-----END " + k + " KEY-----";
       },
       kNoKey},
      {"end before begin",
       [](const std::string& b, const std::string& k) {
         return "x\n-----END " + k + " KEY-----\n-----BEGIN " + k + " KEY-----\n" + b;
       },
       kNoKey},
      {"empty block",
       [](const std::string&, const std::string& k) {
         return "-----BEGIN " + k + " KEY-----\n\n-----END " + k + " KEY-----";
       },
       kNoKey},
      {"body on two lines",
       [](const std::string& b, const std::string& k) {
         return "-----BEGIN " + k + " KEY-----\n" + b.substr(0, 20) + "\n" + b.substr(20) + "\n-----END " + k + " KEY-----";
       },
       kCodec},
      {"blank inside", [](const std::string& b, const std::string&) { return b.substr(0, 8) + " " + b.substr(8); }, kCodec},
      {"other kind's lines",
       [](const std::string& b, const std::string& k) {
         const std::string o = k == "PRIVATE" ? "PUBLIC" : "PRIVATE";
         return "-----BEGIN " + o + " KEY-----\n" + b + "\n-----END " + o + " KEY-----";
       },
       kCodec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const RTElement signed1 = ed(kSign, {Str(message), Str(c.wrap(secretText, "PRIVATE"))});
    switch (c.outcome) {
      case kSame: EXPECT_EQ(textOfValue(signed1), signature) << logText(); break;
      case kNoKey: EXPECT_EQ(logText().find("Invalid key (0 bytes)") != std::string::npos, true) << logText(); break;
      case kCodec: EXPECT_TRUE(logged("sodium_base642bin failed")) << logText(); break;
    }
    EXPECT_EQ(failed(), c.outcome != kSame);
    reset();
    const RTElement verified = ed(kVerify, {Str(signature), Str(message), Str(c.wrap(publicText, "PUBLIC"))});
    switch (c.outcome) {
      case kSame: EXPECT_TRUE(verified.isTrue()) << logText(); break;
      case kNoKey: EXPECT_TRUE(logged("Invalid key length of key (0 bytes)")) << logText(); break;
      case kCodec: EXPECT_TRUE(logged("sodium_base642bin failed")) << logText(); break;
    }
    EXPECT_EQ(failed(), c.outcome != kSame);
  }
}

// libsodium reads 64 signature bytes whatever the text decodes to: anything else is refused.
TEST_F(Ed25519, SignaturesOfAnyLengthButSixtyFourAreRefused) {
  const auto [publicText, secretText] = keyPair(kRfc8032[2].seed);
  const std::string signature = fromHexText(kRfc8032[2].signature), message = fromHexText(kRfc8032[2].message);
  ASSERT_TRUE(ed(kVerify, {Str(base64(signature)), Str(message), Str(publicText)}).isTrue()) << logText();
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "Invalid empty hash"},
      {base64(signature.substr(0, 63)), "Invalid signature length. Expected 64 bytes, got: 63"},
      {base64(signature + "\x01"), "Invalid signature length. Expected 64 bytes, got: 65"},
      {base64(signature.substr(0, 1)), "Invalid signature length. Expected 64 bytes, got: 1"},
      {base64(signature + signature), "Invalid signature length. Expected 64 bytes, got: 128"},
      {"not base64!", "sodium_base642bin failed"},
      {"-----BEGIN PUBLIC KEY-----\n" + base64(signature) + "\n-----END PUBLIC KEY-----", "sodium_base642bin failed"},
      {" " + base64(signature), "sodium_base642bin failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    reset();
    EXPECT_TRUE(ed(kVerify, {Str(c.text), Str(message), Str(publicText)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
  // A bad signature text is reported before the key is looked at.
  reset();
  EXPECT_TRUE(ed(kVerify, {Str("!"), Str(message), Str("!")}).isNil());
  EXPECT_TRUE(logged("sodium_base642bin failed, string of length 1")) << logText();
}

// Whatever a key text holds, a failing call names its decoded length at most.
TEST_F(Ed25519, NoFailingCallLeavesKeyTextInTheLog) {
  const auto [publicText, secretText] = keyPair(kRfc8032[0].seed);
  const std::string signature = textOfValue(ed(kSign, {Str("m"), Str(secretText)}));
  const std::vector<std::string> badKeys = {
      publicText,                                   // the other kind
      secretText.substr(0, 84),                     // 63 bytes
      base64(fromHexText(kRfc8032[0].seed) + std::string(33, 'k')),  // 65 bytes
      secretText.substr(0, 87) + "!",               // outside the alphabet
      secretText.substr(0, 86) + "=A",              // bad padding
      secretText + secretText,                      // two keys
      "-----BEGIN PRIVATE KEY-----\r\n" + secretText + "\r\n-----END PRIVATE KEY-----",
      "-----BEGIN PRIVATE KEY-----\n" + secretText,
      "-----BEGIN PRIVATE KEY-----\n" + secretText.substr(0, 44) + "\n" + secretText.substr(44) +
          "\n-----END PRIVATE KEY-----",
      secretText.substr(0, 40) + "\xc3\xa9" + secretText.substr(42),
  };
  // Any stretch of four characters of the key's Base64 body.
  auto leaks = [&](const std::string& key) {
    const std::string log = logText();
    for (size_t i = 0; i + 4 <= key.size(); ++i) {
      const std::string piece = key.substr(i, 4);
      if (piece.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos)
        continue;
      if (log.find(piece) != std::string::npos) return piece;
    }
    return std::string();
  };
  for (const std::string& key : badKeys) {
    SCOPED_TRACE(toHexText(key));
    reset();
    EXPECT_TRUE(ed(kSign, {Str("m"), Str(key)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_EQ(leaks(key), "") << logText();
    if (key == publicText) continue;  // a valid key there
    reset();
    EXPECT_TRUE(ed(kVerify, {Str(signature), Str("m"), Str(key)}).isNil());
    EXPECT_TRUE(failed());
    EXPECT_EQ(leaks(key), "") << logText();
  }
  // The public key given to sign, the secret key given to verify: their lengths only.
  reset();
  ed(kSign, {Str("m"), Str(publicText)});
  EXPECT_TRUE(logged("Invalid key (32 bytes)")) << logText();
  reset();
  ed(kVerify, {Str(signature), Str("m"), Str(secretText)});
  EXPECT_TRUE(logged("Invalid key length of key (64 bytes)")) << logText();
}

TEST_F(Ed25519, ArgumentsAreCountedAndMustBeStrings) {
  const auto [publicText, secretText] = keyPair(kRfc8032[0].seed);
  const struct {
    int index;
    std::vector<RTElement> arguments;
    const char* message;
  } cases[] = {
      {kSign, {Str("m")}, "Not enough parameters, must be 2"},
      {kVerify, {Str("s"), Str("m")}, "Not enough parameters, must be 3"},
      {kCreateKey, {Bin(fromHexText(kRfc8032[0].seed))}, "Parameter domain mismatch, expected STRING but found BINARY"},
      {kSign, {Str("m"), Create::NewInteger(1)}, "Parameter domain mismatch, expected STRING but found INTEGER"},
      {kVerify, {Str("s"), RTElement(), Str(publicText)}, "Parameter domain mismatch, expected STRING but found NIL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    reset();
    EXPECT_TRUE(call(10, c.index, c.arguments).isNil());
    EXPECT_TRUE(failed());
    EXPECT_TRUE(logged(c.message)) << logText();
  }
}

}  // namespace
