"""Reads graph datagrams with Debian's python3-msgpack and the json module.

Usage: read_datagrams.py FILE...   each file holds one datagram; a name
ending in ".json" is JSON, any other MessagePack. Prints one line per file:
the decoded object as JSON with sorted keys.
"""
import json
import sys

import msgpack

for path in sys.argv[1:]:
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".json"):
        value = json.loads(data)
    else:
        value = msgpack.unpackb(data, raw=False)
    print(json.dumps(value, sort_keys=True))
