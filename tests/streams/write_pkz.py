#!/usr/bin/env python3
"""Writes a compressed package (.pkz) and its plain bytes with Python's zlib,
independently of the engine's reader, for the tests to read back.

Usage: write_pkz.py OUT.pkz OUT.raw SIZE SEED

Layout: a 28-byte big-endian header (magic 0xBABEB1B0, page size, offset of
the first page, largest share, page count, compressed size, total size), the
share table (bytes of the file decoded through each page, cumulative), the
seek table (for each page-sized window of the plain file the page holding its
last byte), then pages of the page size at the first-page offset. Every page
holds a fresh zlib stream, sync-flushed and never finished; every page but
the last is filled to the page size, and its share is the bytes its contents
decode to, cut to a multiple of 4.
"""
import random
import struct
import sys
import zlib

PAGE = 0x8000
CAP = 0x40000


def write_pkz(data):
    pages, shares, at = [], [], 0
    while True:
        n = min(CAP, len(data) - at)
        c = zlib.compressobj(1)
        out = c.compress(data[at:at + n]) + c.flush(zlib.Z_SYNC_FLUSH)
        if len(out) < PAGE and at + n == len(data):
            page, share = out, n
        else:
            assert len(out) >= PAGE, "a page before the last must be full"
            page = out[:PAGE]
            share = min(len(zlib.decompressobj().decompress(page)), n) & ~3
        pages.append(page)
        at += share
        shares.append(at)
        if at >= len(data):
            break
    total, n = len(data), len(pages)
    m = (total + PAGE - 1) // PAGE
    largest = max(s - (shares[i - 1] if i else 0) for i, s in enumerate(shares))
    compressed = (n - 1) * PAGE + len(pages[-1])
    head = struct.pack(">7I", 0xBABEB1B0, PAGE, PAGE, largest, n, compressed, total)
    head += struct.pack(">%dI" % n, *shares)
    seek = []
    for k in range(m):
        last = min((k + 1) * PAGE, total) - 1
        seek.append(next(i for i, s in enumerate(shares) if s > last))
    head += struct.pack(">%dI" % m, *seek)
    assert len(head) <= PAGE
    body = b"".join(p.ljust(PAGE, b"\0") for p in pages[:-1]) + pages[-1]
    return head.ljust(PAGE, b"\0") + body


def main():
    out_pkz, out_raw, size, seed = sys.argv[1], sys.argv[2], int(sys.argv[3], 0), int(sys.argv[4])
    rng = random.Random(seed)
    data = bytes(rng.choice(b"abcdefgh  \n") for _ in range(size))
    with open(out_pkz, "wb") as f:
        f.write(write_pkz(data))
    with open(out_raw, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
