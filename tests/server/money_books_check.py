"""Recomputes the server's money summaries from its transaction rows.

Arguments: the SRV_TRANS rows (80 bytes each), the SRV_TRI rows (44 bytes
each), the summary entries the clients received (16-byte user signature and
the 28-byte entry each), and the expected number of transactions. For every
user and slot (dtf >> 46) the count and the two wrapping sums of the first
and second 8 bytes of SHA-256 of the little-endian dtf must equal the stored
row and every entry sent. Prints what it checked; exits 1 on a difference.
"""
import hashlib
import struct
import sys

MASK = (1 << 64) - 1
ZERO = bytes(16)


def chunks(name, size):
    data = open(name, "rb").read()
    if len(data) % size:
        sys.exit(f"{name}: {len(data)} bytes is not a whole number of {size}-byte rows")
    return [data[i:i + size] for i in range(0, len(data), size)]


def main():
    rows = chunks(sys.argv[1], 80)
    stored = chunks(sys.argv[2], 44)
    wire = chunks(sys.argv[3], 44)
    expected_rows = int(sys.argv[4])
    books = {}
    for r in rows:
        dtf, = struct.unpack_from("<q", r, 0)
        h = hashlib.sha256(struct.pack("<q", dtf)).digest()
        a, b = struct.unpack_from("<QQ", h, 0)
        parties = {r[8:24], r[24:40]} - {ZERO}
        for sig in parties:
            key = (sig, dtf >> 46)
            n, sa, sb = books.get(key, (0, 0, 0))
            books[key] = (n + 1, (sa + a) & MASK, (sb + b) & MASK)
    ok = True
    if len(rows) != expected_rows:
        print(f"rows: {len(rows)}, expected {expected_rows}")
        ok = False
    table = {}
    for s in stored:
        tri, n, sa, sb = struct.unpack_from("<iQQQ", s, 16)
        table[(s[:16], tri)] = (n, sa, sb)
    if table != books:
        print(f"SRV_TRI differs: {len(table)} rows stored, {len(books)} recomputed")
        for k in sorted(set(table) | set(books)):
            if table.get(k) != books.get(k):
                print(" ", k[0].hex(), k[1], table.get(k), books.get(k))
        ok = False
    for w in wire:
        tri, n, sa, sb = struct.unpack_from("<iQQQ", w, 16)
        if books.get((w[:16], tri)) != (n, sa, sb):
            print("entry sent differs:", w[:16].hex(), tri, (n, sa, sb), books.get((w[:16], tri)))
            ok = False
    users = {k[0] for k in books}
    print(f"checked {len(rows)} transactions, {len(books)} summaries of {len(users)} users, "
          f"{len(wire)} entries sent")
    sys.exit(0 if ok else 1)


main()
