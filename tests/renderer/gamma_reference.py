"""Reference for the gamma ramp: the curve, shaping, encoding and both ramp
forms written out from their formulas in single precision (each
operation on two single values done in double and rounded to single, which
gives the single-precision result), powers in double precision.

usage: gamma_reference.py piecewise(0|1) shaping(0|1) P1 P2 P3 name=value...
prints the three channels' 768 u16 words (256-entry: the ramp; piece-wise:
128 base/delta pairs per channel)."""
import math
import struct
import sys


def f(x):
    """Rounds to single precision (overflow gives infinity)."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def main():
    piecewise, shaping = sys.argv[1] == "1", sys.argv[2] == "1"
    p1, p2, p3 = (f(float(v)) for v in sys.argv[3:6])
    k = {}
    for arg in sys.argv[6:]:
        name, value = arg.split("=")
        k[name] = float(value)
    c = {n: f(v) for n, v in k.items() if not n.startswith("d")}
    d = {n: v for n, v in k.items() if n.startswith("d")}

    def encode(x):
        if x > c["e64"]:
            return f(float(c["e80"]) * math.pow(float(x), d["d72"]) - float(c["e0"]))
        return f(c["e68"] * x)

    def shape(x):
        if x > c["c120"]:
            return f(f(c["c20"] * f(x - c["c120"])) + c["c24"])
        if x > c["c152"]:
            return f(f(x - c["c152"]) + c["c156"])
        if x > c["c112"]:
            return f(f(c["c24"] * f(x - c["c112"])) + c["c160"])
        return f(c["c112"] * x)

    def ramp_value(x):
        v = f(c["c100"] * x)
        if math.isnan(v):
            i = -(2**63)
        elif v >= f(2.0**63):
            i = 2**63 - 1
        else:
            i = int(v)  # truncation toward zero
        return i & 0xFFFF

    c0, c24 = c["c0"], c["c24"]
    a = f(math.pow(d["d492"], float(f(f(f(c24 * f(c0 + p3)) - c24) * c["c172"]))))
    g = f(f(-c["c20"]) * f(f(c24 * f(c0 + p1)) - c0))
    o = f(f(c24 * f(c0 + p2)) - c24)
    t = []
    for i in range(256):
        x = f(f(f(a * f(i)) + f(c0 - a)) * c["c500"])
        v = f(float(o) + math.pow(float(x), float(g)))
        v = max(v, c["c12"])
        v = min(v, c["c504"])
        t.append(v)

    def value_of(x):
        if shaping:
            x = shape(x)
        return ramp_value(encode(x))

    if not piecewise:
        channel = [value_of(x) for x in t]
    else:
        bases = [value_of(f(f(t[2 * n] + t[2 * n + 1]) * c24)) for n in range(128)]
        channel = []
        for n in range(128):
            delta = (bases[n + 1] - bases[n]) & 0xFFFF if n < 127 else 0xFFFF - bases[127]
            channel += [bases[n], delta]
    print(" ".join(str(v) for v in channel * 3))


main()
