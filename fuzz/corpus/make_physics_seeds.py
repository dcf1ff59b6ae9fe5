#!/usr/bin/env python3
"""Seeds for the physics fuzz target: walks, pushes of special numbers, a
seat with a vehicle block of extreme values, a teleport, a blocking list
and a long stall. Each event: row, u16 gap (ms), frames, then its body.
Run from fuzz/corpus."""
import struct

PUSH, PUSH_VEHICLE, SIT, CONTROL, UNSIT, BLOCKINGS, TELEPORT, PAUSE = range(8)
SIZES = {PUSH: 33, PUSH_VEHICLE: 28, SIT: 34, CONTROL: 948, UNSIT: 4, TELEPORT: 18, PAUSE: 4}
NAN, INF, NINF, ZERO, HUGE = 0, 2, 3, 4, 6  # indices of the target's special floats


def special(k):
    return bytes([0xF1, k, 0, 0])


def event(row, body=b"", gap=16, frames=3):
    head = bytes([row]) + struct.pack("<HB", gap, frames)
    if row == BLOCKINGS:
        return head + struct.pack("<H", len(body)) + body
    size = SIZES[row] - 4
    return head + (body + bytes(size))[:size]


def walk(key, frames=3, gap=16):
    return event(PAUSE, bytes([key]), gap, frames)


def push(v, clamp=1):
    return event(PUSH, bytes(16) + b"".join(v) + bytes([clamp]))


def f(x):
    return struct.pack("<f", x)


seeds = {
    "walk": walk(0) * 8 + walk(0x80) + walk(3) * 4,
    "push_nan": walk(0) + push([special(NAN), f(0), f(0)]) + walk(0) * 3,
    "push_inf": push([special(INF), special(NINF), f(1)]) + walk(2) * 4,
    "push_huge_unclamped": push([special(HUGE), f(0), special(HUGE)], 0) + walk(0) * 4,
    "push_big_unclamped": push([f(900000), f(-900000), f(900000)], 0) * 3 + walk(0) * 4,
    "stall": walk(0) + event(PAUSE, bytes([0]), 0xFFFF, 2) + walk(2, 3, 0xFFFF),
    "teleport": event(TELEPORT, struct.pack("<III", 0x28800000, 0x28800000, 0x00200000) +
                      struct.pack("<H", 16384)) + walk(0) * 4,
    "teleport_far": event(TELEPORT, struct.pack("<III", 0xFFFFFFFF, 0, 0x7FFFFFFF)) + walk(2) * 4,
}

# A seat on an object the world does not hold, then a vehicle block of
# special numbers for every float, then driving keys and pushes.
sit = event(SIT, struct.pack("<IH", 100, 1) + b"".join(special(NAN) for _ in range(6)))
block = bytearray(944)
block[0] = 1
for at in range(4, 944 - 4, 4):
    if at not in (24, 720, 724, 728, 732, 736, 740):  # the wheel count and key fields stay
        block[at:at + 4] = special((at // 4) % 14)
struct.pack_into("<i", block, 24, 4)
struct.pack_into("<6i", block, 720, 1, 0, 0, 0, 3, 2)
control = event(CONTROL, bytes(block))
vehicle_push = event(PUSH_VEHICLE, special(HUGE) * 3 + special(INF) * 3)
seeds["vehicle_specials"] = sit + control + walk(0) * 6 + vehicle_push + walk(1) * 4 + event(UNSIT)
zero = bytearray(944)
zero[0] = 1
seeds["vehicle_zeros"] = sit + event(CONTROL, bytes(zero)) + walk(0) * 8 + event(UNSIT)

# A blocking list: one entry holding the avatar inside a box of NaN.
entry = struct.pack("<I", 7) + bytes(8) + struct.pack("<I", 0x1023) + special(NAN) * 3 + special(INF) * 3
seeds["blockings"] = event(BLOCKINGS, struct.pack("<I", 1) + entry) + walk(0) * 6

for name, data in seeds.items():
    with open(f"physics/{name}", "wb") as out:
        out.write(data)
