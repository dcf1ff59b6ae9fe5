#!/usr/bin/env python3
"""Writes our own built-in avatar bodies as stored blobs (u32 entry count,
method byte, body; method 1 a raw deflate stream, 0 the bytes as they are):

  model 1: skeleton 3050 (4 bones), pieces 3002, 3004, 3006 (the cube of
           3000/3001 is its trunk), each piece a vertex part N and a corner
           part N + 1;
  model 0: skeleton 3150 (14 bones), 13 pieces 3100, 3102, ... 3124.

Vertex entries (32 bytes): x, y, z f32 mm, group u32 (the joint), weight
f32 1.0, 12 zero bytes. Corner entries (12 bytes): vertex index u32, u, v
f32; three corners a triangle, clockwise seen from outside. Skeleton
entries (72 bytes): joint id u32, parent i32 (-1 for the root), bind
matrix 16 f32 row-major: the identity with the joint's position, negated,
in the translation row.

Boxes share their 8 corners between faces and spheres share their seam
column and poles, so the loader has texture seams to split.

Run: python3 make_avatar_models.py OUTPUT_FOLDER
"""
import math
import os
import struct
import sys
import zlib


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def outward(tri, positions, centre):
    """tri turned so that (b - a) x (c - a) points away from centre."""
    a, b, c = (positions[i[0]] for i in tri)
    n = cross(sub(b, a), sub(c, a))
    mid = [(a[k] + b[k] + c[k]) / 3 for k in range(3)]
    return tri if dot(n, sub(mid, centre)) > 0 else [tri[0], tri[2], tri[1]]


def box(centre, half, joint):
    positions = []
    for i in range(8):
        positions.append([centre[k] + (half[k] if i >> k & 1 else -half[k]) for k in range(3)])
    corners = []
    for axis in range(3):
        a, b = [k for k in range(3) if k != axis]
        for side in (0, 1):
            quad = []
            for u, v in [(0, 0), (1, 0), (1, 1), (0, 1)]:
                quad.append((side << axis | u << a | v << b, float(u), float(v)))
            for tri in ([quad[0], quad[1], quad[2]], [quad[0], quad[2], quad[3]]):
                corners.extend(outward(tri, positions, centre))
    return positions, joint, corners


def sphere(centre, radius, rings, columns, joint):
    positions = [[centre[0], centre[1] + radius, centre[2]]]
    for r in range(1, rings):
        polar = math.pi * r / rings
        for c in range(columns):
            a = 2 * math.pi * c / columns
            positions.append([centre[0] + radius * math.sin(polar) * math.sin(a),
                              centre[1] + radius * math.cos(polar),
                              centre[2] + radius * math.sin(polar) * math.cos(a)])
    positions.append([centre[0], centre[1] - radius, centre[2]])
    bottom = len(positions) - 1

    def at(r, c):  # column `columns` is column 0 again, with u = 1
        if r == 0:
            return 0, (c + 0.5) / columns, 0.0
        if r == rings:
            return bottom, (c + 0.5) / columns, 1.0
        return 1 + (r - 1) * columns + c % columns, c / columns, r / rings

    corners = []
    for r in range(rings):
        for c in range(columns):
            p00, p01, p11, p10 = at(r, c), at(r, c + 1), at(r + 1, c + 1), at(r + 1, c)
            tris = []
            if r > 0:
                tris.append([p00, p01, p11])
            if r < rings - 1:
                tris.append([p00, p11, p10])
            for tri in tris:
                corners.extend(outward(tri, positions, centre))
    return positions, joint, corners


def blob(count, body, compressed=True):
    if not compressed:
        return struct.pack("<IB", count, 0) + body
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return struct.pack("<IB", count, 1) + c.compress(body) + c.flush()


def write_piece(out, number, name, piece):
    positions, joint, corners = piece
    vbody = b"".join(struct.pack("<fffIf12x", *p, joint, 1.0) for p in positions)
    cbody = b"".join(struct.pack("<Iff", i, u, v) for i, u, v in corners)
    assert all(i < len(positions) for i, _, _ in corners) and len(corners) % 3 == 0
    with open(os.path.join(out, "%d.100.%s_vertices.blob" % (number, name)), "wb") as f:
        f.write(blob(len(positions), vbody))
    with open(os.path.join(out, "%d.100.%s_corners.blob" % (number + 1, name)), "wb") as f:
        f.write(blob(len(corners), cbody))


def write_skeleton(out, number, name, joints, compressed):
    body = b""
    for joint, (parent, position) in enumerate(joints):
        assert parent < joint
        m = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, -position[0], -position[1], -position[2], 1.0]
        body += struct.pack("<Ii16f", joint, parent, *m)
    with open(os.path.join(out, "%d.100.%s_skeleton.blob" % (number, name)), "wb") as f:
        f.write(blob(len(joints), body, compressed))


# Model 1: the 1 m cube of 3000 (joint 0) with a head and two arms.
MODEL_1_JOINTS = [(-1, (0, 0, 0)), (0, (0, 500, 0)), (0, (500, 400, 0)), (0, (-500, 400, 0))]
MODEL_1_PIECES = [
    (3002, "chat_head", sphere((0, 750, 0), 250, 6, 10, 1)),
    (3004, "chat_left_arm", box((600, 100, 0), (100, 300, 100), 2)),
    (3006, "chat_right_arm", box((-600, 100, 0), (100, 300, 100), 3)),
]

# Model 0: a figure of 1.8 m standing on its origin.
MODEL_0_JOINTS = [
    (-1, (0, 1000, 0)),   # 0 pelvis
    (0, (0, 1250, 0)),    # 1 chest
    (1, (0, 1500, 0)),    # 2 neck
    (2, (0, 1600, 0)),    # 3 head
    (1, (220, 1450, 0)),  # 4 left shoulder
    (4, (220, 1170, 0)),  # 5 left elbow
    (1, (-220, 1450, 0)),  # 6 right shoulder
    (6, (-220, 1170, 0)),  # 7 right elbow
    (0, (100, 950, 0)),   # 8 left hip
    (8, (100, 520, 0)),   # 9 left knee
    (9, (100, 90, 0)),    # 10 left ankle
    (0, (-100, 950, 0)),  # 11 right hip
    (11, (-100, 520, 0)),  # 12 right knee
    (12, (-100, 90, 0)),  # 13 right ankle
]
MODEL_0_PIECES = [
    (3100, "pelvis", box((0, 1000, 0), (160, 90, 100), 0)),
    (3102, "chest", box((0, 1280, 0), (180, 200, 110), 1)),
    (3104, "head", sphere((0, 1650, 0), 120, 8, 12, 3)),
    (3106, "left_upper_arm", box((220, 1310, 0), (45, 140, 45), 4)),
    (3108, "left_forearm", box((220, 1030, 0), (40, 140, 40), 5)),
    (3110, "right_upper_arm", box((-220, 1310, 0), (45, 140, 45), 6)),
    (3112, "right_forearm", box((-220, 1030, 0), (40, 140, 40), 7)),
    (3114, "left_thigh", box((100, 735, 0), (65, 215, 65), 8)),
    (3116, "left_shin", box((100, 305, 0), (55, 215, 55), 9)),
    (3118, "left_foot", box((100, 45, 40), (55, 45, 110), 10)),
    (3120, "right_thigh", box((-100, 735, 0), (65, 215, 65), 11)),
    (3122, "right_shin", box((-100, 305, 0), (55, 215, 55), 12)),
    (3124, "right_foot", box((-100, 45, 40), (55, 45, 110), 13)),
]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_skeleton(out, 3050, "chat_shape", MODEL_1_JOINTS, compressed=False)
    write_skeleton(out, 3150, "figure", MODEL_0_JOINTS, compressed=True)
    for number, name, piece in MODEL_1_PIECES + MODEL_0_PIECES:
        write_piece(out, number, name, piece)


if __name__ == "__main__":
    main()
