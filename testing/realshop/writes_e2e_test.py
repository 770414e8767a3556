#!/usr/bin/env python3
"""The program's writes on the real PrestaShop with the module, through a real `kelvaro --serve`:
a price change and a stock change applied from their previews are read back in MariaDB and on
the shop's own product page; a price changed in the shop between the preview and the apply is
a conflict and stays as the shop has it, and forced then undone it is the shop's again; a tracking number lands on the order; a small module
listening to PrestaShop's hooks (testing/realshop/vrkhookprobe) hears the writes.

    KVR_BINARY=build/app/kelvaro KVR_REALSHOP_ENV=…/shop.env python3 testing/realshop/writes_e2e_test.py

Without KVR_REALSHOP_ENV it says so and exits 77 (ctest's skipped). It runs inside a private
D-Bus session with a gnome-keyring of its own, as testing/lifecycle_test.py does."""

import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import shops  # noqa: E402
from contract_writes_test import SKIPPED, install_probe, walk  # noqa: E402
from lifecycle_test import Program, in_private_session  # noqa: E402

PLUS10 = {"change": "percent", "value": "10", "base": "ht", "rounding": "cent"}


class WritesEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env, _ = shops.real_shop_env()
        cls.shop = shops.RealShop(env)
        install_probe(cls.shop)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.program = Program(os.path.join(cls.tmp.name, "données"))
        saved = cls.program.call("save_profile", {"input": {
            "id": None, "kind": "webservice", "name": "Boutique réelle", "url": cls.shop.url, "clientId": "",
            "secret": cls.shop.key, "station": "Caisse", "devInsecureTls": True, "httpUser": "", "httpPassword": None}})
        cls.program.call("catalog_open", {"profileId": saved["id"]})
        cls.program.call("catalog_sync", {"full": True}, timeout=300)
        ids = walk(cls.shop, "vrk_products", 500)
        combos = {c["productId"] for c in cls.shop.ws("vrk_combinations", "products=" + ",".join(map(str, ids)))["combinations"]}
        cls.plain = [p for p in ids if p not in combos]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.tmp.cleanup()

    def sql(self, statement):
        return self.shop.sql(statement).strip()

    def apply(self, plan_id):
        self.program.call("bulk_apply", {"planId": plan_id}, timeout=300)
        action = self.program.call("journal_list")[0]
        lines = self.program.call("journal_detail", {"actionId": action["id"], "kind": action["kind"]})
        return action, lines

    def price(self, pid):
        return self.sql("SELECT price FROM ps_product_shop WHERE id_product = %d AND id_shop = 1" % pid)

    def test_price_and_stock_land_in_mariadb_and_on_the_product_page(self):
        pid = self.plain[0]
        self.shop.sql("DELETE FROM ps_vrkhookprobe")
        before = float(self.price(pid))
        plan = self.program.call("price_preview", {"ids": [pid], "op": PLUS10})
        action, lines = self.apply(plan["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "ok")], lines)
        want = "%.6f" % round(before * 1.1 + 1e-9, 2)
        self.assertEqual(self.price(pid), want)
        self.assertEqual(self.sql("SELECT price FROM ps_product WHERE id_product = %d" % pid), want)
        rate = float(self.shop.ws("vrk_products", "ids=%d" % pid)["items"][0]["taxRate"])
        shown = ("%.2f" % (float(want) * (1 + rate / 100) + 1e-9)).replace(".", ",")
        page = shops.http("GET", "%s/index.php?id_product=%d&controller=product&id_lang=1" % (self.shop.url, pid), "").body
        self.assertTrue(shown + "\u00a0\u20ac" in page.decode("utf-8", "replace").replace(" ", "\u00a0"),
                        "the product page shows %s" % shown)

        moves = int(self.sql("SELECT COUNT(*) FROM ps_stock_mvt"))
        stock = self.shop.ws("vrk_products", "ids=%d" % pid)["items"][0]["quantity"] + 7
        plan = self.program.call("field_preview", {"ids": [pid], "op": {"kind": "stock", "mode": "set", "value": stock, "floorZero": False}})
        action, lines = self.apply(plan["planId"])
        self.assertEqual([l["status"] for l in lines], ["ok"], lines)
        self.assertEqual(self.sql("SELECT quantity FROM ps_stock_available WHERE id_product = %d AND id_product_attribute = 0" % pid), str(stock))
        self.assertEqual(int(self.sql("SELECT COUNT(*) FROM ps_stock_mvt")), moves + 1)
        heard = self.shop.sql("SELECT hook, entity_id FROM ps_vrkhookprobe").split("\n")
        self.assertIn("actionProductUpdate\t%d" % pid, heard)
        self.assertIn("actionUpdateQuantity\t%d" % pid, heard)

    def test_a_change_in_the_shop_between_preview_and_apply_is_a_conflict(self):
        pid = self.plain[1]
        plan = self.program.call("price_preview", {"ids": [pid], "op": PLUS10})
        meanwhile = "%.6f" % (float(self.price(pid)) + 1.5)
        self.shop.set_price(pid, meanwhile)  # the back office's Product::update, meanwhile
        action, lines = self.apply(plan["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "conflict")], lines)
        self.assertEqual(action["conflicts"], 1)
        self.assertEqual(self.price(pid), meanwhile)
        # Forced, it overwrites the value the conflict named; undone, that value is back.
        planned = "%.6f" % round(float(lines[0]["new"]) + 1e-9, 6)
        forced = self.program.call("journal_retry_preview", {"actionId": action["id"], "force": True})
        self.assertIn(" remplacé par ", forced["overwrites"])
        action, lines = self.apply(forced["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "ok")], lines)
        self.assertEqual(self.price(pid), planned)
        self.assertEqual(float(lines[0]["old"]), float(meanwhile))
        undo = self.program.call("undo_preview", {"actionId": action["id"]})
        action, lines = self.apply(undo["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "ok")], lines)
        self.assertEqual(self.price(pid), meanwhile)

    def test_a_tracking_number_on_an_order(self):
        self.number = "6A%011d" % (int(time.time() * 1000) % 10 ** 11)
        oid = walk(self.shop, "vrk_orders", 500)[0]
        self.program.call("catalog_sync", {"full": False}, timeout=300)
        plan_id = self.program.call("order_tracking_plan", {"id": oid, "tracking": self.number})
        action, lines = self.apply(plan_id)
        self.assertEqual([l["status"] for l in lines], ["ok"], lines)
        self.assertEqual(self.sql("SELECT tracking_number FROM ps_order_carrier WHERE id_order = %d ORDER BY id_order_carrier DESC LIMIT 1" % oid),
                         self.number)
        self.assertIn("actionAdminOrdersTrackingNumberUpdate\t%d" % oid, self.shop.sql("SELECT hook, entity_id FROM ps_vrkhookprobe").split("\n"))


def main():
    if os.environ.get("KVR_WRITES_E2E_SESSION"):
        unittest.main()
        return
    if shops.real_shop_env_or_say("the program's writes on the real shop") is None:
        sys.exit(SKIPPED)
    in_private_session(__file__, "KVR_WRITES_E2E_SESSION", "kelvaro-writes-e2e-")


if __name__ == "__main__":
    main()
