"""The companion module's bulk write: optimistic concurrency, one result per row."""

import json
import time

from shopdata import (BadValue, DECIMAL_EXTRA_FIELDS, EXTRA_FIELDS, FLAG_FIELDS, KINDS, LANGUAGES, as_decimal,
                      as_int, money, same, dumps)


class RowError(Exception):
    pass


def _now():
    return time.strftime("%Y-%m-%d %H:%M:%S")


class Bulk:
    def __init__(self, shop):
        self.shop = shop

    # field key -> (kind, read stored value, write value); per entity
    def _product_fields(self, pid):
        s = self.shop
        p = s.products[pid]
        flags = s.flags.setdefault(pid, {})

        def row_field(name, conv=None):
            def put(v):
                p[name] = conv(v) if conv else v
            return lambda: p[name], put

        def flag(name, default):
            def put(v):
                flags[name] = v
            return lambda: flags.get(name, default), put

        def extra(name):
            def put(v):
                s.extra.setdefault(pid, {})[name] = v if isinstance(v, str) else dumps(v)
            return lambda: s._extra_value(pid, name), put

        def keep_slug(lang):
            # the shop keeps a product's URL when its name changes
            s.texts.setdefault((pid, lang), {}).setdefault("linkRewrite", s.product_texts(pid, lang)["linkRewrite"])

        def put_name(v):
            keep_slug(1)
            p["name"] = v
            s.texts.setdefault((pid, 1), {})["name"] = v


        def put_categories(v):
            for c in v:
                if c not in s.categories:
                    raise RowError("catégorie %d introuvable" % c)
            if not v:
                raise RowError("un produit garde au moins une catégorie")
            p["categoryIds"] = sorted(set(v))

        def put_default(v):
            if v not in s.categories:
                raise RowError("catégorie %d introuvable" % v)
            p["categoryId"] = v
            p["category"] = s.categories[v]["name"]
            if v not in p["categoryIds"]:
                p["categoryIds"] = sorted(set(p["categoryIds"]) | {v})

        def put_manufacturer(v):
            from shopdata import MANUFACTURERS
            if v and v not in [m["id"] for m in MANUFACTURERS]:
                raise RowError("fabricant %d introuvable" % v)
            s.manufacturer_of[pid] = v

        def put_ean(v):
            if len(v) > 13 or not v.isdigit() and v != "":
                raise RowError("EAN13 invalide : %s" % v)
            p["ean13"] = v

        def put_reference(v):
            if len(v) > 64:
                raise RowError("référence trop longue")
            p["reference"] = v

        def nonneg(v):
            d = as_decimal(v)
            if d < 0:
                raise BadValue
            return money(d)

        def texts_get():
            return {str(l["id"]): s.product_texts(pid, l["id"]) for l in LANGUAGES}

        def texts_put(v):
            if not isinstance(v, dict):
                raise BadValue
            for lang, vals in v.items():
                if not lang.isdigit() or int(lang) not in [l["id"] for l in LANGUAGES] or not isinstance(vals, dict):
                    raise BadValue
                for k, t in vals.items():
                    if k not in ("name", "descriptionShort", "metaTitle", "metaDescription", "linkRewrite") \
                            or not isinstance(t, str):
                        raise BadValue
                if "name" in vals:
                    keep_slug(int(lang))
                s.texts.setdefault((pid, int(lang)), {}).update(vals)
                if lang == "1" and "name" in vals:
                    p["name"] = vals["name"]

        f = {
            "name": ("text", lambda: p["name"], put_name),
            "reference": ("text", lambda: p["reference"], put_reference),
            "ean13": ("text", lambda: p["ean13"], put_ean),
            "price": ("decimal",) + row_field("price", nonneg),
            "wholesalePrice": ("decimal",) + row_field("wholesalePrice", nonneg),
            "weight": ("decimal",) + row_field("weight", nonneg),
            "quantity": ("int",) + row_field("quantity", as_int),
            "active": ("bool",) + row_field("active"),
            "categories": ("ids", lambda: p["categoryIds"], put_categories),
            "defaultCategory": ("int", lambda: p["categoryId"], put_default),
            "manufacturer": ("int", lambda: s.manufacturer_of.get(pid, 0), put_manufacturer),
            "texts": ("json", texts_get, texts_put),
        }
        for name, default in FLAG_FIELDS.items():
            f[name] = ("bool",) + flag(name, default)
        for name in EXTRA_FIELDS:
            kind = "decimal" if name in DECIMAL_EXTRA_FIELDS else "text"
            f[name] = (kind,) + extra(name)
        return f

    def _order_fields(self, oid, station):
        s = self.shop
        o = s.orders[oid]

        def put_state(v, mail):
            from shopdata import STATES
            if not 1 <= v <= len(STATES):
                raise RowError("état %d introuvable" % v)
            o["stateId"] = v
            st = STATES[v - 1]
            if st[3] and not o["hasInvoice"]:
                o["hasInvoice"] = True
                s.invoices_made = getattr(s, "invoices_made", 0) + 1
                o["_invoice"] = s.invoices_made
            o["hasDelivery"] = o["hasDelivery"] or st[4]
            # the state's e-mail to the customer; "stateQuiet" sends none
            if mail and st[6]:
                s.emails.append({"orderId": oid, "stateId": v})

        def put_tracking(v):
            o["tracking"] = v

        def put_lock(v):
            holder = o.get("lockedBy")
            if v not in ("take", "refresh", "release"):
                raise BadValue
            if not station:
                raise RowError("verrou : station absente de la demande")
            if holder and holder != station:
                raise Conflict("verrouillée par %s" % holder, {"lock": holder})
            if v == "release":
                o["lockedBy"] = None
            elif v == "refresh" and not holder:
                raise RowError("verrou absent : rien à rafraîchir")
            else:
                o["lockedBy"] = station

        return {
            "state": ("int", lambda: o["stateId"], lambda v: put_state(v, True)),
            "stateQuiet": ("int", lambda: o["stateId"], lambda v: put_state(v, False)),
            "tracking": ("text", lambda: o["tracking"], put_tracking),
            "lock": ("text", lambda: o.get("lockedBy") or "", put_lock),
        }

    def _customer_fields(self, cid):
        s = self.shop
        c = s.customers[cid]

        def put_groups(v):
            known = [g["id"] for g in s.groups]
            for g in v:
                if g not in known:
                    raise RowError("groupe %d introuvable" % g)
            if not v:
                raise RowError("un client garde au moins un groupe")
            c["groupIds"] = sorted(set(v))
            if c["defaultGroupId"] not in c["groupIds"]:
                c["defaultGroupId"] = c["groupIds"][0]

        def put(name):
            def w(v):
                c[name] = v
            return w

        return {
            "newsletter": ("bool", lambda: c["newsletter"], put("newsletter")),
            "active": ("bool", lambda: c["active"], put("active")),
            "groups": ("ids", lambda: c["groupIds"], put_groups),
        }

    def _group_fields(self, gid):
        s = self.shop
        g = next(x for x in s.groups if x["id"] == gid)

        def put(name, conv=None):
            def w(v):
                g[name] = conv(v) if conv else v
            return w

        def reduction(v):
            d = as_decimal(v)
            if d < 0 or d > 100:
                raise RowError("réduction hors limites : %s" % v)
            return format(d.quantize(as_decimal("0.01")), "f")

        def delete(v):
            if g["system"]:
                raise RowError("groupe système : suppression refusée")
            if v == gid or not any(x["id"] == v for x in s.groups):
                raise RowError("groupe de remplacement %d introuvable" % v)
            # its members, and those whose default group it was, go to the replacement
            for cid, c in s.customers.items():
                if gid not in c["groupIds"] and c["defaultGroupId"] != gid:
                    continue
                c["groupIds"] = sorted({v} | {x for x in c["groupIds"] if x != gid})
                if c["defaultGroupId"] == gid:
                    c["defaultGroupId"] = v
                s.record_change("customer", cid)
            s.groups.remove(g)

        return {
            "groupName": ("text", lambda: g["name"], put("name")),
            "groupReduction": ("decimal", lambda: g["reduction"], put("reduction", reduction)),
            "groupShowPrices": ("bool", lambda: g["showPrices"], put("showPrices")),
            "groupTaxIncluded": ("bool", lambda: g["taxIncluded"], put("taxIncluded")),
            # a deletion not made yet holds no replacement: null
            "groupDelete": ("int", lambda: None, delete),
        }

    def _category_fields(self, cid):
        s = self.shop
        c = s.categories[cid]

        def put(name):
            def w(v):
                c[name] = v
            return w

        def parent(v):
            if v not in s.categories or v == cid:
                raise RowError("catégorie parente %d introuvable" % v)
            # last among the new siblings until a position says otherwise
            s.place_category(cid, v, len(s.categories))
            c["parentId"] = v
            c["depth"] = s.categories[v]["depth"] + 1

        def position(v):
            if v < 0:
                raise BadValue
            s.place_category(cid, c["parentId"], v)

        def image(v):
            if isinstance(v, dict) and isinstance(v.get("data"), str):
                s.cat_images[cid] = True
            elif isinstance(v, dict) and v.get("delete") is True:
                s.cat_images[cid] = False
            else:
                raise BadValue

        def texts_put(v):
            if not isinstance(v, dict):
                raise BadValue
            for lang, vals in v.items():
                if not lang.isdigit() or not isinstance(vals, dict):
                    raise BadValue
                s.cat_text_overrides.setdefault((cid, int(lang)), {}).update(vals)
                if lang == "1" and isinstance(vals.get("name"), str):
                    c["name"] = vals["name"]

        return {
            "categoryName": ("text", lambda: c["name"], put("name")),
            "categoryActive": ("bool", lambda: c["active"], put("active")),
            "categoryParent": ("int", lambda: c["parentId"], parent),
            "categoryPosition": ("int", lambda: c["position"], position),
            "categoryTexts": ("json", lambda: s.category_texts_map(cid), texts_put),
            "categoryImage": ("json", lambda: None, image),
        }

    # --- the run ------------------------------------------------------------

    def run(self, request):
        """Answers {"results": [...], "rows": [...]} for a parsed request body."""
        if not isinstance(request, dict) or not isinstance(request.get("entity"), str) \
                or not isinstance(request.get("rows"), list):
            raise ValueError("corps vrk_bulk invalide : entity et rows attendus")
        entity = request["entity"]
        if entity not in ("product", "category", "order", "customer", "group", "cart_rule"):
            raise ValueError("entité inconnue : %s" % entity)
        station = request.get("station") if isinstance(request.get("station"), str) else None
        results, touched = [], []
        with self.shop.lock:
            for row in request["rows"]:
                results.append(self._row(entity, row, station, touched))
            # each written product once, as it stands after the whole batch
            seen = set()
            rows = [self.shop._with_price_members(p, self.shop.products[p]) for p in touched
                    if p in self.shop.products and not (p in seen or seen.add(p))]
        return {"results": results, "rows": rows}

    def _row(self, entity, row, station, out_rows):
        rid = row.get("id") if isinstance(row, dict) else None
        if not isinstance(rid, int) or isinstance(rid, bool) or rid < 0:
            return {"id": 0, "status": "error", "message": "ligne invalide : id attendu", "current": None}
        sets = row.get("set")
        if not isinstance(sets, dict):
            return {"id": rid, "status": "error", "message": "ligne invalide : set attendu", "current": None}
        expect = row.get("expect")
        # an expect that cannot be compared would leave the write unchecked (an empty list reads
        # as the module's PHP reads it: as an empty object)
        if expect is not None and expect != [] and not isinstance(expect, dict):
            return {"id": rid, "status": "error", "message": "ligne invalide : expect doit être un objet", "current": None}
        expect = expect or {}
        force = row.get("force") is True
        try:
            if entity == "product" and "create" in sets:
                return self._product_create(rid, sets, out_rows)
            if entity == "category" and "categoryCreate" in sets:
                return self._entry_create(rid, sets["categoryCreate"], "category")
            if entity == "group" and "groupCreate" in sets:
                return self._entry_create(rid, sets["groupCreate"], "group")
            if entity == "cart_rule":
                return self._cart_rule(rid, sets)
            fields = self._fields(entity, rid, station)
            special = {}
            for k in ("images", "combinations", "specificPrice"):
                if entity == "product" and k in sets:
                    special[k] = sets[k]
            plain = {k: v for k, v in sets.items() if k not in special}
            for k in list(plain) + list(expect):
                if k not in fields:
                    raise RowError("champ inconnu : %s" % k)
            for k, v in plain.items():
                try:
                    KINDS[fields[k][0]](v)
                except BadValue:
                    raise RowError("valeur invalide pour %s : %s" % (k, dumps(v)))
            if entity == "order" and not force:
                # another station's live lock stops its state and tracking writes
                holder = self.shop.orders[rid].get("lockedBy")
                if holder and holder != station:
                    current = {"lock": holder}
                    if "state" in plain or "stateQuiet" in plain:
                        current["state"] = fields["state"][1]()
                    if "tracking" in plain:
                        current["tracking"] = fields["tracking"][1]()
                    if len(current) > 1:
                        raise Conflict("verrouillée par %s" % holder, current)
            if not force:
                differing = [k for k, v in expect.items() if not self._expected(fields[k], v)]
                if differing:
                    current = {k: fields[k][1]() for k in list(plain) + list(expect) if k in fields}
                    # no message: the program words a conflict from `current` itself
                    return {"id": rid, "status": "conflict", "message": None, "current": current}
            snapshot = self._snapshot(entity, rid)
            try:
                for k, v in sorted(plain.items(), key=lambda kv: kv[0] == "categoryPosition"):
                    fields[k][2](KINDS[fields[k][0]](v) if fields[k][0] != "decimal" else v)
                for k, v in special.items():
                    getattr(self, "_" + k)(rid, v, force)
            except BaseException:
                self._restore(entity, rid, snapshot)
                raise
            self._applied(entity, rid, out_rows)
            return {"id": rid, "status": "ok", "message": None, "current": None}
        except Conflict as c:
            return {"id": rid, "status": "conflict", "message": c.args[0], "current": c.args[1]}
        except RowError as e:
            return {"id": rid, "status": "error", "message": e.args[0], "current": None}
        except BadValue:
            return {"id": rid, "status": "error", "message": "valeur invalide", "current": None}

    def _expected(self, field, value):
        kind, get = field[0], field[1]
        stored = get()
        if stored is None and kind != "json":
            return value is None
        if kind == "json":
            return _json_within(value, stored)
        return same(kind, value, stored)

    def _fields(self, entity, rid, station):
        s = self.shop
        missing = {"product": "produit", "order": "commande", "customer": "client", "category": "catégorie",
                   "group": "groupe"}[entity]
        table = {"product": s.products, "order": s.orders, "customer": s.customers, "category": s.categories,
                 "group": {g["id"]: g for g in s.groups}}[entity]
        if rid not in table:
            raise RowError("%s %d introuvable" % (missing, rid))
        if entity == "product":
            return self._product_fields(rid)
        if entity == "order":
            return self._order_fields(rid, station)
        if entity == "customer":
            return self._customer_fields(rid)
        if entity == "group":
            return self._group_fields(rid)
        return self._category_fields(rid)

    def _snapshot(self, entity, rid):
        import copy
        s = self.shop
        return copy.deepcopy({
            "product": lambda: (s.products.get(rid), s.flags.get(rid), s.extra.get(rid),
                                {k: v for k, v in s.texts.items() if k[0] == rid}, s.combos.get(rid),
                                s.images.get(rid), s.manufacturer_of.get(rid)),
            "order": lambda: s.orders.get(rid), "customer": lambda: s.customers.get(rid),
            "category": lambda: (s.categories.get(rid), {c: x["position"] for c, x in s.categories.items()}),
            "group": lambda: list(s.groups),
        }[entity]())

    def _restore(self, entity, rid, snap):
        s = self.shop
        if entity == "product":
            p, fl, ex, tx, co, im, ma = snap
            s._put_product(p)
            s.flags[rid] = fl or {}
            s.extra[rid] = ex or {}
            for k in [k for k in s.texts if k[0] == rid]:
                del s.texts[k]
            s.texts.update(tx)
            if co is not None:
                s.combos[rid] = co
            s.images[rid] = im or []
            s.manufacturer_of[rid] = ma
        elif entity == "order":
            s.orders[rid] = snap
        elif entity == "customer":
            s.customers[rid] = snap
        elif entity == "category":
            row, positions = snap
            s.categories[rid] = row
            for c, pos in positions.items():
                if c in s.categories and c != rid:
                    s.categories[c]["position"] = pos
        elif entity == "group":
            s.groups[:] = snap

    def _applied(self, entity, rid, out_rows):
        s = self.shop
        if entity == "product":
            s.touch_product(rid)
            out_rows.append(rid)
        elif entity == "group":
            pass  # groups have no change feed entry of their own
        else:
            s.record_change(entity, rid)

    # --- entry payloads -------------------------------------------------------

    def _forget(self, key, kind):
        """The id that a client key named, forgotten now; None when it named nothing of that kind."""
        s = self.shop
        hit = s.client_keys.get(key) if isinstance(key, str) else None
        if not hit or hit[0] != kind:
            return None
        del s.client_keys[key]
        return hit[1]

    def _product_create(self, rid, sets, out_rows):
        s = self.shop
        doc = sets["create"]
        if not isinstance(doc, dict):
            raise RowError("create : objet attendu")
        if doc.get("delete") is True:
            key = doc.get("clientKey")
            pid = self._forget(key, "product")
            if pid not in s.products:
                raise RowError("clientKey inconnu : %s" % dumps(key))
            s.delete("product", pid)
            return {"id": pid, "status": "ok", "message": None, "current": None}
        if rid != 0:
            raise RowError("une création porte l'id 0")
        key = doc.get("clientKey")
        if isinstance(key, str) and key in s.client_keys:
            # The same creation sent again (a batch whose answer was lost): nothing new.
            kind, known = s.client_keys[key]
            if kind != "product":
                raise RowError("clientKey déjà utilisé : %s" % key)
            if known in s.products:
                out_rows.append(known)
            return {"id": known, "status": "ok", "message": None, "current": None}
        values = {}
        src = doc.get("duplicateOf")
        if src is not None:
            if src not in s.products:
                raise RowError("produit %s introuvable" % dumps(src))
            base = dict(s.products[src])
            suffix = doc.get("nameSuffix") if isinstance(doc.get("nameSuffix"), str) else ""
            values = {k: base[k] for k in ("name", "categoryId", "category", "price", "wholesalePrice", "taxRate",
                                           "weight", "categoryIds")}
            values["name"] = base["name"] + suffix
            values["reference"] = doc.get("reference", base["reference"])
            values["quantity"] = 0
        else:
            if not isinstance(doc.get("name"), str) or not doc["name"]:
                raise RowError("create : nom absent")
            try:
                for k in ("price", "wholesalePrice", "weight"):
                    if k in doc:
                        values[k] = money(as_decimal(doc[k]))
                if "quantity" in doc:
                    values["quantity"] = as_int(doc["quantity"])
            except BadValue:
                raise RowError("create : valeur invalide")
            for k in ("name", "reference", "ean13"):
                if isinstance(doc.get(k), str):
                    values[k] = doc[k]
            cats = doc.get("categories")
            if isinstance(cats, list) and cats:
                bad = [c for c in cats if c not in s.categories]
                if bad:
                    raise RowError("catégorie %s introuvable" % dumps(bad[0]))
                values["categoryIds"] = sorted(set(cats))
                dc = doc.get("defaultCategory", cats[0])
                if dc not in s.categories:
                    raise RowError("catégorie %s introuvable" % dumps(dc))
                values["categoryId"] = dc
                values["category"] = s.categories[dc]["name"]
        values["active"] = doc.get("active") is True
        row = s.add("product", values)
        pid = row["id"]
        if isinstance(doc.get("manufacturer"), int):
            s.manufacturer_of[pid] = doc["manufacturer"]
        if src is not None and doc.get("images") is True:
            self._copy_images(pid, src)
            # the first copied image is the copy's cover, as its row serves it
            s.products[pid]["imageId"] = next((i["id"] for i in s.images.get(pid, []) if i["cover"]), 0)
            s.touch_product(pid)
        urls = doc.get("images")
        if isinstance(urls, list) and urls:
            self._images(pid, {"create": [{"url": u} for u in urls]}, True)
            s.touch_product(pid)
        if isinstance(key, str):
            s.client_keys[key] = ("product", pid)
        out_rows.append(pid)
        return {"id": pid, "status": "ok", "message": None, "current": None}

    def _entry_create(self, rid, doc, kind):
        s = self.shop
        if not isinstance(doc, dict):
            raise RowError("objet attendu")
        key = doc.get("clientKey")
        if kind == "category" and doc.get("delete") is True and doc.get("categoryId") is not None:
            # a category of the shop, deleted under a key of its own
            gone = doc["categoryId"]
            if gone not in s.categories:
                raise RowError("catégorie %s introuvable" % dumps(gone))
            self._forget(key, kind)
            s.delete("category", gone)
            for k in [k for k in s.cat_text_overrides if k[0] == gone]:
                del s.cat_text_overrides[k]
            return {"id": gone, "status": "ok", "message": None, "current": None}
        if doc.get("delete") is True:
            gone = self._forget(key, kind)
            if gone is None:
                raise RowError("clientKey inconnu : %s" % dumps(key))
            if kind == "category":
                s.delete("category", gone)
            else:
                s.groups[:] = [g for g in s.groups if g["id"] != gone]
            return {"id": gone, "status": "ok", "message": None, "current": None}
        known = s.client_keys.get(key) if isinstance(key, str) else None
        if known and known[0] == kind:
            # sent again (a retry): what the key made is there already
            return {"id": known[1], "status": "ok", "message": None, "current": None}
        name = doc.get("name")
        if not isinstance(name, str) or not name:
            raise RowError("nom absent")
        if kind == "category":
            parent = doc.get("parentId", doc.get("parent", 2))
            if parent not in s.categories:
                raise RowError("catégorie parente %s introuvable" % dumps(parent))
            cid = max(s.categories) + 1
            s.categories[cid] = {"id": cid, "parentId": parent, "name": name,
                                 "depth": s.categories[parent]["depth"] + 1,
                                 "position": sum(1 for c in s.categories.values() if c["parentId"] == parent),
                                 "active": doc.get("active", True) is True, "isRoot": False}
            s.cat_order.append(cid)
            texts = doc.get("texts")
            if isinstance(texts, dict):
                # a deleted category brought back with the texts it had
                for lang, vals in texts.items():
                    if lang.isdigit() and isinstance(vals, dict):
                        s.cat_text_overrides[(cid, int(lang))] = {k: v for k, v in vals.items() if isinstance(v, str)}
            s.record_change("category", cid)
            new = cid
        else:
            new = max(g["id"] for g in s.groups) + 1
            try:
                red = format(as_decimal(doc.get("reduction", "0")).quantize(as_decimal("0.01")), "f")
            except BadValue:
                raise RowError("réduction invalide")
            s.groups.append({"id": new, "name": name, "reduction": red,
                             "taxIncluded": doc.get("taxIncluded", True) is True,
                             "showPrices": doc.get("showPrices", True) is True, "system": False})
        if isinstance(key, str):
            s.client_keys[key] = (kind, new)
        return {"id": new, "status": "ok", "message": None, "current": None}

    def _cart_rule(self, rid, sets):
        s = self.shop
        if "cartRuleDelete" not in sets:
            raise RowError("champ inconnu : %s" % ", ".join(sets))
        rule = next((c for c in s.cart_rules if c["id"] == rid), None)
        if rule is None:
            raise RowError("code promo %d introuvable" % rid)
        if rule["orders"]:
            return {"id": rid, "status": "conflict", "message": "code utilisé par %d commandes" % rule["orders"],
                    "current": {"cartRuleDelete": rule["orders"]}}
        # the module checks again that the code has expired: no end, or an end still to come, keeps it
        to = rule.get("to") if isinstance(rule.get("to"), str) else ""
        if to == "" or to.startswith("0000") or to >= time.strftime("%Y-%m-%d %H:%M:%S"):
            return {"id": rid, "status": "conflict", "message": "code encore valide jusqu'au %s" % (to or "—"),
                    "current": {"cartRuleDelete": to}}
        s.cart_rules.remove(rule)
        return {"id": rid, "status": "ok", "message": None, "current": None}

    def _images(self, pid, payload, force):
        s = self.shop
        if not isinstance(payload, dict):
            raise RowError("images : objet attendu")
        imgs = s.images.setdefault(pid, [])
        if isinstance(payload.get("create"), list):
            for item in payload["create"]:
                key = item.get("clientKey") if isinstance(item, dict) else None
                if isinstance(key, str) and key in s.client_keys:
                    continue  # sent again: made already
                src = item.get("fromProduct") if isinstance(item, dict) else None
                if src is not None:
                    if src not in s.products:
                        raise RowError("produit %s introuvable" % dumps(src))
                    made = self._copy_images(pid, src)
                else:
                    made = [self._new_image(pid)]
                if isinstance(key, str):
                    s.client_keys[key] = ("image", made if src is not None else made[0])
        elif isinstance(payload.get("delete"), list):
            for key in payload["delete"]:
                gone = self._forget(key, "image")
                gone = set(gone) if isinstance(gone, list) else {gone}
                imgs[:] = [i for i in imgs if i["id"] not in gone]
                for iid in gone:
                    s.image_owner.pop(iid, None)
                    s.copied_from.pop(iid, None)
        else:
            raise RowError("images : create ou delete attendu")
        p = s.products[pid]
        cover = next((i["id"] for i in imgs if i["cover"]), imgs[0]["id"] if imgs else 0)
        p["imageId"] = cover

    def _new_image(self, pid):
        s = self.shop
        imgs = s.images.setdefault(pid, [])
        iid = s.next_image
        s.next_image += 1
        imgs.append({"id": iid, "productId": pid, "position": len(imgs) + 1, "cover": not imgs})
        s.image_owner[iid] = pid
        return iid

    def _copy_images(self, pid, src):
        """Appends the images of `src` that `pid` did not already get from it; their new ids."""
        s = self.shop
        had = {s.copied_from[i["id"]] for i in s.images.get(pid, []) if i["id"] in s.copied_from}
        made = []
        for img in list(s.images.get(src, [])):
            if img["id"] in had:
                continue
            iid = self._new_image(pid)
            s.copied_from[iid] = img["id"]
            made.append(iid)
        return made

    def _combinations(self, pid, payload, force):
        s = self.shop
        if not isinstance(payload, dict):
            raise RowError("combinations : objet attendu")
        combos = s.combos.setdefault(pid, [])
        kinds = {"reference": "text", "ean13": "text", "priceImpact": "decimal", "quantity": "int",
                 "default": "bool", "attributeIds": "ids", "imageIds": "ids"}
        if isinstance(payload.get("update"), list):
            for u in payload["update"]:
                c = next((x for x in combos if isinstance(u, dict) and x["id"] == u.get("id")), None)
                if c is None:
                    raise RowError("déclinaison %s introuvable" % dumps(u.get("id") if isinstance(u, dict) else u))
                exp = u.get("expect") if isinstance(u.get("expect"), dict) else {}
                if not force:
                    for k, v in exp.items():
                        if k in kinds and not same(kinds[k], v, c[k]):
                            raise Conflict("déclinaison %d modifiée entre-temps" % c["id"],
                                           {"combinations": [dict(x) for x in combos]})
                for k, v in (u.get("set") or {}).items():
                    if k in kinds:
                        try:
                            val = KINDS[kinds[k]](v)
                        except BadValue:
                            raise RowError("valeur invalide pour %s : %s" % (k, dumps(v)))
                        c[k] = money(val) if kinds[k] == "decimal" else val
        elif isinstance(payload.get("create"), list):
            for item in payload["create"]:
                if not isinstance(item, dict):
                    raise RowError("combinations : objet attendu")
                if isinstance(item.get("clientKey"), str) and item["clientKey"] in s.client_keys:
                    continue  # sent again: made already
                cid = s.next_combo
                s.next_combo += 1
                combos.append({"id": cid, "productId": pid, "reference": str(item.get("reference", "")),
                               "ean13": str(item.get("ean13", "")),
                               "priceImpact": money(as_decimal(item.get("priceImpact", "0"))),
                               "quantity": item.get("quantity", 0) if isinstance(item.get("quantity"), int) else 0,
                               "default": not combos, "attributeIds": [a for a in item.get("attributeIds", [])
                                                                       if isinstance(a, int)],
                               "imageIds": []})
                if item.get("default") is True:
                    # one default per product, as the shop keeps it
                    for c in combos:
                        c["default"] = c["id"] == cid
                if isinstance(item.get("clientKey"), str):
                    s.client_keys[item["clientKey"]] = ("combination", cid)
        elif isinstance(payload.get("delete"), list):
            for key in payload["delete"]:
                gone = self._forget(key, "combination")
                combos[:] = [c for c in combos if c["id"] != gone]
        else:
            raise RowError("combinations : update, create ou delete attendu")

    def _specificPrice(self, pid, doc, force):
        s = self.shop
        if not isinstance(doc, dict):
            raise RowError("specificPrice : objet attendu")
        key = doc.get("clientKey")
        if doc.get("delete") is True:
            gone = self._forget(key, "specificPrice")
            s.specific_prices[:] = [p for p in s.specific_prices if p["id"] != gone]
            return
        if isinstance(doc.get("update"), dict):
            return self._redate(pid, key, doc, force)
        if isinstance(key, str) and key in s.client_keys:
            return  # a creation sent again (a retried batch) creates nothing more
        try:
            # stored as the shop's columns hold them: six decimals
            reduction = money(as_decimal(doc.get("reduction", "0")))
            fixed = money(as_decimal(doc.get("fixedPrice", "-1")))
        except BadValue:
            raise RowError("specificPrice : valeur invalide")
        spid = s.next_sp
        s.next_sp += 1
        s.specific_prices.append({
            "id": spid, "productId": doc.get("productId", pid) if isinstance(doc.get("productId"), int) else pid,
            "reduction": reduction, "reductionType": str(doc.get("reductionType", "percentage")),
            "reductionTax": doc.get("reductionTax", True) is True, "fixedPrice": fixed,
            "from": str(doc.get("from", "")), "to": str(doc.get("to", "")),
            "groupId": doc.get("groupId", 0) if isinstance(doc.get("groupId"), int) else 0,
            "countryId": doc.get("countryId", 0) if isinstance(doc.get("countryId"), int) else 0,
            "fromQuantity": doc.get("fromQuantity", 1) if isinstance(doc.get("fromQuantity"), int) else 1,
            "campaign": doc.get("campaign") if isinstance(doc.get("campaign"), str) else None,
            "clientKey": key if isinstance(key, str) else None, "spec": dumps(doc)})
        if isinstance(key, str):
            s.client_keys[key] = ("specificPrice", spid)


    def _redate(self, pid, key, doc, force):
        """{clientKey, update: {from, to}, expect: {from, to}}: moves the price while it still has `expect`."""
        s = self.shop
        hit = s.client_keys.get(key) if isinstance(key, str) else None
        price = next((p for p in s.specific_prices if hit and hit[0] == "specificPrice" and p["id"] == hit[1]), None)
        if price is None or price["productId"] != pid:
            raise RowError("prix spécifique introuvable : %s" % dumps(key))
        update = doc["update"]
        if not all(isinstance(update.get(k), str) for k in ("from", "to")):
            raise RowError("specificPrice : update.from et update.to attendus")
        expect = doc.get("expect") if isinstance(doc.get("expect"), dict) else {}
        current = {"from": price["from"], "to": price["to"]}
        if not force and any(k in expect and expect[k] != current[k] for k in ("from", "to")):
            # no message: the program words a conflict from `current` itself
            raise Conflict(None, {"specificPrice": current})
        price["from"], price["to"] = update["from"], update["to"]
        try:
            spec = json.loads(price["spec"]) if isinstance(price.get("spec"), str) else None
        except ValueError:
            spec = None
        if isinstance(spec, dict):
            spec["from"], spec["to"] = update["from"], update["to"]
            price["spec"] = dumps(spec)


class Conflict(Exception):
    pass


def _json_within(expected, stored):
    """An expected JSON snapshot matches when each of its leaves equals the stored one."""
    if isinstance(expected, dict):
        return isinstance(stored, dict) and all(k in stored and _json_within(v, stored[k])
                                                for k, v in expected.items())
    return expected == stored
