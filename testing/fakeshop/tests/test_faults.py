import base64
import http.client
import json
import os
import ssl
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fakeshop_client import FakeShopProcess  # noqa: E402


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.logdir = tempfile.TemporaryDirectory()
        cls.logfile = os.path.join(cls.logdir.name, "requests.jsonl")
        cls.shop = FakeShopProcess("--products", "300", "--log", cls.logfile, "--fault", "vrk_categories:503:1")

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()
        cls.logdir.cleanup()

    def tearDown(self):
        self.shop.control("DELETE", "faults")
        self.shop.control("POST", "config", {"moduleVersion": "1.4.0", "apiVersion": 1, "deny": [],
                                             "capabilities": ["pages.before", "sales.changes"]})

    def test_command_line_fault_fires_once(self):
        self.assertEqual(self.shop.get("/api/vrk_categories").status, 503)
        self.assertEqual(self.shop.get("/api/vrk_categories").status, 200)

    def test_status_faults_by_route(self):
        s = self.shop
        s.control("POST", "faults", {"rules": [{"route": "vrk_products", "status": 500, "times": 2},
                                               {"route": "index", "status": 401}]})
        for status in (500, 500, 200):
            self.assertEqual(s.get("/api/vrk_products?after_id=0&limit=1").status, status)
        self.assertEqual(s.get("/api/").status, 401)
        self.assertEqual(s.get("/api/vrk_meta?output_format=JSON").status, 200)
        s.control("POST", "faults", {"route": "vrk_bulk", "status": 403, "body": "<html>interdit</html>",
                                     "contentType": "text/html"})
        a = s.bulk("product", [])
        self.assertEqual((a.status, a.body), (403, b"<html>interdit</html>"))
        s.control("POST", "faults", {"route": "vrk_order", "status": 404})
        self.assertEqual(s.get("/api/vrk_order?id=1").status, 404)

    def test_fault_after_lets_the_first_requests_through(self):
        s = self.shop
        s.control("POST", "faults", {"route": "vrk_order_lines", "status": 500, "after": 2, "times": 1})
        for status in (200, 200, 500, 200):
            self.assertEqual(s.get("/api/vrk_order_lines?ids=1").status, status)
        # requests of other routes do not count
        s.control("POST", "faults", {"route": "vrk_orders", "status": 503, "after": 1})
        self.assertEqual(s.get("/api/vrk_order_lines?ids=1").status, 200)
        self.assertEqual(s.get("/api/vrk_orders?ids=1").status, 200)
        self.assertEqual(s.get("/api/vrk_orders?ids=1").status, 503)

    def test_delay_before_status_line(self):
        self.shop.control("POST", "faults", {"route": "vrk_meta", "delay": 1.5, "times": 1})
        with self.assertRaises((TimeoutError, urllib.error.URLError)):
            self.shop.get("/api/vrk_meta?output_format=JSON", timeout=0.5)
        t = time.monotonic()
        self.assertEqual(self.shop.get("/api/vrk_meta?output_format=JSON").status, 200)
        self.assertLess(time.monotonic() - t, 1.0)

    def test_cut_and_stalled_bodies(self):
        s = self.shop
        s.control("POST", "faults", {"route": "vrk_products", "cut": True, "times": 1})
        with self.assertRaises(http.client.IncompleteRead):
            s.get("/api/vrk_products?after_id=0&limit=100")
        s.control("POST", "faults", {"route": "vrk_products", "stall": 1.5, "times": 1})
        with self.assertRaises(TimeoutError):
            s.get("/api/vrk_products?after_id=0&limit=100", timeout=0.5)
        self.assertEqual(len(s.ws("vrk_products?after_id=0&limit=100")["items"]), 100)

    def test_held_and_dropped_bulk_answers(self):
        s = self.shop
        state = lambda: s.control("GET", "state?entity=product&id=2").json()["active"]
        before = state()
        # the first write passes, the second is applied and dropped without a byte
        s.control("POST", "faults", {"route": "vrk_bulk", "drop": True, "after": 1, "times": 1})
        self.assertEqual(s.bulk("product", [{"id": 2, "set": {"active": not before}}]).status, 200)
        self.assertEqual(state(), (not before))
        with self.assertRaises(http.client.RemoteDisconnected):
            s.bulk("product", [{"id": 2, "set": {"active": before}}])
        self.assertEqual(state(), before)
        s.control("POST", "faults", {"route": "vrk_bulk", "hold": 1.5, "times": 1})
        with self.assertRaises(TimeoutError):
            s.bulk("product", [{"id": 2, "set": {"active": not before}}], timeout=0.5)
        self.assertEqual(state(), (not before))  # applied while its answer waits
        self.assertEqual(s.bulk("product", [{"id": 2, "set": {"active": before}}]).status, 200)

    def test_old_module_and_capabilities(self):
        s = self.shop
        s.control("POST", "config", {"moduleVersion": "0.19.0", "apiVersion": 2, "capabilities": []})
        meta = s.ws("vrk_meta?output_format=JSON")
        self.assertEqual((meta["moduleVersion"], meta["apiVersion"], meta["capabilities"]), ("0.19.0", 2, []))
        self.assertEqual(s.control("POST", "config", {"bogus": 1}).status, 400)
        s.control("POST", "config", {"psVersion": ""})
        self.assertNotIn("psws-version", s.get("/api/").headers)
        s.control("POST", "config", {"psVersion": "8.1.7"})

    def test_denied_permission(self):
        s = self.shop
        s.control("POST", "config", {"deny": ["vrk_products:get", "orders:put"]})
        # PrestaShop answers a method the key lacks on a resource it may reach with 405, code 25
        denied = s.get("/api/vrk_products?after_id=0&limit=1")
        self.assertEqual(denied.status, 405)
        self.assertIn(b"<code><![CDATA[25]]></code>", denied.body)
        index = s.get("/api/").body.decode()
        self.assertIn('<vrk_products xlink:href', index)
        self.assertRegex(index, r'<orders [^>]*put="false"')

    def test_request_log_keeps_raw_target_headers_and_body(self):
        s = self.shop
        s.control("DELETE", "log")
        s.get("/api/vrk_texts?ids=3,1,3")
        s.bulk("product", [{"id": 1, "set": {"active": True}}], station="Caisse")
        entries = s.control("GET", "log").json()["entries"]
        self.assertEqual([(e["method"], e["target"]) for e in entries],
                         [("GET", "/api/vrk_texts?ids=3,1,3"), ("POST", "/api/vrk_bulk")])
        headers = dict((k.lower(), v) for k, v in entries[1]["headers"])
        self.assertEqual(headers["content-type"], "application/json")
        self.assertTrue(headers["authorization"].startswith("Basic "))
        self.assertEqual(json.loads(entries[1]["body"])["station"], "Caisse")
        since = entries[-1]["seq"]
        s.get("/api/vrk_meta?output_format=JSON")
        self.assertEqual(len(s.control("GET", "log?since=%d" % since).json()["entries"]), 1)
        with open(self.logfile, encoding="utf-8") as f:
            lines = [json.loads(l) for l in f]
        self.assertIn("/api/vrk_texts?ids=3,1,3", [l["target"] for l in lines])
        self.assertFalse([l for l in lines if l["target"].startswith("/__fake/")])

    def test_control_edits_show_as_deltas(self):
        s = self.shop
        cur = s.ws("vrk_meta?output_format=JSON")["changeCursor"]
        o = s.control("POST", "add", {"entity": "order", "values": {}}).json()
        c = s.control("POST", "add", {"entity": "customer", "values": {"firstname": "Aïcha"}}).json()
        p = s.control("POST", "add", {"entity": "product", "values": {"name": "Ajouté"}}).json()
        changes = s.ws("vrk_changes?cursor=%d&limit=5000" % cur)["changes"]
        self.assertEqual([(x["entity"], x["entityId"]) for x in changes],
                         [("order", o["id"]), ("customer", c["id"]), ("product", p["id"])])
        self.assertEqual(s.ws("vrk_customers?ids=%d" % c["id"])["items"][0]["firstname"], "Aïcha")
        self.assertEqual(s.control("POST", "delete", {"entity": "product", "id": 999999}).status, 404)

    def test_order_added_takes_its_lines_from_the_products(self):
        s = self.shop
        p = s.ws("vrk_products?after_id=0&limit=2")["items"]
        o = s.control("POST", "add", {"entity": "order", "values": {"lines": [
            {"productId": p[0]["id"], "quantity": 3, "location": "A-01"},
            {"productId": p[1]["id"], "attributeId": 7}]}}).json()
        self.assertEqual(o["items"], 4)
        self.assertNotIn("lines", o)
        lines = s.ws("vrk_order_lines?ids=%d" % o["id"])["items"]
        self.assertEqual([(l["productId"], l["attributeId"], l["quantity"], l["location"]) for l in lines],
                         [(p[0]["id"], 0, 3, "A-01"), (p[1]["id"], 7, 1, "")])
        self.assertEqual([(l["name"], l["reference"], l["ean13"]) for l in lines],
                         [(x["name"], x["reference"], x["ean13"]) for x in p])
        self.assertEqual(lines[0]["orderId"], o["id"])
        bare = s.control("POST", "add", {"entity": "order", "values": {}}).json()
        self.assertEqual(s.ws("vrk_order_lines?ids=%d" % bare["id"])["items"], [])
        self.assertEqual(s.control("POST", "add", {"entity": "order", "values": {"lines": [
            {"productId": 999999}]}}).status, 404)

    def test_order_detail_members_set_from_outside(self):
        s = self.shop
        oid = s.ws("vrk_orders?after_id=0&limit=1&days=0")["items"][0]["id"]
        s.control("POST", "edit", {"entity": "order", "id": oid, "set": {"_detail": {"invoice": None, "note": "fragile"}}})
        detail = s.ws("vrk_order?id=%d" % oid)
        self.assertEqual((detail["invoice"], detail["note"]), (None, "fragile"))
        self.assertIsInstance(detail["delivery"], dict)
        self.assertNotIn("_detail", detail["order"])

    def test_default_capabilities_open_the_gated_screens(self):
        caps = FakeShopProcess("--products", "10")
        try:
            meta = caps.ws("vrk_meta?output_format=JSON")
            for c in ("sales.changes", "orders", "customers", "import", "accounting"):
                self.assertIn(c, meta["capabilities"])
        finally:
            caps.stop()


class InProcess(unittest.TestCase):
    def test_fixture_form(self):
        sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        import server
        with server.serve_in_thread(products=20, seed=5, oldShop=True) as running:
            running.fake.faults.append({"route": "vrk_meta", "status": 500, "times": 1})
            key = base64.b64encode((running.info["apiKey"] + ":").encode()).decode()
            req = urllib.request.Request(running.url + "/index.php?fc=module&module=vrkbridge&controller=api"
                                         "&resource=vrk_meta", headers={"Authorization": "Basic " + key})
            with self.assertRaises(urllib.error.HTTPError):
                urllib.request.urlopen(req, timeout=5)
            with urllib.request.urlopen(req, timeout=5) as r:
                self.assertEqual(json.loads(r.read())["counts"]["product"], 20)
            self.assertEqual(running.fake.shop.config["psVersion"], "1.6.1.24")


class SiteAuth(unittest.TestCase):
    def test_images_behind_site_login(self):
        shop = FakeShopProcess("--products", "30", "--site-auth", "gerant:mot de passe")
        try:
            row = next(r for r in shop.ws("vrk_products?after_id=0&limit=30")["items"] if r["imageId"])
            iid = str(row["imageId"])
            path = "/img/p/%s/%s-small_default.jpg" % ("/".join(iid), iid)
            self.assertEqual(shop.get(path, auth=None).status, 401)
            login = "Basic " + base64.b64encode("gerant:mot de passe".encode()).decode()
            self.assertEqual(shop.get(path, auth=login).status, 200)
        finally:
            shop.stop()


class Https(unittest.TestCase):
    def test_tls_with_generated_certificate(self):
        shop = FakeShopProcess("--products", "50", "--https")
        try:
            self.assertTrue(shop.url.startswith("https://127.0.0.1:"))
            self.assertEqual(shop.ws("vrk_meta?output_format=JSON")["counts"]["product"], 50)
            with self.assertRaises(urllib.error.URLError) as e:
                shop.get("/api/", context=ssl.create_default_context())
            self.assertIsInstance(e.exception.reason, ssl.SSLCertVerificationError)
            t = shop.token().json()
            self.assertEqual(shop.get("/admin-api/vrk/meta", auth="Bearer " + t["access_token"]).status, 200)
        finally:
            shop.stop()


class AdminApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = FakeShopProcess("--products", "300", "--refuse-scopes", "customer_write", "--undeclared-scopes",
                                   "ps9", "--token-ttl", "120")

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()

    def bearer(self, scope="product_read vrk_read vrk_write"):
        a = self.shop.token(scope)
        self.assertEqual(a.status, 200, a.body)
        return "Bearer " + a.json()["access_token"]

    def test_token_endpoint(self):
        s = self.shop
        ok = s.token("product_read vrk_read").json()
        self.assertEqual((ok["token_type"], ok["expires_in"]), ("Bearer", 120))
        bad = s.token(secret="faux")
        self.assertEqual((bad.status, bad.json()["error"]), (401, "invalid_client"))
        # (scopes asked, status, error, hint): undeclared first, then those the client lacks
        for asked, status, error, hint in (
                ("vrk_read customer_write", 400, "invalid_scope", "Check the `customer_write` scope"),
                ("category_read", 400, "invalid_scope", "Check the `category_read` scope"),
                ("vrk_read admin_all", 400, "invalid_scope", "Check the `admin_all` scope"),
                ("vrk_write customer_write", 400, "invalid_scope", "Check the `customer_write` scope")):
            a = s.token(asked)
            self.assertEqual((a.status, a.json()["error"], a.json()["hint"]), (status, error, hint), asked)
        s.control("POST", "config", {"undeclaredScopes": [], "refuseScopes": ["customer_write"]})
        try:
            a = s.token("vrk_read customer_write")
            self.assertEqual((a.status, a.json()["error"], a.json()["hint"]),
                             (401, "access_denied", "Usage of scope `customer_write` is not allowed for this client"))
        finally:
            s.control("POST", "config", {"undeclaredScopes": ["category_read", "category_write", "customer_read",
                                                             "customer_write"]})

    def test_reads_need_a_token_and_the_scope(self):
        s = self.shop
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=None).status, 401)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth="Bearer nope").status, 401)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=self.bearer("product_read")).status, 403)
        self.assertEqual(s.get("/admin-api/products?limit=1", auth=self.bearer("vrk_read")).status, 403)
        auth = self.bearer()
        self.assertEqual(s.get("/admin-api/products?limit=1", auth=auth).status, 200)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=auth).json()["apiVersion"], 1)
        self.assertEqual(s.get("/admin-api/vrk/nothing", auth=auth).status, 404)

    def test_same_records_as_the_webservice(self):
        s = self.shop
        auth = self.bearer()
        for admin, ws in (("vrk/products?afterId=0&before=0&limit=50", "vrk_products?after_id=0&before=0&limit=50"),
                          ("vrk/orders?afterId=0&before=0&limit=20&days=0", "vrk_orders?after_id=0&before=0&limit=20&days=0"),
                          ("vrk/order-lines?ids=1,2", "vrk_order_lines?ids=1,2"),
                          ("vrk/changes?cursor=0&limit=10", "vrk_changes?cursor=0&limit=10"),
                          ("vrk/categories", "vrk_categories")):
            self.assertEqual(s.get("/admin-api/" + admin, auth=auth).json(), s.ws(ws), admin)
        for admin, ws in (("vrk/customers?afterId=0&before=0&limit=5", "vrk_customers?after_id=0&before=0&limit=5"),
                          ("vrk/customers?groups=1", "vrk_customers?groups=1"),
                          ("vrk/texts?ids=1,2", "vrk_texts?ids=1,2"),
                          ("vrk/accounting?from=2022-01-01&to=2022-12-31", "vrk_accounting?from=2022-01-01&to=2022-12-31"),
                          ("vrk/cart-rules?id=0", "vrk_cart_rules?id=0")):
            self.assertEqual(s.get("/admin-api/" + admin, auth=auth).json(), {"data": s.ws(ws)}, admin)

    def test_bulk_write(self):
        s = self.shop
        body = {"entity": "product", "rows": [{"id": 1, "set": {"active": False}}]}
        self.assertEqual(s.request("POST", "/admin-api/vrk/bulk", body=body,
                                   auth=self.bearer("vrk_read")).status, 403)
        a = s.request("POST", "/admin-api/vrk/bulk", body=body, auth=self.bearer())
        self.assertEqual(a.json()["results"][0]["status"], "ok")
        bad = s.request("POST", "/admin-api/vrk/bulk", body=b"[", auth=self.bearer())
        self.assertEqual((bad.status, bad.json()["detail"]), (400, "corps JSON illisible"))

    def test_revoke_ends_every_token_issued(self):
        s = self.shop
        auth = self.bearer()
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=auth).status, 200)
        self.assertGreaterEqual(s.control("POST", "revoke").json()["revoked"], 1)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=auth).status, 401)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=self.bearer()).status, 200)

    def test_revoke_fault_ends_the_tokens_as_its_request_arrives(self):
        s = self.shop
        auth = self.bearer()
        s.control("POST", "faults", {"rules": [{"route": "vrk_products", "revoke": True, "after": 1, "times": 1}]})
        self.assertEqual(s.get("/admin-api/vrk/products?afterId=0&limit=2", auth=auth).status, 200)
        self.assertEqual(s.get("/admin-api/vrk/products?afterId=0&limit=2", auth=auth).status, 401)
        self.assertEqual(s.get("/admin-api/vrk/meta", auth=auth).status, 401)
        self.assertEqual(s.get("/admin-api/vrk/products?afterId=0&limit=2", auth=self.bearer()).status, 200)

    def test_log_counts_token_requests_in_flight(self):
        s = self.shop
        s.control("POST", "faults", {"rules": [{"route": "token", "delay": 0.5, "times": 2}]})
        before = s.control("GET", "log").json()["entries"]
        since = before[-1]["seq"] if before else 0
        statuses = []
        threads = [threading.Thread(target=lambda: statuses.append(s.token("vrk_read").status)) for _ in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual((statuses, s.token("vrk_read").status), ([200, 200], 200))  # a delay alone still answers
        entries = [e for e in s.control("GET", "log?since=%d" % since).json()["entries"]
                   if e["target"] == "/admin-api/access_token"]
        self.assertEqual(sorted(e["tokenRequestsInFlight"] for e in entries), [0, 0, 1])
        self.assertEqual(entries[-1]["tokenRequestsInFlight"], 0)
        meta = s.get("/admin-api/vrk/meta", auth=self.bearer())
        self.assertEqual(meta.status, 200)
        self.assertNotIn("tokenRequestsInFlight", s.control("GET", "log").json()["entries"][-1])

    def test_plain_http_refused_when_https_required(self):
        shop = FakeShopProcess("--products", "10", "--require-https")
        try:
            a = shop.token()
            self.assertEqual(a.status, 400)
            self.assertIn(b"Use HTTPS protocol", a.body)
        finally:
            shop.stop()


if __name__ == "__main__":
    unittest.main()
