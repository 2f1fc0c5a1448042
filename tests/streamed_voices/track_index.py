#!/usr/bin/env python3
"""Writes a streamed-track index file for the tests.

usage: track_index.py OUT VERSION A B KEY... -- ID...

The file holds the reserved word, the version, A and B, the B group keys, an
empty list section (the tests answer the list reader themselves) and A x B
track headers, group-major: 120-byte records for version 11 and above,
108-byte records in the older order otherwise. Each header's fields derive
from its identifier so the tests can check every one of them:
  position 0x100000000 + 16 * id (older files keep the low 32 bits),
  size 5000 + id, first length 10, second length 20,
  words 1..6 = id + 1 .. id + 6, value float(id) / 4,
  wave format bytes (id + i) & 0xFF, quarter word 4 * id + 3,
  link word 0xDEADBEEF (version 11 on; the loader replaces it).
An identifier 0xFFFFFFFF marks an empty record.
"""
import struct
import sys


def header(version, ident):
    wave = bytes((ident + i) & 0xFF for i in range(52))
    value = struct.pack(">f", (ident & 0xFFFF) / 4.0)
    w = [(ident + k) & 0xFFFFFFFF for k in range(1, 7)]
    position = 0x100000000 + 16 * ident
    if version >= 11:
        out = struct.pack(">IIQII", ident, 5000 + ident & 0xFFFFFFFF, position, 0xDEADBEEF, 0)
        out += struct.pack(">III", w[0], w[1], w[2]) + value
        out += struct.pack(">IIIII", 10, w[3], w[4], 20, w[5])
        out += wave + struct.pack(">II", 4 * ident + 3 & 0xFFFFFFFF, 0)
        assert len(out) == 120
        return out
    out = struct.pack(">IIII", ident, position & 0xFFFFFFFF, 5000 + ident & 0xFFFFFFFF, 0x12345678)
    out += struct.pack(">III", w[0], w[1], w[2]) + value
    out += struct.pack(">IIIII", 10, w[3], w[4], 20, w[5])
    out += wave + struct.pack(">I", 4 * ident + 3 & 0xFFFFFFFF)
    assert len(out) == 108
    return out


def main():
    args = sys.argv[1:]
    split = args.index("--")
    out, version, a, b = args[0], int(args[1]), int(args[2], 0), int(args[3], 0)
    keys = [int(k, 0) for k in args[4:split]]
    ids = [int(i, 0) for i in args[split + 1:]]
    data = struct.pack(">IIII", 0, version, a, b)
    data += b"".join(struct.pack(">I", k) for k in keys)
    data += b"".join(header(version, i) for i in ids)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
