#!/usr/bin/env python3
"""Reference of one skin layer: a canvas of the base colour, then each
texture (raw RGBA of the canvas size) tinted and laid on in order.

usage: skin_reference.py OUT SIDE R G B A [RAW:a:b:tr:tg:tb ...]
a and b are taken as 32-bit floats, as the item stores them."""
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', float(x)))[0]


def tinted(x, a, b, t):
    v = (x * a + 255.0 * b) * t / 255.0
    if not v > 0:
        return 0
    if v >= 255:
        return 255
    return int(v)


def main():
    out, side = sys.argv[1], int(sys.argv[2])
    base = bytes(int(v) for v in sys.argv[3:7])
    canvas = bytearray(base * (side * side))
    for arg in sys.argv[7:]:
        raw, a, b, tr, tg, tb = arg.split(':')
        a, b = f32(a), f32(b)
        tint = (int(tr), int(tg), int(tb))
        image = open(raw, 'rb').read()
        assert len(image) == 4 * side * side, (raw, len(image))
        for i in range(0, 4 * side * side, 4):
            alpha = image[i + 3]
            for c in range(3):
                v = tinted(image[i + c], a, b, tint[c])
                canvas[i + c] = (alpha * (v + 1) + (255 - alpha) * (canvas[i + c] + 1)) >> 8
    open(out, 'wb').write(canvas)


main()
