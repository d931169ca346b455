"""A board run on from its backup copy beside its own run: qdev run-game on the link program's two
linked boards, board 1's copy made at frame 600 run on to 720 with the ring's packets to it and its
inputs, its whole state there equal to the board's own ("board 1 at 720: the same"); a board the
run doesn't have is refused.

Usage: backup_replay_game.py QDEV
"""
import os
import subprocess
import sys
import tempfile

RUN_BOUND_S = 300  # the hang bound of the run: about 13 s paced


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


def main():
    qdev = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        env = dict(os.environ, XDG_DATA_HOME=work, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        made = subprocess.run([qdev, "forge-set", "--program", "link", "link.zip"], cwd=work, capture_output=True,
                              text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        done = subprocess.run([qdev, "run-game", "link.zip", "--boards", "2", "--replay", "1@600:720"], cwd=work,
                              env=env, capture_output=True, text=True, timeout=RUN_BOUND_S)
        out = done.stdout + done.stderr
        verdict = [l for l in out.splitlines() if l.startswith("run-game: board 1 at 720: ")]
        if done.returncode != 0 or verdict != ["run-game: board 1 at 720: the same"]:
            fail("the replay (exit %d):\n%s" % (done.returncode, out[-3000:]))
        print(verdict[0][len("run-game: "):])
        print([l for l in out.splitlines() if "run on to" in l][0][len("run-game: "):])
        refused = subprocess.run([qdev, "run-game", "link.zip", "--boards", "2", "--replay", "2@600:720"], cwd=work,
                                 env=env, capture_output=True, text=True, timeout=RUN_BOUND_S)
        if refused.returncode != 2 or "--replay 2: 2 boards run, 0 to 1" not in refused.stdout + refused.stderr:
            fail("a board the run hasn't (exit %d): %s" % (refused.returncode, refused.stdout + refused.stderr))


if __name__ == "__main__":
    main()
