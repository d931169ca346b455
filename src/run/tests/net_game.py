"""Network games of 2 to 4 qdev run-game processes on loopback, every PC running every cabinet of the
forged card set: every board's RAM hash record is the same on every PC at every frame; a byte poked
on one PC shows at the next frame check on both sides; a killed seat is dropped at one frame by the
others, who play on in step; a killed host's room is hosted by the authority and stays in step; a
player who leaves is run idle; through lossy, delaying relays the room stays in step; two PCs'
recordings are the same bytes and read back; a spectator from the start runs every board as the
players do.

Usage: net_game.py QDEV CASE [--frames N]
  (CASE: in-step, out-of-step, drop, leave, host-gone, relayed, watch)
Each process's hang bound is named below; nothing here asserts on how fast a run goes.
"""
import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

# Hang bounds, generous: a whole run, and the host's line with its room.
RUN_BOUND_S = 600
HOST_LINE_BOUND_S = 60
RECORD = 8  # the RAM hash record's head: frame and game-logic counter, then a word a page


def fail(text):
    print("FAIL: " + text)
    sys.exit(1)


class Pc:
    def __init__(self, qdev, work, index, args, env_extra=None):
        self.index = index
        self.folder = os.path.join(work, "pc%d" % index)
        os.makedirs(self.folder, exist_ok=True)
        self.log = os.path.join(work, "pc%d.log" % index)
        self.hashes = os.path.join(work, "h%d" % index)
        env = dict(os.environ, XDG_DATA_HOME=self.folder, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.update(env_extra or {})
        self.proc = subprocess.Popen([qdev, "run-game"] + args + ["--hashes", self.hashes],
                                     stdout=open(self.log, "w"), stderr=subprocess.STDOUT, env=env, cwd=work)

    def text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def wait(self):
        try:
            return self.proc.wait(timeout=RUN_BOUND_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("pc %d still ran after %d s:\n%s" % (self.index, RUN_BOUND_S, self.text()[-3000:]))

    def records(self, board, pages):
        size = RECORD + 4 * pages
        with open("%s-%d" % (self.hashes, board), "rb") as f:
            data = f.read()
        return {struct.unpack_from("<I", data, o)[0]: data[o:o + size] for o in range(0, len(data) - size + 1, size)}


def start_room(qdev, work, n, frames, set_path, extra=None, env=None, host_at=None):
    """The host and n - 1 joiners; extra[i] and env[i] go to PC i; host_at: where joiners reach the host."""
    extra = extra or {}
    env = env or {}
    common = [set_path, "--frames", str(frames)]
    host = Pc(qdev, work, 0, common + ["--net", "host:%d" % n, "--input-seed", "100"] + extra.get(0, []), env.get(0))
    deadline = time.time() + HOST_LINE_BOUND_S
    room = None
    while time.time() < deadline and room is None:
        for line in host.text().splitlines():
            if line.startswith("run-game: hosting room "):
                words = line.split()
                room = (words[3], words[9].rstrip(","), words[11])
        if host.proc.poll() is not None:
            break
        time.sleep(0.05)
    if room is None:
        host.proc.kill()
        fail("no room from the host:\n" + host.text())
    room_id, port, _key = room
    host.room = (room_id, host_at or "127.0.0.1:" + port)
    pcs = [host]
    for i in range(1, n):
        # Joiners take the host's key from its first contact (its printed key is for --host-key).
        pcs.append(Pc(qdev, work, i, common + ["--net", "join:%s@%s" % (room_id, host_at or "127.0.0.1:" + port),
                                                "--input-seed", str(100 + i)] + extra.get(i, []), env.get(i)))
    return pcs


def pages_of(pc):
    with open(pc.hashes + "-0", "rb") as f:
        head = f.read(RECORD + 4 * 4096 * 2)
    # Every record of one run has one size: the RAM's pages, found from the second record's frame.
    for pages in range(1, 4096 * 2):
        size = RECORD + 4 * pages
        if len(head) >= 2 * size and struct.unpack_from("<I", head, size)[0] == struct.unpack_from("<I", head, 0)[0] + 1:
            return pages
    return None


def compare(pcs, boards, frames, upto=None):
    """The first frame at which some board's record differs between the PCs (None: none)."""
    pages = pages_of(pcs[0])
    if pages is None:
        fail("no RAM hash records in " + pcs[0].hashes)
    first_bad = None
    for b in range(boards):
        recs = [pc.records(b, pages) for pc in pcs]
        common = set(recs[0])
        for r in recs[1:]:
            common &= set(r)
        last = upto if upto is not None else frames
        if not any(f >= last - 1 for f in common):
            fail("board %d: the PCs' records end before frame %d (%s)" % (b, last, [max(r) if r else None for r in recs]))
        for f in sorted(common):
            if upto is not None and f > upto:
                break
            if any(r[f] != recs[0][f] for r in recs[1:]):
                first_bad = f if first_bad is None else min(first_bad, f)
                break
    return first_bad


def seat_of(pc):
    """The PC's seat (1 to 4) once its game started: joiners are seated in the order they come."""
    deadline = time.time() + RUN_BOUND_S
    while time.time() < deadline:
        for line in pc.text().splitlines():
            if line.startswith("run-game: the game starts: "):
                return int(line.split()[-1])
        if pc.proc.poll() is not None:
            break
        time.sleep(0.05)
    fail("pc %d's game didn't start:\n%s" % (pc.index, pc.text()[-2000:]))


def lines_with(pc, text):
    return [l for l in pc.text().splitlines() if text in l]


def read_recording(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, version, seats, first = struct.unpack_from("<8sIIQ", data, 0)
    if magic != b"QRDNETIN" or version != 2 or not 1 <= seats <= 4:
        fail("%s isn't a recording: %r" % (path, (magic, version, seats)))
    off, frame, inputs, checks = 24, first, [], {}
    while off + 4 * seats <= len(data):
        inputs.append(struct.unpack_from("<%dI" % seats, data, off))
        off += 4 * seats
        if frame > 0 and frame % 120 == 0:
            if off + 8 * seats > len(data):
                break
            checks[frame - 120] = struct.unpack_from("<%dQ" % seats, data, off)
            off += 8 * seats
        frame += 1
    return first, inputs, checks


def in_step(qdev, work, set_path, frames):
    for n in (2, 3, 4):
        sub = os.path.join(work, "in-step-%d" % n)
        os.makedirs(sub)
        extra = {0: ["--net-record"], 1: ["--net-record"]}
        pcs = start_room(qdev, sub, n, frames, set_path, extra)
        for pc in pcs:
            if pc.wait() != 0:
                fail("pc %d of %d ended badly:\n%s" % (pc.index, n, pc.text()[-3000:]))
        bad = compare(pcs, n, frames)
        if bad is not None:
            fail("%d PCs: out of step from frame %d" % (n, bad))
        for pc in pcs:
            if lines_with(pc, "out of step"):
                if any("out of step 0 times" not in l for l in lines_with(pc, "out of step")):
                    fail("%d PCs: pc %d fell out of step:\n%s" % (n, pc.index, pc.text()[-2000:]))
        # The seeded inputs move the card's RAM: the boards' records differ from one another.
        pages = pages_of(pcs[0])
        if pcs[0].records(0, pages)[frames - 1] == pcs[0].records(1, pages)[frames - 1]:
            fail("boards 0 and 1 have one RAM though their inputs differ")
        recordings = [glob.glob(os.path.join(pc.folder, "**", "net-game-*.inputs"), recursive=True) for pc in pcs[:2]]
        if any(len(r) != 1 for r in recordings):
            fail("%d PCs: recordings %s" % (n, recordings))
        a, b = (open(r[0], "rb").read() for r in recordings)
        if a != b:
            fail("%d PCs: the two recordings differ" % n)
        first, inputs, checks = read_recording(recordings[0][0])
        if len(inputs) < frames - first - 10 or len(inputs[0]) != n:
            fail("%d PCs: the recording holds %d frames of %d seats" % (n, len(inputs), len(inputs[0])))
        if not any(any(v) for v in checks.values()):
            fail("%d PCs: the recording holds no check values" % n)
        print("%d PCs: in step for %d frames; the recordings are the same %d bytes" % (n, frames, len(a)))


def out_of_step(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 2, frames, set_path, env={1: {"QUARREND_TEST_POKE": "1:300000=5a@500"}})
    for pc in pcs:
        pc.wait()
    bad = compare(pcs, 2, frames)
    if bad != 500:
        fail("the poked board parts at frame %s, not 500" % bad)
    for pc, seat in ((pcs[0], 2), (pcs[1], 1)):
        want = "run-game: out of step: board 1 differs from seat %d's at frame 600" % seat
        if lines_with(pc, want) != [want]:
            fail("pc %d: not one '%s':\n%s" % (pc.index, want, pc.text()[-2000:]))
    if len(lines_with(pcs[1], "asking for its boards")) != 1 or len(lines_with(pcs[0], "asks for every board's state")) != 1:
        fail("the joiner didn't ask the host once for its boards")
    print("out of step from frame 500: found at frame 600's check on both sides, one ask")


def drop(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 3, frames, set_path)
    victim = pcs[2]
    seat = seat_of(victim)
    deadline = time.time() + RUN_BOUND_S
    pages = None
    while time.time() < deadline:
        try:
            pages = pages or pages_of(victim)
            if pages and max(victim.records(0, pages), default=0) >= frames // 2:
                break
        except OSError:
            pass
        time.sleep(0.02)
    victim.proc.send_signal(signal.SIGKILL)
    victim.proc.wait()
    for pc in pcs[:2]:
        if pc.wait() != 0:
            fail("pc %d ended badly after the drop:\n%s" % (pc.index, pc.text()[-3000:]))
    idle = [lines_with(pc, "run-game: seat %d idle from frame" % seat) for pc in pcs[:2]]
    if len(idle[0]) != 1 or idle[0] != idle[1]:
        fail("the drop: %s" % idle)
    bad = compare(pcs[:2], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("seat %d killed near frame %d: %s on both; in step to frame %d"
          % (seat, frames // 2, idle[0][0].split(": ")[1], frames))


def leave(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 3, frames, set_path, extra={2: ["--leave-at", "400"]})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    for pc in pcs[:2]:
        if not any(l.startswith("net: ") and l.endswith(" left") for l in pc.text().splitlines()):
            fail("pc %d didn't note the leaving:\n%s" % (pc.index, pc.text()[-2000:]))
    # Its own board stops at frame 400 (another may finish the next one before it sees the stop).
    if max(pcs[2].records(seat_of(pcs[2]) - 1, pages_of(pcs[2]))) != 400:
        fail("the leaver didn't stop at frame 400")
    # Its cabinet runs on idle: the same inputs on both, so the same RAM to the end.
    bad = compare(pcs[:2], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("seat %d left after frame 400; the others in step to frame %d" % (seat_of(pcs[2]), frames))


def host_gone(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 3, frames, set_path)
    host = pcs[0]
    deadline = time.time() + RUN_BOUND_S
    pages = None
    while time.time() < deadline:
        try:
            pages = pages or pages_of(host)
            if pages and max(host.records(0, pages), default=0) >= frames // 2:
                break
        except OSError:
            pass
        time.sleep(0.02)
    host.proc.send_signal(signal.SIGKILL)
    host.proc.wait()
    for pc in pcs[1:]:
        if pc.wait() != 0:
            fail("pc %d ended badly after the host went:\n%s" % (pc.index, pc.text()[-3000:]))
    hosting = [l for pc in pcs[1:] for l in lines_with(pc, "net: the host left: this machine hosts the room now (port ")]
    if len(hosting) != 1:
        fail("not one PC hosts the room now: %s" % hosting)
    idle = [lines_with(pc, "run-game: seat 1 idle from frame") for pc in pcs[1:]]
    if len(idle[0]) != 1 or idle[0] != idle[1]:
        fail("the host's drop: %s" % idle)
    bad = compare(pcs[1:], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("the host killed near frame %d: %s; %s on both; in step to frame %d"
          % (frames // 2, hosting[0].split("net: ")[1], idle[0][0].split(": ")[1], frames))


def relayed(qdev, work, set_path, frames):
    """Each PC behind a seeded relay (5 % loss, 30 ms with jitter, reordering, copies), the relay's
    address its only candidate."""
    n = 3
    ports = [free_port() for _ in range(2 * n)]
    relays = []
    for i in range(n):
        relays.append(subprocess.Popen(
            [qdev, "udp-relay", "127.0.0.1:%d" % ports[2 * i + 1], "127.0.0.1:%d" % ports[2 * i], "--seed", str(11 + i),
             "--loss", "5", "--delay", "30", "--jitter", "5", "--reorder", "2", "--dup", "2"],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
    try:
        time.sleep(0.3)
        extra = {i: ["--port", str(ports[2 * i]), "--delay", "3"] for i in range(n)}
        env = {i: {"QUARREND_TEST_CANDIDATES": "127.0.0.1:%d" % ports[2 * i + 1]} for i in range(n)}
        pcs = start_room(qdev, work, n, frames, set_path, extra, env, host_at="127.0.0.1:%d" % ports[1])
        for pc in pcs:
            if pc.wait() != 0:
                fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    finally:
        for r in relays:
            r.terminate()
            r.wait()
    bad = compare(pcs, n, frames)
    if bad is not None:
        fail("through the relays: out of step from frame %d" % bad)
    for pc in pcs:
        if any("out of step 0 times" not in l for l in lines_with(pc, "out of step")):
            fail("pc %d fell out of step:\n%s" % (pc.index, pc.text()[-2000:]))
    print("%d PCs through the relays: in step for %d frames" % (n, frames))
    for pc in pcs:
        print("  pc %d: %s" % (pc.index, lines_with(pc, "frames a second")[0].split("run-game: ")[1]))


def watch(qdev, work, set_path, frames):
    """A spectator let in before the game starts (the host waits for it) runs every board behind the
    players and ends earlier than they do: each of its boards' records equals the players'."""
    shorter = frames - 200
    pcs = start_room(qdev, work, 2, frames, set_path, extra={0: ["--wait-watchers", "1"]})
    room_id, at = pcs[0].room
    watcher = Pc(qdev, work, 2, [set_path, "--frames", str(shorter), "--net", "join:%s@%s" % (room_id, at), "--watch",
                                 "--name", "W1"])
    for pc in pcs + [watcher]:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    if not lines_with(watcher, "run-game: the game starts: 2 cabinets, watching"):
        fail("the spectator's game didn't start as a spectator's:\n" + watcher.text()[-2000:])
    if not lines_with(pcs[0], "net: W1 is watching") or not lines_with(pcs[0], "; watcher W1 at frame "):
        fail("the host didn't let W1 in or show its frame:\n" + pcs[0].text()[-2000:])
    bad = compare(pcs + [watcher], 2, frames, upto=shorter)
    if bad is not None:
        fail("the spectator is out of step from frame %d" % bad)
    pages = pages_of(watcher)
    first = min(min(watcher.records(b, pages)) for b in range(2))
    print("a spectator from the start: every board as the players' from frame %d to %d" % (first, shorter))


def free_port():
    import socket
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    qdev, case = sys.argv[1], sys.argv[2]
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 1200
    with tempfile.TemporaryDirectory() as work:
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        {"in-step": in_step, "out-of-step": out_of_step, "drop": drop, "leave": leave, "host-gone": host_gone,
         "relayed": relayed, "watch": watch}[case](qdev, work, set_path, frames)


if __name__ == "__main__":
    main()
