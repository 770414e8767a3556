#!/usr/bin/env python3
"""A loopback update server for tests: the update endpoint over HTTPS, with scripted answers.

The certificate is issued at start by a test CA made with the openssl CLI; the CA file is
what the program is told to trust. The control interface is plain HTTP on a port of its
own (see README.md).
"""

import argparse
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODES = ("answer", "hang", "drop")
DOWNLOAD_MODES = ("serve", "cut", "stall", "redirect")


def make_ca_and_certificate(folder):
    """A test CA and a certificate it issued for 127.0.0.1 and localhost; returns (ca, cert, key)."""
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca-key.pem")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    quiet = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca, "-subj", "/CN=Kelvaro test CA",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-addext", "keyUsage=critical,keyCertSign,cRLSign"], **quiet)
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", key, "-out", cert, "-subj", "/CN=127.0.0.1",
                    "-CA", ca, "-CAkey", ca_key, "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-addext", "basicConstraints=CA:FALSE"], **quiet)
    return ca, cert, key


class FakeUpdates:
    def __init__(self):
        self.lock = threading.Lock()
        self.answer = {"mode": "answer", "status": 204}
        self.entries = []
        self.seq = 0
        self.dropped = 0
        self.release_hold = threading.Event()
        self.release_hold.set()
        # The downloads under /dl/{name}.
        self.files = {}
        self.stopping = threading.Event()

    def log(self, handler):
        with self.lock:
            self.seq += 1
            self.entries.append({"seq": self.seq, "method": handler.command, "target": handler.path,
                                 "headers": [[k, v] for k, v in handler.headers.items()]})

    def set_answer(self, answer):
        mode = answer.get("mode", "answer")
        if mode not in MODES:
            raise ValueError("mode inconnu : %s" % mode)
        delay = answer.get("delay", 0)
        if isinstance(delay, bool) or not isinstance(delay, (int, float)) or not 0 <= delay <= 60:
            raise ValueError("delay invalide : %r" % (delay,))
        with self.lock:
            self.answer = dict(answer, mode=mode)
        # Leaving the hang lets every held request go.
        if mode == "hang":
            self.release_hold.clear()
        else:
            self.release_hold.set()

    def set_file(self, entry):
        mode = entry.get("mode", "serve")
        if mode not in DOWNLOAD_MODES:
            raise ValueError("mode inconnu : %s" % mode)
        if not entry.get("name") or "/" in entry["name"]:
            raise ValueError("nom de fichier invalide")
        if mode == "redirect" and "location" not in entry:
            raise ValueError("redirect sans location")
        if mode != "redirect" and "path" not in entry:
            raise ValueError("fichier sans path")
        with self.lock:
            self.files[entry["name"]] = dict(entry, mode=mode)


class TlsServer(ThreadingHTTPServer):
    """Wraps accepted sockets without a handshake; the handler's thread does it."""

    context = None
    fake = None

    def get_request(self):
        sock, addr = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


class UpdateHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle(self):
        fake = self.server.fake
        with fake.lock:
            drop = fake.answer["mode"] == "drop"
            if drop:
                fake.dropped += 1
        if drop:
            # As an unreachable server: closed before the handshake.
            self.connection.close()
            return
        try:
            self.connection.settimeout(20)
            self.connection.do_handshake()
            self.connection.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        super().handle()

    def send_answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def download(self, name):
        fake = self.server.fake
        with fake.lock:
            entry = fake.files.get(name)
        if entry is None:
            return self.send_answer(404, b"not found", [("Content-Type", "text/plain")])
        if entry["mode"] == "redirect":
            return self.send_answer(302, b"", [("Location", entry["location"])])
        with open(entry["path"], "rb") as f:
            data = f.read()
        headers = [("Content-Type", "application/octet-stream")]
        if entry["mode"] == "serve":
            return self.send_answer(200, data, headers)
        # Half of the announced bytes, then closed at once ("cut") or after a silence ("stall").
        self.send_response(200)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[: len(data) // 2])
        self.wfile.flush()
        if entry["mode"] == "stall":
            fake.stopping.wait(60)
        self.close_connection = True

    def do_GET(self):
        fake = self.server.fake
        fake.log(self)
        if self.path.startswith("/dl/"):
            return self.download(self.path[len("/dl/"):])
        if not self.path.startswith("/v1/updates/"):
            return self.send_answer(404, b'{"error":"not found"}', [("Content-Type", "application/json")])
        with fake.lock:
            answer = dict(fake.answer)
        if answer["mode"] == "hang":
            # Held until the answer changes (or a minute), then dropped unanswered.
            fake.release_hold.wait(60)
            self.close_connection = True
            return
        if answer.get("delay"):
            # A slow server: the answer comes that many seconds after the request was logged.
            fake.stopping.wait(answer["delay"])
        if "json" in answer:
            body = json.dumps(answer["json"]).encode()
        else:
            body = answer.get("body", "").encode()
        headers = list(answer.get("headers", {}).items())
        if "json" in answer:
            headers.append(("Content-Type", "application/json"))
        self.send_answer(int(answer.get("status", 200)), body, headers)


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        fake = self.server.fake
        if self.path.startswith("/__fake/log"):
            with fake.lock:
                return self.reply(200, {"entries": list(fake.entries), "dropped": fake.dropped})
        self.reply(404, {"error": "not found"})

    def do_POST(self):
        fake = self.server.fake
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        setter = {"/__fake/answer": fake.set_answer, "/__fake/file": fake.set_file}.get(self.path)
        if setter:
            try:
                setter(json.loads(raw))
            except ValueError as e:
                return self.reply(400, {"error": str(e)})
            return self.reply(200, {})
        if self.path == "/__fake/clear":
            with fake.lock:
                fake.entries.clear()
                fake.dropped = 0
            return self.reply(200, {})
        self.reply(404, {"error": "not found"})


def start(port=0, control_port=0, cert_dir=None):
    """Starts both servers on threads of this process; returns (info, stop)."""
    folder = cert_dir or tempfile.mkdtemp(prefix="fakeupdates-tls-")
    ca, cert, key = make_ca_and_certificate(folder)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    fake = FakeUpdates()
    updates = TlsServer(("127.0.0.1", port), UpdateHandler)
    updates.context = ctx
    control = ThreadingHTTPServer(("127.0.0.1", control_port), ControlHandler)
    threads = []
    for server in (updates, control):
        server.daemon_threads = True
        server.fake = fake
        t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        t.start()
        threads.append(t)

    def stop():
        fake.release_hold.set()
        fake.stopping.set()
        for server in (updates, control):
            server.shutdown()
            server.server_close()
        if not cert_dir:
            shutil.rmtree(folder, True)

    info = {"port": updates.server_address[1], "url": "https://127.0.0.1:%d" % updates.server_address[1],
            "control": "http://127.0.0.1:%d" % control.server_address[1], "ca": ca}
    return info, stop


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0, help="the update endpoint's port; 0 picks a free one")
    ap.add_argument("--control-port", type=int, default=0)
    ap.add_argument("--cert-dir", help="where the CA and certificate go (default: a temp folder)")
    a = ap.parse_args(argv)
    # Waited for, not handled: a handler that sets an Event may run inside that Event's own
    # wait on this thread and then waits forever for the lock the wait holds. Blocked before
    # any thread starts, so none of them takes the signal either.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    info, stop = start(a.port, a.control_port, a.cert_dir)
    print(json.dumps(info), flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
