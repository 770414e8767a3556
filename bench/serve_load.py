#!/usr/bin/env python3
"""Load check of `kelvaro --serve`, run by hand (not by CI, whose time it would eat).

200 clients make mixed calls (the version, commands, grid pages, thumbnails, the page,
refused calls, event streams opened and dropped), each on a connection of its own, for
180 s while the catalog and the sales are synchronised again and again against the fake
shop. It prints the calls answered, the program's descriptor count at the start and at the
end, and the connections the bridge still holds at the end; all must hold: every call
answered, the end within 10 of the start, no socket on the bridge's port but the listening
one (the shop's kept-alive connections and the cache files are among the descriptors).

    bench/serve_load.sh [--seconds 180] [--clients 200] [--binary build/app/kelvaro]

The script runs itself in a private D-Bus session with gnome-keyring, as scripts/bench does:
the profile's key never reaches the user's keyring.
"""
import argparse
import http.client
import json
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def bridge_connections(pid, port):
    """The program's sockets on the bridge's port other than the listening one."""
    sockets = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[8:-1])
    held = set()  # a table read while it changes may list a socket twice
    with open("/proc/%d/net/tcp" % pid) as table:
        next(table)
        for line in table:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] != "0A" and fields[9] in sockets:
                held.add(fields[9])
    return len(held)


class Bridge:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config")
        self.proc = subprocess.Popen([binary, "--serve", "0"], stdout=subprocess.PIPE, env=env)
        addr = self.proc.stdout.readline().decode().strip()
        self.token = self.proc.stdout.readline().decode().strip()[len("token="):]
        self.host, port = addr.split(":")
        self.port = int(port)

    def request(self, method, target, body=None, token=True, timeout=60):
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            headers = {"X-Kelvaro-Token": self.token} if token else {}
            if body is not None:
                headers["Content-Type"] = "application/json"
            c.request(method, target, body=body, headers=headers)
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def ipc(self, cmd, args=None, timeout=600):
        status, body = self.request("POST", "/ipc/" + cmd, json.dumps(args or {}), timeout=timeout)
        answer = json.loads(body)
        if status != 200 or "ok" not in answer:
            raise RuntimeError("%s: %s %s" % (cmd, status, body[:300]))
        return answer["ok"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=180)
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--products", type=int, default=5000)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "app", "kelvaro"))
    a = ap.parse_args()

    home = tempfile.mkdtemp(prefix="kvr-load-")
    shop = subprocess.Popen([sys.executable, os.path.join(ROOT, "testing", "fakeshop", "server.py"), "--port", "0",
                             "--products", str(a.products), "--seed", "1"], stdout=subprocess.PIPE)
    shop.stdout.readline()
    info = json.loads(shop.stdout.readline())
    bridge = Bridge(a.binary, home)
    try:
        profile = bridge.ipc("save_profile", {"input": {
            "id": None, "kind": "webservice", "name": "Charge", "url": info["url"], "clientId": "",
            "secret": info["apiKey"], "station": "Caisse", "devInsecureTls": True, "httpUser": "",
            "httpPassword": None}})
        bridge.ipc("catalog_open", {"profileId": profile["id"]})
        bridge.ipc("catalog_sync", {"full": True})
        rows = bridge.ipc("catalog_query", {"query": {"offset": 0, "limit": 200}})["rows"]
        images = [r["imageId"] for r in rows if r["imageId"]] or [1]
        # What stays open once used (the sales cache, the shop connections the clients keep
        # in their pools) is opened before the count at the start.
        bridge.ipc("sales_sync", {"full": True})
        for image in images:
            bridge.request("GET", "/vrk-thumb/%s/%d" % (profile["id"], image))
        time.sleep(1)
        start_fds = descriptors(bridge.proc.pid)
        stop = time.monotonic() + a.seconds
        lock = threading.Lock()
        counts = {"calls": 0, "answered": 0, "syncs": 0}
        failures = []

        def syncs():
            while time.monotonic() < stop:
                for cmd in ("catalog_sync", "sales_sync"):
                    try:
                        bridge.ipc(cmd, {"full": True})
                        with lock:
                            counts["syncs"] += 1
                    except Exception as e:  # a failed synchronisation is a failure too
                        with lock:
                            failures.append("%s: %s" % (cmd, e))

        def one_call(rnd, kind):
            if kind == 0:
                return bridge.request("GET", "/version")[0] == 200
            if kind == 1:
                return bridge.request("POST", "/ipc/list_profiles", "{}")[0] == 200
            if kind == 2:
                q = {"query": {"offset": rnd.randrange(0, 4000), "limit": 100, "search": rnd.choice(["", "vis", "a"])}}
                status, body = bridge.request("POST", "/ipc/catalog_query", json.dumps(q))
                return status == 200 and "ok" in json.loads(body)
            if kind == 3:
                status = bridge.request("GET", "/vrk-thumb/%s/%d" % (profile["id"], rnd.choice(images)))[0]
                return status in (200, 404)
            if kind == 4:
                return bridge.request("GET", "/")[0] == 200
            if kind == 5:
                return bridge.request("GET", "/version", token=False)[0] == 401
            if kind == 6:
                return bridge.request("POST", "/ipc/activity_overview", "{}")[0] == 200
            # An event stream held a moment, then dropped by the client.
            s = socket.create_connection((bridge.host, bridge.port), timeout=30)
            try:
                s.sendall(("GET /events HTTP/1.1\r\nHost: %s:%d\r\nX-Kelvaro-Token: %s\r\n\r\n"
                           % (bridge.host, bridge.port, bridge.token)).encode())
                head = s.recv(64)
                time.sleep(rnd.random())
                return head.startswith(b"HTTP/1.1 200")
            finally:
                s.close()

        def client(n):
            rnd = random.Random(n)
            while time.monotonic() < stop:
                kind = rnd.randrange(8)
                try:
                    ok = one_call(rnd, kind)
                    error = None if ok else "call %d: unexpected answer" % kind
                except Exception as e:
                    ok, error = False, "call %d: %r" % (kind, e)
                with lock:
                    counts["calls"] += 1
                    counts["answered"] += ok
                    if error:
                        failures.append(error)

        threads = [threading.Thread(target=syncs)] + [threading.Thread(target=client, args=(n,))
                                                       for n in range(a.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # What the last clients closed is let go on the bridge's loop a moment later.
        end_fds = descriptors(bridge.proc.pid)
        held = bridge_connections(bridge.proc.pid, bridge.port)
        # An event stream the client dropped is let go at the next frame (15 s at most).
        for _ in range(150):
            if end_fds <= start_fds + 10 and held == 0:
                break
            time.sleep(0.2)
            end_fds = descriptors(bridge.proc.pid)
            held = bridge_connections(bridge.proc.pid, bridge.port)
        print("clients %d, %.0f s: %d calls, %d answered, %d synchronisations" % (
            a.clients, a.seconds, counts["calls"], counts["answered"], counts["syncs"]))
        print("descriptors: %d at the start, %d at the end" % (start_fds, end_fds))
        print("bridge connections held at the end: %d" % held)
        kinds = {}
        for f in failures:
            kinds[f] = kinds.get(f, 0) + 1
        for f, n in sorted(kinds.items(), key=lambda x: -x[1])[:20]:
            print("failure (%d times): %s" % (n, f))
        ok = counts["answered"] == counts["calls"] and not failures and end_fds <= start_fds + 10 and held == 0
        print("load check:", "passed" if ok else "FAILED")
        return 0 if ok else 1
    finally:
        bridge.stop()
        shop.terminate()
        shop.wait(30)


if __name__ == "__main__":
    sys.exit(main())
