#!/usr/bin/env python3
"""A second reader of the database file format, written from the layout alone.

Usage: read_db_file.py FILE
Checks the header, every block's Adler-32 check value (over the block number as
a little-endian u64 and bytes 0-507) and the free ranges with their spilled
pages; prints one line of JSON with what it found, exits 1 on any fault.
"""
import json
import struct
import sys
import zlib

BLOCK = 512
MAGIC = 0x7D43148A


def fail(message):
    print(json.dumps({"ok": False, "error": message}))
    sys.exit(1)


def check_value(number, block):
    return zlib.adler32(block[:508], zlib.adler32(struct.pack("<Q", number)))


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) % BLOCK:
        fail("file size %d is not whole blocks" % len(data))
    blocks = [data[i:i + BLOCK] for i in range(0, len(data), BLOCK)]
    for n, b in enumerate(blocks):
        if struct.unpack_from("<I", b, 508)[0] != check_value(n, b):
            fail("check value of block %d" % n)
    h = blocks[0]
    magic, = struct.unpack_from("<I", h, 0)
    if magic != MAGIC:
        fail("magic %x" % magic)
    if h[4:7] != b"\0\0\0":
        fail("bytes 4-6 not zero")
    journal_flag = h[7]
    journal_head, commits, stamp, first_table, block_count = struct.unpack_from("<QIIQQ", h, 8)
    companion = h[40:116].split(b"\0")[0].decode("latin-1")
    spill_head, = struct.unpack_from("<Q", h, 116)
    if block_count < 1 or block_count > len(blocks):
        fail("block count %d beyond the file" % block_count)

    def ranges_of(raw, slots):
        out = []
        for i in range(slots):
            first, count = struct.unpack_from("<QQ", raw, 16 * i)
            if first == 0:
                if any(struct.unpack_from("<Q", raw, 16 * j)[0] for j in range(i, slots)):
                    fail("range after the end marker")
                break
            out.append((first, count))
        for (a, an), (b, bn) in zip(out, out[1:]):
            if a + an >= b:
                fail("ranges overlap, touch or are unsorted")
        for first, count in out:
            if count < 1 or first + count > block_count:
                fail("range %d+%d outside the blocks in use" % (first, count))
        return out

    free = ranges_of(h[124:508], 24)
    spilled = []
    page = spill_head
    seen = set()
    while page:
        if page in seen or page >= block_count:
            fail("bad spilled page chain")
        seen.add(page)
        p = blocks[page]
        spilled.append(page)
        free += ranges_of(p[8:200], 12)
        if any(p[200:508]):
            fail("spilled page tail not zero")
        page, = struct.unpack_from("<Q", p, 0)
    covered = set()
    for first, count in free:
        for b in range(first, first + count):
            if b in covered or b in seen:
                fail("block %d free twice" % b)
            covered.add(b)
    tables = []
    t = first_table
    while t:
        if t >= block_count or len(tables) > block_count:
            fail("bad table chain")
        tb = blocks[t]
        tables.append(tb[8:40].split(b"\0")[0].decode("latin-1"))
        t, = struct.unpack_from("<Q", tb, 0)
    print(json.dumps({
        "ok": True, "blocks_in_file": len(blocks), "journal_flag": journal_flag,
        "journal_head": journal_head, "commit_count": commits, "stamp": stamp,
        "first_table": first_table, "block_count": block_count, "companion": companion,
        "free_ranges": free, "spilled_pages": spilled, "free_blocks": len(covered),
        "tables": tables}, sort_keys=True))


if __name__ == "__main__":
    main()
