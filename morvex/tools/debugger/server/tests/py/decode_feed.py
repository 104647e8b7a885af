# Decodes a captured telemetry feed (the object stream of a sender's
# connection) with Debian's python3-msgpack and prints, per value, the
# record name and its fields by name as JSON lines.
import json
import sys

import msgpack

types = {}
out = []
unpacker = msgpack.Unpacker(raw=False, strict_map_key=False)
unpacker.feed(open(sys.argv[1], "rb").read())


def named(value):
    if isinstance(value, dict) and 0 in value:
        name, fields = types[value[0]]
        record = {"_record": name}
        for key, item in value.items():
            if key != 0:
                record[fields[key - 1]] = named(item)
        return record
    if isinstance(value, list):
        return [named(item) for item in value]
    if isinstance(value, dict):
        return {key: named(item) for key, item in value.items()}
    if isinstance(value, bytes):
        return value.hex()
    return value


for item in unpacker:
    if item[0] == 0:
        _, type_id, name, described = item
        types[type_id] = (name, described[0::2])
    else:
        print(json.dumps(named(item[1]), sort_keys=True))
