#!/usr/bin/env python3
"""Reference of the zone queries for an identity world matrix.

Input (argv[1]): first line "height", second line the vertices as
"x z x z ...", then one point "x y z" per line. Output (argv[2]): first line
the bounding sphere "cx cy cz r" as float bit patterns in hex, then one line
per point: "inside nx ny nz" (nearest point as hex bit patterns).

Every single-precision step is one double operation rounded to float32,
which is exact for one +, -, x or /; the crossing's product-sum is one
rounding of the exact value.
"""
import math
import struct
import sys


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


def bits(x):
    return "%08X" % struct.unpack(">I", struct.pack(">f", x))[0]


def sphere(verts, height):
    n = len(verts)
    cx = cy = cz = 0.0
    for (x, z) in verts:
        cx = f32(cx + x)
        cy = f32(cy + 0.0)
        cz = f32(cz + z)
    f = f32(1.0 / n)
    cx, cz = f32(cx * f), f32(cz * f)
    cy = f32(f32(cy * f) + height)
    r2 = 0.0
    for (x, z) in verts:
        d2 = f32((0.0 - cy) * (0.0 - cy))
        d2 = f32(d2 + f32(f32(z - cz) * f32(z - cz)))
        d2 = f32(d2 + f32(f32(x - cx) * f32(x - cx)))
        if r2 < d2:
            r2 = d2
    return cx, cy, cz, f32(math.sqrt(r2))


def toggles(a, b, px, pz):
    if (a[1] < pz) == (b[1] < pz):
        return False
    q = f32(f32(pz - a[1]) / f32(b[1] - a[1]))
    xi = f32(a[0] + f32(b[0] - a[0]) * q)
    return xi < px


def query(verts, height, sph, p):
    px, py, pz = p
    cx, cy, cz, r = sph
    dx, dy, dz = f32(px - cx), f32(py - cy), f32(pz - cz)
    d2 = f32(f32(f32(dx * dx) + f32(dy * dy)) + f32(dz * dz))
    n = len(verts)
    inside = 0
    best, qx, qz = float("inf"), px, pz
    for i in range(n):
        a, b = verts[i - 1], verts[i]
        if toggles(a, b, px, pz):
            inside = 1 - inside
        ex, ez = f32(b[0] - a[0]), f32(b[1] - a[1])
        num = f32(f32(ex * f32(px - a[0])) + f32(ez * f32(pz - a[1])))
        den = f32(f32(ex * ex) + f32(ez * ez))
        if den == 0.0:
            continue
        t = f32(num / den)
        t = 0.0 if t < 0.0 else (1.0 if t > 1.0 else t)
        ox, oz = f32(a[0] + f32(t * ex)), f32(a[1] + f32(t * ez))
        e2 = f32(f32(f32(ox - px) * f32(ox - px)) + f32(f32(oz - pz) * f32(oz - pz)))
        if e2 < best:
            best, qx, qz = e2, ox, oz
    y = 0.0 if py < 0.0 else (height if py > height else py)
    in_band = py == y
    in_sphere = d2 < f32(r * r)
    result = 1 if (in_sphere and in_band and inside) else 0
    if inside and in_band:
        near = (px, py, pz)
    elif inside:
        near = (px, y, pz)
    else:
        near = (qx, y, qz)
    return result, near


def main():
    lines = open(sys.argv[1]).read().split("\n")
    height = f32(float(lines[0]))
    nums = [f32(float(v)) for v in lines[1].split()]
    verts = list(zip(nums[0::2], nums[1::2]))
    sph = sphere(verts, height)
    out = [" ".join(bits(v) for v in sph)]
    for line in lines[2:]:
        if not line.strip():
            continue
        p = tuple(f32(float(v)) for v in line.split())
        inside, near = query(verts, height, sph, p)
        out.append("%d %s" % (inside, " ".join(bits(v) for v in near)))
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


main()
