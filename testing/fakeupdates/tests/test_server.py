"""The fake update server over real HTTPS, trusting the CA it made."""

import http.client
import json
import os
import ssl
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server.py")


class FakeUpdatesTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen([sys.executable, SERVER], stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())
        self.tls = ssl.create_default_context(cafile=self.info["ca"])

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.assertFalse(os.path.exists(self.info["ca"]))

    def control(self, what, body=None):
        req = urllib.request.Request(self.info["control"] + "/__fake/" + what, method="POST" if body is not None else "GET",
                                     data=json.dumps(body).encode() if body is not None else None)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def get(self, target):
        conn = http.client.HTTPSConnection("127.0.0.1", self.info["port"], context=self.tls, timeout=10)
        try:
            conn.request("GET", target, headers={"Accept": "application/json"})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def test_answers_as_scripted_and_logs_each_request(self):
        target = "/v1/updates/linux/x86_64/0.3.7?channel=stable"
        self.assertEqual(self.get(target)[0], 204)
        doc = {"version": "0.3.8", "url": "https://u/k.zip", "signature": "s"}
        self.control("answer", {"status": 200, "json": doc})
        status, headers, body = self.get(target.replace("stable", "beta"))
        self.assertEqual((status, headers["Content-Type"], json.loads(body)), (200, "application/json", doc))
        self.control("answer", {"status": 302, "headers": {"Location": "https://ailleurs/"}})
        status, headers, _ = self.get(target)
        self.assertEqual((status, headers["Location"]), (302, "https://ailleurs/"))
        self.assertEqual(self.get("/autre")[0], 404)
        log = self.control("log")["entries"]
        self.assertEqual([e["target"] for e in log], [target, target.replace("stable", "beta"), target, "/autre"])
        self.assertIn(["Accept", "application/json"], log[0]["headers"])
        self.control("clear", {})
        self.assertEqual(self.control("log"), {"entries": [], "dropped": 0})

    def test_a_delayed_answer_comes_no_sooner(self):
        target = "/v1/updates/linux/x86_64/0.3.7?channel=stable"
        self.control("answer", {"status": 200, "json": {"version": "0.3.8"}, "delay": 1.5})
        start = time.monotonic()
        status, _, body = self.get(target)
        self.assertGreaterEqual(time.monotonic() - start, 1.5)
        self.assertEqual((status, json.loads(body)), (200, {"version": "0.3.8"}))
        self.assertEqual([e["target"] for e in self.control("log")["entries"]], [target])
        for bad in (-1, 61, "3", True):
            with self.assertRaises(urllib.error.HTTPError):
                self.control("answer", {"status": 204, "delay": bad})

    def test_downloads_as_their_entries_say(self):
        path = os.path.join(os.path.dirname(self.info["ca"]), "k.zip")
        with open(path, "wb") as f:
            f.write(b"0123456789")
        self.control("file", {"name": "k.zip", "path": path})
        self.control("file", {"name": "r", "mode": "redirect", "location": self.info["url"] + "/dl/k.zip"})
        status, headers, body = self.get("/dl/k.zip")
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/octet-stream", b"0123456789"))
        status, headers, _ = self.get("/dl/r")
        self.assertEqual((status, headers["Location"]), (302, self.info["url"] + "/dl/k.zip"))
        self.assertEqual(self.get("/dl/autre")[0], 404)
        self.control("file", {"name": "k.zip", "path": path, "mode": "cut"})
        with self.assertRaises(http.client.IncompleteRead) as cut:
            self.get("/dl/k.zip")
        self.assertEqual(cut.exception.partial, b"01234")
        self.assertEqual([e["target"] for e in self.control("log")["entries"]],
                         ["/dl/k.zip", "/dl/r", "/dl/autre", "/dl/k.zip"])
        for bad in ({"name": "x", "path": path, "mode": "autre"}, {"name": "a/b", "path": path},
                    {"name": "x", "mode": "redirect"}, {"name": "x"}):
            with self.assertRaises(urllib.error.HTTPError):
                self.control("file", bad)

    def test_the_certificate_needs_the_test_ca(self):
        with self.assertRaises(ssl.SSLCertVerificationError):
            conn = http.client.HTTPSConnection("127.0.0.1", self.info["port"], context=ssl.create_default_context(),
                                               timeout=10)
            conn.request("GET", "/v1/updates/x")

    def test_drop_closes_before_the_handshake(self):
        self.control("answer", {"mode": "drop"})
        with self.assertRaises((ssl.SSLError, ConnectionError, OSError)):
            self.get("/v1/updates/linux/x86_64/0.3.7?channel=stable")
        self.assertEqual(self.control("log"), {"entries": [], "dropped": 1})
        with self.assertRaises(urllib.error.HTTPError):
            self.control("answer", {"mode": "autre"})


if __name__ == "__main__":
    unittest.main()
