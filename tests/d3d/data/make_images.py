#!/usr/bin/env python3
"""Writes the image fixtures of the texture-file tests.

PNG files are written with zlib and struct (chunks, CRCs and filters as the
PNG format defines them); the JPEG file by cjpeg (libjpeg-turbo-progs) from a
PPM written here. Texel formulas (the tests compute the same):
  rgba.png  37 x 21, colour type 6: (x * 7, y * 12, (x + y) * 4 % 256, 255 - x * 6)
  gray.png  16 x 8,  colour type 0: x * 16 + y
  photo.jpg 64 x 48, from (x * 4, y * 5, 128)
"""
import struct
import subprocess
import zlib


def png(path, width, height, colour_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(r) for r in rows)  # filter 0 on every row
    ihdr = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


png("rgba.png", 37, 21, 6,
    [[v for x in range(37) for v in (x * 7, y * 12, (x + y) * 4 % 256, 255 - x * 6)] for y in range(21)])
png("gray.png", 16, 8, 0, [[x * 16 + y for x in range(16)] for y in range(8)])

ppm = b"P6\n64 48\n255\n" + bytes(v for y in range(48) for x in range(64) for v in (x * 4, y * 5, 128))
with open("photo.ppm", "wb") as f:
    f.write(ppm)
subprocess.run(["cjpeg", "-quality", "95", "-outfile", "photo.jpg", "photo.ppm"], check=True)
