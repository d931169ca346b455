"""qdev run-game through the lobby: the test lobby (fake_lobby.py over TLS on loopback) and three
qdev run-game processes, every PC running every cabinet of the forged card set. One hosts with
lobby-host:2 and prints the room's code; one joins it with lobby-join:CODE and one watches it with
lobby-watch:CODE. Every board's RAM hash record is the same on the three at every frame, and the
lobby's record holds the host's "host", the joiner taken, and one "update" with "started" true.

Usage: run_game_lobby.py QDEV [--frames N]
Each process's hang bound is net_game.py's; nothing here asserts on how fast a run goes.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "run", "tests"))
import net_game  # noqa: E402
from net_game import Pc, compare, fail  # noqa: E402

LOBBY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "net", "lobby", "tests", "fake_lobby.py")
LISTEN_BOUND_S = 60
SKIPPED = 77


def start_lobby(work):
    try:
        import websockets  # noqa: F401
    except ImportError:
        print("SKIP: python3-websockets is not installed")
        sys.exit(SKIPPED)
    record = os.path.join(work, "lobby.jsonl")
    log = open(os.path.join(work, "lobby.log"), "w")
    proc = subprocess.Popen(["/usr/bin/python3", LOBBY, "--cert", os.path.join(work, "cert"), "--record", record],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    deadline = time.time() + LISTEN_BOUND_S
    line = ""
    while time.time() < deadline:
        line = proc.stdout.readline()
        if line.startswith("listening "):
            return proc, int(line.split()[1]), record
        if proc.poll() is not None:
            break
    proc.kill()
    fail("the test lobby didn't listen: " + line)


def code_of(host):
    deadline = time.time() + net_game.HOST_LINE_BOUND_S
    while time.time() < deadline:
        for line in host.text().splitlines():
            if line.startswith("run-game: lobby room "):
                return line.split()[3]
        if host.proc.poll() is not None:
            break
        time.sleep(0.05)
    host.proc.kill()
    fail("no code from the host:\n" + host.text())


def main():
    qdev = sys.argv[1]
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 600
    with tempfile.TemporaryDirectory() as work:
        set_path = os.path.join(work, "card.zip")
        made = subprocess.run([qdev, "forge-set", set_path], capture_output=True, text=True)
        if made.returncode != 0:
            fail("forge-set: " + made.stdout + made.stderr)
        lobby, port, record = start_lobby(work)
        try:
            env = {"QUARREND_TEST_LOBBY_URL": "wss://127.0.0.1:%d/v1/lobby" % port,
                   "QUARREND_TEST_LOBBY_CA": os.path.join(work, "cert", "cert.pem")}
            common = [set_path, "--frames", str(frames)]
            host = Pc(qdev, work, 0, common + ["--net", "lobby-host:2", "--name", "ANN", "--input-seed", "100",
                                               "--wait-watchers", "1"], env)
            code = code_of(host)
            player = Pc(qdev, work, 1, common + ["--net", "lobby-join:" + code, "--name", "BEA", "--input-seed",
                                                 "101"], env)
            watcher = Pc(qdev, work, 2, common + ["--net", "lobby-watch:" + code, "--name", "CID"], env)
            pcs = [host, player, watcher]
            for pc in pcs:
                if pc.wait() != 0:
                    fail("pc %d ended with %d:\n%s" % (pc.index, pc.proc.returncode, pc.text()[-3000:]))
            for pc in pcs[1:]:
                took = [l for l in pc.text().splitlines() if "ms from the lobby request to the game's start" in l]
                if not took:
                    fail("pc %d has no time from its request to the start:\n%s" % (pc.index, pc.text()[-2000:]))
                print("pc %d: %s" % (pc.index, took[0]))
            bad = compare(pcs, 2, frames)
            if bad is not None:
                fail("the PCs' boards differ at frame %d" % bad)
        finally:
            lobby.kill()
            lobby.wait()
        sent = [json.loads(line) for line in open(record) if line.startswith("{")]
        hosts = [m for m in sent if m.get("t") == "host"]
        updates = [m for m in sent if m.get("t") == "update"]
        joins = [m for m in sent if m.get("t") == "join"]
        if len(hosts) != 1 or hosts[0].get("name") != "ANN":
            fail("the lobby's hosts: %s" % hosts)
        if sorted(bool(m.get("watch")) for m in joins) != [False, True]:
            fail("the lobby's joins: %s" % joins)
        if len(updates) != 1 or updates[0].get("started") is not True or updates[0].get("taken") != 2:
            fail("the lobby's updates: %s" % updates)
        print("run-game through the lobby: hosted, joined and watched by code, in step over %d frames" % frames)


if __name__ == "__main__":
    main()
