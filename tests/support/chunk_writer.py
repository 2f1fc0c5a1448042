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
        num = [int(a, 0) for a in args] if op not in ("bytes", "text", "f32", "utf16", "crc", "entryheader") else []
        if op == "chunk":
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
