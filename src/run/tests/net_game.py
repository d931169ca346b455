"""Network games of 2 to 4 qdev run-game processes on loopback, every PC running every cabinet of the
forged card set: every board's RAM hash record is the same on every PC at every frame; a byte poked
on one PC shows at the next frame check on both sides; a killed seat is dropped at one frame by the
others, who play on in step; a player who leaves is run idle; two PCs' recordings are the same
bytes and read back.

Usage: net_game.py QDEV CASE [--frames N]  (CASE: in-step, out-of-step, drop, leave)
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


def start_room(qdev, work, n, frames, set_path, extra=None, env=None):
    """The host and n - 1 joiners; extra[i] and env[i] go to PC i."""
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
    room_id, port, key = room
    pcs = [host]
    for i in range(1, n):
        pcs.append(Pc(qdev, work, i, common + ["--net", "join:%s@127.0.0.1:%s" % (room_id, port), "--host-key", key,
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
    deadline = time.time() + RUN_BOUND_S
    pages = None
    while time.time() < deadline:
        try:
            pages = pages or pages_of(victim)
            if max(victim.records(0, pages), default=0) >= frames // 2:
                break
        except OSError:
            pass
        time.sleep(0.02)
    victim.proc.send_signal(signal.SIGKILL)
    victim.proc.wait()
    for pc in pcs[:2]:
        if pc.wait() != 0:
            fail("pc %d ended badly after the drop:\n%s" % (pc.index, pc.text()[-3000:]))
    idle = [lines_with(pc, "run-game: seat 3 idle from frame") for pc in pcs[:2]]
    if len(idle[0]) != 1 or idle[0] != idle[1]:
        fail("the drop: %s" % idle)
    bad = compare(pcs[:2], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("seat 3 killed near frame %d: %s on both; in step to frame %d" % (frames // 2, idle[0][0].split(": ")[1], frames))


def leave(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 3, frames, set_path, extra={2: ["--leave-at", "400"]})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    for pc in pcs[:2]:
        if not any(l.endswith(" left") for l in pc.text().splitlines()):
            fail("pc %d didn't note the leaving:\n%s" % (pc.index, pc.text()[-2000:]))
    idle = [lines_with(pc, "run-game: seat 3 idle from frame") for pc in pcs[:2]]
    if len(idle[0]) != 1 or idle[0] != idle[1]:
        fail("the leaving: %s" % idle)
    bad = compare(pcs[:2], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("seat 3 left after frame 400: %s; in step to frame %d" % (idle[0][0].split(": ")[1], frames))


def main():
    qdev, case = sys.argv[1], sys.argv[2]
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 1200
    with tempfile.TemporaryDirectory() as work:
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        {"in-step": in_step, "out-of-step": out_of_step, "drop": drop, "leave": leave}[case](qdev, work, set_path, frames)


if __name__ == "__main__":
    main()
