#!/usr/bin/python3
"""Checks grid track splits against an exact search.

Each input line: {"sizes": [...], "gap": g, "tracks": k, "cuts": [...]}, the
cuts as the search under test chose them. The target is the mean track
length, (sum of sizes + (n - k) * gap) / k, and a split's score is the sum
over its tracks of |length - target|, a track's length being its sizes plus
one gap between neighbours. Every number is an exact fraction. The chosen
split must score the minimum over all splits. Prints "ok N" or the first
line that fails."""
import itertools
import json
import sys
from fractions import Fraction


def score(sizes, gap, target, cuts):
    total = Fraction(0)
    start = 0
    for end in list(c + 1 for c in cuts) + [len(sizes)]:
        track = sizes[start:end]
        length = sum(track, Fraction(0)) + gap * (len(track) - 1) if track else Fraction(0)
        total += abs(length - target)
        start = end
    return total


def main():
    count = 0
    for line in sys.stdin:
        case = json.loads(line)
        sizes = [Fraction(str(s)) for s in case["sizes"]]
        gap = Fraction(str(case["gap"]))
        k = case["tracks"]
        n = len(sizes)
        target = (sum(sizes, Fraction(0)) + (n - k) * gap) / k
        best = min(score(sizes, gap, target, list(c))
                   for c in itertools.combinations(range(n - 1), k - 1))
        got = score(sizes, gap, target, case["cuts"])
        if got != best:
            print("mismatch", line.strip(), "got", got, "best", best)
            return
        count += 1
    print("ok", count)


main()
