#!/usr/bin/env python3
"""A real shop's slow work and its host's limits, through a real `kelvaro --serve`, on the real
PrestaShop with the module filled by bench/realshop/generate.py (500 products, 3,000 orders, 500
customers; a dozen seconds): 30 orders moved to a state in one plan end all ok in more than one
batch; a period of about 120 invoices comes out as one PDF made of more than one request; a
year's accounting is exported under a shared host's PHP (memory_limit 64M, max_execution_time 10).
The batches' target time is set to 2 s (KVR_BATCH_TARGET_MS), so the shop's pace shows on a
small plan. The generated rows are removed at the end, and the PHP limits set back.

    KVR_BINARY=build/app/kelvaro KVR_REALSHOP_ENV=…/shop.env python3 testing/realshop/limits_e2e_test.py

Without KVR_REALSHOP_ENV it says so and exits 77 (ctest's skipped)."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import shops  # noqa: E402
from contract_writes_test import SKIPPED  # noqa: E402
from lifecycle_test import Program, in_private_session  # noqa: E402


def shared_realshop():
    for d in (os.environ.get("KVR_SHARED", ""), os.path.join(ROOT, "..", "shared"), os.path.join(ROOT, "..", "..", "shared")):
        if d and os.path.isfile(os.path.join(d, "realshop", "mode.sh")):
            return os.path.join(d, "realshop")
    raise unittest.SkipTest("no ../shared/realshop")


def generate(shop_dir, products, orders, customers):
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "realshop", "generate.py"), shop_dir,
                    "--products", str(products), "--orders", str(orders), "--customers", str(customers),
                    "--categories", "30" if products > 1 else "1", "--no-check"],
                   check=True, capture_output=True, timeout=600)


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env, _ = shops.real_shop_env()
        cls.shop = shops.RealShop(env)
        generate(cls.shop.dir, 500, 3000, 500)
        cls.tmp = tempfile.TemporaryDirectory()
        # A PDF viewer of this test's own, the user's default: it writes down what it is given.
        home = cls.tmp.name
        cls.opened = os.path.join(home, "opened.txt")
        viewer = os.path.join(home, "record-pdf")
        with open(viewer, "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % cls.opened)
        os.chmod(viewer, 0o700)
        os.makedirs(os.path.join(home, "data", "applications"))
        os.makedirs(os.path.join(home, "config"))
        with open(os.path.join(home, "data", "applications", "kvr-record-pdf.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Lecteur PDF\nNoDisplay=true\n"
                    "MimeType=application/pdf;\nExec=%s %%f\n" % viewer)
        with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/pdf=kvr-record-pdf.desktop\n")
        os.environ["XDG_DATA_HOME"] = os.path.join(home, "data")
        os.environ["XDG_CONFIG_HOME"] = os.path.join(home, "config")
        os.environ["KVR_BATCH_TARGET_MS"] = "2000"
        cls.program = Program(os.path.join(home, "données"))
        saved = cls.program.call("save_profile", {"input": {
            "id": None, "kind": "webservice", "name": "Boutique réelle", "url": cls.shop.url, "clientId": "",
            "secret": cls.shop.key, "station": "Caisse", "devInsecureTls": True, "httpUser": "", "httpPassword": None}})
        cls.program.call("catalog_open", {"profileId": saved["id"]})

    @classmethod
    def tearDownClass(cls):
        cls.program.stop()
        cls.tmp.cleanup()
        # back to (nearly) the installer's shop: the other real-shop tests walk every product
        generate(cls.shop.dir, 1, 1, 1)

    def requests(self, since, head):
        with open(os.path.join(self.shop.dir, "log", "apache-access.log"), encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()[since:]
        return sum(1 for l in lines if head in l)

    def log_length(self):
        with open(os.path.join(self.shop.dir, "log", "apache-access.log"), encoding="utf-8", errors="replace") as f:
            return len(f.read().splitlines())

    def test_thirty_orders_moved_in_one_plan(self):
        rows = self.shop.sql("SELECT id_order FROM ps_orders WHERE id_order > 1000 AND current_state <> 4 "
                             "ORDER BY id_order LIMIT 30").split()
        ids = [int(r) for r in rows]
        self.assertEqual(len(ids), 30)
        preview = self.program.call("orders_state_preview", {"ids": ids, "stateId": 4, "email": False,
                                                             "skipShipped": False}, timeout=300)
        since = self.log_length()
        applied = self.program.call("bulk_apply", {"planId": preview["planId"]}, timeout=900)
        report = applied["report"]
        self.assertEqual((report["ok"], report["conflicts"], report["errors"], report["notSent"]),
                         (30, 0, 0, 0), report)
        self.assertIsNone(report["stopped"])
        self.assertGreater(self.requests(since, "POST /api/vrk_bulk"), 1)
        states = self.shop.sql("SELECT DISTINCT current_state FROM ps_orders WHERE id_order IN (%s)"
                               % ",".join(map(str, ids))).split()
        self.assertEqual(states, ["4"])

    def test_a_period_of_invoices_in_one_pdf(self):
        # The first days of the generated orders that hold about 120 invoices.
        days = [l.split("\t") for l in self.shop.sql(
            "SELECT DATE(o.date_add), COUNT(*) FROM ps_order_invoice i JOIN ps_orders o ON o.id_order = i.id_order "
            "WHERE o.id_order > 1000 AND i.number > 0 GROUP BY DATE(o.date_add) ORDER BY 1").splitlines()]
        total, last = 0, None
        for day, n in days:
            total += int(n)
            last = day
            if total >= 120:
                break
        self.assertGreaterEqual(total, 120)
        first = days[0][0]
        # the demo's orders of those days count too
        total = int(self.shop.sql(
            "SELECT COUNT(*) FROM ps_order_invoice i JOIN ps_orders o ON o.id_order = i.id_order WHERE i.number > 0 "
            "AND o.date_add BETWEEN '%s 00:00:00' AND '%s 23:59:59'" % (first, last)).strip())
        since = self.log_length()
        r = self.program.call("orders_pdf", {"ids": [], "kind": "invoice", "mode": "open", "from": first, "to": last},
                              timeout=900)
        self.assertEqual(r["files"], 1, r)
        with open(r["path"], "rb") as f:
            pdf = f.read()
        self.assertTrue(pdf.startswith(b"%PDF"))
        pages = pdf.count(b"/Type /Page") - pdf.count(b"/Type /Pages")
        self.assertGreaterEqual(pages, total)
        # the period's list, then the documents in more than one part
        self.assertGreater(self.requests(since, "GET /api/vrk_order_pdf"), 2)

    def test_a_years_accounting_on_a_shared_hosts_php(self):
        mode = os.path.join(shared_realshop(), "mode.sh")
        year = self.shop.sql("SELECT YEAR(MIN(date_add)) FROM ps_orders WHERE id_order > 1000").strip()
        invoices = int(self.shop.sql(
            "SELECT COUNT(*) FROM ps_order_invoice WHERE number > 0 AND date_add BETWEEN '%s-01-01 00:00:00' "
            "AND '%s-12-31 23:59:59'" % (year, year)).strip())
        subprocess.run(["bash", mode, self.shop.dir, "phplimits", "64M", "10"], check=True, capture_output=True)
        try:
            settings = self.program.call("accounting_settings")
            preview = self.program.call("accounting_preview", {"from": "%s-01-01" % year, "to": "%s-12-31" % year,
                                                               "settings": settings}, timeout=900)
            self.assertEqual(preview["invoices"], invoices)
            path = self.program.call("accounting_export", {"from": "%s-01-01" % year, "to": "%s-12-31" % year,
                                                           "settings": settings, "format": "fec", "what": "sales"},
                                     timeout=900)
            with open(path, encoding="utf-8-sig") as f:
                self.assertGreater(len(f.read().splitlines()), invoices)
            meta = self.shop.ws("vrk_meta")
            self.assertEqual((meta["memoryLimit"], meta["timeLimit"]), (64 << 20, 10))
        finally:
            subprocess.run(["bash", mode, self.shop.dir, "phplimits", "512M", "120"], check=True, capture_output=True)


def main():
    if os.environ.get("KVR_LIMITS_E2E_SESSION"):
        unittest.main()
        return
    if shops.real_shop_env_or_say("a real shop's slow work and its host's limits") is None:
        sys.exit(SKIPPED)
    in_private_session(__file__, "KVR_LIMITS_E2E_SESSION", "kelvaro-limits-e2e-")


if __name__ == "__main__":
    main()
