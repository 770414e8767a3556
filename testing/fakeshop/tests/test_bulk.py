import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fakeshop_client import FakeShopProcess  # noqa: E402


class BulkAndFeed(unittest.TestCase):
    def setUp(self):
        self.shop = FakeShopProcess("--products", "200", "--seed", "3")
        self.ids = [r["id"] for r in self.shop.ws("vrk_products?after_id=0&limit=200")["items"]]

    def tearDown(self):
        self.shop.stop()

    def stored(self, pid, entity="product"):
        return self.shop.control("GET", "state?entity=%s&id=%d" % (entity, pid)).json()

    def cursor(self):
        return self.shop.ws("vrk_meta?output_format=JSON")["changeCursor"]

    def test_stale_expect_is_a_conflict_and_changes_nothing(self):
        pid = self.ids[0]
        before = self.stored(pid)
        cur = self.cursor()
        ans = self.shop.bulk("product", [{"id": pid, "set": {"price": "1.000000", "active": False},
                                          "expect": {"price": "0.010000", "active": before["active"]}}]).json()
        self.assertEqual(ans["results"], [{"id": pid, "status": "conflict", "message": None,
                                           "current": {"price": before["price"], "active": before["active"]}}])
        self.assertEqual(ans["rows"], [])
        self.assertEqual(self.stored(pid), before)
        self.assertEqual(self.cursor(), cur)

    def test_expect_compares_by_type(self):
        pid = self.ids[1]
        self.shop.control("POST", "edit", {"entity": "product", "id": pid,
                                           "set": {"price": "12.500000", "quantity": 5, "active": True}})
        cases = [  # (expect, status)
            ({"price": "12.5"}, "ok"), ({"price": "12.500000"}, "ok"), ({"price": "12.50001"}, "conflict"),
            ({"quantity": "5"}, "ok"), ({"quantity": 5}, "ok"), ({"quantity": "6"}, "conflict"),
            ({"active": True}, "ok"), ({"active": "true"}, "conflict"), ({"active": 1}, "conflict"),
        ]
        for expect, status in cases:
            ans = self.shop.bulk("product", [{"id": pid, "set": {"weight": "1.000000"}, "expect": expect}]).json()
            self.assertEqual(ans["results"][0]["status"], status, expect)
        name = self.stored(pid)["name"]
        self.assertEqual(self.shop.bulk("product", [{"id": pid, "set": {"name": "x"},
                                                     "expect": {"name": name + " "}}]).json()["results"][0]["status"],
                         "conflict")

    def test_force_applies_and_feed_returns_the_changes(self):
        a, b = self.ids[2], self.ids[3]
        cur = self.cursor()
        ans = self.shop.bulk("product", [
            {"id": a, "set": {"price": "9.990000"}, "expect": {"price": "0.01"}, "force": True},
            {"id": b, "set": {"quantity": "42", "categories": [2]}},
        ]).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["ok", "ok"])
        self.assertEqual([(r["id"], r["price"] if r["id"] == a else r["quantity"]) for r in ans["rows"]],
                         [(a, "9.990000"), (b, 42)])
        self.assertEqual(self.stored(b)["categoryIds"], [2])
        page = self.shop.ws("vrk_changes?cursor=%d&limit=5000" % cur)
        self.assertEqual([(c["entity"], c["entityId"], c["op"]) for c in page["changes"]],
                         [("product", a, "upsert"), ("product", b, "upsert")])
        self.assertEqual(page["nextCursor"], self.cursor())
        self.assertFalse(page["resync"] or page["hasMore"])
        empty = self.shop.ws("vrk_changes?cursor=%d&limit=5000" % page["nextCursor"])
        self.assertEqual((empty["changes"], empty["nextCursor"]), ([], page["nextCursor"]))

    def test_rows_hold_each_product_once_as_it_ends(self):
        pid = self.ids[5]
        ans = self.shop.bulk("product", [{"id": pid, "set": {"quantity": "1"}},
                                         {"id": pid, "set": {"quantity": "2"}, "expect": {"quantity": 1}}]).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["ok", "ok"])
        self.assertEqual([(r["id"], r["quantity"]) for r in ans["rows"]], [(pid, 2)])

    def test_errors_per_row(self):
        pid = self.ids[4]
        before = self.stored(pid)
        gap = next(i for i in range(1, self.ids[-1]) if i not in set(self.ids))
        ans = self.shop.bulk("product", [
            {"id": gap, "set": {"active": True}},
            {"id": pid, "set": {"price": "abc"}},
            {"id": pid, "set": {"quantity": 1.5}},
            {"id": pid, "set": {"nope": 1}},
            {"id": pid, "set": {"categories": [999999]}},
            {"id": pid, "set": {"price": "3.000000", "categories": [999999]}},
        ]).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["error"] * 6)
        self.assertEqual(ans["results"][0]["message"], "produit %d introuvable" % gap)
        self.assertEqual(ans["results"][1]["message"], 'valeur invalide pour price : "abc"')
        self.assertEqual(self.stored(pid), before, "a refused row leaves nothing half-written")

    def test_extra_fields_and_sale_flags_read_back_as_written(self):
        pid = self.ids[6]
        keys = "onSale,showPrice,ecotax,outOfStock,supplierReference"
        extra = self.shop.ws("vrk_products?ids=%d&fields=%s" % (pid, keys))["extra"]
        self.assertEqual(len(extra["fields"]), 21)
        self.assertEqual(extra["items"], [{"id": pid, "values": {
            "onSale": "false", "showPrice": "true", "ecotax": "0.000000", "outOfStock": "2",
            "supplierReference": ""}}])
        ans = self.shop.bulk("product", [{"id": pid, "set": {"onSale": True, "ecotax": "1000.5"},
                                          "expect": {"onSale": False, "ecotax": "0"}}]).json()
        self.assertEqual(ans["results"][0]["status"], "ok")
        values = self.shop.ws("vrk_products?ids=%d&fields=onSale,ecotax" % pid)["extra"]["items"][0]["values"]
        self.assertEqual(values, {"onSale": "true", "ecotax": "1000.5"})
        bad = self.shop.bulk("product", [{"id": pid, "set": {"onSale": "true"}}]).json()
        self.assertEqual(bad["results"][0]["message"], 'valeur invalide pour onSale : "true"')

    def test_control_edit_of_texts(self):
        pid = self.ids[7]
        self.shop.control("POST", "edit", {"entity": "product", "id": pid,
                                           "set": {"texts": {"1": {"name": "Bottes", "metaTitle": "T"},
                                                             "2": {"linkRewrite": "boots"}}}})
        items = {i["langId"]: i for i in self.shop.ws("vrk_texts?ids=%d" % pid)["items"]}
        self.assertEqual((items[1]["name"], items[1]["metaTitle"], items[2]["linkRewrite"]), ("Bottes", "T", "boots"))
        self.assertEqual(self.stored(pid)["name"], "Bottes")
        self.assertNotIn("texts", self.stored(pid))

    def test_create_then_delete_by_client_key(self):
        cur = self.cursor()
        ans = self.shop.bulk("product", [
            {"id": 0, "set": {"create": {"clientKey": "k1", "name": "Nouveau « test »", "price": "5.000000",
                                         "categories": [2], "defaultCategory": 2, "active": False}}},
            {"id": 0, "set": {"create": {"clientKey": "k2", "duplicateOf": self.ids[0], "nameSuffix": " (copie)",
                                         "reference": "COPIE-1"}}},
        ]).json()
        new = [r["id"] for r in ans["results"]]
        self.assertEqual([r["status"] for r in ans["results"]], ["ok", "ok"])
        self.assertEqual(new, sorted(new))
        self.assertGreater(new[0], self.ids[-1])
        self.assertEqual([r["id"] for r in ans["rows"]], new)
        self.assertTrue(ans["rows"][1]["name"].endswith(" (copie)"))
        gone = self.shop.bulk("product", [{"id": 0, "set": {"create": {"clientKey": "k1", "delete": True}}}]).json()
        self.assertEqual(gone["results"][0]["id"], new[0])
        self.assertEqual(self.shop.ws("vrk_products?ids=%d" % new[0])["missingIds"], [new[0]])
        ops = [(c["entityId"], c["op"]) for c in self.shop.ws("vrk_changes?cursor=%d&limit=50" % cur)["changes"]]
        self.assertEqual(ops[-1], (new[0], "delete"))

    def test_created_combinations_take_the_default_asked(self):
        pid = next(p for p in self.ids if not self.shop.ws("vrk_combinations?products=%d" % p)["combinations"])
        cases = [  # (created attribute sets with their default flag, the default after)
            ([([1, 10], False), ([2, 10], False)], [1, 10]),
            ([([3, 10], True)], [3, 10]),
            ([([4, 10], False)], [3, 10]),
        ]
        for made, default in cases:
            items = [{"attributeIds": ids, "default": d, "clientKey": "c%d" % ids[0]} for ids, d in made]
            ans = self.shop.bulk("product", [{"id": pid, "set": {"combinations": {"create": items}}}]).json()
            self.assertEqual(ans["results"][0]["status"], "ok")
            combos = self.shop.ws("vrk_combinations?products=%d" % pid)["combinations"]
            self.assertEqual([c["attributeIds"] for c in combos if c["default"]], [default], made)

    def test_other_entities(self):
        orders = self.shop.ws("vrk_orders?after_id=0&limit=3&days=0")["items"]
        o = orders[0]
        ans = self.shop.bulk("order", [{"id": o["id"], "set": {"stateQuiet": 4}, "expect": {"state": o["stateId"]}},
                                       {"id": orders[1]["id"], "set": {"tracking": "6A123"},
                                        "expect": {"tracking": "faux"}}]).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["ok", "conflict"])
        self.assertEqual(self.stored(o["id"], "order")["stateId"], 4)
        take = self.shop.bulk("order", [{"id": o["id"], "set": {"lock": "take"}}], station="Poste A").json()
        self.assertEqual(take["results"][0]["status"], "ok")
        other = self.shop.bulk("order", [{"id": o["id"], "set": {"lock": "take"}}], station="Poste B").json()
        self.assertEqual(other["results"][0]["message"], "verrouillée par Poste A")
        self.assertEqual(self.stored(o["id"], "order")["lockedBy"], "Poste A")
        c = self.shop.ws("vrk_customers?after_id=0&limit=1")["items"][0]
        ans = self.shop.bulk("customer", [{"id": c["id"], "set": {"newsletter": not c["newsletter"], "groups": [3, 4]},
                                           "expect": {"newsletter": c["newsletter"]}}]).json()
        self.assertEqual(ans["results"][0]["status"], "ok")
        self.assertEqual(self.stored(c["id"], "customer")["groupIds"], [3, 4])
        g = self.shop.bulk("group", [{"id": 4, "set": {"groupReduction": "12.5"}, "expect": {"groupReduction": "10"}},
                                     {"id": 1, "set": {"groupDelete": 1}}]).json()
        self.assertEqual([r["status"] for r in g["results"]], ["ok", "error"])
        # Stored as 12.50: an expected 12.500000 is the same decimal, 12.51 is not.
        again = self.shop.bulk("group", [{"id": 4, "set": {"groupShowPrices": True}, "expect": {"groupReduction": e}}
                                         for e in ("12.500000", "12.51")]).json()
        self.assertEqual([r["status"] for r in again["results"]], ["ok", "conflict"])
        cat = self.shop.bulk("category", [{"id": 0, "set": {"categoryCreate": {"clientKey": "c1", "name": "Neuve",
                                                                                "parentId": 2}}}]).json()
        self.assertEqual(cat["results"][0]["status"], "ok")
        self.assertIn(cat["results"][0]["id"], [x["id"] for x in self.shop.ws("vrk_categories")["items"]])

    def test_group_deletion_moves_its_customers(self):
        cs = self.shop.ws("vrk_customers?after_id=0&limit=3")["items"]
        a, b, c = (x["id"] for x in cs)
        self.shop.control("POST", "edit", {"entity": "customer", "id": a, "set": {"groupIds": [3, 4], "defaultGroupId": 4}})
        self.shop.control("POST", "edit", {"entity": "customer", "id": b, "set": {"groupIds": [3, 4], "defaultGroupId": 3}})
        self.shop.control("POST", "edit", {"entity": "customer", "id": c, "set": {"groupIds": [3], "defaultGroupId": 3}})
        self.assertEqual(self.shop.control("POST", "edit", {"entity": "group", "id": 4,
                                                            "set": {"reduction": "10.005"}}).json()["reduction"],
                         "10.005")
        self.assertEqual(self.stored(4, "group")["reduction"], "10.005")
        cur = self.cursor()
        refused = self.shop.bulk("group", [{"id": 4, "set": {"groupDelete": 99}, "expect": {"groupDelete": None}},
                                           {"id": 4, "set": {"groupDelete": 4}, "expect": {"groupDelete": None}},
                                           {"id": 4, "set": {"groupDelete": 5}, "expect": {"groupDelete": 0}},
                                           {"id": 3, "set": {"groupDelete": 5}}]).json()
        self.assertEqual([r["status"] for r in refused["results"]], ["error", "error", "conflict", "error"])
        self.assertEqual(refused["results"][2]["current"], {"groupDelete": None})
        self.assertEqual(self.stored(4, "group")["name"], "Professionnels")
        ok = self.shop.bulk("group", [{"id": 4, "set": {"groupDelete": 5}, "expect": {"groupDelete": None}}]).json()
        self.assertEqual(ok["results"][0]["status"], "ok")
        self.assertEqual(self.shop.control("GET", "state?entity=group&id=4").status, 404)
        moved = {x["id"]: (x["groupIds"], x["defaultGroupId"]) for x in self.shop.ws("vrk_customers?ids=%d,%d,%d" % (a, b, c))["items"]}
        self.assertEqual(moved, {a: ([3, 5], 5), b: ([3, 5], 3), c: ([3], 3)})
        changed = {x["entityId"] for x in self.shop.ws("vrk_changes?cursor=%d&limit=50" % cur)["changes"]}
        self.assertEqual(changed & {a, b, c}, {a, b})
        self.assertNotIn(4, [g["id"] for g in self.shop.ws("vrk_customers?groups=1")["groups"]])

    def test_state_emails_follow_the_state_and_the_field(self):
        orders = self.shop.ws("vrk_orders?after_id=0&limit=4&days=0")["items"]
        states = {st["id"]: st for st in self.shop.ws("vrk_orders?after_id=0&limit=1&days=0")["states"]}
        self.assertEqual(sorted(states), list(range(1, 10)))
        self.assertFalse(states[9]["sendEmail"])
        a, b, c, d = (o["id"] for o in orders)
        ans = self.shop.bulk("order", [{"id": a, "set": {"state": 4}}, {"id": b, "set": {"stateQuiet": 4}},
                                       {"id": c, "set": {"state": 9}}, {"id": d, "set": {"state": 42}}]).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["ok", "ok", "ok", "error"])
        self.assertEqual([self.stored(i, "order")["stateId"] for i in (a, b, c)], [4, 4, 9])
        self.assertEqual(self.shop.control("GET", "emails").json(), {"emails": [{"orderId": a, "stateId": 4}]})
        self.assertEqual(self.shop.control("POST", "emails").json()["emails"], [{"orderId": a, "stateId": 4}])
        self.assertEqual(self.shop.control("GET", "emails").json(), {"emails": []})

    def test_locks_need_a_station(self):
        o = self.shop.ws("vrk_orders?after_id=0&limit=1&days=0")["items"][0]["id"]
        for station in (None, ""):
            ans = self.shop.bulk("order", [{"id": o, "set": {"lock": "take"}}], station=station).json()
            self.assertEqual(ans["results"][0], {"id": o, "status": "error", "current": None,
                                                 "message": "verrou : station absente de la demande"})
        self.assertIsNone(self.stored(o, "order")["lockedBy"])
        for station, status in (("A", "ok"), ("A", "ok"), ("B", "conflict")):
            ans = self.shop.bulk("order", [{"id": o, "set": {"lock": "take"}}], station=station).json()
            self.assertEqual(ans["results"][0]["status"], status, station)
        released = self.shop.bulk("order", [{"id": o, "set": {"lock": "release"}}], station="A").json()
        self.assertEqual(released["results"][0]["status"], "ok")
        self.assertIsNone(self.stored(o, "order")["lockedBy"])

    def test_specific_prices_and_cart_rules(self):
        pid = self.ids[0]
        price = {"clientKey": "c1-%d" % pid, "campaign": "Noël", "reduction": "0.200000",
                 "reductionType": "percentage", "reductionTax": True, "from": "", "to": "",
                 "groupId": 0, "countryId": 0, "fromQuantity": 1}
        mine = lambda: [p for p in self.shop.ws("vrk_promos?ids=%d" % pid)["prices"] if p["clientKey"] == price["clientKey"]]
        for _ in range(2):  # sent again under the same key: still one price
            ans = self.shop.bulk("product", [{"id": pid, "set": {"specificPrice": price}}]).json()
            self.assertEqual(ans["results"][0]["status"], "ok")
        self.assertEqual(len(mine()), 1)
        self.assertEqual(len(self.shop.ws("vrk_promos?campaign=No%C3%ABl")["prices"]), 1)
        self.shop.bulk("product", [{"id": pid, "set": {"specificPrice": {"clientKey": price["clientKey"], "delete": True}}}])
        self.assertEqual(mine(), [])

        # Two prices of one product moved in one request, each answered in order; the one
        # re-dated meanwhile keeps its period.
        a, b = ({"clientKey": k, "campaign": "Dates", "from": "", "to": ""} for k in ("ka", "kb"))
        self.shop.bulk("product", [{"id": pid, "set": {"specificPrice": a}}, {"id": pid, "set": {"specificPrice": b}}])
        dated = lambda: {p["clientKey"]: (p["from"], p["to"])
                         for p in self.shop.ws("vrk_promos?campaign=Dates")["prices"]}
        moved = ("2025-07-01 00:00:00", "2025-07-31 23:59:59")
        kb = next(p["id"] for p in self.shop.ws("vrk_promos?campaign=Dates")["prices"] if p["clientKey"] == "kb")
        self.shop.control("POST", "edit", {"entity": "specific_price", "id": kb, "set": {"to": "2030-01-01 00:00:00"}})
        redate = lambda key, expect_to="": {"clientKey": key, "update": {"from": moved[0], "to": moved[1]},
                                             "expect": {"from": "", "to": expect_to}}
        ans = self.shop.bulk("product", [{"id": pid, "set": {"specificPrice": redate("ka")}},
                                         {"id": pid, "set": {"specificPrice": redate("kb")}},
                                         {"id": pid, "set": {"specificPrice": redate("nobody")}}]).json()
        self.assertEqual([(r["id"], r["status"]) for r in ans["results"]],
                         [(pid, "ok"), (pid, "conflict"), (pid, "error")])
        self.assertEqual(ans["results"][1]["current"], {"specificPrice": {"from": "", "to": "2030-01-01 00:00:00"}})
        self.assertEqual(dated(), {"ka": moved, "kb": ("", "2030-01-01 00:00:00")})
        ans = self.shop.bulk("product", [{"id": pid, "set": {"specificPrice": redate("kb")}, "force": True}]).json()
        self.assertEqual(ans["results"][0]["status"], "ok")
        self.assertEqual(dated(), {"ka": moved, "kb": moved})

        rules = {r["id"]: r for r in self.shop.ws("vrk_cart_rules?id=0")["items"]}
        self.assertEqual((rules[3]["orders"], rules[6]["orders"]), (0, 0))  # expired, never used
        self.shop.control("POST", "edit", {"entity": "cart_rule", "id": 3, "set": {"orders": 1}})
        self.shop.control("POST", "edit", {"entity": "cart_rule", "id": 6, "set": {"to": "2999-01-01 00:00:00"}})
        rows = [{"id": i, "set": {"cartRuleDelete": ""}} for i in (3, 6)]
        ans = self.shop.bulk("cart_rule", rows).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["conflict", "conflict"])
        self.shop.control("POST", "edit", {"entity": "cart_rule", "id": 6, "set": {"to": "2024-01-01 00:00:00"}})
        ans = self.shop.bulk("cart_rule", rows).json()
        self.assertEqual([r["status"] for r in ans["results"]], ["conflict", "ok"])
        self.assertEqual(sorted(r["id"] for r in self.shop.ws("vrk_cart_rules?id=0")["items"]), [1, 2, 3, 4, 5, 7, 8])
        self.assertEqual(self.shop.control("POST", "edit", {"entity": "cart_rule", "id": 6, "set": {}}).status, 404)

    def test_added_cart_rule_answers_its_usage(self):
        oid = self.shop.ws("vrk_orders?after_id=0&limit=1")["items"][0]["id"]
        visitor = {"id": 77, "date": "2024-03-01 09:00:00", "customer": "", "customerId": 0, "email": "",
                   "products": 3, "orderId": None}
        rule = self.shop.control("POST", "add", {"entity": "cart_rule", "values": {
            "code": "essai", "to": "2024-01-01 00:00:00",
            "usage": {"orders": [{"id": oid, "customer": "Dupont; Fils", "totalPaid": "12.50"}], "carts": [visitor]}}}).json()
        self.assertEqual((rule["id"], rule["orders"], rule["carts"]), (9, 1, 1))
        self.assertNotIn("usage", self.shop.ws("vrk_cart_rules?id=0")["items"][-1])
        usage = self.shop.ws("vrk_cart_rules?id=9")
        order = self.stored(oid, "order")
        self.assertEqual(usage["orders"], [{"id": oid, "reference": order["reference"], "date": order["date"],
                                            "customer": "Dupont; Fils", "customerId": order["customerId"],
                                            "email": order["email"], "stateId": order["stateId"],
                                            "totalPaid": "12.50", "discount": "5.000000"}])
        self.assertEqual(usage["carts"], [visitor])
        # used once: the module keeps it
        ans = self.shop.bulk("cart_rule", [{"id": 9, "set": {"cartRuleDelete": ""}}]).json()
        self.assertEqual(ans["results"][0]["status"], "conflict")
        unknown = {"entity": "cart_rule", "values": {"usage": {"orders": [{"id": 999999}]}}}
        self.assertEqual(self.shop.control("POST", "add", unknown).status, 404)

    def test_refused_bodies(self):
        self.assertEqual(self.shop.request("POST", "/api/vrk_bulk", body=b"{nope").status, 400)
        big = self.shop.bulk("product", [{"id": 1, "set": {}}] * 501)
        self.assertEqual((big.status, "message" in big.json()), (413, True))
        self.assertEqual(self.shop.bulk("planet", []).status, 400)
        self.assertEqual(self.shop.bulk("product", []).json(), {"results": [], "rows": []})

    def test_feed_pages_and_resync(self):
        for pid in self.ids[:7]:
            self.shop.control("POST", "edit", {"entity": "product", "id": pid, "set": {"quantity": 1}})
        self.shop.control("POST", "delete", {"entity": "product", "id": self.ids[7]})
        seen, cursor = [], 0
        while True:
            page = self.shop.ws("vrk_changes?cursor=%d&limit=3" % cursor)
            seen += page["changes"]
            cursor = page["nextCursor"]
            if not page["hasMore"]:
                break
        self.assertEqual([c["entityId"] for c in seen], self.ids[:8])
        self.assertEqual(seen[-1]["op"], "delete")
        self.assertEqual(cursor, self.cursor())
        self.shop.control("POST", "purge")
        self.assertTrue(self.shop.ws("vrk_changes?cursor=3&limit=5000")["resync"])
        self.assertFalse(self.shop.ws("vrk_changes?cursor=%d&limit=5000" % cursor)["resync"])


if __name__ == "__main__":
    unittest.main()
