#!/usr/bin/python3
"""A lobby service for the tests: a WebSocket server over TLS on loopback (python3-websockets).

    fake_lobby.py --cert DIR [--port N] [--record FILE] [--answer MODE]

DIR holds cert.pem and key.pem (made with openssl when missing). It prints "listening PORT" once
it listens. Every text a client sends is appended to FILE, one per line. websockets refuses
unmasked client frames, so any test that gets an answer has had its frames masked.

The lobby answers "hello" with "welcome", "list" with "games" and "echo" with the message itself;
a client scripts the rest with {"t": "test", "do": ...}:
  fragments  a message in three fragments          big N     a message of N bytes
  odd        "pong", "pong ", two values, a binary frame, then {"t":"after"}
  ping       pings every 0.2 s, closing when one isn't answered within 2 s; then {"t":"pinged"}
  close      a close frame                           drop      the TCP connection dropped
  flood N S  N messages of about S bytes, then {"t":"flooded"}
  say [M]    the messages M, in order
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


async def script(ws, message):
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
            await ws.send(json.dumps(m, separators=(",", ":")))
    elif what == "close":
        await ws.close()
    elif what == "drop":
        ws.transport.abort()
    elif what == "flood":
        text = padded("flood", int(message.get("size", 200)))
        for _ in range(int(message["n"])):
            await ws.send(text)
        await ws.send('{"t":"flooded"}')


async def serve(ws, path, record):
    try:
        await receive(ws, record)
    except websockets.exceptions.ConnectionClosed:
        pass  # a client's empty close frame (1005) or a dropped connection
    finally:
        if record:
            with open(record, "a") as f:
                f.write("closed %s\n" % ws.close_code)


async def receive(ws, record):
    async for text in ws:
        if record:
            with open(record, "a") as f:
                f.write((text if isinstance(text, str) else "binary:" + text.hex()) + "\n")
        if not isinstance(text, str) or text == "ping":
            if text == "ping":
                await ws.send("pong")
            continue
        try:
            message = json.loads(text)
        except ValueError:
            continue
        kind = message.get("t")
        if kind == "hello":
            await ws.send(json.dumps({"t": "welcome", "country": "nl", "turn": False}, separators=(",", ":")))
        elif kind == "list":
            await ws.send('{"t":"games","games":[]}')
        elif kind == "echo":
            await ws.send(text)
        elif kind == "test":
            await script(ws, message)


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
        server = await websockets.serve(lambda ws, path: serve(ws, path, args.record), "127.0.0.1", args.port,
                                        ssl=context, max_size=None, ping_interval=None)
    print("listening", server.sockets[0].getsockname()[1], flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
