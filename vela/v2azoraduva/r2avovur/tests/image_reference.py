#!/usr/bin/python3
"""Writes image files with Pillow and, beside each, the pixels Pillow decodes
from it, as the raster renderer must draw them at their native size onto a
transparent frame: the decoded RGBA premultiplied to 8 bits and turned back
(c*a rounded /255, then c*65535/a >> 8). Usage: image_reference.py DIR.

Each case writes NAME.<ext>, NAME.rgba (8-bit RGBA rows) and a line in
cases.txt: "NAME FILE MIME WIDTH HEIGHT TOLERANCE".
"""
import io
import math
import os
import struct
import sys
import zlib

from PIL import Image, ImageOps

out = sys.argv[1]
cases = []


def round_trip8(r, g, b, a):
    if a == 0:
        return (0, 0, 0, 0)
    if a == 255:
        return (r, g, b, 255)
    def one(c):
        p = (c * a + 127) // 255
        return (p * 65535 // a) >> 8
    return (one(r), one(g), one(b), a)


def round_trip16(r, g, b, a):
    """A 16-bit non-premultiplied pixel drawn at 16 bits and kept in 8."""
    pr, pg, pb = r * a // 65535, g * a // 65535, b * a // 65535
    to8 = lambda v: (v + 128) // 257
    if a == 65535:
        return (to8(pr), to8(pg), to8(pb), 255)
    a8 = to8(a)
    if a8 == 0:
        return (0, 0, 0, 0)
    c = [min(a8, to8(v)) for v in (pr, pg, pb)]
    if a8 == 255:
        return (c[0], c[1], c[2], 255)
    return tuple((v * 65535 // a8) >> 8 for v in c) + (a8,)


def smooth(w, h, mode="RGBA", alpha=True):
    im = Image.new("RGBA", (w, h))
    for y in range(h):
        for x in range(w):
            a = int(255 * ((x + y) % 9) / 8) if alpha else 255
            im.putpixel((x, y), (int(128 + 100 * math.sin(x / 3)), int(128 + 100 * math.cos(y / 2)),
                                 (x * 37 + y * 11) % 256, a))
    return im if mode == "RGBA" else im.convert(mode)


def add(name, ext, mime, data, decoded, tolerance=0):
    with open(os.path.join(out, name + "." + ext), "wb") as f:
        f.write(data)
    rgba = decoded.convert("RGBA")
    with open(os.path.join(out, name + ".rgba"), "wb") as f:
        f.write(bytes(v for p in rgba.getdata() for v in round_trip8(*p)))
    cases.append("%s %s.%s %s %d %d %d" % (name, name, ext, mime, rgba.width, rgba.height, tolerance))


def saved(im, fmt, **kw):
    buf = io.BytesIO()
    im.save(buf, fmt, **kw)
    return buf.getvalue()


def png_add(name, im, **kw):
    data = saved(im, "PNG", **kw)
    add(name, "png", "image/png", data, Image.open(io.BytesIO(data)))


# Still PNGs in Pillow's modes: RGBA, RGB, grey, grey with alpha, paletted
# with a transparent entry.
png_add("rgba8", smooth(13, 7))
png_add("rgb8", smooth(13, 7, "RGB"))
png_add("grey8", smooth(11, 5, "L"))
png_add("grey_alpha8", smooth(11, 5, "LA"))
pal = smooth(12, 6, "RGB").quantize(16)
png_add("paletted", pal, transparency=3)

# 16-bit grey: Pillow keeps the 16-bit values ("I;16"); the expected bytes
# are those values rounded to 8 bits.
g16 = Image.new("I;16", (9, 4))
for y in range(4):
    for x in range(9):
        g16.putpixel((x, y), (x * 7919 + y * 104729) % 65536)
data = saved(g16, "PNG")
back = Image.open(io.BytesIO(data))
with open(os.path.join(out, "grey16.png"), "wb") as f:
    f.write(data)
with open(os.path.join(out, "grey16.rgba"), "wb") as f:
    f.write(bytes(v for y in range(4) for x in range(9)
                  for v in (lambda g: (g, g, g, 255))((back.getpixel((x, y)) + 128) // 257)))
cases.append("grey16 grey16.png image/png 9 4 0")


# 16-bit RGBA, written by hand (Pillow reads it back as 8 bits only): the
# expected bytes follow from the stored 16-bit values.
def png16(w, h, pixels):
    raw = b"".join(b"\0" + b"".join(struct.pack(">4H", *pixels[y * w + x]) for x in range(w))
                   for y in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 16, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


px16 = [((x * 9001) % 65536, (y * 30011) % 65536, (x * y * 4099) % 65536,
         [0, 1, 200, 32767, 65534, 65535][(x + 2 * y) % 6]) for y in range(5) for x in range(7)]
with open(os.path.join(out, "rgba16.png"), "wb") as f:
    f.write(png16(7, 5, px16))
with open(os.path.join(out, "rgba16.rgba"), "wb") as f:
    f.write(bytes(v for p in px16 for v in round_trip16(*p)))
cases.append("rgba16 rgba16.png image/png 7 5 0")

# A JPEG turned by EXIF orientation 6 (a quarter turn clockwise), against
# Pillow's exif_transpose; the decoders may differ by one level.
photo = smooth(24, 16, "RGB", alpha=False)
exif = Image.Exif()
exif[0x0112] = 6
data = saved(photo, "JPEG", quality=95, exif=exif.tobytes())
add("jpeg_exif6", "jpg", "image/jpeg", data, ImageOps.exif_transpose(Image.open(io.BytesIO(data))), 1)

# Animations draw their first frame.
frames = [smooth(10, 8, "RGB").quantize(32), smooth(10, 8, "RGB").rotate(90).quantize(32)]
data = saved(frames[0], "GIF", save_all=True, append_images=frames[1:], duration=100, loop=0,
             transparency=5)
add("anim_gif", "gif", "image/gif", data, Image.open(io.BytesIO(data)))
rgba_frames = [smooth(10, 8), smooth(10, 8).transpose(Image.FLIP_LEFT_RIGHT)]
data = saved(rgba_frames[0], "PNG", save_all=True, append_images=rgba_frames[1:], duration=100)
add("anim_apng", "png", "image/png", data, Image.open(io.BytesIO(data)))
data = saved(rgba_frames[0], "WEBP", save_all=True, append_images=rgba_frames[1:], duration=100,
             lossless=True)
add("anim_webp", "webp", "image/webp", data, Image.open(io.BytesIO(data)))

with open(os.path.join(out, "cases.txt"), "w") as f:
    f.write("\n".join(cases) + "\n")
