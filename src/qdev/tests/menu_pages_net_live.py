"""qdev menu-pages --net live in a network namespace of its own: the network pages over the real
finders, rooms and lobby client, against what this test puts there. The test lobby (fake_lobby.py
over TLS, through the lobby switches) holds an internet game and an arcade link room that python
clients host; python senders announce games and link rooms on loopback as hosts do; a qdev
direct-room process hosts a real room, and another joins the room the walk hosts.

- "Arcade link": the lobby's room, then this network's (KAI's, known to both, listed twice), the
  started room PLAYING, another build's room never shown; the lobby's record holds the "direct"
  hello and {"t":"list"} at most every 5 s.
- "Join a game": a game heard nearby that the lobby also lists shown once, as nearby, with its
  watchers; another version's game as an info row; the lobby's game with its flag; with the lobby
  down, "No internet lobby: ".
- "Host an arcade link room": the room the walk hosts takes `qdev direct-room join --ready`, the
  joiner's seat and the link measured show, our ready and START start it and the menu closes.

Usage: menu_pages_net_live.py QDEV. Every wait on the other side is on a condition with a bound.
"""
import asyncio
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "run", "tests"))
sys.path.insert(0, HERE)
import menu_pages_common as common  # noqa: E402
import net_game  # noqa: E402
from net_game import fail  # noqa: E402
from run_game_lobby import start_lobby  # noqa: E402

BUILD = 0x444E455252415551  # qdev direct-room's fixed identity, the walk's without --build
OTHER = 0x00000000000000FF
CARL_SESSION = 0x00000000000000A1
ROOM_BOUND_S = 60  # the walk's host line, the joiner's end
LOBBY_BOUND_S = 30  # the lobby clients' rooms hosted


def announce_game(session, build, name, seats, players, spectators):
    """A host's beacon on port 47326: header, session, seat, build, name, seats, players, running,
    port, spectators and the three settings bytes."""
    n = name.encode()
    return (b"QR" + bytes([16, 1]) + struct.pack("<QB", session, 0) + struct.pack("<Q", build) +
            bytes([len(n)]) + n + struct.pack("<BBBHB", seats, players, 0, 40000, spectators) + bytes([0, 0, 3]))


def announce_link_room(build, room_id, name, seats, taken, started):
    """A direct room's announcement on port 47327."""
    n = name.encode()
    return (b"QD" + bytes([13]) + struct.pack("<QQ", build, room_id) + bytes([len(n)]) + n +
            struct.pack("<BBBH", seats, taken, 1 if started else 0, 40001))


class Senders(threading.Thread):
    """Every datagram to loopback's broadcast address every 0.5 s until stopped."""

    def __init__(self, datagrams):
        super().__init__(daemon=True)
        self.datagrams, self.stopped = datagrams, threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)

    def run(self):
        while not self.stopped.is_set():
            for port, d in self.datagrams:
                self.sock.sendto(d, ("127.255.255.255", port))
            self.stopped.wait(0.5)


class LobbyHosts(threading.Thread):
    """Python clients of the test lobby hosting public rooms, kept open until stopped."""

    def __init__(self, url, ca, rooms):
        super().__init__(daemon=True)
        self.url, self.ca, self.rooms = url, ca, rooms
        self.hosted, self.problem = threading.Event(), None
        self.loop = asyncio.new_event_loop()
        self.done = None

    async def host(self, kind, message):
        context = ssl.create_default_context(cafile=self.ca)
        ws = await __import__("websockets").connect(self.url, ssl=context)
        hello = {"t": "hello", "build": "a test host", "name": message["name"], "version": "test"}
        if kind:
            hello["kind"] = kind
        await ws.send(json.dumps(hello))
        await ws.recv()  # the welcome
        await ws.send(json.dumps(dict(message, t="host", public=True)))
        answer = json.loads(await ws.recv())
        if answer.get("t") != "hosted":
            raise RuntimeError("the lobby answered %r" % answer)
        return ws

    async def main(self):
        self.done = asyncio.Event()
        try:
            sockets = [await self.host(kind, m) for kind, m in self.rooms]
        except Exception as e:  # noqa: BLE001 - said by the test's failure
            self.problem = repr(e)
            self.hosted.set()
            return
        self.hosted.set()
        await self.done.wait()
        for ws in sockets:
            await ws.close()

    def run(self):
        self.loop.run_until_complete(self.main())

    def stop(self):
        if self.done:
            self.loop.call_soon_threadsafe(self.done.set)
        self.join(10)


def pass_on_reports(text):
    """A sanitizer's report from a child process, where the run's checks of the test's log see it."""
    for line in text.splitlines():
        if "runtime error:" in line or "Sanitizer" in line:
            print(line)


def walk(qdev, work, keys, env, *args):
    script = common.write(work, "script.txt", "\n".join(keys) + "\n")
    r = subprocess.run([qdev, "menu-pages", "--net", "live", "--script", script, *args], capture_output=True,
                       text=True, timeout=180, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", **env))
    pass_on_reports(r.stderr)
    if r.returncode != 0:
        fail("menu-pages --net live: %d\n%s\n%s" % (r.returncode, r.stderr, r.stdout[-3000:]))
    return common.steps(r.stdout), r.stdout


def rows(block):
    return [l[2:] for l in block if l.startswith("  ")]


def called(block):
    return [l[len("called: "):] for l in block if l.startswith("called: ")]


def expect(ok, what, block):
    if not ok:
        fail(what + ":\n" + "\n".join(block))


def arcade_link(qdev, work, env, record):
    """The lobby's room and this network's rooms, KAI's listed twice, held 11 s for the lists."""
    host = subprocess.Popen([qdev, "direct-room", "host", "--seats", "4", "--name", "KAI", "--wait", "120"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        began = time.monotonic()
        s, _ = walk(qdev, work, ["until NED's room", "wait 11000"], env,
                    "--page", "arcade-link")
        held = time.monotonic() - began
    finally:
        host.terminate()
        pass_on_reports(host.communicate(timeout=10)[1])
    last = s[max(s)]
    page = rows(last)
    # The lobby's rooms first, then this network's in the order first heard.
    expect(page[:3] == ["Host a room", "Join by code", "KAI's room  1/4 [flag nl]"] and page[5:] == ["Back"] and
           sorted(page[3:5]) == ["KAI's room  1/4", "NED's room  2/2  PLAYING"], "the Arcade link page's rooms", last)
    expect(not any("ZED" in r for b in s.values() for r in rows(b)), "another build's room shown", last)
    expect(not any(called(b) for b in s.values()), "a step gave up", last)
    lines = open(record).read().splitlines()
    hellos = [json.loads(l) for l in lines if l.startswith("{") and json.loads(l).get("t") == "hello"]
    expect(any(h.get("kind") == "direct" and h.get("build") == "%016x" % BUILD for h in hellos),
           "no direct hello in the lobby's record", lines)
    lists = [l for l in lines if l == '{"t":"list"}']
    # The host clients' own lines aren't lists; every one here is the page's.
    expect(2 <= len(lists) <= held / 5 + 1, "%d lists in %.1f s" % (len(lists), held), lines)


def join_a_game(qdev, work, env, down_env):
    s, _ = walk(qdev, work, ["key Down", "key Return", "key Return", "until ERIN", "until CARL  (2/4, nearby",
                             "until DORA"], env)
    last = s[max(s)]
    expect(last[0].startswith('step 6 (until DORA): open "Join a game"'), "not on Join a game", last)
    page = rows(last)
    expect(page == ["CARL  (2/4, nearby, Normal) [3 watching]", "DORA  (1/2, nearby, Normal): ", "ERIN  (1/2, internet) [flag nl]",
                    "Join by code", "Watch by code", "Refresh", "Back"], "Join a game's rows", last)

    s, _ = walk(qdev, work, ["key Down", "key Return", "key Return", "until No internet lobby: ", "until CARL"],
                down_env)
    last = s[max(s)]
    expect(not called(last), "the lobby down not said", last)
    expect(rows(last)[0] == "CARL  (2/4, nearby, Normal) [3 watching]", "the nearby game with the lobby down", last)


class Joiner(threading.Thread):
    """Reads the walk's output as it comes; at its host line, a qdev direct-room joins its room."""

    def __init__(self, qdev, walk_proc):
        super().__init__(daemon=True)
        self.qdev, self.walk, self.lines, self.joiner = qdev, walk_proc, [], None

    def run(self):
        for line in self.walk.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith("quarrend: direct: hosting a room of ") and self.joiner is None:
                port = line.split()[-1]
                self.joiner = subprocess.Popen([self.qdev, "direct-room", "join", "127.0.0.1:" + port, "--ready",
                                                "--name", "BEA", "--wait", str(ROOM_BOUND_S)],
                                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def host_a_room(qdev, work, env):
    keys = ["key Return",                      # Host a room
            "key Down", "key Down", "key Return",  # Start hosting, 2 players, this network
            "until 2P  BEA", "until  ms",      # the joiner seated, the link measured
            "key Return",                      # on our seat: ready
            "until Status: Everyone is ready",
            "key Down", "key Down", "key Return",  # START
            "wait 500"]
    script = common.write(work, "host.txt", "\n".join(keys) + "\n")
    proc = subprocess.Popen([qdev, "menu-pages", "--net", "live", "--page", "arcade-link", "--script", script],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL,
                            env=dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", **env))
    reader = Joiner(qdev, proc)
    reader.start()
    try:
        proc.wait(ROOM_BOUND_S * 4)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    reader.join(10)
    joiner_out = ""
    if reader.joiner:
        try:
            joiner_out, _ = reader.joiner.communicate(timeout=ROOM_BOUND_S)
        except subprocess.TimeoutExpired:
            reader.joiner.kill()
            joiner_out, _ = reader.joiner.communicate()
    out = "\n".join(reader.lines)
    pass_on_reports(out + "\n" + joiner_out)
    if proc.returncode != 0 or reader.joiner is None:
        fail("the walk hosting a room: %s\n%s\njoiner:\n%s" % (proc.returncode, out[-4000:], joiner_out))
    s = common.steps(out)
    measured = s[6]
    seats = rows(measured)
    expect(seats[:2] == ["Status: PLAYER isn't ready", "1P  PLAYER (YOU)"] and seats[2].startswith("2P  BEA: ") and
           " ms" in seats[2] and seats[3:] == ["START", "Close room"], "the room's seats after the join", measured)
    expect(rows(s[8])[0] == "Status: Everyone is ready", "our ready not taken", s[8])
    expect(not any(called(b) for b in s.values()), "a step gave up", out.splitlines())
    started = s[11]
    expect(" closed " in started[0], "the menu not closed at the room's start", started)
    expect(reader.joiner.returncode == 0 and "quarrend: direct: the room has started" in joiner_out,
           "the joiner's room didn't start", [joiner_out])


def main():
    qdev = sys.argv[1]
    net_game.in_own_namespace()
    with tempfile.TemporaryDirectory() as work:
        lobby, port, record = start_lobby(work)
        url = "wss://127.0.0.1:%d/v1/lobby" % port
        ca = os.path.join(work, "cert", "cert.pem")
        env = {"QUARREND_TEST_LOBBY_URL": url, "QUARREND_TEST_LOBBY_CA": ca}
        # A port nothing listens on: the lobby down.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            down = {"QUARREND_TEST_LOBBY_URL": "wss://127.0.0.1:%d/v1/lobby" % s.getsockname()[1],
                    "QUARREND_TEST_LOBBY_CA": ca}
        hosts = LobbyHosts(url, ca, [
            ("", {"name": "ERIN", "seats": 2, "session": "00000000000000e5"}),
            ("", {"name": "CARL", "seats": 4, "session": "%016x" % CARL_SESSION}),
            ("direct", {"name": "KAI", "seats": 4})])
        senders = Senders([
            (47326, announce_game(CARL_SESSION, BUILD, "CARL", 4, 2, 3)),
            (47326, announce_game(0xB2, OTHER, "DORA", 2, 1, 0)),
            (47327, announce_link_room(BUILD, 0x4E, "NED", 2, 2, True)),
            (47327, announce_link_room(OTHER, 0x5A, "ZED", 2, 1, False))])
        try:
            hosts.start()
            if not hosts.hosted.wait(LOBBY_BOUND_S) or hosts.problem:
                fail("the lobby's rooms weren't hosted: %s" % hosts.problem)
            senders.start()
            arcade_link(qdev, work, env, record)
            join_a_game(qdev, work, env, down)
            host_a_room(qdev, work, env)
        finally:
            senders.stopped.set()
            hosts.stop()
            lobby.terminate()
            lobby.wait(10)
    print("menu-pages --net live: the pages over real rooms and the test lobby")


if __name__ == "__main__":
    main()
