#!/usr/bin/env python3
"""The program itself on the real shop: `kelvaro --serve` copies the catalogue through the
companion module as the page asks it, beside the module's raw pages, then reads the change
feed after changes made by PrestaShop's own classes.

    bench/realshop/program.sh SHOPDIR --out REPORT.json [--binary build-release/app/kelvaro]
                              [--changes 10000] [--reps 1]

Rows (Google Benchmark's JSON shape, for bench/table.py):
- program_first_copy: from `catalog_sync {"full":true}` on a new program and an empty cache to
  the grid's first page (`catalog_query`, offset 0, 200 rows) answered; beside it
  raw_pages_4: the module's pages fetched four at once (quarters of the largest id, pages of
  2,000, the program's own ranges), each body read whole and only its next id looked up, on
  keep-alive connections: what the fetch alone costs. The row's counters hold the copy alone
  and the program's peak memory.
- program_delta_after_changes: `changes.php` makes N changes through PrestaShop's classes
  (prices by Product::update, quantities by StockAvailable::setQuantity, four processes), then
  `catalog_sync {}` reads the feed and the changed products; its requests, their slowest time
  and largest PHP peak from php-fpm's access log.
The program runs in a private D-Bus session with its own keyring (program.sh), so the
profile's key never reaches the user's keyring.
"""

import argparse
import base64
import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from bench import FpmLog, WS, env_of, mhz  # noqa: E402


class Program:
    def __init__(self, binary, home):
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/share", XDG_CONFIG_HOME=home + "/config")
        self.proc = subprocess.Popen([binary, "--serve", "0"], stdout=subprocess.PIPE, env=env)
        addr = self.proc.stdout.readline().decode().strip()
        self.token = self.proc.stdout.readline().decode().strip()[len("token="):]
        self.host, port = addr.split(":")
        self.port = int(port)

    def ipc(self, cmd, args=None, timeout=1800):
        c = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            c.request("POST", "/ipc/" + cmd, body=json.dumps(args or {}),
                      headers={"X-Kelvaro-Token": self.token, "Content-Type": "application/json"})
            r = c.getresponse()
            body = r.read()
        finally:
            c.close()
        answer = json.loads(body)
        if r.status != 200 or "ok" not in answer:
            raise RuntimeError("%s: %s %s" % (cmd, r.status, body[:300]))
        return answer["ok"]

    def peak_mb(self):
        with open("/proc/%d/status" % self.proc.pid, encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
        return 0.0

    def stop(self):
        self.proc.terminate()
        self.proc.wait(60)


def raw_pages(url, key, max_id, page):
    """The module's pages four at once over the program's ranges; rows counted, bodies unparsed
    but for the page's next id."""
    u = urllib.parse.urlsplit(url)
    auth = "Basic " + base64.b64encode((key + ":").encode()).decode()
    q = [max_id * k // 4 for k in range(1, 4)]
    ranges = [(0, q[0] + 1), (q[0], q[1] + 1), (q[1], q[2] + 1), (q[2], 0)]
    counts = [0] * 4
    errors = []

    def walk(i, after, before):
        c = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=600)
        try:
            while True:
                c.request("GET", "/api/vrk_products?after_id=%d&before=%d&limit=%d&output_format=JSON" % (
                    after, before, page), headers={"Authorization": auth, "Connection": "keep-alive"})
                r = c.getresponse()
                body = r.read()
                if r.status != 200:
                    raise RuntimeError("HTTP %d" % r.status)
                counts[i] += body.count(b'"categoryIds"')
                tail = body[body.rfind(b'"nextAfterId"'):]
                more = b'"hasMore":true' in tail
                if not more:
                    return
                after = int(tail.split(b":", 1)[1].split(b",", 1)[0])
        except Exception as e:  # the row's failure
            errors.append(str(e))
        finally:
            c.close()

    t = time.perf_counter()
    threads = [threading.Thread(target=walk, args=(i, a, b)) for i, (a, b) in enumerate(ranges)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    ms = (time.perf_counter() - t) * 1000
    if errors:
        raise RuntimeError(errors[0])
    return ms, sum(counts)


def make_changes(shopdir, count, procs=4):
    """count changes through PrestaShop's classes, spread over the generated products, in procs
    processes over disjoint ids."""
    sock = os.path.join(shopdir, "run", "mysql.sock")
    top = int(subprocess.run(["mariadb", "--socket=" + sock, "-uroot", "prestashop", "-N", "-e",
                              "SELECT MAX(id_product) FROM ps_product"], capture_output=True, text=True,
                             check=True).stdout)
    span = top - 1000
    per = count // procs
    step = max(1, span // count)
    t = time.perf_counter()
    running = []
    for k in range(procs):
        first = 1001 + k * step * per if step * count <= span else 1001 + k
        running.append(subprocess.Popen(
            ["runuser", "-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
             "-d", "memory_limit=1G", os.path.join(HERE, "changes.php"), os.path.join(shopdir, "www"),
             str(first), str(per), str(step)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
    made = 0
    for p in running:
        out, err = p.communicate()
        try:
            made += json.loads(out.strip().splitlines()[-1])["made"]
        except (ValueError, IndexError, KeyError):
            raise RuntimeError("changes.php: %s %s" % (out[-300:], err[-300:]))
    return made, (time.perf_counter() - t) * 1000


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("shopdir")
    ap.add_argument("--out", required=True)
    ap.add_argument("--binary", default=os.path.join(ROOT, "build-release", "app", "kelvaro"))
    ap.add_argument("--changes", type=int, default=10000)
    ap.add_argument("--reps", type=int, default=1)
    ap.add_argument("--page", type=int, default=2000)
    ap.add_argument("--admin-api", action="store_true",
                    help="a PrestaShop 9 shop: the program's copy through its Admin API too, in turn with the Webservice's")
    a = ap.parse_args()
    e = env_of(a.shopdir)
    log = FpmLog(os.path.join(a.shopdir, "log", "fpm-access.log"))
    runs = []

    def add(name, ms, label="", counters=None, error=None):
        run = {"name": name, "run_type": "iteration", "real_time": ms, "time_unit": "ms", "iterations": 1,
               "label": label, "load_1min": os.getloadavg()[0]}
        run.update(counters or {})
        if error:
            run.update(error_occurred=True, error_message=error)
        runs.append(run)
        print("program: %-34s %10.1f ms  %s %s" % (name, ms, label, json.dumps(counters or {})), file=sys.stderr)

    auth = "Basic " + base64.b64encode((e["KEY_FULL"] + ":").encode()).decode()
    u = urllib.parse.urlsplit(e["URL"])
    c = http.client.HTTPConnection(u.hostname, u.port or 80, timeout=60)
    c.request("GET", "/api/vrk_meta?output_format=JSON", headers={"Authorization": auth})
    meta = json.loads(c.getresponse().read())
    c.close()
    max_id = int(meta["maxIds"]["product"])
    count = int(meta["counts"]["product"])

    copies, raws = [], []
    stage = "program_first_copy"
    home = tempfile.mkdtemp(prefix="kvr-realshop-")
    program = None
    try:
        for rep in range(a.reps):
            ms, rows = raw_pages(e["URL"], e["KEY_FULL"], max_id, a.page)
            if rows != count:
                raise RuntimeError("raw pages: %d rows for %d products" % (rows, count))
            raws.append(ms)
            if program:
                program.stop()
            subprocess.run(["rm", "-rf", home + "/share/com.tarnwick.kelvaro/cache"], check=False)
            program = Program(a.binary, home)
            profile = program.ipc("save_profile", {"input": {
                "id": None, "kind": "webservice", "name": "Boutique réelle", "url": e["URL"], "clientId": "",
                "secret": e["KEY_FULL"], "station": "Bench", "devInsecureTls": True, "httpUser": "",
                "httpPassword": None}})
            program.ipc("catalog_open", {"profileId": profile["id"]})
            log.mark()
            t0 = time.perf_counter()
            report = program.ipc("catalog_sync", {"full": True}).get("report", {})
            t1 = time.perf_counter()
            print("program: the copy's report: %s" % json.dumps(report)[:400], file=sys.stderr)
            first = program.ipc("catalog_query", {"query": {"offset": 0, "limit": 200}})
            t2 = time.perf_counter()
            fpm = log.since(WS + "vrk_products") or {}
            if report.get("totalLocal") != count or not first.get("rows"):
                raise RuntimeError("copy: %s" % json.dumps(report)[:300])
            copies.append(((t2 - t0) * 1000, (t1 - t0) * 1000, program.peak_mb(), fpm))
        best = sorted(range(len(copies)), key=lambda i: copies[i][0])[len(copies) // 2]
        to_page, copy_ms, peak, fpm = copies[best]
        raw = sorted(raws)[len(raws) // 2]
        add("raw_pages_4", raw, "", {"products/s": count / raw * 1000})
        add("program_first_copy", to_page, "floor: raw_pages_4; the grid's first page answered",
            {"copy_ms": copy_ms, "first_page_ms": to_page - copy_ms, "peak_rss_MB": peak,
             "products/s": count / to_page * 1000, "slowest_ms": fpm.get("slowest_ms", 0),
             "requests": fpm.get("requests", 0)})

        if a.admin_api and e.get("API_CLIENT_ID"):
            # The same copy through each transport, in turn, on new programs and empty caches.
            both = {"webservice": [], "admin_api": []}
            for _ in range(max(3, a.reps)):
                for kind in both:
                    program.stop()
                    subprocess.run(["rm", "-rf", home + "/share/com.tarnwick.kelvaro/cache"], check=False)
                    program = Program(a.binary, home)
                    admin = kind == "admin_api"
                    prof = program.ipc("save_profile", {"input": {
                        "id": None, "kind": kind, "name": "Boutique " + kind,
                        "url": e["URL_TLS"] if admin else e["URL"], "clientId": e["API_CLIENT_ID"] if admin else "",
                        "secret": e["API_CLIENT_SECRET"] if admin else e["KEY_FULL"], "station": "Bench",
                        "devInsecureTls": True, "httpUser": "", "httpPassword": None}})
                    program.ipc("catalog_open", {"profileId": prof["id"]})
                    t0 = time.perf_counter()
                    got = program.ipc("catalog_sync", {"full": True}).get("report", {})
                    both[kind].append((time.perf_counter() - t0) * 1000)
                    if got.get("totalLocal") != count:
                        raise RuntimeError("%s copy: %s" % (kind, json.dumps(got)[:300]))
            ws, ad = sorted(both["webservice"])[1], sorted(both["admin_api"])[1]
            add("program_copy_admin_api", ad, "the program's copy through the Admin API, in turn with the Webservice's",
                {"floor_ms": ws, "products/s": count / ad * 1000})

        if a.changes:
            made, change_ms = make_changes(a.shopdir, a.changes)
            add("changes_by_prestashop", change_ms, "", {"changes": made})
            log.mark()
            t0 = time.perf_counter()
            stage = "program_delta_after_changes"
            report = program.ipc("catalog_sync", {"full": False}).get("report", {})
            ms = (time.perf_counter() - t0) * 1000
            fpm = log.since(WS + "vrk_") or {}
            add("program_delta_after_changes", ms, "%d changes by PrestaShop's classes; %s" % (
                made, json.dumps({k: report.get(k) for k in ("mode", "upserted", "deleted")})),
                {"requests": fpm.get("requests", 0), "slowest_ms": fpm.get("slowest_ms", 0),
                 "peak_rss_MB": fpm.get("peak_MB", 0)})
    except Exception as ex:  # reported in the report, and as the exit status
        add(stage, 0, error=str(ex)[:300])
    finally:
        if program:
            program.stop()
        subprocess.run(["rm", "-rf", home], check=False)
    with open(a.out, "w", encoding="utf-8") as f:
        json.dump({"context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime()),
                               "executable": "realshop", "num_cpus": os.cpu_count(), "mhz_per_cpu": mhz(),
                               "load_avg": list(os.getloadavg())}, "benchmarks": runs}, f, indent=1)
    if any(r.get("error_occurred") for r in runs):
        sys.exit(1)


if __name__ == "__main__":
    main()
