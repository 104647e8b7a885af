"""Engine IDs of identity texts, one per input line, computed independently:
the 32-bit FNV-1a hash of the UTF-8 bytes, and for texts whose hash is 0 or
shared with another text, 2**32 plus the rank by (hash, text)."""
import sys

def fnv1a32(data: bytes) -> int:
    h = 2166136261
    for byte in data:
        h ^= byte
        h = (h * 16777619) & 0xFFFFFFFF
    return h

texts = sys.stdin.read().split("\n")
if texts and texts[-1] == "":
    texts.pop()
hashes = [fnv1a32(t.encode("utf-8")) for t in texts]
counts = {}
for h in hashes:
    counts[h] = counts.get(h, 0) + 1
aside = sorted((h, t.encode("utf-8")) for t, h in zip(texts, hashes) if h == 0 or counts[h] > 1)
rank = {t: i for i, (_, t) in enumerate(aside)}
for t, h in zip(texts, hashes):
    key = t.encode("utf-8")
    print(2**32 + rank[key] if key in rank else h)
