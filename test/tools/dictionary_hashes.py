#!/usr/bin/env python3
"""Independent content hashes of dictionaries with STRING keys and INTEGER or dictionary
values.

A value hashes as H(domain as 4 bytes LE || its feed): INTEGER feeds its 8 bytes, STRING the
digest of its text level H(01 04000000 bytes), a dictionary the digest of a level fed its
root unit's digest (nothing when empty). The trie is that of merkle_set_digests.py over the
key codes (05 00, the bytes, 00); a leaf's digest is its entry's H(H(key) || H(value)). The
array flag is not fed.
"""
import struct

from merkle_set_digests import H, unit


def value(kind, v):
    if isinstance(v, int):
        return H(kind, struct.pack("<iq", 4, v))
    if isinstance(v, str):
        return H(kind, struct.pack("<i", 5) + H(kind, b"\x01\x04\x00\x00\x00" + v.encode()))
    entries = {b"\x05\x00" + k.encode() + b"\x00": (k, x) for k, x in v.items()}

    def entry(kind, code):
        k, x = entries[code]
        return H(kind, value(kind, k) + value(kind, x))

    top = H(kind, unit(kind, sorted(entries), 0, entry) if entries else b"")
    return H(kind, struct.pack("<i", 11) + top)


if __name__ == "__main__":
    for kind in ("BL2B", "S256"):
        for d in ({}, {"a": 1}, {"a": 1, "ab": 2}, {"abc": 1, "abd": 2, "ax": 3, "b": {"x": 5, "": -1}}):
            print(kind, d, value(kind, d).hex())
