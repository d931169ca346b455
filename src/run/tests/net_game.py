"""Network games of 2 to 4 qdev run-game processes on loopback, every PC running every cabinet of the
forged card set: every board's RAM hash record is the same on every PC at every frame; a byte poked
on one PC shows at the next frame check on both sides; a killed seat is dropped at one frame by the
others, who play on in step; a killed host's room is hosted by the authority and stays in step; a
player who leaves is run idle; through lossy, delaying relays the room stays in step; two PCs'
recordings are the same bytes and read back; joiners that find the room by its announcements play
in it, and a room's new host announces it; a spectator from the start runs every board as the
players do.

Usage: net_game.py QDEV CASE [--frames N]
  (CASE: in-step, out-of-step, drop, leave, host-gone, relayed, find, strangers, watch)
Each process's hang bound is named below; nothing here asserts on how fast a run goes. The cases that
listen on the announcement port run in a network namespace of their own (unshare -rn), so that
parallel tests don't share it; where the machine allows none, they are skipped (77).
"""
import glob
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

# Hang bounds, generous: a whole run, and the host's line with its room.
RUN_BOUND_S = 600
HOST_LINE_BOUND_S = 60
RECORD = 8  # the RAM hash record's head: frame and game-logic counter, then a word a page
ANNOUNCE_PORT = 47326
BEACON_BOUND_S = 10  # a new host's first beacon after its hand-over line
SKIPPED = 77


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


def start_room(qdev, work, n, frames, set_path, extra=None, env=None, host_at=None, find=False):
    """The host and n - 1 joiners; extra[i] and env[i] go to PC i; host_at: where joiners reach the host;
    find: the joiners find the room by its announcements."""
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
    host.room_id, host.port = room_id, port
    host.room = (room_id, host_at or "127.0.0.1:" + port)
    pcs = [host]
    for i in range(1, n):
        # Joiners take the host's key from its first contact (its printed key is for --host-key).
        how = "find" if find else "join:%s@%s" % (room_id, host_at or "127.0.0.1:" + port)
        pcs.append(Pc(qdev, work, i, common + ["--net", how, "--input-seed", str(100 + i)] + extra.get(i, []),
                      env.get(i)))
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
        # Two PCs dump every board's RAM at the checked frames 240 to 480: in step, the same bytes.
        dumps = [os.path.join(sub, "dump%d" % i) for i in range(2)]
        for d in dumps:
            os.makedirs(d)
        env = {i: {"QUARREND_RAM_DUMP": dumps[i] + "@240-480", "QUARREND_RAM_DUMP_TAG": "net"} for i in range(2)}
        pcs = start_room(qdev, sub, n, frames, set_path, extra, env)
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
        want = sorted("net-b%d-f%d.bin" % (b, f) for b in range(n) for f in (240, 360, 480) if f < frames)
        for d in dumps:
            if sorted(os.listdir(d)) != want:
                fail("%d PCs: the RAM dumps in %s: %s" % (n, d, sorted(os.listdir(d))))
        for name in want:
            a_dump, b_dump = (open(os.path.join(d, name), "rb").read() for d in dumps)
            if a_dump != b_dump or len(a_dump) < 1 << 20:
                fail("%d PCs: the two PCs' %s differ (%d and %d bytes)" % (n, name, len(a_dump), len(b_dump)))
        print("%d PCs: in step for %d frames; the recordings are the same %d bytes; the RAM dumps alike"
              % (n, frames, len(a)))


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


class BeaconListener:
    """The rooms' announcements on this namespace's loopback: (time, sender port, room id, running)."""

    def __init__(self):
        import socket
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("", ANNOUNCE_PORT))
        self.sock.settimeout(0.2)
        self.heard = []
        self.done = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done:
            try:
                data, _ = self.sock.recvfrom(2048)
            except OSError:
                continue
            # magic "QR", version, kind 1; room id, host's seat, build, name, seats, players, running, port
            if len(data) < 23 or data[:2] != b"QR" or data[3] != 1:
                continue
            room_id, = struct.unpack_from("<Q", data, 4)
            name_len = data[21]
            off = 22 + name_len
            if len(data) < off + 5:
                continue
            running = data[off + 2]
            port, = struct.unpack_from("<H", data, off + 3)
            self.heard.append((time.time(), port, room_id, running))

    def close(self):
        self.done = True
        self.thread.join()
        self.sock.close()


def joining_port(pc):
    for line in pc.text().splitlines():
        if line.startswith("run-game: joining on port "):
            return int(line.split()[-1])
    fail("pc %d printed no port:\n%s" % (pc.index, pc.text()[-2000:]))


def host_gone(qdev, work, set_path, frames):
    beacons = BeaconListener()
    pcs = start_room(qdev, work, 3, frames, set_path)
    host = pcs[0]
    room_id = int(pcs[0].room_id)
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
    killed_at = time.time()
    for pc in pcs[1:]:
        if pc.wait() != 0:
            fail("pc %d ended badly after the host went:\n%s" % (pc.index, pc.text()[-3000:]))
    beacons.close()
    # Each PC's first hand-over: the later ones come when the first PC to finish its frames leaves.
    first = [next(iter(lines_with(pc, "net: the host left: ")), None) for pc in pcs[1:]]
    hosting = [i for i, l in enumerate(first) if l and "this machine hosts the room now (port " in l]
    if len(hosting) != 1 or any(l is None for l in first):
        fail("not one PC hosts the room now: %s" % first)
    new_host = pcs[1 + hosting[0]]
    port = joining_port(new_host)
    if not first[hosting[0]].endswith("(port %d)" % port):
        fail("the new host's line names another port than its %d: %s" % (port, first[hosting[0]]))
    if "hosts the room now" not in first[1 - hosting[0]]:
        fail("the other PC's hand-over: %s" % first[1 - hosting[0]])
    idle = [lines_with(pc, "run-game: seat 1 idle from frame") for pc in pcs[1:]]
    if len(idle[0]) != 1 or idle[0] != idle[1]:
        fail("the host's drop: %s" % idle)
    bad = compare(pcs[1:], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    # The room goes on being announced, now by its new host, under the same room id.
    ours = [b for b in beacons.heard if b[2] == room_id]
    before = [b for b in ours if b[0] < killed_at and b[1] == int(pcs[0].port)]
    after = [b for b in ours if b[0] > killed_at and b[1] == port and b[3] == 1]
    if not before:
        fail("the first host's beacon wasn't heard: %s" % beacons.heard[-5:])
    if not after:
        fail("no beacon from the new host (port %d) after the hand-over: %s" % (port, beacons.heard[-5:]))
    if after[0][0] - killed_at > 3.5 + 1 + BEACON_BOUND_S:
        fail("the new host's first beacon came %.1f s after the kill" % (after[0][0] - killed_at))
    print("the host killed near frame %d: %s; %s on both; in step to frame %d; %d beacons of the new host"
          % (frames // 2, first[hosting[0]].split("net: ")[1], idle[0][0].split(": ")[1], frames, len(after)))


def find(qdev, work, set_path, frames):
    """Two joiners find the room by its announcements and play in it."""
    pcs = start_room(qdev, work, 3, frames, set_path, find=True)
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    for pc in pcs[1:]:
        want = "run-game: found room %s at 127.0.0.1:%s" % (pcs[0].room_id, pcs[0].port)
        if lines_with(pc, want) != [want]:
            fail("pc %d didn't find the room (%s):\n%s" % (pc.index, want, pc.text()[-2000:]))
    bad = compare(pcs, 3, frames)
    if bad is not None:
        fail("found and joined: out of step from frame %d" % bad)
    print("two PCs found room %s and played in it in step for %d frames" % (pcs[0].room_id, frames))


def udp_packet(src_port, dst_port, payload):
    """An IPv4 packet from 127.0.0.1:src_port to 127.0.0.1:dst_port (the kernel fills the IP checksum
    and id; a UDP checksum of 0 is none)."""
    udp = struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, bytes([127, 0, 0, 1]),
                     bytes([127, 0, 0, 1]))
    return ip + udp


class Sniffer:
    """The UDP datagrams that reach a port on this namespace's loopback: (source port, payload)."""

    def __init__(self, port):
        import socket
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
        self.sock.bind(("lo", 0))
        self.sock.settimeout(0.2)
        self.port, self.seen, self.done = port, [], False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        import socket
        while not self.done:
            try:
                frame, where = self.sock.recvfrom(65536)
            except OSError:
                continue
            if where[2] == socket.PACKET_OUTGOING:
                continue
            ip = frame[14:]  # loopback's frames carry an empty Ethernet header
            if len(ip) < 28 or ip[9] != 17:
                continue
            head = (ip[0] & 15) * 4
            src, dst = struct.unpack_from("!HH", ip, head)
            if dst == self.port:
                self.seen.append((src, bytes(ip[head + 8:])))

    def close(self):
        self.done = True
        self.thread.join()
        self.sock.close()


def strangers(qdev, work, set_path, frames):
    """Forged and replayed datagrams from the host's and the other seat's own addresses and ports
    reach a joiner that took its host's key at first contact: inputs, data (a seat dropped, any
    reliable message), leave and a welcome under another key, all under no key of the room, and
    every datagram it got in a second, again. The room stays in step and nobody leaves or drops."""
    import random
    import socket
    pcs = start_room(qdev, work, 3, frames, set_path)
    target, other = pcs[1], pcs[2]
    for pc in pcs:
        seat_of(pc)
    room_id, host_port = int(pcs[0].room_id), int(pcs[0].port)
    target_port, other_port = joining_port(target), joining_port(other)
    sniffer = Sniffer(target_port)
    time.sleep(1.5)
    sniffer.close()
    captured = [d for d in sniffer.seen if d[0] in (host_port, other_port)]
    if len(captured) < 20:
        fail("captured %d datagrams to the joiner" % len(captured))
    refused_before = unopened(target)
    rng = random.Random(5)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

    def header(kind, seat):
        return b"QR" + bytes([16, kind]) + struct.pack("<Q", room_id) + bytes([seat])

    forged = 0
    for _ in range(40):
        for src, seat in ((host_port, 0), (other_port, seat_of(other) - 1)):
            junk = bytes(rng.getrandbits(8) for _ in range(rng.randrange(24, 200)))
            stranger_key = bytes(rng.getrandbits(8) for _ in range(32))
            bodies = [
                header(4, seat) + junk,                        # inputs
                header(3, seat) + bytes([6, 1]) + junk,        # data: a seat dropped, and anything else
                header(7, seat) + junk[:40],                   # leave
                header(3 | 0x80, seat) + stranger_key + bytes([1, 3]) + junk,  # a welcome under another key
                header(7, seat),                               # a bare leave
            ]
            for body in bodies:
                raw.sendto(udp_packet(src, target_port, body), ("127.0.0.1", 0))
                forged += 1
        for src, payload in captured[:60]:
            raw.sendto(udp_packet(src, target_port, payload), ("127.0.0.1", 0))
        time.sleep(0.05)
    raw.close()
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly after the strangers:\n%s" % (pc.index, pc.text()[-3000:]))
    refused_after = unopened(target)
    if refused_after < refused_before + forged // 2:
        fail("the joiner dropped %d datagrams unopened after %d forged ones" % (refused_after - refused_before, forged))
    for pc in pcs:
        # Up to the PC's last line a second: the leaving at the game's end comes after it.
        lines = pc.text().splitlines()
        last = max((i for i, l in enumerate(lines) if l.startswith("run-game: frame ")), default=len(lines))
        for bad in ("idle from frame", " left", " dropped", "out of step", "hosts the room now"):
            hit = [l for l in lines[:last] if bad in l and not l.startswith("run-game: frame ")]
            if hit:
                fail("pc %d after the strangers: %s" % (pc.index, hit))
    bad = compare(pcs, 3, frames)
    if bad is not None:
        fail("after the strangers: out of step from frame %d" % bad)
    print("%d forged and %d replayed datagrams to a joiner: %d dropped unopened, in step for %d frames"
          % (forged, 40 * min(60, len(captured)), refused_after - refused_before, frames))


def unopened(pc):
    """The last 'dropped unopened' figure the PC printed."""
    figures = [int(l.split("; ")[-1].split()[0]) for l in pc.text().splitlines()
               if l.startswith("run-game: frame ") and l.endswith(" dropped unopened")]
    return figures[-1] if figures else 0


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


def in_own_namespace():
    """Runs this script again in a network namespace of its own with its loopback up and exits with
    its status; returns when it already runs in one."""
    if os.environ.get("NET_GAME_NAMESPACE") == "1":
        return
    probe = subprocess.run(["/usr/bin/unshare", "-rn", "/bin/true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace here: %s" % probe.stderr.decode(errors="replace").strip())
        sys.exit(SKIPPED)
    env = dict(os.environ, NET_GAME_NAMESPACE="1")
    script = '/usr/sbin/ip link set lo up && exec /usr/bin/python3 "$@"'
    sys.exit(subprocess.run(["/usr/bin/unshare", "-rn", "/bin/sh", "-c", script, "sh"] + sys.argv, env=env).returncode)


def main():
    qdev, case = sys.argv[1], sys.argv[2]
    if case in ("host-gone", "find", "strangers"):
        in_own_namespace()
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 1200
    with tempfile.TemporaryDirectory() as work:
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        {"in-step": in_step, "out-of-step": out_of_step, "drop": drop, "leave": leave, "host-gone": host_gone,
         "relayed": relayed, "find": find, "strangers": strangers, "watch": watch}[case](qdev, work, set_path, frames)


if __name__ == "__main__":
    main()
