#!/usr/bin/env python3
"""Writes raw DEFLATE streams made by zlib, with their originals, for the inflater's tests.

usage: deflate_corpus.py OUT_DIR
For every data kind, level 0-9 and strategy, OUT_DIR gets NAME.bin (the data) and NAME.raw (raw
deflate, no zlib header), and index.txt lists the names.
"""
import os
import random
import sys
import zlib

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
rng = random.Random(1951)

words = [b"the", b"quick", b"brown", b"fox", b"jumps", b"over", b"lazy", b"dog", b"board", b"rom",
         b"region", b"chip", b"\n", b"    ", b"quarrend", b"0x700100", b"crc", b"inflate"]
text = b" ".join(rng.choice(words) for _ in range(30000))
runs = b"".join(bytes([rng.randrange(4)]) * rng.choice([1, 2, 3, 7, 40, 258, 300, 1000]) for _ in range(400))
data = {
    "random": bytes(rng.randrange(256) for _ in range(70000)),  # more than one stored block
    "text": text,
    "runs": runs,
    "mixed": text[:20000] + bytes(rng.randrange(256) for _ in range(5000)) + runs[:20000] + text[5000:40000],
    "empty": b"",
    "one": b"Q",
}
strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE, "filtered": zlib.Z_FILTERED}
names = []
for kind, blob in data.items():
    for level in range(10):
        for sname, strategy in strategies.items():
            c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
            raw = c.compress(blob) + c.flush()
            name = f"{kind}-{level}-{sname}"
            with open(os.path.join(out, name + ".bin"), "wb") as f:
                f.write(blob)
            with open(os.path.join(out, name + ".raw"), "wb") as f:
                f.write(raw)
            names.append(name)
with open(os.path.join(out, "index.txt"), "w") as f:
    f.write("\n".join(names) + "\n")
