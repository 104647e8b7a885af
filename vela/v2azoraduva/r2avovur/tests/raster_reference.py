"""Reference formulas of the raster core in numpy, for the differential test.

Reads cases from stdin (see numpy_reference_test.cpp) and prints, per case,
the expected bytes on one line. Every formula is written from the rules the
renderer follows: gradients in non-premultiplied sRGB with pad, reflect and
repeat spreads; box passes as rounded running sums; source-over in integers
and the separable blend modes in double precision; luminance masks on the
premultiplied bytes.
"""
import sys

import numpy as np


def round_half_away(v):
    """Rounds non-negative values half away from zero, exactly."""
    fl = np.floor(v)
    return fl + ((v - fl) >= 0.5)


def clamp_round(v):
    v = np.asarray(v, dtype=np.float64)
    r = round_half_away(np.where(v > 0, v, 0.0))
    return np.clip(r, 0, 255).astype(np.int64)


def spread(kind, t):
    if kind == 0:
        return np.maximum(np.minimum(t, 1.0), 0.0)
    if kind == 1:
        near = (t > -2) & (t < 2)
        v = np.where(t < 0, t + 2, t)
        near_v = np.where(v > 1, 2 - v, v)
        m = np.fmod(t, 2.0)
        m = np.where(m < 0, m + 2, m)
        far_v = np.where(m > 1, 2 - m, m)
        return np.where(near, near_v, far_v)
    inside = (t > 0) & (t < 1)
    return np.where(t == 0, 0.0, np.where(inside, t, t - np.floor(t)))


def gradient(spread_kind, x1, y1, x2, y2, w, h, stops):
    dx, dy = x2 - x1, y2 - y1
    den = dx * dx + dy * dy
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    cx, cy = xs + 0.5, ys + 0.5
    if dy == 0:
        t = (cx + 0.0 - x1) * dx / den
    elif dx == 0:
        t = (cy + 0.0 - y1) * dy / den
    else:
        t = ((cx - x1) * dx + (cy - y1) * dy) / den
    u = spread(spread_kind, t).ravel()
    offsets = np.array([s[0] for s in stops])
    colours = np.array([s[1:] for s in stops], dtype=np.float64)
    out = np.zeros((u.size, 4), dtype=np.int64)
    for i, p in enumerate(u):
        if p < offsets[0]:
            out[i] = colours[0]
            continue
        if p >= offsets[-1]:
            out[i] = colours[-1]
            continue
        k = int(np.searchsorted(offsets, p, side="right"))
        f = (p - offsets[k - 1]) / (offsets[k] - offsets[k - 1])
        a, b = colours[k - 1], colours[k]
        out[i] = clamp_round(a + (b - a) * f)
    return out.ravel()


def box(axis, r, sw, sh, src):
    img = src.reshape(sh, sw, 4).astype(np.int64)
    if axis == 1:
        img = img.transpose(1, 0, 2)
    n = img.shape[1]
    padded = np.zeros((img.shape[0], n + 4 * r, 4), dtype=np.int64)
    padded[:, 2 * r:2 * r + n] = img
    c = np.concatenate([np.zeros((img.shape[0], 1, 4), dtype=np.int64), np.cumsum(padded, axis=1)],
                       axis=1)
    width = n + 2 * r
    # Output j is centred on source position j - r: padded indices j .. j + 2r.
    sums = c[:, 2 * r + 1:2 * r + 1 + width] - c[:, 0:width]
    out = (sums + r) // (2 * r + 1)
    if axis == 1:
        out = out.transpose(1, 0, 2)
    return out.ravel()


def blend_component(mode, cb, cs):
    if mode == 1:
        return cb * cs
    if mode == 2:
        return np.minimum(cb, cs)
    if mode == 3:
        with np.errstate(divide="ignore", invalid="ignore"):
            burn = 1 - np.minimum(1.0, (1 - cb) / cs)
        return np.where(cb >= 1, 1.0, np.where(cs <= 0, 0.0, burn))
    if mode == 4:
        return np.where(cb <= 0.5, 2 * cb * cs, 1 - 2 * (1 - cb) * (1 - cs))
    return np.maximum(cb, cs)


def composite(mode, opacity, layer, target):
    s = layer.reshape(-1, 4).astype(np.int64)
    d = target.reshape(-1, 4).astype(np.int64)
    o = int(clamp_round(opacity * 255))
    if opacity == 0:
        return d.ravel()
    if mode == 0:
        a = (o * s[:, 3] + 127) // 255
        inv = 255 - a
        col = np.minimum(255, (o * s[:, :3] + 127) // 255 + (d[:, :3] * inv[:, None] + 127) // 255)
        alp = np.minimum(255, a + (d[:, 3] * inv + 127) // 255)
        out = np.concatenate([col, alp[:, None]], axis=1)
        return np.where((a == 0)[:, None], d, out).ravel()
    op = o / 255.0
    a_s = s[:, 3] / 255.0 * op
    a_b = d[:, 3] / 255.0
    alpha = clamp_round(((1 - a_s) * a_b + a_s) * 255)
    with np.errstate(divide="ignore", invalid="ignore"):
        cs = s[:, :3] / s[:, 3:4].astype(np.float64)
        cb = np.where(d[:, 3:4] == 0, 0.0, d[:, :3] / d[:, 3:4].astype(np.float64))
        value = (a_s * a_b)[:, None] * blend_component(mode, cb, cs) + \
            s[:, :3] / 255.0 * op * (1 - a_b)[:, None] + d[:, :3] / 255.0 * (1 - a_s)[:, None]
    col = np.minimum(alpha[:, None], clamp_round(np.nan_to_num(value) * 255))
    out = np.concatenate([col, alpha[:, None]], axis=1)
    return np.where((a_s == 0)[:, None], d, out).ravel()


def luminance(layer, mask):
    l = layer.reshape(-1, 4).astype(np.int64)
    m = mask.reshape(-1, 4).astype(np.int64)
    lum = (2126 * m[:, 0] + 7152 * m[:, 1] + 722 * m[:, 2] + 5000) // 10000
    return ((l * lum[:, None] + 127) // 255).ravel()


def ints(line):
    return np.array([int(v) for v in line.split()], dtype=np.int64)


def main():
    lines = sys.stdin.read().splitlines()
    i = 0
    while i < len(lines):
        head = lines[i].split()
        i += 1
        if head[0] == "blend":
            layer, target = ints(lines[i]), ints(lines[i + 1])
            i += 2
            out = composite(int(head[1]), float(head[2]), layer, target)
        elif head[0] == "luma":
            layer, mask = ints(lines[i]), ints(lines[i + 1])
            i += 2
            out = luminance(layer, mask)
        elif head[0] == "box":
            src = ints(lines[i])
            i += 1
            out = box(int(head[1]), int(head[2]), int(head[3]), int(head[4]), src)
        else:
            spread_kind = int(head[1])
            x1, y1, x2, y2 = (float(v) for v in head[2:6])
            w, h, k = int(head[6]), int(head[7]), int(head[8])
            vals = [float(v) for v in head[9:]]
            stops = [vals[5 * j:5 * j + 5] for j in range(k)]
            out = gradient(spread_kind, x1, y1, x2, y2, w, h, stops)
        print(" ".join(str(int(v)) for v in out))


main()
