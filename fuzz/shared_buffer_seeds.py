#!/usr/bin/env python3
"""Seeds for the value reader (fuzz/corpus/value_reader/shared_*) that name one buffer from
many places: a dictionary whose values all name one long text or UTF-8 text again, STRING
keys that are windows of one buffer (over the read budget, and within it), sequences of
windows and of byte-string windows, and a window named again with another code-point count.
Work on them must stay linear in what is distinct. The first byte picks the configuration,
as fuzz/value_reader.cpp reads it."""

import pathlib
import random

from dictionary_seeds import (DATA, ELEMENT, ID, ISLOCAL, KEY, LENGTH, NORMALIZED, PTRID, PTRSTATE, SIZE, TOP,
                              VALUE, block, entry, fixed4, integer, num, obj, root_init, top)
from make_seeds import with_header

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "value_reader"

START, STRINGDATA = 8, 84
BUFFER_ID = 1


def buffer_record(first, data):
    """A buffer's pointer record: INIT with its bytes, or a REPEAT of it."""
    if not first:
        return obj(STRINGDATA, [fixed4(PTRSTATE, 2), num(PTRID, BUFFER_ID)])
    return obj(STRINGDATA, [fixed4(PTRSTATE, 1), num(PTRID, BUFFER_ID), num(SIZE, len(data)), block(DATA, data)])


def shared(code, first, data, start, length):
    """A string's shared form: a window of the buffer data (a text buffer ends in its NUL)."""
    return obj(code, [num(ISLOCAL, 0), num(LENGTH, length), num(START, start), buffer_record(first, data)])


def string_value(code, text):
    return obj(code, [num(ID, 5), text])


def utf8_value(code, text, chars):
    return obj(code, [num(ID, 18), text, num(LENGTH, chars), num(NORMALIZED, 0)])


def varied(n, seed):
    rng = random.Random(seed)
    return bytes(rng.randrange(97, 123) for _ in range(n))


def integer_keys(k):
    return sorted(range(k), key=lambda i: (len(str(i)), str(i)))


def shared_values(k, length, utf8=False):
    """{i: S} for i below k, every value naming one text of length bytes."""
    text = varied(length, 1) + b"\0"
    members = []
    for n, i in enumerate(integer_keys(k)):
        if utf8:
            value = utf8_value(VALUE, shared(DATA, n == 0, text, 0, length), length)
        else:
            value = string_value(VALUE, shared(VALUE, n == 0, text, 0, length))
        members.append(entry(n, 100 + n, integer(KEY, i), value))
    return top(root_init(99, members))


def window_keys(k, length):
    """k STRING keys, windows of length bytes of one buffer of k + length bytes."""
    data = varied(k + length, 2) + b"\0"
    starts = sorted(range(k), key=lambda s: data[s:s + length])
    members = [entry(n, 100 + n, string_value(KEY, shared(VALUE, n == 0, data, s, length)), integer(VALUE, n))
               for n, s in enumerate(starts)]
    return top(root_init(99, members))


def window_sequence(uses, domain=5, size=1000):
    """Top{Size, Element#i}: element 0 shows the whole buffer, the others (start, length) of it."""
    text = domain != 13
    data = varied(size, 3) + (b"\0" if text else b"")
    whole = size

    def element(i, first, start, length):
        if domain == 13:
            return obj(ELEMENT, [num(ID, 13), shared(DATA, first, data, start, length)], i)
        return obj(ELEMENT, [num(ID, 5), shared(VALUE, first, data, start, length)], i)

    items = [element(0, True, 0, whole)]
    for start, length in uses:
        items.append(element(len(items), False, start, length))
    return obj(TOP, [num(SIZE, len(items))] + items)


def utf8_count_differs():
    """One window named twice as UTF-8: the second use claims one code point less."""
    data = varied(200, 4) + b"\0"
    items = [obj(ELEMENT, [num(ID, 5), shared(VALUE, True, data, 0, 200)], 0)]
    for i, chars in ((1, 100), (2, 99)):
        items.append(obj(ELEMENT, [num(ID, 18), shared(DATA, False, data, 0, 100), num(LENGTH, chars),
                                   num(NORMALIZED, 0)], i))
    return obj(TOP, [num(SIZE, 3)] + items)


def seeds():
    big = dict(string_max=1 << 24, binary_max=1 << 24, items=1 << 22, largest=1 << 20)
    out = {
        # 2000 uses of one text of 4000 bytes: read, hashed and written back in linear time
        # (printing still shows every use).
        "shared_text_values": bytes([0]) + with_header(shared_values(2000, 4000), **big),
        "shared_text_values_external": bytes([1]) + with_header(shared_values(300, 4000), **big),
        "shared_utf8_values": bytes([0]) + with_header(shared_values(2000, 4000, utf8=True), **big),
        # k windows of k bytes each: refused by the read budget.
        "shared_window_keys_over_budget": bytes([0]) + with_header(window_keys(3000, 3000), **big),
        # Short windows: each key its own code, within the budget.
        "shared_window_keys_short": bytes([0]) + with_header(window_keys(1000, 64), **big),
        "shared_window_sequence_within_budget": bytes([3]) + with_header(window_sequence([(1, 999)] * 5)),
        "shared_window_sequence_over_budget": bytes([3]) + with_header(window_sequence([(1, 999)] * 60)),
        "shared_whole_buffer_again": bytes([3]) + with_header(window_sequence([(0, 1000)] * 2000), **big),
        "shared_binary_windows": bytes([4]) + with_header(window_sequence([(i, 500) for i in range(40)], domain=13)),
        "shared_utf8_count_differs": bytes([3]) + with_header(utf8_count_differs()),
    }
    return out


def main():
    for name, data in sorted(seeds().items()):
        (OUT / name).write_bytes(data)
    print(f"value_reader: {len(seeds())} shared-buffer seeds")


if __name__ == "__main__":
    main()
