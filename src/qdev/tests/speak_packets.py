"""qdev speak-packets over areas written here: the packets' kinds (one whole for every seven
deltas), their sizes and hashes against python3's FNV-1a, each body as `zstd -d` unpacks it and a
python3 XOR rebuilds it, the areas back byte for byte through --decode, and a packet cut short
refused with exit 1.
"""
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]


def fnv1a(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def fail(text):
    print("speak_packets: " + text)
    sys.exit(1)


with tempfile.TemporaryDirectory() as work:
    rng = random.Random(64)
    area = bytearray(rng.getrandbits(8) for _ in range(2304))
    areas = []
    for _ in range(17):
        for _ in range(46):
            area[rng.randrange(32, 2304)] = rng.getrandbits(8)
        areas.append(bytes(area))
    path = os.path.join(work, "areas.bin")
    with open(path, "wb") as f:
        f.write(b"".join(areas))
    packets = os.path.join(work, "packets.bin")
    out = subprocess.run([qdev, "speak-packets", path, "--out", packets], capture_output=True, text=True)
    if out.returncode != 0:
        fail(out.stdout + out.stderr)
    lines = out.stdout.splitlines()
    kinds = [re.match(r"packet \d+: (\w+)", l).group(1) for l in lines]
    if kinds != (["whole"] + ["delta"] * 7) * 2 + ["whole"]:
        fail("kinds: %s" % kinds)
    for n, (l, a) in enumerate(zip(lines, areas), 1):
        want = "size 2304, hash %016x" % fnv1a(a)
        if want not in l or ("reference %d," % (n - 1)) not in l:
            fail("%r, not %s" % (l, want))
    # Each body as zstd unpacks it; a delta XORed with the area before it.
    with open(packets, "rb") as f:
        data = f.read()
    at, previous = 0, None
    for n, a in enumerate(areas):
        (length,) = struct.unpack_from("<I", data, at)
        packet = data[at + 4:at + 4 + length]
        at += 4 + length
        body = subprocess.run(["zstd", "-d", "-c", "-q"], input=packet[21:], capture_output=True).stdout
        rebuilt = body if packet[0] == 0 else bytes(x ^ y for x, y in zip(body, previous))
        if rebuilt != a:
            fail("packet %d doesn't rebuild its area" % (n + 1))
        previous = rebuilt
    back = os.path.join(work, "back.bin")
    out = subprocess.run([qdev, "speak-packets", packets, "--decode", "--out", back], capture_output=True, text=True)
    if out.returncode != 0:
        fail(out.stdout + out.stderr)
    with open(back, "rb") as f:
        if f.read() != b"".join(areas):
            fail("--decode didn't give the areas back")
    cut = os.path.join(work, "cut.bin")
    with open(cut, "wb") as f:
        f.write(data[:1000])
    out = subprocess.run([qdev, "speak-packets", cut, "--decode"], capture_output=True, text=True)
    if out.returncode != 1 or "packet 1 runs past the file's end" not in out.stdout:
        fail("a cut packet: %d %s" % (out.returncode, out.stdout))
print("speak_packets: 17 areas there and back")
print("1 passed, 0 failed")
