"""The fake error-tracking server over real HTTP."""

import json
import os
import subprocess
import sys
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server.py")


class FakeReportsTest(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", "--project", "7"],
                                     stdout=subprocess.PIPE, text=True)
        self.info = json.loads(self.proc.stdout.readline())

    def tearDown(self):
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stdout.close()

    def post(self, path, body, headers=None):
        req = urllib.request.Request(self.info["url"] + path, data=body, headers=headers or {}, method="POST")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, dict(r.headers), json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), json.loads(e.read())

    def control(self, what, body=None):
        return self.post("/__fake/" + what, json.dumps(body or {}).encode())

    def envelopes(self):
        with urllib.request.urlopen(self.info["url"] + "/__fake/envelopes", timeout=10) as r:
            return json.loads(r.read())

    def send(self, key=None, body=None):
        auth = "Sentry sentry_version=7, sentry_client=t/1, sentry_key=%s" % (key or self.info["key"])
        event = b'{"event_id":"0123456789abcdef0123456789abcdef","message":{"formatted":"a\\nb"}}'
        body = body or (b'{"event_id":"0123456789abcdef0123456789abcdef"}\n'
                        b'{"type":"event","length":%d}\n' % len(event) + event + b"\n")
        return self.post("/api/7/envelope/", body, {"X-Sentry-Auth": auth})

    def test_envelopes_are_stored_by_key_and_answered_by_mode(self):
        status, _, answer = self.send()
        self.assertEqual((status, answer), (200, {"id": "0123456789abcdef0123456789abcdef"}))
        self.assertEqual(self.send(key="f" * 32)[0], 401)
        self.assertEqual(self.send(body=b"not json\n")[0], 400)
        self.control("mode", {"mode": "429", "retryAfter": 5})
        status, headers, _ = self.send()
        self.assertEqual((status, headers["Retry-After"]), (429, "5"))
        self.control("mode", {"mode": "500"})
        self.assertEqual(self.send()[0], 500)
        stored = self.envelopes()
        self.assertEqual([e["status"] for e in stored["envelopes"]], [200, 429, 500])
        self.assertEqual(stored["rejected"], 2)
        self.assertEqual(stored["envelopes"][0]["items"][0]["payload"]["message"]["formatted"], "a\nb")
        self.control("clear")
        self.assertEqual(self.envelopes()["envelopes"], [])

    def test_refused_resets_the_connection_and_stores_nothing(self):
        self.control("mode", {"mode": "refused"})
        with self.assertRaises((ConnectionError, urllib.error.URLError)):
            self.send()
        self.assertEqual(self.envelopes()["refused"], 1)
        self.assertEqual(self.envelopes()["envelopes"], [])


if __name__ == "__main__":
    unittest.main()
