#!/usr/bin/env python3
"""Writes normalization_sample_nfkd.inc: for every line of normalization_sample.inc, its
source and the NFKD column (column 5) of the same line of NormalizationTest.txt (Debian's
unicode-data package, /usr/share/unicode). Run from the repository root."""
import bz2
import os
import re

SAMPLE = "test/general/containers/normalization_sample.inc"
OUT = "test/general/containers/normalization_sample_nfkd.inc"
SOURCE = "/usr/share/unicode/NormalizationTest.txt"


def unescape(c_literal):
    return bytes(int(h, 16) for h in re.findall(r"\\x([0-9A-F]{2})", c_literal))


def escape(data):
    return "".join("\\x%02X" % b for b in data)


def table():
    path = SOURCE if os.path.exists(SOURCE) else SOURCE + ".bz2"
    opener = bz2.open if path.endswith(".bz2") else open
    rows = {}
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].strip()
            if not line or line.startswith("@"):
                continue
            cols = ["".join(chr(int(c, 16)) for c in col.split()) for col in line.split(";")[:5]]
            rows.setdefault(cols[0].encode(), cols[4].encode())
    return rows


def main():
    rows = table()
    out = [
        "// NFKD (column 5 of NormalizationTest.txt) of the sources of normalization_sample.inc,",
        "// as UTF-8. Made by test/tools/normalization_sample_nfkd.py.",
    ]
    with open(SAMPLE, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("{"):
                continue
            source = unescape(line.split('"')[1])
            out.append('{"%s", "%s"},' % (escape(source), escape(rows[source])))
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
