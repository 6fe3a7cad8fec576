#!/usr/bin/env python3
"""Independent expected content hashes of values: the domain number as 4 little-endian
bytes, then the record's feed (INTEGER: its 8 bytes little-endian; STRING and BINARY: the
digest of the byte string's own level, fed the signed flag, the constant 4 as 4 bytes and
the bytes; UTF8: that digest, the code-point count as 4 bytes and the normalised flag)."""
import hashlib
import struct


def feed(domain, record=b""):
    return struct.pack("<i", domain) + record


def digest(data, sha=False):
    return hashlib.sha256(data).digest() if sha else hashlib.blake2b(data, digest_size=32).digest()


def text_level(data, signed, sha=False):
    return digest(bytes([1 if signed else 0]) + struct.pack("<I", 4) + data, sha)


def text_value(domain, data, signed, sha=False, tail=b""):
    return digest(feed(domain, text_level(data, signed, sha) + tail), sha).hex()


cases = {
    "NIL S256": hashlib.sha256(feed(1)).hexdigest(),
    "TRUE S256": hashlib.sha256(feed(2)).hexdigest(),
    "MAX BL2B": hashlib.blake2b(feed(1023), digest_size=32).hexdigest(),
    "INTEGER 5 BL2B": hashlib.blake2b(feed(4, struct.pack("<q", 5)), digest_size=32).hexdigest(),
    "INTEGER 5 S256": hashlib.sha256(feed(4, struct.pack("<q", 5))).hexdigest(),
    "INTEGER -1 BL2B": hashlib.blake2b(feed(4, struct.pack("<q", -1)), digest_size=32).hexdigest(),
    "STRING ab BL2B": text_value(5, b"ab", True),
    "STRING ab S256": text_value(5, b"ab", True, sha=True),
    "STRING 100 h BL2B": text_value(5, b"h" * 100, True),
    "BINARY ab BL2B": text_value(13, b"ab", False),
    "BINARY ab S256": text_value(13, b"ab", False, sha=True),
    "UTF8 e-acute BL2B": text_value(18, "\u00e9".encode(), True, tail=struct.pack("<I", 1) + b"\x00"),
    "UTF8 e-acute normalised S256": text_value(18, "\u00e9".encode(), True, sha=True, tail=struct.pack("<I", 1) + b"\x01"),
}

# A global reference &(g 1 "k") made in a packet whose SeriesID is 32 bytes 0x11; a global
# reference's ContextID is the missing hash.
MISSING = bytes.fromhex("9fd7b6bfcf8bed3b62495320cd487d7027ebafaccb834aef470b300d9ab466f6")
keys = [digest(feed(4, struct.pack("<q", 1))), digest(feed(5, text_level(b"k", True)))]
body = digest(MISSING + b"\x11" * 32 + b"\x00" + text_level(b"g", True) + digest(struct.pack("<I", 2) + b"".join(keys)))
cases["REFERENCE &(g 1 k) BL2B"] = digest(feed(12, body)).hex()
for name, value in cases.items():
    print(f"{name}: {value}")
