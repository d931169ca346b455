"""qdev backup-info over backup messages python3's struct wrote (plain, and packed by the zstd tool):
their kind, frames, counters, regions, pages and state size; hostile ones refused with exit 1."""
import os
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]
failures = []


def header(kind, frame, base, taken, sent, regions):
    return struct.pack("<BQQQQI", kind, frame, base, taken, sent, regions)


def whole(frame, regions, state):
    body = b"".join(struct.pack("<Q", len(r)) + r for r in regions)
    return header(0, frame, frame - 120, 33, 44, len(regions)) + body + struct.pack("<Q", len(state)) + state


def changes(frame, base, regions, pages, state):
    body = struct.pack("<I", len(pages)) + b"".join(struct.pack("<II", r, p) + bytes([p]) * 4096 for r, p in pages)
    return header(1, frame, base, 5, 6, regions) + body + struct.pack("<Q", len(state)) + state


def run(path, *args):
    p = subprocess.run([qdev, "backup-info", path, *args], capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout.splitlines()


w = whole(600, [b"\1" * 8192, b"\2" * 100], b"state")
c = changes(720, 600, 2, [(0, 1), (1, 0)], b"st")
cases = [
    ("whole", w, 0, ["X: whole at frame 600, taken 33, sent 44; 2 regions, 8292 bytes; state 5 bytes",
                     "region 0: 8192 bytes", "region 1: 100 bytes"]),
    ("changes", c, 0, ["X: changes at frame 720 since 600, taken 5, sent 6; 2 regions, 2 pages; state 2 bytes",
                       "page 1 of region 0", "page 0 of region 1"]),
    ("cut", w[:-1], 1, ["X: refused: its state is missing or cut"]),
    ("short", w[:36], 1, ["X: refused: shorter than its header"]),
    ("unknown kind", b"\2" + c[1:], 1, ["X: refused: an unknown kind"]),
    ("2^32 - 1 regions, whole", header(0, 1, 0, 0, 0, 0xFFFFFFFF) + bytes(16), 1,
     ["X: refused: more regions than its bytes can hold"]),
    ("2^32 - 1 regions, changes", header(1, 1, 0, 0, 0, 0xFFFFFFFF) + bytes(16), 1,
     ["X: refused: 4294967295 regions"]),
    ("a page of a region it hasn't", changes(720, 600, 2, [(2, 0)], b""), 1,
     ["X: refused: a page of a region it hasn't"]),
]
with tempfile.TemporaryDirectory() as folder:
    for name, data, code, lines in cases:
        path = os.path.join(folder, name.replace(" ", "_").replace("^", "") + ".msg")
        with open(path, "wb") as f:
            f.write(data)
        want = [l.replace("X", path, 1) for l in lines]
        got = run(path)
        if got != (code, want):
            failures.append("%s: %s, not %s" % (name, got, (code, want)))
        # Packed as it travels, by zstd's own tool: the same lines.
        subprocess.run(["zstd", "-q", "-3", "-f", path, "-o", path + ".zst"], check=True)
        got = run(path + ".zst", "--packed")
        want = [l.replace(path, path + ".zst", 1) for l in want]
        if got != (code, want):
            failures.append("%s, packed: %s, not %s" % (name, got, (code, want)))
    # Not a zstd frame at all.
    got = run(os.path.join(folder, "whole.msg"), "--packed")
    if got[0] != 1 or not got[1] or "not a zstd frame" not in got[1][0]:
        failures.append("a plain message read as packed: %s" % (got,))

for f in failures:
    print(f)
print("backup-info: %d failures" % len(failures))
sys.exit(1 if failures else 0)
