"""Writes small COLR test fonts with fontTools.

usage: make_color_font.py KIND OUT [PAD_TO]

KIND is one of: colrv0, colrv1. PAD_TO pads the file (with an extra
'zpad' table) to exactly that many bytes, as the colour-emoji font is
recognised by its length.
"""
import sys

from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.otTables import PaintFormat


def square(x0, y0, x1, y1):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x0, y1))
    pen.lineTo((x1, y1))
    pen.lineTo((x1, y0))
    pen.closePath()
    return pen.glyph()


def empty():
    return TTGlyphPen(None).glyph()


def solid(index, alpha=1.0):
    return {"Format": PaintFormat.PaintSolid, "PaletteIndex": index, "Alpha": alpha}


def glyph(name, paint):
    return {"Format": PaintFormat.PaintGlyph, "Glyph": name, "Paint": paint}


def translate(depth, inner):
    """A chain of `depth` paints: depth-1 translates around `inner`."""
    paint = inner
    for _ in range(depth - 1):
        paint = {"Format": PaintFormat.PaintTranslate, "dx": 1, "dy": 2, "Paint": paint}
    return paint


def build(kind):
    names = [".notdef", "space", "box", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
             "l", "m", "n", "o"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    cmap = {0x20: "space"}
    for i, name in enumerate(names[3:]):
        cmap[ord(name)] = name
    fb.setupCharacterMap(cmap)
    glyphs = {n: square(0, 0, 500, 700) for n in names}
    glyphs["space"] = empty()
    glyphs["o"] = empty()  # a colour glyph without an outline fallback
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (600, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Colour Test", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    font = fb.font
    palette = [(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0), (0.0, 1.0, 0.0, 0.5)]
    font["CPAL"] = buildCPAL([palette])
    if kind == "colrv0":
        font["COLR"] = buildCOLR({
            "a": [("box", 0), ("b", 1)],
            "b": [("box", 0xFFFF)],
            "c": [("box", 3)],  # palette index equal to the palette size
            "d": [("space", 0)],  # only an empty layer
        }, version=0)
    else:
        line = {"Extend": "pad", "ColorStop": [
            {"StopOffset": 0.0, "PaletteIndex": 0, "Alpha": 1.0},
            {"StopOffset": 1.0, "PaletteIndex": 1, "Alpha": 1.0}]}
        repeat = dict(line, Extend="repeat")
        glyphs_v1 = {
            # a: solid with half alpha on an opaque colour.
            "a": glyph("box", solid(0, 0.5)),
            # b: 32 paints deep (glyph, solid at the bottom).
            "b": translate(31, glyph("box", solid(1))),
            # c: 33 paints deep.
            "c": translate(32, glyph("box", solid(1))),
            # d: source-over composite (mode 3): unsupported.
            "d": {"Format": PaintFormat.PaintComposite, "CompositeMode": "src_over",
                  "SourcePaint": glyph("box", solid(0)), "BackdropPaint": glyph("box", solid(1))},
            # e: a colour line with a repeat extend.
            "e": glyph("box", {"Format": PaintFormat.PaintLinearGradient, "ColorLine": repeat,
                               "x0": 0, "y0": 0, "x1": 100, "y1": 0, "x2": 0, "y2": 100}),
            # f: every supported kind.
            "f": {"Format": PaintFormat.PaintColrLayers, "Layers": [
                glyph("box", {"Format": PaintFormat.PaintLinearGradient, "ColorLine": line,
                              "x0": 1, "y0": 2, "x1": 300, "y1": 4, "x2": 5, "y2": -6}),
                glyph("box", {"Format": PaintFormat.PaintRadialGradient, "ColorLine": line,
                              "x0": 10, "y0": 20, "r0": 5, "x1": 30, "y1": 40, "r1": 50}),
                {"Format": PaintFormat.PaintTransform,
                 "Transform": {"xx": 1.0, "yx": 0.5, "xy": -0.5, "yy": 2.0, "dx": 10.0, "dy": -20.0},
                 "Paint": glyph("box", solid(2))},
                {"Format": PaintFormat.PaintScale, "scaleX": 1.5, "scaleY": 0.5,
                 "Paint": glyph("box", solid(0))},
                {"Format": PaintFormat.PaintScaleAroundCenter, "scaleX": 0.5, "scaleY": 1.5,
                 "centerX": 100, "centerY": 200, "Paint": glyph("box", solid(0))},
                {"Format": PaintFormat.PaintComposite, "CompositeMode": "src_in",
                 "SourcePaint": glyph("box", solid(0)), "BackdropPaint": glyph("box", solid(1))},
                {"Format": PaintFormat.PaintComposite, "CompositeMode": "soft_light",
                 "SourcePaint": glyph("box", solid(0)), "BackdropPaint": glyph("box", solid(1))},
            ]},
            # g: five layers.
            "g": {"Format": PaintFormat.PaintColrLayers,
                  "Layers": [glyph("box", solid(i % 3)) for i in range(5)]},
            # h: a sweep gradient: unsupported.
            "h": glyph("box", {"Format": PaintFormat.PaintSweepGradient, "ColorLine": line,
                               "centerX": 0, "centerY": 0, "startAngle": 0.0, "endAngle": 0.5}),
            # i: 255 layers.
            "i": {"Format": PaintFormat.PaintColrLayers,
                  "Layers": [glyph("box", solid(i % 3)) for i in range(255)]},
            # o: no outline, a v1 paint.
            "o": glyph("box", solid(0)),
        }
        clips = {"a": (0, 0, 500, 700), "b": (0, 0, 500, 700), "f": (-10, -20, 510, 720),
                 "g": (0, 0, 1, 1), "i": (0, 0, 500, 700), "o": (0, 0, 500, 700)}
        font["COLR"] = buildCOLR(glyphs_v1, version=1, glyphMap=font.getReverseGlyphMap(),
                                 clipBoxes=clips, allowLayerReuse=False)
    return font


def main():
    kind, out = sys.argv[1], sys.argv[2]
    font = build(kind)
    font.save(out)
    if len(sys.argv) > 3:
        want = int(sys.argv[3])
        font = TTFont(out)
        have = len(open(out, "rb").read())
        pad = newTable("zpad")
        pad.data = b"\0" * (want - have - 16)
        font["zpad"] = pad
        font.save(out)
        have = len(open(out, "rb").read())
        if have != want:
            # The directory's search fields may shift the size by a table
            # record; adjust once more.
            pad.data = b"\0" * (len(pad.data) + want - have)
            font.save(out)
        assert len(open(out, "rb").read()) == want, len(open(out, "rb").read())


main()
