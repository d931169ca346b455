#!/usr/bin/python3
"""A lobby service for the tests: a WebSocket server over TLS on loopback (python3-websockets).

    fake_lobby.py --cert DIR [--port N] [--record FILE] [--answer MODE]

DIR holds cert.pem and key.pem (made with openssl when missing). It prints "listening PORT" once
it listens. Every text a client sends is appended to FILE, one per line. websockets refuses
unmasked client frames, so any test that gets an answer has had its frames masked.

The lobby answers "hello" with "welcome", "echo" with the message itself, and keeps rooms as the
real service does: "host" gets "hosted" with a new code, "join" by a code gets "joining" with the
host's name, seats, session, candidates and key while the host gets "joiner" with the joiner's
candidates, country and key; "update" is kept and "list" answers with the public rooms of the
connection's kind ("direct" or none) as "games". An unknown code gets
{"t":"error","why":"no room CODE"}. A client scripts the rest with {"t": "test", "do": ...}:
  fragments  a message in three fragments          big N     a message of N bytes
  odd        "pong", "pong ", two values, a binary frame, then {"t":"after"}
  ping       pings every 0.2 s, closing when one isn't answered within 2 s; then {"t":"pinged"}
  close      a close frame                           drop      the TCP connection dropped
  flood N S  N messages of about S bytes, then {"t":"flooded"}
  say [M]    the messages M, in order
  answer T [M] [every]  the next message of type T from this connection (every later connection's,
             with "every": true) answered with the messages M instead (none: no answer at all);
             T "hello" replaces the welcome; "with": null undoes it
  keys MODE  from now on joining and joiner carry the peer's key ("relay") or none ("none"),
             or joining carries a made-up key in place of the host's ("other")
The line "closed CODE" is recorded when a connection ends.

--answer MODE answers the upgrade wrongly instead: "accept" (a wrong Sec-WebSocket-Accept), "404",
or "headers" (17 KiB of headers).
"""
import argparse
import asyncio
import json
import os
import ssl
import subprocess
import sys

import websockets


def make_certificate(folder):
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    if not os.path.exists(cert):
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
    return cert, key


def padded(kind, size):
    empty = len(json.dumps({"t": kind, "pad": ""}, separators=(",", ":")))
    return json.dumps({"t": kind, "pad": "x" * max(0, size - empty)}, separators=(",", ":"))


def compact(m):
    return json.dumps(m, separators=(",", ":"))


class Lobby:
    """The rooms, the scripted answers for every connection and the key mode."""

    def __init__(self, record):
        self.record = record
        self.rooms = {}  # code: Room
        self.codes = 0
        self.every = {}  # type: messages
        self.keys = "relay"

    def note(self, line):
        if self.record:
            with open(self.record, "a") as f:
                f.write(line + "\n")

    def key_for(self, key, host):
        if self.keys == "none":
            return None
        if self.keys == "other" and host:
            return "ab" * 32 if key != "ab" * 32 else "cd" * 32
        return key


class Room:
    def __init__(self, ws, kind, message, code):
        self.ws, self.kind, self.code = ws, kind, code
        self.name = message.get("name", "")
        self.seats = message.get("seats", 0)
        self.public = message.get("public", False)
        self.session = message.get("session", "")
        self.candidates = message.get("candidates", [])
        self.key = message.get("key")
        self.taken, self.started = 1, False


class Connection:
    def __init__(self, lobby, ws):
        self.lobby, self.ws = lobby, ws
        self.kind = ""
        self.answers = {}  # type: messages, once

    async def send(self, m):
        await self.ws.send(m if isinstance(m, str) else compact(m))

    async def answer(self, kind, default):
        scripted = self.answers.pop(kind, None)
        if scripted is None:
            scripted = self.lobby.every.get(kind)
        for m in default if scripted is None else scripted:
            await self.send(m)

    async def take(self, text, message):
        kind = message.get("t")
        lobby = self.lobby
        if kind == "hello":
            self.kind = message.get("kind", "")
            await self.answer("hello", [{"t": "welcome", "country": "nl", "turn": False}])
        elif kind == "echo":
            await self.send(text)
        elif kind == "test":
            await self.script(message)
        elif kind == "host":
            if kind in self.answers or kind in lobby.every:
                return await self.answer(kind, [])
            lobby.codes += 1
            code = "R%03d" % lobby.codes
            lobby.rooms[code] = Room(self.ws, self.kind, message, code)
            await self.send({"t": "hosted", "code": code})
        elif kind == "join":
            if kind in self.answers or kind in lobby.every:
                return await self.answer(kind, [])
            code = message.get("code", "")
            room = lobby.rooms.get(code)
            if room is None or room.kind != self.kind:
                return await self.send({"t": "error", "why": "no room " + code})
            joiner = {"t": "joiner", "country": "nl", "candidates": message.get("candidates", [])}
            joining = {"t": "joining"}
            if not self.kind:
                joining.update(session=room.session, name=room.name, seats=room.seats)
            joining["candidates"] = room.candidates
            for m, key, host in ((joiner, message.get("key"), False), (joining, room.key, True)):
                key = lobby.key_for(key, host)
                if key is not None:
                    m["key"] = key
            await room.ws.send(compact(joiner))
            await self.send(joining)
        elif kind == "update":
            for room in lobby.rooms.values():
                if room.ws is self.ws:
                    room.taken = message.get("taken", room.taken)
                    room.started = message.get("started", room.started)
        elif kind == "list":
            games = [{"code": r.code, "name": r.name, "seats": r.seats, "taken": r.taken, "started": r.started,
                      "country": "nl", "session": r.session}
                     for r in lobby.rooms.values() if r.kind == self.kind and r.public]
            await self.answer("list", [{"t": "games", "games": games}])
        elif kind in self.answers or kind in lobby.every:
            await self.answer(kind, [])

    async def script(self, message):
        ws = self.ws
        what = message.get("do")
        if what == "fragments":
            await ws.send(['{"t":"frag', 'ments","n"', ':3}'])
        elif what == "big":
            await ws.send(padded("big", int(message["n"])))
        elif what == "odd":
            for text in ("pong", "pong ", '{"a":1}{"b":2}', '{"a":1} x'):
                await ws.send(text)
            await ws.send(b'{"t":"binary"}')
            await ws.send('{"t":"after"}')
        elif what == "ping":
            for _ in range(5):
                waiter = await ws.ping(b"are you there")
                try:
                    await asyncio.wait_for(waiter, 2)
                except asyncio.TimeoutError:
                    await ws.close()
                    return
                await asyncio.sleep(0.2)
            await ws.send('{"t":"pinged"}')
        elif what == "say":
            for m in message["messages"]:
                await self.send(m)
        elif what == "answer":
            target = self.lobby.every if message.get("every") else self.answers
            if "with" in message and message["with"] is None:
                target.pop(message["to"], None)  # back to the lobby's own answers
            else:
                target[message["to"]] = message.get("with", [])
        elif what == "keys":
            self.lobby.keys = message["mode"]
        elif what == "close":
            await ws.close()
        elif what == "drop":
            ws.transport.abort()
        elif what == "flood":
            text = padded("flood", int(message.get("size", 200)))
            for _ in range(int(message["n"])):
                await ws.send(text)
            await ws.send('{"t":"flooded"}')


async def serve(ws, path, lobby):
    try:
        await receive(Connection(lobby, ws))
    except websockets.exceptions.ConnectionClosed:
        pass  # a client's empty close frame (1005) or a dropped connection
    finally:
        for code in [c for c, r in lobby.rooms.items() if r.ws is ws]:
            del lobby.rooms[code]
        lobby.note("closed %s" % ws.close_code)


async def receive(connection):
    ws = connection.ws
    async for text in ws:
        connection.lobby.note(text if isinstance(text, str) else "binary:" + text.hex())
        if not isinstance(text, str) or text == "ping":
            if text == "ping":
                await ws.send("pong")
            continue
        try:
            message = json.loads(text)
        except ValueError:
            continue
        if isinstance(message, dict):
            await connection.take(text, message)


async def wrong_answer(mode, reader, writer):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = await reader.read(4096)
        if not chunk:
            return
        data += chunk
    if mode == "404":
        writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    elif mode == "accept":
        writer.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n")
    elif mode == "headers":
        writer.write(b"HTTP/1.1 101 Switching Protocols\r\n" + b"X-Filler: " + b"y" * (17 * 1024) + b"\r\n\r\n")
    await writer.drain()
    await asyncio.sleep(1)
    writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--answer", choices=["accept", "404", "headers"])
    args = parser.parse_args()
    cert, key = make_certificate(args.cert)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if args.answer:
        server = await asyncio.start_server(lambda r, w: wrong_answer(args.answer, r, w), "127.0.0.1", args.port,
                                            ssl=context)
    else:
        lobby = Lobby(args.record)
        server = await websockets.serve(lambda ws, path: serve(ws, path, lobby), "127.0.0.1", args.port,
                                        ssl=context, max_size=None, ping_interval=None)
    print("listening", server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
