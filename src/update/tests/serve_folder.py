"""Serves a folder over HTTP on a free loopback port with python3's own server, for the update
tests: prints "listening PORT" once it listens, and serves until it is ended."""
import functools
import http.server
import sys


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=sys.argv[1]))
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
