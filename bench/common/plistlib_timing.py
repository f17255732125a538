"""Times Python's plistlib on a binary property list: parse (loads) and serialise (dumps,
binary, keys in file order). Prints one JSON line with MB/s of the file's size for each."""
import json
import plistlib
import sys
import time


def best_rate(action, size, rounds):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        action()
        best = min(best, time.perf_counter() - start)
    return size / best / 1e6


data = open(sys.argv[1], "rb").read()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
value = plistlib.loads(data)
parse = best_rate(lambda: plistlib.loads(data), len(data), rounds)
write = best_rate(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False), len(data), rounds)
print(json.dumps({"parse_MBps": parse, "write_MBps": write, "bytes": len(data)}))
