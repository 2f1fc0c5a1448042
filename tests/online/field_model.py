#!/usr/bin/env python3
"""An independent model of the network field encoding: a list of bits.

Reads lines "type min max precision angle checking value" (words in hex,
value as hex bytes of the big-endian record) and prints, per line, the bits
the field writer puts on a bit buffer after the buffer's own flag bit.
Constants as the tests set them: unit 1, rounding offset 0.5, zero 0, step
limit 1048576, matrix angle range [-pi, pi] as single-precision floats.
"""
import math
import struct
import sys

STEP_LIMIT = 1048576.0


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def word_float(w):
    return struct.unpack(">f", struct.pack(">I", w))[0]


def float_word(f):
    return struct.unpack(">I", struct.pack(">f", f))[0]


def s32(w):
    return w - (1 << 32) if w & 0x80000000 else w


PI = f32(math.pi)


class Bits:
    def __init__(self, checking):
        self.bits = []
        self.checking = checking

    def raw(self, value, n):
        for i in range(n):
            self.bits.append((value >> i) & 1)

    def tag(self, t):
        if self.checking:
            self.raw(t, 5)

    def bool_(self, b):
        self.tag(1)
        self.raw(1 if b else 0, 1)

    def i32(self, v):
        self.tag(7)
        self.raw(v & 0xFFFFFFFF, 32)

    def u32(self, v):
        self.tag(8)
        self.raw(v & 0xFFFFFFFF, 32)

    def flt(self, f):
        self.tag(13)
        self.raw(float_word(f), 32)

    @staticmethod
    def width(span):
        return 0 if span == 0 else span.bit_length()

    def ranged_i32(self, v, lo, hi):
        if self.checking:
            self.tag(11)
            self.i32(lo)
            self.i32(hi)
        v = min(max(v, lo), hi)
        self.raw(v - lo, self.width((hi - lo) & 0xFFFFFFFF))

    def ranged_u32(self, v, lo, hi):
        if self.checking:
            self.tag(12)
            self.u32(lo)
            self.u32(hi)
        v = min(max(v, lo), hi)
        self.raw(v - lo, self.width((hi - lo) & 0xFFFFFFFF))

    def ranged_f32(self, v, lo, hi, prec):
        if self.checking:
            self.tag(15)
            self.flt(lo)
            self.flt(hi)
            self.flt(prec)
        p = prec if prec > 0 else -prec
        q = f32(1.0 / p) if p != 0 else math.inf
        n = 0xFFFFFFFF if q >= 4294967295.0 else int(q)
        total = f32(f32(hi - lo) * n)
        if total > STEP_LIMIT:
            self.raw(float_word(v), 32)
            return
        c = min(max(v, lo), hi)
        x = f32(f32(f32(c - lo) * n) + 0.5)
        x = x if x < total else total
        top = int(total)
        self.raw(min(int(x), top), self.width(top))


def write(b, t, lo, hi, prec, angle, v):
    w = lambda i: int.from_bytes(v[i:i + 4], "big")
    if t == 0:
        b.bool_(w(0) != 0)
    elif t == 1:
        b.i32(w(0))
    elif t == 2:
        b.u32(w(0))
    elif t in (3, 4):
        b.tag(9 if t == 3 else 10)
        b.raw(int.from_bytes(v[0:8], "big"), 64)
    elif t == 5:
        b.ranged_i32(s32(w(0)), s32(lo), s32(hi))
    elif t == 6:
        b.ranged_u32(w(0), lo, hi)
    elif t in (7, 9, 11):
        for i in range({7: 1, 9: 2, 11: 3}[t]):
            b.flt(word_float(w(4 * i)))
    elif t in (8, 10, 12):
        for i in range({8: 1, 10: 2, 12: 3}[t]):
            b.ranged_f32(word_float(w(4 * i)), word_float(lo), word_float(hi), word_float(prec))
    elif t == 13:
        if lo:
            b.tag(16)
            text = v[:lo]
            end = text.index(0) if 0 in text else lo
            for c in text[:end]:
                b.raw(c, 8)
            b.raw(0, 8)
    elif t == 14:
        if lo:
            b.tag(19)
            b.u32(lo)
            for c in v[:lo]:
                b.raw(c, 8)
    elif t in (15, 16):
        # Only pure rotations about the vertical axis here: yaw, no pitch, no roll, no scale.
        yaw = f32(math.atan2(word_float(w(24)), word_float(w(32))))
        if t == 15:
            b.flt(yaw)
        else:
            b.ranged_f32(yaw, -PI, PI, word_float(angle))
        b.bool_(False)
        b.bool_(False)
        b.bool_(False)
    elif t == 17:
        members = [(0, 2, 2009, 2050), (2, 1, 0, 12), (3, 1, 0, 31), (5, 1, 0, 24), (6, 1, 0, 60), (7, 1, 0, 60)]
        for off, width, lo_, hi_ in members:
            b.ranged_i32(int.from_bytes(v[off:off + width], "big"), lo_, hi_)
    elif t == 18:
        for off, width, lo_, hi_ in [(0, 2, 0, 838), (2, 1, 0, 60), (3, 1, 0, 60)]:
            b.ranged_i32(int.from_bytes(v[off:off + width], "big"), lo_, hi_)


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    t, lo, hi, prec, angle, checking = (int(p, 16) for p in parts[:6])
    value = bytes.fromhex(parts[6]) if len(parts) > 6 else b""
    b = Bits(checking != 0)
    write(b, t, lo, hi, prec, angle, value)
    print("".join(str(x) for x in b.bits) or "-")
