#!/usr/bin/env python3
"""Checks qdev r3d-render's picture of a generated dump: pngcheck passes it, python3-pil decodes it
to the golden plane's red, green and blue, and the timing line has its form; worker counts outside
1 to 64 are refused.

usage: png_check.py QDEV DUMP VROM GOLDEN.zst OUT_DIR
"""
import os
import re
import subprocess
import sys

import numpy as np
from PIL import Image


def main():
    qdev, dump, vrom, golden, out = sys.argv[1:6]
    os.makedirs(out, exist_ok=True)
    png = os.path.join(out, "r3d_render.png")
    run = subprocess.run([qdev, "r3d-render", dump, "--vrom", vrom, "--out", png, "--workers", "3", "--repeat", "3"],
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert re.fullmatch(r"build: \d+\.\d{3} ms, set-up: \d+\.\d{3} ms, rows: \d+\.\d{3} ms\n", run.stdout), run.stdout
    subprocess.run(["pngcheck", "-q", png], check=True)

    plane = np.frombuffer(subprocess.run(["zstd", "-dc", golden], capture_output=True, check=True).stdout, "<u4")
    plane = plane.reshape(384, 496)
    want = np.stack([(plane >> 16) & 255, (plane >> 8) & 255, plane & 255], axis=-1).astype(np.uint8)
    with Image.open(png) as im:
        assert im.size == (496, 384) and im.mode == "RGB", (im.size, im.mode)
        got = np.asarray(im)
    differ = int(np.count_nonzero(np.any(got != want, axis=-1)))
    assert differ == 0, f"{differ} pixels differ from the golden plane"

    for workers in ("0", "65", "x"):
        refused = subprocess.run([qdev, "r3d-render", dump, "--vrom", vrom, "--out", png, "--workers", workers],
                                 capture_output=True, text=True)
        assert refused.returncode == 2 and "--workers needs a count from 1 to 64" in refused.stderr, workers
    print("ok")


if __name__ == "__main__":
    main()
