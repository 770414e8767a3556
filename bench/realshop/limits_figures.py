#!/usr/bin/env python3
"""The figures of a real shop's slow work, by hand, on a shop filled by generate.py at its
default sizes: 200 orders moved to "Expédié" in one plan, a period of about 600 invoices
as one PDF, a year's FEC under a shared host's PHP (memory_limit 64M, max_execution_time 10;
set back to 512M and 120 s at the end). Prints each one's time and its requests.

    KVR_BINARY=build/app/kelvaro KVR_REALSHOP_ENV=/tmp/shop/shop.env python3 bench/realshop/limits_figures.py
"""

import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "testing", "realshop"))
sys.path.insert(0, os.path.join(ROOT, "testing"))
import shops  # noqa: E402
from lifecycle_test import Program, in_private_session  # noqa: E402
from limits_e2e_test import shared_realshop  # noqa: E402


def log_length(shop):
    with open(os.path.join(shop.dir, "log", "apache-access.log"), encoding="utf-8", errors="replace") as f:
        return len(f.read().splitlines())


def requests(shop, since, head):
    with open(os.path.join(shop.dir, "log", "apache-access.log"), encoding="utf-8", errors="replace") as f:
        return sum(1 for l in f.read().splitlines()[since:] if head in l)


def figures():
    env, _ = shops.real_shop_env()
    shop = shops.RealShop(env)
    tmp = tempfile.TemporaryDirectory()
    # A PDF viewer that does nothing, the default: the joined PDF is "opened".
    home = tmp.name
    viewer = os.path.join(home, "no-viewer")
    with open(viewer, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(viewer, 0o700)
    os.makedirs(os.path.join(home, "data", "applications"))
    os.makedirs(os.path.join(home, "config"))
    with open(os.path.join(home, "data", "applications", "kvr-no-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Lecteur PDF\nNoDisplay=true\n"
                "MimeType=application/pdf;\nExec=%s %%f\n" % viewer)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\napplication/pdf=kvr-no-viewer.desktop\n")
    os.environ["XDG_DATA_HOME"] = os.path.join(home, "data")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    program = Program(os.path.join(tmp.name, "données"))
    try:
        saved = program.call("save_profile", {"input": {
            "id": None, "kind": "webservice", "name": "Boutique réelle", "url": shop.url, "clientId": "",
            "secret": shop.key, "station": "Caisse", "devInsecureTls": True, "httpUser": "", "httpPassword": None}})
        program.call("catalog_open", {"profileId": saved["id"]}, timeout=1800)

        ids = [int(r) for r in shop.sql("SELECT id_order FROM ps_orders WHERE id_order > 1000 AND current_state "
                                        "NOT IN (4, 5, 6, 7) ORDER BY id_order LIMIT 200").split()]
        t = time.monotonic()
        preview = program.call("orders_state_preview", {"ids": ids, "stateId": 4, "email": False,
                                                        "skipShipped": False}, timeout=900)
        previewed = time.monotonic() - t
        since = log_length(shop)
        t = time.monotonic()
        report = program.call("bulk_apply", {"planId": preview["planId"]}, timeout=1800)["report"]
        print("200 orders to state 4: preview %.1f s, apply %.1f s in %d requests; ok %d conflicts %d errors %d "
              "notSent %d stopped %r" % (previewed, time.monotonic() - t, requests(shop, since, "POST /api/vrk_bulk"),
                                         report["ok"], report["conflicts"], report["errors"], report["notSent"],
                                         report["stopped"]), flush=True)

        days = [l.split("\t") for l in shop.sql(
            "SELECT DATE(o.date_add), COUNT(*) FROM ps_order_invoice i JOIN ps_orders o ON o.id_order = i.id_order "
            "WHERE o.id_order > 1000 AND i.number > 0 GROUP BY DATE(o.date_add) ORDER BY 1").splitlines()]
        total, last = 0, None
        for day, n in days:
            total, last = total + int(n), day
            if total >= 600:
                break
        first = days[0][0]
        since = log_length(shop)
        t = time.monotonic()
        r = program.call("orders_pdf", {"ids": [], "kind": "invoice", "mode": "open", "from": first, "to": last},
                         timeout=1800)
        with open(r["path"], "rb") as f:
            pdf = f.read()
        print("%d invoices %s to %s: one PDF (%d files) of %.1f MB in %.1f s, %d requests" % (
            total, first, last, r["files"], len(pdf) / 1e6, time.monotonic() - t,
            requests(shop, since, "GET /api/vrk_order_pdf")), flush=True)

        mode = os.path.join(shared_realshop(), "mode.sh")
        year = shop.sql("SELECT YEAR(MAX(date_add)) - 1 FROM ps_orders WHERE id_order > 1000").strip()
        invoices = shop.sql("SELECT COUNT(*) FROM ps_order_invoice WHERE number > 0 AND date_add BETWEEN "
                            "'%s-01-01 00:00:00' AND '%s-12-31 23:59:59'" % (year, year)).strip()
        subprocess.run(["bash", mode, shop.dir, "phplimits", "64M", "10"], check=True, capture_output=True)
        try:
            settings = program.call("accounting_settings")
            since = log_length(shop)
            t = time.monotonic()
            path = program.call("accounting_export", {"from": "%s-01-01" % year, "to": "%s-12-31" % year,
                                                      "settings": settings, "format": "fec", "what": "sales"},
                                timeout=3600)
            with open(path, encoding="utf-8-sig") as f:
                lines = len(f.read().splitlines())
            print("FEC of %s (%s invoices) under 64M / 10 s: %d lines in %.1f s, %d requests" % (
                year, invoices, lines, time.monotonic() - t, requests(shop, since, "GET /api/vrk_accounting")),
                flush=True)
        finally:
            subprocess.run(["bash", mode, shop.dir, "phplimits", "512M", "120"], check=True, capture_output=True)
    finally:
        program.stop()
        tmp.cleanup()


if __name__ == "__main__":
    if os.environ.get("KVR_LIMITS_FIGURES_SESSION"):
        figures()
    else:
        in_private_session(__file__, "KVR_LIMITS_FIGURES_SESSION", "kelvaro-limits-figures-")
