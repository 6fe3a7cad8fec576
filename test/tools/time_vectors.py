#!/usr/bin/env python3
"""Independent expected values of the time tests: calendar.timegm, weekday (Sunday 0) and
day of year (1 January 0) of calendar dates; the 32-bit year bounds in seconds; the
content hash of the TIME stream example (the value's level takes Id as 4 bytes and the
digest of the Time level's seven 4-byte fields)."""
import calendar
import datetime
import hashlib
import struct

cases = [(1970, 1, 1, 0, 0, 0), (1969, 12, 31, 23, 59, 59), (2000, 2, 29, 0, 0, 0), (1900, 3, 1, 0, 0, 0),
         (1, 1, 1, 0, 0, 0), (1600, 2, 29, 12, 0, 0), (2038, 1, 19, 3, 14, 7), (2100, 3, 1, 0, 0, 0),
         (9999, 12, 31, 23, 59, 59), (2024, 3, 5, 7, 8, 9), (1583, 10, 15, 1, 2, 3), (2400, 12, 31, 0, 0, 1)]
for c in cases:
    d = datetime.date(*c[:3])
    print(f"{{{', '.join(map(str, c))}, {calendar.timegm(c + (0, 0, 0))}LL, {(d.weekday() + 1) % 7}, "
          f"{d.timetuple().tm_yday - 1}}},")


def days_before_year(y):
    y -= 1
    return y * 365 + y // 4 - y // 100 + y // 400


print("last second of year 2^31 - 1 + 1900:", (days_before_year(2**31 - 1 + 1900 + 1) - days_before_year(1970)) * 86400 - 1)
print("first second of year -2^31 + 1900:", (days_before_year(-2**31 + 1900) - days_before_year(1970)) * 86400)

level = b"".join(struct.pack("<i", v) for v in (124, 2, 5, 6, 7, 8, 9))
for name, h in (("BL2B", lambda b: hashlib.blake2b(b, digest_size=32).digest()), ("S256", lambda b: hashlib.sha256(b).digest())):
    print(name, h(struct.pack("<i", 15) + h(level)).hex())
