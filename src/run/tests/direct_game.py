"""The arcade link over a real direct room on loopback: qdev run-game --direct host:SEATS and its
joiners.

Each process runs its one cabinet of the synthetic set's link program (qdev forge-set --program
link) linked through the room for FRAMES frames, with inputs of its own, logs its link packets
(--packets) and ends with the link's numbers. Checked: each logs the start with its seat, its board
ends as asked ("board 0: quit"), it ends with the "direct:" line of the link's numbers, and
test_link.py finds every area each seat sent to be the one its inputs give and every piece each
took at exchange n to be what its sender sent at n. A process that hangs is killed after HANG
seconds (a bound, not a speed check).

Usage: direct_game.py QDEV [--frames N] [--seats N]
"""
import os
import re
import subprocess
import sys
import tempfile

HANG = 240
TEST_LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "m3", "rom", "tests", "tools",
                         "test_link.py")
NAMES = ["Ana", "Ben", "Cai", "Dee"]


# Each seat's last input, which the next seat's link entry shows: its system, middle or player
# byte (or two) all released, so that each colours the entry apart (red, green, blue, magenta).
LAST_INPUTS = ["0000ff", "00ff00", "ff0000", "ff00ff"]


def seat_inputs(seat, frames):
    """A seat's own inputs: a few changes of all three bytes, at frames apart for each seat."""
    out = []
    for k in range(1, 4):
        out.append(("%06x" % (0x102030 * (seat + 1) + 0x010101 * k), frames * k // 5 + 7 * seat))
    out.append((LAST_INPUTS[seat], frames * 4 // 5 + 7 * seat))
    return out


def fail(text):
    print("direct_game: " + text)
    sys.exit(1)


def main(args):
    qdev = args[0]
    frames = "600"
    if "--frames" in args:
        frames = args[args.index("--frames") + 1]
    seats = int(args[args.index("--seats") + 1]) if "--seats" in args else 2
    with tempfile.TemporaryDirectory() as work:
        card = os.path.join(work, "link.zip")
        made = subprocess.run([qdev, "forge-set", card, "--program", "link"], capture_output=True, text=True, cwd=work)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)

        def start(seat, how):
            command = [qdev, "run-game", card, "--direct", how, "--frames", frames, "--name", NAMES[seat],
                       "--packets", os.path.join(work, "seat%d" % seat),
                       "--picture", os.path.join(work, "seat%d.png" % seat)]
            for word, frame in seat_inputs(seat, int(frames)):
                command += ["--input", "%s@%d" % (word, frame)]
            return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=work)

        host = start(0, "host:%d" % seats)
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
        joiners = [start(seat, "join:127.0.0.1:" + port) for seat in range(1, seats)]
        outs = []
        try:
            for joiner in joiners:
                outs.append(joiner.communicate(timeout=HANG)[0])
            rest, _ = host.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            for p in [host] + joiners:
                p.kill()
            fail("a process hung")
        outs.insert(0, "".join(lines) + rest)
        # The joiners' seats follow the order they joined in: each one's own log says which.
        logs = [None] * seats
        for k, out in enumerate(outs):
            m = re.search(r"run-game: direct: the game starts, seat (\d+) of %d\n" % seats, out)
            if not m:
                fail("process %d: no start line in:\n%s" % (k, out))
            seat = int(m.group(1)) - 1
            if "board 0: quit\n" not in out:
                fail("seat %d: the board didn't end as asked:\n%s" % (seat, out))
            ends = [l for l in out.splitlines() if re.match(r"run-game: direct: \d+ exchanged, ", l)]
            if not ends:
                fail("seat %d: no link numbers at the end:\n%s" % (seat, out))
            logs[seat] = (k, os.path.join(work, "seat%d-packets-0" % k))
        if None in logs:
            fail("two processes took one seat:\n" + "\n".join(outs))
        command = ["/usr/bin/python3", TEST_LINK, "packets"]
        for seat, (k, _) in enumerate(logs):
            for w, f in seat_inputs(k, int(frames)):
                command += ["--input", "%d:%s@%d" % (seat, w, f)]
        command += [path for _, path in logs]
        checked = subprocess.run(command, capture_output=True, text=True)
        if checked.returncode != 0:
            fail("test_link.py: " + checked.stdout + checked.stderr)
        # The last picture: the link entry shows the last input of the seat before in the ring.
        for seat, (k, _) in enumerate(logs):
            before = logs[(seat - 1) % seats][0]
            shown = subprocess.run(["/usr/bin/python3", TEST_LINK, "picture", seat_inputs(k, 1)[-1][0],
                                    seat_inputs(before, 1)[-1][0], os.path.join(work, "seat%d.png" % k)],
                                   capture_output=True, text=True)
            if shown.returncode != 0:
                fail("seat %d's picture: %s%s" % (seat, shown.stdout, shown.stderr))
        host_end = [l for l in outs[0].splitlines() if re.match(r"run-game: direct: \d+ exchanged, ", l)][-1]
        print("direct_game: %d linked for %s frames; %s; the host: %s" % (seats, frames, checked.stdout.splitlines()[0],
                                                                           host_end))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1:])
