"""qdev run-game --input-seed and --hashes in single play, on three linked boards of the link set:
every board writes a record of every frame; a seed gives the same run again (hashes-diff the
oracle), another seed another run, and each board its own inputs (board 0's and 1's RAM part).
"""
import os
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
FRAMES = 120
RECORD = 8 + 4 * 2048
BOARDS = 3

failures = []


def run_game(work, seed, prefix):
    run = subprocess.run([qdev, "run-game", "link.zip", "--boards", str(BOARDS), "--frames", str(FRAMES), "--unpaced",
                          "--input-seed", str(seed), "--hashes", prefix], capture_output=True, text=True,
                         timeout=600, cwd=work)
    if run.returncode != 0:
        failures.append("seed %d: exit %d\n%s" % (seed, run.returncode, run.stdout[-2000:]))


def diff(work, a, b):
    run = subprocess.run([qdev, "hashes-diff", a, b], capture_output=True, text=True, timeout=60, cwd=work)
    return run.returncode, run.stdout.strip()


with tempfile.TemporaryDirectory() as work:
    subprocess.run([qdev, "forge-set", "link.zip", "--program", "link"], check=True, capture_output=True,
                   timeout=120, cwd=work)
    for seed, prefix in ((7, "a"), (7, "b"), (8, "c")):
        run_game(work, seed, prefix)
    if not failures:
        for b in range(BOARDS):
            data = open(os.path.join(work, "a-%d" % b), "rb").read()
            frames = [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), RECORD)]
            if len(data) % RECORD or frames != list(range(1, FRAMES + 1)):
                failures.append("a-%d: %d bytes, frames %s..." % (b, len(data), frames[:3]))
            cases = [("b-%d" % b, 0, "the same to frame %d" % FRAMES), ("c-%d" % b, 1, "frame ")]
            if b > 0:
                cases.append(("a-0", 1, "frame "))
            for other, code, line in cases:
                got = diff(work, "a-%d" % b, other)
                if got[0] != code or not got[1].startswith(line):
                    failures.append("a-%d against %s: %s, wanted exit %d %r" % (b, other, got, code, line))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
