#!/usr/bin/env python3
"""Independent check of the test shader cache the generator wrote.

Reads the generator's side files (the zstd frame, the 96-byte entry records,
the vertex-layout words, the console containers and the manifest) with
zstandard, xxhash and struct only, so a fault shared by the generator and
the run-time reader cannot hide.

    check_cache.py <generator output folder>
"""
import os
import struct
import sys

import xxhash
import zstandard

ENTRY = struct.Struct("<QQ8IQ2IQ2IQ2I")  # the 96-byte record at its offsets
assert ENTRY.size == 96


def fail(message):
    print("check_cache: " + message, file=sys.stderr)
    sys.exit(1)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        fail("usage: check_cache.py <generator output folder>")
    folder = sys.argv[1]
    frame = read(folder, "cache.zst")
    declared = zstandard.frame_content_size(frame)
    raw = zstandard.ZstdDecompressor().decompress(frame)
    if declared != len(raw):
        fail("frame declares %d bytes, holds %d" % (declared, len(raw)))

    table = read(folder, "entries.bin")
    if len(table) == 0 or len(table) % ENTRY.size:
        fail("entry table of %d bytes" % len(table))
    layout = read(folder, "layouts.bin")
    words = struct.unpack("<%dI" % (len(layout) // 4), layout)

    running = 0
    hashes = []
    for i in range(len(table) // ENTRY.size):
        (h, r8, base_off, base_size, spec, layout_start, layout_count, r36, motion, io_mask, r48, v1_off, v1_size,
         r64, v2_off, v2_size, r80, vel_off, vel_size) = ENTRY.unpack_from(table, i * ENTRY.size)
        if r8 or r48 or r64 or r80:
            fail("entry %d: reserved words not zero" % i)
        if r36 != 64 or motion not in (0, 1):
            fail("entry %d: word 36 %d, motion flag %d" % (i, r36, motion))
        if hashes and h <= hashes[-1]:
            fail("entry %d: hashes not strictly ascending" % i)
        hashes.append(h)
        for offset, size in ((base_off, base_size), (v1_off, v1_size), (v2_off, v2_size), (vel_off, vel_size)):
            if offset != running:
                fail("entry %d: stream at %d, expected %d" % (i, offset, running))
            if size:
                stream = raw[offset:offset + size]
                if stream[:4] != b"SMOL" or struct.unpack_from("<I", stream, 8)[0] % 4:
                    fail("entry %d: stream at %d is not one of ours" % (i, offset))
            running += size
        if base_size == 0:
            fail("entry %d: no base stream" % i)
        if layout_start + 2 * layout_count > len(words):
            fail("entry %d: vertex inputs beyond the layout table" % i)
        for k in range(layout_count):
            second = words[layout_start + 2 * k + 1]
            if second != (3 + k) | (3 + k) << 16:
                fail("entry %d: layout pair %d second word %#x" % (i, k, second))
    if running != len(raw):
        fail("streams cover %d of %d bytes" % (running, len(raw)))

    listed = set(hashes)
    for line in read(folder, "manifest.txt").decode().splitlines():
        name, hex_hash, in_table = line.split()
        container = read(folder, os.path.join("containers", name + ".bin"))
        digest = xxhash.xxh3_64_intdigest(container)
        if digest != int(hex_hash, 16):
            fail("%s: XXH3 %016x, generator wrote %s" % (name, digest, hex_hash))
        if (digest in listed) != (in_table == "1"):
            fail("%s: table membership differs from the manifest" % name)
    print("check_cache: %d entries, %d stream bytes, all checks passed" % (len(hashes), len(raw)))


if __name__ == "__main__":
    main()
