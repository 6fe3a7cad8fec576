#include "general/bip39.h"

#include <sodium/utils.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/hash.h>
#include <wolfssl/wolfcrypt/pwdbased.h>

#include <cstring>

#include "general/hash_calculator.h"
#include "general/unicode_normalization.h"

namespace eth {

namespace {

using Bytes = tarvo::basic_string<unsigned char>;
using Text = tarvo::basic_string<char>;

template <typename... P>
[[gnu::cold, gnu::noinline]] void fail(const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>("bip39", 0, parts...);
}

// Wipes a stack buffer on every way out.
struct Wiped {
  void* p;
  size_t n;
  ~Wiped() { sodium_memzero(p, n); }
};

// The longest sentence: 24 words of at most 8 letters and 23 spaces.
constexpr unsigned kMaxSentence = 24 * 8 + 23;

Bytes asBytes(const Text& text) {
  return Bytes(reinterpret_cast<const unsigned char*>(text.raw_data()), text.length(), tarvo::allocator());
}

}  // namespace

Text generate_mnemonic_phrase(const Bytes& entropy) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Text());
  const unsigned length = entropy.length().v();
  if (length < 16 || length > 32) {
    fail("Invalid entropy length. Expected within the interval from 16 to 32 bytes.");
    return Text();
  }
  if (length % 4 != 0) {
    fail("Invalid entropy length. Expected to be divisible by 4.");
    return Text();
  }
  // The entropy followed by its SHA-256: the first length / 4 bits of the digest are the checksum.
  unsigned char bits[64];
  Wiped wipeBits{bits, sizeof bits};
  std::memcpy(bits, entropy.raw_data(), length);
  SHA256Calculator sha;
  sha.update(entropy.raw_data(), length);
  sha.digest(bits + length);

  char sentence[kMaxSentence];
  Wiped wipeSentence{sentence, sizeof sentence};
  unsigned size = 0;
  const unsigned words = (8 * length + length / 4) / 11;
  for (unsigned w = 0; w < words; ++w) {
    unsigned index = 0;
    for (unsigned b = 11 * w; b < 11 * w + 11; ++b) index = index << 1 | ((bits[b / 8] >> (7 - b % 8)) & 1);
    if (w > 0) sentence[size++] = ' ';
    const char* word = bip39_words[index];
    const size_t n = std::strlen(word);
    std::memcpy(sentence + size, word, n);
    size += static_cast<unsigned>(n);
  }
  return Text(sentence, tarvo::int_e<unsigned int>(size), tarvo::allocator());
}

Text generate_mnemonic_phrase(unsigned long words, PacketRandomness& random) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Text());
  if (words < 12 || words > 24) {
    fail("Invalid number of words. Required within the interval ", 12, " to ", 24);
    return Text();
  }
  if (words % 3 != 0) {
    fail("Invalid number of words. Required to be divisible by 3.");
    return Text();
  }
  const unsigned length = static_cast<unsigned>((11 * words - words / 3) / 8);
  unsigned char entropy[32];
  Wiped wipe{entropy, sizeof entropy};
  random.useEntropy(entropy, length);
  TARVO_BARRIER(Text());
  return generate_mnemonic_phrase(Bytes(entropy, tarvo::int_e<unsigned int>(length), tarvo::allocator()));
}

FixedLengthBlob<64> seed_from_mnemonic(const Text& mnemonic, const Text& passphrase) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(Result::s_inst());
  // Binary strings throughout: their buffers are wiped when released.
  Bytes password = tarvo::toNFKD(asBytes(mnemonic));
  Bytes phrase = tarvo::toNFKD(asBytes(passphrase));
  TARVO_BARRIER(Result::s_inst());
  static const unsigned char kSalt[8] = {'m', 'n', 'e', 'm', 'o', 'n', 'i', 'c'};
  Bytes salt = Bytes(kSalt, tarvo::int_e<unsigned int>(8), tarvo::allocator()) + phrase;
  TARVO_BARRIER(Result::s_inst());
  unsigned char seed[64];
  Wiped wipe{seed, sizeof seed};
  static const unsigned char kNothing = 0;
  int result = ::wc_PBKDF2(seed, password.raw_data() ? password.raw_data() : &kNothing,
                           static_cast<int>(password.length().v()), salt.raw_data(),
                           static_cast<int>(salt.length().v()), 2048, 64, WC_SHA512);
  if (result < 0) {
    fail("PBKDF2 failed.", " Error code: ", result);
    return Result::s_inst();
  }
  Result out(Bytes(seed, tarvo::int_e<unsigned int>(64), tarvo::allocator()));
  TARVO_BARRIER(Result::s_inst());
  return out;
}

}  // namespace eth
