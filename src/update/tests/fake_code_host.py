"""A code host for the update tests: python3's http.server under ssl on 127.0.0.1, serving the files
of --root and answering the paths of a script, and recording every request. Ended by its pid.

  fake_code_host.py --cert FOLDER [--root FOLDER] [--script FILE] [--record FILE] [--port N]

--cert FOLDER holds cert.pem and key.pem (made with openssl for 127.0.0.1 when missing), the
certificate the client trusts through QUARREND_TEST_CA. It prints "listening PORT" once it listens.

The script is JSON: {"/path?query": ANSWER or [ANSWER, ...]}; a list is answered in turn, its last
answer for every later request. An ANSWER has "status" (200), "body" (text) or "json" (any value)
or "file" (a file of --root), "headers" ({}), "redirect" (an address: a 302 to it), "stall" (seconds
to wait after half the body) and "sleep" (seconds before answering at all).
Each request is a JSON line in the record: method, path, authorization, content_type, body, time.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time

parser = argparse.ArgumentParser()
parser.add_argument("--cert", required=True)
parser.add_argument("--root")
parser.add_argument("--script")
parser.add_argument("--record")
parser.add_argument("--port", type=int, default=0)
options = parser.parse_args()

cert, key = os.path.join(options.cert, "cert.pem"), os.path.join(options.cert, "key.pem")
if not os.path.exists(cert):
    os.makedirs(options.cert, exist_ok=True)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)

script = json.load(open(options.script)) if options.script else {}
served = {}
lock = threading.Lock()


def next_answer(path):
    with lock:
        answers = script.get(path)
        if answers is None:
            return None
        if not isinstance(answers, list):
            return answers
        i = served.get(path, 0)
        served[path] = i + 1
        return answers[min(i, len(answers) - 1)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def record(self, body):
        if not options.record:
            return
        line = {"method": self.command, "path": self.path, "authorization": self.headers.get("Authorization", ""),
                "content_type": self.headers.get("Content-Type", ""), "body": body.decode("utf-8", "replace"),
                "time": time.monotonic()}
        with lock, open(options.record, "a") as f:
            f.write(json.dumps(line) + "\n")

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        self.record(body)
        a = next_answer(self.path)
        if a is None and options.root and self.command == "GET":
            path = os.path.join(options.root, self.path.split("?")[0].lstrip("/"))
            a = {"file_path": path} if os.path.isfile(path) else {"status": 404, "json": {"message": "Not Found"}}
        if a is None:
            a = {"status": 404, "json": {"message": "Not Found"}}
        time.sleep(a.get("sleep", 0))
        status, headers = a.get("status", 200), dict(a.get("headers", {}))
        if "redirect" in a:
            status, headers["Location"] = a.get("status", 302), a["redirect"]
        if "file_path" in a or "file" in a:
            with open(a.get("file_path") or os.path.join(options.root, a["file"]), "rb") as f:
                data = f.read()
        elif "json" in a:
            data = json.dumps(a["json"]).encode()
            headers.setdefault("Content-Type", "application/json")
        else:
            data = a.get("body", "").encode()
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if a.get("stall"):
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(a["stall"])
            data = data[len(data) // 2:]
        self.wfile.write(data)

    do_GET = answer
    do_POST = answer


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that hangs up early (a refused download, a stopped one) is part of the tests.
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError)):
            super().handle_error(request, client_address)


server = Server(("127.0.0.1", options.port), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
