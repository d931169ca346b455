"""The arcade link over a real direct room on loopback: qdev run-game --direct host:SEATS and its
joiners, each running its one cabinet of the synthetic set's link program (qdev forge-set
--program link) with inputs of its own.

Cases:
  play (the default): every process runs FRAMES frames and logs its link packets (--packets).
      Checked: each logs the start with its seat, its board ends as asked ("board 0: quit") and it
      ends with the "direct:" line of the link's numbers; test_link.py finds every area each seat
      sent to be the one its inputs give and every piece each took at exchange n to be what its
      sender sent at n, and each last picture's link entry to show the last input of the seat
      before it in the ring.
  --relay SEED: the same with the joiner (two seats) behind qdev udp-relay (2 ms, 1 ms of jitter,
      1 % loss, the seed printed).
  killed: two seats; the joiner is killed (SIGKILL) a few seconds in: the host logs "Ben's
      connection was lost" within 10.2 s and its board runs on to FRAMES.
  goodbye: two seats; the joiner runs a quarter of FRAMES and leaves: the host logs "Ben left the
      game" within 0.2 s of its end and its board runs on to FRAMES.
A process that hangs is killed after HANG seconds (a bound, not a speed check).

Usage: direct_game.py QDEV [--frames N] [--seats N] [--relay SEED] [--case play|killed|goodbye]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HANG = 240
TEST_LINK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "m3", "rom", "tests", "tools",
                         "test_link.py")
NAMES = ["Ana", "Ben", "Cai", "Dee"]
END_LINE = re.compile(r"run-game: direct: \d+ exchanged, ")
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


class Run:
    """A qdev process whose lines are read as they come, each with its time."""

    def __init__(self, command, cwd):
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, cwd=cwd)
        self.lines = []
        self.ended_at = None
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic(), line))
                self.changed.notify_all()
        self.process.wait()
        with self.changed:
            self.ended_at = time.monotonic()
            self.changed.notify_all()

    def wait_line(self, pattern, timeout=HANG):
        """The match and time of the first line that matches, or (None, None)."""
        end = time.monotonic() + timeout
        with self.changed:
            while True:
                for at, line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m, at
                if self.ended_at is not None or time.monotonic() > end:
                    return None, None
                self.changed.wait(0.05)

    def finish(self):
        self.reader.join(HANG)
        if self.reader.is_alive():
            self.process.kill()
            return None
        return "".join(line for _, line in self.lines)

    def text(self):
        with self.changed:
            return "".join(line for _, line in self.lines)


def start_relay(qdev, host_port, seed):
    relay = Run([qdev, "udp-relay", "127.0.0.1:0", "127.0.0.1:%s" % host_port, "--loss", "1", "--delay", "2",
                 "--jitter", "1", "--seed", str(seed)], None)
    m, _ = relay.wait_line(r"listening on 127\.0\.0\.1:(\d+)", 10)
    if not m:
        relay.process.kill()
        fail("the relay didn't start:\n" + relay.text())
    return relay, m.group(1)


def main(args):
    qdev = args[0]

    def option(name, default):  # the last one given holds
        at = [i for i, a in enumerate(args) if a == name]
        return args[at[-1] + 1] if at else default

    frames = int(option("--frames", 600))
    seats = int(option("--seats", 2))
    seed = option("--relay", None)
    seed = None if seed is None else int(seed)
    case = option("--case", "play")
    if case != "play" or seed is not None:
        seats = 2
    with tempfile.TemporaryDirectory() as work:
        card = os.path.join(work, "link.zip")
        made = subprocess.run([qdev, "forge-set", card, "--program", "link"], capture_output=True, text=True, cwd=work)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)

        def start(k, how, run_frames):
            command = [qdev, "run-game", card, "--direct", how, "--frames", str(run_frames), "--name", NAMES[k],
                       "--packets", os.path.join(work, "seat%d" % k), "--picture", os.path.join(work, "seat%d.png" % k)]
            for word, frame in seat_inputs(k, frames):
                command += ["--input", "%s@%d" % (word, frame)]
            return Run(command, work)

        host = start(0, "host:%d" % seats, frames)
        m, _ = host.wait_line(r"hosting the arcade link on port (\d+)", 60)
        if not m:
            host.process.kill()
            fail("the host gave no port:\n" + host.text())
        port = m.group(1)
        relay = None
        if seed is not None:
            print("direct_game: the joiner behind a relay, seed %d" % seed)
            relay, port = start_relay(qdev, port, seed)
        joiner_frames = frames // 4 if case == "goodbye" else frames
        joiners = [start(k, "join:127.0.0.1:" + port, joiner_frames) for k in range(1, seats)]
        runs = [host] + joiners
        try:
            if case == "killed":
                if not joiners[0].wait_line(r"the game starts", 60)[0]:
                    fail("the joiner didn't start:\n" + joiners[0].text())
                time.sleep(4)
                killed_at = time.monotonic()
                joiners[0].process.send_signal(signal.SIGKILL)
                m, at = host.wait_line(r"Ben's connection was lost")
                if not m:
                    fail("the host never logged the lost connection:\n" + host.text())
                if at - killed_at > 10.2:
                    fail("the lost connection came %.2f s after the kill, over 10.2 s" % (at - killed_at))
                print("direct_game: Ben killed; the host logged the lost connection %.2f s later" % (at - killed_at))
            elif case == "goodbye":
                out = joiners[0].finish()
                if out is None or "board 0: quit\n" not in out:
                    fail("the joiner didn't end as asked:\n%s" % out)
                m, at = host.wait_line(r"Ben left the game")
                if not m:
                    fail("the host never logged the goodbye:\n" + host.text())
                if at - joiners[0].ended_at > 0.2:
                    fail("the goodbye came %.2f s after the joiner's end, over 0.2 s" % (at - joiners[0].ended_at))
                print("direct_game: Ben left; the host logged it %.3f s after its end" % (at - joiners[0].ended_at))
            outs = [r.finish() for r in runs]
        finally:
            for r in runs:
                if r.process.poll() is None:
                    r.process.kill()
            if relay:
                relay.process.terminate()
                relay.finish()
        if relay:
            print("direct_game: " + relay.text().strip().splitlines()[-1])
        if None in outs:
            fail("a process hung")
        if case != "play":
            host_out = outs[0]
            if "board 0: quit\n" not in host_out:
                fail("the host's board didn't run on to its end:\n" + host_out)
            print("direct_game: the host ran on to the end (board 0: quit)")
            print("1 passed, 0 failed")
            return
        # The joiners' seats follow the order they joined in: each one's own log says which.
        logs = [None] * seats
        for k, out in enumerate(outs):
            m = re.search(r"run-game: direct: the game starts, seat (\d+) of %d\n" % seats, out)
            if not m:
                fail("process %d: no start line in:\n%s" % (k, out))
            seat = int(m.group(1)) - 1
            if "board 0: quit\n" not in out:
                fail("seat %d: the board didn't end as asked:\n%s" % (seat, out))
            if not any(END_LINE.match(l) for l in out.splitlines()):
                fail("seat %d: no link numbers at the end:\n%s" % (seat, out))
            logs[seat] = k
        if None in logs:
            fail("two processes took one seat:\n" + "\n".join(outs))
        command = ["/usr/bin/python3", TEST_LINK, "packets"]
        for seat, k in enumerate(logs):
            for w, f in seat_inputs(k, frames):
                command += ["--input", "%d:%s@%d" % (seat, w, f)]
        command += [os.path.join(work, "seat%d-packets-0" % k) for k in logs]
        checked = subprocess.run(command, capture_output=True, text=True)
        if checked.returncode != 0:
            fail("test_link.py: " + checked.stdout + checked.stderr)
        # The last picture: the link entry shows the last input of the seat before in the ring.
        for seat, k in enumerate(logs):
            before = logs[(seat - 1) % seats]
            shown = subprocess.run(["/usr/bin/python3", TEST_LINK, "picture", seat_inputs(k, frames)[-1][0],
                                    seat_inputs(before, frames)[-1][0], os.path.join(work, "seat%d.png" % k)],
                                   capture_output=True, text=True)
            if shown.returncode != 0:
                fail("seat %d's picture: %s%s" % (seat, shown.stdout, shown.stderr))
        host_end = [l for l in outs[0].splitlines() if END_LINE.match(l)][-1]
        print("direct_game: %d linked for %d frames; %s; the host: %s" % (seats, frames, checked.stdout.splitlines()[0],
                                                                           host_end))
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main(sys.argv[1:])
