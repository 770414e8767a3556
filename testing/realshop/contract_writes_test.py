#!/usr/bin/env python3
"""The module's bulk write as the program sends it, one table of cases run against the fake shop
and the real PrestaShop with the module: per-row ok, conflict and error in row order, expect by
value, force, replays of a creation's clientKey, order locks between stations, the refused
bodies, the written product rows and the change feed of the writes; the two shops' answers are
then compared by shape. On the real shop only: a PHP worker killed in the middle of a batch
leaves nothing of it, and the writes land in MariaDB with their stock movement.

    python3 testing/realshop/contract_writes_test.py fake|real

`real` needs KVR_REALSHOP_ENV as contract_test.py does; without it the run says so and exits 77."""

import json
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shops  # noqa: E402
from contract_test import SKIPPED, report_shapes, shape_failures, skeleton, walk  # noqa: E402

MISSING = 999999
# the module's cap on a vrk_bulk body, in bytes (module/README.md, "The writes")
BODY_CAP = 22400316


def post(shop, body):
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    return shops.http("POST", "%s/api/vrk_bulk" % shop.url, shop.key, data)


def bulk(shop, entity, rows, station=None):
    body = {"entity": entity, "rows": rows}
    if station is not None:
        body["station"] = station
    a = post(shop, body)
    if a.status != 200:
        raise AssertionError("%s: vrk_bulk answered %d: %r" % (shop.name, a.status, a.body[:300]))
    return a.json()


def statuses(answer):
    return [(r["id"], r["status"]) for r in answer["results"]]


def product(shop, pid):
    return shop.ws("vrk_products", "ids=%d" % pid)["items"][0]


def png(width=8, height=8):
    """A small red PNG picture."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    raw = b"".join(b"\x00" + b"\xff\x00\x00" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Pictures:
    """A small HTTP server on 127.0.0.1 that the shop fetches images from: /red.png, /not-an-image.png."""

    def __init__(self):
        import http.server
        files = {"/red.png": (png(), "image/png"), "/not-an-image.png": (b"<?php echo 1; ?>", "image/png")}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body, kind = files.get(self.path, (None, None))
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Writes(unittest.TestCase):
    shop = None
    shapes = {}

    @classmethod
    def setUpClass(cls):
        s = cls.shop
        ids = walk(s, "vrk_products", 500)
        combos = {c["productId"] for c in s.ws("vrk_combinations", "products=" + ",".join(map(str, ids[:200])))["combinations"]}
        plain = [p for p in ids if p not in combos]
        cls.p1, cls.p2, cls.p3 = plain[0], plain[1], plain[2]
        cls.orders = walk(s, "vrk_orders", 500)
        cls.customer = walk(s, "vrk_customers", 500)[0]
        cats = s.ws("vrk_categories")["items"]
        cls.cats = sorted(c["id"] for c in cats if not c["isRoot"] and c["parentId"] != 0)

    def shape(self, name, value):
        self.shapes[name] = skeleton(value)

    def test_rows_in_order_ok_conflict_error(self):
        s = self.shop
        p1, p2 = product(s, self.p1), product(s, self.p2)
        a = bulk(s, "product", [
            # the stored value, sent with another scale: equal by value
            {"id": self.p1, "set": {"price": "17.250000"}, "expect": {"price": p1["price"].rstrip("0").rstrip(".")}},
            {"id": self.p2, "set": {"price": "18"}, "expect": {"price": "0.01"}},
            {"id": MISSING, "set": {"price": "1"}},
            {"id": self.p2, "set": {"colour": "rouge"}},
            {"id": self.p2, "set": {"price": "cher"}},
            {"id": self.p2, "set": {"ean13": "12ab"}},
            # an expect that cannot be compared refuses its row: the write would go unchecked
            {"id": self.p2, "set": {"price": "19"}, "expect": "tout"},
        ])
        self.assertEqual(statuses(a), [(self.p1, "ok"), (self.p2, "conflict"), (MISSING, "error"), (self.p2, "error"),
                                       (self.p2, "error"), (self.p2, "error"), (self.p2, "error")])
        r = a["results"]
        self.assertEqual(r[1]["current"], {"price": p2["price"]})
        self.assertIsNone(r[1]["message"])
        self.assertEqual(r[2]["message"], "produit %d introuvable" % MISSING)
        self.assertEqual(r[3]["message"], "champ inconnu : colour")
        self.assertEqual(r[4]["message"], 'valeur invalide pour price : "cher"')
        self.assertEqual(r[5]["message"], "EAN13 invalide : 12ab")
        self.assertEqual(r[6]["message"], "ligne invalide : expect doit être un objet")
        # the written product comes back as the reads serve it; the others are untouched
        self.assertEqual([x["id"] for x in a["rows"]], [self.p1])
        self.assertEqual(a["rows"][0], product(s, self.p1))
        self.assertEqual(product(s, self.p1)["price"], "17.250000")
        self.assertEqual(product(s, self.p2)["price"], p2["price"])
        self.shape("results", a)

    def test_fields_of_a_product_together(self):
        s = self.shop
        before = product(s, self.p3)
        cats = sorted(set(before["categoryIds"]) | {self.cats[0]})
        a = bulk(s, "product", [{"id": self.p3, "set": {
            "wholesalePrice": "3.5", "weight": "1.25", "active": not before["active"], "reference": "VRK-%d" % self.p3,
            "ean13": "4006381333931", "quantity": 17, "categories": cats},
            "expect": {"active": before["active"], "quantity": before["quantity"], "categories": list(reversed(before["categoryIds"]))}}])
        self.assertEqual(statuses(a), [(self.p3, "ok")], a)
        after = product(s, self.p3)
        self.assertEqual((after["wholesalePrice"], after["weight"], after["active"], after["reference"], after["ean13"],
                          after["quantity"], after["categoryIds"]),
                         ("3.500000", "1.250000", not before["active"], "VRK-%d" % self.p3, "4006381333931", 17, cats))
        self.assertEqual(a["rows"], [after])
        self.shape("product rows", a)

    def test_plain_rows_stand_or_fail_alone(self):
        # rows of columns and stock only are written together later in the batch: each still sees
        # the rows before it, a failed one leaves nothing, a row that is not plain comes after them
        s = self.shop
        p2, p3 = product(s, self.p2), product(s, self.p3)
        real = isinstance(s, shops.RealShop)
        count = "SELECT COUNT(*) FROM ps_stock_mvt"
        moves = int(s.sql(count).strip()) if real else 0
        a = bulk(s, "product", [
            {"id": self.p3, "set": {"quantity": 4}, "force": True},
            {"id": self.p3, "set": {"quantity": 7}, "expect": {"quantity": 4}},
            {"id": self.p2, "set": {"price": "5", "ean13": "12ab"}},
            {"id": self.p3, "set": {"quantity": 1}, "expect": {"quantity": 4}},
            # another product setting other columns: written in a statement of its own
            {"id": self.p2, "set": {"weight": "0.5"}},
            {"id": self.p3, "set": {"weight": "1.1"}},
            {"id": self.p3, "set": {"categories": p3["categoryIds"], "weight": "1.75"}, "expect": {"weight": "1.1"}},
            {"id": self.p2, "set": {"price": "21.5"}, "expect": {"price": p2["price"]}},
        ])
        self.assertEqual(statuses(a), [(self.p3, "ok"), (self.p3, "ok"), (self.p2, "error"), (self.p3, "conflict"),
                                       (self.p2, "ok"), (self.p3, "ok"), (self.p3, "ok"), (self.p2, "ok")])
        self.assertEqual(a["results"][2]["message"], "EAN13 invalide : 12ab")
        self.assertEqual(a["results"][3]["current"], {"quantity": 7})
        after2, after3 = product(s, self.p2), product(s, self.p3)
        self.assertEqual((after2["price"], after2["ean13"], after2["weight"]), ("21.500000", p2["ean13"], "0.500000"))
        self.assertEqual((after3["quantity"], after3["weight"]), (7, "1.750000"))
        self.assertEqual(a["rows"], [after3, after2])
        if real:
            self.assertEqual(int(s.sql(count).strip()), moves + (p3["quantity"] != 4) + 1)
            self.assertEqual(s.sql("SELECT quantity, physical_quantity - reserved_quantity FROM ps_stock_available "
                                   "WHERE id_product = %d AND id_product_attribute = 0" % self.p3).split(), ["7", "7"])
            self.assertEqual(s.sql("SELECT p.price, ps.price, p.weight FROM ps_product p JOIN ps_product_shop ps USING (id_product) "
                                   "WHERE id_product = %d AND ps.id_shop = 1" % self.p2).split()[:2], ["21.500000", "21.500000"])

    def test_texts_of_a_product(self):
        s = self.shop
        texts = s.ws("vrk_texts", "ids=%d" % self.p2)
        lang = str(texts["languages"][0]["id"])
        old = texts["items"][0]
        name = "Théière « Été » n°%d" % (int(time.time() * 1000) % 100000)
        a = bulk(s, "product", [
            {"id": self.p2, "set": {"texts": {lang: {"name": name, "metaTitle": "Théière d'été"}}},
             "expect": {"texts": {lang: {"name": old["name"]}}}},
            {"id": self.p2, "set": {"texts": {lang: {"name": "Autre"}}}, "expect": {"texts": {lang: {"name": old["name"]}}}},
            {"id": self.p2, "set": {"texts": {"999": {"name": "X"}}}}])
        self.assertEqual(statuses(a), [(self.p2, "ok"), (self.p2, "conflict"), (self.p2, "error")])
        self.assertEqual(a["results"][1]["current"]["texts"][lang]["name"], name)
        now = s.ws("vrk_texts", "ids=%d" % self.p2)["items"][0]
        self.assertEqual((now["name"], now["metaTitle"], now["linkRewrite"]), (name, "Théière d'été", old["linkRewrite"]))
        self.assertEqual(product(s, self.p2)["name"], name)

    def test_combinations_of_a_product(self):
        s = self.shop
        ids = walk(s, "vrk_products", 500)
        combos = s.ws("vrk_combinations", "products=" + ",".join(map(str, ids[:200])))["combinations"]
        c = combos[0]
        pid = c["productId"]
        q = c["quantity"] + 1
        a = bulk(s, "product", [
            {"id": pid, "set": {"combinations": {"update": [{"id": c["id"], "set": {"quantity": q, "priceImpact": "1.5"},
                                                              "expect": {"quantity": c["quantity"], "priceImpact": c["priceImpact"]}}]}}},
            {"id": pid, "set": {"combinations": {"update": [{"id": c["id"], "set": {"quantity": 5},
                                                              "expect": {"quantity": c["quantity"]}}]}}}])
        self.assertEqual([r["status"] for r in a["results"]], ["ok", "conflict"], a["results"])
        mine = [x for x in a["results"][1]["current"]["combinations"] if x["id"] == c["id"]][0]
        self.assertEqual((mine["quantity"], mine["priceImpact"]), (q, "1.500000"))
        now = [x for x in s.ws("vrk_combinations", "products=%d" % pid)["combinations"] if x["id"] == c["id"]][0]
        self.assertEqual((now["quantity"], now["priceImpact"]), (q, "1.500000"))
        self.shape("combinations", a)

    def test_categories_renamed_moved_and_placed(self):
        s = self.shop
        key = "contract-cats-%d" % int(time.time() * 1000)
        parent = self.cats[0]
        made = bulk(s, "category", [{"id": 0, "set": {"categoryCreate": {"clientKey": key + "a", "name": "Aa", "parentId": parent}}},
                                    {"id": 0, "set": {"categoryCreate": {"clientKey": key + "b", "name": "Bb", "parentId": parent}}}])
        a_id, b_id = [r["id"] for r in made["results"]]
        moved = bulk(s, "category", [
            {"id": b_id, "set": {"categoryName": "Bb 2", "categoryActive": False}, "expect": {"categoryName": "Bb"}},
            {"id": b_id, "set": {"categoryName": "Bb 3"}, "expect": {"categoryName": "Bb"}},
            {"id": b_id, "set": {"categoryPosition": 0}},
            {"id": a_id, "set": {"categoryParent": b_id}},
            {"id": MISSING, "set": {"categoryName": "X"}}])
        self.assertEqual(statuses(moved), [(b_id, "ok"), (b_id, "conflict"), (b_id, "ok"), (a_id, "ok"),
                                           (MISSING, "error")], moved["results"])
        if isinstance(s, shops.RealShop):
            # The fake shop only refuses a category as its own parent; the module also refuses a cycle.
            cycle = bulk(s, "category", [{"id": b_id, "set": {"categoryParent": a_id}}])
            self.assertEqual(statuses(cycle), [(b_id, "error")], cycle["results"])
        self.assertEqual(moved["results"][1]["current"], {"categoryName": "Bb 2"})
        cats = {c["id"]: c for c in s.ws("vrk_categories")["items"]}
        self.assertEqual((cats[b_id]["name"], cats[b_id]["active"], cats[b_id]["position"]), ("Bb 2", False, 0))
        self.assertEqual((cats[a_id]["parentId"], cats[a_id]["depth"]), (b_id, cats[b_id]["depth"] + 1))
        bulk(s, "category", [{"id": 0, "set": {"categoryCreate": {"clientKey": key + "a", "delete": True}}},
                             {"id": 0, "set": {"categoryCreate": {"clientKey": key + "b", "delete": True}}}])
        self.assertFalse({a_id, b_id} & {c["id"] for c in s.ws("vrk_categories")["items"]})
        self.shape("categories", moved)

    def test_cart_rules_kept_while_valid_or_used(self):
        s = self.shop
        expired, valid = make_cart_rule(s, "2020-01-31 23:59:59"), make_cart_rule(s, "2040-01-31 23:59:59")
        a = bulk(s, "cart_rule", [{"id": valid, "set": {"cartRuleDelete": True}}, {"id": expired, "set": {"cartRuleDelete": True}},
                                  {"id": expired, "set": {"cartRuleDelete": True}}])
        self.assertEqual(statuses(a), [(valid, "conflict"), (expired, "ok"), (expired, "error")])
        self.assertEqual(a["results"][0]["message"], "code encore valide jusqu'au 2040-01-31 23:59:59")
        self.assertEqual(a["results"][2]["message"], "code promo %d introuvable" % expired)
        self.assertIsNone(s.ws("vrk_cart_rules", "id=%d" % expired))
        self.assertIsNotNone(s.ws("vrk_cart_rules", "id=%d" % valid))
        self.shape("cart rules", a)

    def test_force_skips_the_check(self):
        s = self.shop
        a = bulk(s, "product", [{"id": self.p2, "set": {"weight": "0.5"}, "expect": {"weight": "999"}, "force": True}])
        self.assertEqual(statuses(a), [(self.p2, "ok")])
        self.assertEqual(product(s, self.p2)["weight"], "0.500000")

    def test_a_change_in_the_shop_is_a_conflict_and_stays(self):
        s = self.shop
        seen = product(s, self.p1)["price"]
        s.set_price(self.p1, "44.440000")
        a = bulk(s, "product", [{"id": self.p1, "set": {"price": "5"}, "expect": {"price": seen}}])
        self.assertEqual(a["results"][0]["status"], "conflict")
        self.assertEqual(a["results"][0]["current"], {"price": "44.440000"})
        self.assertEqual(a["rows"], [])
        self.assertEqual(product(s, self.p1)["price"], "44.440000")

    def test_the_feed_holds_the_writes(self):
        s = self.shop
        start = s.ws("vrk_meta", "output_format=JSON")["changeCursor"]
        bulk(s, "product", [{"id": self.p2, "set": {"price": "21"}, "force": True}])
        feed = s.ws("vrk_changes", "cursor=%d&limit=100" % start)
        self.assertIn(("product", self.p2, "upsert"), {(c["entity"], c["entityId"], c["op"]) for c in feed["changes"]})

    def test_group_creation_replayed_and_undone(self):
        s = self.shop
        key = "contract-group-%d" % int(time.time() * 1000)
        made = bulk(s, "group", [{"id": 0, "set": {"groupCreate": {"clientKey": key, "name": "Revendeurs", "reduction": "5"}}},
                                 {"id": 0, "set": {"groupCreate": {"clientKey": key, "name": "Revendeurs", "reduction": "5"}}}])
        self.assertEqual([r["status"] for r in made["results"]], ["ok", "ok"])
        gid = made["results"][0]["id"]
        self.assertEqual(made["results"][1]["id"], gid)
        groups = [g for g in s.ws("vrk_customers", "groups=1")["groups"] if g["name"] == "Revendeurs"]
        self.assertEqual([g["id"] for g in groups], [gid])
        if isinstance(s, shops.RealShop):
            # the new group sees the categories the Customer group sees, not Home alone
            seen = "SELECT GROUP_CONCAT(id_category ORDER BY id_category) FROM ps_category_group WHERE id_group = %s"
            customers = "(SELECT value FROM ps_configuration WHERE name = 'PS_CUSTOMER_GROUP' AND id_shop IS NULL LIMIT 1)"
            self.assertGreater(int(s.sql("SELECT COUNT(*) FROM ps_category_group WHERE id_group = %s" % customers).strip()), 1)
            self.assertEqual(s.sql(seen % gid).strip(), s.sql(seen % customers).strip())
        a = bulk(s, "group", [{"id": gid, "set": {"groupReduction": "7.5"}, "expect": {"groupReduction": "5.00"}},
                              {"id": gid, "set": {"groupReduction": "9"}, "expect": {"groupReduction": "5"}}])
        self.assertEqual(statuses(a), [(gid, "ok"), (gid, "conflict")])
        self.assertEqual(a["results"][1]["current"], {"groupReduction": "7.50"})
        gone = bulk(s, "group", [{"id": 0, "set": {"groupCreate": {"clientKey": key, "delete": True}}},
                                 {"id": 0, "set": {"groupCreate": {"clientKey": key, "delete": True}}}])
        self.assertEqual(statuses(gone), [(gid, "ok"), (0, "error")])
        self.assertEqual(gone["results"][1]["message"], 'clientKey inconnu : "%s"' % key)
        self.assertNotIn(gid, [g["id"] for g in s.ws("vrk_customers", "groups=1")["groups"]])
        self.shape("group creation", made)

    def test_group_deleted_hands_its_members_over(self):
        s = self.shop
        key = "contract-group-del-%d" % int(time.time() * 1000)
        gid = bulk(s, "group", [{"id": 0, "set": {"groupCreate": {"clientKey": key, "name": "Passagers", "reduction": "0"}}}])["results"][0]["id"]
        c = s.ws("vrk_customers", "ids=%d" % self.customer)["items"][0]
        before = sorted(c["groupIds"])
        keep = next(g for g in before if g != gid)
        self.assertEqual(statuses(bulk(s, "customer", [{"id": self.customer, "set": {"groups": [gid]}}])), [(self.customer, "ok")])
        a = bulk(s, "group", [{"id": 1, "set": {"groupDelete": keep}},
                              {"id": gid, "set": {"groupDelete": gid}},
                              {"id": gid, "set": {"groupDelete": MISSING}},
                              {"id": gid, "set": {"groupDelete": keep}, "expect": {"groupDelete": None}}])
        self.assertEqual(statuses(a), [(1, "error"), (gid, "error"), (gid, "error"), (gid, "ok")], a["results"])
        self.assertEqual(a["results"][0]["message"], "groupe système : suppression refusée")
        self.assertEqual(a["results"][2]["message"], "groupe de remplacement %d introuvable" % MISSING)
        got = s.ws("vrk_customers", "ids=%d" % self.customer)["items"][0]
        self.assertEqual(got["groupIds"], [keep])
        self.assertNotIn(gid, [g["id"] for g in s.ws("vrk_customers", "groups=1")["groups"]])
        bulk(s, "customer", [{"id": self.customer, "set": {"groups": before}}])
        self.shape("group deleted", a)

    def test_category_creation_replayed(self):
        s = self.shop
        key = "contract-cat-%d" % int(time.time() * 1000)
        row = {"id": 0, "set": {"categoryCreate": {"clientKey": key, "name": "Saison", "parentId": self.cats[0]}}}
        made = bulk(s, "category", [row, row])
        self.assertEqual([r["status"] for r in made["results"]], ["ok", "ok"], made)
        cid = made["results"][0]["id"]
        self.assertEqual(made["results"][1]["id"], cid)
        self.assertEqual([c["id"] for c in s.ws("vrk_categories")["items"] if c["name"] == "Saison"], [cid])
        gone = bulk(s, "category", [{"id": 0, "set": {"categoryCreate": {"clientKey": key, "delete": True}}}])
        self.assertEqual(statuses(gone), [(cid, "ok")])
        self.assertNotIn(cid, [c["id"] for c in s.ws("vrk_categories")["items"]])

    def test_product_creation_replayed_and_undone(self):
        s = self.shop
        key = "contract-product-%d" % int(time.time() * 1000)
        # as the program's import sends a new product
        doc = {"active": False, "categories": [self.cats[0]], "clientKey": key, "defaultCategory": self.cats[0],
               "ean13": "", "manufacturer": 0, "name": "Lampe Contrat", "price": "12.5", "quantity": 4,
               "reference": "CTR-LAMPE", "weight": "0.3", "wholesalePrice": "6"}
        row = {"id": 0, "set": {"create": doc}}
        made = bulk(s, "product", [row, row])
        self.assertEqual([r["status"] for r in made["results"]], ["ok", "ok"], made)
        pid = made["results"][0]["id"]
        self.assertEqual(made["results"][1]["id"], pid)
        self.assertEqual([r["id"] for r in made["rows"]], [pid])
        got = product(s, pid)
        self.assertEqual(made["rows"][0], got)
        self.assertEqual((got["name"], got["price"], got["quantity"], got["active"], got["reference"]),
                         ("Lampe Contrat", "12.500000", 4, False, "CTR-LAMPE"))
        self.assertIn(self.cats[0], got["categoryIds"])
        self.assertEqual(got["categoryId"], self.cats[0])
        self.shape("product creation", made)
        cases = [
            ({"id": 0, "set": {"create": dict(doc, clientKey=key + "-x", name="")}}, "create : nom absent"),
            ({"id": 0, "set": {"create": dict(doc, clientKey=key + "-x", price="abc")}}, "create : valeur invalide"),
            ({"id": 0, "set": {"create": dict(doc, clientKey=key + "-x", categories=[MISSING], defaultCategory=MISSING)}},
             "catégorie %d introuvable" % MISSING),
            ({"id": self.p1, "set": {"create": dict(doc, clientKey=key + "-x")}}, "une création porte l'id 0"),
            ({"id": 0, "set": {"create": "x"}}, "create : objet attendu"),
        ]
        bad = bulk(s, "product", [r for r, _ in cases])
        self.assertEqual([(r["status"], r["message"]) for r in bad["results"]], [("error", m) for _, m in cases])
        self.assertEqual(bad["rows"], [])
        gone = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "delete": True}}},
                                   {"id": 0, "set": {"create": {"clientKey": key, "delete": True}}}])
        self.assertEqual(statuses(gone), [(pid, "ok"), (0, "error")])
        self.assertEqual(gone["results"][1]["message"], 'clientKey inconnu : "%s"' % key)
        self.assertEqual(s.ws("vrk_products", "ids=%d" % pid)["items"], [])

    def test_product_duplicated_with_or_without_images(self):
        s = self.shop
        # a product with images and combinations when the shop has one, as the program duplicates any
        ids = walk(s, "vrk_products", 500)
        src = next(product(s, p) for p in ids if product(s, p)["imageId"])
        stamp = int(time.time() * 1000)
        rows = [{"id": 0, "set": {"create": {"clientKey": "contract-dup-%d-%s" % (stamp, images), "duplicateOf": src["id"],
                                             "images": images, "nameSuffix": " (copie)", "reference": "CTR-DUP"}}}
                for images in (False, True)]
        made = bulk(s, "product", rows + rows)
        self.assertEqual([r["status"] for r in made["results"]], ["ok"] * 4, made)
        bare, imaged = made["results"][0]["id"], made["results"][1]["id"]
        self.assertEqual([r["id"] for r in made["results"][2:]], [bare, imaged])
        self.assertEqual(sorted(r["id"] for r in made["rows"]), sorted([bare, imaged]))
        for pid in (bare, imaged):
            got = product(s, pid)
            self.assertEqual((got["name"], got["reference"], got["active"], got["quantity"]),
                             (src["name"] + " (copie)", "CTR-DUP", False, 0))
            self.assertEqual((got["price"], got["categoryId"], sorted(got["categoryIds"])),
                             (src["price"], src["categoryId"], sorted(src["categoryIds"])))
        self.assertEqual(product(s, bare)["imageId"], 0)
        self.assertNotIn(product(s, imaged)["imageId"], (0, src["imageId"]))
        self.shape("product duplicated", made)
        missing = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": "contract-dup-%d-x" % stamp, "duplicateOf": MISSING}}}])
        self.assertEqual((missing["results"][0]["status"], missing["results"][0]["message"]), ("error", "produit %d introuvable" % MISSING))
        bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": r["set"]["create"]["clientKey"], "delete": True}}} for r in rows])
        self.assertEqual(s.ws("vrk_products", "ids=%d,%d" % (bare, imaged))["items"], [])

    def test_images_from_a_url_copied_and_deleted(self):
        s = self.shop
        pictures = Pictures()
        try:
            stamp = int(time.time() * 1000)
            src = next(product(s, p) for p in walk(s, "vrk_products", 500) if product(s, p)["imageId"])
            made = bulk(s, "product", [
                {"id": 0, "set": {"create": {"clientKey": "contract-img-%d-a" % stamp, "name": "Vase Contrat",
                                             "images": [pictures.url + "/red.png"]}}},
                {"id": 0, "set": {"create": {"clientKey": "contract-img-%d-b" % stamp, "name": "Bol Contrat"}}}])
            self.assertEqual([r["status"] for r in made["results"]], ["ok", "ok"], made)
            imaged, bare = made["results"][0]["id"], made["results"][1]["id"]
            self.assertNotEqual(product(s, imaged)["imageId"], 0)
            self.assertEqual(product(s, bare)["imageId"], 0)
            copy = {"id": bare, "set": {"images": {"create": [{"clientKey": "contract-img-%d-c" % stamp, "fromProduct": src["id"]}]}}}
            url = {"id": bare, "set": {"images": {"create": [{"clientKey": "contract-img-%d-d" % stamp, "url": pictures.url + "/red.png"}]}}}
            a = bulk(s, "product", [copy, copy, url])
            self.assertEqual(statuses(a), [(bare, "ok")] * 3, a)
            cover = product(s, bare)["imageId"]
            self.assertNotIn(cover, (0, src["imageId"]))
            self.assertEqual([r["imageId"] for r in a["rows"]], [cover])
            self.shape("images", a)
            gone = bulk(s, "product", [{"id": bare, "set": {"images": {"delete": ["contract-img-%d-c" % stamp, "contract-img-%d-d" % stamp]}}}])
            self.assertEqual(statuses(gone), [(bare, "ok")], gone)
            self.assertEqual(product(s, bare)["imageId"], 0)
            missing = bulk(s, "product", [{"id": bare, "set": {"images": {"create": [{"fromProduct": MISSING}]}}}])
            self.assertEqual(missing["results"][0]["message"], "produit %d introuvable" % MISSING)
            bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": "contract-img-%d-%s" % (stamp, k), "delete": True}}} for k in "ab"])
        finally:
            pictures.close()

    def test_specific_price_replayed(self):
        s = self.shop
        key = "contract-sp-%d" % int(time.time() * 1000)
        doc = {"clientKey": key, "campaign": "Contrat", "reduction": "0.1", "reductionType": "percentage",
               "reductionTax": True, "from": "2031-01-01 00:00:00", "to": "2031-01-31 23:59:59", "groupId": 0,
               "countryId": 0, "fromQuantity": 1}
        row = {"id": self.p3, "set": {"specificPrice": doc}}
        self.assertEqual([r["status"] for r in bulk(s, "product", [row, row])["results"]], ["ok", "ok"])
        prices = [p for p in s.ws("vrk_promos", "ids=%d" % self.p3)["prices"] if p["clientKey"] == key]
        self.assertEqual(len(prices), 1)
        self.assertEqual((prices[0]["campaign"], prices[0]["from"], prices[0]["reduction"]), ("Contrat", "2031-01-01 00:00:00", "0.100000"))
        # The promotion's document is kept as sent and answered back as its text.
        self.assertEqual(json.loads(prices[0]["spec"]), doc)
        moved = bulk(s, "product", [
            {"id": self.p3, "set": {"specificPrice": {"clientKey": key, "update": {"from": "2031-02-01 00:00:00", "to": ""},
                                                      "expect": {"from": "2031-01-02 00:00:00", "to": "2031-01-31 23:59:59"}}}},
            {"id": self.p3, "set": {"specificPrice": {"clientKey": key, "update": {"from": "2031-02-01 00:00:00", "to": ""},
                                                      "expect": {"from": "2031-01-01 00:00:00", "to": "2031-01-31 23:59:59"}}}}])
        self.assertEqual([r["status"] for r in moved["results"]], ["conflict", "ok"])
        self.assertEqual(moved["results"][0]["current"], {"specificPrice": {"from": "2031-01-01 00:00:00", "to": "2031-01-31 23:59:59"}})
        price = [p for p in s.ws("vrk_promos", "ids=%d" % self.p3)["prices"] if p["clientKey"] == key][0]
        self.assertEqual((price["from"], price["to"]), ("2031-02-01 00:00:00", ""))
        self.assertEqual(json.loads(price["spec"]), dict(doc, **{"from": "2031-02-01 00:00:00", "to": ""}))
        self.shape("specific price moved", moved)
        bulk(s, "product", [{"id": self.p3, "set": {"specificPrice": {"clientKey": key, "delete": True}}}])
        self.assertEqual([p for p in s.ws("vrk_promos", "ids=%d" % self.p3)["prices"] if p["clientKey"] == key], [])

    def test_order_locks_between_stations(self):
        s = self.shop
        oid = self.orders[1]
        bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-A")
        a = bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}, {"id": oid, "set": {"lock": "refresh"}}], station="poste-A")
        self.assertEqual(statuses(a), [(oid, "ok"), (oid, "ok")])
        self.assertEqual(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["lockedBy"], "poste-A")
        b = bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}, {"id": oid, "set": {"lock": "release"}}], station="poste-B")
        self.assertEqual([(r["status"], r["message"]) for r in b["results"]],
                         [("conflict", "verrouillée par poste-A")] * 2)
        c = bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}])
        self.assertEqual((c["results"][0]["status"], c["results"][0]["message"]), ("error", "verrou : station absente de la demande"))
        bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-A")
        self.assertIsNone(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["lockedBy"])
        self.assertEqual(statuses(bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}], station="poste-B")), [(oid, "ok")])
        bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-B")
        self.shape("lock", b)

    def test_a_lock_of_another_station_stops_its_state_and_tracking(self):
        s = self.shop
        oid = self.orders[3]
        row = s.ws("vrk_orders", "ids=%d" % oid)
        now = row["items"][0]["stateId"]
        other = next(st["id"] for st in row["states"] if st["id"] != now)
        tracking = row["items"][0]["tracking"]
        bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-A")
        bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}], station="poste-A")
        try:
            # poste-B previewed before poste-A took the lock: its rows are conflicts, nothing moves
            b = bulk(s, "order", [{"id": oid, "set": {"state": other}, "expect": {"state": now}},
                                  {"id": oid, "set": {"stateQuiet": other}, "expect": {"state": now}},
                                  {"id": oid, "set": {"tracking": "6A123"}, "expect": {"tracking": tracking}}],
                     station="poste-B")
            self.assertEqual([(r["status"], r["message"]) for r in b["results"]],
                             [("conflict", "verrouillée par poste-A")] * 3)
            self.assertEqual([r["current"] for r in b["results"]],
                             [{"lock": "poste-A", "state": now}, {"lock": "poste-A", "state": now},
                              {"lock": "poste-A", "tracking": tracking}])
            got = s.ws("vrk_orders", "ids=%d" % oid)["items"][0]
            self.assertEqual((got["stateId"], got["tracking"]), (now, tracking))
            # the holder itself writes, and a forced row passes
            a = bulk(s, "order", [{"id": oid, "set": {"stateQuiet": other}, "expect": {"state": now}}], station="poste-A")
            self.assertEqual(statuses(a), [(oid, "ok")])
            f = bulk(s, "order", [{"id": oid, "set": {"stateQuiet": now}, "force": True}], station="poste-B")
            self.assertEqual(statuses(f), [(oid, "ok")])
            self.shape("lock conflict", b)
        finally:
            bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-A")

    def test_order_state_and_tracking(self):
        s = self.shop
        oid = self.orders[2]
        row = s.ws("vrk_orders", "ids=%d" % oid)
        now = row["items"][0]["stateId"]
        quiet = next(st["id"] for st in row["states"] if st["id"] != now)
        a = bulk(s, "order", [{"id": oid, "set": {"stateQuiet": quiet}, "expect": {"state": now}},
                              {"id": oid, "set": {"state": now}, "expect": {"state": now}},
                              {"id": oid, "set": {"tracking": "1Z999AA10123456784"}},
                              {"id": MISSING, "set": {"tracking": "X"}}])
        self.assertEqual(statuses(a), [(oid, "ok"), (oid, "conflict"), (oid, "ok"), (MISSING, "error")])
        self.assertEqual(a["results"][1]["current"], {"state": quiet})
        got = s.ws("vrk_orders", "ids=%d" % oid)["items"][0]
        self.assertEqual((got["stateId"], got["tracking"]), (quiet, "1Z999AA10123456784"))
        self.shape("order", a)

    def test_customer_groups_as_sets(self):
        s = self.shop
        c = s.ws("vrk_customers", "ids=%d" % self.customer)["items"][0]
        groups = sorted(c["groupIds"])
        a = bulk(s, "customer", [{"id": self.customer, "set": {"newsletter": not c["newsletter"]},
                                  "expect": {"newsletter": c["newsletter"], "groups": list(reversed(groups))}},
                                 {"id": self.customer, "set": {"groups": []}}])
        self.assertEqual(statuses(a), [(self.customer, "ok"), (self.customer, "error")])
        self.assertEqual(a["results"][1]["message"], "un client garde au moins un groupe")
        self.assertEqual(s.ws("vrk_customers", "ids=%d" % self.customer)["items"][0]["newsletter"], not c["newsletter"])

    def test_refused_bodies(self):
        s = self.shop
        cases = [(b"{", 400), (json.dumps({"entity": "tax", "rows": []}).encode(), 400),
                 (json.dumps({"entity": "product", "rows": [{"id": self.p1, "set": {"price": "1"}}] * 501}).encode(), 413),
                 # one byte over the module's body cap, refused before it is read as JSON
                 (json.dumps({"entity": "product", "rows": [{"id": self.p1, "set": {"price": "1"}}],
                              "station": "x"}).encode().ljust(BODY_CAP + 1), 413)]
        before = product(s, self.p1)["price"]
        for body, status in cases:
            a = post(s, body)
            self.assertEqual(a.status, status, a.body[:200])
            self.assertIn("message", a.json())
        self.assertEqual(product(s, self.p1)["price"], before)
        self.assertEqual(len(bulk(s, "product", [{"id": self.p1, "set": {"price": before}, "force": True}] * 500)["results"]), 500)


class RealOnly(unittest.TestCase):
    """What only the real shop shows: MariaDB's rows, PrestaShop's own product page, the hooks a
    listening module hears, and a worker killed in the middle of a batch."""
    shop = None

    @classmethod
    def setUpClass(cls):
        install_probe(cls.shop)
        # the pictures of these cases are served from this machine
        cls.shop.php("config", "VRKBRIDGE_MEDIA_LOCAL", 1)

    def probe(self):
        return [tuple(l.split("\t")) for l in self.shop.sql("SELECT hook, entity_id, detail FROM ps_vrkhookprobe ORDER BY id").splitlines()]

    def test_the_hooks_other_modules_hear(self):
        s = self.shop
        s.sql("DELETE FROM ps_vrkhookprobe")
        pid, oid = Writes.p3, Writes.orders[3]
        failed = bulk(s, "product", [{"id": pid, "set": {"price": "31.000000", "quantity": 6}, "force": True},
                                     {"id": pid, "set": {"price": "32.000000"}, "force": True},
                                     {"id": pid, "set": {"price": "33"}, "expect": {"price": "0"}}])
        self.assertEqual([r["status"] for r in failed["results"]], ["ok", "ok", "conflict"])
        state = s.ws("vrk_orders", "ids=%d" % oid)
        other = next(st["id"] for st in state["states"] if st["id"] != state["items"][0]["stateId"])
        bulk(s, "order", [{"id": oid, "set": {"stateQuiet": other, "tracking": "PROBE-1"}, "force": True}])
        seen = self.probe()
        # once per product and batch, with the product as the batch left it
        self.assertEqual([x for x in seen if x[0] == "actionProductUpdate"], [("actionProductUpdate", str(pid), "32.000000")])
        self.assertIn(("actionUpdateQuantity", str(pid), "6"), seen)
        self.assertIn(("actionOrderStatusPostUpdate", str(oid), str(other)), seen)
        self.assertIn("actionAdminOrdersTrackingNumberUpdate", [x[0] for x in seen if x[1] == str(oid)])

    def test_the_products_the_hooks_get_are_prestashops_own(self):
        # vrk_bulk reads them together into PrestaShop's object cache, without a language and in
        # the context's; each must be what `new Product($id)` (or a listener's
        # `new Product($id, false, $lang, $shop)`) builds the usual way, property by property
        s = self.shop
        script = os.path.join(s.dir, "etc", "product_objects_check.php")
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "product_objects_check.php"), "rb") as a, \
                open(script, "wb") as b:
            b.write(a.read())
        out = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                              script, os.path.join(s.dir, "www")], capture_output=True, text=True, timeout=120)
        got = json.loads(out.stdout.strip().splitlines()[-1]) if out.stdout.strip() else {"err": out.stderr[-800:]}
        self.assertEqual(got.get("differ"), [], got)
        self.assertEqual(got.get("uncached"), [], got)
        self.assertGreater(got["products"], 10)

    def test_a_created_product_is_prestashops_own(self):
        s = self.shop
        key = "contract-product-real-%d" % int(time.time() * 1000)
        cat = Writes.cats[0]
        made = bulk(s, "product", [{"id": 0, "set": {"create": {
            "clientKey": key, "name": "Chaise Contrat", "price": "40", "quantity": 9, "categories": [cat],
            "defaultCategory": cat, "reference": "CTR-CHAISE"}}}])
        self.assertEqual(made["results"][0]["status"], "ok", made)
        pid = made["results"][0]["id"]
        # a name and URL in every language, inactive in the shop, its stock row and its category
        self.assertEqual(s.sql("SELECT COUNT(DISTINCT pl.id_lang) = (SELECT COUNT(*) FROM ps_lang) FROM ps_product_lang pl "
                               "WHERE pl.id_product = %d AND pl.name = 'Chaise Contrat' AND pl.link_rewrite = 'chaise-contrat'" % pid).strip(), "1")
        self.assertEqual(s.sql("SELECT active, id_category_default, price FROM ps_product_shop WHERE id_product = %d AND id_shop = 1" % pid).split(),
                         ["0", str(cat), "40.000000"])
        self.assertEqual(s.sql("SELECT quantity FROM ps_stock_available WHERE id_product = %d AND id_product_attribute = 0" % pid).strip(), "9")
        self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_category_product WHERE id_product = %d AND id_category = %d" % (pid, cat)).strip(), "1")
        self.assertEqual(s.sql("SELECT kind, entity_id FROM ps_vrk_client_key WHERE client_key = '%s'" % key).split(), ["product", str(pid)])
        bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "delete": True}}}])
        self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_product WHERE id_product = %d" % pid).strip(), "0")
        self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_stock_available WHERE id_product = %d" % pid).strip(), "0")

    def test_a_duplicate_has_the_combinations_and_image_files(self):
        s = self.shop
        src = int(s.sql("SELECT pa.id_product FROM ps_product_attribute pa JOIN ps_image i USING (id_product) "
                        "ORDER BY pa.id_product LIMIT 1").strip())
        key = "contract-dup-real-%d" % int(time.time() * 1000)
        made = bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "duplicateOf": src, "images": True}}}])
        self.assertEqual(made["results"][0]["status"], "ok", made)
        pid = made["results"][0]["id"]
        count = "SELECT COUNT(*) FROM %s WHERE id_product = %d"
        for table in ("ps_product_attribute", "ps_image", "ps_category_product", "ps_product_lang"):
            self.assertEqual(s.sql(count % (table, pid)).strip(), s.sql(count % (table, src)).strip(), table)
        self.assertEqual(s.sql("SELECT active FROM ps_product_shop WHERE id_product = %d" % pid).strip(), "0")
        # every thumbnail of every image, in PrestaShop's folders
        types = s.sql("SELECT name FROM ps_image_type WHERE products = 1").split()
        for iid in s.sql("SELECT id_image FROM ps_image WHERE id_product = %d" % pid).split():
            folder = os.path.join(s.dir, "www", "img", "p", *iid)
            for t in [""] + ["-" + t for t in types]:
                self.assertTrue(os.path.exists(os.path.join(folder, iid + t + ".jpg")), (iid, t))
        bulk(s, "product", [{"id": 0, "set": {"create": {"clientKey": key, "delete": True}}}])
        self.assertEqual(s.sql(count % ("ps_image", pid)).strip(), "0")

    def test_images_are_checked_and_get_their_thumbnails(self):
        s = self.shop
        pictures = Pictures()
        try:
            pid = Writes.p3
            key = "contract-img-real-%d" % int(time.time() * 1000)
            count = "SELECT COUNT(*) FROM ps_image WHERE id_product = %d" % pid
            before = s.sql(count).strip()
            import socket
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                closed = "http://127.0.0.1:%d/red.png" % probe.getsockname()[1]
            # one wording per cause, nothing of the transfer's own text
            cases = [(closed, "image refusée : serveur injoignable ou trop lent"),
                     (pictures.url + "/not-an-image.png", "image refusée : pas une image JPEG, PNG, GIF ou WebP"),
                     (pictures.url + "/missing.png", "image refusée : réponse HTTP 404"),
                     ("ftp://127.0.0.1/red.png", "image refusée : adresse http ou https attendue"),
                     ("file:///etc/passwd", "image refusée : adresse http ou https attendue")]
            a = bulk(s, "product", [{"id": pid, "set": {"images": {"create": [{"clientKey": key + "-%d" % i, "url": u}]}}}
                                    for i, (u, _) in enumerate(cases)])
            self.assertEqual([r["status"] for r in a["results"]], ["error"] * len(cases), a)
            for r, (u, m) in zip(a["results"], cases):
                self.assertEqual(r["message"], m, u)
            self.assertEqual(s.sql(count).strip(), before)
            ok = bulk(s, "product", [{"id": pid, "set": {"images": {"create": [{"clientKey": key, "url": pictures.url + "/red.png"}]}}}] * 2)
            self.assertEqual([r["status"] for r in ok["results"]], ["ok", "ok"], ok)
            self.assertEqual(int(s.sql(count).strip()), int(before) + 1)
            iid = s.sql("SELECT entity_id FROM ps_vrk_client_key WHERE client_key = '%s'" % key).strip()
            folder = os.path.join(s.dir, "www", "img", "p", *iid)
            for t in [""] + ["-" + t for t in s.sql("SELECT name FROM ps_image_type WHERE products = 1").split()]:
                self.assertTrue(os.path.exists(os.path.join(folder, iid + t + ".jpg")), t)
            # a key that made something else is no image's
            s.sql("INSERT INTO ps_vrk_client_key VALUES ('%s-p', 'product', %d, NOW())" % (key, pid))
            taken = bulk(s, "product", [{"id": pid, "set": {"images": {"create": [{"clientKey": key + "-p", "url": pictures.url + "/red.png"}]}}}])
            self.assertEqual(taken["results"][0]["message"], "clientKey déjà utilisé : %s-p" % key)
            s.sql("DELETE FROM ps_vrk_client_key WHERE client_key = '%s-p'" % key)
            self.assertEqual(statuses(bulk(s, "product", [{"id": pid, "set": {"images": {"delete": [key]}}}])), [(pid, "ok")])
            self.assertFalse(os.path.exists(os.path.join(folder, iid + ".jpg")))
            self.assertEqual(s.sql(count).strip(), before)
        finally:
            pictures.close()

    def test_the_shops_product_page_shows_the_new_price(self):
        s = self.shop
        pid = Writes.p1
        bulk(s, "product", [{"id": pid, "set": {"price": "12.340000", "active": True}, "force": True}])
        rate = float(product(s, pid)["taxRate"])
        shown = ("%.2f" % (12.34 * (1 + rate / 100) + 1e-9)).replace(".", ",")
        page = shops.http("GET", "%s/index.php?id_product=%d&controller=product&id_lang=1" % (s.url, pid), "").body.decode("utf-8", "replace")
        self.assertTrue(shown + "\u00a0\u20ac" in page.replace(" ", "\u00a0"), "%s not on the product page of %d" % (shown, pid))

    def test_stock_lands_with_its_movement(self):
        s = self.shop
        pid = Writes.p1
        moves = int(s.sql("SELECT COUNT(*) FROM ps_stock_mvt").strip())
        bulk(s, "product", [{"id": pid, "set": {"quantity": 5}, "force": True}])
        bulk(s, "product", [{"id": pid, "set": {"quantity": 9}, "expect": {"quantity": 5}}])
        self.assertEqual(s.sql("SELECT quantity FROM ps_stock_available WHERE id_product = %d AND id_product_attribute = 0" % pid).strip(), "9")
        self.assertEqual(int(s.sql("SELECT COUNT(*) FROM ps_stock_mvt").strip()), moves + 2)
        self.assertEqual(s.sql("SELECT sign, physical_quantity FROM ps_stock_mvt ORDER BY id_stock_mvt DESC LIMIT 1").split(), ["1", "4"])
        bulk(s, "product", [{"id": pid, "set": {"price": "12.340000"}, "force": True}])
        self.assertEqual(s.sql("SELECT p.price, ps.price FROM ps_product p JOIN ps_product_shop ps USING (id_product) WHERE id_product = %d" % pid).split(),
                         ["12.340000", "12.340000"])

    def test_the_stock_of_a_product_with_combinations_is_theirs(self):
        s = self.shop
        pid = s.ws("vrk_combinations", "products=" + ",".join(map(str, walk(s, "vrk_products", 500))))["combinations"][0]["productId"]
        a = bulk(s, "product", [{"id": pid, "set": {"quantity": 3}, "force": True}])
        self.assertEqual((a["results"][0]["status"], a["results"][0]["message"]),
                         ("error", "produit %d à déclinaisons : le stock se règle par déclinaison" % pid))

    def test_a_lock_lapses_after_two_hours(self):
        s = self.shop
        oid = Writes.orders[4]
        bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}], station="poste-A")
        s.sql("UPDATE ps_vrk_order_lock SET date_upd = date_upd - INTERVAL 119 MINUTE WHERE id_order = %d" % oid)
        self.assertEqual(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["lockedBy"], "poste-A")
        s.sql("UPDATE ps_vrk_order_lock SET date_upd = date_upd - INTERVAL 2 MINUTE WHERE id_order = %d" % oid)
        self.assertIsNone(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["lockedBy"])
        a = bulk(s, "order", [{"id": oid, "set": {"lock": "take"}}], station="poste-B")
        self.assertEqual(statuses(a), [(oid, "ok")])
        self.assertEqual(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["lockedBy"], "poste-B")
        bulk(s, "order", [{"id": oid, "set": {"lock": "release"}}], station="poste-B")

    def test_a_killed_worker_leaves_nothing(self):
        s = self.shop
        pid = Writes.p2
        before = s.sql("SELECT price FROM ps_product_shop WHERE id_product = %d" % pid).strip()
        start = s.ws("vrk_meta", "output_format=JSON")["changeCursor"]
        key = "contract-kill-%d" % int(time.time() * 1000)
        # another session holds the key's row: the batch waits there, after its first row is written
        holder = subprocess.Popen(["mariadb", "--socket=" + os.path.join(s.dir, "run", "mysql.sock"), "-uroot", "prestashop", "-e",
                                   "START TRANSACTION; INSERT INTO ps_vrk_client_key VALUES ('%s', 'specificPrice', 0, NOW()); "
                                   "SELECT SLEEP(60);" % key], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        answer = {}

        def send():
            answer["a"] = post(s, {"entity": "product", "rows": [
                {"id": pid, "set": {"price": "77.770000"}, "force": True},
                {"id": pid, "set": {"specificPrice": {"clientKey": key, "reduction": "0.1", "reductionType": "percentage"}}}]})
        try:
            time.sleep(0.5)
            t = threading.Thread(target=send)
            t.start()
            worker = None
            for _ in range(100):
                worker = self.waiting_worker(s)
                if worker:
                    break
                time.sleep(0.1)
            self.assertIsNotNone(worker, "no PHP worker waiting on the key's lock")
            os.kill(worker, signal.SIGKILL)
            t.join(30)
        finally:
            holder.kill()
            holder.wait()
        self.assertNotEqual(answer["a"].status, 200)
        self.assertEqual(s.sql("SELECT price FROM ps_product_shop WHERE id_product = %d" % pid).strip(), before)
        self.assertEqual(s.sql("SELECT COUNT(*) FROM ps_vrk_client_key WHERE client_key = '%s'" % key).strip(), "0")
        feed = s.ws("vrk_changes", "cursor=%d&limit=100" % start)
        self.assertNotIn(("product", pid), {(c["entity"], c["entityId"]) for c in feed["changes"]})

    @staticmethod
    def waiting_worker(s):
        """The php-fpm worker whose MariaDB connection waits on the key's row lock, by its TCP port."""
        rows = s.sql("SELECT host FROM information_schema.processlist WHERE command = 'Query' "
                     "AND info LIKE '%FROM `ps_vrk_client_key`%' AND host LIKE '%:%'").split()
        for host in rows:
            port = host.rsplit(":", 1)[-1]
            out = subprocess.run(["ss", "-tnpH", "sport", "= :%s" % port], capture_output=True, text=True).stdout
            for part in out.split("pid=")[1:]:
                return int(part.split(",")[0])
        return None


def make_cart_rule(shop, to):
    """An unused cart rule ending at `to`, made as the back office makes one; its id."""
    if isinstance(shop, shops.RealShop):
        shop.sql("INSERT INTO ps_cart_rule (date_from, date_to, code, quantity, quantity_per_user, active, date_add, date_upd) "
                 "VALUES ('2019-01-01 00:00:00', '%s', 'CONTRAT%d', 1, 1, 1, NOW(), NOW())" % (to, int(time.time() * 1000) % 10 ** 8))
        rid = int(shop.sql("SELECT MAX(id_cart_rule) FROM ps_cart_rule").strip())
        shop.sql("INSERT INTO ps_cart_rule_lang (id_cart_rule, id_lang, name) SELECT %d, id_lang, 'Contrat' FROM ps_lang" % rid)
        return rid
    return shop.control("add", {"entity": "cart_rule", "values": {"code": "CONTRAT", "from": "2019-01-01 00:00:00", "to": to}})["id"]


def install_probe(shop):
    """The small listening module of testing/realshop/vrkhookprobe, installed by PrestaShop's console."""
    www = os.path.join(shop.dir, "www")
    dest = os.path.join(www, "modules", "vrkhookprobe")
    os.makedirs(dest, exist_ok=True)
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vrkhookprobe", "vrkhookprobe.php")
    with open(src, "rb") as a, open(os.path.join(dest, "vrkhookprobe.php"), "wb") as b:
        b.write(a.read())
    subprocess.run(["chown", "-R", "www-data:", dest], check=True)
    if shop.sql("SELECT COUNT(*) FROM ps_module WHERE name = 'vrkhookprobe'").strip() == "0":
        out = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "memory_limit=1G", "-d",
                              "error_reporting=E_ALL & ~E_DEPRECATED", "bin/console", "prestashop:module", "install",
                              "vrkhookprobe", "--no-interaction"], cwd=www, capture_output=True, text=True, timeout=300)
        if "succeeded" not in out.stdout:
            raise AssertionError("vrkhookprobe install: %s %s" % (out.stdout[-500:], out.stderr[-500:]))


def run(which):
    env = None
    if which == "real":
        env = shops.real_shop_env_or_say("the write cases on the real shop")
        if env is None:
            return SKIPPED
    loader = unittest.defaultTestLoader
    fake = shops.FakeShop()
    try:
        Writes.shop = fake
        Writes.shapes = {}
        result = unittest.TextTestRunner(verbosity=1).run(loader.loadTestsFromTestCase(Writes))
        if not result.wasSuccessful() or which == "fake":
            return 0 if result.wasSuccessful() else 1
        fake_shapes = dict(Writes.shapes)
    finally:
        fake.close()
    real = shops.RealShop(env)
    Writes.shop = RealOnly.shop = real
    Writes.shapes = {}
    suite = unittest.TestSuite([loader.loadTestsFromTestCase(Writes), loader.loadTestsFromTestCase(RealOnly)])
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    if not result.wasSuccessful():
        return 1
    return report_shapes(shape_failures(fake_shapes, Writes.shapes),
                         "contract writes: %d shapes alike on the fake shop and the real shop" % len(Writes.shapes))


if __name__ == "__main__":
    sys.exit(run(sys.argv[1] if len(sys.argv) > 1 else "fake"))
