"""Safe points leave the boards' run as it was, two linked boards at a time: qdev run-game on two
boards of the card and of the link program, once plainly and once with board 0 stopped at its safe
point for a save at the backup's and the join bases' frames (every 32nd, every 120th and the frames
just after), each board's RAM hash every frame the same in both runs ("the same to frame N" from
qdev hashes-diff). Two PCs ask a board's safe points at frames apart, so they stay in step only so.

Usage: safe_points_game.py QDEV [--frames N]
"""
import os
import subprocess
import sys
import tempfile

RUN_BOUND_S = 300  # the hang bound of each run: a few seconds unpaced


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def main():
    qdev = os.path.abspath(sys.argv[1])
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 600
    stops = sorted({f for f in range(32, frames, 32)} | {f for f in range(120, frames, 120)} |
                   {f + d for f in range(120, frames - 4, 120) for d in (1, 4)})
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_DATA_HOME=work, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        for program in ("card", "link"):
            made = subprocess.run([qdev, "forge-set", "--program", program, program + ".zip"], cwd=work,
                                  capture_output=True, text=True)
            if made.returncode != 0:
                fail("forge-set: " + made.stdout + made.stderr)

            def run(tag, extra):
                hashes = os.path.join(work, "%s-%s" % (program, tag))
                done = subprocess.run([qdev, "run-game", program + ".zip", "--boards", "2", "--frames", str(frames),
                                       "--unpaced", "--hashes", hashes] + extra, cwd=work, env=env,
                                      capture_output=True, text=True, timeout=RUN_BOUND_S)
                if done.returncode != 0:
                    fail("%s, %s run (exit %d):\n%s" % (program, tag, done.returncode,
                                                        (done.stdout + done.stderr)[-3000:]))
                return hashes, done.stdout + done.stderr

            plain, _ = run("plain", [])
            saves = []
            for f in stops:
                saves += ["--save-at", "%d:%s" % (f, os.path.join(work, "%s-%d.state" % (program, f)))]
            stopped, out = run("stopped", saves)
            taken = sum(1 for l in out.splitlines() if " saved " in l)
            if taken != len(stops):
                fail("%s: %d of %d saves taken:\n%s" % (program, taken, len(stops), out[-3000:]))
            for board in (0, 1):
                diff = subprocess.run([qdev, "hashes-diff", "%s-%d" % (plain, board), "%s-%d" % (stopped, board)],
                                      capture_output=True, text=True)
                words = (diff.stdout + diff.stderr).strip()
                if diff.returncode != 0 or words != "the same to frame %d" % frames:
                    fail("%s, board %d stopped at %d safe points: %s" % (program, board, len(stops), words))
            print("%s: two boards, board 0 stopped at %d safe points: both the same to frame %d" %
                  (program, len(stops), frames))


if __name__ == "__main__":
    main()
