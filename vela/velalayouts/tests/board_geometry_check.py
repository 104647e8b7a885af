#!/usr/bin/python3
"""Checks the geometry of exported boards (target diagram JSON files).

For every board given on the command line:
  - siblings apart: shapes with the same parent do not overlap;
  - children inside containers: a shape lies within its parent's box;
  - route ends on borders: each end of a connection lies on its shape's
    border (on or inside the box for outlines that are not rectangles).
With --container-gap N, the sides that a layout shrank keep at least N
between the container and its children: for a board X.json, the file
X.shrunk lists them, one "id side" per line (side: top, bottom, left or
right). Ends may lie on the copy that a 3d or multiple shape draws.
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


def decoration_offset(s):
    """(right, up): where a 3d or multiple shape draws its copy."""
    if s.get("3d"):
        return 15, 7 if s["type"] == "hexagon" else 15
    if s.get("multiple"):
        return 10, 10
    return 0, 0


def on_box_border(x, y, s, x0, y0, x1, y1):
    inside = x0 - TOLERANCE <= x <= x1 + TOLERANCE and y0 - TOLERANCE <= y <= y1 + TOLERANCE
    if s["type"] not in RECTANGULAR:
        return inside
    near = min(abs(x - x0), abs(x - x1), abs(y - y0), abs(y - y1))
    return inside and near <= TOLERANCE


def on_border(point, s):
    """On the box, or on the copy a 3d or multiple shape draws."""
    x0, y0, x1, y1 = box(s)
    x, y = point["x"], point["y"]
    dx, dy = decoration_offset(s)
    return on_box_border(x, y, s, x0, y0, x1, y1) or (
        (dx or dy) and on_box_border(x, y, s, x0 + dx, y0 - dy, x1 + dx, y1 - dy))


def check_gaps(name, path, shapes, gap, problems):
    """Each shrunk side of a container keeps at least `gap` from its
    nearest child on that side."""
    try:
        with open(path.rsplit(".", 1)[0] + ".shrunk") as f:
            shrunk = [line.split() for line in f if line.strip()]
    except FileNotFoundError:
        return
    by_id = {s["id"]: s for s in shapes}
    children = {}
    for s in shapes:
        children.setdefault(parent_id(s["id"]), []).append(s)
    for shape_id, side in shrunk:
        s = by_id.get(shape_id)
        kids = children.get(shape_id)
        if s is None or not kids:
            problems.append(f"{name}: shrunk {shape_id} is no container of the board")
            continue
        x0, y0, x1, y1 = box(s)
        room = {"top": min(box(k)[1] for k in kids) - y0,
                "bottom": y1 - max(box(k)[3] for k in kids),
                "left": min(box(k)[0] for k in kids) - x0,
                "right": x1 - max(box(k)[2] for k in kids)}[side]
        if room + 1 < gap:
            problems.append(f"{name}: {shape_id} keeps only {room} on its shrunk {side} side")


def check(name, path, board, problems, gap=None):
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
    if gap is not None:
        check_gaps(name, path, shapes, gap, problems)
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
    args = sys.argv[1:]
    gap = None
    if args[:1] == ["--container-gap"]:
        gap = float(args[1])
        args = args[2:]
    problems = []
    for path in args:
        with open(path) as f:
            check(path.rsplit("/", 1)[-1], path, json.load(f), problems, gap)
    if problems:
        print("\n".join(problems))
    else:
        print("ok", len(args))


main()
