"""Feeds terminal output frames to pyte and prints the resulting cells.

Input on stdin: "<columns> <rows>\n", then per frame "<byte count>\n" and the
bytes. Output per frame: one line, cells separated by 0x1e, each cell's
text, foreground, background and flags (bold, italics, underscore,
strikethrough, reverse as 0/1) separated by 0x1f.
"""
import sys

import pyte


def main():
    stdin = sys.stdin.buffer
    columns, rows = (int(v) for v in stdin.readline().split())
    screen = pyte.Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    out = sys.stdout
    while True:
        header = stdin.readline()
        if not header:
            return
        stream.feed(stdin.read(int(header)))
        cells = []
        for y in range(rows):
            line = screen.buffer[y]
            for x in range(columns):
                c = line[x]
                flags = "".join("1" if f else "0" for f in
                                (c.bold, c.italics, c.underscore, c.strikethrough, c.reverse))
                cells.append("\x1f".join((c.data, c.fg, c.bg, flags)))
        out.write("\x1e".join(cells) + "\n")
        out.flush()


main()
