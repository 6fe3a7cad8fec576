#!/usr/bin/env python3
"""Independent expected values for the crypto element tests (hashlib only).

Prints the constants frozen in test/eval/crypto_*_test.cpp:
  - key ids (first 12 bytes of BLAKE2b-256) of the RFC 8032 section 7.1 public keys;
  - box secret keys from seeds (SHA-512 of the seed, first 32 bytes);
  - the box nonce: BLAKE2b, 24-byte output, keyed with the sender's box secret key, over
    "tarvo-box-nonce-v1" || drawn (24) || recipient public key (32) || message;
  - hashing forms: E = H(kind LE32 || scheme LE16 || [size LE32] || data) and the value
    hash H(0E000000 || E), for all six kinds under BLAKE2b-256 and SHA-256.
"""
import hashlib

RFC8032_PUBLIC = [
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
    "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
    "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
]


def b2(data, size=32, key=b""):
    return hashlib.blake2b(data, digest_size=size, key=key).digest()


def pattern(kind, n):
    return bytes((i * 13 + kind * 29) & 0xFF for i in range(n))


SIZES = {1: 32, 2: 76, 3: 32, 4: 44, 5: 76, 6: 100}

print("# key ids of the RFC 8032 public keys")
for pk in RFC8032_PUBLIC:
    print(b2(bytes.fromhex(pk))[:12].hex())

print("# box secret keys of seeds 0x01*32 and 0x02*32")
for s in (1, 2):
    print(hashlib.sha512(bytes([s]) * 32).digest()[:32].hex())

print("# nonce: sk = 00..1f, drawn = 64..7b, pk = c8..e7, message 'hello'")
sk = bytes(range(32))
drawn = bytes(range(100, 124))
pk = bytes(range(200, 232))
print(b2(b"tarvo-box-nonce-v1" + drawn + pk + b"hello", 24, sk).hex())

print("# hashing forms: kind, E and value hash under BL2B, then S256")
for kind, n in SIZES.items():
    data = pattern(kind, n)
    head = kind.to_bytes(4, "little") + (1).to_bytes(2, "little")
    if kind == 6:
        head += n.to_bytes(4, "little")
    for h in (lambda m: b2(m), lambda m: hashlib.sha256(m).digest()):
        e = h(head + data)
        v = h((14).to_bytes(4, "little") + e)
        print(kind, e.hex(), v.hex())
