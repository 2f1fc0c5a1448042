#!/usr/bin/env python3
"""Checks a saved utility-drive cache index and bitmap file pair against their
format and prints the entries, independently of the runtime.

  cache_index.py INDEX BITMAP SIGNATURE_LENGTH
      prints one line per entry: name, signature (hex), block count, words (hex)

Index: u32 version 1, u32 entry count g, then g entries of a 260-byte
NUL-terminated name, the signature and the u32 position of the entry's bitmap
record minus 4; its length is exactly 8 + g x (264 + s). Bitmap: u32 version
1, then per entry a u32 block count and (count + 31) / 32 u32 words. All
big-endian. Any violation exits non-zero.
"""
import struct
import sys


def main(index_path, bitmap_path, s):
    s = int(s)
    idx = open(index_path, "rb").read()
    bmp = open(bitmap_path, "rb").read()
    version, g = struct.unpack(">II", idx[:8])
    assert version == 1, f"index version {version}"
    assert len(idx) == 8 + g * (264 + s), f"index length {len(idx)} for {g} entries"
    assert struct.unpack(">I", bmp[:4])[0] == 1, "bitmap version"
    expected = 4
    for k in range(g):
        e = idx[8 + k * (264 + s):8 + (k + 1) * (264 + s)]
        name = e[:260]
        assert b"\0" in name, "name not terminated"
        signature = e[260:260 + s]
        (position,) = struct.unpack(">I", e[260 + s:])
        record = position + 4
        assert record == expected, f"entry {k} record at {record}, expected {expected}"
        (blocks,) = struct.unpack(">I", bmp[record:record + 4])
        n = (blocks + 31) // 32
        words = struct.unpack(f">{n}I", bmp[record + 4:record + 4 + 4 * n])
        expected = record + 4 + 4 * n
        print(name.split(b"\0")[0].decode(), signature.hex(), blocks, " ".join(f"{w:08x}" for w in words))
    assert expected == len(bmp), f"bitmap length {len(bmp)}, records end at {expected}"


if __name__ == "__main__":
    main(*sys.argv[1:4])
