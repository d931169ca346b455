"""The link set's three linked boards run whole with seeded inputs: every board ends as asked, and
every slot each cabinet sent is the one test_link.py computes for its count from its inputs.

usage: link_game.py QDEV [--frames G]
"""
import argparse
import os
import subprocess
import sys
import tempfile

TEST_LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "m3", "rom", "tests", "tools",
                         "test_link.py")
BOARDS = 3

parser = argparse.ArgumentParser()
parser.add_argument("qdev")
parser.add_argument("--frames", type=int, default=3000)
args = parser.parse_args()
failures = []

with tempfile.TemporaryDirectory() as work:
    q = args.qdev
    subprocess.run([q, "forge-set", "link.zip", "--program", "link"], check=True, capture_output=True, timeout=120,
                   cwd=work)
    r = subprocess.run([q, "run-game", "link.zip", "--boards", str(BOARDS), "--frames", str(args.frames), "--unpaced",
                        "--netboard", "sim", "--input-seed", "7", "--packets", "w", "--hashes", "w"],
                       capture_output=True, text=True, timeout=900, cwd=work)
    for b in range(BOARDS):
        if "board %d: quit\n" % b not in r.stdout:
            failures.append("board %d didn't end as asked (exit %d):\n%s" % (b, r.returncode, r.stdout[-2000:]))
    if not failures:
        checked = subprocess.run(["/usr/bin/python3", TEST_LINK, "packets", "--seeded"]
                                 + [os.path.join(work, "w-packets-%d" % b) for b in range(BOARDS)],
                                 capture_output=True, text=True, timeout=300)
        if checked.returncode != 0:
            failures.append("test_link.py: " + checked.stdout + checked.stderr)
        else:
            print(checked.stdout, end="")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
