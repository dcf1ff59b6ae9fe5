#!/usr/bin/env python3
"""Seeds for the mesh, move-buffer and stored-blob fuzz targets: a small
version-0 mesh, a skinned version-1 mesh, move buffers of each command and
deflated and stored blobs. Run from fuzz/corpus."""
import struct
import zlib


def mesh_v0():
    h = bytearray(57)
    struct.pack_into("<IIII", h, 9, 1, 0, 1, 1)  # parts, other parts, polygons, rings
    struct.pack_into("<IHH", h, 25, 4, 4, 0)      # 16-bit indices and vertices
    part = bytes(16) + struct.pack("<HB", 1, 0)
    body = part + bytes([0]) + bytes([4]) + struct.pack("<4H", 0, 1, 2, 3)
    body += b"".join(struct.pack("<3h", *v) for v in [(0, 0, 0), (0, 0, 10), (10, 0, 10), (10, 0, 0)])
    return bytes(h) + body


def mesh_v1_skinned():
    h = bytearray(57)
    h[0] = 1
    struct.pack_into("<II", h, 17, 1, 1)
    struct.pack_into("<H", h, 45, 0)
    h[47] = 2
    e = bytearray(84)
    struct.pack_into("<IIIII", e, 0, 0, 1, 3, 3, 3)
    part = bytes(16) + struct.pack("<IB", 1, 0)
    body = part + bytes([0, 3]) + struct.pack("<3I", 0, 1, 2)
    body += b"".join(struct.pack("<3i", *v) for v in [(0, 0, 0), (0, 0, 1000), (1000, 0, 0)])
    body += b"".join(struct.pack("<4f4B", 0.5, 0.5, 0, 0, 0, 1, 0, 0) for _ in range(3))
    body += struct.pack("<Bb6x3f", 1, -1, 1, 2, 3) + struct.pack("<Bb6x3f", 2, 0, 4, 5, 6)
    return bytes(h) + bytes(e) + body


SIZES = [0, 4, 7, 9, 2, 4, 2, 7, 10, 12, 8, 8, 4, 2, 17]


def move(sync):
    b = struct.pack("<Iqq", 2, 1000, 2000) + bytes(12)
    b += struct.pack("<BBi", 1, sync, -250)
    b += struct.pack("<II", 1, 1000)
    for code in range(2, 15):
        b += struct.pack("<I", code) + bytes([3]) + bytes(SIZES[code] - 1)
    return b + struct.pack("<I", 0)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


write("mesh_decode/quad_v0", mesh_v0())
write("mesh_decode/skinned_v1", mesh_v1_skinned())
write("move_buffer/all_codes", move(0))
write("move_buffer/synchronised", move(1))
data = bytes(range(256)) * 40
c = zlib.compressobj(6, zlib.DEFLATED, -15)
write("stored_blob/deflated", bytes([0x10, 0x00, 1]) + c.compress(data) + c.flush())
write("stored_blob/stored", bytes([0, 16, 0]) + bytes(range(16)))
