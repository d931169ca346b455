"""One board of a linked set run alone against the whole run: qdev run-game --boards N runs every
board whole with seeded inputs (its packets and RAM hashes kept), then qdev side-run runs the boards
whole to F and board B alone from there, the other cabinets remotes whose packets are made on B's
side runs. For N = 2, 3, 4, each board as B, with 0 (QUARREND_SIDE_THREAD=0), 1 and 3 workers, the
workers' jobs inline (QUARREND_SIDE_INLINE) and the side check (QUARREND_SIDE_CHECK), the tier swap
(QUARREND_TEST_SWAP_FRAME) past F: every made packet equals the whole run's, B's RAM hashes are the
whole run's (qdev hashes-diff) and the side check says nothing. A fault made by a test switch (an
undo replayed oldest first) must make a case differ.

usage: side_run_oracle.py QDEV [--frames G] [--sanitized] [--alone B,...]
  G: the frames past F of each case (900). --sanitized: one case per N (the last board of --alone,
  3 workers). --alone: the boards run alone (every board by default).
The boards run the simulated net board (--netboard sim), on which a single play's linked boards
speak. Exits 77 (skipped) when the whole run's cabinets send no packets; a case whose side runs run
nothing fails.
"""
import argparse
import os
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("qdev")
parser.add_argument("--frames", type=int, default=900)
parser.add_argument("--sanitized", action="store_true")
parser.add_argument("--alone", default="")
args = parser.parse_args()

FROM = 300
SEED = 7
LAST = FROM + args.frames
SWAP = FROM + args.frames // 3
CONFIGS = [
    ("0 workers", {"QUARREND_SIDE_THREAD": "0"}, []),
    ("1 worker", {}, ["--workers", "1"]),
    ("3 workers", {}, ["--workers", "3"]),
    ("inline", {"QUARREND_SIDE_INLINE": "1"}, ["--workers", "3"]),
    ("side check", {"QUARREND_SIDE_CHECK": "1"}, ["--workers", "3"]),
]
# Faults the oracle must catch, each made by a test switch: a case of 2 boards, board 0 alone, that
# must then differ.
MUST_FAIL = [
    ("an undo replayed oldest first", {"QUARREND_TEST_UNDO_OLDEST_FIRST": "1", "QUARREND_SIDE_THREAD": "0"}, []),
]
failures = []


def run(cmd, work, env_extra=None, timeout=900):
    env = dict(os.environ, QUARREND_TEST_SWAP_FRAME=str(SWAP), **(env_extra or {}))
    return subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, cwd=work, env=env)


def sent_packets(path):
    """How many packets the board sent (the --packets records of kind S)."""
    if not os.path.exists(path):
        return 0
    data, at, n = open(path, "rb").read(), 0, 0
    while at + 24 <= len(data):
        n += data[at] == ord("S")
        at += 24 + int.from_bytes(data[at + 4:at + 8], "little")
    return n


with tempfile.TemporaryDirectory() as work:
    q = args.qdev
    subprocess.run([q, "forge-set", "link.zip", "--program", "link"], check=True, capture_output=True, timeout=120,
                   cwd=work)
    for boards in (2, 3, 4):
        whole = "w%d" % boards
        r = run([q, "run-game", "link.zip", "--boards", str(boards), "--frames", str(LAST), "--unpaced", "--netboard", "sim",
                 "--input-seed", str(SEED), "--packets", whole, "--hashes", whole], work)
        if r.returncode != 0:
            failures.append("the whole run of %d boards: exit %d\n%s" % (boards, r.returncode, r.stdout[-2000:]))
            continue
        if not all(sent_packets(os.path.join(work, "%s-packets-%d" % (whole, b))) for b in range(boards)):
            print("skipped: the whole run of %d boards sent no packets (the set's program doesn't link)" % boards)
            sys.exit(77)
        owns = [int(b) for b in args.alone.split(",") if b and int(b) < boards] if args.alone else list(range(boards))
        if args.sanitized:
            owns = owns[-1:]
        configs = [CONFIGS[2]] if args.sanitized else CONFIGS
        for own in owns:
            for name, env, extra in configs:
                case = "%d boards, board %d alone, %s" % (boards, own, name)
                alone = "s%d-%d" % (boards, own)
                r = run([q, "side-run", "link.zip", "--boards", str(boards), "--own", str(own), "--from", str(FROM),
                         "--frames", str(LAST), "--input-seed", str(SEED), "--against", whole, "--hashes", alone,
                         "--netboard", "sim"]
                        + extra, work, env)
                said = r.stdout
                if "other cabinets: 0 side runs" in said:
                    failures.append("%s: no side run ran" % case)
                    continue
                if r.returncode != 0 or "made packets: the same to frame %d\n" % LAST not in said:
                    failures.append("%s: exit %d\n%s" % (case, r.returncode, said[-2000:]))
                    continue
                if " 0 packets made" in said:
                    failures.append("%s: no packet made" % case)
                if "side check:" in said:
                    failures.append("%s: the side check: %s" % (case, said[said.index("side check:"):][:500]))
                d = run([q, "hashes-diff", "%s-%d" % (whole, own), "%s-%d" % (alone, own)], work)
                if d.stdout.strip() != "the same to frame %d" % LAST:
                    failures.append("%s: B's RAM: %s%s" % (case, d.stdout, d.stderr))

        if boards == 2 and not args.sanitized:
            for name, env, extra in MUST_FAIL:
                r = run([q, "side-run", "link.zip", "--boards", "2", "--own", "0", "--from", str(FROM), "--frames",
                         str(FROM + 120), "--input-seed", str(SEED), "--against", whole, "--netboard", "sim"] + extra,
                        work, env)
                if r.returncode != 1 or "made packets: the same" in r.stdout:
                    failures.append("%s: not caught (exit %d)\n%s" % (name, r.returncode, r.stdout[-1000:]))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
