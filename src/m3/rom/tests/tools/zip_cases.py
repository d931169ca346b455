#!/usr/bin/env python3
"""Writes zips for the zip reader's tests: made by python's zipfile, some damaged on purpose.

usage: zip_cases.py OUT_DIR
Every case is OUT_DIR/NAME.zip; the test knows what each must give.
"""
import os
import struct
import sys
import zipfile

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
text = b"".join(b"line %d of a text that packs well\n" % i for i in range(2000))


def path(name):
    return os.path.join(out, name + ".zip")


def make(name, members, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path(name), "w", method) as z:
        for n, data in members:
            z.writestr(n, data)
    with open(path(name), "rb") as f:
        return bytearray(f.read())


def save(name, blob):
    with open(path(name), "wb") as f:
        f.write(blob)


def central(blob, index=0):
    """Offset of the index-th central directory header."""
    at = -1
    for _ in range(index + 1):
        at = blob.index(b"PK\x01\x02", at + 1)
    return at


def end_record(blob):
    return blob.rindex(b"PK\x05\x06")


make("lzma", [("a.txt", text)], zipfile.ZIP_LZMA)
make("bzip2", [("a.txt", text)], zipfile.ZIP_BZIP2)
make("empty", [])
make("twins", [("a/EPR-1.BIN", b"first"), ("b/epr-1.bin", b"second"), ("dir/", b"")])

good = make("good", [("a.txt", text), ("b.bin", bytes(range(256)) * 10), ("c.txt", b"third")])

b = bytearray(good)
b[central(b, 1)] = ord("X")
save("bad-central-signature", b)

b = bytearray(good)
b[0] = ord("X")  # the first local header
save("bad-local-signature", b)

b = bytearray(good)
struct.pack_into("<H", b, central(b, 0) + 30, 0xFFFF)  # extra length runs past the directory
save("oversized-extra", b)

b = bytearray(good)
struct.pack_into("<H", b, central(b, 1) + 32, 0xFFFF)  # comment length, not on the last header
save("oversized-comment", b)

b = bytearray(good)
struct.pack_into("<H", b, central(b, 0) + 28, 0xFFFF)  # name runs past the directory
save("oversized-name", b)

b = bytearray(good)
struct.pack_into("<H", b, 28, 0xFFFF)  # the first local header's extra length
struct.pack_into("<H", b, 26, 0xFFFF)
save("oversized-local-extra", b)

b = bytearray(good)
struct.pack_into("<I", b, end_record(b) + 16, 0xFFFFFFFF)
save("dir-offset-zip64", b)

b = bytearray(good)
struct.pack_into("<I", b, end_record(b) + 12, 0x7FFFFFFF)  # directory size beyond the file
save("dir-size-past-end", b)

b = bytearray(good)
struct.pack_into("<I", b, central(b, 0) + 24, 0xFFFFFFFF)
save("member-zip64", b)

b = bytearray(good)
struct.pack_into("<I", b, central(b, 0) + 20, 0x7FFFFFF0)  # compressed size past the end of the file
save("compressed-past-end", b)

b = bytearray(good)
struct.pack_into("<I", b, central(b, 0) + 24, 0xFFFFFF00)  # claims ~4 GB from a few hundred bytes
save("impossible-ratio", b)

b = bytearray(good)
struct.pack_into("<I", b, central(b, 0) + 42, 0xFFFFFF00)  # local header beyond the file
save("local-offset-past-end", b)

b = bytearray(good)
struct.pack_into("<H", b, end_record(b) + 10, 5)  # more entries than headers
save("count-too-high", b)

stored = make("stored", [("s.bin", b"stored data here")], zipfile.ZIP_STORED)
b = bytearray(stored)
struct.pack_into("<I", b, central(b, 0) + 24, 17)
save("stored-sizes-differ", b)

b = bytearray(stored)
i = b.index(b"stored data here")
b[i] ^= 1
save("stored-altered", b)

deflated = make("deflated", [("d.txt", text)])
b = bytearray(deflated)
n = struct.unpack_from("<H", b, 26)[0] + struct.unpack_from("<H", b, 28)[0]
b[30 + n + 40] ^= 0x55  # inside the deflate data
save("deflate-altered", b)

save("tiny", b"PK\x05\x06" + bytes(17))  # 21 bytes
save("no-end-record", bytes(70000))
cut = bytearray(good)
save("cut", cut[: len(cut) - 30])  # the end record's signature is cut off

# More members than the end record's 16-bit count holds: zipfile writes the zip64 end record and its
# locator, with 0xFFFF in the plain count. Without those two records and with the count left to wrap,
# as some writers do, it is the same directory.
many = make("many-zip64", [("m%05d" % i, b"%d" % i) for i in range(70000)], zipfile.ZIP_STORED)
end = end_record(many)
zip64_end = many.rindex(b"PK\x06\x06", 0, end)
b = bytearray(many[:zip64_end] + many[end:])
struct.pack_into("<HH", b, zip64_end + 8, 70000 % 65536, 70000 % 65536)
save("many-wrapped", b)
