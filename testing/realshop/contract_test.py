#!/usr/bin/env python3
"""The module's contract as the program reads it, one table of cases run against the fake shop
and the real PrestaShop with the module: each answer is checked on its own (paging, lookups,
errors, money as six-decimal text, PDF documents, the change feed after a change made in the
shop), then the two shops' answers are compared by shape (the same members, the same types).

    python3 testing/realshop/contract_test.py fake|real|real9

`real` needs KVR_REALSHOP_ENV (the shop.env of ../shared/realshop/setup.sh, the module installed by
module.sh); `real9` KVR_REALSHOP9_ENV (../shared/realshop9/setup.sh, the same module), where the
table runs through both transports, the Webservice and the Admin API (its answers unwrapped, its
refusals 400 with their `detail`), and the two transports' answers are compared with each other
and with the fake shop's. Without its shop the run says so and exits 77 (ctest's skipped)."""

import base64
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shops  # noqa: E402

SKIPPED = 77
MONEY = {"price", "wholesalePrice", "weight", "totalPaid", "unitPrice", "priceImpact", "reduction", "fixedPrice",
         "reductionAmount", "discountTotal", "spent", "amount", "totalSpent", "discount", "base", "tax",
         "totalTaxExcl", "totalTaxIncl", "shippingTaxExcl", "shippingTaxIncl", "wrappingTaxExcl", "wrappingTaxIncl",
         "discountTaxExcl", "discountTaxIncl", "products", "discounts", "shipping", "wrapping", "paidTaxExcl", "paid",
         "paidReal", "width", "height", "depth", "ecotax"}
RATES = {"taxRate", "rate"}
MISSING = 999999


def skeleton(v):
    """The shape of an answer: members and types, list elements merged, maps keyed by ids merged."""
    if isinstance(v, dict):
        if v and all(k.isdigit() for k in v):
            return {"<id>": merge_all([skeleton(x) for x in v.values()])}
        return {k: skeleton(x) for k, x in v.items()}
    if isinstance(v, list):
        return [merge_all([skeleton(x) for x in v])] if v else []
    if v is None:
        return None
    return {bool: "bool", int: "int", float: "number", str: "text"}[type(v)]


def merge(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if isinstance(a, dict) and isinstance(b, dict):
        return {k: merge(a.get(k), b.get(k)) for k in list(a) + [k for k in b if k not in a]}
    if isinstance(a, list) and isinstance(b, list):
        return [merge(a[0] if a else None, b[0] if b else None)] if (a or b) else []
    return a if a == b else "mixed(%s,%s)" % (a, b)


def merge_all(items):
    out = None
    for x in items:
        out = merge(out, x)
    return out


def differences(a, b, path="$"):
    """Where two shapes differ; null (and an empty list) matches any shape: it holds no value to compare."""
    if a is None or b is None or a == [] or b == []:
        return []
    if isinstance(a, dict) and isinstance(b, dict):
        out = ["%s.%s only in the first" % (path, k) for k in a if k not in b]
        out += ["%s.%s only in the second" % (path, k) for k in b if k not in a]
        for k in a:
            if k in b:
                out += differences(a[k], b[k], path + "." + k)
        return out
    if isinstance(a, list) and isinstance(b, list):
        return differences(a[0], b[0], path + "[]")
    return [] if a == b else ["%s: %s / %s" % (path, a, b)]


def check_numbers(test, value, path="$"):
    """Money is text with six decimals, rates with three: the exact decimals the shop stores."""
    if isinstance(value, dict):
        if path.endswith("groups[]"):
            return  # a group's reduction is a percentage with two decimals
        for k, v in value.items():
            if k in MONEY and isinstance(v, str):
                test.assertRegex(v, r"^-?\d+\.\d{6}$", "%s.%s" % (path, k))
            elif k in RATES and isinstance(v, str):
                test.assertRegex(v, r"^\d+\.\d{3}$", "%s.%s" % (path, k))
            else:
                check_numbers(test, v, path + "." + k)
    elif isinstance(value, list):
        for x in value:
            check_numbers(test, x, path + "[]")


def walk(shop, resource, limit, extra=""):
    ids, after = [], 0
    while True:
        page = shop.ws(resource, "after_id=%d&limit=%d%s" % (after, limit, extra))
        ids += [r["id"] for r in page["items"]]
        if not page["hasMore"]:
            return ids
        assert page["nextAfterId"] == ids[-1], page["nextAfterId"]
        after = page["nextAfterId"]


def is_pdf(b64):
    return base64.b64decode(b64)[:5] == b"%PDF-"


# --- the table ---------------------------------------------------------------------------------
# Each case: (name, resource, query or a function of the shop's facts, check). A check gets
# (test, answer, facts); "shape" cases are also compared between the two shops.

def page_check(limit):
    def check(t, a, f):
        ids = [r["id"] for r in a["items"]]
        t.assertLessEqual(len(ids), limit)
        t.assertEqual(ids, sorted(set(ids)))
        t.assertEqual(a["nextAfterId"], ids[-1] if ids else None)
    return check


def error(text):
    def check(t, a, f):
        t.assertEqual(a, {"error": text})
    check.refusal = text
    return check


CASES = [
    ("meta", "vrk_meta", "output_format=JSON", lambda t, a, f: (
        t.assertEqual(a["apiVersion"], 1),
        t.assertTrue({"pages.before", "sales.changes", "combinations", "orders", "customers", "import", "import.media",
                         "products.duplicate"} <= set(a["capabilities"])),
        t.assertEqual(set(a["counts"]), {"product", "order", "customer", "category"}),
        t.assertGreaterEqual(a["maxIds"]["product"], a["counts"]["product"] and 1))),
    ("meta without asking JSON", "vrk_meta", "", lambda t, a, f: t.assertIn("moduleVersion", a)),
    ("first page", "vrk_products", "after_id=0&limit=3", lambda t, a, f: (
        page_check(3)(t, a, f), t.assertTrue(a["hasMore"]), t.assertEqual(len(a["items"]), 3))),
    ("next page", "vrk_products", lambda f: "after_id=%d&limit=3" % f["products"][2],
     lambda t, a, f: t.assertEqual([r["id"] for r in a["items"]], f["products"][3:6])),
    ("before bound", "vrk_products", lambda f: "after_id=0&before=%d&limit=100" % f["products"][3],
     lambda t, a, f: (t.assertEqual([r["id"] for r in a["items"]], f["products"][:3]), t.assertFalse(a["hasMore"]))),
    ("past the end", "vrk_products", lambda f: "after_id=%d&limit=5" % f["products"][-1],
     lambda t, a, f: t.assertEqual(a, {"items": [], "nextAfterId": None, "hasMore": False})),
    ("lookup", "vrk_products", lambda f: "ids=%d,%d,%d" % (f["products"][1], MISSING, f["products"][0]),
     lambda t, a, f: (t.assertEqual([r["id"] for r in a["items"]], [f["products"][1], f["products"][0]]),
                      t.assertEqual(a["missingIds"], [MISSING]))),
    ("extra fields", "vrk_products", lambda f: "ids=%d&fields=upc,width,onSale,taxRulesGroup,minimalQuantity" % f["products"][0],
     lambda t, a, f: (t.assertEqual(a["extra"]["items"][0]["id"], f["products"][0]),
                      t.assertEqual(set(a["extra"]["items"][0]["values"]), {"upc", "width", "onSale", "taxRulesGroup", "minimalQuantity"}),
                      t.assertIn(a["extra"]["items"][0]["values"]["onSale"], ("true", "false")))),
    ("categories", "vrk_categories", "", lambda t, a, f: (
        t.assertTrue(any(c["isRoot"] for c in a["items"])),
        t.assertTrue(all(c["parentId"] in {x["id"] for x in a["items"]} | {0} for c in a["items"])))),
    ("combinations", "vrk_combinations", lambda f: "products=" + ",".join(map(str, f["products"][:60])), lambda t, a, f: (
        t.assertTrue(a["combinations"], "some product has combinations"),
        t.assertTrue(all(c["productId"] in f["products"] for c in a["combinations"])),
        t.assertTrue(a["groups"] and a["groups"][0]["values"]))),
    ("combinations of none", "vrk_combinations", "products=", lambda t, a, f: t.assertEqual(a["combinations"], [])),
    ("manufacturers", "vrk_manufacturers", "", lambda t, a, f: t.assertTrue(a["items"])),
    ("promos", "vrk_promos", "", lambda t, a, f: t.assertIn("prices", a)),
    ("promos of products", "vrk_promos", lambda f: "ids=" + ",".join(map(str, f["products"][:60])), None),
    ("narrow promos", "vrk_promos", lambda f: "ids=%d" % f["narrow"][0], lambda t, a, f: (
        t.assertEqual({(p["combinationId"], p["customerId"], p["reductionType"], p["reduction"], p["fixedPrice"])
                       for p in a["prices"] if p["combinationId"] or p["customerId"]},
                      {(f["narrow"][1], 0, "percentage", "0.300000", "-1.000000"),
                       (0, f["narrow"][2], "amount", "0.000000", "9.990000")}),
        t.assertTrue(all({"currencyId", "shopId", "ruleId", "ruleName"} <= set(p) for p in a["prices"])))),
    ("promos of no campaign", "vrk_promos", "campaign=" + "pas%20de%20campagne", lambda t, a, f: t.assertEqual(a["prices"], [])),
    ("cart rules", "vrk_cart_rules", "id=0", lambda t, a, f: t.assertIn("items", a)),
    ("cart rule missing", "vrk_cart_rules", "id=%d" % MISSING, lambda t, a, f: t.assertIsNone(a)),
    ("texts", "vrk_texts", lambda f: "ids=%d,%d" % tuple(f["products"][:2]), lambda t, a, f: (
        t.assertTrue(a["languages"]),
        t.assertEqual({(x["id"], x["langId"]) for x in a["items"]},
                      {(p, l["id"]) for p in f["products"][:2] for l in a["languages"]}))),
    ("category texts", "vrk_texts", lambda f: "category=%d" % f["category"],
     lambda t, a, f: t.assertEqual(a["id"], f["category"])),
    ("category texts missing", "vrk_texts", "category=%d" % MISSING, lambda t, a, f: t.assertIsNone(a)),
    ("orders page", "vrk_orders", "after_id=0&limit=2", lambda t, a, f: (page_check(2)(t, a, f), t.assertTrue(a["states"]),
                                                                        t.assertTrue(a["carriers"]))),
    ("recent orders", "vrk_orders", "after_id=0&limit=100&days=90", lambda t, a, f: t.assertTrue(a["items"])),
    ("orders lookup", "vrk_orders", lambda f: "ids=%d,%d" % (f["orders"][1], MISSING),
     lambda t, a, f: t.assertEqual([o["id"] for o in a["items"]], [f["orders"][1]])),
    ("orders by reference", "vrk_orders", lambda f: "references=%s,NOSUCHREF" % f["reference"].lower(),
     lambda t, a, f: (t.assertIn(f["orders"][1], [o["id"] for o in a["items"]]),
                      t.assertEqual({o["reference"].upper() for o in a["items"]}, {f["reference"].upper()}))),
    ("order lines", "vrk_order_lines", lambda f: "ids=%d,%d" % (f["orders"][1], f["orders"][0]),
     lambda t, a, f: t.assertEqual(sorted({l["orderId"] for l in a["items"]}), sorted(f["orders"][:2]))),
    ("order", "vrk_order", lambda f: "id=%d" % f["orders"][0],
     lambda t, a, f: (t.assertEqual(a["order"]["id"], f["orders"][0]), t.assertTrue(a["lines"]), t.assertTrue(a["history"]))),
    ("order missing", "vrk_order", "id=%d" % MISSING, lambda t, a, f: t.assertIsNone(a)),
    ("customers page", "vrk_customers", "after_id=0&limit=2", page_check(2)),
    ("customers lookup", "vrk_customers", lambda f: "ids=%d,%d" % (f["customers"][-1], MISSING),
     lambda t, a, f: t.assertEqual([c["id"] for c in a["items"]], [f["customers"][-1]])),
    ("groups", "vrk_customers", "groups=1", lambda t, a, f: t.assertTrue(any(g["system"] for g in a["groups"]))),
    ("buyers of a product", "vrk_customers", lambda f: "product=%d&valid=0" % f["bought"], lambda t, a, f: t.assertTrue(a["items"])),
    ("customer", "vrk_customer", lambda f: "id=%d" % f["buyer"], lambda t, a, f: t.assertTrue(a["orders"])),
    ("customer missing", "vrk_customer", "id=%d" % MISSING, lambda t, a, f: t.assertIsNone(a)),
    ("accounting", "vrk_accounting", "from=2000-01-01&to=2099-12-31", lambda t, a, f: t.assertTrue(a["invoices"])),
    ("invoice per order", "vrk_order_pdf", lambda f: "ids=%d,%d&type=invoice&split=1" % (f["invoiced"], MISSING),
     lambda t, a, f: (t.assertEqual([d["orderId"] for d in a["documents"]], [f["invoiced"]]),
                      t.assertTrue(is_pdf(a["documents"][0]["pdf"])), t.assertEqual(a["missing"], [MISSING]),
                      t.assertEqual(a["pdf"], ""))),
    ("invoices in one", "vrk_order_pdf", lambda f: "ids=%d&type=invoice&split=0" % f["invoiced"],
     lambda t, a, f: (t.assertTrue(is_pdf(a["pdf"])), t.assertIsNone(a["documents"]), t.assertEqual(a["missing"], []))),
    ("a period's invoices", "vrk_order_pdf", "ids=&type=invoice&split=1&from=2000-01-01&to=2099-12-31",
     lambda t, a, f: (t.assertIn(f["invoiced"], [d["orderId"] for d in a["documents"]]), t.assertEqual(a["missing"], []))),
    # bad queries: 200 with the refusal's text
    ("limit zero", "vrk_products", "after_id=0&limit=0", error("limit hors limites (1 à 10000) : 0")),
    ("limit too big", "vrk_orders", "after_id=0&limit=10001", error("limit hors limites (1 à 10000) : 10001")),
    ("after_id not a number", "vrk_products", "after_id=1%20OR%201=1", error("paramètre after_id invalide : 1 OR 1=1")),
    ("ids with a quote", "vrk_products", "ids=1,2%27", error("paramètre ids invalide : 1,2'")),
    ("too many ids", "vrk_products", "ids=" + ",".join(map(str, range(1, 502))),
     error("trop d'identifiants dans ids : 501 (500 au plus)")),
    ("reference with a quote", "vrk_orders", "references=AB%27C", error("paramètre references invalide : AB'C")),
    ("negative days", "vrk_orders", "after_id=0&limit=5&days=-1", error("paramètre days invalide : -1")),
    ("days beyond a century", "vrk_orders", "after_id=0&limit=5&days=200000000000000",
     error("paramètre days hors limites (0 à 4294967295) : 200000000000000")),
    # an array form is refused, never read as if the parameter had not been sent
    ("ids as an array", "vrk_products", "ids%5B%5D=1", error("paramètre ids invalide : ids[]")),
    ("after_id as an array", "vrk_orders", "after_id%5B0%5D=1&limit=5", error("paramètre after_id invalide : after_id[]")),
    ("cursor as an array", "vrk_changes", "cursor%5B%5D=1", error("paramètre cursor invalide : cursor[]")),
    ("no order id", "vrk_order", "", error("paramètre id manquant")),
    ("bad date", "vrk_accounting", "from=2024-1-01", error("paramètre from invalide : 2024-1-01")),
    ("a day that does not exist", "vrk_accounting", "from=2024-13-45&to=2024-13-46",
     lambda t, a, f: t.assertEqual((a["invoices"], a["slips"], a["payments"]), ([], [], []))),
    ("bad document type", "vrk_order_pdf", "ids=1&type=facture", error("type de document invalide : facture")),
    ("bad cursor", "vrk_changes", "cursor=abc&limit=10", error("paramètre cursor invalide : abc")),
]
SHAPES_APART = {"vrk_meta"}  # meta is compared member by member in its own case


def facts(shop):
    """Ids each shop's cases use, read from the shop itself."""
    f = {"products": walk(shop, "vrk_products", 500)}
    f["orders"] = walk(shop, "vrk_orders", 500)
    f["customers"] = walk(shop, "vrk_customers", 500)
    cats = shop.ws("vrk_categories")["items"]
    f["category"] = next(c["id"] for c in cats if not c["isRoot"])
    lines = shop.ws("vrk_order_lines", "ids=%d" % f["orders"][0])["items"]
    f["bought"] = lines[0]["productId"]
    f["buyer"] = shop.ws("vrk_orders", "ids=%d" % f["orders"][0])["items"][0]["customerId"]
    f["reference"] = shop.ws("vrk_orders", "ids=%d" % f["orders"][1])["items"][0]["reference"]
    f["invoiced"] = shop.invoiced_order()
    combos = shop.ws("vrk_combinations", "products=" + ",".join(map(str, f["products"][:60])))["combinations"]
    combination = combos[0]
    f["narrow"] = (combination["productId"], combination["id"], f["customers"][0])
    shop.narrow_prices(*f["narrow"])
    return f


class Contract(unittest.TestCase):
    shop = None
    twin = None  # the Admin API's shop through its Webservice
    shapes = {}
    alike = 0

    @classmethod
    def setUpClass(cls):
        cls.facts = facts(cls.shop)

    def test_table(self):
        admin = isinstance(self.shop, shops.AdminApiShop)
        for name, resource, query, check in CASES:
            with self.subTest(name):
                q = query(self.facts) if callable(query) else query
                a = self.shop.get(resource, q)
                self.assertTrue(a.headers.get("Content-Type", "").startswith("application/json"), a.headers)
                if admin and hasattr(check, "refusal"):
                    # the Admin API refuses a bad query with its status, the text in `detail`
                    self.assertEqual((a.status, a.json()), (400, {"detail": check.refusal, "message": check.refusal}))
                    self.assertEqual(self.twin.ws(resource, q), {"error": check.refusal})
                    continue
                self.assertEqual(a.status, 200, (resource, q, a.body[:300]))
                value = self.shop.unwrap(resource, a.json()) if admin else a.json()
                check_numbers(self, value)
                if check:
                    check(self, value, self.facts)
                self.shapes[name] = skeleton(value)
                if admin and name not in VALUES_APART:
                    # the same shop through its Webservice, read now: the same answer
                    self.assertEqual(value, self.twin.ws(resource, q), "the Webservice and the Admin API differ")
                    type(self).alike += 1

    def test_walks_cover_the_counts(self):
        meta = self.shop.ws("vrk_meta", "output_format=JSON")
        self.assertEqual(len(self.facts["products"]), meta["counts"]["product"])
        self.assertEqual(self.facts["products"][-1], meta["maxIds"]["product"])
        self.assertEqual(walk(self.shop, "vrk_products", 7), self.facts["products"])
        self.assertEqual(len(self.facts["orders"]), meta["counts"]["order"])
        self.assertEqual(len(self.facts["customers"]), meta["counts"]["customer"])

    def test_the_front_controller_serves_the_same(self):
        if isinstance(self.shop, shops.AdminApiShop):
            self.skipTest("the Admin API has no front controller")
        for resource, query in (("vrk_products", "ids=%d" % self.facts["products"][0]), ("vrk_changes", "cursor=0&limit=3"),
                                ("vrk_products", "limit=0")):
            a = self.shop.get(resource, query, front=True)
            self.assertEqual(a.status, 200, a.body[:300])
            self.assertEqual(a.json(), self.shop.ws(resource, query))
        # a key the shop does not have: refused before any read, on both transports
        for front in (False, True):
            a = self.shop.get("vrk_meta", "", front=front, key="KVRNOSUCHKEY" + "0" * 20)
            self.assertEqual(a.status, 401, (front, a.body[:200]))
            self.assertIn("Basic", a.headers.get("WWW-Authenticate", ""))

    def test_zz_change_feed_after_changes_in_the_shop(self):
        s = self.shop
        start = s.ws("vrk_meta", "output_format=JSON")["changeCursor"]
        pid, cid, oid = self.facts["products"][4], self.facts["buyer"], self.facts["orders"][0]
        s.set_price(pid, "123.450000")
        s.set_stock(self.facts["products"][5], 42)
        s.touch_customer(cid, "Valence")
        state = next(st["id"] for st in s.ws("vrk_orders", "ids=%d" % oid)["states"]
                     if st["id"] != s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["stateId"] and not st["sendEmail"] or st["id"] == 3)
        s.set_order_state(oid, state)
        feed = s.ws("vrk_changes", "cursor=%d&limit=5000" % start)
        self.assertFalse(feed["resync"])
        seen = {(c["entity"], c["entityId"], c["op"]) for c in feed["changes"]}
        for want in (("product", pid), ("product", self.facts["products"][5]), ("customer", cid), ("order", oid)):
            self.assertIn(want + ("upsert",), seen, feed)
        self.assertTrue(all(c["id"] > start for c in feed["changes"]))
        self.assertEqual(feed["nextCursor"], feed["changes"][-1]["id"])
        self.assertEqual(s.ws("vrk_meta", "output_format=JSON")["changeCursor"], feed["nextCursor"])
        self.assertEqual(s.ws("vrk_products", "ids=%d" % pid)["items"][0]["price"], "123.450000")
        self.assertEqual(s.ws("vrk_products", "ids=%d" % self.facts["products"][5])["items"][0]["quantity"], 42)
        self.assertEqual(s.ws("vrk_orders", "ids=%d" % oid)["items"][0]["stateId"], state)
        # pages of the feed, then its end
        first = s.ws("vrk_changes", "cursor=%d&limit=1" % start)
        self.assertEqual(len(first["changes"]), 1)
        self.assertTrue(first["hasMore"])
        end = s.ws("vrk_changes", "cursor=%d&limit=10" % feed["nextCursor"])
        self.assertEqual(end, {"changes": [], "nextCursor": feed["nextCursor"], "resync": False, "hasMore": False})
        # past the retention: a reader behind it starts again
        s.expire_feed()
        behind = s.ws("vrk_changes", "cursor=%d&limit=10" % start)
        self.assertTrue(behind["resync"])
        self.assertEqual(behind["changes"], [])
        self.shapes["feed"] = skeleton(feed)


class AdminApiOnly(unittest.TestCase):
    """What only the Admin API transport has: its token's scopes, the bulk route."""
    shop = None

    def test_bulk_write_answers_once_per_request(self):
        s = self.shop
        pid = s.ws("vrk_products", "after_id=0&limit=1")["items"][0]["id"]
        before = s.ws("vrk_products", "ids=%d" % pid)["items"][0]["price"]
        after = "%.6f" % (float(before) + 1.25)

        def bulk(expect, force=False):
            row = {"id": pid, "set": {"price": after}, "expect": {"price": expect}}
            if force:
                row = {"id": pid, "set": {"price": before}, "force": True}
            a = s.get("vrk_bulk", method="POST",
                      body=json.dumps({"entity": "product", "rows": [row], "station": "contrat"}).encode())
            self.assertEqual(a.status, 200, a.body[:300])
            return a.json()["results"][0]

        # a processor run twice would answer its second run: a conflict with the first's write
        self.assertEqual(bulk(before)["status"], "ok")
        self.assertEqual(s.sql("SELECT price FROM ps_product WHERE id_product=%d" % pid).strip(), after)
        again = bulk(before)
        self.assertEqual((again["status"], again["current"]), ("conflict", {"price": after}))
        self.assertEqual(bulk(None, force=True)["status"], "ok")
        self.assertEqual(s.ws("vrk_products", "ids=%d" % pid)["items"][0]["price"], before)

    def test_refusals_of_the_token_and_its_scopes(self):
        s = self.shop
        read_only = shops.AdminApiShop(s.env_file, client="API_CLIENT_READ", scopes="vrk_read")
        self.assertEqual(read_only.get("vrk_meta").status, 200)
        self.assertEqual(read_only.get("vrk_bulk", method="POST", body=b'{"entity":"product","rows":[]}').status, 403)
        self.assertEqual(shops.request("GET", s.tls + "/admin-api/vrk/meta", cafile=s.cafile).status, 401)
        # a scope no client was given, and a scope the shop does not know
        self.assertEqual(read_only.grant("vrk_write").json()["error"], "access_denied")
        self.assertEqual(read_only.grant("vrk_nothing").json()["error"], "invalid_scope")


def run_on(shop, *cases, twin=None):
    Contract.shop = AdminApiOnly.shop = shop
    Contract.twin, Contract.shapes, Contract.alike = twin, {}, 0
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in cases)
    ok = unittest.TextTestRunner(verbosity=1).run(suite).wasSuccessful()
    return ok, dict(Contract.shapes)


# answers that differ between two reads of one shop: the PDF documents carry their making's time
VALUES_APART = {"invoice per order", "invoices in one", "a period's invoices"}


def run9(env):
    """PrestaShop 9: the table through both transports, then their shapes and the fake shop's."""
    fake = shops.FakeShop()
    try:
        ok, fake_shapes = run_on(fake, Contract)
    finally:
        fake.close()
    if not ok:
        return 1
    ok, ws_shapes = run_on(shops.RealShop(env), Contract)
    if not ok:
        return 1
    ok, api_shapes = run_on(shops.AdminApiShop(env), Contract, AdminApiOnly, twin=shops.RealShop(env))
    if not ok:
        return 1
    alike = Contract.alike
    failures = ["Webservice: " + x for x in shape_failures(fake_shapes, ws_shapes, SHAPES_APART)]
    failures += ["Admin API: " + x for x in shape_failures(fake_shapes, api_shapes, SHAPES_APART)]
    failures += ["Admin API: " + x for x in shape_failures(ws_shapes, api_shapes)]
    failures += ["meta: %s" % d for d in differences(fake_shapes["meta"], api_shapes["meta"])]
    return report_shapes(failures, "contract on PrestaShop 9: %d answers the same through the Webservice and the "
                                   "Admin API, %d cases alike in shape with the fake shop's" % (alike, len(api_shapes)))


def run(which):
    if which == "real9":
        env = shops.real_shop_env_or_say("the contract table on PrestaShop 9", "KVR_REALSHOP9_ENV")
        return SKIPPED if env is None else run9(env)
    env = None
    if which == "real":
        env = shops.real_shop_env_or_say("the contract table on the real shop")
        if env is None:
            return SKIPPED
    fake = shops.FakeShop()
    try:
        Contract.shop = fake
        Contract.shapes = {}
        result = unittest.TextTestRunner(verbosity=1).run(unittest.defaultTestLoader.loadTestsFromTestCase(Contract))
        if not result.wasSuccessful() or which == "fake":
            return 0 if result.wasSuccessful() else 1
        fake_shapes = dict(Contract.shapes)
    finally:
        fake.close()
    real = shops.RealShop(env)
    Contract.shop = real
    Contract.shapes = {}
    result = unittest.TextTestRunner(verbosity=1).run(unittest.defaultTestLoader.loadTestsFromTestCase(Contract))
    if not result.wasSuccessful():
        return 1
    # the same shapes on both shops
    failures = shape_failures(fake_shapes, Contract.shapes, SHAPES_APART)
    failures += ["meta: %s" % d for d in differences(fake_shapes["meta"], Contract.shapes["meta"])]
    return report_shapes(failures, "contract: %d cases alike on the fake shop and the real shop" % len(Contract.shapes))


def shape_failures(fake_shapes, real_shapes, apart=()):
    """Where the real shop's answers differ in shape from the fake shop's, case by case."""
    failures = []
    for name, shape in real_shapes.items():
        if name.split(" ")[0] in apart or name not in fake_shapes:
            continue
        failures += ["%s: %s" % (name, d) for d in differences(fake_shapes[name], shape)]
    return failures


def report_shapes(failures, alike):
    if failures:
        print("the two shops answer in different shapes (fake / real):\n  " + "\n  ".join(failures))
        return 1
    print(alike)
    return 0


if __name__ == "__main__":
    sys.exit(run(sys.argv[1] if len(sys.argv) > 1 else "fake"))
