#!/usr/bin/env python3
"""Independent BIP39 seeds for the key-cryptography tests.

Mnemonics from entropy over a word list file, NFKD from Python's unicodedata, PBKDF2 from
hashlib. Used for the Japanese vectors (word list: the Japanese list published with BIP39,
words joined by U+3000). Outputs are frozen in test/general/bip39_test.cpp.

    python3 test/tools/bip39_reference.py japanese.txt
"""
import hashlib
import sys
import unicodedata


def mnemonic(entropy, words, separator):
    bits = int.from_bytes(entropy + hashlib.sha256(entropy).digest(), "big")
    total = len(entropy) * 8 + len(entropy) // 4
    bits >>= 256 + len(entropy) * 8 - total
    return separator.join(words[(bits >> (11 * (total // 11 - 1 - i))) & 2047] for i in range(total // 11))


def seed(sentence, passphrase):
    norm = lambda t: unicodedata.normalize("NFKD", t).encode()
    return hashlib.pbkdf2_hmac("sha512", norm(sentence), norm("mnemonic" + passphrase), 2048)


def main():
    words = open(sys.argv[1], encoding="utf-8").read().split("\n")[:2048]
    passphrase = "\u334d\u30ac\u30d0\u30f4\u30a1\u3071\u3070\u3050\u309e\u3061\u3062\u5341\u4eba\u5341\u8272"
    for entropy in ("00" * 16, "7f" * 16, "80" * 32, "ff" * 32):
        sentence = mnemonic(bytes.fromhex(entropy), words, "\u3000")
        print(entropy)
        print(sentence.encode().hex().upper())
        print(seed(sentence, passphrase).hex().upper())


if __name__ == "__main__":
    main()
