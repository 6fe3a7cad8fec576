#include "general/bip39.h"

#include <sodium/utils.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/settings.h>
#include <wolfssl/wolfcrypt/sha512.h>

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

// PBKDF2-HMAC-SHA512 giving one 64-byte block. The key's inner and outer pad blocks are
// absorbed once; each iteration resumes copies of those two states, so it costs two
// compressions where a fresh HMAC costs four. Every state, pad, U and T is wiped on the way out.
class Pbkdf2Sha512 {
 public:
  static constexpr unsigned kBlock = WC_SHA512_BLOCK_SIZE, kDigest = WC_SHA512_DIGEST_SIZE;

  Pbkdf2Sha512() {
    for (wc_Sha512* s : {&m_inner, &m_outer, &m_work})
      if (m_code == 0) m_code = ::wc_InitSha512(s);
  }
  ~Pbkdf2Sha512() {
    for (wc_Sha512* s : {&m_inner, &m_outer, &m_work}) ::wc_Sha512Free(s);
    sodium_memzero(&m_inner, sizeof m_inner);
    sodium_memzero(&m_outer, sizeof m_outer);
    sodium_memzero(&m_work, sizeof m_work);
    sodium_memzero(m_pad, sizeof m_pad);
    sodium_memzero(m_u, sizeof m_u);
    sodium_memzero(m_t, sizeof m_t);
  }
  Pbkdf2Sha512(const Pbkdf2Sha512&) = delete;
  Pbkdf2Sha512& operator=(const Pbkdf2Sha512&) = delete;

  // 0, or the library's code of the call that failed.
  int derive(const unsigned char* password, word32 passwordLength, const unsigned char* salt, word32 saltLength,
             unsigned iterations, unsigned char out[kDigest]) {
    // The HMAC key: the password, or its digest when longer than a block, zero-padded.
    std::memset(m_pad, 0, kBlock);
    if (passwordLength > kBlock) {
      step(::wc_Sha512Update(&m_work, password, passwordLength));
      step(::wc_Sha512Final(&m_work, m_pad));
    } else if (passwordLength != 0) {
      std::memcpy(m_pad, password, passwordLength);
    }
    for (unsigned char& b : m_pad) b ^= 0x36;
    step(::wc_Sha512Update(&m_inner, m_pad, kBlock));
    for (unsigned char& b : m_pad) b ^= 0x36 ^ 0x5c;
    step(::wc_Sha512Update(&m_outer, m_pad, kBlock));

    static const unsigned char kFirstBlock[4] = {0, 0, 0, 1};
    step(::wc_Sha512Copy(&m_inner, &m_work));
    step(::wc_Sha512Update(&m_work, salt, saltLength));
    step(::wc_Sha512Update(&m_work, kFirstBlock, 4));
    step(::wc_Sha512Final(&m_work, m_u));
    finishRound();
    std::memcpy(m_t, m_u, kDigest);
    for (unsigned i = 1; i < iterations && m_code == 0; ++i) {
      step(::wc_Sha512Copy(&m_inner, &m_work));
      step(::wc_Sha512Update(&m_work, m_u, kDigest));
      step(::wc_Sha512Final(&m_work, m_u));
      finishRound();
      for (unsigned j = 0; j < kDigest; ++j) m_t[j] ^= m_u[j];
    }
    if (m_code == 0) std::memcpy(out, m_t, kDigest);
    return m_code;
  }

 private:
  // The outer hash over the inner digest in m_u.
  void finishRound() {
    step(::wc_Sha512Copy(&m_outer, &m_work));
    step(::wc_Sha512Update(&m_work, m_u, kDigest));
    step(::wc_Sha512Final(&m_work, m_u));
  }
  void step(int code) {
    if (m_code == 0) m_code = code;
  }

  wc_Sha512 m_inner{}, m_outer{}, m_work{};
  unsigned char m_pad[kBlock]{}, m_u[kDigest]{}, m_t[kDigest]{};
  int m_code = 0;
};

}  // namespace

Text generate_mnemonic_phrase(const Bytes& entropy) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(116, Text());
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
  TARVO_BARRIER(152, Text());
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
  TARVO_BARRIER(165, Text());
  return generate_mnemonic_phrase(Bytes(entropy, tarvo::int_e<unsigned int>(length), tarvo::allocator()));
}

FixedLengthBlob<64> seed_from_mnemonic(const Text& mnemonic, const Text& passphrase) {
  using Result = FixedLengthBlob<64>;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(172, Result::s_inst());
  // Binary strings throughout: their buffers are wiped when released.
  Bytes password = tarvo::toNFKD(asBytes(mnemonic));
  Bytes phrase = tarvo::toNFKD(asBytes(passphrase));
  TARVO_BARRIER(176, Result::s_inst());
  static const unsigned char kSalt[8] = {'m', 'n', 'e', 'm', 'o', 'n', 'i', 'c'};
  Bytes salt = Bytes(kSalt, tarvo::int_e<unsigned int>(8), tarvo::allocator()) + phrase;
  TARVO_BARRIER(179, Result::s_inst());
  unsigned char seed[64];
  Wiped wipe{seed, sizeof seed};
  int result = Pbkdf2Sha512().derive(password.raw_data(), password.length().v(), salt.raw_data(),
                                     salt.length().v(), 2048, seed);
  if (result != 0) {
    fail("PBKDF2 failed.", " Error code: ", result);
    return Result::s_inst();
  }
  Result out(Bytes(seed, tarvo::int_e<unsigned int>(64), tarvo::allocator()));
  TARVO_BARRIER(189, Result::s_inst());
  return out;
}

}  // namespace eth
