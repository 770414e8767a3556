"""The shops the contract table runs against: the fake shop (in this process), the real
PrestaShop 8.2.1 of ../shared/realshop with the module (its shop.env named by KVR_REALSHOP_ENV),
and the real PrestaShop 9.0.0 of ../shared/realshop9 (KVR_REALSHOP9_ENV), through its Webservice
or through its Admin API (AdminApiShop, which asks the same questions under /admin-api/vrk/).
Each answers get(resource, query) and makes the same few changes its own way: the fake shop
through its control interface, the real ones through PrestaShop's own classes (shop_edit.php)."""

import base64
import json
import os
import ssl
import subprocess
import sys
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "testing", "fakeshop"))


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def request(method, url, headers=(), body=None, timeout=120, cafile=None, follow=False):
    """One request; a 3xx is an answer unless `follow`; the shop's own certificate trusted."""
    req = urllib.request.Request(url, data=body, method=method)
    for k, v in headers:
        req.add_header(k, v)
    handlers = [] if follow else [_NoRedirect()]
    if cafile:
        handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile)))
    try:
        with urllib.request.build_opener(*handlers).open(req, timeout=timeout) as r:
            return Answer(r.status, dict(r.headers), r.read())
    except urllib.error.HTTPError as e:
        return Answer(e.code, dict(e.headers), e.read())


def http(method, url, key, body=None, timeout=120):
    return request(method, url, [("Authorization", "Basic " + base64.b64encode((key + ":").encode()).decode())],
                   body, timeout, follow=True)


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

    def narrow_prices(self, pid, combination, customer):
        """A −30 % for one combination and a 9,99 € price for one customer, made in the back office."""
        base = {"productId": pid, "fromQuantity": 1, "from": "", "to": "", "groupId": 0, "countryId": 0}
        self.control("add", {"entity": "specific_price", "values": dict(
            base, combinationId=combination, reduction="0.300000", reductionType="percentage")})
        self.control("add", {"entity": "specific_price", "values": dict(
            base, customerId=customer, reduction="0.000000", reductionType="amount", fixedPrice="9.990000")})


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

    def narrow_prices(self, pid, combination, customer):
        """A −30 % for one combination and a 9,99 € price for one customer, made by SpecificPrice::add
        (those of an earlier run deleted first)."""
        self.sql("DELETE FROM ps_specific_price WHERE id_product = %d AND id_specific_price_rule = 0"
                 " AND (id_product_attribute <> 0 OR id_customer <> 0)" % pid)
        self.php("specific-price", json.dumps({"id_product": pid, "id_product_attribute": combination,
                                               "reduction": 0.3, "reduction_type": "percentage"}))
        self.php("specific-price", json.dumps({"id_product": pid, "id_customer": customer, "price": 9.99}))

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


class AdminApiShop(RealShop):
    """The PrestaShop 9 shop through its Admin API: the Webservice's resource and query become the
    module's route under /admin-api/vrk/ (vrk_order_lines: order-lines, after_id: afterId), with
    the OAuth2 token of the client given every scope the program asks, over HTTPS with the
    shop's self-signed certificate. The answers are the Admin API's own: `{"data": …}` around
    some, and a refusal's status with its `detail`."""
    name = "real shop 9 (Admin API)"
    WRAPPED = {"texts", "order", "accounting", "customer", "customers", "cart-rules"}
    SCOPES = "vrk_read vrk_write"

    def __init__(self, env_file, client="API_CLIENT", scopes=None):
        super().__init__(env_file)
        self.env_file = env_file
        self.tls = self.env["URL_TLS"]
        self.cafile = self.env["TLS_CERT"]
        self.client = (self.env[client + "_ID"], self.env[client + "_SECRET"])
        self.scopes = scopes or self.SCOPES
        self.token = None

    def grant(self, scopes=None):
        """The token endpoint's answer to the client-credentials request."""
        form = urllib.parse.urlencode({"grant_type": "client_credentials", "client_id": self.client[0],
                                       "client_secret": self.client[1], "scope": scopes or self.scopes})
        return request("POST", self.tls + "/admin-api/access_token",
                       [("Content-Type", "application/x-www-form-urlencoded")], form.encode(), cafile=self.cafile)

    def bearer(self):
        if self.token is None:
            a = self.grant()
            if a.status != 200:
                raise AssertionError("%s: no token (%d): %r" % (self.name, a.status, a.body[:300]))
            self.token = a.json()["access_token"]
        return self.token

    @staticmethod
    def route(resource):
        return resource[len("vrk_"):].replace("_", "-")

    def get(self, resource, query="", front=False, key=None, method="GET", body=None):
        assert not front and key is None, "the Admin API has no front controller and no Webservice key"
        query = "&".join(("afterId=" + p[len("after_id="):]) if p.startswith("after_id=") else p
                         for p in query.split("&")) if query else ""
        url = "%s/admin-api/vrk/%s%s" % (self.tls, self.route(resource), ("?" + query) if query else "")
        headers = [("Authorization", "Bearer " + self.bearer())]
        if body is not None:
            headers.append(("Content-Type", "application/json"))
        return request(method, url, headers, body, cafile=self.cafile)

    def unwrap(self, resource, value):
        """The Webservice's answer from the Admin API's: `data` taken out where the route wraps it."""
        if self.route(resource) in self.WRAPPED:
            if not isinstance(value, dict) or list(value) != ["data"]:
                raise AssertionError("%s: %s answered without its data member: %r" % (self.name, resource, value))
            return value["data"]
        return value

    def ws(self, resource, query="", **kw):
        return self.unwrap(resource, super().ws(resource, query, **kw))


def real_shop_env(var="KVR_REALSHOP_ENV"):
    """The real shop's shop.env, or None with the reason it is not there."""
    env = os.environ.get(var, "")
    if not env:
        return None, "%s is not set (scripts/test starts the real shop as root)" % var
    if not os.path.isfile(env):
        return None, "%s does not exist" % env
    return env, ""


def real_shop_env_or_say(left_out, var="KVR_REALSHOP_ENV"):
    """The real shop's shop.env; without it, None, having said why and what is left out."""
    env, why = real_shop_env(var)
    if env is None:
        print("real shop absent: %s; left out: %s" % (why, left_out))
    return env
