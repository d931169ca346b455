#!/usr/bin/python3
"""qdev tile-render from end to end: draws a generated memory, checks every PNG with pngcheck -v and
decodes it with PIL; the planes must be the numpy renderer's, the wide planes must hold them in
their middle, and the layer picture must be numpy's whole layer.

  tile_render_check.py QDEV DIR
"""
import os
import subprocess
import sys

import numpy as np
from PIL import Image

qdev, out = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
fx = os.path.join(out, "fixtures")
subprocess.run(["/usr/bin/python3", os.path.join(here, "tile_fixtures.py"), fx], check=True)
case = os.path.join(fx, "00_random")  # a case without per-line changes
pngs = os.path.join(out, "png")
side = 40
subprocess.run([qdev, "tile-render", case + ".vram", case + ".regs", "--out", pngs, "--side", str(side),
                "--frames", "3", "--layer", "2"], check=True)


def rgb(pixels, width):
    p = pixels.reshape(-1, width)
    return np.stack([(p >> 16) & 255, (p >> 8) & 255, p & 255], axis=-1).astype(np.uint8)


def decoded(name):
    path = os.path.join(pngs, name)
    subprocess.run(["pngcheck", "-v", path], check=True, stdout=subprocess.DEVNULL)
    im = Image.open(path)
    assert im.mode == "RGB", im.mode
    return np.asarray(im)


failures = 0
for plane in ("below", "above"):
    want = rgb(np.fromfile(case + "." + plane, dtype="<u4").astype(np.int64), 496)
    got = decoded(plane + ".png")
    wide = decoded("wide-" + plane + ".png")
    if got.shape != (384, 496, 3) or not (got == want).all():
        print(f"{plane}.png differs from the numpy renderer")
        failures += 1
    if wide.shape != (384, 496 + 2 * side, 3) or not (wide[:, side : side + 496] == want).all():
        print(f"wide-{plane}.png does not hold the plane in its middle")
        failures += 1
layer = decoded("layer-2.png")
if not (layer == rgb(np.fromfile(case + ".layer2", dtype="<u4").astype(np.int64), 512)).all():
    print("layer-2.png differs from the numpy whole layer")
    failures += 1
print("tile-render: " + ("ok" if not failures else f"{failures} failures"))
sys.exit(1 if failures else 0)
