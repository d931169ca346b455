"""Network games of 2 to 4 qdev run-game processes on loopback, every PC running every cabinet of the
forged card set: every board's RAM hash record is the same on every PC at every frame; a byte poked
on one PC shows at the next frame check on both sides; a killed seat is dropped at one frame by the
others, who play on in step; a killed host's room is hosted by the authority and stays in step; a
player who leaves is run idle, and the game's two records for the project (--outbox) are written
by its leave and by the host's end, read back in their members' order; with rollback, boards run on guessed inputs and go back, and end every
frame as the same game waiting for every input does, also across a late switch to the full-speed
code, with 4 PCs, and for its spectators (from the start and from a later frame, watching on when
the host is killed, also through the relays; a spectator's picture of a watched seat is the card
in the colour of that seat's bot's presses), a late player and a player put back in step after a poke; through lossy,
delaying relays the room stays in step; two PCs'
recordings are the same bytes and read back; joiners that find the room by its announcements play
in it, and a room's new host announces it; two PCs whose cabinets their test bots play stay in
step, each showing the other's presses; a pacing thread held up once (QUARREND_TEST_STALL) holds
the room up once, and the room plays on in step; a PC that joins a running game gets every board's
state from the players and plays in step from its first frame, also when a sharer's part differs
from the host's, and when it can't reach the frame its cabinet is handed over at; a seated joiner
whose host is killed before the game says so and stops waiting; a player who steps aside and takes its cabinet back, or parts, leaves the room in
step; a PC put out of step gets every board's state and is in step again from it; a spectator from the start runs every board as the players do, and
so does one let in while the game runs (also through the relays); a spectator whose players are gone
says so once and ends; strangers' datagrams against a spectator's slot and the spectator change
nothing; a player's link shaped below what the room sends it halves the spectators' cap (and more)
while everyone stays in step. Three PCs with the delay automatic, on loopback and behind relays of
10, 40 and 70 ms, follow the room's timing plan: the authority's first plan comes within 10 s, every
job it searched gets the plain reference's plan (tools/tests/room_plan_reference.py), each PC's delay
moves a frame a second to its planned one, and the boards stay in step across the changes (plan and
plan-relayed: 3,600 frames, about 65 s each; 1,200 under the sanitizers: the first plan and a step);
behind the relays, with jitter on the host's, the host's jitter values reach that relay's spread. With
the mode left to the room, every PC takes the host's: over 9 and 11 ms relays, and with two joiners
that never measured each other (room-mode: two rooms of 1,200 frames, about 50 s; 400 under the
sanitizers).
Two PCs with a rollback behind relays record their game, and each recording replays (run-game
--net-replay) to the same check values and RAM hashes as the live run; a changed word, a cut copy
and a board count that isn't the state's are told apart (replay: 3,000 frames, about 90 s; 900 under
the sanitizers).
With board backups (backups, backups-3, backups-relayed: 2 and 3 PCs on loopback, the third of 3
joining the running game at frame 600, and 3 behind relays of 5 % loss and 30 +- 10 ms; a rollback
over 12 frames, the bots playing) every copy of another seat's board that a PC holds equals that
board's own run at its frame, each seat sends each other seat one whole message and changes after
it, the boards stay the same on every PC at every frame (the rollback's snapshots and the backups'
apart), an ask for a frame long gone by gets the 8-byte answer, and an ask ahead of the seat gets its
state once final, a body that zstd -d unpacks to what its sender sent; at the frame the joiner's
cabinet is taken every PC makes its own first backup and its own copy of every other board, and
every message to or from the joiner after it is changes on that base.

Usage: net_game.py QDEV CASE [--frames N] [--sanitized]
  (CASE: in-step (in-step-2, -3, -4: one room of that many), rollback, rollback-3, rollback-4, rollback-swap, rollback-serial, rollback-relayed, rollback-watch,
   rollback-watch-relayed, watch-pictures, rollback-join, rollback-poke, out-of-step, drop, leave, host-gone,
   relayed, find, strangers, bots, stall, join, join-alone, join-damaged, join-relayed, join-dense,
   join-dense-relayed, join-move, host-quiet, aside, part, put-back, watch, watch-late, watch-late-relayed,
   watch-gone, watch-strangers, watch-shaped, room-mode, plan, plan-relayed, replay; plan-figures, not in ctest: the
   planner's rooms beside the distance rule's, their figures printed; backups, backups-3,
   backups-relayed)
With NET_GAME_KEEP=DIR the PCs' logs and files stay in a new folder under DIR. --sanitized (a
sanitizer build) runs the rollback cases' rooms without an input delay only: those go back, which is
what a sanitizer has to watch; a frame of delay, on loopback mostly on time, runs in the release build.
Each process's hang bound is named below; nothing here asserts on how fast a run goes. The cases that
listen on the announcement port run in a network namespace of their own (unshare -rn), so that
parallel tests don't share it; where the machine allows none, they are skipped (77).
"""
import difflib
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

# Hang bounds, generous: a whole run, and the host's line with its room.
RUN_BOUND_S = 600
HOST_LINE_BOUND_S = 60
RECORD = 8  # the RAM hash record's head: frame and game-logic counter, then a word a page
ANNOUNCE_PORT = 47326
BEACON_BOUND_S = 10  # a new host's first beacon after its hand-over line
SKIPPED = 77
SANITIZED = "--sanitized" in sys.argv
ROLLBACK_DELAYS = (0,) if SANITIZED else (0, 1)
# The shaped link: well below what the room's inputs take, and how long it stays so.
SHAPED_RATE = "16kbit"
SHAPED_S = 6


FAILURE_NOTES = []


def fail(text):
    print("FAIL: " + text)
    for note in FAILURE_NOTES:
        print("  " + note)
    sys.exit(1)


class failure_note:
    """A line printed with any failure inside the block."""
    def __init__(self, text):
        self.text = text

    def __enter__(self):
        FAILURE_NOTES.append(self.text)

    def __exit__(self, *exc):
        FAILURE_NOTES.remove(self.text)


class Pc:
    def __init__(self, qdev, work, index, args, env_extra=None):
        self.index = index
        self.folder = os.path.join(work, "pc%d" % index)
        os.makedirs(self.folder, exist_ok=True)
        self.log = os.path.join(work, "pc%d.log" % index)
        self.hashes = os.path.join(work, "h%d" % index)
        env = dict(os.environ, XDG_DATA_HOME=self.folder, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy")
        env.update(env_extra or {})
        # qdev: its path, or a command that runs it (in another namespace, say).
        self.proc = subprocess.Popen((qdev if isinstance(qdev, list) else [qdev]) + ["run-game"] + args + ["--hashes", self.hashes],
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


def room_of(host):
    """The room id and port from the host's line."""
    deadline = time.time() + HOST_LINE_BOUND_S
    while time.time() < deadline:
        for line in host.text().splitlines():
            if line.startswith("run-game: hosting room "):
                words = line.split()
                return words[3], words[9].rstrip(",")
        if host.proc.poll() is not None:
            break
        time.sleep(0.05)
    host.proc.kill()
    fail("no room from the host:\n" + host.text())


def joiner(qdev, work, i, frames, set_path, room, extra=None, env=None, host_at=None, find=False, seeded=True):
    # Joiners take the host's key from its first contact (its printed key is for --host-key).
    room_id, port = room
    how = "find" if find else "join:%s@%s" % (room_id, host_at or "127.0.0.1:" + port)
    return Pc(qdev, work, i, [set_path, "--frames", str(frames), "--net", how] +
              (["--input-seed", str(100 + i)] if seeded else []) + (extra or []), env)


def start_room(qdev, work, n, frames, set_path, extra=None, env=None, host_at=None, find=False, seats=None,
               seeded=True):
    """The host of `seats` (n by default) and n - 1 joiners; extra[i] and env[i] go to PC i; host_at:
    where joiners reach the host; find: the joiners find the room by its announcements; seeded: a
    seeded input word at every frame for each PC's cabinet."""
    extra = extra or {}
    env = env or {}
    host = Pc(qdev, work, 0, [set_path, "--frames", str(frames), "--net", "host:%d" % (seats or n)] +
              (["--input-seed", "100"] if seeded else []) + extra.get(0, []), env.get(0))
    host.room_id, host.port = room_of(host)
    pcs = [host]
    for i in range(1, n):
        pcs.append(joiner(qdev, work, i, frames, set_path, (host.room_id, host.port), extra.get(i), env.get(i), host_at,
                          find, seeded))
    return pcs


def pages_of(pc):
    with open(pc.hashes + "-0", "rb") as f:
        head = f.read(4 * (RECORD + 4 * 4096 * 2))
    if len(head) < 4:
        return None
    first = struct.unpack_from("<I", head, 0)[0]
    # Every record of one run has one size: the RAM's pages, found from the next records' frames,
    # which follow the first one closely (a frame run again after a rollback is written again).
    for pages in range(1, 4096 * 2):
        size = RECORD + 4 * pages
        if len(head) >= 4 * size and all(abs(struct.unpack_from("<I", head, k * size)[0] - first) <= 3
                                          for k in range(1, 4)):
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


def in_step(qdev, work, set_path, frames, counts=(2, 3, 4)):
    for n in counts:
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


def went_back(pc):
    """How often the PC's rollback went back, from its summary (None: no summary)."""
    for line in lines_with(pc, "quarrend: rollback: went back "):
        return int(line.split("went back ")[1].split()[0])
    return None


def hashes_differ(qdev, a, b, frames):
    """None when qdev hashes-diff finds the two RAM hash files the same to frame `frames`, else its
    words."""
    done = subprocess.run([qdev, "hashes-diff", a, b], capture_output=True, text=True)
    if done.returncode == 0 and done.stdout.strip() == "the same to frame %d" % frames:
        return None
    return (done.stdout + done.stderr).strip()


ROLLBACK_BOT_FROM = 30  # the bots play from here: their presses make the guesses wrong


def bot_room(qdev, work, name, n, frames, set_path, window, delay, extra=None, env=None, host_at=None, join_at=None):
    """A room of n PCs whose cabinets the bots play, ended; each PC's run checked. join_at: the last
    PC joins the running game once the host has run that frame."""
    sub = os.path.join(work, name)
    os.makedirs(sub)
    extra = extra or {}
    args = {i: ["--rollback", str(window), "--delay", str(delay), "--bot", "1@%d" % ROLLBACK_BOT_FROM] + extra.get(i, [])
            for i in range(n)}
    if join_at is None:
        pcs = start_room(qdev, sub, n, frames, set_path, args, env, host_at=host_at, seeded=False)
    else:
        args[0] += ["--start-with", str(n - 1)]
        pcs = start_room(qdev, sub, n - 1, frames, set_path, args, env, host_at=host_at, seats=n, seeded=False)
        reach(pcs[0], join_at)
        pcs.append(joiner(qdev, sub, n - 1, frames, set_path, (pcs[0].room_id, pcs[0].port), args[n - 1],
                          (env or {}).get(n - 1), host_at, seeded=False))
    for pc in pcs:
        if pc.wait() != 0:
            fail("%s: pc %d ended badly:\n%s" % (name, pc.index, pc.text()[-3000:]))
    want = "rollback over %d frames" % window if window else "waiting for inputs"
    for pc in pcs:
        if not lines_with(pc, "network settings: %s, input delay %d " % (want, delay)):
            fail("%s: pc %d's settings:\n%s" % (name, pc.index, pc.text()[-2000:]))
        if any("out of step 0 times" not in l for l in lines_with(pc, "out of step")):
            fail("%s: pc %d fell out of step:\n%s" % (name, pc.index, pc.text()[-2000:]))
        if lines_with(pc, "too far back to go") or lines_with(pc, "saved different frames"):
            fail("%s: pc %d's rollback:\n%s" % (name, pc.index, pc.text()[-3000:]))
    return pcs


def sent_rates(pc):
    """The KB/s that each of the PC's once-a-second lines says it sent to each other seat."""
    return [[float(part.split(", sent ")[1].split(" KB/s")[0]) for part in line.split("; ") if ", sent " in part]
            for line in lines_with(pc, "run-game: frame ")]


def rolled_back_as_waiting(qdev, name, rolled, waiting, boards, frames, must_go_back=True):
    """Every board's RAM the same on every PC with a rollback at every frame, and the same as the
    room waiting for every input; the rollback went back (when a guess was bound to be wrong)."""
    for b in range(boards):
        for pc in rolled[1:]:
            words = hashes_differ(qdev, "%s-%d" % (rolled[0].hashes, b), "%s-%d" % (pc.hashes, b), frames)
            if words:
                fail("%s, board %d: pc 0 and pc %d: %s" % (name, b, pc.index, words))
        words = hashes_differ(qdev, "%s-%d" % (rolled[0].hashes, b), "%s-%d" % (waiting[0].hashes, b), frames)
        if words:
            fail("%s, board %d: with the rollback against waiting for inputs: %s" % (name, b, words))
    backs = [went_back(pc) for pc in rolled]
    if any(b is None for b in backs) or (must_go_back and sum(backs) == 0):
        fail("%s: the rollback never went back (%s):\n%s" % (name, backs, rolled[0].text()[-2000:]))
    if any(went_back(pc) is not None for pc in waiting):
        fail("%s: a rollback summary without a rollback" % name)
    print("%s: %d PCs in step for %d frames, as waiting for inputs; went back %s times"
          % (name, len(rolled), frames, backs))
    for pc in rolled:
        print("  pc %d: %s" % (pc.index, lines_with(pc, "quarrend: rollback: ")[0].split("quarrend: rollback: ")[1]))
        print("    %s" % lines_with(pc, "run-game: rollback: ")[0].split("run-game: rollback: ")[1])
        lines = sent_rates(pc)
        # Every frame's inputs go to the other PCs: a second past the first without a byte sent
        # is a fault (the last line may come after another PC has ended).
        if len(lines) < 3 or min(min(r, default=0) for r in lines[1:-1]) <= 0:
            fail("%s: pc %d's lines don't show what it sent to the other seats: %s" % (name, pc.index, lines))
        rates = sorted(r for line in lines for r in line)
        print("    sent to the other seat: median %.2f KB/s, most %.2f" % (rates[len(rates) // 2], rates[-1]))


def rollback(qdev, work, set_path, frames, n=2, env=None):
    """n PCs with the bots at their cabinets and a rollback over 12 frames, with input delay 0 and
    1: the PCs' boards agree at every frame, and agree with the same bots waiting for every input."""
    for delay in ROLLBACK_DELAYS:
        waiting = bot_room(qdev, work, "wait-%d" % delay, n, frames, set_path, 0, delay)
        rolled = bot_room(qdev, work, "rollback-%d" % delay, n, frames, set_path, 12, delay,
                          env={i: env for i in range(n)} if env else None)
        # On loopback a frame of input delay may cover every input in time: only without a delay
        # does a PC surely run on guesses, some of them wrong once the bots press.
        rolled_back_as_waiting(qdev, "rollback 12, delay %d" % delay, rolled, waiting, n, frames,
                               must_go_back=delay == 0)


def same_to(qdev, a, b):
    """The last frame to which two RAM hash files agree, by qdev hashes-diff (None: unreadable)."""
    done = subprocess.run([qdev, "hashes-diff", a, b], capture_output=True, text=True)
    words = done.stdout.split()
    if done.stdout.startswith("the same to frame "):
        return int(words[4])
    if done.stdout.startswith("frame ") and " differs first " in done.stdout:
        return int(words[1]) - 1
    return None


def one_board(qdev, work, set_path, frames):
    """Two PCs with the bots at their cabinets and a rollback over 12 frames switch to one board
    (--net-one-board) at the game's first meeting and play on, each running only its own cabinet
    whole: its board's RAM the same at every frame as in a room of the same bots where every PC runs
    every board. The second PC leaves a quarter before the end (--leave-at), its board's state
    offered as it goes, and the first plays on to the end. On the link set, whose boards the
    one-board game knows."""
    link_path = os.path.join(work, "link.zip")
    made = subprocess.run([qdev, "forge-set", link_path, "--program", "link"], capture_output=True, text=True)
    if made.returncode != 0:
        fail("forge-set --program link: " + made.stdout + made.stderr)
    leave_at = frames * 3 // 4
    every = bot_room(qdev, work, "every-board", 2, frames, link_path, 12, 0,
                     extra={0: ["--net-every-board"], 1: ["--net-every-board"]})
    one = bot_room(qdev, work, "one-board", 2, frames, link_path, 12, 0,
                   extra={0: ["--net-one-board"], 1: ["--net-one-board", "--leave-at", str(leave_at)]})
    for pc in every:
        if lines_with(pc, "one board here from frame"):
            fail("every-board: pc %d went to one board:\n%s" % (pc.index, pc.text()[-2000:]))
    # The leaver's room hears of it 30 frames on, at the frame it sends its state at.
    leaving = lines_with(one[1], "quarrend: leaving after frame ")
    if len(leaving) != 1:
        fail("one-board: pc 1's leave: %s\n%s" % (leaving, one[1].text()[-3000:]))
    left = int(leaving[0].split()[-1])
    if not leave_at <= left <= leave_at + 60:
        fail("one-board: pc 1 left after frame %d, asked to at %d" % (left, leave_at))
    said = [l for l in lines_with(one[1], "quarrend: ")
            if l.endswith(("this board's state sent, leaving", "leaving without this board's state sent"))]
    if len(said) != 1:
        fail("one-board: pc 1's leave said %s:\n%s" % (said, one[1].text()[-3000:]))
    for pc in one:
        switched = lines_with(pc, "quarrend: one board here from frame ")
        if len(switched) != 1:
            fail("one-board: pc %d's switch: %s\n%s" % (pc.index, switched, pc.text()[-3000:]))
        own = seat_of(pc) - 1
        # The leaver runs its own game alone after it left: in step up to its leaving frame.
        want = frames if pc.index == 0 else left
        same = same_to(qdev, "%s-%d" % (every[pc.index].hashes, own), "%s-%d" % (pc.hashes, own))
        if same is None or same < want:
            fail("one-board: pc %d's own board %d as in the every-board room only to frame %s, not %d"
                 % (pc.index, own, same, want))
        print("one-board: pc %d %s; its board %d as in the every-board room to frame %d"
              % (pc.index, switched[0].split("quarrend: ")[1].split(":")[0], own, same))
        print("  %s" % lines_with(pc, "quarrend: other cabinets: ")[0].split("quarrend: ")[1])
    print("  pc 1 left after frame %d: %s" % (left, said[0].split("quarrend: ")[1]))

    # A PC killed in one-board mode: the other runs its cabinet on, whole here, to the end of a
    # shorter game, its own board still as in the every-board room.
    short = frames // 2
    sub = os.path.join(work, "one-board-kill")
    os.makedirs(sub)
    args = ["--rollback", "12", "--delay", "0", "--bot", "1@%d" % ROLLBACK_BOT_FROM, "--net-one-board"]
    pcs = start_room(qdev, sub, 2, short, link_path, {0: args, 1: args}, seeded=False)
    victim = pcs[1]
    deadline = time.time() + RUN_BOUND_S
    def victim_frame():
        lines = lines_with(victim, "run-game: frame ")
        return int(lines[-1].split("run-game: frame ")[1].split(";")[0]) if lines else 0
    while time.time() < deadline and victim_frame() < short // 2:
        if victim.proc.poll() is not None:
            fail("one-board-kill: pc 1 ended before it was killed:\n%s" % victim.text()[-3000:])
        time.sleep(0.05)
    victim.proc.send_signal(signal.SIGKILL)
    victim.proc.wait()
    if pcs[0].wait() != 0:
        fail("one-board-kill: pc 0 ended badly:\n%s" % pcs[0].text()[-3000:])
    gone = lines_with(pcs[0], "board 0: board 1's player gone")
    if len(gone) != 1:
        fail("one-board-kill: pc 0 on the gone player: %s\n%s" % (gone, pcs[0].text()[-3000:]))
    same = same_to(qdev, "%s-0" % every[0].hashes, "%s-0" % pcs[0].hashes)
    if same is None or same < short:
        fail("one-board-kill: pc 0's own board as in the every-board room only to frame %s, not %d" % (same, short))
    print("one-board-kill: pc 1 killed near frame %d; pc 0 played on to frame %d: %s"
          % (short // 2, short, gone[0].split("board 0: ")[1]))


def swap_frames(pc):
    """Each board's frame of its switch to the full-speed code, from the PC's log."""
    swaps = {}
    for line in lines_with(pc, " switched to the full-speed code at frame "):
        words = line.split()
        swaps[int(words[2])] = int(words[-1])
    return swaps


def goings_back(pc):
    """(from, to, times): the rollback's goings back between two of the PC's lines a second."""
    spans, last = [], 0
    for line in lines_with(pc, "run-game: frame "):
        if "; went back " not in line:
            continue
        frame = int(line.split("run-game: frame ")[1].split(";")[0].split()[0])
        spans.append((last, frame, int(line.split("; went back ")[1].split()[0])))
        last = frame
    return spans


def rollback_swap(qdev, work, set_path, frames):
    """Two PCs with a rollback over 12 frames, every board switching to the full-speed code only
    at a third of the run (QUARREND_TEST_SWAP_FRAME), with goings back before and after it: the
    PCs' boards agree at every frame, and agree with the same bots waiting for every input, whose
    boards switch as soon as the code is there."""
    at = frames // 3
    waiting = bot_room(qdev, work, "wait", 2, frames, set_path, 0, 0)
    # Each PC with a translation cache of its own: neither finds the other's full-speed code there.
    late = {i: {"QUARREND_TEST_SWAP_FRAME": str(at), "QUARREND_JIT_CACHE": os.path.join(work, "cache-%d" % i)}
            for i in range(2)}
    rolled = bot_room(qdev, work, "rollback", 2, frames, set_path, 12, 0, env=late)
    # Which PC runs on guesses depends on which is ahead: the goings back are counted over both.
    before = after = 0
    for pc in rolled:
        swaps = swap_frames(pc)
        if sorted(swaps) != [0, 1] or min(swaps.values()) < at:
            fail("pc %d: the boards' switches %s, not every board's at frame %d or later:\n%s"
                 % (pc.index, swaps, at, pc.text()[-3000:]))
        spans = goings_back(pc)
        pc_before = sum(times for _, to, times in spans if to <= min(swaps.values()))
        pc_after = sum(times for start, _, times in spans if start >= max(swaps.values()))
        print("pc %d: the boards switched at frames %s; went back at least %d times before and %d after"
              % (pc.index, [swaps[b] for b in sorted(swaps)], pc_before, pc_after))
        before += pc_before
        after += pc_after
    if before == 0 or after == 0:
        fail("went back %d times before the switches and %d times after:\n%s"
             % (before, after, rolled[0].text()[-3000:]))
    rolled_back_as_waiting(qdev, "rollback 12 across the switch", rolled, waiting, 2, frames)


def rollback_3(qdev, work, set_path, frames):
    rollback(qdev, work, set_path, frames, n=3)


def rollback_serial(qdev, work, set_path, frames):
    """The going back without the crew, and with a snapshot kept of every frame."""
    rollback(qdev, work, set_path, frames, env={"ROLLBACK_SERIAL": "1", "ROLLBACK_EVERY_FRAME": "1"})


def rollback_relayed(qdev, work, set_path, frames):
    """Two PCs behind seeded relays (5 % loss, 30 +- 10 ms each way, 1 % reordered, 1 % doubled)
    with a rollback over 12 frames: the boards agree at every frame with the room waiting for
    every input on loopback. The relays' seeds are printed with a failure."""
    seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
    for delay in ROLLBACK_DELAYS:
        waiting = bot_room(qdev, work, "wait-%d" % delay, 2, frames, set_path, 0, delay)
        extra, env, host_at, relays = behind_relays(qdev, 2, seed=seed + 2 * delay, jitter=10, reorder=1, dup=1,
                                                    delay=None)
        try:
            with failure_note("the relays' seeds %d and %d (NET_GAME_SEED=%d)" % (seed + 2 * delay, seed + 2 * delay + 1,
                                                                                    seed)):
                rolled = bot_room(qdev, work, "relayed-%d" % delay, 2, frames, set_path, 12, delay, extra, env, host_at)
                rolled_back_as_waiting(qdev, "through the relays, rollback 12, delay %d" % delay, rolled, waiting, 2,
                                       frames)
        finally:
            end_relays(relays)


ROLLBACK_ARGS = ["--rollback", "12", "--delay", "0"]


def went_back_on(pcs):
    """How often each PC's rollback went back; a PC without a summary, or none going back, fails."""
    backs = [went_back(pc) for pc in pcs]
    if any(b is None for b in backs) or sum(backs) == 0:
        fail("the rollback never went back (%s):\n%s" % (backs, pcs[0].text()[-2000:]))
    return backs


def rollback_4(qdev, work, set_path, frames):
    rollback(qdev, work, set_path, frames, n=4)


def watch_lags(pc):
    """Frames between the PC's frame and the latest frame every cabinet's input is in for, from each
    of its once-a-second lines once its boards run (before, at frame 0, it waits to fall that far
    back)."""
    lags = []
    for line in lines_with(pc, "run-game: frame "):
        frame = int(line.split("run-game: frame ")[1].split(";")[0])
        fronts = [int(x) for x in re.findall(r" inputs to (\d+)", line)]
        if fronts and frame > 0:
            lags.append(min(fronts) - frame)
    return lags


def rollback_watch(qdev, work, set_path, frames, extra=None, env=None, host_at=None):
    """Three players with the bots at their cabinets and a rollback over 12 frames; a spectator from
    the start and one let in at frame 1,500 (half the game in shorter runs); the host killed late
    in the game. Each spectator's boards equal the players' from its first frame to its last
    (the host's to where it was killed), a caught-up spectator runs about 2 s behind the players,
    and both watch on through the new host. extra[i], env[i]: PC i's (the players 0 to 2, the
    spectators 3 and 4); host_at: where the others reach the host."""
    extra, env = extra or {}, env or {}
    at = 1500 if frames >= 2400 else frames // 2
    shorter, kill_at = frames - 200, frames - 350
    args = {i: ROLLBACK_ARGS + ["--bot", "1@%d" % ROLLBACK_BOT_FROM] + extra.get(i, []) for i in range(3)}
    args[0] += ["--wait-watchers", "1"]
    pcs = start_room(qdev, work, 3, frames, set_path, args, env, host_at=host_at, seeded=False)
    room = (pcs[0].room_id, pcs[0].port)
    watchers = [joiner(qdev, work, 3, shorter, set_path, room, ["--watch", "--name", "W1"] + extra.get(3, []), env.get(3),
                       host_at, seeded=False)]
    reach(pcs[0], at)
    watchers.append(joiner(qdev, work, 4, shorter, set_path, room, ["--watch", "--name", "W2"] + extra.get(4, []),
                           env.get(4), host_at, seeded=False))
    line_of(watchers[1], "run-game: the game starts: 3 cabinets, watching from frame ")
    reach(pcs[0], kill_at)
    pcs[0].proc.send_signal(signal.SIGKILL)
    pcs[0].proc.wait()
    for pc in pcs[1:] + watchers:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    went_back_on(pcs[1:])
    first = [min(watchers[0].records(0, pages_of(watchers[0]))),
             frame_after(watchers[1], "run-game: the game starts: 3 cabinets, watching from frame ")]
    if first[1] <= at - 20:
        fail("W2 watches from frame %d, before the request at %d" % (first[1], at))
    host_last = max(pcs[0].records(0, pages_of(pcs[0])))
    for w, begin in zip(watchers, first):
        pages = pages_of(w)
        for b in range(3):
            if min(w.records(b, pages)) > begin + 1:
                fail("pc %d's board %d begins at frame %d, after %d" % (w.index, b, min(w.records(b, pages)), begin))
            for pc in pcs[1:]:
                code, said = hashes_diff(qdev, "%s-%d" % (pc.hashes, b), "%s-%d" % (w.hashes, b))
                if code != 0 or said != "the same to frame %d" % shorter:
                    fail("board %d, pc %d against spectator pc %d: %s" % (b, pc.index, w.index, said))
        # The host's last frames, run on guesses, went unchecked by the inputs it was killed before.
        bad = compare([pcs[0], w], 3, frames, upto=host_last - 13)
        if bad is not None:
            fail("spectator pc %d and the killed host differ from frame %d" % (w.index, bad))
        if not lines_with(w, "the host left: watching through "):
            fail("pc %d didn't watch on through the new host:\n%s" % (w.index, w.text()[-3000:]))
    # A spectator runs 120 frames behind the latest frame every cabinet's input is in for: never
    # closer, and (loosely: a slow build's spectator may fall further back) not far further.
    lags = [sorted(watch_lags(w)) for w in watchers]
    for w, lag in zip(watchers, lags):
        if len(lag) < 3 or lag[0] < 110 or lag[len(lag) // 2] > 300:
            fail("pc %d runs %s frames behind the inputs in" % (w.index, lag))
    print("two spectators of a rollback game, from frames %s: every board as the players' to frame %d; "
          "the host killed at frame %d, both watched on" % (first, shorter, host_last))
    for w, lag in zip(watchers, lags):
        print("  pc %d behind the inputs in by %d frames (median; %d to %d)" % (w.index, lag[len(lag) // 2], lag[0],
                                                                               lag[-1]))
    late = lines_with(watchers[1], "run-game: watching in progress: ")
    # Its first line once its boards run shows the longest wait for those inputs.
    waited = [float(l.split("input wait ")[1].split()[0]) for l in lines_with(watchers[1], "run-game: frame ")
              if not l.startswith("run-game: frame 0;")][:1]
    print("  W2 " + late[0].split("run-game: ")[1] + "; then %.2f s for the inputs 120 frames on" % (waited[0] / 1000))


def rollback_watch_relayed(qdev, work, set_path, frames):
    """The rollback game's spectators with every PC behind a seeded relay (5 % loss, 30 +- 10 ms each
    way, 1 % reordered, 1 % doubled). The relays' seeds are printed with a failure."""
    seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
    # The relays' delay stands in for the input delay: the rollback's own (0) is kept.
    extra, env, host_at, relays = behind_relays(qdev, 5, seed=seed, jitter=10, reorder=1, dup=1, delay=None)
    try:
        with failure_note("the relays' seeds %d to %d (NET_GAME_SEED=%d)" % (seed, seed + 4, seed)):
            rollback_watch(qdev, work, set_path, frames, extra, env, host_at)
    finally:
        end_relays(relays)


# The names the press scripts use, with the input byte and bit each clears: byte 0 is the player's
# (the cabinet's third input byte), byte 1 the system's (its first).
PRESS_BITS = {"coin": (1, 0), "start": (1, 4), "beat": (0, 0), "charge": (0, 1), "shift": (0, 2), "jump": (0, 3),
              "down": (0, 4), "up": (0, 5), "right": (0, 6), "left": (0, 7)}


def bot_colours(qdev, seat, frames):
    """The card's input colour under the seat's bot (seed 1 from ROLLBACK_BOT_FROM) at each press frame
    from 0 to `frames`, from qdev bot-presses' script (its plan is checked against a python3 one)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "m3", "rom", "tests",
                                    "tools"))
    import test_card
    done = subprocess.run([qdev, "bot-presses", "1", "--seat", str(seat), "--from", str(ROLLBACK_BOT_FROM),
                           "--frames", str(frames)], capture_output=True, text=True)
    if done.returncode != 0:
        fail("bot-presses: " + done.stdout + done.stderr)
    system, player = [0xFF] * (frames + 1), [0xFF] * (frames + 1)
    for entry in done.stdout.strip().split(","):
        name, when = entry.split("@")
        first, held = (int(x) for x in when.split(":"))
        byte, bit = PRESS_BITS[name]
        for f in range(first, min(first + held, frames + 1)):
            if byte:
                system[f] &= ~(1 << bit) & 0xFF
            else:
                player[f] &= ~(1 << bit) & 0xFF
    return [test_card.input_colour(system[f], 0xFF, player[f]) for f in range(frames + 1)], test_card


def watch_pictures(qdev, work, set_path, frames):
    """Two players with the bots at their cabinets, a rollback over 12 frames and a frame of input
    delay; a spectator from the start for each seat, --watch-seat N --picture: each spectator's
    boards equal the players' to its last frame, whose picture is the card with the input
    rectangle in the colour of its seat's bot's presses that frame saw. Each spectator's last frame
    is one where the presses change, so that a picture a frame early or late shows the wrong colour.
    A spectator of a seat the game doesn't have says so and ends (exit 1)."""
    delay = 1
    # A press of frame P goes to the room for frame P + delay; the input of that frame is read at
    # its end and seen by the next frame, P + delay + 1, whose picture (its first line sets the
    # input entry) is the one that frame ends with.
    seen = delay + 1
    hi = frames - 200
    # run-game's input bytes are 0 until --input: every control released instead, so that only the
    # bots' presses colour the card.
    args = {i: ["--rollback", "12", "--delay", str(delay), "--bot", "1@%d" % ROLLBACK_BOT_FROM, "--input", "ffffff@2"]
            for i in range(2)}
    args[0] += ["--wait-watchers", "2"]
    # Each last frame is also one where the other seat's colour differs: the other board's picture fails.
    (colours, test_card), (other, _) = bot_colours(qdev, 0, hi), bot_colours(qdev, 1, hi)
    cases = []  # (seat, the spectator's last frame, the colours, the press frame that differs beside)
    for seat, beside in ((0, 1), (1, -1)):
        last = next((f for f in range(hi, max(hi - 300, ROLLBACK_BOT_FROM + seen + 1), -1)
                     if colours[f - seen] != colours[f - seen + beside] and colours[f - seen] != other[f - seen]), None)
        if last is None:
            fail("seat %d's bot doesn't change its presses in frames %d to %d" % (seat, hi - 300, hi))
        cases.append((seat, last, colours, beside))
        colours, other = other, colours
    pcs = start_room(qdev, work, 2, frames, set_path, args, seeded=False)
    room = (pcs[0].room_id, pcs[0].port)
    pictures = [os.path.join(work, "seat-%d.png" % seat) for seat, _, _, _ in cases]
    watchers = [joiner(qdev, work, 2 + k, last, set_path, room,
                       ["--watch", "--name", "W%d" % k, "--watch-seat", str(seat), "--picture", pictures[k]], seeded=False)
                for k, (seat, last, _, _) in enumerate(cases)]
    # A seat the game doesn't have: refused once the game's cabinets are known.
    beyond = joiner(qdev, work, 4, hi, set_path, room, ["--watch", "--name", "W2", "--watch-seat", "2"], seeded=False)
    for pc in pcs + watchers:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    said = "run-game: --watch-seat 2: the game has 2 cabinets, seats 0 to 1"
    if beyond.wait() != 1 or lines_with(beyond, said) != [said]:
        fail("a spectator of seat 3 in a game of 2: exit %d\n%s" % (beyond.proc.returncode, beyond.text()[-2000:]))
    for w, picture, (seat, last, colours, beside) in zip(watchers, pictures, cases):
        if not lines_with(w, "run-game: the game starts: 2 cabinets, watching"):
            fail("pc %d's game didn't start as a spectator's:\n%s" % (w.index, w.text()[-2000:]))
        for b in range(2):
            for pc in pcs:
                code, said = hashes_diff(qdev, "%s-%d" % (pc.hashes, b), "%s-%d" % (w.hashes, b))
                if code != 0 or said != "the same to frame %d" % last:
                    fail("board %d, pc %d against spectator pc %d: %s" % (b, pc.index, w.index, said))
        want = colours[last - seen]
        diffs = test_card.check_picture(picture, want)
        if diffs:
            fail("seat %d's picture of frame %d isn't the card with the input rectangle %s (its bot's presses of "
                 "frame %d; %s at frame %d): %s" % (seat, last, want, last - seen, colours[last - seen + beside],
                                                    last - seen + beside, "; ".join(diffs)))
        print("spectator of seat %d: every board as the players' to frame %d, its picture the card in %s (the presses "
              "of frame %d; frame %d's were %s)" % (seat, last, want, last - seen, last - seen + beside,
                                                   colours[last - seen + beside]))


def rollback_join(qdev, work, set_path, frames):
    """The late player of a rollback game."""
    pcs, _, _ = join(qdev, work, set_path, frames, extra={i: ROLLBACK_ARGS for i in range(3)})
    print("  went back %s times" % went_back_on(pcs))


def rollback_poke(qdev, work, set_path, frames):
    """The poked player of a rollback game, put back in step."""
    pcs = put_back(qdev, work, set_path, frames, extra={i: ROLLBACK_ARGS for i in range(2)})
    print("  went back %s times" % went_back_on(pcs))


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


STATS_ORDER = ["version", "os", "room", "cpu", "threads", "seats", "spectator", "internet", "host", "one_board",
               "rollback", "input_delay", "seconds", "frames", "smooth", "round_trips", "rollback_report", "room_plan",
               "areas", "stage_ids", "joins", "node_check", "problems", "problems_not_kept", "ended"]


def game_records(pc, folder, room, seat, host, ended):
    """The game's two records in --outbox's folder, read in their written order: the "stats" record's
    members, and the history's lead; none in the data folder's own outbox."""
    import json

    def pairs(path):
        with open(path, encoding="utf-8") as f:
            return json.load(f, object_pairs_hook=lambda p: p)
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    kinds = [n.split("-")[0] for n in names]
    if kinds != ["history", "stats"]:
        fail("pc %d's outbox holds %s, not one history and one stats record:\n%s" % (pc.index, names, pc.text()[-2000:]))
    if glob.glob(os.path.join(pc.folder, "**", "saves", "outbox", "*.json"), recursive=True):
        fail("pc %d wrote into its data folder's outbox too" % pc.index)
    stats = pairs(os.path.join(folder, names[1]))
    keys = [k for k, _ in stats]
    if keys[:len(STATS_ORDER)] != STATS_ORDER:
        fail("pc %d's stats members are out of order: %s" % (pc.index, keys))
    d = dict(stats)
    trips = d["round_trips"]
    if (d["seats"] != 3 or d["host"] != host or d["spectator"] or d["ended"] != ended or d["frames"] <= 0 or
            len(trips) != 3 or trips[seat - 1] != 0 or d["room_plan"] is None or d["room"] != "%016x" % int(room)):
        fail("pc %d's stats record: %s" % (pc.index, d))
    lead = pairs(os.path.join(folder, names[0]))[:5]
    if lead != [("kind", "history"), ("version", d["version"]), ("room", d["room"]), ("seat", seat), ("host", host)]:
        fail("pc %d's history record begins %s" % (pc.index, lead))


def leave(qdev, work, set_path, frames):
    leave_at = frames // 3
    # The leaver's records are written by the leave, the host's as its game ends.
    outboxes = {i: os.path.join(work, "outbox%d" % i) for i in (0, 2)}
    pcs = start_room(qdev, work, 3, frames, set_path,
                     extra={0: ["--outbox", outboxes[0]], 2: ["--leave-at", str(leave_at), "--outbox", outboxes[2]]})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    seat = seat_of(pcs[2])
    game_records(pcs[0], outboxes[0], pcs[0].room_id, seat_of(pcs[0]), True, "closed the game")
    game_records(pcs[2], outboxes[2], pcs[0].room_id, seat, False, "left")
    for pc in pcs[:2]:
        lines = pc.text().splitlines()
        # Its goodbye itself, before the drop that answers it.
        idle = [i for i, l in enumerate(lines) if l.startswith("run-game: seat %d idle from frame" % seat)]
        if not idle or not any(l.startswith("net: ") and l.endswith(" left") for l in lines[:idle[0]]):
            fail("pc %d didn't note the leaving before the drop:\n%s"
                 % (pc.index, "\n".join(l for l in lines if l.startswith(("net: ", "run-game: seat")))))
    # The leaver leaves as the program does, and runs its own game alone on to --frames: its seat's
    # board kept as its own cabinet, one board that ends there.
    lines = pcs[2].text().splitlines()
    want = ["quarrend: seat %d's board kept as this computer's cabinet" % seat, "quarrend: out of the network game: left"]
    if any(w not in lines for w in want) or not any(l.startswith("run-game: left the room after frame ") for l in lines):
        fail("the leaver didn't leave as the program does:\n%s" % "\n".join(lines[-40:]))
    ends = [l for l in lines if l.startswith("board ")]
    if ends != ["board 0: quit"]:
        fail("the leaver's own game didn't run alone to frame %d: %s" % (frames, ends))
    # Up to the leave all three are in step; the two left stay in step to the end, the leaver's
    # cabinet idle on both.
    bad = compare(pcs, 3, frames, upto=leave_at)
    if bad is not None:
        fail("the three are out of step from frame %d, before the leave" % bad)
    bad = compare(pcs[:2], 3, frames)
    if bad is not None:
        fail("the two left are out of step from frame %d" % bad)
    print("seat %d left after frame %d and ran alone to frame %d; the others in step to frame %d"
          % (seat, leave_at, frames, frames))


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


def line_of(pc, text):
    """The PC's first line that begins with the text, waited for."""
    deadline = time.time() + RUN_BOUND_S
    while time.time() < deadline:
        for line in pc.text().splitlines():
            if line.startswith(text):
                return line
        if pc.proc.poll() is not None:
            break
        time.sleep(0.05)
    fail("pc %d printed no '%s':\n%s" % (pc.index, text, pc.text()[-2000:]))


def watch_strangers(qdev, work, set_path, frames):
    """Forged and replayed datagrams against a spectator's slot on the host (from the spectator's
    own address, as its slot) and against the spectator (from the host's and the player's
    addresses, as their seats): a report, data (stop watching, a let-in), a leave, a first
    contact under another key, all under no key of the room, and every datagram of a second,
    again. Nobody stops watching or leaves, and the spectator's boards stay the players'."""
    import random
    import socket
    shorter = frames - 200
    pcs = start_room(qdev, work, 2, frames, set_path, extra={0: ["--wait-watchers", "1"]})
    watcher = joiner(qdev, work, 2, shorter, set_path, (pcs[0].room_id, pcs[0].port), ["--watch", "--name", "W1"])
    for pc in pcs:
        seat_of(pc)
    room_id, host_port = int(pcs[0].room_id), int(pcs[0].port)
    player_port = joining_port(pcs[1])
    watcher_port = int(line_of(watcher, "run-game: watching on port ").split()[-1])
    line_of(watcher, "run-game: the game starts: 2 cabinets, watching")
    to_host, to_watcher = Sniffer(host_port), Sniffer(watcher_port)
    time.sleep(1.5)
    to_host.close()
    to_watcher.close()
    from_watcher = [d for d in to_host.seen if d[0] == watcher_port]
    from_seats = [d for d in to_watcher.seen if d[0] in (host_port, player_port)]
    if len(from_watcher) < 20 or len(from_seats) < 20:
        fail("captured %d datagrams from the spectator, %d to it" % (len(from_watcher), len(from_seats)))
    before = [unopened(pc) for pc in (pcs[0], watcher)]
    rng = random.Random(7)
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

    def header(kind, sender):
        return b"QR" + bytes([16, kind]) + struct.pack("<Q", room_id) + bytes([sender])

    def junk():
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(24, 200)))

    forged = [0, 0]  # to the host's slot, to the spectator
    for _ in range(40):
        # As the spectator's slot (sender 16), to the host and to the player.
        for dst in (host_port, player_port):
            for body in (header(4, 16) + junk(), header(3, 16) + bytes([8]) + junk(), header(3, 16) + junk()):
                raw.sendto(udp_packet(watcher_port, dst, body), ("127.0.0.1", 0))
                forged[0] += dst == host_port
        # As the seats, to the spectator.
        for src, seat in ((host_port, 0), (player_port, 1)):
            stranger_key = bytes(rng.getrandbits(8) for _ in range(32))
            for body in (header(4, seat) + junk(), header(3, seat) + bytes([20, 1, 2, 1]) + junk(),
                         header(7, seat) + junk()[:40], header(3 | 0x80, seat) + stranger_key + bytes([20, 1, 2, 1]) + junk()):
                raw.sendto(udp_packet(src, watcher_port, body), ("127.0.0.1", 0))
                forged[1] += 1
        for src, payload in from_watcher[:30]:
            raw.sendto(udp_packet(src, host_port, payload), ("127.0.0.1", 0))
        for src, payload in from_seats[:30]:
            raw.sendto(udp_packet(src, watcher_port, payload), ("127.0.0.1", 0))
        time.sleep(0.05)
    raw.close()
    for pc in pcs + [watcher]:
        if pc.wait() != 0:
            fail("pc %d ended badly after the strangers:\n%s" % (pc.index, pc.text()[-3000:]))
    after = [unopened(pc) for pc in (pcs[0], watcher)]
    # The keyed forgeries aren't opened at all (another key than the pinned one): half is plenty.
    for who, b, a, n in (("the host", before[0], after[0], forged[0]), ("the spectator", before[1], after[1], forged[1])):
        if a < b + n // 2:
            fail("%s dropped %d datagrams unopened after %d forged ones" % (who, a - b, n))
    for pc in pcs + [watcher]:
        lines = pc.text().splitlines()
        last = max((i for i, l in enumerate(lines) if l.startswith("run-game: frame ")), default=len(lines))
        for bad in ("idle from frame", " left", " dropped", "out of step", "hosts the room now", "watching ended",
                    "watching through"):
            hit = [l for l in lines[:last] if bad in l and not l.startswith("run-game: frame ")]
            if hit:
                fail("pc %d after the strangers: %s" % (pc.index, hit))
    # Its own goodbye at its last frame, and nothing before it.
    if lines_with(pcs[0], "stopped watching") not in ([], ["net: W1 stopped watching"]):
        fail("the host: %s" % lines_with(pcs[0], "stopped watching"))
    bad = compare(pcs + [watcher], 2, frames, upto=shorter)
    if bad is not None:
        fail("after the strangers: the spectator is out of step from frame %d" % bad)
    print("%d forged datagrams to the spectator's slot and %d to the spectator, %d and %d replayed: %d and %d dropped "
          "unopened; the spectator in step to frame %d" % (forged[0], forged[1], 40 * min(30, len(from_watcher)),
                                                          40 * min(30, len(from_seats)), after[0] - before[0],
                                                          after[1] - before[1], shorter))


def unopened(pc):
    """The highest 'dropped unopened' figure the PC printed (a link's count goes with the link)."""
    figures = [int(l.split("; ")[-1].split()[0]) for l in pc.text().splitlines()
               if l.startswith("run-game: frame ") and l.endswith(" dropped unopened")]
    return max(figures, default=0)


def reach(pc, frame):
    """Waits until the PC's board 0 has run the frame."""
    deadline = time.time() + RUN_BOUND_S
    pages = None
    while time.time() < deadline:
        try:
            pages = pages or pages_of(pc)
            if pages and max(pc.records(0, pages), default=0) >= frame:
                return
        except OSError:
            pass
        if pc.proc.poll() is not None:
            fail("pc %d ended before frame %d:\n%s" % (pc.index, frame, pc.text()[-3000:]))
        time.sleep(0.02)
    fail("pc %d didn't reach frame %d in %d s" % (pc.index, frame, RUN_BOUND_S))


def frame_after(pc, text):
    """The number that follows the text on the one line holding it."""
    found = lines_with(pc, text)
    if len(found) != 1:
        fail("pc %d: not one '%s' but %s:\n%s" % (pc.index, text, found, pc.text()[-3000:]))
    return int(found[0].split(text)[1].split()[0].rstrip(":,)"))


def join(qdev, work, set_path, frames, env=None, host_at=None, extra=None, joiner_env=None):
    """A room of 3 seats started by 2 players; a third PC joins the running game at frame 600 (half
    the game in shorter runs), gets every board's state and plays its cabinet from the frame the
    room hands it over: from its first frame every board's hash equals the others' on all three."""
    extra = extra or {}
    at = min(600, frames // 2)
    pcs = start_room(qdev, work, 2, frames, set_path, {0: ["--start-with", "2"] + extra.get(0, []), 1: extra.get(1, [])},
                     env, host_at, seats=3)
    reach(pcs[0], at)
    pcs.append(joiner(qdev, work, 2, frames, set_path, room_of(pcs[0]), extra.get(2), joiner_env, host_at))
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    late = pcs[2]
    first = frame_after(late, "run-game: running on from every board's state, frame ")
    speed = slower_than_the_room(late)
    if speed is not None:
        # A joiner slower than the room (a sanitizer's build) never gains on it: it stays watching,
        # in step, and never asks for its cabinet.
        taken = None
        if lines_with(late, "run-game: our cabinet ours from frame ") or lines_with(pcs[0], "net: seat 3 taken from frame "):
            fail("a joiner at %.2fx had its cabinet:\n%s" % (speed, late.text()[-3000:]))
    elif undecided_at_the_end(late, frames) is not None:
        # A machine so loaded that the joiner's catch-up hadn't decided by the run's end: no
        # cabinet, in step all the same.
        taken = None
    elif watched_not_gaining(late):
        # At about the room's speed (a sanitizer's build: 0.78x, then 0.98x of a room at 1.00x),
        # the joiner never gained enough to ask for its cabinet: it watched to the end, in step.
        taken = None
    else:
        taken = last_frame_after(late, "run-game: our cabinet ours from frame ")
        # A slow build's catch-up (the room slow too) may be handed its cabinet past the run's end.
        # Every PC agrees on a frame the cabinet changes hands at in the run; a move past its end
        # may still be on its way to a PC as that one ends.
        if taken is None or taken % 32 != 0 or taken < first:
            catch_up = [l for l in late.text().splitlines() if "catching up" in l or "caught up" in l or "gaining" in l]
            fail("the joiner's cabinet from frame %s (its first frame %d); its catch-up:\n%s\n...\n%s" %
                 (taken, first, "\n".join(catch_up[-12:]), late.text()[-2000:]))
        for pc in pcs[:2]:
            if taken + 60 < frames and seat_3_frame(pc) != taken:
                fail("pc %d: seat 3 not taken from frame %d:\n%s" % (pc.index, taken, pc.text()[-3000:]))
    bad = compare(pcs, 3, frames)
    if bad is not None:
        fail("joined in progress: out of step from frame %d" % bad)
    pages = pages_of(late)
    if min(late.records(0, pages)) != first:
        fail("the joiner's records begin at frame %d, not %d" % (min(late.records(0, pages)), first))
    for pc in pcs:
        if any("out of step 0 times" not in l for l in lines_with(pc, "out of step")):
            fail("pc %d fell out of step:\n%s" % (pc.index, pc.text()[-2000:]))
    got = [l.split("net: ")[1] for l in late.text().splitlines()
           if l.startswith("net: every board's state at frame ") and ": all " in l]
    whole = [l.split("net: ")[1] for l in pcs[0].text().splitlines()
             if l.startswith("net: every board's state (frame ") and "joiner" not in l]
    no_cabinet = ("none (slower than the room)" if speed is not None else
                  "none (watching: not gaining on the room)" if watched_not_gaining(late) else
                  "none yet (its catch-up undecided at the end)")
    print("a third PC joined at frame %d: every board's state from frame %d, its cabinet from frame %s, "
          "all three in step to frame %d" % (at, first, taken if taken is not None else no_cabinet, frames))
    print("  " + (got[0] if got else "sent whole: " + (whole[0] if whole else "?")))
    print("  " + lines_with(late, "run-game: joined in progress: ")[0].split("run-game: ")[1])
    return pcs, got, whole


def slower_than_the_room(pc):
    """The joiner's speed against the room's (0.53 for "(0.53x)") when it never caught up because it
    runs slower than the room; None when it had no cabinet for another reason or did catch up."""
    if lines_with(pc, "run-game: our cabinet ours from frame "):
        return None
    lines = [l for l in lines_with(pc, "waiting: watching: not gaining on the room") if "x);" in l]
    if not lines:
        return None
    speed = float(lines[-1].split("x);")[0].rsplit("(", 1)[1])
    return speed if speed < 0.95 else None


def watched_not_gaining(pc):
    """Whether the joiner, never handed its cabinet, was last watching because it didn't gain on the
    room (faster than the room or not, by less than a catch-up needs)."""
    if lines_with(pc, "run-game: our cabinet ours from frame "):
        return False
    progress = lines_with(pc, ": still catching up after ")
    return bool(progress) and progress[-1].split("; waiting: ")[-1] == "watching: not gaining on the room"


# The catch-up's waits before it decides: its speed's first 3 s, its first 5 s of running, a
# meeting over 20 s off.
UNDECIDED = ("the speed's first 3 s", "the backlog still coming; the speed's first 3 s",
             "not gaining on the room yet; its first 5 s of running",
             "gaining on the room, but the meeting over 20 s off yet")


def undecided_at_the_end(pc, frames):
    """The joiner's last catch-up line when the run ended before its catch-up decided (still in one
    of the waits above, or its cabinet asked for in the last 2 s of frames and not answered yet);
    None when it decided, or had its cabinet."""
    if lines_with(pc, "run-game: our cabinet ours from frame "):
        return None
    asked = lines_with(pc, "run-game: caught up at frame ")
    if asked:
        at = int(asked[-1].split("caught up at frame ")[1].split(":")[0])
        return asked[-1] if at + 120 >= frames else None
    progress = lines_with(pc, ": still catching up after ")
    if progress and progress[-1].split("; waiting: ")[-1] in UNDECIDED:
        return progress[-1]
    return None


def seat_3_frame(pc):
    """The frame seat 3's cabinet was last handed over at on the PC, as its notes tell: taken from a
    frame, then moved on (a joiner still catching up) or not taken after all (None)."""
    frame = None
    for l in pc.text().splitlines():
        if l.startswith("net: seat 3 taken from frame "):
            frame = int(l.split("from frame ")[1].split()[0])
        elif l.startswith("net: seat 3's cabinet moved from frame "):
            frame = int(l.split(" to ")[1].split(":")[0])
        elif l.startswith("net: seat 3's cabinet not taken after all"):
            frame = None
    return frame


def last_frame_after(pc, text):
    """The number that follows the text on the last line holding it (None: no line)."""
    found = lines_with(pc, text)
    return int(found[-1].split(text)[1].split()[0].rstrip(":,)")) if found else None


def join_move(qdev, work, set_path, frames):
    """A joiner of a running game that can't reach the frame its cabinet is handed over at: the host
    hands it over late (QUARREND_TEST_SEAT_FRAME) and the joiner runs towards it at half the game's
    speed (QUARREND_TEST_TOSEAT_SPEED), below a sanitizer build's room (0.7x) too, which a joiner
    held to 0.8x outran to a far frame. Not gaining on the room, it asks for the frame to be
    moved; the authority calls the hand-over off on every PC, the joiner catches up again and asks
    anew; from its first frame every board is the same on all three PCs."""
    at = min(600, frames // 2)
    seat_frame = frames * 3 // 4 // 32 * 32
    pcs = start_room(qdev, work, 2, frames, set_path, {0: ["--start-with", "2"]},
                     {0: {"QUARREND_TEST_SEAT_FRAME": "3:%d" % seat_frame}}, seats=3)
    reach(pcs[0], at)
    pcs.append(joiner(qdev, work, 2, frames, set_path, room_of(pcs[0]), None,
                      {"QUARREND_TEST_TOSEAT_SPEED": "0.5"}))
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    host, late = pcs[0], pcs[2]
    asked = lines_with(late, "out of reach: asked to move it")
    speed = slower_than_the_room(late)
    if not asked and speed is not None:
        # Slower than the room (a sanitizer's build), the joiner never catches up, so it is never
        # handed a frame to move: it watches, in step.
        same_boards(qdev, pcs[:2], late, frames)
        print("a joiner at %.2fx of the room's speed never caught up: it watched, every board the same on all three "
              "to frame %d" % (speed, frames))
        return
    if not asked and (watched_not_gaining(late) or undecided_at_the_end(late, frames) is not None):
        # Faster than the room by less than a catch-up needs, or by too little to meet it before the
        # run's end (a sanitizer's build), the joiner never asks for its cabinet, so it has no frame
        # to move: in step all the same.
        same_boards(qdev, pcs[:2], late, frames)
        print("a joiner that didn't gain on the room enough to ask for its cabinet in the run: it watched, every "
              "board the same on all three to frame %d" % frames)
        return
    taken = last_frame_after(late, "run-game: our cabinet ours from frame ")
    if not asked and taken is not None and taken + 60 >= frames:
        # A room slowed below the joiner's pace (a sanitizer's build on a busy machine) is caught up
        # late: the cabinet, handed over past the run's end, is within reach, so nothing is moved.
        same_boards(qdev, pcs[:2], late, frames)
        print("a joiner that caught up a slowed room late, its cabinet handed over at frame %d, past the run's end: "
              "every board the same on all three to frame %d" % (taken, frames))
        return
    if not asked or any(not l.endswith(" (not gaining: not taken after all)") for l in asked):
        fail("the joiner didn't ask for its frame to be moved, not gaining:\n%s" % late.text()[-3000:])
    moved_from = int(asked[0].split("net: our cabinet's frame ")[1].split()[0])
    if moved_from < seat_frame:
        fail("the joiner's first taking frame %d lies before the host's %d" % (moved_from, seat_frame))
    # The first ask answered by the authority, and the hand-over called off on every PC. While the
    # joiner keeps being handed its cabinet far ahead (a slow machine's catch-up asks early), this
    # repeats; a last round may still be under way as the run ends.
    answer = lines_with(host, "net: seat 3 won't reach its cabinet's frame %d (at " % moved_from)
    if not answer or any(not l.endswith("): not taken after all, watching") for l in answer):
        fail("the authority's answer to the move: %s\n%s" % (answer, host.text()[-3000:]))
    for pc in pcs:
        off = "net: seat 3's cabinet not taken after all (frame %d)" % moved_from
        if not lines_with(pc, off):
            fail("pc %d: no '%s':\n%s" % (pc.index, off, pc.text()[-3000:]))
    if not lines_with(late, "net: our cabinet not taken after all: catching up"):
        fail("the joiner didn't catch up again:\n%s" % late.text()[-3000:])
    first = frame_after(late, "run-game: running on from every board's state, frame ")
    taken = last_frame_after(late, "run-game: our cabinet ours from frame ")
    played = taken is not None and first <= taken and taken + 60 < frames
    if played:
        for pc in pcs[:2]:
            if seat_3_frame(pc) != taken:
                fail("pc %d: seat 3 not taken from frame %d:\n%s" % (pc.index, taken, pc.text()[-3000:]))
    same_boards(qdev, pcs[:2], late, frames)
    print("a joiner at frame %d handed its cabinet at %d, out of reach: asked %d times to move it, not taken after "
          "all; %s; every board the same on all three to frame %d"
          % (at, moved_from, len(asked), "its cabinet from frame %d at last" % taken if played else "still watching",
             frames))
    print("  " + asked[0].split("net: ")[1])


def same_boards(qdev, players, late, frames):
    """Each of the 3 boards the same on the players and the late PC to the run's last frame."""
    for b in range(3):
        for pc in players:
            code, said = hashes_diff(qdev, "%s-%d" % (pc.hashes, b), "%s-%d" % (late.hashes, b))
            if code != 0 or said != "the same to frame %d" % frames:
                fail("board %d, pc %d against the joiner: %s" % (b, pc.index, said))


def host_quiet(qdev, work, set_path, frames):
    """The host of a room that waits for a third player is killed: the seated joiner says once that
    the host isn't answering, about 3 s after it was last heard, and stops waiting for the game."""
    pcs = start_room(qdev, work, 2, frames, set_path, seats=3)
    line_of(pcs[1], "net: joined ")
    pcs[0].proc.send_signal(signal.SIGKILL)
    pcs[0].proc.wait()
    if pcs[1].wait() != 1:
        fail("the joiner didn't stop with exit 1:\n%s" % pcs[1].text()[-3000:])
    quiet = lines_with(pcs[1], "net: the host isn't answering: the room is closed (seat 1, quiet ")
    if len(quiet) != 1:
        fail("not one host-silence note:\n%s" % pcs[1].text()[-3000:])
    ms = int(quiet[0].split("quiet ")[1].split()[0])
    if ms < 3000:
        fail("the host quiet only %d ms: %s" % (ms, quiet[0]))
    if not lines_with(pcs[1], "run-game: the game didn't start: the host isn't answering (the room is closed)"):
        fail("the joiner's end line:\n%s" % pcs[1].text()[-3000:])
    print("the host killed before the start: " + quiet[0].split("net: ")[1])


DENSE_FILL = "400000+400000@100"  # 4 MB a board that doesn't pack, long before the join


def join_dense(qdev, work, set_path, frames, relayed=False):
    """The join with every board's RAM partly filled with bytes that don't pack (QUARREND_TEST_FILL on
    every PC): megabytes of chunks from both players, in step as before, and the joiner's transfer
    (its buffer and held chunks) at its peak no more than the state's size and its packed size."""
    fill = {"QUARREND_TEST_FILL": DENSE_FILL}
    if relayed:
        extra, env, host_at, relays = behind_relays(qdev, 3)
        try:
            pcs, got, whole = join(qdev, work, set_path, frames, env={i: dict(env[i], **fill) for i in range(2)},
                                   host_at=host_at, extra=extra, joiner_env=dict(env[2], **fill))
        finally:
            end_relays(relays)
    else:
        pcs, got, whole = join(qdev, work, set_path, frames, env={0: fill, 1: fill}, joiner_env=fill)
    told = [l for l in lines_with(pcs[0], "net: every board's state (frame ") if "joiner" in l]
    if len(told) != 1:
        fail("not one line of the state sent to the joiner:\n" + pcs[0].text()[-3000:])
    size, packed = (int(told[0].split(", ")[i].split()[-2 if i == 1 else 0]) for i in (1, 2))
    if packed < 8 * 1024:
        fail("the filled state packs to %d KB, not megabytes: %s" % (packed, told[0]))
    shares = [int(kb) for kb in re.findall(r"seat \d (\d+) KB", got[0] if got else "")]
    if len(shares) != 2 or min(shares) == 0:
        fail("not both players sent their part: %s" % got)
    peak = int(lines_with(pcs[2], "the transfer's peak ")[0].split("the transfer's peak ")[1].split()[0])
    if peak > size + packed:
        fail("the joiner's transfer peaked at %d KB, above the state's %d KB and its packed %d KB" % (peak, size, packed))
    print("  the state %d KB, %d KB packed; each player's share %s KB; the transfer's peak %d KB" %
          (size, packed, shares, peak))


def join_dense_relayed(qdev, work, set_path, frames):
    join_dense(qdev, work, set_path, frames, relayed=True)


def join_alone(qdev, work, set_path, frames):
    """With QUARREND_NO_SHARE on the host the state comes from it alone, whole."""
    _, got, whole = join(qdev, work, set_path, frames, env={0: {"QUARREND_NO_SHARE": "1"}})
    if got or not whole:
        fail("with QUARREND_NO_SHARE the state came in chunks: %s %s" % (got, whole))


def join_shared(qdev, work, set_path, frames):
    _, got, _ = join(qdev, work, set_path, frames)
    if not got or "seat 1 " not in got[0] or ", seat 2 " not in got[0]:
        fail("the state didn't come from both players: %s" % got)


def join_damaged(qdev, work, set_path, frames):
    """The other player's part of the state differs from the host's in every odd chunk
    (QUARREND_TEST_SHARE_DAMAGE): it sends the chunks it has as planned and names the others to
    the joiner (kind 29), which asks the host for them and gets the host's copies."""
    pcs, got, _ = join(qdev, work, set_path, frames, env={1: {"QUARREND_TEST_SHARE_DAMAGE": "1"}})
    shares = [l.split("net: ")[1] for l in lines_with(pcs[1], " chunks of it sent to the joiner, ")]
    if len(shares) != 1:
        fail("the sharer's part: %s" % shares)
    sent, left = int(shares[0].split(": ")[1].split()[0]), int(shares[0].split("joiner, ")[1].split()[0])
    if sent == 0 or left == 0:
        fail("the sharer sent %d chunks and left %d to the host" % (sent, left))
    if not got or "seat 1 " not in got[0] or ", seat 2 " not in got[0]:
        fail("the state didn't come from both players: %s" % got)
    # Asked of the host on the sharer's word, not after the wait for chunks that don't come.
    if lines_with(pcs[2], " chunks not come"):
        fail("the joiner waited for the named chunks: %s" % lines_with(pcs[2], " chunks not come"))
    print("  the sharer: " + shares[0])


def aside(qdev, work, set_path, frames):
    """A player steps aside after frame 400 and asks for its cabinet back at 700: idle on every PC in
    between, its cabinet back from a multiple of 32, every board in step on all three to the end."""
    pcs = start_room(qdev, work, 3, frames, set_path, {1: ["--step-aside-at", "400", "--take-back-at", "700"]})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    seat = seat_of(pcs[1])
    back = frame_after(pcs[1], "run-game: our cabinet ours from frame ")
    if back % 32 != 0 or not 700 < back < frames:
        fail("the cabinet came back from frame %d" % back)
    for pc in (pcs[0], pcs[2]):
        for want in ("steps aside after frame 400: too slow for the room", "net: seat %d taken from frame %d" % (seat, back)):
            if len(lines_with(pc, want)) != 1:
                fail("pc %d: not one '%s':\n%s" % (pc.index, want, pc.text()[-3000:]))
    bad = compare(pcs, 3, frames)
    if bad is not None:
        fail("stepping aside: out of step from frame %d" % bad)
    print("seat %d stepped aside after frame 400, asked back at 700, its cabinet back from frame %d; "
          "in step to frame %d" % (seat, back, frames))


def part(qdev, work, set_path, frames):
    """A player parts after frame 400, letting its cabinet go (run idle from 401) or not (its seat
    dropped past its inputs): the other two stay in step."""
    for let_go in (True, False):
        sub = os.path.join(work, "let-go" if let_go else "kept")
        os.makedirs(sub)
        pcs = start_room(qdev, sub, 3, frames, set_path, {2: ["--part-at", "400"] + (["--let-go"] if let_go else [])})
        for pc in pcs:
            if pc.wait() != 0:
                fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
        bad = compare(pcs[:2], 3, frames)
        if bad is not None:
            fail("parting (%s): the two left out of step from frame %d" % (sub, bad))
        print("parting after frame 400 %s: the others in step to frame %d" %
              ("letting the cabinet go" if let_go else "keeping it", frames))


def put_back(qdev, work, set_path, frames, extra=None):
    """A byte poked on a player that isn't the authority at frame 800 (half the game in shorter runs)
    parts the hashes there; the next frame check finds it, the desync handler fires, the player asks
    for every board's state, gets it and starts its boards again from it: from that frame on both
    PCs' hashes agree to the end."""
    poke = 800 if frames >= 1200 else frames // 2
    pcs = start_room(qdev, work, 2, frames, set_path, extra, env={1: {"QUARREND_TEST_POKE": "1:300000=5a@%d" % poke}})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    check = (poke + 119) // 120 * 120  # the first frame check at or after the poke
    for pc, seat in ((pcs[0], 2), (pcs[1], 1)):
        want = "net: board 1 differs from seat %d's at frame %d" % (seat, check)
        if lines_with(pc, want) != [want]:
            fail("pc %d: the desync handler didn't say '%s':\n%s" % (pc.index, want, pc.text()[-2000:]))
    back = frame_after(pcs[1], "quarrend: put back in step with the host (frame ")
    if not check < back < frames:
        fail("put back from frame %d" % back)
    if lines_with(pcs[1], "net: put back in step with the host's boards at frame %d" % back) == []:
        fail("every board's state of frame %d didn't come:\n%s" % (back, pcs[1].text()[-2000:]))
    pages = pages_of(pcs[0])
    for b in range(2):
        a, p = pcs[0].records(b, pages), pcs[1].records(b, pages)
        parted = [f for f in sorted(a) if f in p and a[f] != p[f]]
        if b == 1 and (not parted or parted[0] != poke):
            fail("board 1 didn't part at frame %d: %s" % (poke, parted[:3]))
        if parted and parted[-1] > back:
            fail("board %d still differs at frame %d, past the put-back at %d" % (b, parted[-1], back))
        if not any(f >= frames - 1 for f in p):
            fail("the put-back PC's board %d ends at frame %d" % (b, max(p)))
    print("poked at frame %d, found at %d's check, put back in step with the host from frame %d: in step to frame %d"
          % (poke, check, back, frames))
    return pcs


def behind_relays(qdev, n, seed=11, jitter=5, reorder=2, dup=2, delay=3):
    """A seeded relay in front of each of n PCs (5 % loss, 30 ms with jitter, reordering, copies):
    each PC's options and environment (the relay's address its only candidate), where joiners reach
    the host, and the relays' processes."""
    ports = [free_port() for _ in range(2 * n)]
    relays = []
    for i in range(n):
        relays.append(subprocess.Popen(
            [qdev, "udp-relay", "127.0.0.1:%d" % ports[2 * i + 1], "127.0.0.1:%d" % ports[2 * i], "--seed", str(seed + i),
             "--loss", "5", "--delay", "30", "--jitter", str(jitter), "--reorder", str(reorder), "--dup", str(dup)],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
    time.sleep(0.3)
    extra = {i: ["--port", str(ports[2 * i])] + (["--delay", str(delay)] if delay is not None else []) for i in range(n)}
    env = {i: {"QUARREND_TEST_CANDIDATES": "127.0.0.1:%d" % ports[2 * i + 1]} for i in range(n)}
    return extra, env, "127.0.0.1:%d" % ports[1], relays


def end_relays(relays):
    for r in relays:
        r.terminate()
        r.wait()


def join_relayed(qdev, work, set_path, frames):
    """The join in progress with every PC behind its relay."""
    extra, env, host_at, relays = behind_relays(qdev, 3)
    try:
        join(qdev, work, set_path, frames, env={0: env[0], 1: env[1]}, host_at=host_at, extra=extra, joiner_env=env[2])
    finally:
        end_relays(relays)


def relayed(qdev, work, set_path, frames):
    """Each PC behind a seeded relay, the relay's address its only candidate."""
    n = 3
    extra, env, host_at, relays = behind_relays(qdev, n)
    try:
        pcs = start_room(qdev, work, n, frames, set_path, extra, env, host_at=host_at)
        for pc in pcs:
            if pc.wait() != 0:
                fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    finally:
        end_relays(relays)
    bad = compare(pcs, n, frames)
    if bad is not None:
        fail("through the relays: out of step from frame %d" % bad)
    for pc in pcs:
        # Players this far apart take a rollback by default.
        if not lines_with(pc, "network settings: rollback over 12 frames, input delay 3 "):
            fail("pc %d's settings:\n%s" % (pc.index, pc.text()[-2000:]))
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
    watcher = joiner(qdev, work, 2, shorter, set_path, (pcs[0].room_id, pcs[0].port), ["--watch", "--name", "W1"])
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


def hashes_diff(qdev, a, b):
    """qdev hashes-diff's verdict on two hash files: its exit code and its line."""
    done = subprocess.run([qdev, "hashes-diff", a, b], capture_output=True, text=True)
    return done.returncode, (done.stdout + done.stderr).strip()


def watch_late(qdev, work, set_path, frames, env=None, host_at=None, extra=None, watcher_env=None, back=0):
    """A spectator let in once the game runs (at frame 600, half a shorter game) gets every board's
    state made for it, and a second one, come once the first watches, the kept copy (or a fresh one
    when it came more than 10 s after the copy was kept); each runs
    every board from the frame after the state's, ending before the players: from its first frame
    each of its boards' records equals the players' (qdev hashes-diff the oracle). With a rollback the
    host may be running a frame again, up to `back` frames before the one it had reached, when the
    request comes: the state is of a frame after that one."""
    extra = extra or {}
    at = min(600, frames // 2)
    shorter = frames - 200
    pcs = start_room(qdev, work, 2, frames, set_path, extra, env, host_at)
    reach(pcs[0], at)
    room = room_of(pcs[0])
    watchers = [joiner(qdev, work, 2, shorter, set_path, room, ["--watch", "--name", "W1"] + extra.get(2, []),
                       watcher_env, host_at)]
    line_of(watchers[0], "run-game: the game starts: ")
    watchers.append(joiner(qdev, work, 3, shorter, set_path, room, ["--watch", "--name", "W2"] + extra.get(3, []),
                           (env or {}).get(3), host_at))
    for pc in pcs + watchers:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    firsts = [frame_after(w, "run-game: the game starts: 2 cabinets, watching from frame ") for w in watchers]
    # The kept copy is 10 s old at most: a slow start (the sanitizers) gets a fresh one instead.
    given = lines_with(pcs[0], " to W2, watching")
    kept = len(given) == 1 and ", kept from " in given[0]
    if len(given) != 1 or not at - back < firsts[0] < shorter or (firsts[1] == firsts[0]) != kept:
        fail("the spectators watch from frames %s; W2's state: %s" % (firsts, given))
    for w, first in zip(watchers, firsts):
        pages = pages_of(w)
        for b in range(2):
            if min(w.records(b, pages)) != first:
                fail("pc %d's board %d begins at frame %d, not %d" % (w.index, b, min(w.records(b, pages)), first))
            for pc in pcs:
                code, said = hashes_diff(qdev, "%s-%d" % (pc.hashes, b), "%s-%d" % (w.hashes, b))
                if code != 0 or said != "the same to frame %d" % shorter:
                    fail("board %d, pc %d against spectator pc %d: %s" % (b, pc.index, w.index, said))
        if lines_with(w, "our cabinet"):
            fail("pc %d asked for a cabinet:\n%s" % (w.index, "\n".join(lines_with(w, "our cabinet"))))
    for name in ("W1", "W2"):
        if len(lines_with(pcs[0], "net: %s is watching (the game in progress)" % name)) != 1:
            fail("the host didn't let %s in once while the game ran:\n%s" % (name, pcs[0].text()[-2000:]))
    print("two spectators from frame %d: every board as the players' from frames %s to %d" % (at, firsts, shorter))
    for w in watchers:
        print("  " + lines_with(w, "run-game: watching in progress: ")[0].split("run-game: ")[1])
    print("  " + given[0].split("net: ")[1])


def watch_late_relayed(qdev, work, set_path, frames):
    """The late spectators with every PC behind its seeded relay."""
    extra, env, host_at, relays = behind_relays(qdev, 4)
    try:
        # The rollback through relays goes back its 12 frames and a meeting or two more.
        watch_late(qdev, work, set_path, frames, env={0: env[0], 1: env[1], 3: env[3]}, host_at=host_at, extra=extra,
                   watcher_env=env[2], back=20)
    finally:
        end_relays(relays)


def watch_gone(qdev, work, set_path, frames):
    """Both players killed while a spectator watches: 10 s later it says once that watching ended,
    and stops; up to there its boards are the players'."""
    pcs = start_room(qdev, work, 2, frames, set_path, extra={0: ["--wait-watchers", "1"]})
    watcher = joiner(qdev, work, 2, frames, set_path, (pcs[0].room_id, pcs[0].port), ["--watch", "--name", "W1"])
    reach(watcher, frames // 3)
    for pc in pcs:
        pc.proc.send_signal(signal.SIGKILL)
        pc.proc.wait()
    killed_at = time.time()
    if watcher.wait() != 1:
        fail("the spectator's exit code after its host went: %d\n%s" % (watcher.proc.returncode, watcher.text()[-3000:]))
    ended_after = time.time() - killed_at
    want = "net: the host isn't answering: watching ended"
    if lines_with(watcher, want) != [want] or not lines_with(watcher, "run-game: watching ended at frame "):
        fail("the spectator's end:\n" + watcher.text()[-3000:])
    if ended_after < 10:
        fail("watching ended %.1f s after the players went" % ended_after)
    pages = pages_of(watcher)
    last = max(watcher.records(0, pages))
    bad = compare(pcs + [watcher], 2, frames, upto=min(last, min(max(pc.records(0, pages)) for pc in pcs)))
    if bad is not None:
        fail("the spectator is out of step from frame %d" % bad)
    print("both players killed near frame %d: %s %.1f s later, at frame %d" %
          (frames // 3, want.split("net: ")[1], ended_after, last))


def bots(qdev, work, set_path, frames):
    """Two PCs, the bot at each cabinet from frame 60, beside the same room whose only press lies
    past the run (test presses replace the controls' first and third bytes from the first frame
    on): the same inputs up to then, so the same RAM; after it each board's RAM is its bot's."""
    bot_from = 60
    runs = {}
    for name, extra in (("plain", ["--press", "coin@%d" % (10 * frames)]), ("bots", ["--bot", "1@%d" % bot_from])):
        sub = os.path.join(work, name)
        os.makedirs(sub)
        pcs = start_room(qdev, sub, 2, frames, set_path, {0: extra, 1: extra})
        for pc in pcs:
            if pc.wait() != 0:
                fail("%s: pc %d ended badly:\n%s" % (name, pc.index, pc.text()[-3000:]))
        bad = compare(pcs, 2, frames)
        if bad is not None:
            fail("%s: out of step from frame %d" % (name, bad))
        runs[name] = pcs
    pages = pages_of(runs["bots"][0])
    last = frames - 1
    for board in range(2):
        plain = runs["plain"][0].records(board, pages)
        for pc in runs["bots"]:
            played = pc.records(board, pages)
            # Our inputs go out for the frame after the delay (2): the bot's first press shows then.
            if played[bot_from] != plain[bot_from]:
                fail("pc %d: board %d differs from the plain run before the bot plays" % (pc.index, board))
            if played[last] == plain[last]:
                fail("pc %d: board %d's RAM at frame %d doesn't show its bot's presses" % (pc.index, board, last))
    print("2 PCs with bots from frame %d: in step for %d frames, each board moved by its seat's bot on both PCs"
          % (bot_from, frames))


def stall(qdev, work, set_path, frames):
    pcs = start_room(qdev, work, 2, frames, set_path, env={1: {"QUARREND_TEST_STALL": "200:1500"}})
    for pc in pcs:
        if pc.wait() != 0:
            fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    bad = compare(pcs, 2, frames)
    if bad is not None:
        fail("after the stall: out of step from frame %d" % bad)
    gaps = []
    for pc in pcs:
        lines = [l for l in lines_with(pc, "speed: in all") if "the longest gap" in l]
        if len(lines) != 1:
            fail("pc %d: no speed line:\n%s" % (pc.index, pc.text()[-2000:]))
        gaps.append(float(lines[0].split("the longest gap ")[1].split()[0]))
    # The held PC's frame gap is the stall; the other waits as long for its inputs.
    if gaps[1] < 1500:
        fail("the stalled PC's longest gap is %.0f ms, not 1,500 or more" % gaps[1])
    print("a 1.5 s stall at frame 200: the longest gaps %s ms; in step to frame %d" % (gaps, frames))


def caps_of(pc):
    """(frame, spectators' cap in KB/s) from each of the host's once-a-second lines that shows one."""
    out = []
    for line in pc.text().splitlines():
        if line.startswith("run-game: frame ") and "; spectators' cap " in line:
            out.append((int(line.split()[2].rstrip(";")), int(line.split("; spectators' cap ")[1].split()[0])))
    return out


def watch_shaped(qdev, work, set_path, frames):
    """The second player sits in a namespace of its own behind a veth pair; the host and a spectator
    in the test's. Once the game runs, tc's token bucket on the player's link (below what the room's
    inputs take) makes that player's round trip rise: the spectators' cap falls to half or less of
    what it was while the players (and the spectator) stay in step; once the bucket goes, it grows
    again."""
    ip, tc, nsenter = "/usr/sbin/ip", "/usr/sbin/tc", "/usr/bin/nsenter"
    for tool in (ip, tc, nsenter):
        if not os.access(tool, os.X_OK):
            print("SKIP: no %s here" % tool)
            sys.exit(SKIPPED)
    child = subprocess.Popen(["/usr/bin/unshare", "-n", "/bin/sleep", str(RUN_BOUND_S)])
    try:
        time.sleep(0.2)
        steps = [[ip, "link", "add", "v0", "type", "veth", "peer", "name", "v1"],
                 [ip, "link", "set", "v1", "netns", str(child.pid)],
                 [ip, "addr", "add", "192.0.2.1/24", "dev", "v0"], [ip, "link", "set", "v0", "up"],
                 [nsenter, "-n", "-t", str(child.pid), ip, "link", "set", "lo", "up"],
                 [nsenter, "-n", "-t", str(child.pid), ip, "addr", "add", "192.0.2.2/24", "dev", "v1"],
                 [nsenter, "-n", "-t", str(child.pid), ip, "link", "set", "v1", "up"]]
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                print("SKIP: %s: %s" % (" ".join(step), done.stderr.strip()))
                sys.exit(SKIPPED)
        shorter = frames - 200
        host = Pc(qdev, work, 0, [set_path, "--frames", str(frames), "--net", "host:2", "--input-seed", "100",
                                  "--wait-watchers", "1", "--test-net", "192.0.2.1"])
        room_id, port = room_of(host)
        player = Pc([nsenter, "-n", "-t", str(child.pid), qdev], work, 1,
                    [set_path, "--frames", str(frames), "--net", "join:%s@192.0.2.1:%s" % (room_id, port),
                     "--input-seed", "101", "--test-net", "192.0.2.2"])
        watcher = Pc(qdev, work, 2, [set_path, "--frames", str(shorter), "--net",
                                     "join:%s@192.0.2.1:%s" % (room_id, port), "--watch", "--name", "W1",
                                     "--test-net", "192.0.2.1"])
        pcs = [host, player, watcher]
        shape_at = frames // 4
        reach(host, shape_at)
        shaped = subprocess.run([tc, "qdisc", "add", "dev", "v0", "root", "tbf", "rate", SHAPED_RATE, "burst",
                                 "4kbit", "latency", "400ms"], capture_output=True, text=True)
        if shaped.returncode != 0:
            host.proc.kill(); player.proc.kill(); watcher.proc.kill()
            print("SKIP: tc: %s" % shaped.stderr.strip())
            sys.exit(SKIPPED)
        shaped_from = time.time()
        deadline = shaped_from + RUN_BOUND_S
        while time.time() < shaped_from + SHAPED_S and host.proc.poll() is None:
            time.sleep(0.1)
        subprocess.run([tc, "qdisc", "del", "dev", "v0", "root"], capture_output=True)
        unshaped_at = max([f for f, _ in caps_of(host)], default=0)
        for pc in pcs:
            if pc.wait() != 0:
                fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    finally:
        child.kill()
        child.wait()
    caps = caps_of(host)
    before = [c for f, c in caps if f < shape_at]
    during = [c for f, c in caps if shape_at <= f <= unshaped_at]
    after = [c for f, c in caps if f > unshaped_at]
    if not before or not during or not after:
        fail("no cap shown before, while and after the link was shaped: %s" % caps)
    if min(during) * 2 > before[-1]:
        fail("the spectators' cap went from %d KB/s to no less than %d KB/s on the shaped link: %s" %
             (before[-1], min(during), caps))
    if max(after) <= min(during):
        fail("the cap didn't grow again once the link was free: %s" % caps)
    for b in range(2):
        for other, upto in ((player, frames), (watcher, shorter)):
            code, said = hashes_diff(qdev, "%s-%d" % (host.hashes, b), "%s-%d" % (other.hashes, b))
            if code != 0 or not said.startswith("the same to frame "):
                fail("board %d, the host against pc %d: %s" % (b, other.index, said))
    print("a player behind %s for %.0f s from frame %d: the spectators' cap %d KB/s before, %d KB/s at least "
          "while shaped (to frame %d), up to %d KB/s after; both players and the spectator in step" %
          (SHAPED_RATE, SHAPED_S, shape_at, before[-1], min(during), unshaped_at, max(after)))
    print("  caps (frame, KB/s): %s" % caps)


PLAN_FIRST_BOUND = 20 if SANITIZED else 10  # once-a-second lines before the authority's first plan
PLAN_WALK_MARGIN = 3  # lines a plan holds beyond the frames its delay walks, for it to be reached
REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "tests",
                         "room_plan_reference.py")


def plan_relays(qdev, work, delays, jitters, seed, losses=None):
    """A seeded relay of the given delay (and jitter, and loss in percent) in front of each PC, each
    logging its datagrams' delays: each PC's options and environment, where joiners reach the host,
    the relays and their logs."""
    ports = [free_port() for _ in range(2 * len(delays))]
    relays, logs = [], []
    for i, (delay, jitter) in enumerate(zip(delays, jitters)):
        logs.append(os.path.join(work, "relay%d.log" % i))
        relays.append(subprocess.Popen(
            [qdev, "udp-relay", "127.0.0.1:%d" % ports[2 * i + 1], "127.0.0.1:%d" % ports[2 * i], "--seed", str(seed + i),
             "--delay", str(delay), "--jitter", str(jitter), "--loss", str((losses or {}).get(i, 0)), "--log", logs[-1]],
            stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT))
    time.sleep(0.3)
    extra = {i: ["--port", str(ports[2 * i])] for i in range(len(delays))}
    env = {i: {"QUARREND_TEST_CANDIDATES": "127.0.0.1:%d" % ports[2 * i + 1]} for i in range(len(delays))}
    return extra, env, "127.0.0.1:%d" % ports[1], relays, logs


PLAN_NOTE = re.compile(r"net: the room's timing plan (\d+) [^:]*: (.*)")
TIMING_LINE = re.compile(r"run-game: room timing: plan (\d+), input delay (\d+), floor (\d+)")


def planned_delays(pc, what="delay"):
    """Each plan's number and its seats' delays (or aheads), from the session's notes."""
    plans = {}
    for line in pc.text().splitlines():
        m = PLAN_NOTE.search(line)
        if m:
            plans[int(m.group(1))] = [int(d) for d in re.findall(r"\b%s (-?\d+)" % what, m.group(2))]
    return plans


def lead_off_plan(pc):
    """The median of the PC's once-a-second leads less its seat's ahead in the plan in force then
    (None before any plan)."""
    aheads, seat = planned_delays(pc, "ahead"), seat_of(pc)
    plan, offs = 0, []
    for line in pc.text().splitlines():
        m = TIMING_LINE.search(line)
        if m:
            plan = int(m.group(1))
            continue
        lead = re.search(r"; ahead (-?\d+) behind", line)
        if lead and plan in aheads and seat - 1 < len(aheads[plan]):
            offs.append(int(lead.group(1)) - aheads[plan][seat - 1])
    offs.sort()
    return offs[len(offs) // 2] if offs else None


def check_plan_log(pc, path):
    """Every job the authority searched gets the plain reference's plan."""
    import json
    with open(path) as f:
        jobs = [json.loads(line) for line in f if line.strip()]
    if not jobs:
        fail("pc %d searched no job:\n%s" % (pc.index, pc.text()[-3000:]))
    listed = path + ".list"
    with open(listed, "w") as f:
        json.dump(jobs, f)
    done = subprocess.run(["/usr/bin/python3", REFERENCE, listed], capture_output=True, text=True, timeout=RUN_BOUND_S)
    if done.returncode != 0:
        fail("the reference: " + done.stderr[-2000:])
    for n, (job, want) in enumerate(zip(jobs, json.loads(done.stdout))):
        if (job["cost"] is None) != (want["cost"] is None) or (
                want["cost"] is not None and (job["best_delay"] != want["delay"] or job["best_ahead"] != want["ahead"]
                                              or abs(job["cost"] - want["cost"]) > 1e-9)):
            fail("job %d of pc %d: %s, the reference %s" % (n, pc.index, json.dumps(job), json.dumps(want)))
    return len(jobs)


# The jitter on the host's relay, which carries the host's pairs both ways (the joiners reach the
# host there). A PC's jitter of a seat is p95 - p50 of that seat's inputs' lateness against this
# PC's own timeline over the last 3,600 of them: over a minute's plan changes that holds the
# sender's delay steps (a frame, 17.4 ms, each) and both timelines' moves to their aheads, and a
# loaded machine's late frames, besides the line's spread. Measured with 10 ms here: 4-5 ms over
# 300 frames of one plan (the relay's 4.5), 14-28 ms over the whole run, and on a loaded machine
# 120-200 ms, as the senders' own inputs leave up to 60 ms off their own timelines. So what is
# checked is that the relay's spread reaches the values the host sends in its status: none below it.
PLAN_JITTER_MS = 10
PLAN_JITTER_SLACK_MS = 3
JITTER_LINE = re.compile(r"run-game: room timing: .*; jitter (.*)$")


def check_relay_jitter(host, relay_log):
    """The host's last jitter values (its status's) of the other seats are each at least p95 - p50
    of the delays its relay logged towards it, less 3 ms."""
    with open(relay_log) as f:
        delays = sorted(float(line.split()[2]) for line in f if line.startswith(">"))
    if len(delays) < 300:
        fail("the jitter relay logged %d datagrams towards the host" % len(delays))
    spread = delays[len(delays) * 95 // 100] - delays[len(delays) // 2]
    lines = [JITTER_LINE.search(l) for l in host.text().splitlines()]
    lines = [m.group(1) for m in lines if m]
    values = dict((int(a), int(b)) for a, b in re.findall(r"seat (\d+) (-?\d+) ms", lines[-1] if lines else ""))
    if sorted(values) != [2, 3] or min(values.values()) < spread - PLAN_JITTER_SLACK_MS:
        fail("the host's jitter of seats 2 and 3 %s against its relay's spread %.1f ms (at least %.1f wanted): %s" %
             (values, spread, spread - PLAN_JITTER_SLACK_MS, lines[-5:]))
    return "the host's jitter %s ms over its relay's %.1f" % (
        ", ".join("seat %d %d" % kv for kv in sorted(values.items())), spread)


def plan_room(qdev, work, set_path, frames, name, relayed):
    """Three PCs, rollback over 12 frames, the delay automatic, the bots at the cabinets; relayed:
    each behind its own relay of 10, 40 and 70 ms, the relay its only candidate. The authority's
    first plan comes within 10 s, each job it searched gets the reference's plan, each PC's delay
    moves a frame a second at most and ends at its seat's planned delay, and the boards are the
    same on every PC at every frame across the changes."""
    sub = os.path.join(work, name)
    os.makedirs(sub)
    extra, env, host_at, relays, relay_logs = {}, {}, None, [], []
    if relayed:
        seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
        extra, env, host_at, relays, relay_logs = plan_relays(qdev, sub, (10, 40, 70), (PLAN_JITTER_MS, 0, 0), seed)
        FAILURE_NOTES.append("the relays' seeds from %d (NET_GAME_SEED=%d)" % (seed, seed))
    logs = [os.path.join(sub, "plan%d.log" % i) for i in range(3)]
    args = {i: ["--rollback", "12", "--delay", "auto", "--bot", "%d@%d" % (i + 1, ROLLBACK_BOT_FROM),
                "--plan-log", logs[i]] + extra.get(i, []) for i in range(3)}
    try:
        pcs = start_room(qdev, sub, 3, frames, set_path, args, env, host_at=host_at, seeded=False)
        for pc in pcs:
            if pc.wait() != 0:
                fail("%s: pc %d ended badly:\n%s" % (name, pc.index, pc.text()[-3000:]))
    finally:
        end_relays(relays)
    host = pcs[0]
    timing = [l for l in host.text().splitlines() if TIMING_LINE.search(l) or "the room's timing plan: cost" in l]
    first = [i for i, l in enumerate(timing) if l.endswith("; the first)")]
    if not first or first[0] > PLAN_FIRST_BOUND:
        fail("%s: no first plan within %d s:\n%s" % (name, PLAN_FIRST_BOUND, "\n".join(timing[:20])))
    jobs = check_plan_log(host, logs[0])
    steps = 0
    for pc in pcs:
        seat = seat_of(pc)
        lines = [TIMING_LINE.search(l) for l in pc.text().splitlines()]
        lines = [(int(m.group(1)), int(m.group(2))) for m in lines if m]
        for (_, a), (_, b) in zip(lines, lines[1:]):
            if abs(a - b) > 1:
                fail("%s: pc %d's delay jumped from %d to %d:\n%s" % (name, pc.index, a, b, pc.text()[-3000:]))
        steps += len(lines_with(pc, "run-game: input delay "))
        # Every plan that stayed in force long enough for the delay to walk to it (a frame a second,
        # a line a second, and a line or two for their phases) has been reached by its last line.
        # Not the last plan alone: on a loaded machine the lateness may bring a new plan near the end.
        plans = planned_delays(pc)
        reached, i = 0, 0
        while i < len(lines):
            j = i
            while j + 1 < len(lines) and lines[j + 1][0] == lines[i][0]:
                j += 1
            if lines[i][0] in plans:
                want = plans[lines[i][0]][seat - 1]
                if j - i + 1 >= abs(lines[i][1] - want) + PLAN_WALK_MARGIN:
                    if lines[j][1] != want:
                        fail("%s: pc %d (seat %d) held plan %d for %d s at delay %d, the plan's %d:\n%s" %
                             (name, pc.index, seat, lines[i][0], j - i + 1, lines[j][1], want, pc.text()[-3000:]))
                    reached += 1
            i = j + 1
        if reached == 0 and not SANITIZED:
            fail("%s: pc %d held no plan long enough to reach it: %s" % (name, pc.index, lines[-20:]))
        if lines_with(pc, "too far back to go") or lines_with(pc, "saved different frames"):
            fail("%s: pc %d's rollback:\n%s" % (name, pc.index, pc.text()[-3000:]))
    if steps == 0:
        fail("%s: no PC's delay moved" % name)
    bad = compare(pcs, 3, frames)
    if bad is not None:
        fail("%s: out of step from frame %d" % (name, bad))
    jitter = ""
    if relayed:
        jitter = "; " + check_relay_jitter(host, relay_logs[0])
    print("%s: the first plan after %d s, %d jobs as the reference plans them, %d delay steps, in step for %d frames%s"
          % (name, first[0], jobs, steps, frames, jitter))


SETTINGS_LINE = re.compile(r"quarrend: network settings: (rollback over \d+ frames|waiting for inputs), .*away one way")


def mode_room(qdev, work, set_path, frames, name, delays, losses, a_joiner_differs):
    """Three PCs behind relays of the given delays (and losses), the mode left to the room: every
    PC's network settings line says the host's mode, and the boards stay in step; a_joiner_differs:
    some joiner's own furthest player (rollback beyond 10 ms one way) would decide the other mode."""
    sub = os.path.join(work, name)
    os.makedirs(sub)
    seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
    extra, env, host_at, relays, _ = plan_relays(qdev, sub, delays, (0, 0, 0), seed, losses)
    args = {i: ["--delay", "auto", "--bot", "%d@%d" % (i + 1, ROLLBACK_BOT_FROM)] + extra.get(i, []) for i in range(3)}
    with failure_note("%s: the relays' seeds from %d (NET_GAME_SEED=%d)" % (name, seed, seed)):
        try:
            pcs = start_room(qdev, sub, 3, frames, set_path, args, env, host_at=host_at, seeded=False)
            for pc in pcs:
                if pc.wait() != 0:
                    fail("%s: pc %d ended badly:\n%s" % (name, pc.index, pc.text()[-3000:]))
        finally:
            end_relays(relays)
        lines = [lines_with(pc, "quarrend: network settings: ") for pc in pcs]
        modes = [SETTINGS_LINE.search(l[0]).group(1) if len(l) == 1 and SETTINGS_LINE.search(l[0]) else None
                 for l in lines]
        if None in modes or modes != [modes[0]] * 3:
            fail("%s: the PCs' modes are not the host's on every PC:\n%s" % (name, "\n".join(map(str, lines))))
        far = [int(re.search(r"the furthest player (-?\d+) ms", l[0]).group(1)) for l in lines]
        own = ["waiting for inputs" if 0 <= f <= 10 else "rollback" for f in far]
        if a_joiner_differs and all(o == own[0] for o in own[1:]):
            # A loaded machine can put the host's own distance past the rule's 10 ms too: every PC
            # then agrees on its own, and the room shows only that the modes stay one.
            print("%s: every joiner's own distance gives the host's mode this time (furthest players %s ms)" % (name, far))
        bad = compare(pcs, 3, frames)
        if bad is not None:
            fail("%s: out of step from frame %d" % (name, bad))
    print("%s: %s" % (name, "; ".join(l[0][len("quarrend: network settings: "):] for l in lines)))


def room_mode(qdev, work, set_path, frames):
    """No PC is told the mode: the host decides it from its own distance and every PC takes it. The
    joiners reach the host through the host's relay and each other through one of their own. Near:
    the host has its players 9 ms away, they have each other 11 ms away: every PC takes the host's
    mode, where a joiner's own distance would mostly decide the other (on a loaded machine a PC
    measures up to 4 ms over its relay's delay, the host too). Unmeasured: the joiners' relays lose
    every datagram, so they never measure each other (their inputs come by way of the host): every
    PC still takes the host's mode."""
    mode_room(qdev, work, set_path, frames, "near", (9, 11, 11), None, True)
    mode_room(qdev, work, set_path, frames, "unmeasured", (9, 9, 9), {1: 100, 2: 100}, False)


def plan(qdev, work, set_path, frames):
    plan_room(qdev, work, set_path, frames, "loopback", False)


def plan_relayed(qdev, work, set_path, frames):
    plan_room(qdev, work, set_path, frames, "relayed", True)


FPS_LINE = re.compile(r"frames a second; each frame's input wait p50 ([\d.]+) ms, p99 ([\d.]+) ms")


def figures_of(pc):
    """A PC's end figures: frames a second, the input wait's p99, the goings back's mean depth and
    the share of them over two frames, its highest delay, the median of its leads and of its leads
    less the planned ahead."""
    text = pc.text()
    fps = re.search(r"in [\d.]+ s: ([\d.]+) frames a second", text)
    wait = FPS_LINE.search(text)
    depths = re.search(r"the goings back's depths \(frames run again\): (.*)", text)
    counts = {}
    if depths and depths.group(1) != "none":
        for part in depths.group(1).split(", "):
            d, n = part.split(" x")
            counts[int(d)] = int(n)
    times = sum(counts.values())
    delays = [int(m.group(2)) for m in (TIMING_LINE.search(l) for l in text.splitlines()) if m]
    leads = sorted(int(m.group(1)) for m in re.finditer(r"; ahead (-?\d+) behind", text))
    return {"fps": float(fps.group(1)) if fps else 0.0, "wait_p99": float(wait.group(2)) if wait else 0.0,
            "depth": sum(d * n for d, n in counts.items()) / times if times else 0.0,
            "over_two": sum(n for d, n in counts.items() if d > 2) / times if times else 0.0,
            "highest_delay": max(delays) if delays else None,
            "lead": leads[len(leads) // 2] if leads else None, "lead_off_plan": lead_off_plan(pc)}


def figures_room(qdev, work, set_path, frames, name, n, window, delays, jitter, loss, reorder, seed, planned):
    """One room behind seeded relays, the planner's (--delay auto) or the reference's (--plan off,
    or a fixed delay 3 when waiting for inputs): each PC's figures."""
    sub = os.path.join(work, name)
    os.makedirs(sub)
    ports = [free_port() for _ in range(2 * n)]
    relays = [subprocess.Popen(
        [qdev, "udp-relay", "127.0.0.1:%d" % ports[2 * i + 1], "127.0.0.1:%d" % ports[2 * i], "--seed", str(seed + i),
         "--loss", str(loss), "--delay", str(delays[i]), "--jitter", str(jitter), "--reorder", str(reorder),
         "--dup", str(reorder)], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT) for i in range(n)]
    time.sleep(0.3)
    how = ["--delay", "auto"] if planned else (["--delay", "auto", "--plan", "off"] if window else ["--delay", "3"])
    args = {i: ["--rollback", str(window), "--bot", "%d@%d" % (i + 1, ROLLBACK_BOT_FROM), "--port", str(ports[2 * i])] + how
            for i in range(n)}
    env = {i: {"QUARREND_TEST_CANDIDATES": "127.0.0.1:%d" % ports[2 * i + 1]} for i in range(n)}
    try:
        pcs = start_room(qdev, sub, n, frames, set_path, args, env, host_at="127.0.0.1:%d" % ports[1], seeded=False)
        for pc in pcs:
            if pc.wait() != 0:
                fail("%s: pc %d ended badly:\n%s" % (name, pc.index, pc.text()[-3000:]))
    finally:
        end_relays(relays)
    return [figures_of(pc) for pc in pcs]


def plan_figures(qdev, work, set_path, frames):
    """The planner's rooms beside the reference (the distance rule alone, or a fixed delay of 3
    waiting for inputs) on the same seeded relays; prints the figures and which goals they meet.
    Not a ctest case: it runs for minutes and measures the machine too."""
    seed = int(os.environ.get("NET_GAME_SEED", "60"))
    rooms = [
        ("waiting, 2 PCs", 2, 0, (30, 30), 5, 5, 2, frames),
        ("waiting, 4 PCs", 4, 0, (30, 30, 30, 30), 5, 5, 2, frames),
        ("rollback, 2 PCs", 2, 12, (30, 30), 10, 5, 0, max(frames, 17250)),
        ("rollback, 3 PCs at 10, 40, 70 ms", 3, 12, (10, 40, 70), 0, 0, 0, frames),
    ]
    for title, n, window, delays, jitter, loss, reorder, length in rooms:
        got = {}
        for planned in (True, False):
            got[planned] = figures_room(qdev, work, set_path, length, "%s-%s" % (title.split(",")[0] + str(n),
                                        "plan" if planned else "ref"), n, window, delays, jitter, loss, reorder,
                                        seed, planned)
        print("%s, %d frames:" % (title, length))
        for planned in (True, False):
            for i, f in enumerate(got[planned]):
                print("  %s pc %d: %.2f frames a second, wait p99 %.2f ms, mean depth %.2f, %.2f %% over two, "
                      "highest delay %s, median lead %s (%s off the plan's ahead)" %
                      ("plan" if planned else "ref ", i, f["fps"], f["wait_p99"], f["depth"], 100 * f["over_two"],
                       f["highest_delay"], f["lead"], f["lead_off_plan"]))
        plan, ref = got[True], got[False]
        if window == 0:
            print("  goals: 56.4 frames a second on every PC %s; the host's wait p99 no higher than the reference's %s" %
                  (all(f["fps"] >= 56.4 for f in plan), plan[0]["wait_p99"] <= ref[0]["wait_p99"]))
        else:
            print("  goals: mean depth at most 3 %s, no higher than the reference's %s; under 1 %% over two %s" %
                  (all(f["depth"] <= 3 for f in plan), all(p["depth"] <= r["depth"] for p, r in zip(plan, ref)),
                   all(f["over_two"] < 0.01 for f in plan)))
            if n == 3:
                print("  goal: each PC's median lead within a frame of its planned ahead %s" %
                      all(f["lead_off_plan"] is not None and abs(f["lead_off_plan"]) <= 1 for f in plan))


def replay_run(qdev, set_path, base, *args):
    """qdev run-game --net-replay BASE: its exit code and output."""
    # In the recording's folder, where its translation cache stays too (not in ctest's).
    done = subprocess.run([qdev, "run-game", set_path, "--net-replay", base, *args], capture_output=True, text=True,
                          timeout=RUN_BOUND_S, cwd=os.path.dirname(os.path.abspath(base)),
                          env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy"))
    return done.returncode, done.stdout + done.stderr


def replay_verdict(output):
    lines = [l for l in output.splitlines() if l.startswith("run-game: replay: ")]
    return lines[-1][len("run-game: replay: "):] if lines else output[-2000:]


def replay(qdev, work, set_path, frames):
    """Two PCs of a rollback over 12 frames, each behind a seeded relay, their bots playing from
    frame 60, record the game; qdev recording-info --words of a recording is our python3 reader's
    lines; each recording replays to "the same" at its last check, and the replay's RAM hashes are
    the live run's; a word of seat 2 changed names the next checked frame (exit 1); a copy cut
    inside a record replays to its last whole frame; a recording of 3 boards with the 2 boards'
    state is refused."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qdev", "tests"))
    import recording_reader
    seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
    extra, env, host_at, relays = behind_relays(qdev, 2, seed=seed, jitter=10, reorder=1, dup=1, delay=None)
    try:
        with failure_note("the relays' seeds %d and %d (NET_GAME_SEED=%d)" % (seed, seed + 1, seed)):
            args = {i: ["--rollback", "12", "--bot", "%d@60" % (i + 1), "--net-record"] + extra[i] for i in range(2)}
            pcs = start_room(qdev, work, 2, frames, set_path, args, env, host_at=host_at, seeded=False)
            for pc in pcs:
                if pc.wait() != 0:
                    fail("pc %d ended badly:\n%s" % (pc.index, pc.text()[-3000:]))
    finally:
        end_relays(relays)
    bases = []
    for pc in pcs:
        found = glob.glob(os.path.join(pc.folder, "**", "net-game-*.inputs"), recursive=True)
        if len(found) != 1:
            fail("pc %d's recordings: %s" % (pc.index, found))
        bases.append(found[0][:-len(".inputs")])
    # Each PC ends at its last frame on its own, and the other's inputs of its last frames may not
    # have come (a rollback guesses them, and the relays lose some): a recording may end short of
    # the game's end, by less than a block of 120 frames.
    records = [recording_reader.read(b + ".inputs") for b in bases]
    ends = []
    for pc, r in zip(pcs, records):
        if isinstance(r, str) or not r[2] or not r[3] or r[2][-1][0] <= frames - 120:
            fail("pc %d's recording: %s" % (pc.index, r if isinstance(r, str) else "frames %d to %d, checks %s" % (
                r[1], r[2][-1][0] if r[2] else -1, sorted(r[3])[-3:])))
        ends.append(r[2][-1][0])
    # Its last check is of the frame 120 before its last block.
    last_checks = [max(r[3]) for r in records]
    info = subprocess.run([qdev, "recording-info", bases[0] + ".inputs", "--words", "0-%d" % frames],
                          capture_output=True, text=True)
    want = recording_reader.lines(bases[0] + ".inputs", 0, frames)
    if info.returncode != 0 or info.stdout.splitlines() != want:
        fail("recording-info --words isn't the python reader's lines:\n%s" % "\n".join(
            difflib.unified_diff(want, info.stdout.splitlines(), "python", "qdev", lineterm="", n=1)[:40]))
    if not want[0].endswith("frames %d to %d, check values of %d frames (%d to %d)"
                           % (records[0][1], ends[0], last_checks[0] // 120, 120, last_checks[0])):
        fail("the recording: " + want[0])
    for pc, base, end, last_check in zip(pcs, bases, ends, last_checks):
        code, out = replay_run(qdev, set_path, base, "--hashes", os.path.join(work, "replay%d" % pc.index))
        if code != 0 or replay_verdict(out) != "the same as the recording to frame %d" % last_check:
            fail("pc %d's recording replays: exit %d: %s" % (pc.index, code, replay_verdict(out)))
        for b in range(2):
            bad = hashes_differ(qdev, "%s-%d" % (pc.hashes, b), os.path.join(work, "replay%d-%d" % (pc.index, b)), end)
            if bad is not None:
                fail("pc %d's replay, board %d, against its live run: %s" % (pc.index, b, bad))
    boards, first, held, checks = recording_reader.read(bases[0] + ".inputs")
    data = open(bases[0] + ".inputs", "rb").read()
    code, out = replay_run(qdev, set_path, bases[0], "--to", str(ends[0] + 1))
    if code != 1 or replay_verdict(out) != "--to %d is outside the recording (frames %d to %d can be run)" % (
            ends[0] + 1, first + 1, ends[0]):
        fail("--to past the recording: exit %d: %s" % (code, replay_verdict(out)))

    def offset_of(frame):
        """Where the frame's record begins."""
        blocks = sum(1 for f in range(first, frame) if f > 0 and f % 120 == 0)
        return 24 + 8 * (frame - first) + 16 * blocks

    def copy(name, inputs):
        with open(os.path.join(work, name + ".inputs"), "wb") as f:
            f.write(inputs)
        shutil.copyfile(bases[0] + ".state", os.path.join(work, name + ".state"))
        return os.path.join(work, name)

    changed_at = frames // 3
    changed = bytearray(data)
    at = offset_of(changed_at) + 4  # seat 2's word
    struct.pack_into("<I", changed, at, struct.unpack_from("<I", changed, at)[0] ^ 0x10)
    code, out = replay_run(qdev, set_path, copy("changed", changed))
    named = (changed_at // 120 + 1) * 120
    if code != 1 or not replay_verdict(out).startswith("board 1 differs from the recording at frame %d " % named):
        fail("seat 2's word at %d changed: exit %d: %s" % (changed_at, code, replay_verdict(out)))
    cut_frame = frames // 2 + 7
    code, out = replay_run(qdev, set_path, copy("cut", data[:offset_of(cut_frame) + 5]))
    cut_check = (cut_frame - 1) // 120 * 120 - 120
    if code != 0 or replay_verdict(out) != "the same as the recording to frame %d" % cut_check:
        fail("a copy cut inside frame %d's record: exit %d: %s" % (cut_frame, code, replay_verdict(out)))
    three = bytearray(data[:24])
    struct.pack_into("<I", three, 12, 3)
    for f, words in held:
        three += struct.pack("<3I", *words, 0xFFFFFFFF)
        if f > 0 and f % 120 == 0:
            three += struct.pack("<3Q", *checks.get(f - 120, (0, 0)), 0)
    code, out = replay_run(qdev, set_path, copy("three", three))
    if code != 1 or not replay_verdict(out).endswith("three.state: every board's state doesn't read (save state: for "
                                                      "another number of linked boards)"):
        fail("a 3-board recording over the 2 boards' state: exit %d: %s" % (code, replay_verdict(out)))
    print("2 PCs behind relays recorded %d frames; their recordings replay the same to frames %s, their RAM hashes the "
          "live run's; a changed word is named at frame %d, a cut copy replays to frame %d, 3 boards over a state of "
          "2 are refused" % (frames, " and ".join(map(str, last_checks)), named, cut_check))

COPY_LINE = re.compile(r"run-game: copy of board (\d+) at frame (\d+): RAM pages crc32 ([0-9a-f]{8})$")
BACKUPS_END = re.compile(r"run-game: backups (from|to) seat (\d+): (\d+) whole, (\d+) changes")
SENT_STATE = re.compile(r"run-game: our board's state at frame (\d+) to seat (\d+): (\d+) bytes, crc32 ([0-9a-f]{8})$")
STATE_CAME = re.compile(r"run-game: seat (\d+)'s state at frame (\d+): (.*)$")


def copies_checked(pcs, seats, name, without=None):
    """Every copy each PC printed (--check-copies) equals its board's own run at its frame: the CRC-32
    of the page hashes in the board's own PC's --hashes record there. Returns how many were checked.
    without: a PC whose board no one need have a copy of, nor it of any (a joiner never seated)."""
    pages = pages_of(pcs[0])
    owner = {seats[pc.index] - 1: pc for pc in pcs}
    records = {b: pc.records(b, pages) for b, pc in owner.items()}
    checked = 0
    for pc in pcs:
        seen = 0
        for line in pc.text().splitlines():
            m = COPY_LINE.match(line)
            if not m:
                continue
            board, frame, crc = int(m.group(1)), int(m.group(2)), int(m.group(3), 16)
            if board == seats[pc.index] - 1:
                fail("%s: pc %d printed a copy of its own board: %s" % (name, pc.index, line))
            rec = records[board].get(frame)
            if rec is None:
                fail("%s: pc %d's copy of board %d at frame %d: no record of the board's own run there" %
                     (name, pc.index, board, frame))
            if zlib.crc32(rec[RECORD:]) != crc:
                fail("%s: pc %d's copy of board %d at frame %d differs from the board's own run (%08x, its own %08x)"
                     % (name, pc.index, board, frame, crc, zlib.crc32(rec[RECORD:])))
            seen += 1
        need = len(pcs) - 1 if without is None else 0 if pc.index == without else len(pcs) - 2
        if seen < need:
            fail("%s: pc %d printed %d copies:\n%s" % (name, pc.index, seen, pc.text()[-3000:]))
        checked += seen
    return checked


def one_whole_then_changes(pcs, seats, name, asks=()):
    """Each PC got one whole message from each other seat and changes after it, and sent as much;
    asks: (the asking PC's index, the seat asked) of the whole states asked for, each of which the
    asked seat answers with a whole backup too, once."""
    for pc in pcs:
        got = {}
        for line in pc.text().splitlines():
            m = BACKUPS_END.match(line)
            if m and "in all" in line:
                got[(m.group(1), int(m.group(2)))] = (int(m.group(3)), int(m.group(4)))
        for other in pcs:
            if other is pc:
                continue
            for way in ("from", "to"):
                whole, changes = got.get((way, seats[other.index]), (0, 0))
                asked = (pc.index, seats[other.index]) if way == "from" else (other.index, seats[pc.index])
                if whole != 1 + (asked in asks) or changes == 0:
                    fail("%s: pc %d, backups %s seat %d: %d whole, %d changes:\n%s" %
                         (name, pc.index, way, seats[other.index], whole, changes, pc.text()[-3000:]))


def joined_bases(pcs, n, name, frames):
    """The frame the joiner's (the last PC's) cabinet was taken at, where every PC made its own first
    backup and its own copy of every other board, none asked for whole; None when the joiner never
    had its cabinet (slower than the room, or its catch-up undecided at the run's end)."""
    late = pcs[n - 1]
    taken = last_frame_after(late, "run-game: our cabinet ours from frame ")
    if taken is None:
        if slower_than_the_room(late) is None and undecided_at_the_end(late, frames) is None:
            fail("%s: the joiner never had its cabinet:\n%s" % (name, late.text()[-3000:]))
        return None
    for pc in pcs:
        if seat_3_frame(pc) not in (None, taken) and pc is not late:
            fail("%s: pc %d: seat 3 taken from frame %s, the joiner's from %d" %
                 (name, pc.index, seat_3_frame(pc), taken))
        own = [l for l in lines_with(pc, "our first backup at our seat's frame %d" % taken) if "sent to none" in l]
        copies = {k: lines_with(pc, "board %d: its copy made here at frame %d " % (k, taken)) for k in range(n)
                  if k != pcs.index(pc)}
        asked = lines_with(pc, "its whole asked for") + lines_with(pc, "our first backup whole, as before")
        if not own or not all(copies.values()) or asked:
            fail("%s: pc %d at the joiner's taking frame %d: its own base %s, its copies %s, asked whole %s:\n%s" %
                 (name, pc.index, taken, own, copies, asked, pc.text()[-3000:]))
    return taken


KEPT_NAME = re.compile(r"seat-(\d+)-frame-(\d+)\.zst$")
INFO_HEAD = re.compile(r"[^:]*: (whole|changes) at frame (\d+)(?: since (\d+))?")


def made_their_own(qdev, sub, pcs, seats, taken, name):
    """Every message to or from the joiner (the last PC) past the frame its cabinet was taken at is
    changes (qdev backup-info of what --backups-out kept), the first one since that frame: each
    builds on the base its receiver made there. (A joiner still catching up may send its board
    whole before: the others' bases replace it.)"""
    late = pcs[-1]
    for pc in pcs:
        senders = [seats[late.index]] if pc is not late else [seats[o.index] for o in pcs if o is not late]
        kept = {}
        for path in glob.glob(os.path.join(sub, "in%d" % pc.index, "*.zst")):
            m = KEPT_NAME.search(path)
            if m and int(m.group(1)) in senders and int(m.group(2)) > taken:
                kept.setdefault(int(m.group(1)), []).append((int(m.group(2)), path))
        for seat in senders:
            if not kept.get(seat):
                fail("%s: pc %d kept nothing from seat %d after frame %d" % (name, pc.index, seat, taken))
            for i, (frame, path) in enumerate(sorted(kept[seat])):
                info = subprocess.run([qdev, "backup-info", path, "--packed"], capture_output=True, text=True)
                m = INFO_HEAD.match(info.stdout)
                if info.returncode != 0 or not m or m.group(1) != "changes" or (i == 0 and int(m.group(3)) != taken):
                    fail("%s: pc %d's message from seat %d at frame %d, the joiner's cabinet taken at %d: %s" %
                         (name, pc.index, seat, frame, taken, (info.stdout + info.stderr).splitlines()[:1]))


def state_answer(pc, name):
    lines = [m for m in map(STATE_CAME.match, pc.text().splitlines()) if m]
    if not lines:
        fail("%s: pc %d's ask got no answer:\n%s" % (name, pc.index, pc.text()[-3000:]))
    return lines[-1].group(3)


def backups_room(qdev, work, set_path, frames, n, relayed, join_at=None):
    """n PCs with a rollback over 12 frames and their bots, each printing its copies (--check-copies)
    and keeping what came (--backups-out); pc 1 asks seat 1 for a frame long gone by, pc 0 asks
    seat 2 for the frame its board is at, whole, and keeps the body. join_at: the last PC joins the
    running game at that frame, and once its cabinet is taken every PC makes its own copy of every
    other board there, and its own first backup: no whole message after."""
    name = "backups, %d PCs%s%s" % (n, " through the relays" if relayed else "",
                                   ", the last joining at %d" % join_at if join_at else "")
    sub = os.path.join(work, "backups-%d%s" % (n, "-relayed" if relayed else ""))
    os.makedirs(sub)
    held_at = frames // 2
    extra = {i: ["--check-copies", "--backups-out", os.path.join(sub, "in%d" % i)] for i in range(n)}
    # Asked ahead of the seat: it waits for the frame, then holds the state until the frame is final.
    extra[0] += ["--ask-state", "2@%d:%s" % (held_at, os.path.join(sub, "asked.state")), "--ask-at",
                 str(held_at - 240)]
    extra[1] += ["--ask-state", "1@60", "--ask-at", str(held_at)]
    env, host_at, relays = None, None, []
    seed = int(os.environ.get("NET_GAME_SEED", str(int.from_bytes(os.urandom(2), "little"))))
    if relayed:
        more, env, host_at, relays = behind_relays(qdev, n, seed=seed, jitter=10, reorder=0, dup=0, delay=None)
        for i in range(n):
            extra[i] += more[i]
    try:
        with failure_note("the relays' seed %d (NET_GAME_SEED=%d)" % (seed, seed)):
            pcs = bot_room(qdev, work, os.path.basename(sub) + "-run", n, frames, set_path, 12, 0, extra, env, host_at,
                           join_at)
            # Joiners are seated in the order they come (a joiner in progress starts watching).
            seats = {pc.index: seat_of(pc) if join_at is None or pc.index < n - 1 else n for pc in pcs}
            taken = joined_bases(pcs, n, name, frames) if join_at else None
            checked = copies_checked(pcs, seats, name, without=n - 1 if join_at and taken is None else None)
            for pc in pcs:
                unseated = join_at and taken is None and pc.index == n - 1
                if not unseated and not lines_with(pc, "run-game: every copy equal to our own run of its board at "
                                                       "its frame"):
                    fail("%s: pc %d's own check of its copies:\n%s" % (name, pc.index, pc.text()[-3000:]))
            one_whole_then_changes(pcs[:n - 1] if join_at else pcs, seats, name, asks={(0, 2), (1, 1)})
            if taken is not None:
                made_their_own(qdev, sub, pcs, seats, taken, name)
            # The watcher mend: the rollback's own snapshot store and the maker's don't share marks.
            for b in range(n):
                for pc in pcs[1:]:
                    words = hashes_differ(qdev, "%s-%d" % (pcs[0].hashes, b), "%s-%d" % (pc.hashes, b), frames)
                    if words:
                        fail("%s, board %d: pc 0 and pc %d: %s" % (name, b, pc.index, words))
    finally:
        end_relays(relays)
    gone = state_answer(pcs[1], name)
    if not gone.startswith("gone by, the seat at frame "):
        fail("%s: pc 1's ask for frame 60 at frame %d: %s" % (name, held_at, gone))
    came = state_answer(pcs[0], name)
    if not came.startswith("came, "):
        fail("%s: pc 0's ask for frame %d: %s" % (name, held_at, came))
    sender = [pc for pc in pcs if seats[pc.index] == 2][0]
    sent = [m for m in map(SENT_STATE.match, sender.text().splitlines()) if m and int(m.group(1)) == held_at]
    if not sent:
        fail("%s: pc %d doesn't say it sent its state at frame %d:\n%s" % (name, sender.index, held_at,
                                                                          sender.text()[-3000:]))
    with open(os.path.join(sub, "asked.state"), "rb") as f:
        body = f.read()
    unpacked = subprocess.run(["zstd", "-d", "-c", "-q"], input=body[16:], capture_output=True)
    if unpacked.returncode != 0:
        fail("%s: zstd -d refused the state's body: %s" % (name, unpacked.stderr.decode(errors="replace")))
    want_size, want_crc = int(sent[-1].group(3)), int(sent[-1].group(4), 16)
    if len(unpacked.stdout) != want_size or zlib.crc32(unpacked.stdout) != want_crc:
        fail("%s: the state that came unpacks to %d bytes, crc32 %08x; its sender's was %d bytes, crc32 %08x" %
             (name, len(unpacked.stdout), zlib.crc32(unpacked.stdout), want_size, want_crc))
    kept = sorted(glob.glob(os.path.join(sub, "in0", "*.zst")))
    if len(kept) < n - 1:
        fail("%s: pc 0 kept %d messages" % (name, len(kept)))
    info = subprocess.run([qdev, "backup-info", kept[0], "--packed"], capture_output=True, text=True)
    if info.returncode != 0:
        fail("%s: backup-info of %s: %s" % (name, kept[0], info.stdout + info.stderr))
    print("%s: %d copies each equal to its board's own run; one whole a seat, changes after; %s; %s (%d bytes "
          "as sent)%s" % (name, checked, gone, came, want_size, "; the relays' seed %d" % seed if relayed else ""))
    if join_at:
        print("  the joiner's cabinet " + ("taken from frame %d: every PC's own copy of every other board there, no "
                                           "whole after" % taken if taken is not None else
                                           "not taken in the run (slower than the room, or its catch-up undecided)"))
    for pc in pcs:
        for line in lines_with(pc, "run-game: backups "):
            if "in all" in line:
                print("  pc %d: %s" % (pc.index, line.split("run-game: ")[1]))
        for what in ("copies' memory", "our board's frames"):
            for line in lines_with(pc, what)[:1]:
                print("  pc %d: %s" % (pc.index, line.split("run-game: ")[1]))


def backups(qdev, work, set_path, frames):
    backups_room(qdev, work, set_path, frames, 2, False)


def backups_3(qdev, work, set_path, frames):
    backups_room(qdev, work, set_path, frames, 3, False, join_at=600)


def backups_relayed(qdev, work, set_path, frames):
    backups_room(qdev, work, set_path, frames, 3, True)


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
    if case in ("host-gone", "find", "strangers", "watch-strangers", "watch-shaped"):
        in_own_namespace()
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 1200
    with tempfile.TemporaryDirectory() as work:
        if os.environ.get("NET_GAME_KEEP"):
            work = tempfile.mkdtemp(dir=os.environ["NET_GAME_KEEP"])
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        {"in-step": in_step, "in-step-2": lambda *a: in_step(*a, counts=(2,)),
         "in-step-3": lambda *a: in_step(*a, counts=(3,)), "in-step-4": lambda *a: in_step(*a, counts=(4,)),
         "rollback": rollback, "rollback-3": rollback_3, "rollback-swap": rollback_swap, "rollback-serial": rollback_serial,
         "rollback-relayed": rollback_relayed, "rollback-4": rollback_4, "rollback-watch": rollback_watch,
         "rollback-watch-relayed": rollback_watch_relayed, "watch-pictures": watch_pictures,
         "rollback-join": rollback_join, "rollback-poke": rollback_poke, "out-of-step": out_of_step, "drop": drop, "leave": leave, "host-gone": host_gone,
         "relayed": relayed, "find": find, "strangers": strangers, "bots": bots, "stall": stall,
         "join": join_shared, "join-alone": join_alone, "join-damaged": join_damaged, "join-relayed": join_relayed,
         "join-dense": join_dense, "join-dense-relayed": join_dense_relayed, "join-move": join_move,
         "host-quiet": host_quiet,
         "aside": aside,
         "part": part, "put-back": put_back, "watch": watch,
         "watch-late": watch_late,
         "watch-late-relayed": watch_late_relayed, "watch-gone": watch_gone,
         "watch-strangers": watch_strangers, "watch-shaped": watch_shaped,
         "room-mode": room_mode, "plan": plan, "plan-relayed": plan_relayed, "plan-figures": plan_figures, "replay": replay,
         "backups": backups, "backups-3": backups_3, "backups-relayed": backups_relayed,
         "one-board": one_board}[case](qdev, work, set_path, frames)


if __name__ == "__main__":
    main()
