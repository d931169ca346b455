"""One-board mode in one process: qdev run-game --boards N runs every board of the link set whole
with seeded inputs (their RAM hashes kept), then run-game --boards N --one-board B runs the same with
board B staying and the others following it, as shadows or made by B's side runs. B's RAM hash is
the whole run's at every frame (qdev hashes-diff), through a shadow handed back to the side runs
(ONEBOARD_CALM=11: calm soon after the link is up, byte 0 of every seeded word held released), a
shadow made again from B's state, a start press on board 0 (--input) and, with ONEBOARD_NO_SHADOWS,
a board that stays on side runs once handed back. A --save-at is refused with its line and the
game plays on.

usage: one_board_game.py QDEV [--frames G] [--sanitized] [--predecessor] [--shadow-again]
  G: the frames of each run (600). --sanitized: two boards only (with
  --predecessor, three). --predecessor: the cases whose
  staying board is neither the first nor the last of three or four, where B's hashes rest on the
  handed-back board's made packets being the whole run's. --shadow-again: also that a shadow is
  wanted again and made from B's state (without it, B's hashes are checked through whatever the
  other boards become).
"""
import argparse
import os
import subprocess
import sys
import tempfile

parser = argparse.ArgumentParser()
parser.add_argument("qdev")
parser.add_argument("--frames", type=int, default=600)
parser.add_argument("--sanitized", action="store_true")
parser.add_argument("--predecessor", action="store_true")
parser.add_argument("--shadow-again", action="store_true")
args = parser.parse_args()
# The lines of a shadow made again from the staying board's state.
AGAIN = ("its shadow from board ", "a shadow of board 0 wanted")

SEED = "7"
PRESS = "FFFFFE@%d" % (args.frames // 2)  # board 0's start button, one frame
INPUTS = ["--input-seed", SEED, "--input-release", "FF", "--input", PRESS, "--unpaced", "--netboard", "sim"]
REFUSED = "quarrend: no save state: not every board runs whole here (one board)\n"
failures = []


def run(cmd, work, env_extra=None):
    env = dict(os.environ, **(env_extra or {}))
    return subprocess.run(cmd, capture_output=True, text=True, timeout=900, cwd=work, env=env)


# (boards, staying board, its own switches, lines that must come, lines that must not, a save asked).
# The board handed back is the staying board's partner, the first other one: board 0, or 1 when B
# is 0.
CASES = [
    (2, 1, {}, ["handed back to side runs", "its shadow from board 1's state", "a shadow of board 0 wanted"], [], True),
    (2, 0, {"ONEBOARD_NO_SHADOWS": "1"}, ["board 1 handed back to side runs"], ["a shadow of board 1 wanted"], False),
    (3, 2, {}, ["board 0 handed back to side runs", "its shadow from board 2's state"], [], False),
    (4, 3, {}, ["board 0 handed back to side runs", "its shadow from board 3's state"], [], True),
    (4, 0, {}, ["board 1 handed back to side runs"], [], False),
]
PREDECESSOR = [
    (3, 1, {}, ["board 0 handed back to side runs"], [], False),
    (4, 1, {}, ["board 0 handed back to side runs"], [], True),
    (4, 2, {"ONEBOARD_NO_SHADOWS": "1"}, ["board 0 handed back to side runs"], [], False),
]
if args.predecessor:
    CASES = PREDECESSOR[:1] if args.sanitized else PREDECESSOR
elif args.sanitized:
    CASES = CASES[:2]

with tempfile.TemporaryDirectory() as work:
    q = args.qdev
    subprocess.run([q, "forge-set", "link.zip", "--program", "link"], check=True, capture_output=True, timeout=120,
                   cwd=work)
    frames = str(args.frames)
    for boards in sorted({c[0] for c in CASES}):
        whole = "w%d" % boards
        r = run([q, "run-game", "link.zip", "--boards", str(boards), "--frames", frames, "--hashes", whole] + INPUTS,
                work)
        if r.returncode != 0:
            failures.append("the whole run of %d boards: exit %d\n%s" % (boards, r.returncode, r.stdout[-2000:]))
    if failures:
        for f in failures:
            print(f)
        sys.exit(1)

    for boards, own, env, wanted, unwanted, save in CASES:
        case = "%d boards, board %d staying%s" % (boards, own, ", no shadows" if env else "")
        prefix = "o%d-%d" % (boards, own)
        cmd = [q, "run-game", "link.zip", "--boards", str(boards), "--one-board", str(own), "--frames", frames,
               "--hashes", prefix] + INPUTS
        if save:
            cmd += ["--save-at", str(args.frames // 3)]
        r = run(cmd, work, dict(env, ONEBOARD_CALM="11"))
        out = r.stdout
        if r.returncode != 0 or "board %d: quit\n" % own not in out:
            failures.append("%s: exit %d\n%s" % (case, r.returncode, out[-3000:]))
            continue
        for line in wanted:
            if line.startswith(AGAIN) and not args.shadow_again:
                continue
            if line not in out:
                failures.append("%s: no line with \"%s\"" % (case, line))
        for line in unwanted:
            if line in out:
                failures.append("%s: a line with \"%s\"" % (case, line))
        if "run-game: one board %d:" % own not in out:
            failures.append("%s: no line a second of the other boards' lives" % case)
        if save and REFUSED not in out:
            failures.append("%s: the save at frame %d not refused with its line" % (case, args.frames // 3))
        diff = run([q, "hashes-diff", "w%d-%d" % (boards, own), "%s-%d" % (prefix, own)], work)
        if diff.stdout != "the same to frame %s\n" % frames:
            failures.append("%s: board %d's hashes against the whole run's: %s" % (case, own, diff.stdout + diff.stderr))
        else:
            print("%s: the same to frame %s" % (case, frames))

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
