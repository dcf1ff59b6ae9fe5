#!/usr/bin/env python3
"""Writes the renderer's built-in pictures and star catalogue, drawn here
from formulas (no outside pictures): the globe's two textures (1100, 1101),
the sky (1900), the default sea picture (2000, JPEG through cjpeg), the sun
(2010), the moon (2020), the star catalogue (5500: 6-byte records), the star
(5510) and the square marker (8000).

Run: python3 make_render_resources.py OUTPUT_FOLDER
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def png(width, height, pixel):
    """A PNG of 8-bit RGBA rows from pixel(x, y) -> (r, g, b, a)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(max(0, min(255, int(round(c)))) for c in pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def jpeg(width, height, pixel):
    ppm = bytearray(b"P6\n%d %d\n255\n" % (width, height))
    for y in range(height):
        for x in range(width):
            ppm.extend(max(0, min(255, int(round(c)))) for c in pixel(x, y)[:3])
    with tempfile.NamedTemporaryFile(suffix=".ppm") as f:
        f.write(ppm)
        f.flush()
        return subprocess.run(["cjpeg", "-quality", "90", f.name], check=True,
                              stdout=subprocess.PIPE).stdout


def globe(x, y):
    lon = x / 256 * 2 * math.pi
    lat = (0.5 - y / 128) * math.pi
    land = math.sin(3 * lon) * math.cos(2 * lat) + 0.5 * math.sin(5 * lon + 1) > 0.4
    if abs(lat) > 1.3:
        return (235, 240, 245, 255)
    return (70, 140, 60, 255) if land else (30, 70, 160, 255)


def globe_lights(x, y):
    r = globe(x, y)
    return (255, 220, 140, 255) if r[1] == 140 and (x * 7 + y * 13) % 11 == 0 else (0, 0, 0, 255)


def sky(x, y):
    t = y / 63
    return (90 + 100 * t, 140 + 80 * t, 230 + 20 * t, 255)


def sea(x, y):
    w = math.sin(x / 128 * 6 * math.pi) * math.cos(y / 128 * 4 * math.pi)
    return (20 + 15 * w, 70 + 20 * w, 120 + 25 * w)


def radial(size, colour, power):
    def f(x, y):
        d = math.hypot(x + 0.5 - size / 2, y + 0.5 - size / 2) / (size / 2)
        a = max(0.0, 1 - d) ** power * 255
        return colour + (a,)
    return f


def moon(x, y):
    g = 180 + 30 * math.sin(x * 0.3) * math.cos(y * 0.4)
    for cx, cy, r in ((30, 20, 8), (80, 40, 12), (100, 15, 5)):
        if math.hypot(x - cx, y - cy) < r:
            g -= 50
    return (g, g, g * 0.97, 255)


def marker(x, y):
    edge = x < 3 or y < 3 or x > 28 or y > 28
    return (255, 255, 255, 255) if edge else (255, 255, 255, 0)


def stars():
    rnd = random.Random(5500)
    out = bytearray()
    for _ in range(1200):
        out += struct.pack("<hhBB", rnd.randint(-16384, 16383), rnd.randint(-32768, 32767),
                           min(255, int(rnd.expovariate(1 / 12))), rnd.randint(0, 127))
    return bytes(out)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    files = {
        "1100.100.globe.png": png(256, 128, globe),
        "1101.100.globe_lights.png": png(256, 128, globe_lights),
        "1900.100.sky.png": png(64, 64, sky),
        "2000.100.sea.jpg": jpeg(128, 128, sea),
        "2010.100.sun.png": png(64, 64, radial(64, (255, 245, 210), 0.6)),
        "2020.100.moon.png": png(128, 64, moon),
        "5500.100.stars.bin": stars(),
        "5510.100.star.png": png(16, 16, radial(16, (255, 255, 255), 1.5)),
        "8000.100.marker.png": png(32, 32, marker),
    }
    for name, data in files.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            with open(path, "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
