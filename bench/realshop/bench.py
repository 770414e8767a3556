#!/usr/bin/env python3
"""The real-shop bench: reads and writes through the companion module on a generated shop,
against PrestaShop's own Webservice (the peer) and a plain PDO script (the floor, floor.php).

    bench.py SHOPDIR --out REPORT.json [--reps 3] [--ws-pages N|all] [--ws-page-size 1000] [--put-sample 20]
             [--page 2000] [--only products,orders,customers,writes,explain]

Writes a report in Google Benchmark's JSON shape, which bench/table.py turns into the
README's rows. Each figure is the median of --reps runs, the module's and the floor's runs
taken in turn. The memory column holds the largest PHP peak of one request of the figure
(php-fpm's access log, %{bytes}M: the memory PHP took from the system, the figure its
memory_limit is checked against), and "slowest" the longest request as php-fpm timed it;
run.sh switches that log on. Each group of rows (products, orders, prices, stock) starts on new
php-fpm workers that have answered every kind of request once, untimed (fresh_workers).
A copy is made as the program makes it: four fetchers over quarters of the largest id,
pages of 2,000 (after_id/before; --page for another size); "sequential" is one fetcher.
The Webservice listing pages by limit=offset,count with display=full, one request after the
other, as a user's script would, and its rows are set against the module's copy (the
program's four fetchers), so their ratio is how many times longer the peer takes; with
--ws-pages N only N pages spread over the whole listing are read and the time is scaled to
all pages (the row's name says so).
"""

import argparse
import base64
import http.client
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET

FLOOR = "/kvr-bench-floor.php"
# How php-fpm logs a Webservice request (Apache rewrites /api/X to the dispatcher).
WS = "/webservice/dispatcher.php?url="


def env_of(shopdir):
    out = {}
    with open(os.path.join(shopdir, "shop.env"), encoding="utf-8") as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            out[k] = v
    return out


class JsonClient:
    """A JSON answer of `request`, which each door's client defines."""

    def json(self, method, target, body=None, auth=True):
        status, data = self.request(method, target, body, auth, "application/json" if body else None)
        if status != 200:
            raise RuntimeError("%s %s: HTTP %d %s" % (method, target, status, data[:300]))
        return json.loads(data)


class Http(JsonClient):
    """One keep-alive connection per thread, with the Webservice key when asked."""

    def __init__(self, url, key):
        u = urllib.parse.urlsplit(url)
        self.host, self.port = u.hostname, u.port or 80
        self.auth = "Basic " + base64.b64encode((key + ":").encode()).decode()
        self.local = threading.local()

    def conn(self):
        c = getattr(self.local, "c", None)
        if c is None:
            c = self.local.c = http.client.HTTPConnection(self.host, self.port, timeout=600)
        return c

    def request(self, method, target, body=None, auth=True, ctype=None):
        headers = {"Connection": "keep-alive"}
        if auth:
            headers["Authorization"] = self.auth
        if ctype:
            headers["Content-Type"] = ctype
        for attempt in range(2):
            c = self.conn()
            try:
                c.request(method, target, body=body, headers=headers)
                r = c.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    c.close()
                    self.local.c = None
                return r.status, data
            except (http.client.HTTPException, ConnectionError):
                c.close()
                self.local.c = None
                if attempt:
                    raise
        raise RuntimeError("unreachable")


class AdminApi(JsonClient):
    """PrestaShop 9's Admin API over HTTPS (its self-signed certificate accepted): one
    keep-alive connection per thread, with a client-credentials token."""

    def __init__(self, url, client_id, secret, scopes="vrk_read vrk_write"):
        import ssl
        u = urllib.parse.urlsplit(url)
        self.host, self.port = u.hostname, u.port or 443
        self.ctx = ssl._create_unverified_context()
        self.local = threading.local()
        body = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": client_id,
                                       "client_secret": secret, "scope": scopes})
        status, data = self.request("POST", "/admin-api/access_token", body.encode(), auth=False,
                                    ctype="application/x-www-form-urlencoded")
        if status != 200:
            raise RuntimeError("access_token: HTTP %d %s" % (status, data[:300]))
        self.token = json.loads(data)["access_token"]

    def conn(self):
        c = getattr(self.local, "c", None)
        if c is None:
            c = self.local.c = http.client.HTTPSConnection(self.host, self.port, timeout=600, context=self.ctx)
        return c

    def request(self, method, target, body=None, auth=True, ctype=None):
        headers = {"Connection": "keep-alive"}
        if auth:
            headers["Authorization"] = "Bearer " + self.token
        if ctype:
            headers["Content-Type"] = ctype
        for attempt in range(2):
            c = self.conn()
            try:
                c.request(method, target, body=body, headers=headers)
                r = c.getresponse()
                return r.status, r.read()
            except (http.client.HTTPException, ConnectionError):
                c.close()
                self.local.c = None
                if attempt:
                    raise
        raise RuntimeError("unreachable")


class FpmLog:
    """The requests php-fpm logged since mark(): their longest time and largest peak memory."""

    LINE = re.compile(r"^([\d.]+) (\d+) (\d+) (\S+) (\S+)")

    def __init__(self, path):
        self.path = path
        self.pos = 0

    def mark(self):
        self.pos = os.path.getsize(self.path) if os.path.exists(self.path) else 0

    def since(self, prefix):
        if not os.path.exists(self.path):
            return None
        with open(self.path, encoding="utf-8", errors="replace") as f:
            f.seek(self.pos)
            lines = f.read().splitlines()
        ms, mem, n = 0.0, 0, 0
        for line in lines:
            m = self.LINE.match(line)
            if not m or not m.group(5).startswith(prefix):
                continue
            n += 1
            ms = max(ms, float(m.group(1)))
            mem = max(mem, int(m.group(2)))
        return {"slowest_ms": ms, "peak_MB": mem / 1048576.0, "requests": n} if n else None


class Bench:
    def __init__(self, a):
        self.a = a
        e = env_of(a.shopdir)
        self.url = e["URL"]
        self.http = Http(self.url, e["KEY_FULL"])
        self.sock = os.path.join(a.shopdir, "run", "mysql.sock")
        self.log = FpmLog(os.path.join(a.shopdir, "log", "fpm-access.log"))
        self.runs = []
        self.meta = self.http.json("GET", "/api/vrk_meta?output_format=JSON")
        # A PrestaShop 9 shop: its Admin API client, when shop.env names one.
        self.admin = None
        if a.admin_api and e.get("API_CLIENT_ID"):
            self.admin = AdminApi(e["URL_TLS"], e["API_CLIENT_ID"], e["API_CLIENT_SECRET"])

    def sql(self, query):
        r = subprocess.run(["mariadb", "--socket=" + self.sock, "-uroot", "prestashop", "-N", "--batch", "-e", query],
                           capture_output=True, text=True, check=True)
        return [line.split("\t") for line in r.stdout.splitlines()]

    # --- the result rows ---
    def add(self, name, ms, label="", counters=None, error=None):
        run = {"name": name, "run_type": "iteration", "real_time": ms, "time_unit": "ms", "iterations": 1,
               "label": label}
        run.update(counters or {})
        # The machine's load as the row ends (other work shares the machine); not shown in the table.
        run["load_1min"] = os.getloadavg()[0]
        if error:
            run["error_occurred"] = True
            run["error_message"] = error
        self.runs.append(run)
        print("realshop: %-40s %10.1f ms  %s %s" % (name, ms, label, json.dumps(counters or {})), file=sys.stderr)

    def in_turn(self, name, floor, module_run, floor_run, module_prefix):
        """The module's runs and the floor's, taken in turn --reps times: each one's median time
        and its slowest request and largest peak memory as php-fpm logged them."""
        times = {name: [], floor: []}
        worst = {name: [0.0, 0.0], floor: [0.0, 0.0]}
        for r in range(self.a.reps):
            for key, run, prefix in ((name, module_run, module_prefix), (floor, floor_run, FLOOR)):
                self.log.mark()
                times[key].append(run(r))
                s = self.log.since(prefix)
                if s:
                    worst[key] = [max(worst[key][0], s["slowest_ms"]), max(worst[key][1], s["peak_MB"])]
        return {k: (statistics.median(v), worst[k][0], worst[k][1]) for k, v in times.items()}

    # --- reads ---
    def ranges(self, entity, fetchers):
        if fetchers == 1:
            return [(0, 0)]
        m = int(self.meta["maxIds"][entity])
        q = [m * k // 4 for k in range(1, 4)]
        return [(0, q[0] + 1), (q[0], q[1] + 1), (q[1], q[2] + 1), (q[2], 0)]

    def copy(self, target, entity, fetchers):
        """Walks every page of the entity as the program does; the ids read, checked for gaps."""
        got = [[] for _ in range(fetchers)]
        errors = []

        def walk(i, after, before):
            try:
                while True:
                    client = self.admin if target.startswith("/admin-api/") else self.http
                    page = client.json("GET", target % (after, before, self.a.page), auth=not target.startswith(FLOOR))
                    if "error" in page:
                        raise RuntimeError(page["error"])
                    got[i].extend(r["id"] for r in page["items"])
                    if not page["hasMore"]:
                        return
                    after = page["nextAfterId"]
            except Exception as e:  # reported as the row's failure
                errors.append(str(e))

        threads = [threading.Thread(target=walk, args=(i, a, b)) for i, (a, b) in enumerate(self.ranges(entity, fetchers))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise RuntimeError(errors[0])
        ids = [i for part in got for i in part]
        if len(ids) != len(set(ids)) or len(ids) != int(self.meta["counts"][entity]):
            raise RuntimeError("%d rows (%d distinct) for %s counts of %s" % (
                len(ids), len(set(ids)), self.meta["counts"][entity], entity))
        return len(ids)

    def read_rows(self, entity, module_target, floor_target, prefix):
        n = int(self.meta["counts"][entity])
        results = {}
        for fetchers, suffix in ((4, ""), (1, "_sequential")):
            name = "%ss_copy%s" % (entity, suffix)
            floor = "%ss_floor%s" % (entity, suffix)

            def timed_copy(target):
                def run(_):
                    t = time.perf_counter()
                    self.copy(target, entity, fetchers)
                    return (time.perf_counter() - t) * 1000
                return run

            try:
                got = self.in_turn(name, floor, timed_copy(module_target), timed_copy(floor_target), prefix)
            except Exception as e:
                self.add(name, 0, error=str(e)[:300])
                continue
            for key in (floor, name):
                ms, slowest, peak = got[key]
                label = "floor: %s" % floor if key == name else ""
                self.add(key, ms, label, {"slowest_ms": slowest, "peak_rss_MB": peak, "%ss/s" % entity: n / ms * 1000})
                results[key] = ms
        return results

    def admin_rows(self, entity, plural, extra):
        """The same copy through PrestaShop 9's Admin API, taken in turn with the Webservice's:
        the module's pages by either transport, four fetchers."""
        n = int(self.meta["counts"][entity])
        name, peer = "%ss_copy_admin_api" % entity, "%ss_copy_webservice" % entity

        def timed_copy(target):
            def run(_):
                t = time.perf_counter()
                self.copy(target, entity, 4)
                return (time.perf_counter() - t) * 1000
            return run

        try:
            got = self.in_turn(name, peer,
                               timed_copy("/admin-api/vrk/%s?afterId=%%d&before=%%d&limit=%%d%s" % (plural, extra)),
                               timed_copy("/api/vrk_%s?after_id=%%d&before=%%d&limit=%%d%s&output_format=JSON" % (
                                   plural, extra)), "/admin-api/")
        except Exception as e:
            self.add(name, 0, error=str(e)[:300])
            return
        self.add(name, got[name][0], "the same pages through the Admin API (HTTPS, a bearer token)",
                 {"floor_ms": got[peer][0], "slowest_ms": got[name][1], "peak_rss_MB": got[name][2],
                  "%ss/s" % entity: n / got[name][0] * 1000})

    def webservice_listing(self, resource, entity, module_ms):
        """The Webservice's own listing with display=full, by offset pages; a sample scaled up when asked."""
        size = self.a.ws_page_size
        total = int(self.meta["counts"][entity])
        pages = -(-total // size)
        if self.a.ws_pages == "all":
            chosen = list(range(pages))
        else:
            k = max(1, min(pages, int(self.a.ws_pages)))
            chosen = sorted({round(i * (pages - 1) / max(1, k - 1)) for i in range(k)}) if k > 1 else [0]
        name = "%ss_webservice_display_full" % entity
        if len(chosen) < pages:
            name += " (%d of %d pages, scaled)" % (len(chosen), pages)
        self.log.mark()
        spent = 0.0
        rows = 0
        try:
            for p in chosen:
                t = time.perf_counter()
                status, data = self.http.request("GET", "/api/%s?display=full&limit=%d,%d&output_format=JSON" % (
                    resource, p * size, size))
                spent += (time.perf_counter() - t) * 1000
                if status != 200:
                    raise RuntimeError("HTTP %d on page %d: %s" % (status, p, data[:200]))
                rows += len(json.loads(data).get(resource, []))
        except Exception as e:
            self.add(name, 0, error=str(e)[:300])
            return
        s = self.log.since(WS + resource) or {}
        sampled = len(chosen) < pages
        ms = spent / rows * total if sampled else spent
        label = ("floor: the module's copy; %d of %d pages of %d read, scaled to %d rows" % (
            len(chosen), pages, size, total)) if sampled else "floor: the module's copy; every page of %d" % size
        self.add(name, ms, label, {"floor_ms": module_ms, "slowest_ms": s.get("slowest_ms", 0),
                                   "peak_rss_MB": s.get("peak_MB", 0)})

    # --- writes ---
    def write_ids(self, kind):
        """Generated products spread over the catalogue; for stock, products without combinations."""
        combos = "<> 'combinations'" if kind == "stock" else "IS NOT NULL"
        return [int(r[0]) for r in self.sql(
            "SELECT id_product FROM ps_product WHERE id_product > 1000 AND product_type %s ORDER BY id_product" % combos)]

    def current(self, kind, ids):
        if kind == "price":
            q = "SELECT id_product, price FROM ps_product_shop WHERE id_shop = 1 AND id_product IN (%s)"
        else:
            q = ("SELECT id_product, quantity FROM ps_stock_available WHERE id_product_attribute = 0 AND id_shop = 1"
                 " AND id_product IN (%s)")
        return {int(r[0]): r[1] for r in self.sql(q % ",".join(map(str, ids)))}

    @staticmethod
    def next_value(kind, v, step):
        if kind == "price":
            return "%.6f" % (float(v) + 0.01 * step)
        return int(v) + step

    def bulk(self, kind, ids, step):
        cur = self.current(kind, ids)
        field = "price" if kind == "price" else "quantity"
        want = {i: self.next_value(kind, cur[i], step) for i in ids}
        body = json.dumps({"entity": "product", "station": "bench", "rows": [
            {"id": i, "set": {field: want[i]}, "expect": {field: cur[i] if kind == "price" else int(cur[i])}}
            for i in ids]})
        t = time.perf_counter()
        status, data = self.http.request("POST", "/api/vrk_bulk", body.encode(), ctype="application/json")
        ms = (time.perf_counter() - t) * 1000
        if status != 200:
            raise RuntimeError("vrk_bulk: HTTP %d %s" % (status, data[:300]))
        res = json.loads(data).get("results", [])
        bad = [r for r in res if r.get("status") != "ok"]
        if len(res) != len(ids) or bad:
            raise RuntimeError("vrk_bulk: %d results, %d not ok: %s" % (len(res), len(bad), json.dumps(bad[:2])[:300]))
        self.check(kind, want)
        return ms

    def floor_write(self, kind, ids, step):
        cur = self.current(kind, ids)
        field = "price" if kind == "price" else "quantity"
        want = {i: self.next_value(kind, cur[i], step) for i in ids}
        body = json.dumps({"rows": [{"id": i, field: want[i]} for i in ids]})
        t = time.perf_counter()
        out = self.http.json("POST", FLOOR + "?r=" + kind, body.encode(), auth=False)
        ms = (time.perf_counter() - t) * 1000
        if out.get("written") != len(ids):
            raise RuntimeError("floor: %s" % out)
        self.check(kind, want)
        return ms

    def check(self, kind, want):
        got = self.current(kind, list(want))
        wrong = [i for i, v in want.items() if (float(got[i]) != float(v) if kind == "price" else int(got[i]) != v)]
        if kind == "price" and not wrong:
            shop = {int(r[0]): r[1] for r in self.sql("SELECT id_product, price FROM ps_product WHERE id_product IN (%s)"
                                                      % ",".join(map(str, want)))}
            wrong = [i for i, v in want.items() if float(shop[i]) != float(v)]
        if wrong:
            raise RuntimeError("%d of %d %s values not written (product %d)" % (len(wrong), len(want), kind, wrong[0]))

    def ws_put(self, kind, ids):
        """PrestaShop's own PUT of the same change, product by product (the GET before it not counted)."""
        spent = 0.0
        for n, i in enumerate(ids):
            if kind == "price":
                status, data = self.http.request("GET", "/api/products/%d" % i)
                if status != 200:
                    raise RuntimeError("GET product %d: HTTP %d" % (i, status))
                root = ET.fromstring(data)
                prod = root.find("product")
                # Read-only members the Webservice refuses in a PUT.
                for ro in ("manufacturer_name", "quantity", "position_in_category"):
                    e = prod.find(ro)
                    if e is not None:
                        prod.remove(e)
                price = prod.find("price")
                price.text = "%.6f" % (float(price.text) + 0.01)
                target = "/api/products/%d" % i
            else:
                status, data = self.http.request("GET", "/api/stock_availables?filter[id_product]=%d"
                                                 "&filter[id_product_attribute]=0&display=[id]&output_format=JSON" % i)
                sid = json.loads(data)["stock_availables"][0]["id"]
                status, data = self.http.request("GET", "/api/stock_availables/%d" % sid)
                root = ET.fromstring(data)
                q = root.find("stock_available").find("quantity")
                q.text = str(int(q.text) + 1)
                target = "/api/stock_availables/%d" % sid
            body = ET.tostring(root, encoding="utf-8")
            t = time.perf_counter()
            status, data = self.http.request("PUT", target, body, ctype="application/xml")
            spent += (time.perf_counter() - t) * 1000
            if status != 200:
                raise RuntimeError("PUT %s: HTTP %d %s" % (target, status, data[:300]))
        return spent

    def profile(self, kind, size):
        """The bulk's time by step (profile_bulk.php, the same write from the command line)."""
        r = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "profile_bulk.php"),
                            os.path.join(self.a.shopdir, "www"), kind, str(size), "--json"], capture_output=True, text=True)
        try:
            p = json.loads(r.stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            print("realshop: profile_bulk.php %s: %s" % (kind, (r.stdout + r.stderr)[-500:]), file=sys.stderr)
            return {}
        print("realshop: profile of the %s bulk: %s" % (kind, json.dumps(p)), file=sys.stderr)
        # Shown beside the row: where the time goes besides the writes themselves.
        return {k: p[k] for k in ("batch_sql_ms", "hook_objects_ms", "listeners_ms", "caches_ms", "rows_back_ms",
                                  "batch_sql_statements", "listeners_statements") if k in p}

    def start_ms(self, product):
        """PrestaShop's start as a Webservice request pays it: the median of a module read of one
        product by id (its own SQL a millisecond), five times."""
        times = []
        for _ in range(5):
            t = time.perf_counter()
            status, _ = self.http.request("GET", "/api/vrk_products?ids=%d&output_format=JSON" % product)
            times.append((time.perf_counter() - t) * 1000)
            if status != 200:
                return 0.0
        return statistics.median(times)

    def writes(self):
        # The program sends quantities 50 rows to a batch, prices 500.
        for kind, size in (("price", 500), ("stock", 500), ("stock", 50)):
            self.fresh_workers()
            ids = self.write_ids(kind)
            ids = ids[:: max(1, len(ids) // size)][:size]
            name, floor = "bulk_%s_%d" % (kind, size), "sql_%s_%d" % (kind, size)
            try:
                got = self.in_turn(name, floor, lambda r: self.bulk(kind, ids, 1 + r),
                                   lambda r: self.floor_write(kind, ids, 1 + r), WS + "vrk_bulk")
            except Exception as e:
                self.add(name, 0, error=str(e)[:300])
                continue
            for key in (floor, name):
                label = ("floor: %s; the same updates as plain SQL, one transaction, behind the same Apache" % floor
                         if key == name else "")
                counters = {"slowest_ms": got[key][1], "peak_rss_MB": got[key][2]}
                if key == name:
                    prof = self.profile(kind, len(ids))
                    counters.update(prof)
                    counters["prestashop_start_ms"] = self.start_ms(ids[0])
                    if "batch_sql_ms" in prof and "hook_objects_ms" in prof and got[floor][0] > 0:
                        # The module's own part, against the floor's plain updates.
                        counters["module_sql_and_objects_ratio"] = (
                            (prof["batch_sql_ms"] + prof["hook_objects_ms"]) / got[floor][0])
                self.add(key, got[key][0], label, counters)
            module_ms = got[name][0]
            sample = ids[:: max(1, len(ids) // self.a.put_sample)][: self.a.put_sample]
            if size != 500:
                continue
            pname = "webservice_put_%s_500 (%d put, scaled)" % (kind, len(sample))
            try:
                self.log.mark()
                spent = self.ws_put(kind, sample)
                s = self.log.since(WS) or {}
                self.add(pname, spent / len(sample) * len(ids),
                         "floor: the module's bulk; %d of %d products put, scaled to %d" % (len(sample), len(ids), len(ids)),
                         {"floor_ms": module_ms, "slowest_ms": s.get("slowest_ms", 0), "peak_rss_MB": s.get("peak_MB", 0)})
            except Exception as e:
                self.add(pname, 0, error=str(e)[:300])

    def explain(self):
        """Every SELECT the module sends for one page of each read (products, orders, customers,
        changes, a lookup by ids), taken from MariaDB's general log, and its EXPLAIN: a row says
        how many of them read a table of the shop's size without an index (a full scan of more
        than 10,000 rows), the plans themselves go to explain.txt beside the report."""
        counts = self.meta["counts"]
        mid = {e: int(self.meta["maxIds"][e]) // 2 for e in ("product", "order", "customer")}
        pages = [("products", "/api/vrk_products?after_id=%d&limit=%d" % (mid["product"], self.a.page)),
                 ("products_range", "/api/vrk_products?after_id=%d&before=%d&limit=%d" % (
                     mid["product"], mid["product"] + 3 * self.a.page, self.a.page)),
                 ("products_by_ids", "/api/vrk_products?ids=%s" % ",".join(
                     str(mid["product"] + 7 * k) for k in range(250))),
                 ("orders", "/api/vrk_orders?after_id=%d&before=%d&limit=%d&days=0" % (
                     mid["order"], mid["order"] + 3 * self.a.page, self.a.page)),
                 ("orders_recent", "/api/vrk_orders?after_id=0&limit=500&days=90"),
                 ("customers", "/api/vrk_customers?after_id=%d&before=%d&limit=%d" % (
                     mid["customer"], mid["customer"] + 3 * self.a.page, self.a.page)),
                 ("changes", "/api/vrk_changes?cursor=0&limit=%d" % self.a.page),
                 ("combinations", "/api/vrk_combinations?products=%s" % ",".join(
                     str(mid["product"] - mid["product"] % 5 + 5 * k) for k in range(50))),
                 ("meta", "/api/vrk_meta")]
        lines = []
        bad = []
        seen = 0
        slowest = 0.0
        for name, target in pages:
            self.sql("SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1;")
            self.log.mark()
            t = time.perf_counter()
            status, data = self.http.request("GET", target + ("&" if "?" in target else "?") + "output_format=JSON")
            ms = (time.perf_counter() - t) * 1000
            slowest = max(slowest, ms)
            self.sql("SET GLOBAL general_log = 0;")
            fpm = self.log.since(WS) or {}
            lines.append("== %s: %s (HTTP %d, %d bytes, %.0f ms, PHP peak %.1f MB)" % (
                name, target, status, len(data), ms, fpm.get("peak_MB", 0)))
            queries = [r[0] for r in self.sql(
                "SELECT REPLACE(REPLACE(CONVERT(argument USING utf8mb4), '\\n', ' '), '\\t', ' ') FROM mysql.general_log"
                " WHERE command_type = 'Query' AND user_host NOT LIKE 'root%'")]
            for query in queries:
                text = " ".join(query.replace("\\n", " ").split())
                if not re.match(r"(?i)\s*\(?\s*select\b", text) or "general_log" in text:
                    continue
                seen += 1
                try:
                    plan = self.sql("EXPLAIN " + text)
                except subprocess.CalledProcessError as e:
                    lines.append("   %s\n     EXPLAIN failed: %s" % (text[:300], (e.stderr or "").strip()[:200]))
                    continue
                lines.append("   " + text[:400])
                for row in plan:
                    # id, select_type, table, type, possible_keys, key, key_len, ref, rows, Extra
                    lines.append("     " + " | ".join(row))
                    if len(row) >= 9 and row[3] == "ALL" and row[8].isdigit() and int(row[8]) > 10000:
                        bad.append("%s: %s (%s rows)" % (name, row[2], row[8]))
        self.sql("TRUNCATE mysql.general_log; SET GLOBAL log_output = 'FILE';")
        path = os.path.join(os.path.dirname(os.path.abspath(self.a.out)), "explain.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        label = ("%d SELECTs over %d reads, %s; products %s, orders %s, customers %s; plans in explain.txt" % (
            seen, len(pages), "every one on an index or a small table" if not bad else
            "full scans: " + "; ".join(bad[:5]), counts.get("product"), counts.get("order"), counts.get("customer")))
        self.add("explain_read_pages", slowest, label, {"full_scans": len(bad), "selects": seen})

    def fresh_workers(self):
        """New php-fpm workers (its graceful reload), each of which then answers every kind of
        request once, untimed. A worker keeps the memory its earlier requests took and php-fpm's
        %M counts it into the next request's peak, so each group of rows starts on new workers;
        and the shop rebuilds its caches (cleared by the generator and the module's install) on
        its first requests."""
        pidfile = os.path.join(self.a.shopdir, "run", "php-fpm.pid")
        with open(pidfile, encoding="utf-8") as f:
            os.kill(int(f.read().strip()), signal.SIGUSR2)
        deadline = time.monotonic() + 30
        while True:
            time.sleep(0.5)
            try:
                if self.http.request("GET", FLOOR + "?r=products&limit=1", auth=False)[0] == 200:
                    break
            except (OSError, http.client.HTTPException):
                pass
            if time.monotonic() > deadline:
                raise RuntimeError("php-fpm did not come back after its reload")
        targets = [("/api/vrk_products?after_id=0&limit=10", True), ("/api/vrk_orders?after_id=0&limit=10&days=0", True),
                   ("/api/products?display=full&limit=0,10&output_format=JSON", True),
                   ("/api/orders?display=full&limit=0,10&output_format=JSON", True),
                   ("/api/products/1001", True), (FLOOR + "?r=products&limit=10", False)]

        def hit():
            for target, auth in targets * 2:
                self.http.request("GET", target, auth=auth)

        threads = [threading.Thread(target=hit) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    def run(self):
        what = self.a.only.split(",") if self.a.only else ["products", "orders", "customers", "writes", "explain"]
        for entity, plural, extra in (("product", "products", ""), ("order", "orders", "&days=0"),
                                      ("customer", "customers", "")):
            if plural not in what:
                continue
            self.fresh_workers()
            r = self.read_rows(entity, "/api/vrk_%s?after_id=%%d&before=%%d&limit=%%d%s" % (plural, extra),
                               FLOOR + "?r=%s&after_id=%%d&before=%%d&limit=%%d" % plural, WS + "vrk_" + plural)
            if self.admin and plural != "customers":
                self.admin_rows(entity, plural, extra)
            if plural + "_copy" in r and plural != "customers":
                self.webservice_listing(plural, entity, r[plural + "_copy"])
        if "writes" in what:
            self.writes()
        if "explain" in what:
            self.explain()
        load = os.getloadavg()
        return {"context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime()),
                            "executable": "realshop", "num_cpus": os.cpu_count(), "mhz_per_cpu": mhz(),
                            "load_avg": list(load),
                            "load_1min_range": [min(r["load_1min"] for r in self.runs),
                                                max(r["load_1min"] for r in self.runs)] if self.runs else []},
                "benchmarks": self.runs}


def mhz():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("cpu MHz"):
                    return int(float(line.split(":")[1]))
    except OSError:
        pass
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("shopdir")
    ap.add_argument("--out", required=True)
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--ws-pages", default="5", help="pages of the Webservice listing read (a number, or all)")
    ap.add_argument("--ws-page-size", type=int, default=1000)
    ap.add_argument("--put-sample", type=int, default=20, help="products put through the Webservice per write")
    ap.add_argument("--only", default="", help="products,orders,customers,writes,explain")
    ap.add_argument("--page", type=int, default=2000, help="rows per page of the copies (the program asks 2,000)")
    ap.add_argument("--admin-api", action="store_true",
                    help="a PrestaShop 9 shop: the copies through its Admin API too, against the Webservice's")
    a = ap.parse_args()
    report = Bench(a).run()
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump(report, f, indent=1)


if __name__ == "__main__":
    main()
