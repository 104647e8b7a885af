#!/usr/bin/python3
"""Counts what the built-in pattern data holds, read the way an outside
reader would, for the pattern data tests.

    pattern_counts.py paper|template|streak|placeholder FILE

Prints one "key value" line per count, sorted by key.
"""

import base64
import hashlib
import re
import sys
import xml.parsers.expat

PLACEHOLDER = "%[1]s"
COMMAND = re.compile(r"[A-Za-z]")
NUMBER = re.compile(r"-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")


def elements(data):
  """(local name, {local attribute name: value}) of every start element,
  in document order, read with namespaces resolved."""
  out = []
  parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")

  def start(name, attrs):
    out.append((name.split(" ")[-1], {k.split(" ")[-1]: v for k, v in attrs.items()},
                name.split(" ")[0] if " " in name else ""))

  parser.StartElementHandler = start
  parser.Parse(data, True)
  return out


def placeholder_counts(data, found):
  text = data.decode()
  inside = sum(value.count(PLACEHOLDER) for _, attrs, _ in found for value in attrs.values())
  return {"placeholders": text.count(PLACEHOLDER), "placeholders-in-attributes": inside}


def commands(d):
  """Command letters by count; the e of a number's exponent is no command."""
  counts = {}
  for letter in COMMAND.findall(NUMBER.sub(" ", d)):
    counts[letter] = counts.get(letter, 0) + 1
  return counts


def paper(data):
  found = elements(data)
  paths = [attrs for name, attrs, _ in found if name == "path"]
  out = placeholder_counts(data, found)
  out["paths"] = len(paths)
  out["first-d"] = paths[0].get("d")
  out["first-fill"] = paths[0].get("fill")
  out["second-fill"] = paths[1].get("fill")
  for attrs in paths[2:]:
    key = "fibre-fill-" + attrs.get("fill", "")
    out[key] = out.get(key, 0) + 1
  total = 0
  for attrs in paths[1:]:
    for letter, count in commands(attrs["d"]).items():
      out["command-" + letter] = out.get("command-" + letter, 0) + count
      total += count
  out["commands"] = total
  top = found[0]
  out["root"] = "%s id=%s %sx%s" % (top[0], top[1].get("id"), top[1].get("width"),
                                     top[1].get("height"))
  return out


def template(data):
  found = elements(data)
  out = placeholder_counts(data, found)
  out["elements"] = " ".join(name for name, _, _ in found)
  for name, attrs, _ in found:
    href = attrs.get("href", "")
    prefix = "data:image/png;base64,"
    if name == "image" and href.startswith(prefix):
      png = base64.b64decode(href[len(prefix):], validate=True)
      out["image-sha256"] = hashlib.sha256(png).hexdigest()
  return out


def subpath_points(d):
  """The points of every subpath of absolute M, L, H, V and Z commands."""
  tokens = re.findall(r"[MLHVZ]|" + NUMBER.pattern, d)
  out = []
  x = y = 0.0
  at = 0
  while at < len(tokens):
    command = tokens[at]
    at += 1
    if command == "M":
      out.append([])
    if command in ("M", "L"):
      x, y = float(tokens[at]), float(tokens[at + 1])
      at += 2
    elif command == "H":
      x = float(tokens[at])
      at += 1
    elif command == "V":
      y = float(tokens[at])
      at += 1
    else:
      continue
    out[-1].append((x, y))
  return out


def streak(data):
  d = data.decode()
  out = {"bytes": len(data), "commands": 0}
  for letter, count in commands(d).items():
    out["command-" + letter] = count
    out["commands"] += count
  values = [float(v) for v in NUMBER.findall(d)]
  arity = {"M": 2, "L": 2, "H": 1, "V": 1, "Z": 0}
  out["numbers-match-commands"] = len(values) == sum(
      arity.get(letter, 99) * count for letter, count in commands(d).items())
  out["min"] = min(values) >= 0
  out["max"] = max(values) <= 100
  out["subpaths-closed"] = all(part.rstrip().endswith("Z") for part in d.split("M")[1:])
  out["first-subpath"] = d[:d.index("Z") + 1]
  # Each sliver runs along the diagonal from (100, 0) to (0, 100): far along
  # x - y, thin across it (x + y). No two of them share any point, so the
  # even-odd fill of the whole path and the fill of each subpath agree.
  boxes = []
  for points in subpath_points(d):
    us = [x + y for x, y in points]
    vs = [x - y for x, y in points]
    boxes.append((min(us), max(us), min(vs), max(vs)))
  out["slivers-along-diagonal"] = all(v1 - v0 > 4 * (u1 - u0) for u0, u1, v0, v1 in boxes)
  out["slivers-apart"] = all(
      a[1] < b[0] or b[1] < a[0] or a[3] < b[2] or b[3] < a[2]
      for i, a in enumerate(boxes) for b in boxes[i + 1:])
  written = NUMBER.findall(d)
  out["exponent-form"] = " ".join(v for v in written if "e" in v or "E" in v)
  out["max-significant-digits"] = max(
      len(re.sub(r"^[-0.]*", "", v.split("e")[0].split("E")[0]).replace(".", "")) for v in written)
  return out


def placeholder(data):
  found = elements(data)
  out = {"bytes": len(data)}
  out["elements"] = " ".join("%s#%s" % (name, attrs.get("id", "")) for name, attrs, _ in found)
  out["namespace"] = found[0][2]
  out["root"] = "%s %s %s" % (found[0][1].get("width"), found[0][1].get("height"),
                               found[0][1].get("viewBox"))
  return out


def main():
  kind, path = sys.argv[1], sys.argv[2]
  with open(path, "rb") as f:
    data = f.read()
  out = {"paper": paper, "template": template, "streak": streak, "placeholder": placeholder}[kind](data)
  for key in sorted(out):
    value = out[key]
    if isinstance(value, bool):
      value = "yes" if value else "no"
    print("%s %s" % (key, value))


if __name__ == "__main__":
  main()
