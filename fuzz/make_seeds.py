#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/: the byte forms docs/ quotes, wrapped
in a stream header where they are bodies, and the tests' fixtures and vectors. Run from the
repository root after changing a page or a target's input form; the files are committed."""
import base64
import hashlib
import pathlib
import re
import shutil

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "fuzz" / "corpus"
# The targets whose seeds come from here; corpora of other targets are left alone.
TARGETS = ["base58_decode", "base64_decode", "binary_reader", "file_stream_reader", "file_system_path",
           "generic_stream_reader", "hex_parse", "library_stream_reader", "log_writes",
           "stream_pointer_records", "utf8_string"]


def doc_blocks():
    """The hex column of every fenced block of docs/*.md that has one, in bytes."""
    blocks = []
    for page in sorted((ROOT / "docs").glob("*.md")):
        for body in re.findall(r"```\n(.*?)```", page.read_text(), re.S):
            data = bytearray()
            for line in body.splitlines():
                column = re.match(r"((?:[0-9A-F]{2} )*[0-9A-F]{2})(?: |$)", line)
                if column is None:
                    data = None
                    break
                data += bytes.fromhex(column.group(1))
            if data:
                blocks.append((page.stem, bytes(data)))
    return blocks


def u64(v):
    return v.to_bytes(8, "little")


def with_header(body, string_max=1 << 16, binary_max=1 << 16, depth=16, items=4096, largest=4096):
    """A whole stream: root of 3 items, Version 1.0, roomy Limits, then body."""
    return (bytes.fromhex("00 8F 08 03 03 00 00 00 94 01 8F 08 03 02 00 00 00 94 02 8F 05 01 94 03 8F 05 00"
                          "94 0A 8F 08 03 05 00 00 00")
            + bytes.fromhex("94 04 8F 04") + u64(string_max) + bytes.fromhex("94 05 8F 04") + u64(binary_max)
            + bytes.fromhex("94 07 8F 04") + u64(depth) + bytes.fromhex("94 08 8F 04") + u64(items)
            + bytes.fromhex("94 06 8F 04") + u64(largest) + body)


def base58(data):
    alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
    n = int.from_bytes(data, "big")
    text = ""
    while n:
        n, r = divmod(n, 58)
        text = alphabet[r] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def seeds():
    blocks = doc_blocks()
    streams = [(name, b if b.startswith(b"\x00\x8f") else with_header(b)) for name, b in blocks]
    # A top string whose Length claims 256 MiB over 4 bytes, under a header allowing it.
    claim = with_header(bytes.fromhex("94 0B 8F 08 03 03 00 00 00 0E 8F 05 01 09 8F 05 E0 00 00 00 10"
                                      "07 8F 07 04 78 78 78 78"), binary_max=1 << 28)
    out = {t: {} for t in TARGETS}
    for i, (name, s) in enumerate(streams):
        for target in ("binary_reader", "generic_stream_reader"):
            out[target][f"{name}-{i}"] = s
        out["file_stream_reader"][f"{name}-{i}"] = b"\0" + s
        for which in range(6):
            out["library_stream_reader"][f"{name}-{i}-record{which}"] = bytes([which, 0]) + s
    for target in ("binary_reader", "generic_stream_reader"):
        out[target]["claims-256MiB"] = claim
    out["file_stream_reader"]["claims-256MiB"] = b"\0" + claim
    out["file_stream_reader"]["record"] = b"\1"
    out["file_stream_reader"]["record-cut-in-half"] = b"\1\x80"
    for which in range(6):
        out["library_stream_reader"][f"record{which}"] = bytes([which, 1])
    for name, b in blocks:
        if name == "pointer_records":
            out["stream_pointer_records"][f"{name}-raw"] = b"\1" + b
    out["stream_pointer_records"]["script-empty"] = b"\0"
    out["stream_pointer_records"]["script-init-repeat"] = bytes([0, 1, 1, 0, 2, 1, 0])

    for i, data in enumerate((b"", b"\0\0\1", b"hello world", bytes(range(32)), hashlib.sha256(b"tarvo").digest())):
        out["base58_decode"][f"b58-{i}"] = base58(data).encode()
    out["base58_decode"]["bad-letters"] = b"0OIl"
    for data in (b"", b"f", b"fo", b"foo", b"foobar", bytes(range(48))):
        out["base64_decode"][f"b64-{len(data)}"] = b"\1" + base64.b64encode(data)
    out["base64_decode"]["bad-padding"] = b"\1Zm9v=mFy"
    out["base64_decode"]["pem-key"] = (b"\0-----BEGIN PRIVATE KEY-----\n"
                                       b"MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"
                                       b"\n-----END PRIVATE KEY-----")
    # Bytes from 0x80 up, which a lenient libsodium reads as "/".
    out["base64_decode"]["high-bytes"] = b"\1\x80\x80\x80\x80"
    out["base64_decode"]["high-bytes-tail"] = b"\1Zm9v\xff\xff\xff\xff"
    out["base64_decode"]["pem-high-bytes"] = (b"\0-----BEGIN PRIVATE KEY-----\n\x80\x80\x80\x80"
                                              b"\n-----END PRIVATE KEY-----")
    for name, cut, path in (("plain", 7, b"abc/def"), ("dots", 13, b"/a/b/../c/./d"), ("up", 5, b"../../x/y"),
                            ("doubled", 5, b"a//b/c/"), ("absolute-ref", 3, b"a/b/c/d")):
        out["file_system_path"][name] = bytes([cut]) + path
    for name, data in (("upper", b"\x04DEADBEEF"), ("lower", b"\x04deadbeef"), ("odd", b"\x03abc"),
                       ("spaced", b"\x20 0a 0b"), ("prefixed", b"\x08" + b"0x00ff12")):
        out["hex_parse"][name] = data
    out["log_writes"]["write"] = bytes([0, 0, 5]) + b"hello"
    out["log_writes"]["error-and-note"] = bytes([4, 0, 7, 5, 0, 1])
    out["log_writes"]["seek-truncate"] = bytes([0, 0, 3]) + b"abc" + bytes([2, 0, 1, 3, 0, 0])
    for name, text in (("ascii", "abc"), ("latin", "grüße"), ("combining", "e\u0301"),
                       ("marks", "a" + "\u0301" * 5 + "\u0316" * 5), ("hangul", "\uac00\u11a8"),
                       ("emoji", "\U0001f600x"), ("nfkd", "\ufb01")):
        out["utf8_string"][name] = bytes([1, 2]) + text.encode()
    out["utf8_string"]["invalid"] = bytes([1, 2]) + b"\xc3\x28"
    return out


def main():
    for target, files in seeds().items():
        directory = OUT / target
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir(parents=True)
        for name, data in sorted(files.items()):
            (directory / name).write_bytes(data)
        print(f"{target}: {len(files)} seeds")


if __name__ == "__main__":
    main()
