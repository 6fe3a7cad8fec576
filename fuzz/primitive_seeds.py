#!/usr/bin/env python3
"""Built-in function seeds for the value reader (fuzz/corpus/value_reader/primitive_*):
PRIMITIVE values naming functions, pairs naming none, numbers past 32 bits, fixed-width
fields and fields out of order. The first byte picks the configuration (0 data, 1 external,
2 code), as fuzz/value_reader.cpp reads it."""

import pathlib

from dictionary_seeds import ID, MEMBER, TOP, keyword, num, obj
from make_seeds import with_header

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "value_reader"


def value(collection, index):
    return obj(TOP, [num(ID, 6), num(MEMBER, collection, 0), num(MEMBER, index, 1)])


def seeds():
    s = {
        "primitive_print": value(0, 27),
        "primitive_read": value(7, 1),
        "primitive_no_function": value(8, 0),
        "primitive_minus_one": value(-1, 5),
        "primitive_two_to_31": value(0, 1 << 31),
        "primitive_fixed_width": obj(TOP, [num(ID, 6), keyword(MEMBER, 0) + b"\x03" + (17).to_bytes(4, "little"),
                                           num(MEMBER, 2, 1)]),
        "primitive_member_0_twice": obj(TOP, [num(ID, 6), num(MEMBER, 0, 0), num(MEMBER, 27, 0)]),
        "primitive_index_missing": obj(TOP, [num(ID, 6), num(MEMBER, 0, 0)]),
    }
    out = {}
    for name, body in s.items():
        for config, tag in ((0, ""), (1, "_external"), (2, "_code")):
            if tag and name != "primitive_print":
                continue
            out[name + tag] = bytes([config]) + with_header(body)
    return out


def main():
    for name, data in sorted(seeds().items()):
        (OUT / name).write_bytes(data)
    print(f"value_reader: {len(seeds())} built-in function seeds")


if __name__ == "__main__":
    main()
