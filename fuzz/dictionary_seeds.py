#!/usr/bin/env python3
"""Dictionary seeds for the value reader (fuzz/corpus/value_reader/dict_*): well-formed
dictionaries, arrays, shared roots and entries, and the hostile pointer records the reader
refuses; beside them other values only crafted bytes hold (objects declaring an item more,
texts marked normalised). The first byte picks the configuration (0 data, 1 external, 2 code, 3 data
sequence), as fuzz/value_reader.cpp reads it."""

import pathlib

from make_seeds import with_header

OUT = pathlib.Path(__file__).resolve().parent / "corpus" / "value_reader"

MEMBER, SIZE, KEY, VALUE, ID, CONTENTS, ISARRAY, ELEMENT = 1, 2, 4, 5, 6, 11, 17, 46
DATA, LENGTH, ISLOCAL, NORMALIZED = 7, 9, 14, 90
ROOT, PTRTYPE, PTRSTATE, PTRID, PTROBJECT, TOP = 30, 66, 67, 68, 69, 1035


def varnum(v):
    if v < 16:
        return bytes([v])
    c = int(v > 0xFF) + int(v > 0xFFFF) + int(v > 0xFFFFFFFF)
    n = 1 << c
    top = (v >> (8 * (n - 1))) & 0xFF
    if top < 16:
        return bytes([0x80 | c << 4 | top]) + v.to_bytes(8, "little")[: n - 1]
    return bytes([0xC0 | c << 4]) + v.to_bytes(8, "little")[:n]


def keyword(code, index=None):
    return varnum(code) + (varnum(index) if index is not None else b"\x8f")


def num(code, v, index=None):
    return keyword(code, index) + b"\x05" + varnum(v & 0xFFFFFFFFFFFFFFFF)


def fixed4(code, v):
    return keyword(code) + b"\x03" + v.to_bytes(4, "little")


def obj(code, items, index=None, count=None):
    """An object; count, when given, is the item count it declares instead of its own."""
    count = len(items) if count is None else count
    return keyword(code, index) + b"\x08\x03" + count.to_bytes(4, "little") + b"".join(items)


def integer(code, n):
    return obj(code, [num(ID, 4), num(VALUE, n)])


def block(code, data):
    return keyword(code) + b"\x07" + varnum(len(data)) + data


def text(code, data, length=None, local=1):
    """A STRING in its inline form; length and local may disagree with the bytes."""
    length = len(data) if length is None else length
    return obj(code, [num(ID, 5), obj(VALUE, [num(ISLOCAL, local), num(LENGTH, length), block(DATA, data)])])


def utf8(code, data, chars, marked=0):
    """A UTF8 text with its bytes inline, by default not marked normalised."""
    return obj(code, [num(ID, 18), obj(DATA, [num(ISLOCAL, 1), num(LENGTH, len(data)), block(DATA, data)]),
                      num(LENGTH, chars), num(NORMALIZED, marked)])


def true(code):
    return obj(code, [num(ID, 2)])


def dictionary(code, root, array=0):
    return obj(code, [num(ID, 11), obj(CONTENTS, [root]), num(ISARRAY, array)])


def root_init(pid, members):
    return obj(ROOT, [fixed4(PTRSTATE, 1), num(PTRID, pid), num(SIZE, len(members))] + members)


def root_repeat(pid):
    return obj(ROOT, [fixed4(PTRSTATE, 2), num(PTRID, pid)])


def root_null():
    return obj(ROOT, [fixed4(PTRSTATE, 0)])


def entry(i, pid, key, value):
    return obj(MEMBER, [fixed4(PTRSTATE, 1), num(PTRID, pid), num(PTRTYPE, 0), obj(PTROBJECT, [key, value])], i)


def entry_repeat(i, pid):
    return obj(MEMBER, [fixed4(PTRSTATE, 2), num(PTRID, pid)], i)


def entry_null(i):
    return obj(MEMBER, [fixed4(PTRSTATE, 0)], i)


def top(root, array=0):
    return dictionary(TOP, root, array)


def two(first_root, second_root):
    """An outer dictionary holding the two given dictionaries under keys 1 and 2."""
    return top(root_init(1, [entry(0, 2, integer(KEY, 1), dictionary(VALUE, first_root)),
                             entry(1, 50, integer(KEY, 2), dictionary(VALUE, second_root))]))


def nested(depth):
    root = root_null()
    pid = 2 * depth + 1
    for level in range(depth):
        root = root_init(pid, [entry(0, pid + 1, integer(KEY, level), dictionary(VALUE, root))])
        pid -= 2
    return top(root)


def doubled(depth):
    """Each level holding the one below under keys 1 and 2, the second a REPEAT: a few bytes
    a level, a text that would double with every level."""
    pid = [0]

    def level(n):
        pid[0] += 1
        root, first, second = pid[0], pid[0] + 1, pid[0] + 2
        pid[0] += 2
        if n == 0:
            return root, root_init(root, [entry(0, first, integer(KEY, 7), integer(VALUE, 8))])
        inner, body = level(n - 1)
        return root, root_init(root, [entry(0, first, integer(KEY, 1), dictionary(VALUE, body)),
                                      entry(1, second, integer(KEY, 2), dictionary(VALUE, root_repeat(inner)))])

    return level(depth)[1]


def repeat_chain(n, as_key=False, replaced=False):
    """n entries, each holding (as its value, or as its key) a dictionary whose only entry is
    a REPEAT of the entry before: the stream nests nine objects deep, the value n + 1.
    replaced: each entry sits alone in a dictionary under the key 0 of the outer one, so that
    the later replaces it: the value is n + 2 deep and holds the chain once."""
    members, pid, prev = [], 1, None
    for i in range(n):
        pid += 1
        eid = pid
        if prev is None:
            inner = root_null()
        else:
            pid += 1
            inner = root_init(pid, [entry_repeat(0, prev)])
        if as_key:
            e = entry(0 if replaced else i, eid, dictionary(KEY, inner), integer(VALUE, i))
        else:
            e = entry(0 if replaced else i, eid, integer(KEY, i), dictionary(VALUE, inner))
        if replaced:
            pid += 1
            holder = pid
            pid += 1
            e = entry(i, pid, integer(KEY, 0), dictionary(VALUE, root_init(holder, [e])))
        members.append(e)
        prev = eid
    return top(root_init(1, members))


def seeds():
    one = root_init(1, [entry(0, 2, integer(KEY, 1), integer(VALUE, 10))])
    s = {
        "dict_empty": top(root_null()),
        "dict_one": top(one),
        "dict_true_values": top(root_init(1, [entry(0, 2, integer(KEY, 1), true(VALUE)),
                                               entry(1, 3, integer(KEY, 2), true(VALUE))])),
        "dict_array_gaps": top(root_init(1, [entry(0, 2, integer(KEY, 0), integer(VALUE, 10)),
                                              entry(1, 3, integer(KEY, 2), integer(VALUE, 30)),
                                              entry(2, 4, integer(KEY, -1 & 0xFFFFFFFFFFFFFFFF), integer(VALUE, 5))]), 1),
        "dict_key_is_dict": top(root_init(1, [entry(0, 2, dictionary(KEY, root_init(3, [entry(0, 4, integer(KEY, 5), integer(VALUE, 6))])),
                                                    integer(VALUE, 7))])),
        "dict_shared_root": two(root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 10))]), root_repeat(3)),
        "dict_shared_entry": two(root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 10))]),
                                 root_init(5, [entry_repeat(0, 4), entry(1, 6, integer(KEY, 2), integer(VALUE, 20))])),
        "dict_out_of_order": top(root_init(1, [entry(0, 2, integer(KEY, 5), integer(VALUE, 50)),
                                                entry(1, 3, integer(KEY, 1), integer(VALUE, 10))])),
        "dict_duplicate_key": top(root_init(1, [entry(0, 2, integer(KEY, 1), integer(VALUE, 10)),
                                                 entry(1, 3, integer(KEY, 1), integer(VALUE, 11))])),
        "dict_duplicate_then_repeat": two(root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 10)),
                                                        entry(1, 5, integer(KEY, 1), integer(VALUE, 11))]),
                                          root_init(6, [entry_repeat(0, 4)])),
        "dict_root_names_entry": two(root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 1))]), root_repeat(4)),
        "dict_entry_names_root": two(root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 1))]),
                                     root_init(5, [entry_repeat(0, 3)])),
        "dict_null_member": top(root_init(1, [entry_null(0)])),
        "dict_unknown_root": top(root_repeat(5)),
        "dict_root_inside_itself": top(root_init(1, [entry_repeat(0, 1)])),
        "dict_entry_inside_itself": top(root_init(1, [entry(0, 2, integer(KEY, 1),
                                                              dictionary(VALUE, root_init(3, [entry_repeat(0, 2)])))])),
        "dict_size_too_large": top(obj(ROOT, [fixed4(PTRSTATE, 1), num(PTRID, 1), num(SIZE, 0xFFFFFFFF)])),
        "dict_string_keys": top(root_init(1, [entry(0, 2, text(KEY, b""), integer(VALUE, 1)),
                                               entry(1, 3, text(KEY, b"a"), text(VALUE, b"x" * 16)),
                                               entry(2, 4, text(KEY, b"k" * 63), integer(VALUE, 3))])),
        "dict_string_key_length_differs": top(root_init(1, [entry(0, 2, text(KEY, b"abc", length=4),
                                                                  integer(VALUE, 1))])),
        "dict_string_key_not_local": top(root_init(1, [entry(0, 2, text(KEY, b"abc", local=0), integer(VALUE, 1))])),
        "dict_string_key_duplicate_then_repeat": two(
            root_init(3, [entry(0, 4, text(KEY, b"k"), integer(VALUE, 10)), entry(1, 5, text(KEY, b"k"), integer(VALUE, 11))]),
            root_init(6, [entry_repeat(0, 4)])),
        # Runs of entries of one shape, which the reader matches against the one before.
        "dict_one_shape_integers": top(root_init(1, [entry(i, 2 + i, integer(KEY, (0x9E3779B97F4A7C15 * (i + 1)) >> i),
                                                           integer(VALUE, i * 1000)) for i in range(20)])),
        "dict_one_shape_texts": top(root_init(1, [entry(i, 2 + i, text(KEY, bytes([97 + i]) * 16), integer(VALUE, i))
                                                  for i in range(6)])),
        "dict_one_shape_id_again": top(root_init(1, [entry(i, 2 + i % 3, integer(KEY, i), integer(VALUE, i))
                                                     for i in range(5)])),
        # Entries taken in order, then what makes the reader give them back: a failing member,
        # a key out of order whose earlier entries are named later, a holder replaced.
        "dict_in_order_then_failing": top(root_init(1, [entry(0, 2, integer(KEY, 1), integer(VALUE, 10)),
                                                         entry(1, 3, integer(KEY, 2), integer(VALUE, 20)),
                                                         obj(MEMBER, [fixed4(PTRSTATE, 3)], 2)])),
        "dict_order_broken_then_named": two(root_init(3, [entry(0, 4, integer(KEY, 2), integer(VALUE, 20)),
                                                          entry(1, 5, integer(KEY, 3), integer(VALUE, 30)),
                                                          entry(2, 9, integer(KEY, 1), integer(VALUE, 10))]),
                                            root_init(6, [entry_repeat(0, 4), entry_repeat(1, 5)])),
        "dict_holder_replaced_then_named": top(root_init(1, [
            entry(0, 2, integer(KEY, 1), dictionary(VALUE, root_init(3, [entry(0, 4, integer(KEY, 1), integer(VALUE, 10)),
                                                                        entry(1, 5, integer(KEY, 2), integer(VALUE, 20))]))),
            entry(1, 6, integer(KEY, 1), integer(VALUE, 7)),
            entry(2, 7, integer(KEY, 2), dictionary(VALUE, root_init(8, [entry_repeat(0, 4), entry_repeat(1, 5)])))])),
    }
    out = {}
    for name, body in s.items():
        out[name] = bytes([0]) + with_header(body)
    out["dict_nested_deep"] = bytes([0]) + with_header(nested(40), depth=4096)
    # Values nest 256 levels at most, however shallow the stream: the chain refused one past
    # the bound and far past it; read at the bound where it is held once (held by every
    # entry, its text alone would take the target seconds to print).
    for n, name in ((256, "past_bound"), (1024, "far_past_bound")):
        out[f"dict_repeat_chain_{name}"] = bytes([0]) + with_header(repeat_chain(n), items=1 << 20)
    for n, name in ((254, "at_bound"), (255, "past_bound")):
        out[f"dict_repeat_chain_replaced_{name}"] = bytes([0]) + with_header(repeat_chain(n, replaced=True),
                                                                          items=1 << 20)
    out["dict_repeat_chain_of_keys_past_bound"] = bytes([0]) + with_header(repeat_chain(256, True), items=1 << 20)
    out["external_dict_repeat_chain_past_bound"] = bytes([1]) + with_header(repeat_chain(256), items=1 << 20)
    out["dict_string_key_over_binary_limit"] = bytes([0]) + with_header(
        top(root_init(1, [entry(0, 2, text(KEY, b"0123456789abcdefg"), integer(VALUE, 1))])), binary_max=16)
    out["external_dict_string_keys"] = bytes([1]) + with_header(s["dict_string_keys"])
    out["code_dict_one"] = bytes([2]) + with_header(top(one))
    out["external_dict_one"] = bytes([1]) + with_header(top(one))
    out["external_dict_holding_max_refused"] = bytes([1]) + with_header(
        top(root_init(1, [entry(0, 2, integer(KEY, 1), obj(VALUE, [num(ID, 1023)]))])))
    # A UTF8 value inside a dictionary: read by the data configuration, refused externally.
    holding_utf8 = top(root_init(1, [entry(0, 2, integer(KEY, 1), utf8(VALUE, "a\u00e9".encode(), 2))]))
    out["dict_utf8_value"] = bytes([0]) + with_header(holding_utf8)
    out["external_dict_holding_utf8_refused"] = bytes([1]) + with_header(holding_utf8)
    first = obj(ELEMENT, [num(ID, 11), obj(CONTENTS, [one]), num(ISARRAY, 0)], 0)
    second = obj(ELEMENT, [num(ID, 11), obj(CONTENTS, [root_repeat(1)]), num(ISARRAY, 1)], 1)
    sequence = obj(TOP, [num(SIZE, 2), first, second])
    out["sequence_dicts_sharing_a_root"] = bytes([3]) + with_header(sequence)
    # Texts past the printing bounds from a few hundred bytes: refused before they are built.
    out["dict_doubled_40"] = bytes([0]) + with_header(top(doubled(40)), depth=4096)
    many = [obj(ELEMENT, [num(ID, 11), obj(CONTENTS, [doubled(30) if i == 0 else root_repeat(1)]), num(ISARRAY, 0)], i)
            for i in range(8)]
    out["sequence_doubled_dicts"] = bytes([3]) + with_header(obj(TOP, [num(SIZE, len(many))] + many), depth=4096)
    # Value objects declaring one item more than they hold: refused at their close, the
    # destination as it was.
    out["integer_declaring_an_item_more"] = bytes([0]) + with_header(obj(TOP, [num(ID, 4), num(VALUE, 5)], count=3))
    out["dict_array_declaring_an_item_more"] = bytes([0]) + with_header(
        obj(TOP, [num(ID, 11), obj(CONTENTS, [root_init(1, [entry(0, 2, integer(KEY, 0), integer(VALUE, 1)),
                                                            entry(1, 3, integer(KEY, 1), integer(VALUE, 2))])]),
                  num(ISARRAY, 1)], count=4))
    out["sequence_element_declaring_an_item_more"] = bytes([3]) + with_header(
        obj(TOP, [num(SIZE, 2), obj(ELEMENT, [num(ID, 4), num(VALUE, 1)], 0),
                  obj(ELEMENT, [num(ID, 4), num(VALUE, 2)], 1, count=3)]))
    # "é" composed and decomposed, marked normalised: the second is not in NFC.
    out["utf8_marked_composed"] = bytes([0]) + with_header(utf8(TOP, "\u00e9".encode(), 1, marked=1))
    out["utf8_marked_decomposed_refused"] = bytes([0]) + with_header(utf8(TOP, "e\u0301".encode(), 2, marked=1))
    out["code_utf8_marked_hangul_jamo_refused"] = bytes([2]) + with_header(
        utf8(TOP, "\u1100\u1161".encode(), 2, marked=1))
    # A root record of no elements, which no writer makes: the empty set, and so is a
    # REPEAT of its number.
    out["dict_root_of_no_elements"] = bytes([0]) + with_header(top(root_init(1, [])))
    out["dict_root_of_no_elements_repeated"] = bytes([0]) + with_header(two(root_init(3, []), root_repeat(3)))
    out["dict_root_of_no_elements_named_as_entry"] = bytes([0]) + with_header(
        two(root_init(3, []), root_init(5, [entry_repeat(0, 3)])))
    return out


def main():
    for name, data in sorted(seeds().items()):
        (OUT / name).write_bytes(data)
    print(f"value_reader: {len(seeds())} dictionary seeds")


if __name__ == "__main__":
    main()
