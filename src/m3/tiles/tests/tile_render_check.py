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
# A saved HUD record: an empty one draws the same planes; a damaged one is refused with the reason.
empty = b"tile sides hud\0" + bytes(79872) + b"\xff" * 53248 + bytes(16384 * 2 + 16 + 4 + 8192 * 2 + 4096)
assert len(empty) == 186403
hud_file = os.path.join(out, "hud.bin")
open(hud_file, "wb").write(empty)
with_hud = os.path.join(out, "png-hud")
subprocess.run([qdev, "tile-render", case + ".vram", case + ".regs", "--out", with_hud, "--hud", hud_file,
                "--hud-width", "-5"], check=True, stdout=subprocess.DEVNULL)
if open(os.path.join(with_hud, "below.png"), "rb").read() != open(os.path.join(pngs, "below.png"), "rb").read():
    print("an empty HUD record changed the below plane")
    failures += 1
open(hud_file, "wb").write(b"tile sides hux\0" + empty[15:])
bad = subprocess.run([qdev, "tile-render", case + ".vram", case + ".regs", "--out", with_hud, "--hud", hud_file],
                     capture_output=True, text=True)
if bad.returncode != 1 or "save state: expected tile sides hud" not in bad.stderr:
    print(f"a damaged HUD record gave {bad.returncode}: {bad.stderr.strip()}")
    failures += 1
print("tile-render: " + ("ok" if not failures else f"{failures} failures"))
sys.exit(1 if failures else 0)
