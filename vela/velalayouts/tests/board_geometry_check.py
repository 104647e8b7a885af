#!/usr/bin/python3
"""Checks the geometry of exported boards (target diagram JSON files).

For every board given on the command line:
  - siblings apart: shapes with the same parent do not overlap;
  - children inside containers: a shape lies within its parent's box;
  - route ends on borders: each end of a connection lies on its shape's
    border (on or inside the box for outlines that are not rectangles).
Positions and sizes are whole numbers cut toward zero, so boxes are taken
one unit larger; ends must be within 0.5 of that. Sequence diagram
contents (spans and notes hang below their actors; messages run between
lifelines) and ends with an outside label are not checked for borders.
Prints "ok N" or every problem found."""
import json
import sys

TOLERANCE = 0.5 + 1  # 0.5, plus the cut of positions and sizes
RECTANGULAR = {"", "rectangle", "square", "text", "code", "class", "sql_table", "image",
               "sequence_diagram", "hierarchy"}


def parent_id(shape_id):
    return shape_id.rsplit(".", 1)[0] if "." in shape_id else ""


def box(s):
    return s["pos"]["x"], s["pos"]["y"], s["pos"]["x"] + s["width"], s["pos"]["y"] + s["height"]


def in_sequence(shape_id, by_id):
    """True when a proper ancestor is a sequence diagram."""
    p = parent_id(shape_id)
    while p:
        if by_id.get(p, {}).get("type") == "sequence_diagram":
            return True
        p = parent_id(p)
    return False


def on_border(point, s):
    x0, y0, x1, y1 = box(s)
    x, y = point["x"], point["y"]
    inside = x0 - TOLERANCE <= x <= x1 + TOLERANCE and y0 - TOLERANCE <= y <= y1 + TOLERANCE
    if s["type"] not in RECTANGULAR:
        return inside
    near = min(abs(x - x0), abs(x - x1), abs(y - y0), abs(y - y1))
    return inside and near <= TOLERANCE


def check(name, board, problems):
    shapes = board["shapes"] or []
    by_id = {s["id"]: s for s in shapes}
    groups = {}
    for s in shapes:
        groups.setdefault(parent_id(s["id"]), []).append(s)
    for parent, members in groups.items():
        if parent and (by_id.get(parent, {}).get("type") == "sequence_diagram" or
                       in_sequence(parent, by_id)):
            continue
        for i, a in enumerate(members):
            for b in members[i + 1:]:
                ax0, ay0, ax1, ay1 = box(a)
                bx0, by0, bx1, by1 = box(b)
                if ax0 + 1 < bx1 and bx0 + 1 < ax1 and ay0 + 1 < by1 and by0 + 1 < ay1:
                    problems.append(f"{name}: {a['id']} overlaps {b['id']}")
    for s in shapes:
        p = parent_id(s["id"])
        if not p or in_sequence(s["id"], by_id) and by_id[p]["type"] != "sequence_diagram":
            continue
        px0, py0, px1, py1 = box(by_id[p])
        x0, y0, x1, y1 = box(s)
        if x0 < px0 - 1 or y0 < py0 - 1 or x1 > px1 + 1 or y1 > py1 + 1:
            problems.append(f"{name}: {s['id']} is not inside {p}")
    for c in board["connections"] or []:
        ends = [(c["src"], c["route"][0] if c["route"] else None),
                (c["dst"], c["route"][-1] if c["route"] else None)]
        for shape_id, point in ends:
            s = by_id.get(shape_id)
            if s is None or in_sequence(shape_id, by_id) or s["type"] == "sequence_diagram":
                continue
            if s.get("labelPosition", "").startswith("OUTSIDE"):
                continue
            if point is None:
                problems.append(f"{name}: {c['id']} has no route")
            elif not on_border(point, s):
                problems.append(f"{name}: {c['id']} ends at {point} off {shape_id} {box(s)}")


def main():
    problems = []
    for path in sys.argv[1:]:
        with open(path) as f:
            check(path.rsplit("/", 1)[-1], json.load(f), problems)
    if problems:
        print("\n".join(problems))
    else:
        print("ok", len(sys.argv) - 1)


main()
