#!/usr/bin/env python3
"""Turns generated frame dumps into seed inputs of the scene fuzz target.

usage: dump_seeds.py SCENE_DIR CORPUS_DIR NAME...

Each NAME.dump and NAME.vrom of SCENE_DIR becomes one input: the settings byte, then one record
(memory, word index, count, words) per run of nonzero words of the culling RAMs, polygon RAM and
VROM, cut at 65,535 words.
"""
import os
import struct
import sys

import numpy as np

LOW, HIGH, POLY = 1 << 20, 1 << 18, 1 << 20


def records(memory, words):
    out = bytearray()
    nonzero = np.flatnonzero(words)
    if len(nonzero) == 0:
        return out
    breaks = np.flatnonzero(np.diff(nonzero) > 1)
    starts = np.concatenate([[nonzero[0]], nonzero[breaks + 1]])
    ends = np.concatenate([nonzero[breaks], [nonzero[-1]]]) + 1
    for s, e in zip(starts, ends):
        for a in range(int(s), int(e), 65535):
            b = min(int(e), a + 65535)
            out += struct.pack("<BI", memory, a)[:4] + struct.pack("<H", b - a) + words[a:b].astype("<u4").tobytes()
    return out


def main():
    scenes, corpus, names = sys.argv[1], sys.argv[2], sys.argv[3:]
    os.makedirs(corpus, exist_ok=True)
    for name in names:
        dump = np.fromfile(os.path.join(scenes, name + ".dump"), dtype="<u4", offset=56)
        vrom = np.fromfile(os.path.join(scenes, name + ".vrom"), dtype="<u4")
        low, high, poly = dump[:LOW], dump[LOW:LOW + HIGH], dump[LOW + HIGH:LOW + HIGH + POLY]
        seed = bytearray([1]) + records(0, high) + records(1, low) + records(2, poly) + records(3, vrom)
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(seed)


if __name__ == "__main__":
    main()
