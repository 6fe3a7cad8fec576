#!/usr/bin/env python3
"""Function-value seeds for the value reader (fuzz/corpus/value_reader/lambda_*): LAMBDA
values with their frames, shared frames and values, and the hostile pointer records the
reader refuses. The first byte picks the configuration (0 data, 1 external, 2 code, 3 data
sequence), as fuzz/value_reader.cpp reads it."""

import pathlib

from dictionary_seeds import ELEMENT, ID, MEMBER, PTRID, PTROBJECT, PTRSTATE, PTRTYPE, SIZE, TOP, VALUE
from dictionary_seeds import block, fixed4, integer, keyword, num, obj
from make_seeds import with_header

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "value_reader"

HASH, METADATA, SHAPE_MIN, SHAPE_MAJ, HASH_TYPE = 34, 83, 79, 80, 81
MISSING_ID = bytes.fromhex("9FD7B6BFCF8BED3B62495320CD487D7027EBAFACCB834AEF470B300D9AB466F6")


def init(pid, members):
    return [fixed4(PTRSTATE, 1), num(PTRID, pid), num(PTRTYPE, 0), obj(PTROBJECT, members)]


def repeat(pid):
    return [fixed4(PTRSTATE, 2), num(PTRID, pid)]


def null():
    return [fixed4(PTRSTATE, 0)]


def nil(code, index=None):
    return obj(code, [num(ID, 1)], index)


def frame(slots, identifier=MISSING_ID):
    """A frame's members: the slot vector under Member[0], then the 32 identifier bytes."""
    elements = [s(ELEMENT, i) for i, s in enumerate(slots)]
    return [obj(MEMBER, [num(SIZE, len(slots))] + elements, 0), block(ID, identifier)]


def wrapper(frame_record, seed=0x21):
    """A function value's members: its frame's pointer record, then the body's hash ID."""
    metadata = obj(METADATA, [num(SHAPE_MIN, 0), num(SHAPE_MAJ, 1), keyword(HASH_TYPE) + b"\x01\x02"])
    return [obj(MEMBER, frame_record, 0), obj(MEMBER, [metadata, block(HASH, bytes([seed]) * 32)], 1)]


def value(code, wrapper_record, index=None):
    return obj(code, [num(ID, 7), obj(MEMBER, wrapper_record, 0)], index)


def int_slot(n):
    return lambda code, i: obj(code, [num(ID, 4), num(VALUE, n)], i)


def seeds():
    two_slots = init(1, wrapper(init(2, frame([nil, int_slot(5)]))))
    s = {
        "lambda_two_slots": value(TOP, two_slots),
        "lambda_empty_frame": value(TOP, init(1, wrapper(init(2, frame([]))))),
        "lambda_frameless": value(TOP, init(1, wrapper(null()))),
        "lambda_nested_in_slot": value(TOP, init(1, wrapper(init(2, frame([
            lambda code, i: value(code, init(3, wrapper(init(4, frame([int_slot(1)])), 0x22)), i)]))))),
        "lambda_repeat_before_init": value(TOP, repeat(5)),
        "lambda_duplicate_init": value(TOP, init(1, wrapper(init(1, frame([]))))),
        "lambda_frame_repeats_its_value": value(TOP, init(1, wrapper(repeat(1)))),
        "lambda_null_record": value(TOP, null()),
        "lambda_state_3": value(TOP, [fixed4(PTRSTATE, 3)]),
        "lambda_slot_count_disagrees": value(TOP, init(1, wrapper(init(2, [obj(MEMBER, [num(SIZE, 1000)], 0),
                                                                          block(ID, MISSING_ID)])))),
        "lambda_short_identifier": value(TOP, init(1, wrapper(init(2, [obj(MEMBER, [num(SIZE, 0)], 0),
                                                                      block(ID, MISSING_ID[:16])])))),
    }
    out = {}
    for name, body in s.items():
        for config, tag in ((0, ""), (1, "_external"), (2, "_code")):
            if tag and name != "lambda_two_slots":
                continue
            out[name + tag] = bytes([config]) + with_header(body)
    shared = [value(ELEMENT, two_slots, 0),
              value(ELEMENT, init(3, wrapper(repeat(2), 0x22)), 1),
              value(ELEMENT, repeat(1), 2)]
    out["lambda_sequence_sharing"] = bytes([3]) + with_header(obj(TOP, [num(SIZE, 3)] + shared))
    # A value's field naming the frame's number: an object of another type.
    wrong = [value(ELEMENT, two_slots, 0), value(ELEMENT, repeat(2), 1)]
    out["lambda_sequence_repeat_of_another_type"] = bytes([3]) + with_header(obj(TOP, [num(SIZE, 2)] + wrong))
    return out


def main():
    for name, data in sorted(seeds().items()):
        (OUT / name).write_bytes(data)
    print(f"value_reader: {len(seeds())} function-value seeds")


if __name__ == "__main__":
    main()
