#!/usr/bin/env python3
"""The prices the program announces before an apply, against the real PrestaShop with the module,
through a real `kelvaro --serve`: one table of campaigns whose announced price (for a product with
combinations: its default combination's) must equal Product::getPriceStatic and the product's page
after the apply (the shop's rounding once, −5 €, x,90, cent, ecotax, a negative combination impact);
a catalogue rule then a smaller campaign over it: the rule noted, the rise marked, nothing sent
until the keeper confirms it.

    KVR_BINARY=build/app/kelvaro KVR_REALSHOP_ENV=…/shop.env python3 testing/realshop/prices_e2e_test.py

Without KVR_REALSHOP_ENV it says so and exits 77 (ctest's skipped). It changes the demo products
6, 7, 8, 15, 16, 19, 12 and 13 and leaves a rule on category 9 deleted at its end."""

import os
import re
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import shops  # noqa: E402
from contract_writes_test import SKIPPED  # noqa: E402
from lifecycle_test import Program, in_private_session  # noqa: E402


RUN = " %x" % int(time.time())  # a run's campaigns apart from an earlier run's


def op(campaign, kind, value, rounding=None):
    return {"campaign": campaign + RUN, "kind": kind, "value": value, "from": "", "to": "", "groupId": 0, "countryId": 0,
            "fromQuantity": 1, "rounding": rounding, "floorAtCost": False}


def page_text(amount):
    return ("%s\u00a0\u20ac" % amount.replace(".", ","))


# product, its price (tax rules group), what else is set, the campaign, what the shop must show
CASES = [
    ("the reduction on the unrounded price", 6, "349.13", 1, {}, op("Arrondi une fois", "percent", "15"), "356.11"),
    ("−5 € on a tie at 10 %", 7, "66.55", 2, {}, op("Cinq euros", "amount", "5"), "68.21"),
    ("x,90 lands on x,90", 8, "199.925", 1, {}, op("Neuf dix", "percent", "1", "x90"), "237.90"),
    ("cent rounding", 15, "205.49", 1, {}, op("Centime", "percent", "10", "cent"), "221.93"),
    ("a product with ecotax", 19, "433.425", 1, {"ecotax": "2.5"}, op("Écotaxe", "percent", "10", "x90"), "470.90"),
    ("a default combination with a negative impact", 16, "12.9", 1, {"impact": "-20"},
     op("Impact négatif", "percent", "10"), "0.00"),
]


# every product a case or the rule's campaign changes
PRODUCTS = (6, 7, 8, 15, 16, 19, 12, 13)


class PricesEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env, _ = shops.real_shop_env()
        cls.shop = shops.RealShop(env)
        # The products' own specific prices left by other tests on the same shop would win over a
        # campaign where PrestaShop prefers them; each case starts from the product's price alone.
        cls.shop.sql("DELETE FROM ps_specific_price WHERE id_specific_price_rule = 0 AND id_product IN (%s)"
                     % ",".join(str(p) for p in PRODUCTS))
        cls.shop.php("setting", "PS_USE_ECOTAX", "1")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.program = Program(os.path.join(cls.tmp.name, "données"))
        saved = cls.program.call("save_profile", {"input": {
            "id": None, "kind": "webservice", "name": "Boutique réelle", "url": cls.shop.url, "clientId": "",
            "secret": cls.shop.key, "station": "Caisse", "devInsecureTls": True, "httpUser": "", "httpPassword": None}})
        cls.program.call("catalog_open", {"profileId": saved["id"]})
        cls.program.call("catalog_sync", {"full": True}, timeout=300)

    @classmethod
    def tearDownClass(cls):
        cls.shop.php("setting", "PS_USE_ECOTAX", "0")
        cls.program.stop()
        cls.tmp.cleanup()

    def shown(self, pid):
        return "%.2f" % self.shop.php("price-static", pid)["price"]

    def page(self, pid):
        """The prices the product page shows."""
        body = shops.http("GET", "%s/index.php?id_product=%d&controller=product&id_lang=1" % (self.shop.url, pid), "").body
        return re.findall(r"[0-9][0-9 \u00a0]*,[0-9]{2}\u00a0\u20ac", body.decode("utf-8", "replace").replace(" ", "\u00a0"))

    def drop(self, campaign):
        """The campaign's prices deleted, as the keeper deletes a campaign."""
        plan = self.program.call("campaign_delete_preview", {"label": campaign["campaign"]})
        if plan["lines"]:
            self.apply(plan["planId"])

    def apply(self, plan_id):
        self.program.call("bulk_apply", {"planId": plan_id}, timeout=300)
        action = self.program.call("journal_list")[0]
        return self.program.call("journal_detail", {"actionId": action["id"], "kind": action["kind"]})

    def test_announced_prices_are_the_shops(self):
        for what, pid, price, tax, extra, campaign, want in CASES:
            self.shop.php("product-active", pid, 1)  # another test may have left it hidden: its page would be 404
            self.shop.php("product-price", pid, price, tax)
            if "ecotax" in extra:
                self.shop.php("product-ecotax", pid, extra["ecotax"])
            if "impact" in extra:
                default = self.shop.ws("vrk_products", "ids=%d" % pid)["items"][0]["defaultCombinationId"]
                self.shop.php("impact", default, extra["impact"])
        self.program.call("catalog_sync", {"full": True}, timeout=300)
        for what, pid, price, tax, extra, campaign, want in CASES:
            with self.subTest(what):
                preview = self.program.call("promo_preview", {"ids": [pid], "op": campaign})
                self.assertIsNone(preview["warning"])
                line = preview["lines"][0]
                announced = line["defaultFinalTtc"] if "impact" in extra else line["finalTtc"]
                self.assertEqual(announced, want, line)
                self.assertFalse(line["blocked"], line)
                try:
                    self.assertEqual([(l["status"], l["message"]) for l in self.apply(preview["planId"])], [("ok", None)])
                    self.assertEqual(self.shown(pid), want)
                    self.assertIn(page_text(want), self.page(pid), "the product page of %d shows %s" % (pid, want))
                finally:
                    self.drop(campaign)

    def test_a_campaign_over_a_rule_is_noted_and_raises_nothing_unconfirmed(self):
        rule = self.shop.php("rule", "Hiver catalogue", 9, "20")
        self.assertGreater(rule["prices"], 0)
        try:
            pids = [12, 13]
            under_rule = {pid: self.shown(pid) for pid in pids}
            self.program.call("catalog_sync", {"full": False}, timeout=300)
            campaign = op("Moins quinze", "percent", "15")
            preview = self.program.call("promo_preview", {"ids": pids, "op": campaign})
            self.assertEqual(preview["rises"], 2, preview)
            self.assertEqual(preview["created"], 0)
            for line in preview["lines"]:
                self.assertEqual(line["priceTtc"], under_rule[line["id"]])
                self.assertTrue(line["rise"])
                self.assertTrue(line["blocked"])
                self.assertIn("chevauche la règle « Hiver catalogue » (−20 %)", line["note"])
                self.assertIn("hausse : %s € → %s €" % (line["priceTtc"].replace(".", ","),
                                                         line["finalTtc"].replace(".", ",")), line["note"])
            # nothing to send: the program refuses to apply a plan without a line, the rule's price stays
            with self.assertRaisesRegex(AssertionError, "rien à appliquer"):
                self.program.call("bulk_apply", {"planId": preview["planId"]})
            self.assertEqual({pid: self.shown(pid) for pid in pids}, under_rule)
            promos = self.shop.ws("vrk_promos", "ids=12,13")["prices"]
            self.assertEqual({p["ruleName"] for p in promos if p["ruleId"]}, {"Hiver catalogue"})
            self.assertEqual([p for p in promos if p["campaign"] == campaign["campaign"]], [])
            # confirmed, the rise is sent and the shop shows what was announced
            confirmed = self.program.call("promo_preview", {"ids": pids, "op": campaign, "confirmRises": True})
            self.assertEqual(confirmed["created"], 2)
            self.assertEqual([l["status"] for l in self.apply(confirmed["planId"])], ["ok", "ok"])
            for line in confirmed["lines"]:
                self.assertEqual(self.shown(line["id"]), line["finalTtc"])
            self.drop(campaign)
        finally:
            self.shop.php("rule-delete", rule["id"])


def main():
    if os.environ.get("KVR_PRICES_E2E_SESSION"):
        unittest.main()
        return
    if shops.real_shop_env_or_say("the announced prices on the real shop") is None:
        sys.exit(SKIPPED)
    in_private_session(__file__, "KVR_PRICES_E2E_SESSION", "kelvaro-prices-e2e-")


if __name__ == "__main__":
    main()
