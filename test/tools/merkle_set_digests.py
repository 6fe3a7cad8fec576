#!/usr/bin/env python3
"""Independent digests of small string-keyed Merkle sets of bool values (all true).

The trie is built from its keys alone: a set of keys that all agree from position s on
becomes one leaf (a single key) or a node whose prefix runs to the first position where the
keys part (or one of them ends); the key ending there is the terminal, the others go to the
branch of their digit there. A leaf's digest is H(H(01 04000000 key bytes) || 01); a node's is H of its
terminal's digest and those of branches 0..3, NullIndicator0's digest for an empty slot.
"""
import hashlib
import sys

NULL_INDICATOR = hashlib.sha256(b"tarvo fixed hash code NullIndicator0").digest()


def H(kind, data):
    if kind == "S256":
        return hashlib.sha256(data).digest()
    return hashlib.blake2b(data, digest_size=32).digest()


def digits(key):
    out = []
    for b in key:
        out += [(b >> 6) & 3, (b >> 4) & 3, (b >> 2) & 3, b & 3]
    return out


def digit(key, p):
    d = digits(key)
    return d[p] if p < len(d) else 4


def leaf(kind, key):
    # The key's hashing form as text: the text mark 01, the constant 4 as 4 bytes, the bytes.
    return H(kind, H(kind, b"\x01\x04\x00\x00\x00" + key) + b"\x01")


def unit(kind, keys, s, leaf_digest=leaf):
    if len(keys) == 1:
        return leaf_digest(kind, keys[0])
    e = s
    while len({digit(k, e) for k in keys}) == 1:
        e += 1
    slots = []
    for d in (4, 0, 1, 2, 3):
        group = [k for k in keys if digit(k, e) == d]
        slots.append(unit(kind, group, e, leaf_digest) if group else NULL_INDICATOR)
    return H(kind, b"".join(slots))


def main():
    for kind in ("BL2B", "S256"):
        for keys in (["a"], ["a", "ab"], ["A", "B"], ["abc", "abd", "ax", "b"], ["x\x80", "x\x7f", "xy", "x"],
                     [""], ["", "a"], ["", "ab", "b"], ["", "\x80", "x", "xy"]):
            raw = sorted(set(k.encode("latin-1") for k in keys))
            print(kind, keys, unit(kind, raw, 0).hex())
    print("empty BL2B", hashlib.blake2b(b"", digest_size=32).hexdigest())


if __name__ == "__main__":
    sys.exit(main())
