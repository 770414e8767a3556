"""The fake shop's platform answers against those a real PrestaShop 8.2.1 and 9.0.0 gave (answers/)."""

import base64
import http.client
import json
import os
import re
import unittest
import urllib.parse

from fakeshop_client import FakeShopProcess

ANSWERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "answers")
FULL = "KVRFULLKEY000000000000000000000A"
CLIENT, SECRET = "kelvaro", "KVRAPISECRET0000000000000000000A"


def recorded(name):
    """(status, headers {lower name: value}, body) of a recorded answer."""
    with open(os.path.join(ANSWERS, name), "rb") as fh:
        text = fh.read().decode("utf-8", "replace").replace("\r\n", "\n")
    head, _, body = text.split("\n\n", 1)[1].partition("\n\n")
    lines = head.splitlines()
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        headers.setdefault(k.strip().lower(), v.strip())
    return status, headers, body


def error_codes(body):
    if body.lstrip().startswith("{"):
        found = re.findall(r'"code":(\d+)', body)
    else:
        found = re.findall(r"<code><!\[CDATA\[(\d+)\]\]></code>", body)
    return [int(c) for c in found]


def kind(ctype):
    return (ctype or "").split(";")[0].strip()


# recorded answer, switches of the platform, deny list, method, target, key, extra headers
CASES = [
    ("01-index-full-key.http", {}, [], "GET", "/api/", FULL, {}),
    ("02-module-absent-json.http", {"noModule": True}, [], "GET", "/api/vrk_meta?output_format=JSON", FULL, {}),
    ("03-module-absent-xml.http", {"noModule": True}, [], "GET", "/api/vrk_meta", FULL, {}),
    ("04-wrong-key.http", {}, [], "GET", "/api/", "KVRWRONGKEY000000000000000000000", {}),
    ("05-key-31-characters.http", {}, [], "GET", "/api/", FULL[:31], {}),
    ("07-no-key.http", {}, [], "GET", "/api/", None, {}),
    ("08-key-no-right-on-resource.http", {}, ["orders:*"], "GET", "/api/orders", FULL, {}),
    ("09-method-not-granted.http", {}, ["products:post"], "POST", "/api/products", FULL, {}),
    ("10-other-host-redirect.http", {"canonicalHost": "127.0.0.1:8831"}, [], "GET", "/api/", FULL,
     {"Host": "localhost:8831"}),
    ("11-admin-api-absent.http", {"adminApi": False}, [], "POST", "/admin-api/access_token", None, {}),
    ("12-shop-path-fr.http", {}, [], "GET", "/fr/api/", FULL, {}),
    ("13-dispatcher-form.http", {"noModule": True}, [], "GET",
     "/webservice/dispatcher.php?url=vrk_meta&output_format=JSON", FULL, {}),
    ("14-authorization-stripped.http", {"stripAuth": True}, [], "GET", "/api/", FULL, {}),
    ("15-authorization-stripped-ws_key.http", {"stripAuth": True}, [], "GET", "/api/?ws_key=" + FULL, None, {}),
    ("16-stripped-cgi-mode-on.http", {"stripAuth": True, "cgiMode": True, "noModule": True}, [], "GET",
     "/api/vrk_meta?output_format=JSON", FULL, {}),
    ("17-webservice-off.http", {"webservice": False}, [], "GET", "/api/", FULL, {}),
    ("18-htaccess-ignored.http", {"htaccessIgnored": True}, [], "GET", "/api/", FULL, {}),
    ("19-htaccess-ignored-dispatcher.http", {"htaccessIgnored": True}, [], "GET", "/webservice/dispatcher.php?url=",
     FULL, {}),
]

DEFAULTS = {"stripAuth": False, "cgiMode": False, "canonicalHost": None, "htaccessIgnored": False,
            "adminApi": True, "webservice": True, "noModule": False, "moduleGuard": False}

# PrestaShop 9.0.0's token endpoint: recorded answer, platform switches, config, scopes asked.
# The recorded shop declares neither category nor customer scopes; its second client lacks
# product_write, as the fake's one client does with refuseScopes.
PS9 = {"undeclaredScopes": ["category_read", "category_write", "customer_read", "customer_write"],
       "refuseScopes": ["product_write"]}
TOKEN_CASES = [
    ("21-ps9-scope-undeclared.http", {}, PS9, "product_read category_read vrk_read"),
    ("22-ps9-scope-not-given.http", {}, PS9, "product_read product_write vrk_read"),
    ("23-ps9-scopes-granted.http", {}, PS9, "product_read vrk_read"),
    # an undeclared scope answers before one the client lacks, whatever their order
    ("21-ps9-scope-undeclared.http", {}, PS9, "product_write category_read"),
    ("24-ps9-module-guard-redirect.http", {"moduleGuard": True}, PS9, "product_read"),
]


class PlatformAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = FakeShopProcess("--products", "20", "--api-key", FULL, "--client-id", CLIENT,
                                   "--client-secret", SECRET)

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()

    def send(self, method, target, key, headers):
        conn = http.client.HTTPConnection("127.0.0.1", self.shop.port, timeout=20)
        h = dict(headers)
        if key is not None:
            h["Authorization"] = "Basic " + base64.b64encode((key + ":").encode()).decode()
        body = None
        if method == "POST":
            body = b"<prestashop/>" if target.startswith("/api/") else b"grant_type=client_credentials"
            h["Content-Type"] = "application/xml" if target.startswith("/api/") else \
                "application/x-www-form-urlencoded"
        conn.request(method, target, body=body, headers=h)
        r = conn.getresponse()
        out = (r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode("utf-8", "replace"))
        conn.close()
        return out

    def test_answers_follow_the_recorded_ones(self):
        for name, platform, deny, method, target, key, headers in CASES:
            with self.subTest(name):
                self.shop.control("POST", "platform", dict(DEFAULTS, **platform))
                self.shop.control("POST", "config", {"deny": deny})
                want_status, want_headers, want_body = recorded(name)
                status, got_headers, body = self.send(method, target, key, headers)
                self.assertEqual(status, want_status)
                self.assertEqual(kind(got_headers.get("content-type")), kind(want_headers.get("content-type")))
                self.assertEqual(error_codes(body), error_codes(want_body))
                if want_status == 401 and not error_codes(want_body):
                    self.assertEqual(body.strip(), want_body.strip())
                if "location" in want_headers:
                    self.assertEqual(got_headers.get("location"), want_headers["location"])
                if want_status == 200:
                    self.assertTrue(body.startswith('<?xml version="1.0" encoding="UTF-8"?>\n<prestashop'))
                    self.assertIn("<api shopName=", body)
                if kind(want_headers.get("content-type")) == "text/html" and want_status == 404:
                    self.assertEqual("<!doctype html>" in body, "<!doctype html>" in want_body)
        self.shop.control("POST", "platform", DEFAULTS)
        self.shop.control("POST", "config", {"deny": []})

    def test_token_answers_follow_prestashop_9(self):
        for name, platform, config, scope in TOKEN_CASES:
            with self.subTest(name, scope=scope):
                self.shop.control("POST", "platform", dict(DEFAULTS, **platform))
                self.shop.control("POST", "config", config)
                want_status, want_headers, want_body = recorded(name)
                form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": CLIENT,
                                               "client_secret": SECRET, "scope": scope})
                conn = http.client.HTTPConnection("127.0.0.1", self.shop.port, timeout=20)
                conn.request("POST", "/admin-api/access_token", body=form,
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
                r = conn.getresponse()
                status, headers, body = r.status, {k.lower(): v for k, v in r.getheaders()}, r.read().decode()
                conn.close()
                self.assertEqual(status, want_status)
                self.assertEqual(kind(headers.get("content-type")), kind(want_headers.get("content-type")))
                self.assertEqual(headers.get("location"), want_headers.get("location"))
                if not want_body.strip():
                    self.assertEqual(body, "")
                    continue
                got, want = json.loads(body), json.loads(want_body)
                if "access_token" in want:
                    self.assertTrue(got.pop("access_token"))
                    want.pop("access_token")
                self.assertEqual(got, want)
        self.shop.control("POST", "platform", DEFAULTS)
        self.shop.control("POST", "config", {"undeclaredScopes": [], "refuseScopes": []})


if __name__ == "__main__":
    unittest.main()
