"""Starts the fake shop as a subprocess and talks to it with urllib."""

import base64
import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "server.py")


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class FakeShopProcess:
    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port", "0", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            raise RuntimeError("fake shop did not start: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line)
        self.info = json.loads(self.proc.stdout.readline())
        self.url = self.info["url"]
        self.key = self.info["apiKey"]
        self.context = None
        if "cert" in self.info:
            self.context = ssl.create_default_context(cafile=self.info["cert"])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()

    def request(self, method, target, body=None, headers=None, auth="key", timeout=20, context=None):
        h = dict(headers or {})
        if auth == "key":
            h["Authorization"] = "Basic " + base64.b64encode((self.key + ":").encode()).decode()
        elif auth:
            h["Authorization"] = auth
        data = None
        if body is not None:
            data = body if isinstance(body, bytes) else json.dumps(body).encode()
            h.setdefault("Content-Type", "application/json")
        req = urllib.request.Request(self.url + target, data=data, method=method, headers=h)
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=context or self.context) as r:
                return Answer(r.status, r.headers, r.read())
        except urllib.error.HTTPError as e:
            return Answer(e.code, e.headers, e.read())

    def get(self, target, **kw):
        return self.request("GET", target, **kw)

    def ws(self, resource):
        """A module resource through the Webservice, as JSON."""
        a = self.get("/api/" + resource)
        assert a.status == 200, (resource, a.status, a.body[:200])
        return a.json()

    def control(self, method, what, body=None):
        return self.request(method, "/__fake/" + what, body=body, auth=None)

    def bulk(self, entity, rows, station=None, timeout=20):
        req = {"entity": entity, "rows": rows}
        if station is not None:
            req["station"] = station
        return self.request("POST", "/api/vrk_bulk", body=req, timeout=timeout)

    def token(self, scope=None, secret=None):
        form = urllib.parse.urlencode({
            "grant_type": "client_credentials", "client_id": self.info["clientId"],
            "client_secret": secret if secret is not None else self.info["clientSecret"],
            "scope": scope or "product_read product_write category_read category_write customer_read "
                              "customer_write vrk_read vrk_write"}).encode()
        return self.request("POST", "/admin-api/access_token", body=form, auth=None,
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
