#!/usr/bin/env python3
"""The program on a real PrestaShop 9.0.0 with the module, through a real `kelvaro --serve` and an
Admin API profile (https, the development-shop box for the shop's self-signed certificate): the
connection test is usable with no scope warning for a client given every scope the shop
declares, the full copy holds the shop's products, a price change applied from its preview is
read back in MariaDB, a price changed in the shop meanwhile is a conflict that keeps the shop's
value, and the orders copy holds the shop's orders.

    KVR_BINARY=build/app/kelvaro KVR_REALSHOP9_ENV=…/shop.env python3 testing/realshop/ps9_e2e_test.py

Without KVR_REALSHOP9_ENV (the shop.env of ../shared/realshop9/setup.sh, the module installed) it
says so and exits 77 (ctest's skipped). It runs inside a private D-Bus session with a
gnome-keyring of its own, as testing/lifecycle_test.py does."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import shops  # noqa: E402
from lifecycle_test import Program, in_private_session  # noqa: E402

SKIPPED = 77
PLUS10 = {"change": "percent", "value": "10", "base": "ht", "rounding": "cent"}
# What PrestaShop 9.0.0 (core and ps_apiresources as shipped) does not declare of the eight.
NOT_OFFERED = "non proposés par cette boutique : category_read, category_write, customer_read, customer_write"


class AdminApiOnPrestaShop9(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env, _ = shops.real_shop_env("KVR_REALSHOP9_ENV")
        cls.shop = shops.RealShop(env)
        e = cls.shop.env
        # The client gets the scopes the shop declares now, the module's included.
        subprocess.run(["runuser", "-u", "www-data", "--", "php", os.path.join(cls.shop.dir, "etc", "ps9conf.php"),
                        os.path.join(cls.shop.dir, "www"), "apiclient", e["API_CLIENT_ID"], e["API_CLIENT_SECRET"]],
                       check=True, capture_output=True, timeout=120)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.program = Program(os.path.join(cls.tmp.name, "données"))
        cls.input = {"id": None, "kind": "admin_api", "name": "Boutique PrestaShop 9", "url": e["URL_TLS"],
                     "clientId": e["API_CLIENT_ID"], "secret": e["API_CLIENT_SECRET"], "station": "Caisse",
                     "devInsecureTls": True, "httpUser": "", "httpPassword": None}
        cls.tested = cls.program.call("test_connection", {"input": cls.input}, timeout=120)
        saved = cls.program.call("save_profile", {"input": cls.input})
        cls.program.call("catalog_open", {"profileId": saved["id"]})
        cls.copy = cls.program.call("catalog_sync", {"full": True}, timeout=300)
        cls.sales = cls.program.call("sales_sync", {"full": True}, timeout=300)
        combos = set(cls.sql("SELECT DISTINCT id_product FROM ps_product_attribute").split())
        cls.plain = [int(p) for p in cls.sql("SELECT id_product FROM ps_product_shop WHERE id_shop = 1 "
                                             "ORDER BY id_product").split() if p not in combos]

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.tmp.cleanup()

    @classmethod
    def sql(cls, statement):
        return cls.shop.sql(statement).strip()

    def price(self, pid):
        return self.sql("SELECT price FROM ps_product_shop WHERE id_product = %d AND id_shop = 1" % pid)

    def apply(self, plan_id):
        self.program.call("bulk_apply", {"planId": plan_id}, timeout=300)
        action = self.program.call("journal_list")[0]
        lines = self.program.call("journal_detail", {"actionId": action["id"], "kind": action["kind"]})
        return action, lines

    def test_the_connection_is_usable_without_a_scope_warning(self):
        steps = [(s["id"], s["status"], s["detail"]) for s in self.tested["steps"]]
        products = self.sql("SELECT COUNT(*) FROM ps_product_shop WHERE id_shop = 1")
        self.assertEqual(steps[0], ("https", "warning", "certificat TLS non vérifié (boutique de développement)"))
        self.assertEqual(steps[1], ("oauth", "ok", "expire dans 3600 s"))
        self.assertEqual(steps[2], ("api", "ok", None))
        self.assertEqual(steps[3][:2], ("module", "ok"), steps)
        self.assertRegex(steps[3][2], r"^vrkbridge \d+\.\d+\.\d+ · PrestaShop 9\.0\.0 · %s produits$" % products)
        # Nothing the keeper could tick: a note, not a warning.
        self.assertEqual(steps[4], ("scopes", "ok", NOT_OFFERED))

    def test_the_full_copy_holds_the_shops_products(self):
        self.assertEqual(self.copy["report"]["mode"], "full")
        self.assertEqual(self.copy["info"]["count"],
                         int(self.sql("SELECT COUNT(*) FROM ps_product_shop WHERE id_shop = 1")))
        page = self.program.call("catalog_query", {"query": {"offset": 0, "limit": 500}})
        self.assertIn(self.sql("SELECT reference FROM ps_product WHERE id_product = %d" % self.plain[0]), str(page))

    def test_a_price_change_lands_in_mariadb(self):
        pid = self.plain[0]
        before = float(self.price(pid))
        plan = self.program.call("price_preview", {"ids": [pid], "op": PLUS10})
        action, lines = self.apply(plan["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "ok")], lines)
        want = "%.6f" % round(before * 1.1 + 1e-9, 2)
        self.assertEqual(self.price(pid), want)
        self.assertEqual(self.sql("SELECT price FROM ps_product WHERE id_product = %d" % pid), want)

    def test_a_change_in_the_shop_between_preview_and_apply_is_a_conflict(self):
        pid = self.plain[1]
        plan = self.program.call("price_preview", {"ids": [pid], "op": PLUS10})
        meanwhile = "%.6f" % (float(self.price(pid)) + 1.5)
        self.shop.set_price(pid, meanwhile)  # the back office's Product::update, meanwhile
        action, lines = self.apply(plan["planId"])
        self.assertEqual([(l["productId"], l["status"]) for l in lines], [(pid, "conflict")], lines)
        self.assertEqual(action["conflicts"], 1)
        self.assertEqual(self.price(pid), meanwhile)

    def test_the_orders_copy_holds_the_shops_orders(self):
        self.assertEqual(self.sales["mode"], "full")
        self.assertEqual(self.sales["orders"], int(self.sql("SELECT COUNT(*) FROM ps_orders")))
        rows = self.program.call("orders_list", {"query": {"offset": 0, "limit": 500}})["rows"]
        self.assertEqual(sorted(r[1] for r in rows), sorted(self.sql("SELECT reference FROM ps_orders").split()))


def main():
    if os.environ.get("KVR_PS9_E2E_SESSION"):
        unittest.main()
        return
    if shops.real_shop_env_or_say("the program on PrestaShop 9 through the Admin API", "KVR_REALSHOP9_ENV") is None:
        sys.exit(SKIPPED)
    in_private_session(__file__, "KVR_PS9_E2E_SESSION", "kelvaro-ps9-e2e-")


if __name__ == "__main__":
    main()
