"""Safe points leave the boards' run as it was, two linked boards at a time: qdev run-game on two
boards of the card and of the link program, once plainly and once with board 0 stopped at its safe
point for a save at the backup's and the join bases' frames (every 32nd, every 120th and the frames
just after), each board's RAM hash every frame the same in both runs ("the same to frame N" from
qdev hashes-diff), and board 0's whole state at the last frame the same byte for byte (its cycle
count and registers too, which these programs' RAM doesn't show), but for the save's time and the
clock's wall seconds. Two PCs ask a board's safe points at frames apart, so they stay in step only
so.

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


def state_without_times(path):
    """A save's bytes with its own time and the real-time clock's wall seconds zeroed."""
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if data[:8] != b"QRDSTATE":
        fail(path + " isn't a save")
    data[40:48] = bytes(8)
    at = data.rfind(b"\x00rtc\x00")
    if at < 0:
        fail(path + ": no clock in it")
    data[at + 5:at + 13] = bytes(8)
    return bytes(data)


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

            last = os.path.join(work, "%s-last-%%s.state" % program)
            plain, _ = run("plain", ["--save-at", "%d:%s" % (frames - 1, last % "plain")])
            saves = ["--save-at", "%d:%s" % (frames - 1, last % "stopped")]
            for f in stops:
                saves += ["--save-at", "%d:%s" % (f, os.path.join(work, "%s-%d.state" % (program, f)))]
            stopped, out = run("stopped", saves)
            taken = sum(1 for l in out.splitlines() if " saved " in l)
            if taken != len(stops) + 1:
                fail("%s: %d of %d saves taken:\n%s" % (program, taken, len(stops) + 1, out[-3000:]))
            if state_without_times(last % "plain") != state_without_times(last % "stopped"):
                fail("%s: board 0 stopped at %d safe points: its state at frame %d differs" %
                     (program, len(stops), frames - 1))
            for board in (0, 1):
                diff = subprocess.run([qdev, "hashes-diff", "%s-%d" % (plain, board), "%s-%d" % (stopped, board)],
                                      capture_output=True, text=True)
                words = (diff.stdout + diff.stderr).strip()
                if diff.returncode != 0 or words != "the same to frame %d" % frames:
                    fail("%s, board %d stopped at %d safe points: %s" % (program, board, len(stops), words))
            print("%s: two boards, board 0 stopped at %d safe points: both the same to frame %d, board 0's state too" %
                  (program, len(stops), frames))


if __name__ == "__main__":
    main()
