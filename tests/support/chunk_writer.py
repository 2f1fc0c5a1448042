#!/usr/bin/env python3
"""Writes chunked streams as the engine's packages store them.

Every chunk is a 12-byte big-endian header {id u32, word u32, size u32}
followed by its payload; the upper 16 bits of the word are the payload's
version, the lower 16 bits its flags. A payload may hold further chunks;
sizes are filled in when a chunk is closed.

As a module:

    w = ChunkWriter()
    with w.chunk(0x10, version=3):
        w.u32(7)
        with w.chunk(0x11):
            w.raw(b"abc")
    data = w.getvalue()

As a program: chunk_writer.py SCRIPT OUT [OUT.pkz], where SCRIPT has one
command per line ('#' starts a comment); with a third argument the bytes'
compressed twin is written there too (pkz_twin).

    chunk ID [VERSION [FLAGS]]   open a chunk
    end                          close the innermost open chunk
    u32 V...  u16 V...  u8 V...  big-endian values
    bytes HEX                    raw bytes
    text S LEN                   S (ASCII) padded with zeros to LEN bytes
    fill N [BYTE]                N bytes of BYTE (0)
    align N [BYTE]               pad with BYTE (0) to a multiple of N bytes
                                 from the start of the output
    header ID WORD SIZE          a header with a stated size (nothing closed)
    truncate N                   keep only the first N bytes of the output
    f32 V...                     big-endian floats
    utf16 S                      S as UTF-16 big-endian units, no terminator
    crc S                        the u32 CRC-32 (zlib) of S's ASCII bytes
    entryheader V CRC LANG VALUE WORD LOAD NAME
                                 the payload of a library entry's header in
                                 stored version V (3, 4 or 5): name CRC,
                                 language mask, user value, data word (v5
                                 only), load flag (v3 only), 64-byte name

Object library (chunk 4) payloads; NAME is a number (0x...), "none"
(0xFFFFFFFF) or a text whose CRC-32 is stored:

    objentry NAME LANGMASK       open an entry: its header sub-chunk (version
                                 5) and its object sub-chunk; 'objend' closes
    objrecord TYPE VERSION FLAGS PARENT BONE TEMPLATE [OFF=V...]
                                 open a 511 container holding the record
                                 sub-chunk: type code and the type's stored
                                 block (identity matrix); OFF=V sets the u32
                                 (or float, V=fX) at block offset OFF
                                 ('x=', 'y=', 'z=' the translation); 'end'
                                 closes the container
    logicpart VERSION CLASS [DISTANCE]      a whole 502 sub-chunk
    physicspart VERSION FLAGS A B [DIST]    open a 503 sub-chunk ('end')
    shapelist COUNT DATABYTES [STATED]      a shape-list sub-chunk
    recorditem VERSION W0 NBONES [RES]      a 510 stored item

Payload layouts of the readers are added here as they are needed; they are
written from the file format, never from the readers.
"""
import contextlib
import struct
import sys
import zlib


class ChunkWriter:
    def __init__(self):
        self._out = bytearray()
        self._open = []  # offsets of the open chunks' headers

    def header(self, chunk_id, word, size):
        self._out += struct.pack(">III", chunk_id, word, size)

    def begin(self, chunk_id, version=0, flags=0):
        self._open.append(len(self._out))
        self.header(chunk_id, ((version & 0xFFFF) << 16) | (flags & 0xFFFF), 0)

    def end(self):
        start = self._open.pop()
        struct.pack_into(">I", self._out, start + 8, len(self._out) - start - 12)

    @contextlib.contextmanager
    def chunk(self, chunk_id, version=0, flags=0):
        self.begin(chunk_id, version, flags)
        yield self
        self.end()

    def u32(self, *values):
        for v in values:
            self._out += struct.pack(">I", v & 0xFFFFFFFF)

    def u16(self, *values):
        for v in values:
            self._out += struct.pack(">H", v & 0xFFFF)

    def u8(self, *values):
        self._out += bytes(v & 0xFF for v in values)

    def raw(self, data):
        self._out += data

    def text(self, s, length):
        data = s.encode("ascii")[:length]
        self._out += data + bytes(length - len(data))

    def f32(self, *values):
        for v in values:
            self._out += struct.pack(">f", v)

    def utf16(self, s):
        self._out += s.encode("utf-16-be")

    def crc(self, s):
        self.u32(zlib.crc32(s.encode("ascii")))

    def entry_header(self, version, crc, lang, value, word, load, name):
        """A library entry's header as stored: v3 {crc, 0, load, lang,
        value, 0, name[64]}, v4 {crc, 0, lang, value, 0, name[64]}, v5
        {crc, 0, lang, value, 0, word, name[64]} (88 bytes)."""
        if version == 3:
            self.u32(crc, 0, load, lang, value, 0)
        elif version == 4:
            self.u32(crc, 0, lang, value, 0)
        elif version == 5:
            self.u32(crc, 0, lang, value, 0, word)
        else:
            raise ValueError("entry header version %d" % version)
        self.text(name, 64)

    def fill(self, n, byte=0):
        self._out += bytes([byte & 0xFF]) * n

    def align(self, n, byte=0):
        self.fill((-len(self._out)) % n, byte)

    def truncate(self, n):
        del self._out[n:]

    # Object library (chunk 4) payloads, from the package format.
    OBJECT_BLOCK_BYTES = {257: 80, 259: 88, 261: 100, 262: 104, 263: 108}

    @staticmethod
    def name_word(token):
        if token == "none":
            return 0xFFFFFFFF
        if token[0].isdigit():
            return int(token, 0)
        return zlib.crc32(token.encode("ascii"))

    @classmethod
    def object_block_bytes(cls, type_code, version):
        if type_code == 258:
            return 316 if version >= 18 else 308
        if type_code == 260:
            return 248 if version >= 16 else 244
        return cls.OBJECT_BLOCK_BYTES.get(type_code, 0)

    def object_entry(self, name_word, language_mask, name=""):
        self.begin(1)
        with self.chunk(2, version=5):
            self.u32(name_word, 0, language_mask, 0, 0, 0xFFFFFFFF)
            self.text(name, 64)
        self.begin(3)

    def object_entry_end(self):
        self.end()
        self.end()

    def object_record(self, type_code, version, flags, parent, bone, template, fields=None):
        """Opens the 511 container with its record; fields maps block offsets to
        u32 (int) or float values."""
        self.begin(511)
        size = self.object_block_bytes(type_code, version)
        block = bytearray(size)
        for i in range(4):
            struct.pack_into(">f", block, 20 * i, 1.0)
        struct.pack_into(">IIII", block, 0x40, flags, parent, bone, template)
        for offset, value in (fields or {}).items():
            if offset + 4 <= size:
                struct.pack_into(">f" if isinstance(value, float) else ">I", block, offset, value)
        with self.chunk(1, version=version):
            self.u32(type_code)
            self.raw(bytes(block))

    def logic_part(self, version, class_crc, distance=None):
        with self.chunk(502):
            with self.chunk(1, version=version):
                self.u32(class_crc)
                self.fill(72)
                if version != 1:
                    self.f32(distance if distance is not None else 0.0)

    def physics_part(self, version, flags, limit_a, limit_b, distance=0.0):
        self.begin(503)
        with self.chunk(1, version=version):
            if version == 2:
                self.u32(flags)
                self.f32(limit_a, limit_b)
            elif version == 1:
                block = bytearray(76)
                struct.pack_into(">I", block, 0, flags)
                struct.pack_into(">f", block, 0x24, limit_a)
                struct.pack_into(">f", block, 0x48, limit_b)
                self.raw(bytes(block))
            else:
                self.u32(flags)
                self.f32(limit_a, limit_b, distance)

    def shape_list(self, count, data_bytes, stated=None):
        with self.chunk(1):
            self.u32(count if stated is None else stated, 0)
            for i in range(count):
                self.u32(i, 0x5348 + i)
            self.fill(data_bytes, 0xAB)

    def record_item(self, version, w0, bones, resource=0):
        """One 510 item: W1 = w0 + 1, W2 = 0.5, bone k named "bone<k>" with
        the vector (k, k + 1, k + 2)."""
        item = bytearray(116)
        struct.pack_into(">I", item, 0x00, w0)
        struct.pack_into(">III", item, 0x24, w0 + 1, resource, bones)
        for k in range(min(bones, 4)):
            struct.pack_into(">I", item, 0x30 + 4 * k, zlib.crc32(b"bone%d" % k))
            struct.pack_into(">fff", item, 0x40 + 12 * k, float(k), float(k + 1), float(k + 2))
        struct.pack_into(">f", item, 0x70, 0.5)
        with self.chunk(510, version=version):
            self.raw(bytes(item) if version >= 3 else bytes(item[0:4]) + bytes(item[8:116]))

    def getvalue(self):
        if self._open:
            raise ValueError("%d chunk(s) left open" % len(self._open))
        return bytes(self._out)


def pkz_twin(data):
    """The .pkz form of a package's bytes, from the stream tests' page writer."""
    import os
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "streams"))
    from write_pkz import write_pkz
    return write_pkz(data)


def run_script(lines):
    w = ChunkWriter()
    for number, line in enumerate(lines, 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        op, *args = line.split()
        text_ops = ("bytes", "text", "f32", "utf16", "crc", "entryheader", "objentry", "objrecord", "logicpart", "physicspart")
        num = [int(a, 0) for a in args] if op not in text_ops else []
        if op == "objentry":
            w.object_entry(w.name_word(args[0]), int(args[1], 0), args[0])
        elif op == "objend":
            w.object_entry_end()
        elif op == "objrecord":
            fields = {}
            for a in args[6:]:
                key, value = a.split("=")
                offset = {"x": 0x30, "y": 0x34, "z": 0x38}.get(key)
                offset = int(key, 0) if offset is None else offset
                fields[offset] = float(value[1:]) if value.startswith("f") else float(value) if offset in (0x30, 0x34, 0x38) else w.name_word(value)
            w.object_record(int(args[0], 0), int(args[1], 0), int(args[2], 0), w.name_word(args[3]),
                            w.name_word(args[4]), w.name_word(args[5]), fields)
        elif op == "logicpart":
            w.logic_part(int(args[0], 0), w.name_word(args[1]), float(args[2]) if len(args) > 2 else None)
        elif op == "physicspart":
            w.physics_part(int(args[0], 0), int(args[1], 0), *[float(a) for a in args[2:]])
        elif op == "shapelist":
            w.shape_list(*num)
        elif op == "recorditem":
            w.record_item(*num)
        elif op == "chunk":
            w.begin(*num)
        elif op == "end":
            w.end()
        elif op in ("u32", "u16", "u8"):
            getattr(w, op)(*num)
        elif op == "bytes":
            w.raw(bytes.fromhex("".join(args)))
        elif op == "text":
            w.text(args[0], int(args[1], 0))
        elif op == "f32":
            w.f32(*[float(a) for a in args])
        elif op == "utf16":
            w.utf16(args[0])
        elif op == "crc":
            w.crc(args[0])
        elif op == "entryheader":
            w.entry_header(*[int(a, 0) for a in args[:6]], args[6] if len(args) > 6 else "")
        elif op == "fill":
            w.fill(*num)
        elif op == "align":
            w.align(*num)
        elif op == "header":
            w.header(*num)
        elif op == "truncate":
            w.truncate(*num)
        else:
            raise ValueError("line %d: unknown command %r" % (number, op))
    return w.getvalue()


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write("usage: chunk_writer.py SCRIPT OUT [OUT.pkz]\n")
        return 2
    with open(argv[1]) as f:
        data = run_script(f.readlines())
    with open(argv[2], "wb") as f:
        f.write(data)
    if len(argv) == 4:
        with open(argv[3], "wb") as f:
            f.write(pkz_twin(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
