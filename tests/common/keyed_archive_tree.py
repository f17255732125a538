"""Reads keyed archives with Python's plistlib alone and prints, for each file, one JSON line:

  {"archiver": ..., "version": ..., "objectCount": N, "nullFirst": true|false, "root": TREE}

TREE is what the root object stands for, rebuilt by following the UIDs through "$objects":
NSArray and NSDictionary instances become JSON arrays and objects, NSDate {"$date": seconds},
strings, numbers and booleans themselves, data {"$data": hex}, "$null" null, and an instance of
any other class {"$class": name, "$classes": [...], key: TREE, ...}.
"""
import json
import plistlib
import sys


def rebuild(objects, uid, depth=0):
    if depth > 200:
        raise ValueError("nested too deeply")
    value = objects[uid.data]
    if isinstance(value, str) and uid.data == 0:
        return None
    if isinstance(value, bytes):
        return {"$data": value.hex()}
    if isinstance(value, (str, int, float, bool)):
        return value
    if not isinstance(value, dict) or "$class" not in value:
        raise ValueError("object %d is no value and no instance" % uid.data)
    description = objects[value["$class"].data]
    name = description["$classname"]
    if name in ("NSArray", "NSMutableArray"):
        return [rebuild(objects, item, depth + 1) for item in value["NS.objects"]]
    if name in ("NSDictionary", "NSMutableDictionary"):
        keys = [rebuild(objects, key, depth + 1) for key in value["NS.keys"]]
        values = [rebuild(objects, item, depth + 1) for item in value["NS.objects"]]
        return dict(zip(keys, values))
    if name == "NSDate":
        return {"$date": value["NS.time"]}
    tree = {"$class": name, "$classes": description["$classes"]}
    for key, item in value.items():
        if key != "$class":
            tree[key] = rebuild(objects, item, depth + 1) if isinstance(item, plistlib.UID) else item
    return tree


for path in sys.argv[1:]:
    with open(path, "rb") as f:
        archive = plistlib.load(f)
    objects = archive["$objects"]
    print(json.dumps({
        "archiver": archive["$archiver"],
        "version": archive["$version"],
        "objectCount": len(objects),
        "nullFirst": objects[0] == "$null",
        "root": rebuild(objects, archive["$top"]["root"]),
    }, ensure_ascii=False))
