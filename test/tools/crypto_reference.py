#!/usr/bin/python3
"""Independent expected values for the engine's Shamir sharing and RSA exponent tests.

The seed stream: key = BLAKE2b-256(label || seed bytes without leading zeros), then the
ChaCha20-IETF key stream under the fixed nonce b"LibsodiumDRG", counter 0 (what libsodium's
randombytes_buf_deterministic produces).

  crypto_reference.py shamir              shares of the fixed sharing cases
  crypto_reference.py rsa < golden.txt    e and d for each "bits seed n phi" line of rsa_golden
Needs Debian's python3-cryptography (apt-get install python3-cryptography).
"""
import hashlib
import math
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms


def stream(label, seed, length):
    seed = seed.lstrip(b"\0")
    key = hashlib.blake2b(label + seed, digest_size=32).digest()
    # cryptography's ChaCha20 takes a 16-byte nonce: 4-byte little-endian counter, then the IETF nonce.
    cipher = Cipher(algorithms.ChaCha20(key, b"\0\0\0\0" + b"LibsodiumDRG"), mode=None)
    return cipher.encryptor().update(b"\0" * length)


FIELD_C = {128: 51, 256: 297, 512: 75, 1024: 643, 2048: 981, 4096: 1761}


def shamir(secret, threshold, count, seed):
    size = 128
    while size < max(secret.bit_length(), 1):
        size *= 2
    prime = 2**size + FIELD_C[size]
    width = size // 8 + 16
    data = stream(b"shamir-coefficients-v1", seed, (threshold - 1) * width)
    coefficients = [secret] + [int.from_bytes(data[i * width:(i + 1) * width], "big") % prime
                               for i in range(threshold - 1)]
    return prime, [(x, sum(a * pow(x, n, prime) for n, a in enumerate(coefficients)) % prime)
                   for x in range(1, count + 1)]


SHAMIR_CASES = [
    # secret, threshold, count, seed
    (0x0123456789ABCDEF, 3, 5, b"\0\0seed-1"),
    ((1 << 200) - 12345, 2, 3, b""),
    (int.from_bytes(bytes(range(1, 76)), "big"), 4, 4, b"\x07"),
]


def rsa_exponent(phi, seed):
    width = (phi.bit_length() + 7) // 8 + 16
    data = stream(b"rsa-exponent-v1", seed, 4096 * width)
    for i in range(4096):
        e = int.from_bytes(data[i * width:(i + 1) * width], "big") % phi
        if e <= 1 or math.gcd(e, phi) != 1:
            continue
        return e, pow(e, -1, phi)
    raise RuntimeError("no exponent")


def main():
    if sys.argv[1:] == ["shamir"]:
        for secret, threshold, count, seed in SHAMIR_CASES:
            prime, shares = shamir(secret, threshold, count, seed)
            print(f"case secret={secret:x} threshold={threshold} count={count} seed={seed.hex()} prime={prime:x}")
            for x, y in shares:
                print(f"  {x} {y:x}")
    elif sys.argv[1:] == ["rsa"]:
        for line in sys.stdin:
            if line.startswith("#"):
                continue
            bits, seed, n, phi = line.split()
            seed_int = int(seed, 16)
            e, d = rsa_exponent(int(phi, 16), seed_int.to_bytes((seed_int.bit_length() + 7) // 8, "big"))
            print(bits, seed, f"{e:x}", f"{d:x}")
    else:
        sys.exit(__doc__)


main()
