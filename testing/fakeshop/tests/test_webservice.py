import base64
import os
import sys
import unittest
from decimal import Decimal
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fakeshop_client import FakeShopProcess  # noqa: E402


def index_tree(body):
    # the shop writes lone ampersands into descriptions, as real shops do
    return ET.fromstring(body.replace(b"& ", b"&amp; ")).find("api")


def walk(shop, after=0, before=0, limit=137, resource="vrk_products"):
    ids = []
    while True:
        page = shop.ws("%s?after_id=%d&before=%d&limit=%d" % (resource, after, before, limit))
        ids += [r["id"] for r in page["items"]]
        if not page["hasMore"] or page["nextAfterId"] is None or page["nextAfterId"] <= after:
            return ids
        after = page["nextAfterId"]


class WebserviceReads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = FakeShopProcess("--products", "1500", "--seed", "7")

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()

    def test_key_is_required_everywhere(self):
        s = self.shop
        wrong = "Basic " + base64.b64encode(b"NOTTHEKEY:").decode()
        for target in ("/api/", "/api/vrk_meta?output_format=JSON", "/api/vrk_products?ids=1",
                       "/index.php?fc=module&module=vrkbridge&controller=api&resource=vrk_meta"):
            for auth in (None, wrong, "Bearer x"):
                a = s.get(target, auth=auth)
                self.assertEqual(a.status, 401, (target, auth))
                self.assertIn("Basic", a.headers["WWW-Authenticate"])
        self.assertEqual(s.request("POST", "/api/vrk_bulk", body={"entity": "product", "rows": []},
                                   auth=None).status, 401)

    def test_index_lists_permissions_and_version(self):
        a = self.shop.get("/api/")
        self.assertEqual(a.status, 200)
        self.assertEqual(a.headers["psws-version"], "8.1.7")
        api = index_tree(a.body)
        perms = {el.tag: [k for k, v in el.attrib.items() if v == "true"] for el in api}
        self.assertEqual(perms["vrk_bulk"], ["post"])
        self.assertEqual(perms["vrk_meta"], ["get"])
        for res in ("products", "combinations", "categories"):
            self.assertTrue({"get", "put", "post"} <= set(perms[res]), res)

    def test_page_walk_returns_every_product_once(self):
        meta = self.shop.ws("vrk_meta?output_format=JSON")
        ids = walk(self.shop)
        self.assertEqual(len(ids), meta["counts"]["product"])
        self.assertEqual(ids, sorted(set(ids)))
        self.assertEqual(ids[-1], meta["maxIds"]["product"])
        self.assertGreater(ids[-1], len(ids), "ids have gaps")
        # the short form equals the ranged form with before 0
        self.assertEqual(self.shop.get("/api/vrk_products?after_id=12&before=0&limit=50").body,
                         self.shop.get("/api/vrk_products?after_id=12&limit=50").body)

    def test_four_ranges_cover_the_ids_disjointly(self):
        meta = self.shop.ws("vrk_meta?output_format=JSON")
        self.assertIn("pages.before", meta["capabilities"])
        m = meta["maxIds"]["product"]
        ranges = [(0, m // 4 + 1), (m // 4, m // 2 + 1), (m // 2, 3 * m // 4 + 1), (3 * m // 4, 0)]
        parts = [walk(self.shop, a, b, limit=200) for a, b in ranges]
        for (a, b), ids in zip(ranges, parts):
            self.assertTrue(all(i > a and (b == 0 or i < b) for i in ids), (a, b))
        self.assertEqual(sum(parts, []), walk(self.shop))

    def test_before_is_exclusive_and_empty_range_ends(self):
        ids = walk(self.shop)
        page = self.shop.ws("vrk_products?after_id=%d&before=%d&limit=10" % (ids[3], ids[5]))
        self.assertEqual([r["id"] for r in page["items"]], [ids[4]])
        self.assertFalse(page["hasMore"])
        page = self.shop.ws("vrk_products?after_id=%d&before=0&limit=10" % ids[-1])
        self.assertEqual(page, {"items": [], "nextAfterId": None, "hasMore": False})

    def test_by_ids_keeps_order_and_names_missing(self):
        ids = walk(self.shop)
        gap = next(i for i in range(1, ids[-1]) if i not in set(ids))
        page = self.shop.ws("vrk_products?ids=%d,%d,%d,%d" % (ids[2], gap, ids[0], ids[2]))
        self.assertEqual([r["id"] for r in page["items"]], [ids[2], ids[0], ids[2]])
        self.assertEqual(page["missingIds"], [gap])
        self.assertEqual(self.shop.ws("vrk_products?ids=")["items"], [])

    def test_product_row_shape(self):
        row = self.shop.ws("vrk_products?after_id=0&limit=1")["items"][0]
        self.assertEqual(list(row), ["id", "reference", "name", "categoryId", "category", "price",
                                     "wholesalePrice", "taxRate", "quantity", "ean13", "weight", "active",
                                     "dateUpd", "imageId", "categoryIds", "ecotax", "defaultCombinationId",
                                     "defaultImpact", "defaultEcotax"])
        for k in ("price", "wholesalePrice", "taxRate", "weight", "ecotax", "defaultImpact", "defaultEcotax"):
            self.assertIsInstance(row[k], str)
        self.assertIsInstance(row["quantity"], int)

    def test_names_carry_accents_quotes_percent_and_underscore(self):
        names = " ".join(r["name"] for r in self.shop.ws("vrk_products?after_id=0&limit=2000")["items"])
        for ch in ("é", "'", '"', "%", "_", "«"):
            self.assertIn(ch, names)

    def test_other_resources_answer_their_records(self):
        s = self.shop
        cats = s.ws("vrk_categories")["items"]
        self.assertGreater(len(cats), 200)
        self.assertTrue(any(c["isRoot"] for c in cats))
        ids = walk(s)[:40]
        joined = ",".join(map(str, ids))
        texts = s.ws("vrk_texts?ids=" + joined)
        self.assertEqual([l["iso"] for l in texts["languages"]], ["fr", "en"])
        self.assertEqual(len(texts["items"]), 80)
        combos = s.ws("vrk_combinations?products=" + joined)
        self.assertTrue(combos["combinations"] and combos["images"] and combos["groups"])
        extra = s.ws("vrk_products?ids=%d&fields=width,taxRulesGroup" % ids[0])["extra"]
        self.assertEqual(sorted(extra["items"][0]["values"]), ["taxRulesGroup", "width"])
        orders = s.ws("vrk_orders?after_id=0&before=0&limit=2000&days=0")
        self.assertTrue(orders["states"] and orders["carriers"])
        self.assertTrue(all(isinstance(o["totalPaid"], str) for o in orders["items"]))
        years = {o["date"][:4] for o in orders["items"]}
        self.assertGreaterEqual(len(years), 3)
        recent = s.ws("vrk_orders?after_id=0&limit=500&days=90")["items"]
        self.assertLess(len(recent), len(orders["items"]))
        oid = orders["items"][0]["id"]
        self.assertEqual({l["orderId"] for l in s.ws("vrk_order_lines?ids=%d" % oid)["items"]}, {oid})
        self.assertEqual(s.ws("vrk_order?id=%d" % oid)["order"]["id"], oid)
        self.assertIsNone(s.ws("vrk_order?id=999999"))
        customers = s.ws("vrk_customers?after_id=0&before=0&limit=2000")
        cid = customers["items"][0]["id"]
        self.assertEqual([c["id"] for c in s.ws("vrk_customers?ids=%d,999999" % cid)["items"]], [cid])
        self.assertTrue(any(g["system"] for g in s.ws("vrk_customers?groups=1")["groups"]))
        self.assertEqual(s.ws("vrk_customer?id=%d" % cid)["id"], cid)
        line = s.ws("vrk_order_lines?ids=%d" % oid)["items"][0]
        byp = s.ws("vrk_customers?product=%d&attribute=0&from=&to=&valid=0" % line["productId"])
        self.assertIn(orders["items"][0]["customerId"], [i["customerId"] for i in byp["items"]])
        self.assertTrue(s.ws("vrk_cart_rules?id=0")["items"])
        promos = s.ws("vrk_promos")
        label = promos["campaigns"][0]["label"]
        one = s.ws("vrk_promos?campaign=" + urlquote(label))
        self.assertEqual({p["campaign"] for p in one["prices"]}, {label})
        self.assertTrue(s.ws("vrk_manufacturers")["items"])
        period = s.ws("vrk_accounting?from=2021-01-01&to=2025-12-31")
        self.assertTrue(period["invoices"] and period["payments"])
        for doc in period["invoices"] + period["slips"]:
            parts = [Decimal(doc["shippingTaxIncl"])] + [Decimal(l["base"]) + Decimal(l["tax"]) for l in doc["lines"]]
            self.assertEqual(sum(parts), Decimal(doc["totalTaxIncl"]), doc["number"])
            self.assertEqual(sum(Decimal(l["base"]) for l in doc["lines"]) + Decimal(doc["shippingTaxExcl"]),
                             Decimal(doc["totalTaxExcl"]), doc["number"])
        self.assertIn("texts", s.ws("vrk_texts?category=%d" % cats[5]["id"]))

    def test_bad_query_answers_error_member(self):
        a = self.shop.get("/api/vrk_products?after_id=x&limit=5")
        self.assertEqual(a.status, 200)
        self.assertIn("after_id", a.json()["error"])
        # an unknown resource is PrestaShop's 400 with error code 27, in JSON when JSON is asked
        self.assertEqual(self.shop.get("/api/vrk_nothing").status, 400)
        self.assertEqual(self.shop.get("/api/vrk_nothing?output_format=JSON").json()["errors"][0]["code"], 27)

    def test_documents_and_images_are_real_files(self):
        s = self.shop
        orders = s.ws("vrk_orders?after_id=0&limit=2000&days=0")["items"]
        inv = [o["id"] for o in orders if o["hasInvoice"]][:2]
        no = [o["id"] for o in orders if not o["hasInvoice"]][:1]
        pdf = s.ws("vrk_order_pdf?ids=%s&type=invoice&split=0" % ",".join(map(str, inv + no)))
        check_pdf(self, base64.b64decode(pdf["pdf"]), pages=len(inv))
        self.assertEqual(pdf["missing"], no)
        split = s.ws("vrk_order_pdf?ids=%s&type=invoice&split=1" % ",".join(map(str, inv)))
        self.assertEqual([d["orderId"] for d in split["documents"]], inv)
        self.assertTrue(base64.b64decode(split["documents"][0]["pdf"]).rstrip().endswith(b"%%EOF"))
        # A period without ids: the documents of the kind dated within it, in id order.
        whole = s.ws("vrk_orders?after_id=0&limit=10000&days=0")
        self.assertFalse(whole["hasMore"])
        every = whole["items"]
        day = next(o for o in every if o["hasInvoice"])["date"][:10]
        dated = [o["id"] for o in sorted(every, key=lambda o: o["id"]) if o["hasInvoice"] and o["date"][:10] == day]
        self.assertTrue(dated)
        period = s.ws("vrk_order_pdf?ids=&type=invoice&split=1&from=%s&to=%s" % (day, day))
        self.assertEqual(([d["orderId"] for d in period["documents"]], period["missing"]), (dated, []))
        grouped = s.ws("vrk_order_pdf?ids=&type=invoice&split=0&from=%s&to=%s" % (day, day))
        check_pdf(self, base64.b64decode(grouped["pdf"]), pages=len(dated))
        self.assertIsNone(grouped["documents"])
        row = next(r for r in s.ws("vrk_products?after_id=0&limit=100")["items"] if r["imageId"])
        iid = str(row["imageId"])
        jpg = s.get("/img/p/%s/%s-small_default.jpg" % ("/".join(iid), iid), auth=None)
        self.assertEqual((jpg.status, jpg.headers["Content-Type"]), (200, "image/jpeg"))
        self.assertTrue(jpg.body.startswith(b"\xff\xd8") and jpg.body.endswith(b"\xff\xd9"))
        for wrong in ("/img/p/%s/%s-huge_default.jpg" % ("/".join(iid), iid),
                      "/img/p/9/9/%s-small_default.jpg" % iid, "/img/p/9/9999999-small_default.jpg"):
            self.assertEqual(s.get(wrong, auth=None).status, 404, wrong)

    def test_same_seed_same_shop(self):
        other = FakeShopProcess("--products", "1500", "--seed", "7")
        try:
            for target in ("/api/vrk_products?after_id=0&limit=300", "/api/vrk_categories",
                           "/api/vrk_orders?after_id=0&limit=50&days=0"):
                a = other.get(target)
                self.assertEqual(a.body, self.shop.get(target).body, target)
            self.assertEqual(other.key, self.shop.key)
        finally:
            other.stop()


def check_pdf(test, data, pages):
    """The cross-reference table points at every object, and the page count is right."""
    import re
    test.assertTrue(data.startswith(b"%PDF-1.4"))
    start = int(re.search(rb"startxref\n(\d+)\n%%EOF\n$", data).group(1))
    test.assertTrue(data[start:].startswith(b"xref\n0 "))
    offsets = [int(m.group(1)) for m in re.finditer(rb"(\d{10}) 00000 n ", data[start:])]
    for n, off in enumerate(offsets, 1):
        test.assertTrue(data[off:].startswith(b"%d 0 obj\n" % n), n)
    test.assertIn(b"/Count %d " % pages, data)


def urlquote(s):
    import urllib.parse
    return urllib.parse.quote(s, safe="-._")


class OldShop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shop = FakeShopProcess("--products", "300", "--old-shop")

    @classmethod
    def tearDownClass(cls):
        cls.shop.stop()

    def test_module_only_at_front_controller(self):
        s = self.shop
        a = s.get("/api/")
        self.assertTrue(a.headers["psws-version"].startswith("1.6"))
        tags = [el.tag for el in index_tree(a.body)]
        self.assertIn("products", tags)
        self.assertFalse([t for t in tags if t.startswith("vrk_")])
        self.assertEqual(s.get("/api/vrk_meta?output_format=JSON").status, 400)
        self.assertEqual(s.get("/api/vrk_products?after_id=0&before=0&limit=5").status, 400)
        fc = "/index.php?fc=module&module=vrkbridge&controller=api&resource="
        self.assertEqual(s.get(fc + "vrk_meta&output_format=JSON").json()["apiVersion"], 1)
        page = s.get(fc + "vrk_products&after_id=0&before=0&limit=5").json()
        self.assertEqual(len(page["items"]), 5)
        changes = s.get(fc + "vrk_changes&cursor=0&limit=5000").json()
        self.assertEqual(changes["changes"], [])
        bulk = s.request("POST", fc + "vrk_bulk", body={"entity": "product", "rows": []})
        self.assertEqual(bulk.json(), {"results": [], "rows": []})


if __name__ == "__main__":
    unittest.main()
