#!/usr/bin/env python3
"""Writes the first corpus of the archive fuzz targets: raw DEFLATE streams made by zlib (each after
the two-byte size the inflate target asks for), small zips made by python's zipfile and Info-ZIP,
and data for the damaged-stream target (its level, strategy and flips first).

usage: archive_seeds.py OUT_DIR     (writes OUT_DIR/inflate/*, OUT_DIR/zip/* and OUT_DIR/deflated/*)
"""
import io
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

out = sys.argv[1]
rng = random.Random(1951)
for sub in ("inflate", "zip", "deflated"):
    os.makedirs(os.path.join(out, sub), exist_ok=True)


def save(sub, name, blob):
    with open(os.path.join(out, sub, name), "wb") as f:
        f.write(blob)


text = b" ".join(rng.choice([b"board", b"rom", b"chip", b"crc", b"\n", b"quarrend"]) for _ in range(600))
data = {
    "text": text,
    "random": bytes(rng.randrange(256) for _ in range(1500)),
    "runs": b"".join(bytes([rng.randrange(3)]) * rng.choice([1, 3, 40, 258, 300]) for _ in range(20)),
    "one": b"Q",
    "empty": b"",
}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE}
for kind, blob in data.items():
    for level in (0, 1, 6, 9):
        for sname, strategy in strategies.items():
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            raw = c.compress(blob) + c.flush()
            save("inflate", f"{kind}-{level}-{sname}", struct.pack("<H", len(blob)) + raw)
    # Level 6 with each strategy, unharmed and with one flip.
    for s, flips in ((6, b"\x00"), (16, b"\x01\x05\x00\x03"), (26, b"\x00"), (36, b"\x01\x20\x00\x07"),
                     (46, b"\x01\x02\x00\x00")):
        save("deflated", f"{kind}-{s}", bytes([s]) + flips + blob)


def pyzip(name, members, method=zipfile.ZIP_DEFLATED, comment=b""):
    b = io.BytesIO()
    with zipfile.ZipFile(b, "w", method) as z:
        for n, d in members:
            z.writestr(n, d)
        z.comment = comment
    save("zip", name, b.getvalue())


pyzip("deflated", [("a.txt", text), ("sub/B.BIN", data["random"]), ("c", b"")])
pyzip("stored", [("a.txt", text[:300]), ("dir/", b"")], zipfile.ZIP_STORED)
pyzip("twins", [("a/EPR-1.BIN", b"first"), ("b/epr-1.bin", b"second")])
pyzip("comment", [("x", b"xyz")], comment=b"a comment")
pyzip("empty", [])
pyzip("names", [("../up", b"1"), ("/root", b"2"), ("a\\b", b"3"), ("c:d", b"4"), ("ok/name", b"5")])

# Info-ZIP's own files: folders, an encrypted member and zip64 records.
if shutil.which("zip"):
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "d", "e"))
        with open(os.path.join(tmp, "d", "e", "f.txt"), "wb") as f:
            f.write(text[:2000])
        with open(os.path.join(tmp, "g.bin"), "wb") as f:
            f.write(data["runs"])
        for name, args in (("infozip", ["-r", "-9"]), ("infozip-stored", ["-r", "-0"]),
                           ("infozip-encrypted", ["-P", "pw"]), ("infozip-zip64", ["-fz"])):
            target = os.path.join(tmp, name + ".zip")
            files = ["d", "g.bin"] if "-r" in args else ["g.bin"]
            subprocess.run(["zip", "-q", *args, target, *files], cwd=tmp, check=True)
            with open(target, "rb") as f:
                save("zip", name, f.read())
