"""qdev side-run's whole-run packet files: a missing or cut one is said in a line and exits 2
before anything runs; a bad board choice is refused.
"""
import os
import struct
import subprocess
import sys
import tempfile

qdev = sys.argv[1]


def record(kind, number, body):
    return struct.pack("<cBBBIQQ", kind, 0, 0, 0, len(body), number, 0) + body


whole = record(b"S", 0, bytes(2304)) + record(b"R", 0, bytes(2304))
cases = [
    # (name, board 0's file, board 2's file, exit, line part)
    ("missing", whole, None, 2, "w-packets-2: no such packet file"),
    ("cut in a head", whole, whole + record(b"S", 1, b"")[:10], 2, "w-packets-2: cut short inside record 2's head"),
    ("cut in the bytes", whole[:2000], whole, 2, "w-packets-0: cut short inside record 0 (2304 bytes)"),
]
failures = []
with tempfile.TemporaryDirectory() as work:
    base = [qdev, "side-run", "none.zip", "--boards", "3", "--own", "1", "--from", "10", "--frames", "20",
            "--input-seed", "7", "--against", "w"]
    for name, first, third, code, part in cases:
        for board, data in ((0, first), (2, third)):
            path = os.path.join(work, "w-packets-%d" % board)
            if os.path.exists(path):
                os.remove(path)
            if data is not None:
                open(path, "wb").write(data)
        run = subprocess.run(base, capture_output=True, text=True, timeout=60, cwd=work)
        if run.returncode != code or part not in run.stdout:
            failures.append("%s: exit %d, %r" % (name, run.returncode, run.stdout + run.stderr))
    for extra, part in ((["--own", "3"], "--own 3"), (["--frames", "10"], "past --from")):
        args = list(base)
        args[args.index(extra[0]) + 1] = extra[1]
        run = subprocess.run(args, capture_output=True, text=True, timeout=60, cwd=work)
        if run.returncode == 0 or part not in run.stdout + run.stderr:
            failures.append("%s: exit %d, %r" % (extra, run.returncode, run.stdout + run.stderr))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
