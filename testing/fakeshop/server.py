#!/usr/bin/env python3
"""A loopback PrestaShop shop with the vrkbridge companion module, for tests,
benchmarks and the demo.

Speaks the shop's Webservice under /api/ (API key by HTTP basic
authentication), the module's front controller for 1.6 shops, and the
PrestaShop 9 administration API under /admin-api/ with its OAuth2
client-credentials endpoint. /__fake/ is the control interface.
"""

import argparse
import base64
import binascii
import hashlib
import json
import os
import re
import secrets
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bulk  # noqa: E402
import shopdata  # noqa: E402
from shopdata import dumps  # noqa: E402

# the module's cap on a vrk_bulk body (module/README.md, "The writes"), refused 413 unread
BODY_CAP = 22400316

# What a full key may do; the index is built from this table.
WEBSERVICE_RESOURCES = [
    ("products", "get put post delete head"), ("combinations", "get put post delete head"),
    ("categories", "get put post delete head"), ("stock_availables", "get put head"),
    ("specific_prices", "get post delete head"), ("customers", "get put head"), ("orders", "get put head"),
    ("vrk_meta", "get"), ("vrk_products", "get"), ("vrk_changes", "get"), ("vrk_bulk", "post"),
    ("vrk_categories", "get"), ("vrk_orders", "get"), ("vrk_order_lines", "get"), ("vrk_order_pdf", "get"),
    ("vrk_order", "get"), ("vrk_accounting", "get"), ("vrk_customer", "get"), ("vrk_customers", "get"),
    ("vrk_cart_rules", "get"), ("vrk_texts", "get"), ("vrk_manufacturers", "get"), ("vrk_combinations", "get"),
    ("vrk_promos", "get"),
]
DESCRIPTIONS = {"orders": "Les commandes & factures", "products": "Les produits", "vrk_meta": "vrkbridge : méta"}
ADMIN_SCOPES = ["product_read", "product_write", "category_read", "category_write", "customer_read",
                "customer_write", "vrk_read", "vrk_write"]
# what PrestaShop 9.0.0 (core and ps_apiresources as shipped) does not declare of ADMIN_SCOPES
PS9_UNDECLARED_SCOPES = ["category_read", "category_write", "customer_read", "customer_write"]
OLD_SHOP_VERSION = "1.6.1.24"
IMAGE_TYPES = ["small_default", "cart_default", "home_default", "medium_default", "large_default"]
# Admin API answers that carry their record inside "data"
ADMIN_DATA = {"vrk_texts", "vrk_order", "vrk_accounting", "vrk_customer", "vrk_cart_rules", "vrk_customers"}


# A lookup names at most this many ids, as the module enforces it.
MAX_IDS = 500

REALM = ('Basic realm="Welcome to PrestaShop Webservice, please enter the authentication key as the login. '
         'No password required."')
# Apache's own page for an address no file or rule serves
APACHE_404 = ('<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN" "http://www.w3.org/TR/html4/strict.dtd">\n'
              "<html><head>\n<title>404 Not Found</title>\n</head><body>\n<h1>Not Found</h1>\n"
              "<p>The requested URL was not found on this server.</p>\n</body></html>\n")


def shop_404_page(base, path):
    """The shop's front-office 404 page (a theme's whole HTML page)."""
    return ('<!doctype html>\n<html lang="fr-FR">\n\n  <head>\n    \n  <meta charset="utf-8">\n\n'
            "  <title>404 error</title>\n"
            '  <script type="application/ld+json">\n  {"@context": "https://schema.org", "@type": "WebPage",'
            ' "name": "404 error", "url": "%s%s"}\n</script>\n  </head>\n  <body id="pagenotfound">\n'
            "    <section id=\"main\"><h1>Page introuvable</h1>\n    <p>This page cannot be found</p></section>\n"
            "  </body>\n</html>\n" % (base, path))


class ModuleError(Exception):
    """A refusal of the module: status and text."""

    def __init__(self, status, text):
        super().__init__(text)
        self.status = status
        self.text = text


class ArrayForm(str):
    """A parameter sent as name[]=…: the module refuses it when it reads that parameter."""


def module_query(pairs):
    """The query as the module reads it: name[]=… (or name[k]=…) is that name's array form."""
    out = {}
    for k, v in pairs:
        m = re.fullmatch(r"([^\[\]]+)\[[^\]]*\]", k)
        if m:
            out[m.group(1)] = ArrayForm()
        else:
            out[k] = v
    return out


def _text(q, key, default=""):
    v = q.get(key, default)
    if isinstance(v, ArrayForm):
        raise ModuleError(400, "paramètre %s invalide : %s[]" % (key, key))
    return v


def _int(q, key, default=None, most=None):
    v = _text(q, key, None)
    if v is None or v == "":
        if default is None:
            raise ModuleError(400, "paramètre %s manquant" % key)
        return default
    if not v.isdigit():
        raise ModuleError(400, "paramètre %s invalide : %s" % (key, v))
    if most is not None and int(v) > most:
        raise ModuleError(400, "paramètre %s hors limites (0 à %d) : %s" % (key, most, v))
    return int(v)


def _ids(q, key):
    v = _text(q, key)
    if v == "":
        return []
    out = []
    for part in v.split(","):
        if not part.isdigit():
            raise ModuleError(400, "paramètre %s invalide : %s" % (key, v))
        out.append(int(part))
    if len(out) > MAX_IDS:
        raise ModuleError(400, "trop d'identifiants dans %s : %d (%d au plus)" % (key, len(out), MAX_IDS))
    return out


def _date(q, key, default):
    v = _text(q, key)
    if v == "":
        return default
    if not re.fullmatch(r"\d{4}-\d{2}-\d{2}", v):
        raise ModuleError(400, "paramètre %s invalide : %s" % (key, v))
    return v


def _limit(q):
    n = _int(q, "limit", 100)
    if n == 0 or n > 10000:
        raise ModuleError(400, "limit hors limites (1 à 10000) : %d" % n)
    return n


class FakeShop:
    """The server with its shop, switches, faults and request log."""

    def __init__(self, shop, api_key, client_id, client_secret, log_file=None, latency=0.0, token_ttl=3600,
                 require_https=False, no_module=False, site_auth=None):
        self.shop = shop
        self.bulk = bulk.Bulk(shop)
        self.api_key = api_key
        self.client_id = client_id
        self.client_secret = client_secret
        self.latency = latency
        self.token_ttl = token_ttl
        self.require_https = require_https
        self.no_module = no_module
        self.site_auth = site_auth  # "user:password" guarding the product images, or None
        self.tls = False
        self.faults = []
        self.fault_lock = threading.Lock()
        self.log = []
        self.log_lock = threading.Lock()
        self.log_file = open(log_file, "a", encoding="utf-8") if log_file else None
        self.tokens = {}
        self.token_requests_in_flight = 0
        # What the platform and its server do, as a real PrestaShop 8 host may
        self.platform = {
            "stripAuth": False,      # the server does not hand the Authorization header to PHP
            "cgiMode": False,        # the shop's cure for that: "Activer le mode CGI pour PHP"
            "canonicalHost": None,   # the shop's own domain ("host:port"); another Host is redirected there
            "htaccessIgnored": False,  # /api/ is the web server's 404; only webservice/dispatcher.php serves
            "adminApi": True,        # False: PrestaShop 8, /admin-api/ is the shop's HTML 404 page
            "webservice": True,      # False: the Webservice switched off (503, code 22)
            # PrestaShop 9 with a module whose src/ApiPlatform/Resources/ holds an index.php guard:
            # every request that builds the kernel, the Admin API's token included, ends in its
            # redirect home
            "moduleGuard": False,
        }

    # --- request log and faults ------------------------------------------------

    def record(self, entry):
        with self.log_lock:
            entry["seq"] = len(self.log) + 1
            self.log.append(entry)
            if self.log_file:
                self.log_file.write(dumps(entry) + "\n")
                self.log_file.flush()

    def take_fault(self, route, method):
        with self.fault_lock:
            for rule in self.faults:
                if rule.get("route", "*") not in ("*", route):
                    continue
                if rule.get("method") and rule["method"].upper() != method:
                    continue
                if rule.get("after", 0) > 0:  # this many matching requests pass untouched first
                    rule["after"] -= 1
                    continue
                if rule.get("times") is not None:
                    if rule["times"] <= 0:
                        continue
                    rule["times"] -= 1
                return dict(rule)
        return None

    # --- the module's resources (shared by both transports) -----------------------

    def module(self, name, q, method, body, station_transport):
        """Answers (status, JSON bytes) for a vrk_ resource, or raises ModuleError."""
        s = self.shop
        if self.no_module:
            raise ModuleError(404, "module vrkbridge absent")
        if name == "vrk_bulk":
            if method != "POST":
                raise ModuleError(405, "vrk_bulk attend POST")
            if len(body) > BODY_CAP:
                raise ModuleError(413, "corps trop grand : plus de %d octets (envoyez des lots plus petits)" % BODY_CAP)
            try:
                req = json.loads(body.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                raise ModuleError(400, "corps JSON illisible")
            if isinstance(req, dict) and isinstance(req.get("rows"), list) and len(req["rows"]) > 500:
                raise ModuleError(413, "trop de lignes : %d (500 au plus)" % len(req["rows"]))
            try:
                return dumps(self.bulk.run(req)).encode()
            except ValueError as e:
                raise ModuleError(400, str(e))
        if method != "GET":
            raise ModuleError(405, "%s attend GET" % name)
        if name == "vrk_meta":
            return dumps(s.meta()).encode()
        if name == "vrk_products":
            if "fields" in q:
                keys = [k for k in _text(q, "fields").split(",") if k]
                return dumps({"extra": s.product_fields(_ids(q, "ids"), keys)}).encode()
            if "ids" in q:
                return s.products_by_ids(_ids(q, "ids"))
            return s.product_page(_int(q, "after_id", 0), _int(q, "before", 0), _limit(q))
        if name == "vrk_categories":
            return dumps(s.category_list()).encode()
        if name == "vrk_promos":
            if "campaign" in q:
                return dumps(s.promos(campaign=_text(q, "campaign"))).encode()
            if "ids" in q:
                return dumps(s.promos(ids=set(_ids(q, "ids")))).encode()
            return dumps(s.promos()).encode()
        if name == "vrk_combinations":
            return dumps(s.combinations(_ids(q, "products"))).encode()
        if name == "vrk_orders":
            if "ids" in q:
                return dumps(s.orders_by_ids(_ids(q, "ids"))).encode()
            return dumps(s.orders_page(_int(q, "after_id", 0), _int(q, "before", 0), _limit(q),
                                       _int(q, "days", 0, 4294967295))).encode()
        if name == "vrk_order_lines":
            return dumps(s.order_lines_of(_ids(q, "ids"))).encode()
        if name == "vrk_order_pdf":
            kind = _text(q, "type")
            if kind not in ("invoice", "delivery", "slip"):
                raise ModuleError(400, "type de document invalide : %s" % kind)
            return dumps(s.order_pdf(_ids(q, "ids"), kind, _text(q, "split") == "1", _date(q, "from", ""),
                                     _date(q, "to", ""))).encode()
        if name == "vrk_order":
            return self._wrap(name, s.order_detail(_int(q, "id")))
        if name == "vrk_accounting":
            return self._wrap(name, s.accounting(_date(q, "from", "0000-00-00"), _date(q, "to", "9999-12-31")))
        if name == "vrk_customer":
            return self._wrap(name, s.customer_detail(_int(q, "id")))
        if name == "vrk_cart_rules":
            return self._wrap(name, s.cart_rules_answer(_int(q, "id", 0)))
        if name == "vrk_customers":
            if _text(q, "groups") == "1":
                return self._wrap(name, {"groups": s.group_rows()})
            if "product" in q:
                return self._wrap(name, s.customers_by_product(
                    _int(q, "product"), _int(q, "attribute", 0), _date(q, "from", ""), _date(q, "to", ""),
                    _text(q, "valid") == "1"))
            if "ids" in q:
                return self._wrap(name, s.customers_by_ids(_ids(q, "ids")))
            return self._wrap(name, s.customers_page(_int(q, "after_id", 0), _int(q, "before", 0), _limit(q)))
        if name == "vrk_texts":
            if "category" in q:
                return self._wrap(name, s.category_texts(_int(q, "category")))
            return self._wrap(name, s.texts_data(_ids(q, "ids")))
        if name == "vrk_manufacturers":
            return dumps({"items": shopdata.MANUFACTURERS}).encode()
        if name == "vrk_changes":
            return dumps(s.changes_page(_int(q, "cursor", 0), _limit(q))).encode()
        raise ModuleError(404, "ressource inconnue : %s" % name)

    def _wrap(self, name, value):
        # the transport decides whether this lands inside "data"; see Handler.admin
        return _Wrapped(dumps(value).encode())

    # --- index ----------------------------------------------------------------------

    def permissions(self, all_known=False):
        """The resources the key may reach with their methods; all_known: every resource the shop has."""
        c = self.shop.config
        deny = set(c.get("deny", []))
        out = []
        for res, methods in WEBSERVICE_RESOURCES:
            if res.startswith("vrk_") and (c["oldShop"] or self.no_module):
                continue
            granted = [m for m in methods.split() if "%s:%s" % (res, m) not in deny]
            if "%s:*" % res in deny and not all_known:
                continue
            out.append((res, granted))
        return out

    def index_xml(self, base):
        lines = ['<?xml version="1.0" encoding="UTF-8"?>',
                 '<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">',
                 '<api shopName="Boutique d&#039;essai">']
        for res, granted in self.permissions():
            attrs = " ".join('%s="%s"' % (m, "true" if m in granted else "false")
                             for m in ("get", "put", "post", "patch", "delete", "head"))
            desc = DESCRIPTIONS.get(res, "Ressource %s" % res)
            lines.append('<%s xlink:href="%s/api/%s" %s>' % (res, base, res, attrs))
            lines.append('<description xlink:href="%s/api/%s" %s>%s</description>' % (base, res, attrs, desc))
            lines.append('</%s>' % res)
        lines.append("</api>")
        lines.append("</prestashop>")
        return ("\n".join(lines) + "\n").encode()

    def allowed(self, res, method):
        for r, granted in self.permissions():
            if r == res:
                return method.lower() in granted
        return False

    # --- Admin API tokens ------------------------------------------------------------

    def grant(self, form):
        if self.require_https and not self.tls:
            return 400, {"error": "invalid_request", "error_description": "Use HTTPS protocol",
                         "hint": "", "message": "Use HTTPS protocol"}
        if form.get("grant_type") != "client_credentials":
            return 400, {"error": "unsupported_grant_type",
                         "error_description": "The authorization grant type is not supported by the authorization server.",
                         "hint": "Check that all required parameters have been provided", "message": "unsupported"}
        ok_id = secrets.compare_digest(form.get("client_id", ""), self.client_id)
        ok_secret = secrets.compare_digest(form.get("client_secret", ""), self.client_secret)
        if not (ok_id and ok_secret):
            return 401, {"error": "invalid_client", "error_description": "Client authentication failed",
                         "message": "Client authentication failed"}
        scopes = [x for x in form.get("scope", "").split(" ") if x]
        # As PrestaShop 9's authorization server: every scope must be one that core or an
        # enabled module declares, then one the client was given; the first failure answers.
        undeclared = self.shop.config.get("undeclaredScopes", [])
        for sc in scopes:
            if sc in undeclared or sc not in ADMIN_SCOPES:
                return 400, {"error": "invalid_scope",
                             "error_description": "The requested scope is invalid, unknown, or malformed",
                             "hint": "Check the `%s` scope" % sc,
                             "message": "The requested scope is invalid, unknown, or malformed"}
        refused = self.shop.config.get("refuseScopes", [])
        for sc in scopes:
            if sc in refused:
                return 401, {"error": "access_denied",
                             "error_description": "The resource owner or authorization server denied the request.",
                             "hint": "Usage of scope `%s` is not allowed for this client" % sc,
                             "message": "The resource owner or authorization server denied the request."}
        token = secrets.token_urlsafe(32)
        with self.log_lock:
            self.tokens[token] = (set(scopes), time.monotonic() + self.token_ttl)
        return 200, {"token_type": "Bearer", "expires_in": self.token_ttl, "access_token": token}

    def token_scopes(self, header):
        if not header or not header.startswith("Bearer "):
            return None
        with self.log_lock:
            t = self.tokens.get(header[7:])
        if t is None or time.monotonic() >= t[1]:
            return None
        return t[0]


class TlsServer(ThreadingHTTPServer):
    """Accepts plain sockets and wraps them without a handshake (see Handler.handle)."""

    context = None

    def get_request(self):
        sock, addr = super().get_request()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr


class _Wrapped(bytes):
    """A module answer that the Admin API sends inside "data"."""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in two writes: with Nagle's algorithm the body of a small
    # answer waits for the client's delayed ACK (40 ms) on a kept-alive connection.
    disable_nagle_algorithm = True
    def version_string(self):
        return "Apache"
    fake = None  # set on the class made per server
    token_in_flight = False  # this request is a token request still counted in flight

    def log_message(self, fmt, *args):
        pass

    def handle(self):
        # TLS handshakes run here, in the connection's own thread, so that a
        # client that never finishes one cannot hold up the accepting loop
        if isinstance(self.connection, ssl.SSLSocket):
            try:
                self.connection.settimeout(20)
                self.connection.do_handshake()
                self.connection.settimeout(None)
            except (ssl.SSLError, OSError):
                return
        super().handle()

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def do_HEAD(self):
        self.handle_any("HEAD")

    # --- plumbing ---------------------------------------------------------------------

    def handle_any(self, method):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            body = self.read_chunked()
        else:
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        if url.path.startswith("/__fake/"):
            return self.control(method, url, body)
        f = self.fake
        entry = {"time": time.time(), "method": method, "target": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("utf-8", "replace")}
        token_request = url.path == "/admin-api/access_token"
        if token_request:
            # how many other token requests were being answered when this one arrived
            with f.log_lock:
                entry["tokenRequestsInFlight"] = f.token_requests_in_flight
                f.token_requests_in_flight += 1
            self.token_in_flight = True
        f.record(entry)
        try:
            if f.latency:
                time.sleep(f.latency)
            self.route(method, url, body)
        except (BrokenPipeError, ConnectionResetError):
            pass
        except Exception:  # a fault of the fake itself: say so loudly, answer 500
            import traceback
            traceback.print_exc()
            self.answer(500, dumps({"message": "erreur interne du faux magasin"}))
        finally:
            self.end_token_request()

    def end_token_request(self):
        # Before the answer leaves: a client that sends its next request as soon as it has one
        # must not find this one still counted.
        if self.token_in_flight:
            self.token_in_flight = False
            with self.fake.log_lock:
                self.fake.token_requests_in_flight -= 1

    def read_chunked(self):
        parts = []
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass  # trailers
                return b"".join(parts)
            parts.append(self.rfile.read(size))
            self.rfile.readline()

    def answer(self, status, body, ctype="application/json", headers=(), fault=None):
        if isinstance(body, str):
            body = body.encode()
        if fault and fault.get("pad"):
            body = body + b" " * int(fault["pad"])  # still the same JSON, only longer
        if fault and fault.get("hold"):
            # the request is carried out; its answer waits
            time.sleep(float(fault["hold"]))
        if fault and fault.get("drop"):
            # carried out, then the connection closes before a byte of the answer
            self.close_connection = True
            try:
                self.wfile.flush()
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        self.end_token_request()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command == "HEAD":
            return
        if fault and (fault.get("cut") or fault.get("stall")):
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            if fault.get("stall"):
                time.sleep(float(fault["stall"]))
            if fault.get("cut"):
                self.close_connection = True
                try:
                    self.connection.shutdown(2)
                except OSError:
                    pass
                return
            self.wfile.write(body[half:])
            return
        self.wfile.write(body)

    def faulted(self, route, method):
        """Applies a matching fault; True when the fault already answered."""
        rule = self.fake.take_fault(route, method)
        if rule is None:
            return None
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("revoke"):
            # the shop's administrator revokes the client's tokens as this request arrives
            with self.fake.log_lock:
                self.fake.tokens.clear()
        if rule.get("status"):
            body = rule.get("body")
            if body is None:
                body = dumps({"message": "panne simulée", "detail": "panne simulée", "error": "panne simulée"})
            self.answer(int(rule["status"]), body, rule.get("contentType", "application/json"),
                        [tuple(h) for h in rule.get("headers", [])], fault=rule)
            return True
        return rule

    def ws_key(self, query):
        """The key that reached PHP: the basic user, or ws_key in the address; None without either."""
        p = self.fake.platform
        h = self.headers.get("Authorization", "")
        if h.startswith("Basic ") and (not p["stripAuth"] or p["cgiMode"]):
            try:
                return base64.b64decode(h[6:], validate=True).decode("utf-8").split(":", 1)[0]
            except (binascii.Error, UnicodeDecodeError):
                return ""
        return query.get("ws_key")

    def ps_errors(self, status, errors, json_out=False, headers=()):
        """PrestaShop's error document: XML, or JSON when output_format=JSON was asked."""
        if json_out:
            body = dumps({"errors": [{"code": c, "message": m} for c, m in errors]})
            ctype = "application/json"
        else:
            items = "".join("<error>\n<code><![CDATA[%d]]></code>\n<message><![CDATA[%s]]></message>\n</error>\n"
                            % (c, m) for c, m in errors)
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<prestashop xmlns:xlink="http://www.w3.org/1999/xlink">'
                    "\n<errors>\n%s</errors>\n</prestashop>\n" % items)
            ctype = "text/xml;charset=utf-8"
        version = self.fake.shop.config["psVersion"] or "0"
        self.answer(status, body, ctype, [("X-Powered-By", "PrestaShop Webservice"), ("PSWS-Version", version)]
                    + list(headers))

    def ws_refusal(self, method, res, query):
        """The platform's checks in its own order; True when one of them answered."""
        f = self.fake
        json_out = query.get("output_format") == "JSON"
        key = self.ws_key(query)
        if key is None:
            # webservice/dispatcher.php itself, before the Webservice runs: no key reached PHP
            self.answer(401, "401 Unauthorized", "text/html; charset=utf-8", [("WWW-Authenticate", REALM)])
            return True
        if not f.platform["webservice"]:
            self.ps_errors(503, [(22, "The PrestaShop webservice is disabled. Please activate it in the "
                                      "PrestaShop Back Office")], json_out)
            return True
        if key == "":
            self.ps_errors(401, [(17, "Authentication key is empty")], json_out, [("WWW-Authenticate", REALM)])
            return True
        if len(key) != 32:
            self.ps_errors(401, [(18, "Invalid authentication key format")], json_out, [("WWW-Authenticate", REALM)])
            return True
        if not secrets.compare_digest(key.encode(), f.api_key.encode()):
            self.ps_errors(401, [(20, "Authentification key is not active"),
                                 (21, "No permission for this authentication key")], json_out,
                           [("WWW-Authenticate", REALM)])
            return True
        if res == "":
            return False
        names = [r for r, _ in f.permissions(all_known=True)]
        if res not in names:
            self.ps_errors(400, [(27, 'Resource of type "%s" does not exists. Did you mean: "products"? The full '
                                      'list is: "%s"' % (res, '", "'.join(sorted(names))))], json_out)
            return True
        if not any(r == res for r, _ in f.permissions()):
            self.ps_errors(401, [(26, 'Resource of type "%s" is not allowed with this authentication key' % res)],
                           json_out)
            return True
        if not f.allowed(res, method):
            self.ps_errors(405, [(25, "Method %s is not allowed for the resource %s with this authentication key"
                                      % (method, res))], json_out)
            return True
        return False

    def site_auth_ok(self):
        h = self.headers.get("Authorization", "")
        try:
            given = base64.b64decode(h[6:], validate=True) if h.startswith("Basic ") else b""
        except binascii.Error:
            return False
        return secrets.compare_digest(given, self.fake.site_auth.encode())

    def base_url(self):
        return "%s://%s" % ("https" if self.fake.tls else "http", self.headers.get("Host", "127.0.0.1"))

    # --- routing ----------------------------------------------------------------------

    def route(self, method, url, body):
        f = self.fake
        path = url.path
        query = module_query(parse_qsl(url.query, keep_blank_values=True))
        p = f.platform
        host = self.headers.get("Host", "")
        if p["canonicalHost"] and host != p["canonicalHost"] and not path.startswith("/admin-api/"):
            # The shop sends every other domain to its own, the address's rest as its query
            rest = path[5:] if path.startswith("/api/") else ""
            return self.answer(302, "", "text/html; charset=utf-8",
                               [("Location", "%s://%s/?url=%s" % ("https" if f.tls else "http",
                                                                  p["canonicalHost"], rest))])
        if path == "/webservice/dispatcher.php":
            res = query.pop("url", "")
            if res in ("", "/"):
                return self.webservice_index(method, query)
            return self.webservice(method, res, query, body, old_ok=False)
        if path in ("/api", "/api/") or path.startswith("/api/"):
            if p["htaccessIgnored"]:
                return self.answer(404, APACHE_404, "text/html; charset=iso-8859-1")
            if path in ("/api", "/api/"):
                return self.webservice_index(method, query)
            return self.webservice(method, path[5:], query, body, old_ok=False)
        if path == "/index.php" and query.get("fc") == "module" and query.get("module") == "vrkbridge" \
                and query.get("controller") == "api":
            res = query.pop("resource", "")
            for k in ("fc", "module", "controller"):
                query.pop(k, None)
            return self.webservice(method, res, query, body, old_ok=True)
        if path.startswith("/admin-api/"):
            if not p["adminApi"]:
                return self.answer(404, shop_404_page(self.base_url(), path), "text/html; charset=utf-8")
            if p["moduleGuard"]:
                return self.answer(302, "", "text/html; charset=utf-8", [("Location", "../")])
            return self.admin(method, path[len("/admin-api/"):], query, body)
        m = re.fullmatch(r"/img/p/((?:\d/)+)(\d+)-([a-z_]+)\.jpg", path)
        if m and method in ("GET", "HEAD"):
            if self.faulted("image", method):
                return
            if f.site_auth and not self.site_auth_ok():
                return self.answer(401, "<html><body>401</body></html>", "text/html",
                                   [("WWW-Authenticate", 'Basic realm="Boutique"')])
            iid = int(m.group(2))
            if m.group(1).replace("/", "") == m.group(2) and m.group(3) in IMAGE_TYPES and f.shop.image(iid):
                return self.answer(200, f.shop.jpeg(iid), "image/jpeg")
            return self.answer(404, "<html><body>404</body></html>", "text/html")
        if path == "/" and method in ("GET", "HEAD"):
            return self.answer(200, "<html><body>Boutique d'essai</body></html>", "text/html; charset=utf-8")
        return self.answer(404, shop_404_page(self.base_url(), path), "text/html; charset=utf-8")

    def webservice_index(self, method, query):
        if self.faulted("index", method):
            return
        if self.ws_refusal(method, "", query):
            return
        version = self.fake.shop.config["psVersion"]
        headers = [("Execution-Time", "0.004")]
        if version:  # an empty version leaves the header out
            headers.insert(0, ("PSWS-Version", version))
        self.answer(200, self.fake.index_xml(self.base_url()), "text/xml;charset=utf-8", headers)

    def webservice(self, method, res, query, body, old_ok):
        f = self.fake
        fault = self.faulted(res, method)
        if fault is True:
            return
        if res.startswith("vrk_") and old_ok:
            # PrestaShop 1.6: the module's own controller checks the key, the Webservice does not run
            if self.ws_key(query) != f.api_key:
                self.answer(401, "401 Unauthorized", "text/html; charset=utf-8", [("WWW-Authenticate", REALM)])
                return
        elif self.ws_refusal(method, res, query):
            return
        query = {k: v for k, v in query.items() if k != "ws_key"}
        if res.startswith("vrk_"):
            try:
                out = f.module(res, query, method, body, "webservice")
            except ModuleError as e:
                if e.status == 404 or res == "vrk_bulk" or e.status == 405:
                    return self.answer(e.status, dumps({"message": e.text}), fault=fault or None)
                return self.answer(200, dumps({"error": e.text}), fault=fault or None)
            return self.answer(200, bytes(out), fault=fault or None)
        self.answer(200, '<?xml version="1.0" encoding="UTF-8"?>\n<prestashop><%s/></prestashop>\n' % res,
                    "text/xml;charset=utf-8")

    def admin(self, method, path, query, body):
        f = self.fake
        if path == "access_token":
            if self.faulted("token", method) is True:  # a rule without status only delays
                return
            if method != "POST":
                return self.answer(405, dumps({"error": "invalid_request", "message": "POST attendu"}))
            form = dict(parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
            status, ans = f.grant(form)
            return self.answer(status, dumps(ans))
        route = path.replace("-", "_").replace("vrk/", "vrk_", 1) if path.startswith("vrk/") else "admin:" + path
        fault = self.faulted(route, method)
        if fault is True:
            return
        scopes = f.token_scopes(self.headers.get("Authorization", ""))
        if scopes is None:
            return self.answer(401, dumps({"error": "invalid_token", "message": "Access denied",
                                           "detail": "jeton absent, invalide ou expiré"}))
        if path == "products":
            if "product_read" not in scopes:
                return self.answer(403, dumps({"detail": "scope product_read manquant"}))
            first = f.shop.product_page(0, 0, _limit(query) if query.get("limit") else 1)
            return self.answer(200, first)
        if not path.startswith("vrk/"):
            return self.answer(404, dumps({"detail": "route inconnue : /admin-api/%s" % path}))
        need = "vrk_write" if route == "vrk_bulk" else "vrk_read"
        if need not in scopes:
            return self.answer(403, dumps({"detail": "scope %s manquant" % need}))
        q = {("after_id" if k == "afterId" else k): v for k, v in query.items()}
        try:
            out = f.module(route, q, method, body, "admin")
        except ModuleError as e:
            return self.answer(e.status, dumps({"detail": e.text, "message": e.text}), fault=fault or None)
        if isinstance(out, _Wrapped) and route in ADMIN_DATA:
            out = b'{"data":' + bytes(out) + b"}"
        return self.answer(200, bytes(out), fault=fault or None)

    # --- control interface ----------------------------------------------------------

    def control(self, method, url, body):
        if not self.client_address[0].startswith("127."):
            return self.answer(403, dumps({"error": "loopback seulement"}))
        f = self.fake
        s = f.shop
        what = url.path[len("/__fake/"):]
        q = dict(parse_qsl(url.query, keep_blank_values=True))
        try:
            arg = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return self.answer(400, dumps({"error": "JSON illisible"}))
        try:
            if what == "log" and method == "GET":
                since = int(q.get("since", "0"))
                with f.log_lock:
                    entries = [e for e in f.log if e["seq"] > since]
                return self.answer(200, dumps({"entries": entries}))
            if what == "log" and method == "DELETE":
                with f.log_lock:
                    f.log.clear()
                return self.answer(200, "{}")
            if what == "faults" and method == "POST":
                rules = arg.get("rules", [arg]) if isinstance(arg, dict) else arg
                with f.fault_lock:
                    f.faults.extend(rules)
                return self.answer(200, dumps({"faults": f.faults}))
            if what == "faults" and method == "DELETE":
                with f.fault_lock:
                    f.faults.clear()
                return self.answer(200, "{}")
            if what == "config" and method in ("GET", "POST"):
                with s.lock:
                    for k in arg:
                        if k not in s.config:
                            return self.answer(400, dumps({"error": "réglage inconnu : %s" % k}))
                    if arg.get("oldShop") and "psVersion" not in arg:
                        arg["psVersion"] = OLD_SHOP_VERSION
                    s.config.update(arg)
                    return self.answer(200, dumps(s.config))
            if what == "platform" and method in ("GET", "POST"):
                for k in arg:
                    if k not in f.platform and k != "noModule":
                        return self.answer(400, dumps({"error": "réglage inconnu : %s" % k}))
                if "noModule" in arg:
                    f.no_module = bool(arg.pop("noModule"))
                f.platform.update(arg)
                return self.answer(200, dumps(dict(f.platform, noModule=f.no_module)))
            if what == "state" and method == "GET":
                row = s.row_of(q.get("entity", "product"), int(q.get("id", "0")))
                return self.answer(200 if row is not None else 404, dumps(row))
            if what == "edit" and method == "POST":
                return self.answer(200, dumps(s.edit(arg["entity"], int(arg["id"]), arg.get("set", {}))))
            if what == "add" and method == "POST":
                return self.answer(200, dumps(s.add(arg["entity"], arg.get("values", {}))))
            if what == "delete" and method == "POST":
                s.delete(arg["entity"], int(arg["id"]))
                return self.answer(200, "{}")
            if what == "revoke" and method == "POST":
                with f.log_lock:
                    revoked = len(f.tokens)
                    f.tokens.clear()
                return self.answer(200, dumps({"revoked": revoked}))
            if what == "emails" and method in ("GET", "POST"):
                with s.lock:
                    sent = list(s.emails)
                    if method == "POST":
                        s.emails.clear()
                return self.answer(200, dumps({"emails": sent}))
            if what == "purge" and method == "POST":
                s.purge_feed()
                return self.answer(200, dumps({"changeCursor": s.meta()["changeCursor"]}))
        except KeyError as e:
            return self.answer(404, dumps({"error": "introuvable : %s" % e.args[0]}))
        except (TypeError, ValueError) as e:
            return self.answer(400, dumps({"error": str(e)}))
        return self.answer(404, dumps({"error": "commande de contrôle inconnue : %s %s" % (method, what)}))


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost, made with the openssl CLI."""
    cert = os.path.join(folder, "fakeshop-cert.pem")
    key = os.path.join(folder, "fakeshop-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def derived_secret(seed, what):
    """Per-seed test credentials, so a run is repeatable without any built-in secret."""
    return hashlib.sha256(("fakeshop:%s:%s" % (what, seed)).encode()).hexdigest()[:32].upper()


def start(port=0, products=1000, seed=1, https=False, cert_dir=None, api_key=None, client_id=None,
          client_secret=None, **kw):
    """Starts a server in this process; returns (httpd, fake, info)."""
    shop = shopdata.Shop(products=products, seed=seed, categories=kw.pop("categories", None),
                         customers=kw.pop("customers", None), orders=kw.pop("orders", None),
                         order_days=kw.pop("order_days", None))
    if kw.get("oldShop") and kw.get("psVersion") is None:
        kw["psVersion"] = OLD_SHOP_VERSION
    for k in ("moduleVersion", "apiVersion", "psVersion", "capabilities", "oldShop", "deny", "refuseScopes",
              "undeclaredScopes"):
        if kw.get(k) is not None:
            shop.config[k] = kw.pop(k)
        else:
            kw.pop(k, None)
    platform = kw.pop("platform", None) or {}
    fake = FakeShop(shop, api_key or derived_secret(seed, "key"), client_id or "fakeshop-client",
                    client_secret or derived_secret(seed, "secret"), **kw)
    fake.platform.update(platform)
    handler = type("BoundHandler", (Handler,), {"fake": fake})
    httpd = (TlsServer if https else ThreadingHTTPServer)(("127.0.0.1", port), handler)
    httpd.daemon_threads = True
    info = {"port": httpd.server_address[1], "apiKey": fake.api_key, "clientId": fake.client_id,
            "clientSecret": fake.client_secret, "https": https}
    if https:
        folder = cert_dir
        if not folder:
            import atexit
            import shutil
            folder = tempfile.mkdtemp(prefix="fakeshop-tls-")
            atexit.register(shutil.rmtree, folder, True)
        cert, key = make_certificate(folder)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        httpd.context = ctx
        fake.tls = True
        info["cert"] = cert
    info["url"] = "%s://127.0.0.1:%d" % ("https" if https else "http", info["port"])
    return httpd, fake, info


class Running:
    """A server started in this process by `serve_in_thread`; close() stops it."""

    def __init__(self, httpd, fake, info):
        self.httpd, self.fake, self.info = httpd, fake, info
        self.url = info["url"]
        self.thread = threading.Thread(target=httpd.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def serve_in_thread(**kw):
    """Starts a server on a thread of this process; takes the keywords of `start`."""
    return Running(*start(**kw))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0, help="0 picks a free port")
    ap.add_argument("--products", type=int, default=1000)
    ap.add_argument("--categories", type=int)
    ap.add_argument("--customers", type=int)
    ap.add_argument("--orders", type=int)
    ap.add_argument("--order-days", dest="order_days", type=float,
                    help="days the generated orders spread over from 2021-01-01 (default 4.5 years)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--https", action="store_true")
    ap.add_argument("--cert-dir", help="where --https writes its certificate (default: a temp folder)")
    ap.add_argument("--api-key")
    ap.add_argument("--client-id")
    ap.add_argument("--client-secret")
    ap.add_argument("--log", dest="log_file", help="append every request to this JSONL file")
    ap.add_argument("--site-auth", help="user:password of HTTP basic authentication on the product images")
    ap.add_argument("--latency", type=float, default=0.0, help="seconds to wait before every answer")
    ap.add_argument("--token-ttl", type=int, default=3600)
    ap.add_argument("--require-https", action="store_true", help="the token endpoint refuses plain HTTP")
    ap.add_argument("--old-shop", dest="oldShop", action="store_true", default=None,
                    help="PrestaShop 1.6: module only at its front controller")
    ap.add_argument("--no-module", action="store_true", help="the companion module is not installed")
    ap.add_argument("--module-version", dest="moduleVersion")
    ap.add_argument("--api-version", dest="apiVersion", type=int)
    ap.add_argument("--ps-version", dest="psVersion")
    ap.add_argument("--capabilities", help="comma-separated list replacing the module's capabilities")
    ap.add_argument("--deny", help="comma-separated resource:method the key lacks (resource:* for all)")
    ap.add_argument("--refuse-scopes", dest="refuseScopes",
                    help="comma-separated Admin API scopes the client was not given (access_denied)")
    ap.add_argument("--undeclared-scopes", dest="undeclaredScopes",
                    help="comma-separated Admin API scopes the shop does not declare (invalid_scope); "
                         "'ps9' for those PrestaShop 9.0.0 lacks")
    ap.add_argument("--strip-auth", dest="stripAuth", action="store_true",
                    help="the server does not hand the Authorization header to PHP (plain 401)")
    ap.add_argument("--cgi-mode", dest="cgiMode", action="store_true",
                    help="with --strip-auth: the shop's CGI mode cures it")
    ap.add_argument("--canonical-host", dest="canonicalHost",
                    help="the shop's own domain (host:port); another Host header gets a 302 there")
    ap.add_argument("--htaccess-ignored", dest="htaccessIgnored", action="store_true",
                    help="/api/ is the web server's 404; only webservice/dispatcher.php?url= serves")
    ap.add_argument("--no-admin-api", dest="adminApi", action="store_false",
                    help="PrestaShop 8: /admin-api/ is the shop's HTML 404 page")
    ap.add_argument("--webservice-off", dest="webservice", action="store_false",
                    help="the Webservice switched off: 503 with error code 22")
    ap.add_argument("--fault", action="append", default=[],
                    help="ROUTE:STATUS[:TIMES], e.g. vrk_products:500 or index:401:1")
    a = ap.parse_args(argv)
    kw = vars(a).copy()
    for k in ("capabilities", "deny", "refuseScopes", "undeclaredScopes"):
        if kw[k] is not None:
            kw[k] = [x for x in kw[k].split(",") if x]
    if kw["undeclaredScopes"] == ["ps9"]:
        kw["undeclaredScopes"] = list(PS9_UNDECLARED_SCOPES)
    faults = kw.pop("fault")
    kw["platform"] = {k: kw.pop(k) for k in ("stripAuth", "cgiMode", "canonicalHost", "htaccessIgnored",
                                             "adminApi", "webservice")}
    httpd, fake, info = start(**kw)
    for fault in faults:
        parts = fault.split(":")
        fake.faults.append({"route": parts[0], "status": int(parts[1]),
                            "times": int(parts[2]) if len(parts) > 2 else None})
    print(info["port"], flush=True)
    print(dumps(info), flush=True)
    import signal
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # so atexit clean-up runs
    try:
        httpd.serve_forever(poll_interval=0.2)
    except (KeyboardInterrupt, SystemExit):
        pass


if __name__ == "__main__":
    main()
