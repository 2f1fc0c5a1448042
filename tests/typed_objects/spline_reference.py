#!/usr/bin/env python3
"""Reference sampling of a spline whose handles lie at one and two thirds of
each chord (so every Bezier point is the exact point of the chord line).

Input (argv[1]): "closed S" then one node "x y z" per line. Output
(argv[2]): one line per sample "x y z distance", then "nodes l0 l1 ...",
then "total L", then "box minx miny minz maxx maxy maxz", then
"radius r"; floats as bit patterns in hex. Every single-precision step is
one double operation rounded to float32 (struct '>f'), exact for one
+, -, x, / or square root.
"""
from fractions import Fraction
import math
import struct
import sys


def f32(x):
    return struct.unpack(">f", struct.pack(">f", float(x)))[0]


def bits(x):
    return "%08X" % struct.unpack(">I", struct.pack(">f", x))[0]


def chord(a, b):
    dx, dy, dz = f32(a[0] - b[0]), f32(a[1] - b[1]), f32(a[2] - b[2])
    s = f32(f32(dy * dy) + f32(dz * dz))
    s = f32(s + f32(dx * dx))
    return f32(math.sqrt(s))


def main():
    lines = [l for l in open(sys.argv[1]).read().split("\n") if l.strip()]
    closed, per = (int(v) for v in lines[0].split())
    nodes = [tuple(Fraction(v) for v in l.split()) for l in lines[1:]]
    n = len(nodes)
    g = n if closed else n - 1
    m = n + g * per
    samples, lengths = [], [0.0] * n
    prev = tuple(f32(v) for v in nodes[0])
    total = 0.0
    for i in range(m):
        k, j = divmod(i, per + 1)
        a, b = nodes[k], nodes[(k + 1) % n]
        t = Fraction(j, per + 1)
        p = tuple(f32(a[c] + t * (b[c] - a[c])) for c in range(3))
        if j == 0:
            lengths[k] = 0.0
        c = chord(prev, p)
        lengths[k] = f32(lengths[k] + c)
        total = f32(total + c)
        samples.append((p, total))
        prev = p
    if closed:
        total = f32(total + chord(samples[-1][0], samples[0][0]))
    lo = [min(s[0][c] for s in samples) for c in range(3)]
    hi = [max(s[0][c] for s in samples) for c in range(3)]
    e = [f32(hi[c] - lo[c]) for c in range(3)]
    r = f32(f32(math.sqrt(f32(f32(f32(e[1] * e[1]) + f32(e[2] * e[2])) + f32(e[0] * e[0])))) * 0.5)
    out = [" ".join(bits(v) for v in (s[0] + (s[1],))) for s in samples]
    out.append("nodes " + " ".join(bits(v) for v in lengths))
    out.append("total " + bits(total))
    out.append("box " + " ".join(bits(v) for v in lo + hi))
    out.append("radius " + bits(r))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


main()
