"""Times Python's plistlib on a binary property list: parse (loads; the tree is released
after the clock stops), parse including the release of the tree, and serialise (dumps,
binary, keys in file order). Prints one JSON line with MB/s of the file's size for each."""
import gc
import json
import plistlib
import sys
import time


def best_rate(action, size, rounds, keep_result):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        result = action()
        if not keep_result:
            del result
        best = min(best, time.perf_counter() - start)
        result = None
    return size / best / 1e6


data = open(sys.argv[1], "rb").read()
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
value = plistlib.loads(data)
gc.disable()  # no collector pauses inside the timed loops; the trees have no cycles
parse = best_rate(lambda: plistlib.loads(data), len(data), rounds, True)
parse_free = best_rate(lambda: plistlib.loads(data), len(data), rounds, False)
write = best_rate(lambda: plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False), len(data), rounds, False)
print(json.dumps({"parse_MBps": parse, "parse_free_MBps": parse_free, "write_MBps": write, "bytes": len(data)}))
