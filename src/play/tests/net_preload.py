"""A test room started from a recording, for real: two qdev run-game PCs record a game of seeded
inputs (--net-record); then two rooms of two PCs run at once, one with QUARREND_TEST_NET_STATE
naming the recording's state and QUARREND_TEST_NET_HISTORY its inputs before PRELOAD, one with the
history alone, each PC's own inputs of a new seed from PRELOAD on. Every PC says what it preloaded;
in each room the two PCs are the same game to the end; the room from the state is, frame for frame to
PRELOAD - 1, what the recording's replay (run-game --net-replay --to PRELOAD - 1) runs, and another
game after it; a PC without the state can't join that room (its game identity differs).

Usage: net_preload.py QDEV [--sanitized]
The lengths: the recording to PRELOAD + 100, the rooms to PRELOAD + 300 (release: PRELOAD 1200, about
55 s of paced game; sanitized: 600). Each process's hang bound is net_game's.
"""
import glob
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run", "tests"))
import net_game  # noqa: E402

PRELOAD = 600 if "--sanitized" in sys.argv else 1200
RECORDED = PRELOAD + 100
FRAMES = PRELOAD + 300
fail = net_game.fail


def ended(pcs, what):
    for pc in pcs:
        if pc.wait() != 0:
            fail("%s: pc %d ended badly:\n%s" % (what, pc.index, pc.text()[-3000:]))


def record(qdev, work, set_path):
    """The recording's base path and its first frame."""
    sub = os.path.join(work, "recorded")
    os.makedirs(sub)
    pcs = net_game.start_room(qdev, sub, 2, RECORDED, set_path, {0: ["--net-record"], 1: ["--net-record"]})
    ended(pcs, "the recorded game")
    inputs = glob.glob(os.path.join(pcs[0].folder, "**", "net-game-*.inputs"), recursive=True)
    if len(inputs) != 1:
        fail("the recorded game left %s" % inputs)
    base = inputs[0][:-len(".inputs")]
    with open(base + ".inputs", "rb") as f:
        magic, _, seats, first = struct.unpack("<8sIIQ", f.read(24))
    if magic != b"QRDNETIN" or seats != 2 or not os.path.exists(base + ".state"):
        fail("the recording %s: %r, %d seats, its state %s" % (base, magic, seats, os.path.exists(base + ".state")))
    return base, first, pcs[0]


def room(qdev, work, name, set_path, env):
    sub = os.path.join(work, name)
    os.makedirs(sub)
    # New seeds: the recording's inputs to PRELOAD - 1 (ours before it come too late to count).
    extra = {i: ["--input-seed", str(300 + i)] for i in range(2)}
    host = net_game.Pc(qdev, sub, 0, [set_path, "--frames", str(FRAMES), "--net", "host:2"] + extra[0], env)
    host.room_id, host.port = net_game.room_of(host)
    return sub, host, extra


def main():
    qdev = sys.argv[1]
    with net_game.tempfile.TemporaryDirectory() as work:
        if os.environ.get("NET_GAME_KEEP"):
            work = net_game.tempfile.mkdtemp(dir=os.environ["NET_GAME_KEEP"])
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        base, first, recorded = record(qdev, work, set_path)
        history = {"QUARREND_TEST_NET_HISTORY": "%s.inputs@%d" % (base, PRELOAD)}
        with_state = dict(history, QUARREND_TEST_NET_STATE=base + ".state")

        state_dir, state_host, state_extra = room(qdev, work, "from-state", set_path, with_state)
        # A PC without the state is refused by that room before its own joiner comes.
        stranger = net_game.joiner(qdev, state_dir, 2, FRAMES, set_path, (state_host.room_id, state_host.port),
                                   seeded=False)
        refused = "net: the host refused: a different game or build"
        deadline = net_game.time.time() + net_game.HOST_LINE_BOUND_S
        while refused not in stranger.text() and stranger.proc.poll() is None and net_game.time.time() < deadline:
            net_game.time.sleep(0.05)
        stranger.proc.kill()  # refused, it would wait for a game until its own bound
        stranger.proc.wait()
        if refused not in stranger.text().splitlines():
            fail("a PC without the state wasn't refused by the room from it:\n" + stranger.text()[-2000:])
        state_pcs = [state_host, net_game.joiner(qdev, state_dir, 1, FRAMES, set_path,
                                                 (state_host.room_id, state_host.port), state_extra[1], with_state,
                                                 seeded=False)]
        plain_dir, plain_host, plain_extra = room(qdev, work, "history-only", set_path, history)
        plain_pcs = [plain_host, net_game.joiner(qdev, plain_dir, 1, FRAMES, set_path,
                                                 (plain_host.room_id, plain_host.port), plain_extra[1], history,
                                                 seeded=False)]
        ended(state_pcs + plain_pcs, "the preloaded rooms")

        said = "quarrend: the room's history preloaded: frames %d-%d (QUARREND_TEST_NET_HISTORY)" % (first, PRELOAD - 1)
        for name, pcs in (("from the state", state_pcs), ("history only", plain_pcs)):
            for pc in pcs:
                if said not in pc.text().splitlines():
                    fail("%s: pc %d didn't say '%s':\n%s" % (name, pc.index, said, pc.text()[-3000:]))
            for b in range(2):
                diff = net_game.hashes_differ(qdev, "%s-%d" % (pcs[0].hashes, b), "%s-%d" % (pcs[1].hashes, b), FRAMES)
                if diff is not None:
                    fail("%s: board %d of the two PCs: %s" % (name, b, diff))
        if not any("QUARREND_TEST_NET_STATE: a hosted game starts from " + base + ".state" in l
                   for l in state_host.text().splitlines()):
            fail("the host didn't say it starts from the state:\n" + state_host.text()[-2000:])

        # The room from the state is the recorded game to PRELOAD - 1, as its replay runs it, and
        # another after.
        replayed = os.path.join(work, "replayed")
        os.environ["QUARREND_JIT_CACHE"] = os.path.join(work, "jit-cache")  # as the PCs' own, in work
        replay_began = net_game.time.time()
        code, out = net_game.replay_run(qdev, set_path, base, "--to", str(PRELOAD - 1), "--hashes", replayed)
        if code != 0 or not net_game.replay_verdict(out).startswith("the same as the recording to frame "):
            fail("the recording's replay to %d: exit %d: %s" % (PRELOAD - 1, code, net_game.replay_verdict(out)))
        print("the replay to frame %d: %.1f s" % (PRELOAD - 1, net_game.time.time() - replay_began))
        for b in range(2):
            diff = net_game.hashes_differ(qdev, "%s-%d" % (replayed, b), "%s-%d" % (state_pcs[0].hashes, b), PRELOAD - 1)
            if diff is not None:
                fail("the room from the state against the recording's replay, board %d: %s" % (b, diff))
        pages = net_game.pages_of(recorded)
        last = RECORDED - 1
        if all(recorded.records(b, pages)[last] == state_pcs[0].records(b, pages)[last] for b in range(2)):
            fail("frame %d is the recorded game's, though the inputs from %d differ" % (last, PRELOAD))
        print("both rooms preloaded frames %d-%d and stayed in step to frame %d; the one from the state was the "
              "recording's replay to frame %d (%s), another game after; a PC without the state was refused"
              % (first, PRELOAD - 1, FRAMES, PRELOAD - 1, net_game.replay_verdict(out)))


if __name__ == "__main__":
    main()
