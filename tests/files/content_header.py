#!/usr/bin/env python3
"""Reads and writes content-package header files (332 bytes) independently of
the runtime: the 328-byte content record (big-endian device, type, display
name of 128 UTF-16BE units, 42-byte file name, zeros, title id at +320) and
a 4-byte host-order license word.

  content_header.py read FILE        prints device type title license name display
  content_header.py write ROOT TITLE TYPE NAME DISPLAY
        makes the package's folder and header under the device root ROOT
"""
import os
import struct
import sys

RECORD = struct.Struct(">II256s42s14sI4s")  # 328 bytes
assert RECORD.size == 328


def read(path):
    data = open(path, "rb").read()
    assert len(data) == 332, len(data)
    device, ctype, display, name, pad, title, tail = RECORD.unpack(data[:328])
    assert pad == bytes(14) and tail == bytes(4), "non-zero padding"
    (license_word,) = struct.unpack("=I", data[328:])
    display = display.decode("utf-16-be").split("\0")[0]
    name = name.split(b"\0")[0].decode()
    print(f"{device} {ctype} {title:08X} {license_word} {name} {display}")


def write(root, title, ctype, name, display):
    title, ctype = int(title, 16), int(ctype, 16)
    user = os.path.join(root, "0000000000000000", f"{title:08X}")
    os.makedirs(os.path.join(user, f"{ctype:08X}", name), exist_ok=True)
    headers = os.path.join(user, "Headers", f"{ctype:08X}")
    os.makedirs(headers, exist_ok=True)
    record = RECORD.pack(1, ctype, display.encode("utf-16-be"), name.encode()[:42], bytes(14), title, bytes(4))
    with open(os.path.join(headers, name[:42] + ".header"), "wb") as f:
        f.write(record + struct.pack("=I", 0))


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(*sys.argv[2:7])
