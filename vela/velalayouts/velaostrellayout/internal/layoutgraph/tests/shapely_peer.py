#!/usr/bin/python3
"""Answers the graph model's geometry questions with Shapely, one per line.

Lines on standard input:
  I ax1 ay1 ax2 ay2 bx1 by1 bx2 by2   do two segments meet?          -> 1 or 0
  B px py qx qy x y w h               does a segment meet a box?     -> 1 or 0
  A x y w h x y w h                   the intersection area of boxes -> a float
  D x y w h x y w h                   the distance between boxes     -> a float
"""
import sys

from shapely.geometry import LineString, box


def rect(x, y, w, h):
    return box(x, y, x + w, y + h)


def answer(line):
    kind, *values = line.split()
    v = [float(s) for s in values]
    if kind == "I":
        return "1" if LineString([v[0:2], v[2:4]]).intersects(LineString([v[4:6], v[6:8]])) else "0"
    if kind == "B":
        return "1" if LineString([v[0:2], v[2:4]]).intersects(rect(*v[4:8])) else "0"
    if kind == "A":
        return repr(rect(*v[0:4]).intersection(rect(*v[4:8])).area)
    if kind == "D":
        return repr(rect(*v[0:4]).distance(rect(*v[4:8])))
    raise ValueError(line)


def main():
    out = [answer(line) for line in sys.stdin if line.strip()]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
