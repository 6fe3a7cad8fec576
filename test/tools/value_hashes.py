#!/usr/bin/env python3
"""Independent expected content hashes of values: the domain number as 4 little-endian
bytes, then the record's feed (INTEGER: its 8 bytes little-endian)."""
import hashlib
import struct


def feed(domain, record=b""):
    return struct.pack("<i", domain) + record


cases = {
    "NIL S256": hashlib.sha256(feed(1)).hexdigest(),
    "TRUE S256": hashlib.sha256(feed(2)).hexdigest(),
    "MAX BL2B": hashlib.blake2b(feed(1023), digest_size=32).hexdigest(),
    "INTEGER 5 BL2B": hashlib.blake2b(feed(4, struct.pack("<q", 5)), digest_size=32).hexdigest(),
    "INTEGER 5 S256": hashlib.sha256(feed(4, struct.pack("<q", 5))).hexdigest(),
    "INTEGER -1 BL2B": hashlib.blake2b(feed(4, struct.pack("<q", -1)), digest_size=32).hexdigest(),
}
for name, digest in cases.items():
    print(f"{name}: {digest}")
