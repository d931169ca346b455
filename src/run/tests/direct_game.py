"""The arcade link over a real direct room on loopback: qdev run-game --direct host:2 and a joiner.

Each process runs its one cabinet of the synthetic set linked through the room for FRAMES frames
and ends with the link's numbers. Checked: both log the start with their seat, both boards end as
asked ("board 0: quit"), and both end with the "direct:" line of the link's numbers. A process
that hangs is killed after HANG seconds (a bound, not a speed check).

Usage: direct_game.py QDEV [--frames N]
"""
import os
import re
import subprocess
import sys
import tempfile

HANG = 240


def fail(text):
    print("direct_game: " + text)
    sys.exit(1)


def main(args):
    qdev = args[0]
    frames = "600"
    if "--frames" in args:
        frames = args[args.index("--frames") + 1]
    with tempfile.TemporaryDirectory() as work:
        card = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", card], capture_output=True, text=True, cwd=work)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        host = subprocess.Popen([qdev, "run-game", card, "--direct", "host:2", "--frames", frames, "--name", "Ana"],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)
        port = None
        lines = []
        for line in host.stdout:
            lines.append(line)
            m = re.search(r"hosting the arcade link on port (\d+)", line)
            if m:
                port = m.group(1)
                break
        if not port:
            host.kill()
            fail("the host gave no port:\n" + "".join(lines))
        joiner = subprocess.Popen([qdev, "run-game", card, "--direct", "join:127.0.0.1:" + port, "--frames", frames,
                                   "--name", "Ben"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  cwd=work)
        try:
            joined, _ = joiner.communicate(timeout=HANG)
            rest, _ = host.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            host.kill()
            joiner.kill()
            fail("a process hung")
        hosted = "".join(lines) + rest
        for name, out, seat in (("host", hosted, 1), ("joiner", joined, 2)):
            want = "run-game: direct: the game starts, seat %d of 2\n" % seat
            if want not in out:
                fail("%s: no %r in:\n%s" % (name, want, out))
            if "board 0: quit\n" not in out:
                fail("%s: the board didn't end as asked:\n%s" % (name, out))
            ends = [l for l in out.splitlines() if re.match(r"run-game: direct: \d+ exchanged, ", l)]
            if not ends:
                fail("%s: no link numbers at the end:\n%s" % (name, out))
        print("direct_game: both linked for %s frames; the host: %s" % (frames, ends[-1]))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1:])
