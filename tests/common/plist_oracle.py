"""Reads property lists with Python's plistlib and writes them back with it.

For each input file: prints one line with the canonical form of what plistlib read (a JSON
array, tagged values, dictionary entries in file order, reals and dates as the hex of their
64-bit value), then writes what it read as a binary list to <input>.py.bplist and, when the
tree has no UID, as XML to <input>.py.xml.
"""
import datetime
import json
import plistlib
import struct
import sys

REFERENCE = datetime.datetime(2001, 1, 1)


def bits(x):
    return struct.pack(">d", x).hex()


def canonical(v):
    if isinstance(v, bool):
        return ["bool", v]
    if isinstance(v, int):
        return ["int", str(v)]
    if isinstance(v, float):
        return ["real", bits(v)]
    if isinstance(v, datetime.datetime):
        return ["date", bits((v - REFERENCE).total_seconds())]
    if isinstance(v, bytes):
        return ["data", v.hex()]
    if isinstance(v, str):
        return ["string", v]
    if isinstance(v, plistlib.UID):
        return ["uid", str(v.data)]
    if isinstance(v, list):
        return ["array", [canonical(x) for x in v]]
    if isinstance(v, dict):
        return ["dict", [[k, canonical(x)] for k, x in v.items()]]
    raise TypeError(type(v))


def has_uid(v):
    if isinstance(v, plistlib.UID):
        return True
    if isinstance(v, list):
        return any(has_uid(x) for x in v)
    if isinstance(v, dict):
        return any(has_uid(x) for x in v.values())
    return False


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        # plistlib guesses XML only from "<?xml" or "<plist" at the start; a document type or a
        # comment may come first.
        binary = f.read(6) == b"bplist"
        f.seek(0)
        value = plistlib.load(f, fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML)
    print(json.dumps(canonical(value), ensure_ascii=True))
    with open(path + ".py.bplist", "wb") as f:
        plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)
    if not has_uid(value):
        with open(path + ".py.xml", "wb") as f:
            plistlib.dump(value, f, fmt=plistlib.FMT_XML, sort_keys=False)
