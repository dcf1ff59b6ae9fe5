#!/usr/bin/env python3
"""Draws the emoticon sheet, resource 5000: 21 x 21 pixel cells, 20 a row,
one face per emoticon id 0..415, as an 8-bit palette BMP.

Each face gets a colour by picker group and a mouth by id; the cell's bottom
row carries the id in binary (bit 8 leftmost, dark = 1), so that the id to
cell rule can be checked on the decoded picture.

Run: python3 make_emoticon_sheet.py 5000.100.emoticons.bmp
"""
import colorsys
import struct
import sys

CELL = 21
PER_ROW = 20
IDS = 416
ROWS = (IDS + PER_ROW - 1) // PER_ROW
WIDTH, HEIGHT = CELL * PER_ROW, CELL * ROWS

BACKGROUND, OUTLINE, WHITE, BIT_ON, BIT_OFF = 0, 1, 2, 3, 4
FIRST_FACE = 5  # 50 face colours, one per picker group


def palette():
    p = [(255, 255, 255), (40, 30, 20), (250, 250, 250), (0, 0, 0), (200, 200, 200)]
    for g in range(50):
        r, gr, b = colorsys.hsv_to_rgb((0.13 + g * 0.61803) % 1.0, 0.55, 1.0)
        p.append((int(r * 255), int(gr * 255), int(b * 255)))
    return p


def draw_cell(pixels, emoticon_id):
    col, row = emoticon_id % PER_ROW, emoticon_id // PER_ROW
    ox, oy = col * CELL, row * CELL
    face = FIRST_FACE + (emoticon_id // 9) % 50

    def put(x, y, c):
        pixels[(oy + y) * WIDTH + ox + x] = c

    cx, cy, r = 10, 9, 8.5
    for y in range(19):
        for x in range(CELL):
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d <= r - 1:
                put(x, y, face)
            elif d <= r:
                put(x, y, OUTLINE)
    for ex in (7, 13):  # eyes
        put(ex, 6, OUTLINE)
        put(ex, 7, OUTLINE)
    kind = emoticon_id % 4
    for x in range(6, 15):
        t = (x - 10) / 4.0
        if kind == 0:  # smile
            y = 12 + round(1.5 * (1 - t * t))
        elif kind == 1:  # frown
            y = 14 - round(1.5 * (1 - t * t))
        elif kind == 2:  # straight
            y = 13
        else:  # open
            y = 12 if abs(t) < 1 else 13
        put(x, y, OUTLINE)
        if kind == 3 and abs(t) < 0.8:
            put(x, 14, OUTLINE)
    for bit in range(9):  # the id, bit 8 first, at x = 1 + 2 * k
        on = (emoticon_id >> (8 - bit)) & 1
        put(1 + 2 * bit, 20, BIT_ON if on else BIT_OFF)


def write_bmp(name, pixels, pal):
    stride = (WIDTH + 3) & ~3
    image = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytes(pixels[y * WIDTH:(y + 1) * WIDTH])
        image += row + b"\0" * (stride - WIDTH)
    pal_bytes = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in pal)
    offset = 14 + 40 + len(pal_bytes)
    header = struct.pack("<2sIHHI", b"BM", offset + len(image), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(image), 2835, 2835, len(pal), len(pal))
    with open(name, "wb") as f:
        f.write(header + info + pal_bytes + image)


def main():
    pixels = [BACKGROUND] * (WIDTH * HEIGHT)
    for i in range(IDS):
        draw_cell(pixels, i)
    write_bmp(sys.argv[1], pixels, palette())


if __name__ == "__main__":
    main()
