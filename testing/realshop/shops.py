"""The two shops the contract table runs against: the fake shop (in this process) and the real
PrestaShop of ../shared/realshop with the module (its shop.env named by KVR_REALSHOP_ENV).
Each answers get(resource, query) and makes the same few changes its own way: the fake shop
through its control interface, the real one through PrestaShop's own classes (shop_edit.php)."""

import base64
import json
import os
import subprocess
import sys
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "testing", "fakeshop"))


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def http(method, url, key, body=None, timeout=120):
    req = urllib.request.Request(url, data=body, method=method)
    req.add_header("Authorization", "Basic " + base64.b64encode((key + ":").encode()).decode())
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return Answer(r.status, dict(r.headers), r.read())
    except urllib.error.HTTPError as e:
        return Answer(e.code, dict(e.headers), e.read())


class Shop:
    name = ""
    url = ""
    key = ""

    def get(self, resource, query="", front=False, key=None, method="GET"):
        if front:
            url = "%s/index.php?fc=module&module=vrkbridge&controller=api&resource=%s" % (self.url, resource)
            url += ("&" + query) if query else ""
        else:
            url = "%s/api/%s%s" % (self.url, resource, ("?" + query) if query else "")
        return http(method, url, key or self.key)

    def ws(self, resource, query="", **kw):
        a = self.get(resource, query, **kw)
        if a.status != 200:
            raise AssertionError("%s: %s?%s answered %d: %r" % (self.name, resource, query, a.status, a.body[:300]))
        return a.json()


class FakeShop(Shop):
    name = "fake shop"

    def __init__(self):
        import server
        self.running = server.serve_in_thread(products=80, seed=5)
        self.url = self.running.url
        self.key = self.running.info["apiKey"]
        self.fake = self.running.fake

    def close(self):
        self.running.close()

    def control(self, what, body):
        req = urllib.request.Request(self.url + "/__fake/" + what, data=json.dumps(body).encode(), method="POST")
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read())

    def set_price(self, pid, price):
        self.control("edit", {"entity": "product", "id": pid, "set": {"price": price}})

    def set_stock(self, pid, quantity):
        self.control("edit", {"entity": "product", "id": pid, "set": {"quantity": quantity}})

    def touch_customer(self, cid, lastname):
        self.control("edit", {"entity": "customer", "id": cid, "set": {"lastname": lastname}})

    def set_order_state(self, oid, state):
        self.control("edit", {"entity": "order", "id": oid, "set": {"stateId": state}})

    def expire_feed(self):
        self.control("purge", {})

    def invoiced_order(self):
        page = self.ws("vrk_orders", "after_id=0&limit=200")
        return next(o["id"] for o in page["items"] if o["hasInvoice"])


class RealShop(Shop):
    name = "real shop"

    def __init__(self, env_file):
        env = {}
        with open(env_file, encoding="utf-8") as f:
            for line in f:
                k, _, v = line.strip().partition("=")
                env[k] = v
        self.env = env
        self.dir = env["DIR"]
        self.url = env["URL"]
        self.key = env["KEY_FULL"]
        self.limited_key = env["KEY_LIMITED"]
        # www-data runs the edits: the script goes where it may read it
        self.script = os.path.join(self.dir, "etc", "shop_edit.php")
        with open(os.path.join(HERE, "shop_edit.php"), "rb") as src, open(self.script, "wb") as dst:
            dst.write(src.read())

    def close(self):
        pass

    def php(self, *args):
        out = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                              self.script, os.path.join(self.dir, "www"), *map(str, args)],
                             capture_output=True, text=True, timeout=120)
        lines = [l for l in out.stdout.splitlines() if l.startswith("{")]
        if out.returncode != 0 or not lines or not json.loads(lines[-1]).get("ok"):
            raise AssertionError("shop_edit %s failed: %s %s" % (args, out.stdout[-800:], out.stderr[-800:]))
        return json.loads(lines[-1])

    def sql(self, statement):
        out = subprocess.run(["mariadb", "--socket=" + os.path.join(self.dir, "run", "mysql.sock"), "-uroot", "-N",
                              "prestashop", "-e", statement], capture_output=True, text=True, timeout=60, check=True)
        return out.stdout

    def set_price(self, pid, price):
        self.php("product-price", pid, price)

    def set_stock(self, pid, quantity):
        self.php("stock", pid, quantity)

    def touch_customer(self, cid, city):
        self.php("address", cid, city)

    def set_order_state(self, oid, state):
        self.php("order-state", oid, state)

    def expire_feed(self):
        self.php("feed-age", 40)
        self.php("trim")

    def invoiced_order(self):
        page = self.ws("vrk_orders", "after_id=0&limit=200")
        have = [o["id"] for o in page["items"] if o["hasInvoice"]]
        if have:
            return have[0]
        oid = page["items"][0]["id"]
        self.php("invoice", oid)
        return oid


def real_shop_env():
    """The real shop's shop.env, or None with the reason it is not there."""
    env = os.environ.get("KVR_REALSHOP_ENV", "")
    if not env:
        return None, "KVR_REALSHOP_ENV is not set (scripts/test starts the real shop as root)"
    if not os.path.isfile(env):
        return None, "%s does not exist" % env
    return env, ""


def real_shop_env_or_say(left_out):
    """The real shop's shop.env; without it, None, having said why and what is left out."""
    env, why = real_shop_env()
    if env is None:
        print("real shop absent: %s; left out: %s" % (why, left_out))
    return env
