#!/usr/bin/env python3
"""The module's writes as an attacker or a careless client would send them, on the real PrestaShop
with the module, each checked in MariaDB: a bad value refuses its row and leaves its neighbours
standing; a value is stored as the back office's own save stores it; pictures are fetched before
the batch's transaction, from public addresses only unless the shop allows its local network; a
creation retried under its key makes one product; and a reset or a reinstall of the module keeps
what the program relies on.

    python3 testing/realshop/hardening_test.py [real|real9]
        real: KVR_REALSHOP_ENV names the PrestaShop 8.2.1; real9: KVR_REALSHOP9_ENV the PrestaShop 9;
        77 without it"""

import http.server
import json
import os
import struct
import subprocess
import sys
import threading
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shops  # noqa: E402
from contract_test import SKIPPED, walk  # noqa: E402
from contract_writes_test import bulk, install_probe, png, post, statuses  # noqa: E402

FAULT = "erreur de la boutique sur cette ligne : détail dans son journal, requête "


def huge_png(width=20000, height=20000):
    """A PNG whose header names 20000×20000 pixels: a few bytes that would take gigabytes to open."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\x00" * 4096)) + chunk(b"IEND", b""))


class Pictures:
    """A picture server on 127.0.0.1 that holds each answer of a held path until the test
    releases it, and notes every request it gets."""

    def __init__(self):
        self.seen = []
        self.arrived = threading.Event()
        self.release = threading.Event()
        answers = {
            "/red.png": (200, png(), "image/png"),
            "/broken.gif": (200, b"GIF89a<?php echo 'x'; ?>", "image/gif"),
            "/huge.png": (200, huge_png(), "image/png"),
            "/missing.png": (404, b"", "text/html"),
        }
        me = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                me.seen.append(self.path)
                if self.path in ("/held.png", "/slow.png"):
                    me.arrived.set()
                    # the slow one is held past the module's time for a picture
                    me.release.wait(60 if self.path == "/held.png" else 30)
                    status, body, kind = 200, png(), "image/png"
                elif self.path == "/to-ftp":
                    status, body, kind = 302, b"", "text/html"
                elif self.path.startswith("/loop"):
                    status, body, kind = 302, b"", "text/html"
                else:
                    status, body, kind = answers.get(self.path, (404, b"", "text/html"))
                try:
                    self.send_response(status)
                    if self.path == "/to-ftp":
                        self.send_header("Location", "ftp://127.0.0.1/red.png")
                    elif self.path.startswith("/loop"):
                        self.send_header("Location", "/loop%d" % (len(self.path) + 1))
                    self.send_header("Content-Type", kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass  # the module gave up waiting

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


def plain_products(shop):
    """The shop's first products without combinations."""
    ids = walk(shop, "vrk_products", 500)
    combos = {c["productId"] for c in shop.ws("vrk_combinations", "products=" + ",".join(map(str, ids[:200])))["combinations"]}
    return [p for p in ids if p not in combos]


class Kept:
    """What the module keeps across a reset, an upgrade or a reinstall, marked on a shop: a specific
    price made under a clientKey with a campaign (its key and its tag), an order's lock, the feed's
    cursor. check() then finds them all, the creation sent again making nothing, and the feed
    answering a later change at the old cursor (or resync), then following the shop again."""

    def __init__(self, shop, pid, order, test, station="poste-reset"):
        self.shop, self.pid, self.order, self.test, self.station = shop, pid, order, test, station
        s = shop
        # what an earlier run left: one price of these conditions per product
        s.sql("DELETE FROM ps_specific_price WHERE id_product = %d AND reduction = 0.1" % pid)
        stamp = int(time.time() * 1000)
        self.price = {"clientKey": "kept-%d" % stamp, "reduction": "0.1", "reductionType": "percentage",
                      "campaign": "Campagne %d" % stamp}
        made = bulk(s, "product", [{"id": pid, "set": {"specificPrice": self.price}}])
        test.assertEqual(statuses(made), [(pid, "ok")], made)
        locked = bulk(s, "order", [{"id": order, "set": {"lock": "take"}}], station=station)
        test.assertEqual(statuses(locked), [(order, "ok")], locked)
        self.cursor = s.ws("vrk_meta", "output_format=JSON")["changeCursor"]
        self.keys = s.sql("SELECT COUNT(*) FROM ps_vrk_client_key").strip()

    def check(self):
        s, t, pid, order = self.shop, self.test, self.pid, self.order
        shops.http("GET", s.url + "/", "")  # the shop's caches rebuilt
        t.assertEqual(s.sql("SELECT COUNT(*) FROM ps_vrk_client_key").strip(), self.keys)
        t.assertIn(self.price["campaign"], [c["label"] for c in s.ws("vrk_promos")["campaigns"]])
        t.assertEqual(s.ws("vrk_orders", "ids=%d" % order)["items"][0]["lockedBy"], self.station)
        # sent again, the creation makes nothing
        again = bulk(s, "product", [{"id": pid, "set": {"specificPrice": self.price}}])
        t.assertEqual(statuses(again), [(pid, "ok")])
        t.assertEqual(s.sql("SELECT COUNT(*) FROM ps_vrk_price_tag WHERE campaign = '%s'" % self.price["campaign"]).strip(), "1")
        # the feed never answers an empty page where a change happened after the cursor
        s.set_price(pid, "31.000000")
        page = s.ws("vrk_changes", "cursor=%d&limit=5000" % self.cursor)
        t.assertTrue(page["resync"] or ("product", pid) in {(c["entity"], c["entityId"]) for c in page["changes"]}, page)
        after = s.ws("vrk_changes", "cursor=%d&limit=5000" % page["nextCursor"])
        t.assertFalse(after["resync"], after)
        s.set_price(pid, "32.000000")
        t.assertIn(("product", pid), {(c["entity"], c["entityId"]) for c in
                                      s.ws("vrk_changes", "cursor=%d&limit=5000" % page["nextCursor"])["changes"]})
        bulk(s, "order", [{"id": order, "set": {"lock": "release"}}], station=self.station)


class Hardening(unittest.TestCase):
    shop = None

    @classmethod
    def setUpClass(cls):
        s = cls.shop
        install_probe(s)
        cls.plain = plain_products(s)
        cls.pictures = Pictures()
        cls.local(True)

    @classmethod
    def tearDownClass(cls):
        cls.pictures.close()
        cls.local(True)

    def pick(self, n):
        """A product without combinations; the demo shop has few, so the cases share them."""
        return self.plain[n % len(self.plain)]

    @classmethod
    def local(cls, allowed):
        cls.shop.php("config", "VRKBRIDGE_MEDIA_LOCAL", 1 if allowed else 0)

    def snapshot(self, pid):
        """Every row of a product the writes could touch, as MariaDB holds them."""
        s = self.shop
        return [s.sql("SELECT * FROM %s WHERE id_product = %d ORDER BY 1, 2" % (t, pid)) for t in
                ("ps_product", "ps_product_shop", "ps_product_lang", "ps_stock_available", "ps_image", "ps_specific_price",
                 "ps_category_product")]

    def key(self, name):
        return "hardening-%s-%d" % (name, int(time.time() * 1000))

    # --- a bad value refuses its row alone ------------------------------------------------

    def test_a_bad_value_refuses_its_row_and_its_neighbours_stand(self):
        s = self.shop
        left, bad, right = self.pick(10), self.pick(11), self.pick(12)
        lang = str(s.ws("vrk_texts", "ids=%d" % bad)["languages"][0]["id"])
        # [case, the bad row, its error (a prefix when it ends with a request id)]
        cases = [
            ("a quantity beyond its column", {"id": bad, "set": {"quantity": 99999999999}, "force": True},
             "quantity hors limites (-2147483648 à 2147483647) : 99999999999"),
            ("a short description over the shop's limit", {"id": bad, "set": {"texts": {lang: {"descriptionShort": "a" * 5000}}}, "force": True},
             "descriptionShort trop long (5000 / 800 caractères hors balises)"),
            ("a meta title longer than its column", {"id": bad, "set": {"texts": {lang: {"metaTitle": "t" * 200}}}, "force": True},
             "metaTitle trop long (200 / 128)"),
            ("an ecotax beyond its column", {"id": bad, "set": {"ecotax": "123456789012"}, "force": True},
             "valeur invalide pour ecotax : 123456789012"),
            ("a reference with a bracket", {"id": bad, "set": {"reference": "a<b"}, "force": True}, "référence invalide : a<b"),
            ("an expect that is a text", {"id": bad, "set": {"price": "1"}, "expect": "tout"}, "ligne invalide : expect doit être un objet"),
            ("an expect that is a list", {"id": bad, "set": {"price": "1"}, "expect": ["price"]}, "ligne invalide : expect doit être un objet"),
            ("a clientKey longer than its column", {"id": 0, "set": {"create": {"clientKey": "k" * 300, "name": "Jamais"}}},
             "clientKey trop long : 300 octets (180 au plus)"),
            ("a listener's PHP error", {"id": bad, "set": {"specificPrice": {"clientKey": self.key("php"), "reduction": "0.4321",
                                                                          "reductionType": "percentage"}}}, FAULT),
        ]
        products = s.sql("SELECT COUNT(*) FROM ps_product").strip()
        # a price of the same conditions would refuse the listener's row first: what Kept's marks
        # (on the same few products) left
        s.sql("DELETE FROM ps_specific_price WHERE id_product = %d AND reduction IN (0.1, 0.4321)" % bad)
        for name, row, message in cases:
            with self.subTest(name):
                before = self.snapshot(bad)
                a = bulk(s, "product", [{"id": left, "set": {"weight": "1.5"}, "force": True}, row,
                                        {"id": right, "set": {"weight": "2.5"}, "force": True}])
                self.assertEqual([r["status"] for r in a["results"]], ["ok", "error", "ok"], a["results"])
                got = a["results"][1]["message"]
                if message == FAULT:
                    self.assertTrue(got.startswith(FAULT), got)
                    self.assertNotIn("strlen", got)
                    # the PHP text is in PrestaShop's log, under the request's id
                    self.assertIn("TypeError", s.sql("SELECT message FROM ps_log WHERE message LIKE '%%%s%%'" % got[len(FAULT):]))
                else:
                    self.assertEqual(got, message)
                self.assertEqual(self.snapshot(bad), before)
                self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_product").strip(), products)
                self.assertEqual([p["weight"] for p in (s.ws("vrk_products", "ids=%d,%d" % (left, right))["items"])],
                                 ["1.500000", "2.500000"])
                bulk(s, "product", [{"id": left, "set": {"weight": "0.1"}, "force": True}, {"id": right, "set": {"weight": "0.1"}, "force": True}])

    def test_a_row_whose_lock_the_shop_holds_is_that_rows_error(self):
        s = self.shop
        left, busy, right = self.pick(13), self.pick(14), self.pick(15)
        lang = s.ws("vrk_texts", "ids=%d" % busy)["languages"][0]["id"]
        s.sql("SET GLOBAL innodb_lock_wait_timeout = 2")
        # another session (the back office saving the product) holds its texts
        holder = subprocess.Popen(["mariadb", "--socket=" + os.path.join(s.dir, "run", "mysql.sock"), "-uroot", "prestashop", "-e",
                                   "START TRANSACTION; SELECT 1 FROM ps_product_lang WHERE id_product = %d FOR UPDATE; "
                                   "SELECT SLEEP(30);" % busy], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if "SLEEP" in s.sql("SELECT info FROM information_schema.processlist WHERE info LIKE 'SELECT SLEEP%'"):
                    break
                time.sleep(0.1)
            a = bulk(s, "product", [{"id": left, "set": {"weight": "3"}, "force": True},
                                    {"id": busy, "set": {"texts": {str(lang): {"name": "Occupé"}}}, "force": True},
                                    {"id": right, "set": {"weight": "4"}, "force": True}])
        finally:
            holder.kill()
            holder.wait()
            s.sql("SET GLOBAL innodb_lock_wait_timeout = 50")
        self.assertEqual(statuses(a), [(left, "ok"), (busy, "error"), (right, "ok")])
        self.assertEqual(a["results"][1]["message"], "ligne occupée par la boutique, réessayez")
        self.assertNotEqual(s.sql("SELECT name FROM ps_product_lang WHERE id_product = %d AND id_lang = %d" % (busy, lang)).strip(), "Occupé")

    # --- stored as the back office stores it ----------------------------------------------

    def test_a_change_is_stored_as_the_back_offices_save_stores_it(self):
        s = self.shop
        # [HTML, refused by both saves]
        html = [
            ('<meta http-equiv="refresh" content="0;url=http://example.com/">', False),
            ("<style>body{display:none}</style><p>x</p>", False),
            ('<a href="data:text/html;base64,PHNjcmlwdD4=">x</a>', False),
            ('<p onclick="alert(1)">clic</p><script>alert(2)</script>', True),
            ('<p class="a">Été <strong>2024</strong> : <a href="https://example.com/x?a=1&amp;b=2">lien</a></p>', False),
        ]
        self.maxDiff = None
        keys = [self.key("twin-%d" % i) for i in (1, 2)]
        made = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": k, "name": "Jumeau", "price": "10",
                                                                "reference": "JUMEAU"}}} for k in keys])
        ours, theirs = [r["id"] for r in made["results"]]
        lang = s.ws("vrk_texts", "ids=%d" % ours)["languages"][0]["id"]
        self.assertEqual(lang, 1)
        # the dates, and the search index's flag: the module indexes the product once the batch
        # stands, Product::update leaves it to the back office's next indexation
        skip = {"id_product", "date_add", "date_upd", "indexed"}

        def rows(table, pid):
            out = s.sql("SELECT * FROM %s WHERE id_product = %d%s" % (table, pid, " AND id_lang = 1 AND id_shop = 1" if table == "ps_product_lang" else ""))
            head = s.sql("SELECT column_name FROM information_schema.columns WHERE table_schema = 'prestashop' AND table_name = '%s' "
                         "ORDER BY ordinal_position" % table).split()
            return {k: v for k, v in zip(head, out.rstrip("\n").split("\t")) if k not in skip}
        try:
            for case, refused in html:
                with self.subTest(case):
                    fields = {"price": "12.5", "weight": "0.75", "reference": "REF-1", "ean13": "4006381333931", "active": True}
                    texts = {"description": case, "descriptionShort": case, "name": "Jumeau été", "metaTitle": "Titre",
                             "metaDescription": "Desc"}
                    a = bulk(s, "product", [{"id": ours, "set": dict(fields, texts={"1": texts}), "force": True}])
                    if refused:
                        # the back office's save refuses it too (Product::validateFields: not clean HTML)
                        self.assertEqual(a["results"][0]["status"], "error")
                        self.assertTrue(a["results"][0]["message"].startswith("description invalide : "), a)
                        with self.assertRaises(AssertionError):
                            s.php("product-set", theirs, json.dumps({"lang": {"description": case}}))
                        continue
                    self.assertEqual(statuses(a), [(ours, "ok")], a)
                    s.php("product-set", theirs, json.dumps({
                        "price": 12.5, "weight": 0.75, "reference": "REF-1", "ean13": "4006381333931", "active": 1,
                        "lang": {"description": case, "description_short": case, "name": "Jumeau été", "meta_title": "Titre",
                                 "meta_description": "Desc"}}))
                    for table in ("ps_product", "ps_product_shop", "ps_product_lang"):
                        self.assertEqual(rows(table, ours), rows(table, theirs), table)
        finally:
            bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": k, "delete": True}}} for k in keys])

    # --- pictures ------------------------------------------------------------------------

    def test_pictures_fetched_and_checked_before_the_batch(self):
        s = self.shop
        p = self.pictures
        pid = self.pick(16)
        # [path, allowed on the local network, refused off it]
        cases = [
            ("/red.png", None),
            ("/broken.gif", "image refusée : image illisible"),
            ("/huge.png", "image refusée : dimensions trop grandes pour la mémoire de la boutique"),
            ("/missing.png", "image refusée : réponse HTTP 404"),
            ("/slow.png", "image refusée : serveur injoignable ou trop lent"),
            ("/to-ftp", "image refusée : adresse http ou https attendue"),
            ("/loop", "image refusée : trop de redirections"),
        ]
        count = "SELECT COUNT(*) FROM ps_image WHERE id_product = %d" % pid
        for allowed in (True, False):
            self.local(allowed)
            before = int(s.sql(count).strip())
            p.seen.clear()
            p.release.clear()
            rows = [{"id": pid, "set": {"images": {"create": [{"clientKey": self.key("pic%d%d" % (allowed, i)), "url": p.url + path}]}}}
                    for i, (path, _) in enumerate(cases)]
            a = bulk(s, "product", rows)
            p.release.set()
            for r, (path, why) in zip(a["results"], cases):
                want = ("ok", None) if allowed and why is None else \
                    ("error", why if allowed else "image refusée : adresse du réseau local refusée")
                self.assertEqual((r["status"], r["message"]), want, path)
            self.assertEqual(int(s.sql(count).strip()), before + (1 if allowed else 0))
            # refused off the local network before any request left the shop
            self.assertEqual(p.seen == [], not allowed, p.seen)
        self.local(True)

    def test_a_picture_on_its_way_holds_no_lock_of_the_shop(self):
        s = self.shop
        p = self.pictures
        pid = self.pick(17)
        p.arrived.clear()
        p.release.clear()
        answer = {}
        t = threading.Thread(target=lambda: answer.update(a=bulk(s, "product", [
            {"id": pid, "set": {"price": "19.000000"}, "force": True},
            {"id": pid, "set": {"images": {"create": [{"clientKey": self.key("held"), "url": p.url + "/held.png"}]}}}])))
        t.start()
        try:
            self.assertTrue(p.arrived.wait(60), "the shop never asked for the picture")
            # the back office's save of the same product goes through while the picture is on its way
            s.php("product-price", pid, "23.5")
            self.assertFalse(p.release.is_set())
        finally:
            p.release.set()
            t.join(120)
        self.assertEqual(statuses(answer["a"]), [(pid, "ok"), (pid, "ok")])
        self.assertEqual(s.sql("SELECT price FROM ps_product_shop WHERE id_product = %d AND id_shop = 1" % pid).strip(), "19.000000")

    # --- creations exactly once ---------------------------------------------------------

    def test_a_creation_retried_after_its_picture_failed_makes_one_product(self):
        s = self.shop
        p = self.pictures
        key = self.key("retry")
        name = "Retenté %d" % (int(time.time()) % 100000)
        first = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "name": name, "price": "5",
                                                                 "images": [p.url + "/broken.gif"]}}}])
        self.assertEqual(first["results"][0]["status"], "error")
        self.assertTrue(first["results"][0]["message"].startswith("image refusée : image illisible"), first)
        again = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "name": name, "price": "5",
                                                                 "images": [p.url + "/red.png"]}}}] * 2)
        self.assertEqual([r["status"] for r in again["results"]], ["ok", "ok"], again)
        made = s.sql("SELECT id_product FROM ps_product_lang WHERE name = '%s' AND id_lang = 1" % name).split()
        self.assertEqual(len(made), 1)
        pid = int(made[0])
        self.assertEqual({r["id"] for r in again["results"]}, {pid})
        if first["results"][0]["id"]:
            # a module committed the product before its picture failed: the failure named it
            self.assertEqual(first["results"][0]["id"], pid)
        self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_image WHERE id_product = %d" % pid).strip(), "1")
        self.assertEqual(s.sql("SELECT kind FROM ps_vrk_client_key WHERE client_key = '%s'" % key).strip(), "product")
        bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "delete": True}}}])

    # --- what a reset or a reinstall keeps -----------------------------------------------

    def console(self, *args):
        www = os.path.join(self.shop.dir, "www")
        out = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "memory_limit=1G", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                              "bin/console", "prestashop:module", *args, "vrkbridge", "--no-interaction"],
                             cwd=www, capture_output=True, text=True, timeout=300)
        self.assertIn("succeeded", out.stdout, out.stdout[-600:] + out.stderr[-600:])

    def test_a_reset_or_a_reinstall_keeps_keys_locks_tags_and_the_feeds_order(self):
        s = self.shop
        order = walk(s, "vrk_orders", 50)[0]
        for n, how in enumerate((["reset"], ["uninstall", "install"])):
            with self.subTest(" then ".join(how)):
                marks = Kept(s, self.pick(18 + n), order, self)
                for step in how:
                    self.console(step)
                marks.check()

    def test_dropping_the_modules_data_empties_it_and_every_cursor_resyncs(self):
        s = self.shop
        pid = self.pick(19)
        s.set_price(pid, "41.000000")
        cursor = s.ws("vrk_meta", "output_format=JSON")["changeCursor"]
        s.php("drop-module-data")
        for table in ("ps_vrk_client_key", "ps_vrk_order_lock", "ps_vrk_price_tag", "ps_vrk_change"):
            self.assertEqual(s.sql("SELECT COUNT(*) FROM %s" % table).strip(), "0", table)
        for held in (0, cursor):
            self.assertTrue(s.ws("vrk_changes", "cursor=%d&limit=10" % held)["resync"], held)
        head = s.ws("vrk_changes", "cursor=%d&limit=10" % cursor)["nextCursor"]
        self.assertGreater(head, cursor)
        s.set_price(pid, "42.000000")
        page = s.ws("vrk_changes", "cursor=%d&limit=10" % head)
        self.assertEqual((page["resync"], [(c["entity"], c["entityId"]) for c in page["changes"]]), (False, [("product", pid)]))
        # a cursor above every id given is no cursor of this feed
        self.assertTrue(s.ws("vrk_changes", "cursor=%d&limit=10" % (page["nextCursor"] + 1000))["resync"])

    # --- the doors -------------------------------------------------------------------------

    def test_the_front_controller_refuses_without_a_warning_and_serves_documents(self):
        s = self.shop
        log = os.path.join(s.dir, "log", "php-fpm.log")
        size = os.path.getsize(log)
        a = shops.http("GET", s.url + "/index.php?fc=module&module=vrkbridge&controller=api&resource%5B%5D=x", "")
        self.assertEqual(a.status, 401)
        with open(log, "rb") as f:
            f.seek(size)
            self.assertNotIn(b"Array to string", f.read())
        invoiced = s.invoiced_order()
        front = s.ws("vrk_order_pdf", "ids=%d&type=invoice" % invoiced, front=True)
        self.assertTrue(front["pdf"].startswith("JVBERi"), str(front)[:200])

    def test_a_body_over_the_cap_is_refused_before_it_is_read(self):
        s = self.shop
        for front in (False, True):
            url = (s.url + "/index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_bulk") if front else (s.url + "/api/vrk_bulk")
            big = shops.http("POST", url, s.key, b'{"entity":"product","rows":[' + b"{}," * (8 * 1024 * 1024) + b"{}]}")
            self.assertEqual(big.status, 413, big.body[:300])
            self.assertIn("corps trop grand", big.json()["message"])
            many = post(s, ('{"entity":"product","rows":[%s]}' % ",".join(['{"id":1,"set":{}}'] * 150000)).encode()) if not front else None
            if many is not None:
                self.assertEqual((many.status, many.json()["message"][:22]), (413, "corps vrk_bulk trop gr"))


def main():
    # real: PrestaShop 8.2.1 (KVR_REALSHOP_ENV); real9: PrestaShop 9 (KVR_REALSHOP9_ENV), the same cases
    # through its Webservice
    which = sys.argv[1] if len(sys.argv) > 1 else "real"
    if which not in ("real", "real9"):
        sys.exit("usage: hardening_test.py [real|real9]")
    env = (shops.real_shop_env_or_say("the module's hardening cases on PrestaShop 9", "KVR_REALSHOP9_ENV") if which == "real9"
           else shops.real_shop_env_or_say("the module's hardening cases on the real shop"))
    if env is None:
        return SKIPPED
    Hardening.shop = shops.RealShop(env)
    result = unittest.TextTestRunner(verbosity=2).run(unittest.defaultTestLoader.loadTestsFromTestCase(Hardening))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
