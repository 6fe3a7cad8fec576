#pragma once
// BIP39 mnemonics: entropy to a sentence of English words, and a sentence with a passphrase
// to the 64-byte seed that BIP32 turns into a master key.
//
// Failures are evaluation errors; the functions then return the empty text or the all-zero
// seed. Messages never quote a mnemonic or a passphrase.

#include "eval/packet_randomness.h"
#include "general/fixed_length_blob.h"

namespace eth {

// The English word list published with BIP39, in its order; an 11-bit number indexes it.
extern const char* const bip39_words[2048];

// The mnemonic of 16, 20, 24, 28 or 32 bytes of entropy: 12 to 24 words separated by one
// space. Other lengths: "Invalid entropy length. Expected within the interval from 16 to 32
// bytes." or, within it, "Invalid entropy length. Expected to be divisible by 4.".
tarvo::basic_string<char> generate_mnemonic_phrase(const tarvo::basic_string<unsigned char>& entropy);

// The mnemonic of words (12, 15, 18, 21 or 24) words for entropy drawn from the packet's
// stream with useEntropy. Other counts, before anything is drawn: "Invalid number of words.
// Required within the interval 12 to 24" or "Invalid number of words. Required to be
// divisible by 3.".
tarvo::basic_string<char> generate_mnemonic_phrase(unsigned long words, PacketRandomness& random);

// PBKDF2-HMAC-SHA512 with 2048 iterations over the NFKD forms of the mnemonic (password)
// and of "mnemonic" followed by the passphrase (salt). Text that is not UTF-8: the
// normaliser's refusal. The words are not checked: any text gives a seed.
FixedLengthBlob<64> seed_from_mnemonic(const tarvo::basic_string<char>& mnemonic,
                                       const tarvo::basic_string<char>& passphrase);

}  // namespace eth
