#!/usr/bin/env python3
"""Independent expected hashes of string-keyed bool maps in the hashing stream.

A map feeds its owner's level with the digest of its own level, which holds the digest of a
Top level, which holds the root unit's 32-byte hash; an empty map feeds the digest of an
empty Top.  Units are hashed over the path-compressed radix-4 trie of the keys' 2-bit digits
(most significant pair of each byte first): a leaf is H(Dk || value byte) with
Dk = H(01 || 04 00 00 00 || key bytes) (the key string's own level: signed mark, the
constant size 4, the bytes); a node is H(terminal || branch 0 .. branch 3), an empty slot
being the fixed NullIndicator0 digest.  Windows are never fed.

The trie is built here from first principles (a node's prefix is the longest prefix its keys
share; the key ending there is its terminal, the others go to the branch of their next
digit), not from the engine's insertion.  Run: python3 merkle_stream_hashes.py
"""
import hashlib

NULL_INDICATOR0 = bytes.fromhex("21f3fc33756046c3e3939df17d3f87081065916bae2afc1360bac2a127f194bf")


def H(kind, data):
    if kind == "BL2B":
        return hashlib.blake2b(data, digest_size=32).digest()
    return hashlib.sha256(data).digest()


def digits(key):
    out = []
    for b in key:
        out += [(b >> 6) & 3, (b >> 4) & 3, (b >> 2) & 3, b & 3]
    return out


def leaf_hash(kind, key, value):
    dk = H(kind, b"\x01" + (4).to_bytes(4, "little") + key)
    return H(kind, dk + (b"\x01" if value else b"\x00"))


def unit_hash(kind, entries):
    """entries: list of (key bytes, value) sharing the digits before their node."""
    if len(entries) == 1:
        return leaf_hash(kind, *entries[0])
    codes = [digits(k) for k, _ in entries]
    p = 0
    while all(p < len(c) for c in codes) and len({c[p] for c in codes}) == 1:
        p += 1
    terminal = [e for e, c in zip(entries, codes) if len(c) == p]
    slots = [leaf_hash(kind, *terminal[0]) if terminal else NULL_INDICATOR0]
    for d in range(4):
        below = [e for e, c in zip(entries, codes) if len(c) > p and c[p] == d]
        slots.append(unit_hash(kind, below) if below else NULL_INDICATOR0)
    return H(kind, b"".join(slots))


def map_contribution(kind, entries):
    top = H(kind, unit_hash(kind, entries)) if entries else H(kind, b"")
    return H(kind, top)


CASES = [
    ("empty", []),
    ("x true", [(b"x", True)]),
    ("x false", [(b"x", False)]),
    ("a ab b", [(b"a", True), (b"ab", False), (b"b", True)]),
    ("a ab abc b", [(b"a", True), (b"ab", False), (b"abc", True), (b"b", True)]),
]

if __name__ == "__main__":
    for kind in ("BL2B", "S256"):
        for name, entries in CASES:
            root = unit_hash(kind, entries).hex() if entries else "-"
            print(f"{kind} {name:12} root {root}")
            print(f"{kind} {name:12} map  {map_contribution(kind, entries).hex()}")
