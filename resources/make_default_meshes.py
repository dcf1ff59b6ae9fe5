#!/usr/bin/env python3
"""Writes our own default mesh pair, resources 3000 (vertex part) and 3001
(corner part): a 1 m cube of 24 vertices (4 per side, so each side keeps
its own texture square) and 36 corners, as stored blobs (u32 entry count,
method byte 1, raw deflate body).

Run: python3 make_default_meshes.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib

SIDES = [  # (normal axis, sign): the four corners of each side, wound alike
    (0, 1), (0, -1), (1, 1), (1, -1), (2, 1), (2, -1)]
HALF = 500.0


def cube():
    vertices, corners = [], []
    for axis, sign in SIDES:
        a, b = [(1, 2), (2, 0), (0, 1)][axis]  # cyclic: every side wound alike
        base = len(vertices)
        for i, (u, v) in enumerate([(0, 0), (1, 0), (1, 1), (0, 1)]):
            p = [0.0, 0.0, 0.0]
            p[axis] = sign * HALF
            p[a] = (u * 2 - 1) * HALF
            p[b] = (v * 2 - 1) * HALF * sign
            vertices.append((p, float(u), float(v)))
        for i in (0, 1, 2, 0, 2, 3):
            corners.append((base + i, vertices[base + i][1], vertices[base + i][2]))
    return vertices, corners


def blob(count, body):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return struct.pack("<IB", count, 1) + c.compress(body) + c.flush()


def main():
    out = sys.argv[1]
    vertices, corners = cube()
    vbody = b"".join(struct.pack("<fffIf12x", *p, 0, 1.0) for p, _, _ in vertices)
    cbody = b"".join(struct.pack("<Iff", i, u, v) for i, u, v in corners)
    with open(os.path.join(out, "3000.100.cube_vertices.blob"), "wb") as f:
        f.write(blob(len(vertices), vbody))
    with open(os.path.join(out, "3001.100.cube_corners.blob"), "wb") as f:
        f.write(blob(len(corners), cbody))


if __name__ == "__main__":
    main()
