#!/usr/bin/env python3
"""A loopback error-tracking server speaking the Sentry envelope protocol, for tests.

POST /api/{project}/envelope/ stores the envelope when its X-Sentry-Auth header names the
key; /__fake/ is the control interface (see README.md).
"""

import argparse
import json
import secrets
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = ("ok", "429", "500", "hang", "refused")


def parse_auth(header):
    """The fields of "Sentry k=v, k=v", or None when it is not such a header."""
    if not header or not header.startswith("Sentry "):
        return None
    fields = {}
    for part in header[len("Sentry "):].split(","):
        key, sep, value = part.strip().partition("=")
        if not sep:
            return None
        fields[key] = value
    return fields


def parse_envelope(body):
    """Header and items of an envelope; raises ValueError when it is not one."""
    lines = body.split(b"\n", 1)
    header = json.loads(lines[0])
    rest = lines[1] if len(lines) > 1 else b""
    items = []
    while rest.strip():
        head_line, _, rest = rest.partition(b"\n")
        item_header = json.loads(head_line)
        if "length" in item_header:
            n = int(item_header["length"])
            if len(rest) < n:
                raise ValueError("item shorter than its length")
            payload, rest = rest[:n], rest[n:]
            if rest.startswith(b"\n"):
                rest = rest[1:]
        else:
            payload, _, rest = rest.partition(b"\n")
        try:
            parsed = json.loads(payload)
        except ValueError:
            parsed = None
        items.append({"header": item_header, "payload": parsed, "size": len(payload)})
    return header, items


class FakeReports:
    def __init__(self, key, project):
        self.key = key
        self.project = project
        self.mode = "ok"
        self.retry_after = "2"
        self.lock = threading.Lock()
        self.envelopes = []
        self.seq = 0
        self.refused = 0
        self.rejected = 0
        self.release_hold = threading.Event()

    def store(self, entry):
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.envelopes.append(entry)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    @property
    def fake(self):
        return self.server.fake

    def answer(self, status, body=None, headers=()):
        data = json.dumps(body if body is not None else {}).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def do_GET(self):
        if self.path.startswith("/__fake/envelopes"):
            with self.fake.lock:
                out = {"envelopes": list(self.fake.envelopes), "refused": self.fake.refused,
                       "rejected": self.fake.rejected, "mode": self.fake.mode}
            return self.answer(200, out)
        self.answer(404, {"detail": "not found"})

    def do_POST(self):
        if self.path.startswith("/__fake/"):
            return self.control(self.path[len("/__fake/"):])
        if self.path == "/api/%s/envelope/" % self.fake.project:
            return self.envelope()
        self.body()
        self.answer(404, {"detail": "not found"})

    def control(self, what):
        raw = self.body()
        args = json.loads(raw) if raw else {}
        fake = self.fake
        if what == "clear":
            with fake.lock:
                fake.envelopes.clear()
                fake.refused = fake.rejected = 0
            return self.answer(200, {})
        if what == "mode":
            mode = args.get("mode", "ok")
            if mode not in MODES:
                return self.answer(400, {"detail": "mode inconnu : %s" % mode})
            with fake.lock:
                fake.mode = mode
                fake.retry_after = str(args.get("retryAfter", fake.retry_after))
            # Leaving the hang lets every held request go.
            if mode == "hang":
                fake.release_hold.clear()
            else:
                fake.release_hold.set()
            return self.answer(200, {"mode": mode})
        self.answer(404, {"detail": "not found"})

    def envelope(self):
        fake = self.fake
        with fake.lock:
            mode, retry_after = fake.mode, fake.retry_after
        if mode == "refused":
            # The connection is reset before anything is read or answered.
            with fake.lock:
                fake.refused += 1
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            self.connection.close()
            return
        raw = self.body()
        auth = parse_auth(self.headers.get("X-Sentry-Auth"))
        if not auth or auth.get("sentry_key") != fake.key or auth.get("sentry_version") != "7":
            with fake.lock:
                fake.rejected += 1
            return self.answer(401, {"detail": "invalid auth"})
        try:
            header, items = parse_envelope(raw)
        except ValueError as e:
            with fake.lock:
                fake.rejected += 1
            return self.answer(400, {"detail": "bad envelope: %s" % e})
        fake.store({"time": time.time(), "contentType": self.headers.get("Content-Type"),
                    "auth": self.headers.get("X-Sentry-Auth"), "header": header, "items": items,
                    "status": {"ok": 200, "429": 429, "500": 500, "hang": 0}[mode]})
        if mode == "hang":
            # Held until the mode changes (or a minute), then dropped unanswered.
            fake.release_hold.wait(60)
            self.close_connection = True
            return
        if mode == "429":
            return self.answer(429, {"detail": "rate limited"}, [("Retry-After", retry_after)])
        if mode == "500":
            return self.answer(500, {"detail": "internal error"})
        self.answer(200, {"id": header.get("event_id")})


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--key", help="the project's public key (default: 32 random hex digits)")
    ap.add_argument("--project", default="1")
    args = ap.parse_args(argv)
    fake = FakeReports(args.key or secrets.token_hex(16), args.project)
    fake.release_hold.set()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.fake = fake
    port = server.server_address[1]
    url = "http://127.0.0.1:%d" % port
    print(json.dumps({"port": port, "url": url, "key": fake.key, "project": fake.project,
                      "dsn": "http://%s@127.0.0.1:%d/%s" % (fake.key, port, fake.project)}), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
