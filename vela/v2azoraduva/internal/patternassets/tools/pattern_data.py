#!/usr/bin/python3
"""Writes the built-in pattern data of the scene builder and the SVG renderer.

    pattern_data.py OUTDIR

OUTDIR receives:
  paper_texture.br    the paper texture template, one Brotli stream
  grain.png           the grain image, 8-bit palette PNG
  sketch_streak.txt   the streak path data of the hand-drawn mode
  image_unavailable.svg  the picture drawn for a source that cannot be had
  digests.inc         SHA-256 digests of the paper text and of the grain PNG

Everything comes from fixed seeds, so two runs with the same zlib and Brotli
libraries write the same bytes. Sizes that depend on a compressor (the Brotli
stream, the PNG) are reached by a deterministic search over the data; the
digests are taken from what was written, so a different library version
gives different but consistent data.
"""

import hashlib
import io
import math
import os
import random
import sys

import brotli
from PIL import Image

# Sizes and counts the readers of this data check.
PAPER_TEXT_BYTES = 435438
PAPER_BROTLI_BYTES = 133164
PAPER_TONE_COUNTS = [("#F9F9F9", 473), ("#F5F5F5", 137), ("#F7F7F7", 124),
                     ("#EFEFEF", 120), ("#FCFCFC", 97), ("white", 90)]
# Commands of the texture paths (the black square and the fibres).
PAPER_COMMANDS = {"C": 8004, "M": 1051, "Z": 1051, "V": 295, "H": 267, "L": 258}
MASK_SQUARE = "M75.0871 -0.0878906H-0.0878906V75.0871H75.0871V-0.0878906Z"
BROTLI_QUALITY = 9
BROTLI_WINDOW = 22

GRAIN_PNG_BYTES = 20845
GRAIN_WIDTH = 466
GRAIN_HEIGHT = 349

STREAK_BYTES = 9224
STREAK_SUBPATHS = 85
STREAK_LINES = 497
STREAK_HORIZONTALS = 12
STREAK_VERTICALS = 8
# The first sliver, a small wedge at the top edge, written as it is.
STREAK_FIRST = ["M", "58.1193", "0", "H", "58.1703", "L", "55.4939", "2.67644", "L", "58.1193",
                "0", "Z"]
# The one sliver that touches the left edge: its leftmost point sits at this
# x, written in exponent form.
STREAK_EDGE_SLIVER = 1
STREAK_EDGE_X = "3.8147e-05"

PLACEHOLDER_BYTES = 916


# ---------------------------------------------------------------- numbers --

class Number:
  """A coordinate printed with a fixed count of decimals (at least three),
  last one non-zero."""

  def __init__(self, rng, value, decimals, calm_rng=None, calm=0.0):
    self.shared = False  # printed more than once; its length stays
    self.negative = value < 0
    # The first two decimals are the value's own; the rest are noise below
    # a hundredth, which the size searches may change freely.
    hundredths = int(round(abs(value) * 100))
    self.whole = hundredths // 100
    self.digits = "%02d" % (hundredths % 100)
    self.digits = self.digits[:decimals - 1]
    # A calm noise digit is always 5: the larger the calm share, the better
    # the text compresses.
    for at in range(len(self.digits), decimals):
      digit = str(rng.randrange(1 if at == decimals - 1 else 0, 10))
      if calm_rng is not None and calm_rng.random() < calm:
        digit = "5"
      self.digits += digit

  def text(self):
    sign = "-" if self.negative else ""
    if not self.digits:
      return "%s%d" % (sign, self.whole)
    return "%s%d.%s" % (sign, self.whole, self.digits)


class Literal:
  """A number written as it is; the size searches leave it alone."""

  def __init__(self, text):
    self.shared = True
    self.written = text

  def text(self):
    return self.written


def grow(number, rng):
  number.digits += str(rng.randrange(1, 10))


def shrink(number):
  if len(number.digits) < 4:
    return False
  number.digits = number.digits[:-1]
  if number.digits[-1] == "0":
    number.digits = number.digits[:-1] + "5"
  return True


def fix_length(numbers, excess, rng):
  """Adds or removes decimals of numbers, spread evenly, until the text is
  `excess` bytes shorter (positive) or longer (negative)."""
  if excess == 0:
    return
  step = max(1, len(numbers) // (abs(excess) + 1))
  index = 0
  while excess != 0:
    number = numbers[index % len(numbers)]
    index += step
    if number.shared:
      continue
    if excess > 0:
      if shrink(number):
        excess -= 1
    else:
      grow(number, rng)
      excess += 1


def mutate_digit(numbers, rng):
  """Changes one decimal digit somewhere, keeping every length."""
  while True:
    number = numbers[rng.randrange(len(numbers))]
    if len(number.digits) >= 3:
      break
  at = rng.randrange(2, len(number.digits))
  low = 1 if at == len(number.digits) - 1 else 0
  digit = str(rng.randrange(low, 10))
  saved = number.digits
  number.digits = number.digits[:at] + digit + number.digits[at + 1:]
  return number, saved


def search_exact(numbers, render, measure, target, rng, what):
  """Changes single digits until measure(render()) equals target."""
  size = measure(render())
  tries = 0
  while size != target:
    tries += 1
    if tries > 200000:
      sys.exit("pattern_data: %s: no exact size after %d tries (at %d, want %d)" %
               (what, tries, size, target))
    number, saved = mutate_digit(numbers, rng)
    candidate = measure(render())
    if abs(candidate - target) <= abs(size - target):
      size = candidate
    else:
      number.digits = saved
  return render()


# ------------------------------------------------------------------ paper --

def split_counts(rng, total, parts, low, high):
  """`parts` integers in [low, high] that add up to `total`."""
  counts = [rng.randint(low, high) for _ in range(parts)]
  while sum(counts) != total:
    i = rng.randrange(parts)
    if sum(counts) > total and counts[i] > low:
      counts[i] -= 1
    elif sum(counts) < total and counts[i] < high:
      counts[i] += 1
  return counts


class PaperPlan:
  """The parts of the paper text that do not depend on the digits."""

  def __init__(self):
    rng = random.Random(3964)
    fibres = sum(count for _, count in PAPER_TONE_COUNTS)
    tones = [tone for tone, count in PAPER_TONE_COUNTS for _ in range(count)]
    rng.shuffle(tones)
    # The black square takes one move, two horizontals, two verticals and a
    # close; the fibres share the rest. Some fibres have two strands.
    subpaths = PAPER_COMMANDS["M"] - 1
    segments = (["C"] * PAPER_COMMANDS["C"] + ["L"] * PAPER_COMMANDS["L"] +
                ["H"] * (PAPER_COMMANDS["H"] - 2) + ["V"] * (PAPER_COMMANDS["V"] - 2))
    rng.shuffle(segments)
    strands = [1] * fibres
    for i in rng.sample(range(fibres), subpaths - fibres):
      strands[i] = 2
    lengths = split_counts(rng, len(segments), subpaths, 3, 14)
    self.fibres = []  # (tone, [[segment kinds of one strand], ...])
    at = 0
    strand = 0
    for tone, count in zip(tones, strands):
      kinds = []
      for _ in range(count):
        kinds.append(segments[at:at + lengths[strand]])
        at += lengths[strand]
        strand += 1
      self.fibres.append((tone, kinds))
    self.geometry_seed = rng.randrange(1 << 30)


def fibre_strand(rng, copy_rng, copy_share, calm_rng, calm, kinds, numbers):
  """One closed strand: a thin curved loop around a random axis. Returns its
  path items (command letters and Number objects)."""
  cx, cy = rng.uniform(0, 75), rng.uniform(0, 75)
  angle = rng.uniform(0, math.pi)
  half = rng.uniform(0.6, 9.0)
  width = rng.uniform(0.05, 0.6)
  bend = rng.uniform(-0.3, 0.3)

  def outline(t):
    a = 2 * math.pi * t
    u = half * math.cos(a)
    v = width * math.sin(a) + bend * (u * u) / (half + 1)
    return (cx + u * math.cos(angle) - v * math.sin(angle),
            cy + u * math.sin(angle) + v * math.cos(angle))

  def number(value, source=None):
    decimals = rng.choice((3, 4, 4, 4))
    fresh = Number(rng, value, decimals, calm_rng, calm)
    if source is not None and copy_rng.random() < copy_share:
      source.shared = True
      return source
    numbers.append(fresh)
    return fresh

  items = []
  x, y = outline(0)
  px, py = number(x), number(y)
  items += ["M", px, py]
  n = len(kinds)
  for k, kind in enumerate(kinds):
    t0, t1 = k / n, (k + 1) / n
    ex, ey = outline(t1)
    if kind == "C":
      c1 = outline(t0 + (t1 - t0) / 3)
      c2 = outline(t0 + 2 * (t1 - t0) / 3)
      items += ["C", number(c1[0], px), number(c1[1], py), number(c2[0]), number(c2[1])]
      px, py = number(ex), number(ey)
      items += [px, py]
    elif kind == "L":
      px, py = number(ex), number(ey)
      items += ["L", px, py]
    elif kind == "H":
      px = number(ex)
      items += ["H", px]
    else:
      py = number(ey)
      items += ["V", py]
  items.append("Z")
  return items


def render_path_items(items):
  out = []
  previous_number = False
  for item in items:
    if isinstance(item, str):
      out.append(item)
      previous_number = False
    else:
      if previous_number:
        out.append(" ")
      out.append(item.text())
      previous_number = True
  return "".join(out)


PAPER_HEAD = (
    '<pattern id="paper-%[1]s" x="0" y="0" width="75" height="75" patternUnits="userSpaceOnUse">\n'
    '<g style="mix-blend-mode:multiply" opacity="0.3">\n'
    '<svg width="75" height="75" viewBox="0 0 75 75" fill="none" xmlns="http://www.w3.org/2000/svg">\n'
    '<g clip-path="url(#clip0_3964_29771-%[1]s)">\n'
    '<mask id="mask0_3964_29771-%[1]s" style="mask-type:luminance" maskUnits="userSpaceOnUse" '
    'x="-1" y="-1" width="77" height="77">\n'
    '<path d="' + MASK_SQUARE + '" fill="white"/>\n'
    '</mask>\n'
    '<g mask="url(#mask0_3964_29771-%[1]s)">\n'
    '<path d="' + MASK_SQUARE + '" fill="black"/>\n')
PAPER_TAIL = (
    '</g>\n'
    '</g>\n'
    '<defs>\n'
    '<clipPath id="clip0_3964_29771-%[1]s">\n'
    '<rect width="75" height="75" fill="white"/>\n'
    '</clipPath>\n'
    '</defs>\n'
    '</svg>\n'
    '</g>\n'
    '</pattern>\n')


# Share of the coordinates that repeat the current point (a tangent along an
# axis), as paper scans traced into curves often have.
COPY_SHARE = 0.9


def paper_text(plan, calm):
  """The paper text for one share of repeated coordinates, with its numbers
  (the digits the size searches may change) and a renderer."""
  rng = random.Random(plan.geometry_seed)
  copy_rng = random.Random(plan.geometry_seed + 1)
  calm_rng = random.Random(plan.geometry_seed + 2)
  numbers = []
  fibres = []
  for tone, strands in plan.fibres:
    items = []
    for kinds in strands:
      items += fibre_strand(rng, copy_rng, COPY_SHARE, calm_rng, calm, kinds, numbers)
    fibres.append((tone, items))

  def render():
    body = "".join('<path d="%s" fill="%s"/>\n' % (render_path_items(items), tone)
                   for tone, items in fibres)
    return (PAPER_HEAD + body + PAPER_TAIL).encode()

  fix_length(numbers, len(render()) - PAPER_TEXT_BYTES, rng)
  return numbers, render


def compressed_size(text):
  return len(brotli.compress(text, quality=BROTLI_QUALITY, lgwin=BROTLI_WINDOW))


def make_paper():
  plan = PaperPlan()
  # The share of calm noise digits sets how well the text compresses: more
  # of them, a smaller stream. Bisect it, then change single digits.
  low, high = 0.0, 1.0
  for _ in range(18):
    middle = (low + high) / 2
    numbers, render = paper_text(plan, middle)
    if compressed_size(render()) > PAPER_BROTLI_BYTES:
      low = middle
    else:
      high = middle
  numbers, render = paper_text(plan, low)
  text = search_exact(numbers, render, compressed_size, PAPER_BROTLI_BYTES,
                      random.Random(29771), "paper texture")
  assert len(text) == PAPER_TEXT_BYTES
  packed = brotli.compress(text, quality=BROTLI_QUALITY, lgwin=BROTLI_WINDOW)
  assert len(packed) == PAPER_BROTLI_BYTES and brotli.decompress(packed) == text
  return text, packed


# ------------------------------------------------------------------ grain --

# (grey, alpha) by index; index 0 is clear. More than 16 entries, so that
# the PNG keeps eight bits a pixel.
GRAIN_PALETTE = [(0, 0)] + [(8 * i, 40 + (i * 37) % 50) for i in range(1, 32)]


def grain_png(pixels):
  image = Image.new("P", (GRAIN_WIDTH, GRAIN_HEIGHT))
  palette = []
  for grey, _ in GRAIN_PALETTE:
    palette += [grey, grey, grey]
  image.putpalette(palette)
  image.info["transparency"] = bytes(alpha for _, alpha in GRAIN_PALETTE)
  image.frombytes(bytes(pixels))
  out = io.BytesIO()
  image.save(out, format="PNG", optimize=False, compress_level=9,
             transparency=bytes(alpha for _, alpha in GRAIN_PALETTE))
  return out.getvalue()


def make_grain():
  rng = random.Random(3943)
  count = GRAIN_WIDTH * GRAIN_HEIGHT
  order = list(range(count))
  rng.shuffle(order)
  tones = [rng.randrange(1, len(GRAIN_PALETTE)) for _ in range(count)]

  def pixels_for(speckles):
    pixels = bytearray(count)
    for i in order[:speckles]:
      pixels[i] = tones[i]
    return pixels

  # More speckles, a larger file: bisect the count, then step one pixel at a
  # time, then change single speckles until the size is exact.
  low, high = 0, count
  while high - low > 1:
    middle = (low + high) // 2
    if len(grain_png(pixels_for(middle))) > GRAIN_PNG_BYTES:
      high = middle
    else:
      low = middle
  pixels = pixels_for(low)
  size = len(grain_png(pixels))
  tries = 0
  while size != GRAIN_PNG_BYTES:
    tries += 1
    if tries > 200000:
      sys.exit("pattern_data: grain: no exact size (at %d, want %d)" % (size, GRAIN_PNG_BYTES))
    i = rng.randrange(count)
    saved = pixels[i]
    pixels[i] = rng.randrange(len(GRAIN_PALETTE))
    candidate = len(grain_png(pixels))
    if abs(candidate - GRAIN_PNG_BYTES) <= abs(size - GRAIN_PNG_BYTES):
      size = candidate
    else:
      pixels[i] = saved
  png = grain_png(pixels)
  assert png[:8] == b"\x89PNG\r\n\x1a\n" and png[12:16] == b"IHDR"
  assert png[24] == 8 and png[25] == 3  # 8-bit palette colour
  return png


# ---------------------------------------------------------------- streaks --

def make_streaks():
  rng = random.Random(687)
  # The first sliver is written as it is; the others share what is left of
  # each command count.
  first_items = [item if item in ("M", "H", "V", "L", "Z") else Literal(item) for item in STREAK_FIRST]
  first_commands = [item for item in first_items if isinstance(item, str)]
  caps = (["H"] * (STREAK_HORIZONTALS - first_commands.count("H")) +
          ["V"] * (STREAK_VERTICALS - first_commands.count("V")))
  caps += ["L"] * (STREAK_SUBPATHS - 1 - len(caps))
  rng.shuffle(caps)
  side_lines = STREAK_LINES - first_commands.count("L") - caps.count("L")
  sides = split_counts(rng, side_lines, STREAK_SUBPATHS - 1, 4, 7)
  numbers = []
  items = list(first_items)

  def number(value):
    n = Number(rng, value, 4)
    numbers.append(n)
    return n

  placed = []  # (u0, u1, v0, v1) of every sliver, u = x + y, v = x - y
  gap = 0.4

  def box_of(points):
    us = [x + y for x, y in points]
    vs = [x - y for x, y in points]
    return (min(us) - gap, max(us) + gap, min(vs) - gap, max(vs) + gap)

  # The points of the first sliver.
  first_points = []
  x = y = 0.0
  for at, item in enumerate(first_items):
    if item in ("M", "L"):
      x, y = float(first_items[at + 1].text()), float(first_items[at + 2].text())
    elif item == "H":
      x = float(first_items[at + 1].text())
    elif item == "V":
      y = float(first_items[at + 1].text())
    else:
      continue
    first_points.append((x, y))
  placed.append(box_of(first_points))

  def sliver(cap, side):
    # A sliver along the direction (-1, 1): one side out, a short cap across,
    # the other side back, closed. Every point stays inside 0..100.
    length = rng.uniform(12, 36)
    width = rng.uniform(0.8, 2.5)
    margin = length / math.sqrt(2) + width + 2
    sx = rng.uniform(margin, 100 - 2 - width)
    sy = rng.uniform(2 + width, 100 - margin)
    first = side // 2 + side % 2
    second = side - first
    steps = [("M", sx, sy)]
    step = length / math.sqrt(2) / first
    x, y = sx, sy
    for k in range(first):
      wobble = rng.uniform(-0.15, 0.15)
      x, y = x - step + wobble, y + step + wobble
      steps.append(("L", x, y))
    if cap == "H":
      x += width
      steps.append(("H", x, y))
    elif cap == "V":
      y -= width
      steps.append(("V", x, y))
    else:
      x, y = x + width * 0.7, y + width * 0.7
      steps.append(("L", x, y))
    ox, oy = {"H": (width, 0), "V": (0, -width), "L": (width * 0.7, width * 0.7)}[cap]
    far_x, far_y = x, y
    for k in range(second):
      t = (k + 1) / second
      wobble = rng.uniform(-0.15, 0.15) if k + 1 < second else 0
      x = far_x + (sx + ox - far_x) * t + wobble
      y = far_y + (sy + oy - far_y) * t + wobble
      steps.append(("L", x, y))
    return steps

  # Slivers never overlap, so the tile draws the same whether its subpaths
  # are filled as one even-odd path (the SVG pattern) or one by one (the
  # scene's tile nodes): each is kept only where its box across and along
  # the streak direction clears every earlier one.
  for index, (cap, side) in enumerate(zip(caps, sides), start=1):
    edge = None  # the step whose x is written in exponent form
    for attempt in range(100000):
      steps = sliver(cap, side)
      if index == STREAK_EDGE_SLIVER:
        # Moved left until its leftmost written x is the edge value.
        edge = min((k for k, step in enumerate(steps) if step[0] != "V"),
                   key=lambda k: steps[k][1])
        shift = float(STREAK_EDGE_X) - steps[edge][1]
        steps = [(command, x + shift, y) for command, x, y in steps]
      box = box_of([(x, y) for _, x, y in steps])
      inside = all(0 <= x <= 100 and 0 <= y <= 100 for _, x, y in steps)
      if inside and all(box[1] < p[0] or p[1] < box[0] or box[3] < p[2] or p[3] < box[2]
                        for p in placed):
        break
    else:
      raise SystemExit("pattern_data: no room for streak %d" % len(placed))
    placed.append(box)
    for k, (command, x, y) in enumerate(steps):
      items.append(command)
      written_x = Literal(STREAK_EDGE_X) if k == edge else None
      if command in ("M", "L"):
        items += [written_x or number(x), number(y)]
      elif command == "H":
        items.append(written_x or number(x))
      else:
        items.append(number(y))
    items.append("Z")

  def render():
    return render_path_items(items).encode()

  fix_length(numbers, len(render()) - STREAK_BYTES, rng)
  text = render()
  assert len(text) == STREAK_BYTES
  assert text.startswith(render_path_items(first_items).encode())
  assert text.count(b"e") == 1 and text.count(STREAK_EDGE_X.encode()) == 1
  assert all(0 <= float(n.text()) <= 100 for n in numbers)
  return text


# ------------------------------------------------------------ placeholder --

def make_placeholder():
  children = [
      '<path id="image-unavailable:page" d="M7 3H42L57 18V61H7Z" fill="#f7f8fa" stroke="#7b838c" '
      'stroke-width="2" stroke-linejoin="round"/>',
      '<rect id="image-unavailable:sky" x="13" y="23" width="38" height="30" fill="#b8d7f2"/>',
      '<circle id="image-unavailable:sun" cx="23" cy="31" r="4" fill="#fff"/>',
      '<path id="image-unavailable:hills" d="M13 49L24 37L32 45L39 39L51 49V53H13Z" fill="#55b94b"/>',
      '<path id="image-unavailable:break" d="M37 54L51 40" fill="none" stroke="#f7f8fa" '
      'stroke-width="5" stroke-linecap="square"/>',
      '<rect id="image-unavailable:image-outline" x="13" y="23" width="38" height="30" fill="none" '
      'stroke="#7b838c" stroke-linejoin="round"/>',
      '<path id="image-unavailable:fold" d="M42 3V18H57" fill="none" stroke="#7b838c" '
      'stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>',
  ]
  head = ('<svg xmlns="http://www.w3.org/2000/svg" id="image-unavailable" width="64" height="64" '
          'viewBox="0 0 64 64">\n')
  tail = '</svg>\n'
  for indent in range(0, 64):
    text = head + "".join(" " * indent + child + "\n" for child in children) + tail
    if len(text) >= PLACEHOLDER_BYTES:
      break
  # The last stretch of blanks goes before the closing tag.
  text = text[:len(text) - len(tail)]
  short = PLACEHOLDER_BYTES - len(text) - len(tail)
  if short < 0:
    indent -= 1
    text = head + "".join(" " * indent + child + "\n" for child in children)
    short = PLACEHOLDER_BYTES - len(text) - len(tail)
  text += " " * short + tail
  data = text.encode()
  assert len(data) == PLACEHOLDER_BYTES
  return data


# ------------------------------------------------------------------- main --

def write(path, data):
  with open(path + ".tmp", "wb") as f:
    f.write(data)
  os.replace(path + ".tmp", path)


def main():
  if len(sys.argv) != 2:
    sys.exit("usage: pattern_data.py OUTDIR")
  out = sys.argv[1]
  os.makedirs(out, exist_ok=True)
  paper, packed = make_paper()
  grain = make_grain()
  write(os.path.join(out, "paper_texture.br"), packed)
  write(os.path.join(out, "grain.png"), grain)
  write(os.path.join(out, "sketch_streak.txt"), make_streaks())
  write(os.path.join(out, "image_unavailable.svg"), make_placeholder())
  write(os.path.join(out, "digests.inc"), (
      "// Generated by pattern_data.py; do not edit.\n"
      "#define LARIMO_PAPER_TEXTURE_DIGEST \"%s\"\n"
      "#define LARIMO_GRAIN_PNG_DIGEST \"%s\"\n" %
      (hashlib.sha256(paper).hexdigest(), hashlib.sha256(grain).hexdigest())).encode())


if __name__ == "__main__":
  main()
