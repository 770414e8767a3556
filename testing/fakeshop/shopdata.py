"""Seeded shop data and the companion module's answers, independent of HTTP.

Everything here is deterministic for a given seed, so that two runs with the
same switches serve byte-identical pages.
"""

import bisect
import json
import random
import threading
import time
import zlib
from decimal import Decimal, InvalidOperation

import media

LANGUAGES = [
    {"id": 1, "iso": "fr", "name": "Français"},
    {"id": 2, "iso": "en", "name": "English"},
]

STATES = [
    # id, name, color, paid, shipped, delivery, sendEmail, closed
    (1, "En attente de paiement par chèque", "#4169E1", False, False, False, True, False),
    (2, "Paiement accepté", "#32CD32", True, False, False, True, False),
    (3, "En cours de préparation", "#FF8C00", True, False, False, True, False),
    (4, "Expédié", "#8A2BE2", True, True, False, True, False),
    (5, "Livré", "#108510", True, True, True, True, True),
    (6, "Annulé", "#DC143C", False, False, False, True, True),
    (7, "Remboursé", "#ec2e15", False, False, False, True, True),
    (8, "Erreur de paiement", "#8f0621", False, False, False, True, False),
    # last, so the seeded orders keep their states; the one state without its e-mail
    (9, "Préparation terminée", "#5F9EA0", True, False, False, False, False),
]

CARRIERS = [
    {"id": 1, "name": "Retrait en magasin"},
    {"id": 2, "name": "Colissimo"},
    {"id": 3, "name": "Chronopost « express »"},
]

GROUPS = [
    # id, name, reduction, taxIncluded, showPrices, system
    (1, "Visiteur", "0.00", True, True, True),
    (2, "Invité", "0.00", True, True, True),
    (3, "Client", "0.00", True, True, True),
    (4, "Professionnels", "10.00", False, True, False),
    (5, "VIP 100% fidèles", "5.00", True, True, False),
]

COUNTRIES = [
    {"id": 8, "name": "France"},
    {"id": 3, "name": "Belgique"},
    {"id": 19, "name": "Suisse"},
    {"id": 1, "name": "Allemagne"},
]
COUNTRY_ISO = {8: "FR", 3: "BE", 19: "CH", 1: "DE"}

MANUFACTURERS = [
    {"id": i + 1, "name": n}
    for i, n in enumerate([
        "Maison Éloïse", "L'Atelier du Thé", "Böhm & Söhne", "Café 100% Arabica",
        "Verrerie_du_Nord", "Studio \"Lumière\"", "Porcelaines de Limoges",
        "Coutellerie Thiers", "Ça Va Bien", "Œuvres d'Art", "Señor Cacao", "Nordic",
    ])
]

ATTRIBUTE_GROUPS = [
    {"id": 1, "name": "Taille", "isColor": False, "values": [
        {"id": 1, "name": "S", "color": ""}, {"id": 2, "name": "M", "color": ""},
        {"id": 3, "name": "L", "color": ""}, {"id": 4, "name": "XL", "color": ""}]},
    {"id": 2, "name": "Couleur", "isColor": True, "values": [
        {"id": 10, "name": "Rouge", "color": "#E84C3D"}, {"id": 11, "name": "Bleu", "color": "#5D9CEC"},
        {"id": 12, "name": "Vert", "color": "#A0D468"}, {"id": 13, "name": "Noir", "color": "#434A54"}]},
]

EXTRA_FIELDS = ["upc", "mpn", "isbn", "supplierReference", "location", "width", "height", "depth", "ecotax",
                "minimalQuantity", "lowStockThreshold", "visibility", "condition", "outOfStock", "availableDate",
                "taxRulesGroup"]
DECIMAL_EXTRA_FIELDS = ("width", "height", "depth", "ecotax")
# The sale flags, with the value a product has until a bulk write sets it.
FLAG_FIELDS = {"onSale": False, "showPrice": True, "onlineOnly": False, "availableForOrder": True,
               "lowStockAlert": False}
TAX_RULES_GROUPS = [
    {"id": 1, "name": "FR Taux standard (20%)"},
    {"id": 2, "name": "FR Taux réduit (10%)"},
    {"id": 3, "name": "FR Taux réduit (5.5%)"},
]
TAX_RATES = {1: "20.000", 2: "10.000", 3: "5.500"}

NOUNS = ["Théière", "Tasse", "Bol", "Carafe", "Verre", "Assiette", "Plateau", "Cafetière",
         "Mug", "Coupelle", "Saladier", "Pichet", "Boîte à thé", "Moulin", "Sucrier"]
ADJECTIVES = ["en fonte", "« Été »", "bleu nuit", "d'Ardèche", "50% recyclé", "grand_modèle",
              "\"Prestige\"", "émaillé", "à l'ancienne", "100 % lin", "mat", "Noël", "façon_bois",
              "crème brûlée", "côtelé"]
FIRSTNAMES = ["Zoé", "Hélène", "François", "Anaïs", "Jérôme", "Chloé", "Loïc", "Maëlle", "Noël",
              "Renée", "Benoît", "Inès", "O'Neil", "Gaëtan", "Éric", "Léa"]
LASTNAMES = ["Lefèvre", "Dupont", "Müller", "Garçon", "D'Artagnan", "Martin", "Bérard",
             "Nguyễn", "Rousseau", "Faure", "Lemaître", "Chevalier", "Perrin", "Étienne"]
CATEGORY_WORDS = ["Cuisine", "Salon", "Thé & infusions", "Café", "Arts de la table", "Déco",
                  "Jardin", "Épicerie fine", "Promo -50%", "Nouveautés", "Cadeaux", "Linge",
                  "Bougies", "Rangement", "Éclairage", "Vaisselle", "Verrerie", "Couverts"]

MODULE_VERSION = "1.4.0"
CAPABILITIES = ["pages.before", "sales.changes", "products.duplicate", "bulk.price",
                "bulk.active", "bulk.stock", "bulk.categories", "bulk.fields", "bulk.extra",
                "combinations", "promos", "promos.dates", "texts", "orders", "customers", "import", "accounting",
                "categories.more", "categories.write", "import.media"]


def money(d):
    """Decimal as the shop writes amounts: six decimals."""
    return format(Decimal(d).quantize(Decimal("0.000001")), "f")


def dumps(v):
    return json.dumps(v, ensure_ascii=False, separators=(",", ":"))


class BadValue(Exception):
    pass


# --- Typed comparison of bulk values -------------------------------------

def as_decimal(v):
    if isinstance(v, bool) or v is None:
        raise BadValue
    if isinstance(v, (int, float)):
        return Decimal(str(v))
    if isinstance(v, str):
        try:
            d = Decimal(v.strip())
        except InvalidOperation:
            raise BadValue
        if not d.is_finite() or v.strip() == "":
            raise BadValue
        return d
    raise BadValue


def as_int(v):
    if isinstance(v, bool) or v is None:
        raise BadValue
    if isinstance(v, int):
        return v
    if isinstance(v, str) and v.strip().lstrip("+-").isdigit():
        return int(v.strip())
    raise BadValue


def as_bool(v):
    if isinstance(v, bool):
        return v
    raise BadValue


def as_text(v):
    if isinstance(v, str):
        return v
    raise BadValue


def as_ids(v):
    if not isinstance(v, list):
        raise BadValue
    out = []
    for x in v:
        if isinstance(x, bool) or not isinstance(x, int) or x < 0:
            raise BadValue
        out.append(x)
    return out


def as_json(v):
    return v


KINDS = {"decimal": as_decimal, "int": as_int, "bool": as_bool, "text": as_text,
         "ids": as_ids, "json": as_json}


def same(kind, expected, stored):
    """The expect check: decimals by value, id lists as sets, the rest exactly."""
    try:
        e = KINDS[kind](expected)
    except BadValue:
        return False
    if kind == "ids":
        return sorted(set(e)) == sorted(set(stored))
    if kind == "decimal":
        return e == as_decimal(stored)
    if kind == "bool" or kind == "text":
        return type(e) is type(stored) and e == stored
    return e == stored


class Shop:
    """The whole shop: catalog, sales, change feed, switches."""

    def __init__(self, products=1000, seed=1, categories=None, customers=None, orders=None, order_days=None):
        self.lock = threading.RLock()
        self.seed = seed
        self.rng = random.Random(seed)
        self.config = {
            "moduleVersion": MODULE_VERSION,
            "apiVersion": 1,
            "psVersion": "8.1.7",
            "phpVersion": "8.1.29",
            "capabilities": list(CAPABILITIES),
            "thumbnailType": "small_default",
            "oldShop": False,
            "deny": [],          # webservice permissions taken away, "resource:method"
            "refuseScopes": [],  # admin api scopes the client was not given (access_denied)
            "undeclaredScopes": [],  # admin api scopes the shop does not declare (invalid_scope)
        }
        self.changes = []        # the change feed, ids from 1
        self.emails = []         # the state e-mails sent, {orderId, stateId}, oldest first
        self.feed_floor = 0      # changes at or below this id are purged
        self.client_keys = {}    # clientKey -> (entity, id)
        self._gen_categories(categories if categories is not None else 2000)
        self._gen_products(products)
        self._gen_customers(customers if customers is not None else max(50, products // 10))
        self._gen_orders(orders if orders is not None else max(80, products // 5), order_days or 4.5 * 365)
        self._gen_promos()
        self._gen_cart_rules()
        self.groups = [{"id": g[0], "name": g[1], "reduction": g[2], "taxIncluded": g[3], "showPrices": g[4],
                        "system": g[5]} for g in GROUPS]

    # --- generation --------------------------------------------------------

    def _gen_categories(self, n):
        r = self.rng
        self.categories = {}
        self.cat_text_overrides = {}
        self.cat_images = {}  # category id -> has an image, once a bulk write set or cleared it
        self.cat_order = []

        def add(cid, parent, name, depth, pos, root=False, active=True):
            self.categories[cid] = {"id": cid, "parentId": parent, "name": name, "depth": depth,
                                    "position": pos, "active": active, "isRoot": root}
            self.cat_order.append(cid)

        add(1, 0, "Racine", 0, 0, True)
        add(2, 1, "Accueil", 1, 0, True)
        children = {2: 0}
        nid = 3
        pool = [2]
        while nid < n + 3:
            parent = r.choice(pool[-200:]) if len(pool) > 1 and r.random() < 0.8 else 2
            depth = self.categories[parent]["depth"] + 1
            if depth > 6:
                parent, depth = 2, 2
            pos = children.get(parent, 0)
            children[parent] = pos + 1
            name = r.choice(CATEGORY_WORDS)
            if r.random() < 0.5:
                name += " " + str(nid)
            add(nid, parent, name, depth, pos, active=r.random() > 0.05)
            pool.append(nid)
            nid += 1 + (1 if r.random() < 0.1 else 0)
        self.leaf_cats = [c for c in self.cat_order if c > 2]

    def _gen_products(self, n):
        r = self.rng
        self.products = {}
        self._pjson = {}
        self.pids = []
        self.images = {}       # product id -> list of image dicts
        self.image_owner = {}  # image id -> product id
        self.copied_from = {}  # image id -> the image id it was copied from
        self.combos = {}       # product id -> list of CombinationRow
        self.texts = {}        # (product id, lang id) -> overrides
        self.extra = {}        # product id -> dict of extra fields (texts)
        self.manufacturer_of = {}
        self.flags = {}
        pid = 0
        img = 0
        comb = 0
        for i in range(n):
            pid += 1 if r.random() < 0.85 else r.randint(2, 6)
            cat = r.choice(self.leaf_cats) if self.leaf_cats else 2
            cats = sorted({2, cat} | set(r.sample(self.leaf_cats, min(len(self.leaf_cats), r.randint(0, 2)))))
            imgs = []
            for k in range(r.choice([0, 1, 1, 1, 2, 3])):
                img += 1 + (1 if r.random() < 0.05 else 0)
                imgs.append({"id": img, "productId": pid, "position": k + 1, "cover": k == 0})
                self.image_owner[img] = pid
            self.images[pid] = imgs
            tax = r.choice([1, 1, 1, 2, 3])
            price = Decimal(r.randint(100, 50000)) / 100
            row = {
                "id": pid,
                "reference": "REF-%06d" % pid if r.random() > 0.02 else "",
                "name": "%s %s" % (r.choice(NOUNS), r.choice(ADJECTIVES)),
                "categoryId": cat,
                "category": self.categories[cat]["name"],
                "price": money(price),
                "wholesalePrice": money(price * Decimal(r.randint(30, 70)) / 100),
                "taxRate": TAX_RATES[tax],
                "quantity": r.randint(-5, 300),
                "ean13": "%013d" % r.randint(10 ** 11, 10 ** 13 - 1) if r.random() > 0.2 else "",
                "weight": money(Decimal(r.randint(0, 5000)) / 1000),
                "active": r.random() > 0.1,
                "dateUpd": self._date(r, 2020, 2025),
                "imageId": imgs[0]["id"] if imgs else 0,
                "categoryIds": cats,
            }
            self.manufacturer_of[pid] = r.choice(MANUFACTURERS)["id"] if r.random() > 0.3 else 0
            self.extra[pid] = {"taxRulesGroup": str(tax)}
            if r.random() < 0.15:
                rows = []
                for a in ATTRIBUTE_GROUPS[0]["values"][: r.randint(1, 4)]:
                    for b in ATTRIBUTE_GROUPS[1]["values"][: r.randint(1, 2)]:
                        comb += 1
                        rows.append({"id": comb, "productId": pid, "reference": "%s-%d" % (row["reference"], comb),
                                     "ean13": "", "priceImpact": money(Decimal(r.randint(-200, 500)) / 100),
                                     "quantity": r.randint(0, 40), "default": not rows,
                                     "attributeIds": [a["id"], b["id"]],
                                     "imageIds": [imgs[0]["id"]] if imgs and r.random() < 0.5 else []})
                self.combos[pid] = rows
            self._put_product(row)
        self.next_image = img + 1
        self.next_combo = comb + 1

    @staticmethod
    def _date(r, y0, y1):
        return "%04d-%02d-%02d %02d:%02d:%02d" % (r.randint(y0, y1), r.randint(1, 12), r.randint(1, 28),
                                                  r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))

    def _gen_customers(self, n):
        r = self.rng
        self.customers = {}
        self.cids = []
        cid = 0
        for i in range(n):
            cid += 1 if r.random() < 0.9 else r.randint(2, 4)
            fn, ln = r.choice(FIRSTNAMES), r.choice(LASTNAMES)
            grp = r.choice([3, 3, 3, 4, 5])
            self.customers[cid] = {
                "id": cid, "firstname": fn, "lastname": ln,
                "email": "client%d@exemple.test" % cid,
                "company": r.choice(["", "", "SARL L'Épicerie", "Café_Central", "100% Bio SAS"]),
                "active": r.random() > 0.05, "guest": r.random() < 0.1,
                "newsletter": r.random() < 0.4, "defaultGroupId": grp,
                "groupIds": sorted({3, grp}), "orders": 0, "spent": "0.000000",
                "lastOrder": "", "since": self._date(r, 2018, 2021),
            }
            self.cids.append(cid)
        self.next_customer = cid + 1

    def _gen_orders(self, n, days):
        r = self.rng
        self.orders = {}
        self.oids = []
        self.order_lines = {}
        self.locks = {}
        oid = 0
        year0 = 2021
        pids = self.pids
        for i in range(n):
            oid += 1 if r.random() < 0.9 else r.randint(2, 3)
            cust = r.choice(self.cids)
            c = self.customers[cust]
            # spread over several years, ascending with the id
            t = int(time.mktime((year0, 1, 1, 0, 0, 0, 0, 0, -1))) + int(i * (days * 86400) / max(1, n))
            date = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(t + r.randint(0, 3600)))
            lines = []
            total = Decimal(0)
            for k in range(r.randint(1, 4)):
                p = self.products[r.choice(pids)] if pids else None
                if p is None:
                    break
                q = r.randint(1, 3)
                combos = self.combos.get(p["id"], [])
                attr = combos[0]["id"] if combos and r.random() < 0.5 else 0
                unit = as_decimal(p["price"]) * (1 + as_decimal(p["taxRate"]) / 100)
                total += unit * q
                lines.append({"orderId": oid, "productId": p["id"], "attributeId": attr, "name": p["name"],
                              "reference": p["reference"], "ean13": p["ean13"], "quantity": q,
                              "unitPrice": money(unit), "location": r.choice(["", "A-12", "B-03", "C-7-2"]),
                              "stock": p["quantity"], "imageId": p["imageId"]})
            state = r.choice([2, 3, 4, 5, 5, 5, 5, 6, 7, 1, 8])
            st = STATES[state - 1]
            shipping = Decimal(r.choice([0, 490, 690])) / 100
            total += shipping
            self.orders[oid] = {
                "id": oid, "reference": "".join(r.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(9)),
                "customerId": cust, "date": date, "stateId": state, "totalPaid": money(total),
                "payment": r.choice(["Chèque", "Carte bancaire", "Virement bancaire", "PayPal"]),
                "carrierId": r.choice(CARRIERS)["id"], "firstname": c["firstname"], "lastname": c["lastname"],
                "email": c["email"], "country": r.choice(["France", "France", "France", "Belgique", "Suisse"]),
                "tracking": ("6A%011d" % r.randint(0, 10 ** 11)) if st[4] else "",
                "items": sum(l["quantity"] for l in lines), "hasInvoice": st[3] or state == 7,
                "hasDelivery": st[4], "lockedBy": None,
            }
            self._order_extra(oid, shipping)
            self.order_lines[oid] = lines
            self.oids.append(oid)
            c["orders"] += 1
            c["spent"] = money(as_decimal(c["spent"]) + total)
            c["lastOrder"] = date
        self.next_order = oid + 1

    def _order_extra(self, oid, shipping):
        o = self.orders[oid]
        o["_shipping"] = money(shipping)
        if o["hasInvoice"]:
            self.invoices_made = getattr(self, "invoices_made", 0) + 1
        o["_invoice"] = self.invoices_made if o["hasInvoice"] else 0

    def _gen_promos(self):
        r = self.rng
        self.specific_prices = []
        labels = [("Soldes d'été 2024", "2024-06-26 08:00:00", "2024-07-23 23:59:59", [0], [0]),
                  ("Black Friday", "2024-11-29 00:00:00", "2024-12-02 23:59:59", [0], [8]),
                  ("Pros -10%", "", "", [4], [0])]
        spid = 0
        for label, f, t, groups, countries in labels:
            for pid in r.sample(self.pids, min(len(self.pids), 12)):
                spid += 1
                ck = "s-%d-%d" % (self.seed, spid)
                spec = {"clientKey": ck, "campaign": label, "from": f, "to": t, "productId": pid,
                        "reduction": "0.200000", "reductionType": "percentage"}
                self.specific_prices.append({
                    "id": spid, "productId": pid, "reduction": "0.200000", "reductionType": "percentage",
                    "reductionTax": True, "fixedPrice": "-1.000000", "from": f, "to": t,
                    "groupId": groups[0], "countryId": countries[0], "fromQuantity": 1,
                    "campaign": label, "clientKey": ck, "spec": dumps(spec)})
                self.client_keys[ck] = ("specificPrice", spid)
        self.next_sp = spid + 1

    def _gen_cart_rules(self):
        r = self.rng
        self.cart_rules = []
        # the usage of rules added through the control interface, by rule id
        self.cart_rule_usage = {}
        for i in range(1, 9):
            expired = i % 3 == 0
            self.cart_rules.append({
                "id": i, "code": "" if i == 5 else "CODE%d%s" % (i, "_%" if i == 2 else ""),
                "name": ["Bienvenue", "Fidélité 10%", "Noël « cadeau »", "Livraison offerte",
                         "Automatique", "Été_2023", "Parrainage", "Rentrée"][i - 1],
                "active": not expired, "from": "2023-01-01 00:00:00",
                "to": "2023-12-31 23:59:59" if expired else "2030-12-31 23:59:59",
                "orders": 0 if i in (3, 6) else r.randint(1, 20), "carts": r.randint(0, 3),
                "reductionPercent": "10.00" if i % 2 else "0.00",
                "reductionAmount": "0.000000" if i % 2 else "5.000000",
                "freeShipping": i == 4, "discountTotal": money(r.randint(0, 50000) / 100),
                "remaining": r.randint(0, 100), "perCustomer": 1})

    # --- products ----------------------------------------------------------

    def _put_product(self, row):
        pid = row["id"]
        if pid not in self.products:
            bisect.insort(self.pids, pid)
        self.products[pid] = row
        self._pjson[pid] = dumps(row).encode()

    def _drop_product(self, pid):
        del self.products[pid]
        del self._pjson[pid]
        i = bisect.bisect_left(self.pids, pid)
        del self.pids[i]
        for im in self.images.pop(pid, []):
            self.image_owner.pop(im["id"], None)
        self.combos.pop(pid, None)

    def product_page(self, after, before, limit):
        """Rows above `after` and below `before` (0 = no bound), as JSON bytes."""
        with self.lock:
            ids = self.pids
            i = bisect.bisect_right(ids, after)
            j = len(ids) if before == 0 else bisect.bisect_left(ids, before)
            k = min(j, i + limit)
            body = b",".join(self._pjson[p] for p in ids[i:k])
            more = k < j
            nxt = ids[k - 1] if k > i else None
        return (b'{"items":[' + body + b'],"nextAfterId":' + (b"null" if nxt is None else str(nxt).encode())
                + b',"hasMore":' + (b"true" if more else b"false") + b"}")

    def products_by_ids(self, ids):
        with self.lock:
            found = [self._pjson[p] for p in ids if p in self._pjson]
            missing = [p for p in ids if p not in self._pjson]
        return b'{"items":[' + b",".join(found) + b'],"missingIds":' + dumps(missing).encode() + b"}"

    def product_fields(self, ids, keys):
        with self.lock:
            items = []
            for p in ids:
                if p in self.products:
                    vals = {}
                    for k in keys:
                        if k in EXTRA_FIELDS:
                            vals[k] = self._extra_value(p, k)
                        elif k in FLAG_FIELDS:
                            vals[k] = "true" if self.flags.get(p, {}).get(k, FLAG_FIELDS[k]) else "false"
                    items.append({"id": p, "values": vals})
        return {"fields": EXTRA_FIELDS + list(FLAG_FIELDS), "taxRulesGroups": TAX_RULES_GROUPS, "items": items}

    def _extra_value(self, pid, k):
        v = self.extra.get(pid, {}).get(k)
        if v is not None:
            return v
        return {"minimalQuantity": "1", "visibility": "both", "condition": "new",
                "availableDate": "0000-00-00", "width": "0.000000", "height": "0.000000",
                "depth": "0.000000", "ecotax": "0.000000", "outOfStock": "2"}.get(k, "")

    def product_texts(self, pid, lang):
        p = self.products[pid]
        base = p["name"] if lang == 1 else "%s (EN)" % p["name"]
        slug = "".join(ch if ch.isalnum() else "-" for ch in base.lower()).strip("-")
        t = {"id": pid, "langId": lang, "reference": p["reference"],
             "manufacturer": next((m["name"] for m in MANUFACTURERS if m["id"] == self.manufacturer_of.get(pid)), ""),
             "category": p["category"], "name": base,
             "descriptionShort": "<p>%s : qualité « maison », 100%% garantie.</p>" % base,
             "metaTitle": base[:70], "metaDescription": "Découvrez %s" % base, "linkRewrite": slug}
        t.update(self.texts.get((pid, lang), {}))
        return t

    def texts_data(self, ids):
        with self.lock:
            items = [self.product_texts(p, l["id"]) for p in ids if p in self.products for l in LANGUAGES]
        return {"languages": LANGUAGES, "items": items}

    def category_texts(self, cid):
        with self.lock:
            c = self.categories.get(cid)
            if c is None:
                return None
            texts = {}
            for l in LANGUAGES:
                t = {"name": c["name"] if l["id"] == 1 else c["name"] + " (EN)", "metaTitle": c["name"],
                     "metaDescription": "", "linkRewrite": "categorie-%d" % cid,
                     "description": "<p>%s</p>" % c["name"]}
                t.update(self.cat_text_overrides.get((cid, l["id"]), {}))
                texts[str(l["id"])] = t
            return {"id": cid, "languages": [{"id": l["id"], "name": l["name"]} for l in LANGUAGES],
                    "texts": texts, "hasImage": self.cat_images.get(cid, cid % 3 == 0)}

    def category_texts_map(self, cid):
        return self.category_texts(cid)["texts"]

    def place_category(self, cid, parent, index):
        """Puts the category at `index` among the children of `parent`; both sibling lists renumbered from 0."""
        c = self.categories[cid]
        old_parent = c["parentId"]

        def siblings(p):
            return sorted((x for x in self.categories.values() if x["parentId"] == p and x["id"] != cid),
                          key=lambda x: (x["position"], x["id"]))
        if old_parent != parent:
            for i, x in enumerate(siblings(old_parent)):
                x["position"] = i
        row = siblings(parent)
        row.insert(max(0, min(index, len(row))), c)
        for i, x in enumerate(row):
            x["position"] = i
        for x in row:
            if x["id"] != cid and x["id"] != old_parent:
                self.record_change("category", x["id"])

    def combinations(self, ids):
        with self.lock:
            combos = [c for p in ids for c in self.combos.get(p, [])]
            images = [im for p in ids for im in self.images.get(p, [])]
        return {"groups": ATTRIBUTE_GROUPS, "combinations": combos, "images": images}

    def category_list(self):
        with self.lock:
            return {"items": [self.categories[c] for c in self.cat_order]}

    def image(self, image_id):
        with self.lock:
            return image_id in self.image_owner

    # --- sales ---------------------------------------------------------------

    def _order_row(self, oid):
        return {k: v for k, v in self.orders[oid].items() if not k.startswith("_")}

    def states(self):
        return [{"id": s[0], "name": s[1], "color": s[2], "paid": s[3], "shipped": s[4], "delivery": s[5],
                 "sendEmail": s[6], "closed": s[7]} for s in STATES]

    def _page(self, ids, after, before, limit):
        i = bisect.bisect_right(ids, after)
        j = len(ids) if before == 0 else bisect.bisect_left(ids, before)
        k = min(j, i + limit)
        return ids[i:k], (ids[k - 1] if k > i else None), k < j

    def orders_page(self, after, before, limit, days):
        with self.lock:
            ids = self.oids
            if 0 < days <= 36500:  # beyond a century back, every order
                # the newest orders only, counted back from the newest order's day
                last = self.orders[ids[-1]]["date"] if ids else ""
                cut = time.strftime("%Y-%m-%d", time.localtime(
                    time.mktime(time.strptime(last[:10], "%Y-%m-%d")) - days * 86400)) if last else ""
                ids = [o for o in ids if self.orders[o]["date"][:10] >= cut]
            page, nxt, more = self._page(ids, after, before, limit)
            return {"items": [self._order_row(o) for o in page], "nextAfterId": nxt, "hasMore": more,
                    "states": self.states(), "carriers": CARRIERS}

    def orders_by_ids(self, ids):
        with self.lock:
            return {"items": [self._order_row(o) for o in ids if o in self.orders], "nextAfterId": None,
                    "hasMore": False, "states": self.states(), "carriers": CARRIERS}

    def order_lines_of(self, ids):
        with self.lock:
            return {"items": [dict(l, stock=self._stock(l)) for o in ids for l in self.order_lines.get(o, [])]}

    def _stock(self, line):
        """The article's stock as it stands now, not when it was ordered."""
        p = self.products.get(line["productId"])
        if p is None:
            return 0
        if line["attributeId"]:
            c = next((c for c in self.combos.get(p["id"], []) if c["id"] == line["attributeId"]), None)
            return c["quantity"] if c else 0
        return p["quantity"]

    def order_detail(self, oid):
        with self.lock:
            if oid not in self.orders:
                return None
            o = self._order_row(oid)
            c = self.customers.get(o["customerId"], {})
            lines = self.order_lines.get(oid, [])
            products = sum((as_decimal(l["unitPrice"]) * l["quantity"] for l in lines), Decimal(0))
            addr = {"name": "%s %s" % (o["firstname"], o["lastname"]), "company": c.get("company", ""),
                    "lines": ["12 rue de l'Église", "69001 Lyon", o["country"]], "phone": "04 00 00 00 00",
                    "vatNumber": ""}
            docs = []
            if o["hasInvoice"]:
                docs.append({"type": "invoice", "number": "FA%06d" % self.orders[oid]["_invoice"], "amount": o["totalPaid"]})
            if o["hasDelivery"]:
                docs.append({"type": "delivery", "number": "LI%06d" % oid, "amount": o["totalPaid"]})
            answer = {
                "order": o, "lines": lines,
                "totals": {"products": money(products), "discounts": "0.000000", "shipping": self.orders[oid]["_shipping"],
                           "wrapping": "0.000000", "paidTaxExcl": money(as_decimal(o["totalPaid"]) / Decimal("1.2")),
                           "paid": o["totalPaid"], "paidReal": o["totalPaid"] if STATES[o["stateId"] - 1][3] else "0.000000"},
                "payments": ([{"method": o["payment"], "transactionId": "TX%08d" % oid, "date": o["date"],
                               "amount": o["totalPaid"]}] if STATES[o["stateId"] - 1][3] else []),
                "history": [{"stateId": o["stateId"], "employee": "Admin", "date": o["date"]}],
                "messages": [], "note": "", "customerOrders": c.get("orders", 0), "customerSince": c.get("since", ""),
                "delivery": addr, "invoice": addr,
                "carrier": next((x["name"] for x in CARRIERS if x["id"] == o["carrierId"]), ""),
                "documents": docs,
            }
            # members set through the control interface stand in for the generated ones
            answer.update(self.orders[oid].get("_detail") or {})
            return answer

    def customers_page(self, after, before, limit):
        with self.lock:
            page, nxt, more = self._page(self.cids, after, before, limit)
            return {"items": [self.customers[c] for c in page], "nextAfterId": nxt, "hasMore": more,
                    "groups": self.group_refs()}

    def customers_by_ids(self, ids):
        with self.lock:
            return {"items": [self.customers[c] for c in ids if c in self.customers], "nextAfterId": None,
                    "hasMore": False, "groups": self.group_refs()}

    def group_rows(self):
        with self.lock:
            return [dict(g) for g in self.groups]

    def group_refs(self):
        return [{"id": g["id"], "name": g["name"]} for g in self.groups]

    def customer_detail(self, cid):
        with self.lock:
            c = self.customers.get(cid)
            if c is None:
                return None
            orders = [self._order_row(o) for o in self.oids if self.orders[o]["customerId"] == cid]
            return dict(c, validOrders=sum(1 for o in orders if STATES[o["stateId"] - 1][3]),
                        totalSpent=c["spent"], orders=[
                            {"id": o["id"], "reference": o["reference"], "date": o["date"], "stateId": o["stateId"],
                             "totalPaid": o["totalPaid"], "valid": STATES[o["stateId"] - 1][3]} for o in orders],
                        note="", groups=[r for r in self.group_refs() if r["id"] in c["groupIds"]],
                        optin=False, birthday="0000-00-00",
                        addresses=[{"alias": "Mon adresse", "name": "%s %s" % (c["firstname"], c["lastname"]),
                                    "company": c["company"], "lines": ["3 place du Marché", "75004 Paris"],
                                    "phone": "", "vatNumber": ""}])

    def customers_by_product(self, product, attribute, dfrom, dto, valid):
        with self.lock:
            per = {}
            for o in self.oids:
                row = self.orders[o]
                if dfrom and row["date"][:10] < dfrom or dto and row["date"][:10] > dto:
                    continue
                if valid and not STATES[row["stateId"] - 1][3]:
                    continue
                for l in self.order_lines.get(o, []):
                    if l["productId"] != product or (attribute and l["attributeId"] != attribute):
                        continue
                    c = self.customers.get(row["customerId"])
                    if c is None:
                        continue
                    e = per.setdefault(c["id"], {
                        "customerId": c["id"], "name": "%s %s" % (c["firstname"], c["lastname"]),
                        "email": c["email"], "orders": 0, "quantity": 0, "lastOrderId": 0,
                        "lastOrderReference": "", "lastOrderDate": "", "productName": l["name"],
                        "newsletter": c["newsletter"], "defaultGroupId": c["defaultGroupId"]})
                    e["orders"] += 1
                    e["quantity"] += l["quantity"]
                    e["lastOrderId"], e["lastOrderReference"], e["lastOrderDate"] = o, row["reference"], row["date"]
            return {"items": list(per.values())}

    def accounting(self, dfrom, dto):
        with self.lock:
            inv, slips, pays = [], [], []
            for o in self.oids:
                row = self.orders[o]
                d = row["date"][:10]
                if d < dfrom or d > dto:
                    continue
                total = as_decimal(row["totalPaid"])
                ship = as_decimal(self.orders[o]["_shipping"])
                excl = (total / Decimal("1.2")).quantize(Decimal("0.000001"))
                ship_excl = (ship / Decimal("1.2")).quantize(Decimal("0.000001"))
                country = {"France": "FR", "Belgique": "BE", "Suisse": "CH"}.get(row["country"], "FR")
                name = "%s %s" % (row["firstname"], row["lastname"])

                def doc(num, seq, kind_id):
                    return {"id": kind_id, "number": num, "sequence": seq, "date": row["date"], "orderId": o,
                            "orderReference": row["reference"], "customerId": row["customerId"],
                            "customerName": name, "vatNumber": "", "country": country, "payment": row["payment"],
                            "totalTaxExcl": money(excl), "totalTaxIncl": money(total),
                            "shippingTaxExcl": money(ship_excl), "shippingTaxIncl": money(ship),
                            "wrappingTaxExcl": "0.000000", "wrappingTaxIncl": "0.000000",
                            "discountTaxExcl": "0.000000", "discountTaxIncl": "0.000000",
                            # the shipping is the document's own line: the rate lines leave it out, so
                            # every piece balances
                            "lines": [{"rate": "20.000", "base": money(excl - ship_excl),
                                       "tax": money(total - excl - (ship - ship_excl))}]}
                if row["hasInvoice"]:
                    n = self.orders[o]["_invoice"]
                    inv.append(doc("FA%06d" % n, n, n))
                if row["stateId"] == 7:
                    slips.append(doc("AV%06d" % o, None, o))
                if STATES[row["stateId"] - 1][3]:
                    pays.append({"date": row["date"], "amount": row["totalPaid"], "method": row["payment"],
                                 "orderReference": row["reference"], "transactionId": "TX%08d" % o,
                                 "customerId": row["customerId"], "customerName": name})
            return {"shopCountry": "FR", "invoices": inv, "slips": slips, "payments": pays}

    def order_pdf(self, ids, kind, split, dfrom, dto):
        with self.lock:
            def has(row):
                ok = row is not None and {"invoice": row["hasInvoice"], "delivery": row["hasDelivery"],
                                          "slip": row["stateId"] == 7}.get(kind, False)
                # a document is dated by its order here
                return ok and not (dfrom and not (dfrom <= row["date"][:10] <= (dto or "9999")))
            if not ids and dfrom:
                # a period without ids: every document of the kind dated within it
                have, missing = [o for o in sorted(self.orders) if has(self.orders[o])], []
            else:
                have, missing = [], []
                for o in ids:
                    (have if has(self.orders.get(o)) else missing).append(o)
            prefix = {"invoice": "FA", "delivery": "LI", "slip": "AV"}.get(kind, "DOC")
            titles = {o: "%s%06d" % (prefix, self.orders[o]["_invoice"] if kind == "invoice" else o) for o in have}
            if split:
                return {"pdf": "", "documents": [
                    {"name": titles[o], "orderId": o,
                     "pdf": media.pdf_base64(["%s - commande %s" % (titles[o], self.orders[o]["reference"])])}
                    for o in have], "missing": missing}
            pdf = media.pdf_base64(["%s - commande %s" % (titles[o], self.orders[o]["reference"]) for o in have]) if have else ""
            return {"pdf": pdf, "documents": None, "missing": missing}

    def promos(self, campaign=None, ids=None):
        with self.lock:
            prices = self.specific_prices
            if campaign is not None:
                prices = [p for p in prices if p["campaign"] == campaign]
            elif ids is not None:
                prices = [p for p in prices if p["productId"] in ids]
            camps = {}
            for p in self.specific_prices:
                if not p["campaign"]:
                    continue
                c = camps.setdefault(p["campaign"], {"label": p["campaign"], "count": 0, "from": p["from"],
                                                     "to": p["to"], "groupIds": [], "countryIds": []})
                c["count"] += 1
                if p["groupId"] not in c["groupIds"]:
                    c["groupIds"].append(p["groupId"])
                if p["countryId"] not in c["countryIds"]:
                    c["countryIds"].append(p["countryId"])
            return {"campaigns": list(camps.values()), "groups": self.group_refs(),
                    "countries": COUNTRIES, "prices": list(prices)}

    def cart_rules_answer(self, rid):
        with self.lock:
            if rid == 0:
                return {"items": self.cart_rules}
            rule = next((c for c in self.cart_rules if c["id"] == rid), None)
            if rule is None:
                return None
            usage = self.cart_rule_usage.get(rid)
            if usage is not None:
                # an order of the usage is the stored order, with the members the test set over it
                orders = [dict(self._usage_order(self._order_row(o["id"])), **o) for o in usage["orders"]]
                return {"orders": orders, "carts": [dict(c) for c in usage["carts"]]}
            orders = [self._order_row(o) for o in self.oids[: rule["orders"]]]
            return {"orders": [self._usage_order(o) for o in orders],
                    "carts": [{"id": 900 + i, "date": "2024-02-01 10:00:00", "customer": "Zoé Lefèvre",
                               "customerId": self.cids[0] if self.cids else 0, "email": "client1@exemple.test",
                               "products": 2, "orderId": None} for i in range(rule["carts"])]}

    @staticmethod
    def _usage_order(o):
        return {"id": o["id"], "reference": o["reference"], "date": o["date"],
                "customer": "%s %s" % (o["firstname"], o["lastname"]), "customerId": o["customerId"],
                "email": o["email"], "stateId": o["stateId"], "totalPaid": o["totalPaid"], "discount": "5.000000"}

    # --- meta and the change feed -------------------------------------------

    def meta(self):
        with self.lock:
            c = self.config
            return {"moduleVersion": c["moduleVersion"], "apiVersion": c["apiVersion"],
                    "psVersion": c["psVersion"], "phpVersion": c["phpVersion"], "shopIds": [1],
                    "capabilities": list(c["capabilities"]),
                    "counts": {"product": len(self.products), "order": len(self.orders),
                               "customer": len(self.customers), "category": len(self.categories)},
                    "changeCursor": self.changes[-1]["id"] if self.changes else self.feed_floor,
                    "thumbnailType": c["thumbnailType"],
                    "maxIds": {"product": self.pids[-1] if self.pids else 0,
                               "order": self.oids[-1] if self.oids else 0,
                               "customer": self.cids[-1] if self.cids else 0}}

    def record_change(self, entity, eid, op="upsert"):
        with self.lock:
            nid = (self.changes[-1]["id"] if self.changes else self.feed_floor) + 1
            self.changes.append({"id": nid, "entity": entity, "entityId": eid, "op": op})

    def purge_feed(self):
        """Forget the journal: a reader behind this point must resynchronise."""
        with self.lock:
            if self.changes:
                self.feed_floor = self.changes[-1]["id"]
            self.changes = []

    def changes_page(self, cursor, limit):
        with self.lock:
            head = self.changes[-1]["id"] if self.changes else self.feed_floor
            if cursor < self.feed_floor:
                return {"changes": [], "nextCursor": head, "resync": True, "hasMore": False}
            i = bisect.bisect_right([c["id"] for c in self.changes], cursor)
            page = self.changes[i:i + limit]
            nxt = page[-1]["id"] if page else max(cursor, head) if cursor <= head else cursor
            return {"changes": page, "nextCursor": nxt, "resync": False,
                    "hasMore": i + limit < len(self.changes)}

    # --- control interface ---------------------------------------------------

    def touch_product(self, pid):
        p = dict(self.products[pid])
        p["dateUpd"] = time.strftime("%Y-%m-%d %H:%M:%S")
        self._put_product(p)
        self.record_change("product", pid)

    def edit(self, entity, eid, values):
        """Change the shop behind the program's back (no expect check)."""
        with self.lock:
            if entity == "cart_rule":
                # cart rules have no change feed: a code used or prolonged meanwhile
                rule = next((c for c in self.cart_rules if c["id"] == eid), None)
                if rule is None:
                    raise KeyError(eid)
                rule.update(values)
                return rule
            if entity == "specific_price":
                # a price changed in the back office: specific prices have no change feed
                price = next((p for p in self.specific_prices if p["id"] == eid), None)
                if price is None:
                    raise KeyError(eid)
                price.update({k: v for k, v in values.items() if k != "id"})
                return price
            if entity == "group":
                # groups have no change feed either: a reduction set in the back office
                group = next((g for g in self.groups if g["id"] == eid), None)
                if group is None:
                    raise KeyError(eid)
                group.update({k: v for k, v in values.items() if k != "id"})
                return dict(group)
            table = {"product": self.products, "order": self.orders, "customer": self.customers,
                     "category": self.categories}[entity]
            if eid not in table:
                raise KeyError(eid)
            if entity == "product":
                values = dict(values)
                # {"texts": {lang: {field: text}}} changes the texts of those languages
                for lang, vals in values.pop("texts", {}).items():
                    self.texts.setdefault((eid, int(lang)), {}).update(vals)
                    if int(lang) == 1 and "name" in vals:
                        values["name"] = vals["name"]
                p = dict(self.products[eid])
                p.update(values)
                self._put_product(p)
                self.touch_product(eid)
            else:
                table[eid].update(values)
                self.record_change(entity, eid)
            return self.row_of(entity, eid)

    def row_of(self, entity, eid):
        with self.lock:
            if entity == "product":
                return self.products.get(eid)
            if entity == "order":
                return self._order_row(eid) if eid in self.orders else None
            if entity == "group":
                return next((dict(g) for g in self.groups if g["id"] == eid), None)
            return {"customer": self.customers, "category": self.categories}[entity].get(eid)

    def add(self, entity, values):
        with self.lock:
            if entity == "cart_rule":
                # a code made in the back office; `usage` ({orders: [{id, …}], carts: [...]}) is
                # what the module answers for it, each order taken from the stored order
                values = dict(values)
                usage = values.pop("usage", {})
                usage = {"orders": list(usage.get("orders", [])), "carts": list(usage.get("carts", []))}
                for o in usage["orders"]:
                    if o["id"] not in self.orders:
                        raise KeyError(o["id"])
                rid = max((c["id"] for c in self.cart_rules), default=0) + 1
                row = {"id": rid, "code": "", "name": "Code", "reductionPercent": "0.00",
                       "reductionAmount": "0.000000", "freeShipping": False, "from": "", "to": "",
                       "orders": len(usage["orders"]), "carts": len(usage["carts"]), "discountTotal": "0.000000",
                       "active": True, "remaining": 1, "perCustomer": 1}
                row.update(values)
                row["id"] = rid
                self.cart_rules.append(row)
                self.cart_rule_usage[rid] = usage
                return row
            if entity == "specific_price":
                # a price made in the shop's back office: no campaign, client key or spec unless given
                spid = self.next_sp
                self.next_sp += 1
                row = {"id": spid, "productId": 0, "reduction": "0.100000", "reductionType": "percentage",
                       "reductionTax": True, "fixedPrice": "-1.000000", "from": "", "to": "", "groupId": 0,
                       "countryId": 0, "fromQuantity": 1, "campaign": None, "clientKey": None, "spec": None}
                row.update(values)
                row["id"] = spid
                self.specific_prices.append(row)
                if isinstance(row["clientKey"], str):
                    self.client_keys[row["clientKey"]] = ("specificPrice", spid)
                return row
            if entity == "product":
                pid = (self.pids[-1] if self.pids else 0) + 1
                row = {"id": pid, "reference": "NEW-%d" % pid, "name": "Nouveau produit", "categoryId": 2,
                       "category": "Accueil", "price": "0.000000", "wholesalePrice": "0.000000",
                       "taxRate": "20.000", "quantity": 0, "ean13": "", "weight": "0.000000", "active": False,
                       "dateUpd": time.strftime("%Y-%m-%d %H:%M:%S"), "imageId": 0, "categoryIds": [2]}
                row.update(values)
                row["id"] = pid
                self._put_product(row)
                self.images.setdefault(pid, [])
                self.record_change("product", pid)
                return row
            if entity == "customer":
                cid = self.next_customer
                self.next_customer += 1
                row = {"id": cid, "firstname": "Nouvelle", "lastname": "Cliente", "email": "client%d@exemple.test" % cid,
                       "company": "", "active": True, "guest": False, "newsletter": False, "defaultGroupId": 3,
                       "groupIds": [3], "orders": 0, "spent": "0.000000", "lastOrder": "",
                       "since": time.strftime("%Y-%m-%d %H:%M:%S")}
                row.update(values)
                row["id"] = cid
                self.customers[cid] = row
                self.cids.append(cid)
                self.record_change("customer", cid)
                return row
            if entity == "order":
                oid = self.next_order
                self.next_order += 1
                cid = values.get("customerId", self.cids[0])
                c = self.customers[cid]
                row = {"id": oid, "reference": "NEWORD%03d" % (oid % 1000), "customerId": cid,
                       "date": time.strftime("%Y-%m-%d %H:%M:%S"), "stateId": 2, "totalPaid": "10.000000",
                       "payment": "Carte bancaire", "carrierId": 2, "firstname": c["firstname"],
                       "lastname": c["lastname"], "email": c["email"], "country": "France", "tracking": "",
                       "items": 1, "hasInvoice": True, "hasDelivery": False, "lockedBy": None}
                lines = [self._new_order_line(oid, spec) for spec in values.get("lines", [])]
                row.update({k: v for k, v in values.items() if k != "lines"})
                row["id"] = oid
                if "items" not in values:
                    row["items"] = sum(l["quantity"] for l in lines) if lines else 1
                self.orders[oid] = row
                self._order_extra(oid, Decimal(0))
                self.order_lines[oid] = lines
                self.oids.append(oid)
                self.record_change("order", oid)
                return self._order_row(oid)
            raise KeyError(entity)

    def _new_order_line(self, oid, spec):
        """A line of an added order: the product's name, reference, EAN13 and price."""
        p = self.products[spec["productId"]]
        unit = as_decimal(p["price"]) * (1 + as_decimal(p["taxRate"]) / 100)
        return {"orderId": oid, "productId": p["id"], "attributeId": spec.get("attributeId", 0),
                "name": p["name"], "reference": p["reference"], "ean13": p["ean13"],
                "quantity": spec.get("quantity", 1), "unitPrice": money(unit), "location": spec.get("location", ""),
                "stock": p["quantity"], "imageId": p["imageId"]}

    def delete(self, entity, eid):
        with self.lock:
            if entity == "product":
                if eid not in self.products:
                    raise KeyError(eid)
                self._drop_product(eid)
            elif entity == "customer":
                del self.customers[eid]
                self.cids.remove(eid)
            elif entity == "order":
                del self.orders[eid]
                self.oids.remove(eid)
                self.order_lines.pop(eid, None)
            elif entity == "category":
                del self.categories[eid]
                self.cat_order.remove(eid)
            else:
                raise KeyError(entity)
            self.record_change(entity, eid, "delete")

    def jpeg(self, image_id):
        return media.jpeg(zlib.crc32(str(image_id).encode()) & 0xFF)
