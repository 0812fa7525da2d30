#!/usr/bin/env python3
"""Writes res/qsf.ico (icon 128: a 32x32 and a 16x16 image, 16 colours) from
the pixel art in res/main_icon.h, the icon's one source.

Usage: res/make-ico.py [output.ico]     (default: res/qsf.ico beside this file)
"""
import os
import re
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def read_art(path):
    text = open(path, encoding="utf-8").read()
    palette_src = re.search(r"kMainIconPalette = \{(.*?)\};", text, re.S).group(1)
    palette = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]{6})", palette_src)]
    images = []
    for size in (32, 16):
        body = re.search(r"kMainIcon%d\[%d\] = \{(.*?)\};" % (size, size), text, re.S).group(1)
        rows = re.findall(r'"([^"]*)"', body)
        if len(rows) != size or any(len(r) != size for r in rows):
            sys.exit("make-ico: image %dx%d is not square" % (size, size))
        images.append(rows)
    if len(palette) != 16:
        sys.exit("make-ico: the palette must have 16 colours")
    return palette, images


def bitmap(palette, rows):
    """One icon image: header, palette, 4-bit colours, 1-bit mask (bottom-up)."""
    size = len(rows)
    xor_stride = (size * 4 + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(xor_stride)
        bits = bytearray(and_stride)
        for x, ch in enumerate(row):
            index = 0 if ch == "." else int(ch, 16)
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if ch == ".":
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0)
                       for c in palette)
    return header + colours + bytes(xor) + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "qsf.ico")
    palette, images = read_art(os.path.join(HERE, "main_icon.h"))
    blobs = [bitmap(palette, rows) for rows in images]
    data = struct.pack("<HHH", 0, 1, len(blobs))
    offset = 6 + 16 * len(blobs)
    for rows, blob in zip(images, blobs):
        size = len(rows)
        data += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        offset += len(blob)
    data += b"".join(blobs)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
