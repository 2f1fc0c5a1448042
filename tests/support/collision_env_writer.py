#!/usr/bin/env python3
"""Writes a package's collision environment (chunk id 3004) as the package
format stores it: a header sub-chunk (header words and the material name
map) and a data sub-chunk (tree, materials, triangles, shape records, shape
instances, boxes), big-endian throughout.

As a program: collision_env_writer.py DESCRIPTION.json OUT. The description:

    v1, v2            versions of the two sub-chunks (0x0300 = old layout)
    materials         [{"id", "flags", "categories", "params": [3 f32]}]
    names             [[crc, index], ...] (default: one per material)
    triangles         [{"material", "v": [[x,y,z]*3], "flags"}]; planes are
                      computed from the vertices
    tree              {"auto": true, "c", "h", "leaf_size", "depth"}: an
                      octree over the triangles' and boxes' bounds (an item
                      goes to every child its bounds overlap), or
                      {"leaf": true, "tris": [refs], "boxes": [...],
                       "instances": [...], "c": [x,y,z], "h": [x,y,z]} or
                      {"children": {"i": node}, "c", "h"}
    shapes            [{"type", "matrix": [16 f32], "payload": [f32...]}]
                      (type 3: "counts": [V, E, F, T], zero payload)
    instances         [[shape index, material index]]
    boxes             [{"min", "max", "world", "instance"}]
    header            overrides of header words by name
    empty_data        true: the data sub-chunk has no content
    tree_bytes        hex: replaces the tree section
    data_truncate     keep only this many bytes of the data content
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chunk_writer import ChunkWriter  # noqa: E402

IDENT = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0]


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(a[i] * b[i] for i in range(3))


def unit(a):
    length = dot(a, a) ** 0.5
    return [x / length for x in a] if length > 0 else [0.0, 0.0, 0.0]


def triangle_bytes(t):
    v = t["v"]
    n = unit(cross(sub(v[1], v[0]), sub(v[2], v[0])))
    out = struct.pack(">I", t.get("material", 0))
    out += struct.pack(">4f", *n, -dot(n, v[0]))
    for p in v:
        out += struct.pack(">3f", *p)
    for i in range(3):
        a, b = v[i], v[(i + 1) % 3]
        e = unit(cross(sub(b, a), n))  # outward across the edge
        out += struct.pack(">4f", *e, -dot(e, a))
    out += struct.pack(">I", t.get("flags", 0))
    return out


def node_header(node, flags):
    return struct.pack(">I3f3f", flags, *node.get("c", [0, 0, 0]), *node.get("h", [1, 1, 1]))


def tree_current(root):
    out = bytearray()

    def place(node):
        at = len(out)
        if node.get("leaf"):
            lists = [node.get("tris", []), node.get("boxes", []), node.get("instances", [])]
            out.extend(node_header(node, 0x100) + struct.pack(">3I", *map(len, lists)) + bytes(12))
            for k, entries in enumerate(lists):
                if entries:
                    struct.pack_into(">I", out, at + 0x28 + 4 * k, len(out))
                    out.extend(struct.pack(">%dI" % len(entries), *entries))
            return at
        children = {int(k): c for k, c in node["children"].items()}
        mask = sum(1 << i for i in children)
        out.extend(node_header(node, mask) + bytes(32))
        for i in sorted(children):
            struct.pack_into(">I", out, at + 0x1C + 4 * i, place(children[i]))
        return at

    place(root)
    return bytes(out)


def tree_old(root):
    out = bytearray()

    def place(node):
        at = len(out)
        if node.get("leaf"):
            tris = node.get("tris", [])
            out.extend(node_header(node, 0x100) + struct.pack(">I", len(tris)))
            out.extend(struct.pack(">%dI" % len(tris), *tris))
            return at
        children = {int(k): c for k, c in node["children"].items()}
        out.extend(node_header(node, sum(1 << i for i in children)) + bytes(32))
        for i in sorted(children):
            struct.pack_into(">I", out, at + 0x1C + 4 * i, place(children[i]))
        return at

    place(root)
    return bytes(out)


def overlaps(lo, hi, c, h):
    return all(lo[a] <= c[a] + h[a] and hi[a] >= c[a] - h[a] for a in range(3))


def auto_tree(spec, triangles, boxes):
    items = []
    for k, t in enumerate(triangles):
        v = t["v"]
        items.append(("tris", k, [min(p[a] for p in v) for a in range(3)], [max(p[a] for p in v) for a in range(3)]))
    for k, b in enumerate(boxes):
        items.append(("boxes", k, b["min"], b["max"]))
    leaf_size, max_depth = spec.get("leaf_size", 8), spec.get("depth", 4)

    def node(c, h, inside, depth):
        if len(inside) <= leaf_size or depth >= max_depth:
            out = {"leaf": True, "c": c, "h": h, "tris": [], "boxes": []}
            for kind, k, _, _ in inside:
                out[kind].append(k)
            return out
        children = {}
        for i in range(8):
            cc = [c[a] + (h[a] / 2 if (i >> a) & 1 else -h[a] / 2) for a in range(3)]
            hh = [x / 2 for x in h]
            sub_items = [it for it in inside if overlaps(it[2], it[3], cc, hh)]
            if sub_items:
                children[str(i)] = node(cc, hh, sub_items, depth + 1)
        return {"children": children, "c": c, "h": h}

    c, h = spec.get("c", [0, 0, 0]), spec.get("h", [16, 16, 16])
    return node(c, h, [it for it in items if overlaps(it[2], it[3], c, h)], 1)


def shape_bytes(s):
    out = struct.pack(">I16f", s["type"], *s.get("matrix", IDENT))
    if s["type"] == 3:
        v, e, f, t = s["counts"]
        out += struct.pack(">4H", v, e, f, t) + bytes(64 + 24 * v + 20 * (e + f) + 6 * t)
    else:
        out += struct.pack(">%df" % len(s.get("payload", [])), *s.get("payload", []))
    return out


def build(d):
    v1, v2 = d.get("v1", 1), d.get("v2", 1)
    old = v2 == 0x0300
    mats = d.get("materials", [])
    spec = d.get("tree", {"leaf": True})
    if spec.get("auto"):
        spec = auto_tree(spec, d.get("triangles", []), d.get("boxes", []))
    tree = bytes.fromhex(d["tree_bytes"]) if "tree_bytes" in d else (tree_old if old else tree_current)(spec)
    mat = b"".join(struct.pack(">HHII3fI", 0, m.get("id", 0), m.get("flags", 0), m.get("categories", 0),
                               *m.get("params", [0, 0, 0]), 0) for m in mats)
    tris = b"".join(triangle_bytes(t) for t in d.get("triangles", []))
    shapes = b"".join(shape_bytes(s) for s in d.get("shapes", []))
    inst = b"".join(struct.pack(">3I", 0, s, m) for s, m in d.get("instances", []))
    boxes = b"".join(struct.pack(">I6f16fI", 0, *b.get("min", [0] * 3), *b.get("max", [0] * 3),
                                 *b.get("world", IDENT), b.get("instance", 0)) for b in d.get("boxes", []))
    data = tree + mat + tris + (b"" if old else shapes) + inst + boxes
    h = {
        "sizeTreeAndMaterials": len(tree) + len(mat), "triangleCount": len(d.get("triangles", [])),
        "treeSize": len(tree), "materialCount": len(mats), "reserved10": 0, "reserved14": 0,
        "shapeStart": 0, "shapeEnd": len(shapes), "shapeCount": len(d.get("instances", [])),
        "count24": d.get("count24", 0), "reserved28": 0, "boxCount": len(d.get("boxes", [])),
    }
    h.update(d.get("header", {}))
    order = ["sizeTreeAndMaterials", "triangleCount", "treeSize", "materialCount", "reserved10", "reserved14",
             "shapeStart", "shapeEnd", "shapeCount", "count24", "reserved28", "boxCount"]
    words = [h[k] & 0xFFFFFFFF for k in order[:6 if v1 == 0x0300 else 12]]
    names = d.get("names", [[0x1000 + i, i] for i in range(len(mats))])
    if d.get("empty_data"):
        data = b""
    if "data_truncate" in d:
        data = data[:d["data_truncate"]]
    w = ChunkWriter()
    with w.chunk(0x0BBC, version=1):
        with w.chunk(0x0BBD, version=v1):
            w.u32(*words)
            for crc, index in names:
                w.u32(crc, index)
        with w.chunk(0x0BBE, version=v2):
            w.raw(data)
    return w.getvalue()


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: collision_env_writer.py DESCRIPTION OUT\n")
        return 2
    with open(argv[1]) as f:
        data = build(json.load(f))
    with open(argv[2], "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
