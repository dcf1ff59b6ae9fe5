#!/usr/bin/env python3
"""Seeds for the particle fuzz target: a fountain of three stages, a
sorted spray in every orientation mode, a rope within and beyond its
leash, and hostile numbers (NaN, infinities, a 0 ms interval). Each seed:
the 680-byte definition, then per frame a u16 tick step and the holder's
x and z offsets (int8, 500 mm units). Run from fuzz/corpus."""
import os
import struct

STAGES = 116
STAGE = 172


def definition(burst=20, interval=50, count=0, box=1000.0, sort=0, holder=0, radius=0.0,
               end_step=0, mode=1, stages=(800, 600, 400), speed=2000.0, size=100.0,
               special=None):
    b = bytearray(680)
    struct.pack_into("<I", b, 0, 2)
    struct.pack_into("<iIi", b, 32, burst, interval, count)
    struct.pack_into("<6f", b, 52, -box, 0, -box, box, box, box)
    struct.pack_into("<4f", b, 76, -30, 30, 10, 80)
    struct.pack_into("<f", b, 92, 100.0)
    b[96] = 1
    struct.pack_into("<f", b, 100, 0.5)
    b[113] = sort
    for i, ms in enumerate(stages):
        at = STAGES + i * STAGE
        struct.pack_into("<II", b, at, ms, ms + 100)
        struct.pack_into("<4f", b, at + 8, speed, speed * 2, 0, speed)
        struct.pack_into("<6f", b, at + 24, -10, 0, -10, 10, 500, 10)
        struct.pack_into("<6f", b, at + 96, 0, -9810, 0, 0, -9810, 0)
        struct.pack_into("<8f", b, at + 120, size, size, size * 2, size * 2, 0, 0, size, size)
        struct.pack_into("<4I", b, at + 152, 0xFF0000FF, 0xFF00FFFF, 0x00FFFFFF, 0x80FFFFFF)
        struct.pack_into("<i", b, at + 168, (mode + i) % 4)
    struct.pack_into("<iif", b, 632, holder, 3, radius)
    b[648] = end_step
    b[651] = 1
    if special:
        for at, raw in special:
            b[at:at + len(raw)] = raw
    return bytes(b)


def frames(steps):
    return b"".join(struct.pack("<Hbb", gap, x, z) for gap, x, z in steps)


NAN = struct.pack("<I", 0x7FC00000)
INF = struct.pack("<I", 0x7F800000)
seeds = {
    "fountain": definition() + frames([(16, 0, 0)] * 8),
    "sorted_spray": definition(burst=600, interval=1, sort=1, mode=3) + frames([(40, 0, 0)] * 8),
    "rope_within": definition(holder=555, radius=20.0, end_step=1) + frames([(16, 4, 4)] * 8),
    "rope_beyond": definition(holder=-2147481853, radius=2.0, end_step=1)
    + frames([(16, 60, -60), (16, 127, 127), (16, -128, 0)] * 3),
    "hostile": definition(burst=-5, interval=0, count=7, special=[
        (STAGES + 120, NAN), (STAGES + 8, INF), (STAGES + 24, INF), (92, NAN), (100, INF),
        (640, NAN)]) + frames([(65535, 0, 0), (1, 0, 0)] * 4),
}
os.makedirs("particle", exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join("particle", name), "wb") as f:
        f.write(data)
