#!/usr/bin/env python3
"""Seeds for the animation reader's fuzz target: one container of each
version, looping and not. Run from fuzz/corpus."""
import os
import struct


def header(version, duration, frames, loops, start, end):
    fields = struct.pack("<BBII", 4, loops, start, end) + bytes(8)
    if version == 1:
        return struct.pack("<I", 1) + b"\0\0" + fields + struct.pack("<II", duration, frames)
    return struct.pack("<III", version, duration, frames) + fields + b"\1"


def container(version, loops):
    frames, joints = 4, [0, 56, 159]
    b = header(version, 400, frames, loops, 1, 3)
    b += struct.pack("<I", len(joints)) + bytes(joints)
    b += b"".join(struct.pack("<3f", f, 0.5, -f) for f in range(frames))
    if version < 4:
        b += b"".join(struct.pack("<I", 4 * (i + 1) | (i % 4)) for i in range(frames * len(joints)))
    else:
        keys = [(0x0000000400000001, 1), (0x0000100000000002, 0), (0, 2), (3, 0)] + [(0, 0)] * 5
        b += struct.pack("<I", len(keys)) + b"".join(struct.pack("<QI", q, n) for q, n in keys)
    return b


os.makedirs("animation_reader", exist_ok=True)
for version in range(1, 5):
    for loops in (0, 1):
        with open(f"animation_reader/v{version}_loop{loops}", "wb") as f:
            f.write(container(version, loops))
