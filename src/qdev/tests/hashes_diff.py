"""qdev hashes-diff over RAM hash files written here: a frame's last record counts (a rollback's
re-run rewrites it), only frames in both files are compared, and the first differing frame and
page is named with exit 1.
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
PAGES = 2048  # 8 MiB of RAM in 4096-byte pages


def record(frame, logic, pages):
    return struct.pack("<II", frame, logic) + struct.pack(f"<{PAGES}I", *pages)


def pages_of(frame):
    rng = random.Random(frame)
    return [rng.getrandbits(32) for _ in range(PAGES)]


def run_of(frames, change=None, tail=b""):
    """Records of the frames in order; change(frame, pages) may alter a frame's pages (and
    returns the logic counter to write)."""
    out = bytearray()
    for f in frames:
        pages = pages_of(f)
        logic = f * 3
        if change:
            logic = change(f, pages) or logic
        out += record(f, logic, pages)
    return bytes(out) + tail


def poke(at, page):
    def change(f, pages):
        if f >= at:
            pages[page] ^= 1
    return change


def rerun(frames, back_at, back_to):
    """A rollback at frame back_at to back_to: those frames were written wrong first, then again."""
    out = bytearray()
    for f in frames:
        if f == back_at:
            for g in range(back_to, back_at + 1):
                out += record(g, g * 3, pages_of(g))
            continue
        pages = pages_of(f)
        if back_to <= f < back_at:
            pages[7] ^= 0xFFFF  # a guess that turned out wrong
        out += record(f, f * 3, pages)
    return bytes(out)


logic_off = lambda f, pages: 1 if f == 12 else None
cases = [
    # (name, A, B, exit, stdout, stderr part[, further words])
    ("same", run_of(range(40)), run_of(range(40)), 0, "the same to frame 39\n", ""),
    ("a re-run rewrote frames", rerun(range(40), 30, 25), run_of(range(40)), 0, "the same to frame 39\n", ""),
    ("a joiner from frame 15", run_of(range(40)), run_of(range(15, 30)), 0, "the same to frame 29\n", ""),
    ("a page differs", run_of(range(40)), run_of(range(40), poke(17, 1500)), 1,
     "frame 17 differs first in page 1500 (RAM 5dc000-5dcfff)\n", ""),
    ("the counter differs", run_of(range(40)), run_of(range(40), logic_off), 1,
     "frame 12 differs first in the game-logic counter (36 against 1)\n", ""),
    ("a cut last record", run_of(range(40)), run_of(range(41)) [:-100], 0, "the same to frame 39\n",
     "its last record is cut short: left out"),
    ("no frame in both", run_of(range(10)), run_of(range(20, 30)), 2, "", "no frame is in both files"),
    ("empty", b"", run_of(range(3)), 2, "", "no frame is in both files"),
    # A PC put back in step at frame 25: its frames 17 to 24 stay as they were written.
    ("from the put-back", run_of(range(40)), run_of(range(40), lambda f, p: poke(17, 3)(f, p) if f < 25 else None),
     0, "the same to frame 39\n", "", ["--from", "25"]),
    ("from before it", run_of(range(40)), run_of(range(40), lambda f, p: poke(17, 3)(f, p) if f < 25 else None),
     1, "frame 24 differs first in page 3 (RAM 003000-003fff)\n", "", ["--from", "24"]),
    ("from past the end", run_of(range(40)), run_of(range(40)), 2, "", "no frame is in both files", ["--from", "40"]),
]

failures = []
with tempfile.TemporaryDirectory() as folder:
    for name, a, b, code, out, err, *more in cases:
        pa, pb = os.path.join(folder, "a"), os.path.join(folder, "b")
        with open(pa, "wb") as f:
            f.write(a)
        with open(pb, "wb") as f:
            f.write(b)
        got = subprocess.run([qdev, "hashes-diff", pa, pb, *(more[0] if more else [])], capture_output=True, text=True,
                             timeout=60)
        if got.returncode != code or got.stdout != out or err not in got.stderr:
            failures.append(f"{name}: exit {got.returncode} {got.stdout!r} {got.stderr!r}")
    missing = subprocess.run([qdev, "hashes-diff", os.path.join(folder, "none"), pa], capture_output=True,
                             text=True, timeout=60)
    if missing.returncode != 2 or "none" not in missing.stderr:
        failures.append(f"missing file: exit {missing.returncode} {missing.stderr!r}")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(len(cases), "pairs compared as expected")
