#!/usr/bin/env python3
"""Fills a real PrestaShop 8.2.1 (../shared/realshop) through its own tables.

    generate.py SHOPDIR [--seed S] [--products N] [--orders N] [--customers N] [--categories N]

Everything is made by INSERT … SELECT over MariaDB's sequence tables (seq_1_to_N), the
values drawn from CRC32 of the seed, the row and a salt, so the same seed and counts give
the same rows. Earlier generated rows (ids above the bases below) are removed first, so a
run can be repeated; the installer's demo data (ids below the bases) is kept.
One product in five has combinations (sizes × colours of the demo's attribute groups),
every product has its product_shop, product_lang in every language of the shop, a
stock_available row per product and combination and its category_product rows; every
customer an address and a group; every order a cart, its lines (order_detail with their
taxes), its history, its carrier row and, in a state that makes one, its invoice and payment.
Images are left out (no files behind them). The categories' nested set is rebuilt by
PrestaShop's own Category::regenerateEntireNtree(). Then PrestaShop is asked for some of the
rows: the Webservice for products, an order, a customer and a combination, the front office
for the products' pages (their name on the page).
"""

import argparse
import base64
import json
import os
import re
import subprocess
import sys
import time
import urllib.error
import urllib.request

# Generated ids start above these; the demo data stays below them.
BASE = 1000

NOUNS = ["Chaise", "Table", "Lampe", "Tasse", "Coussin", "Affiche", "Carnet", "Sac", "Bol", "Vase",
         "Plaid", "Tapis", "Miroir", "Panier", "Horloge", "Bougie", "Cadre", "Étagère", "Théière", "Pull"]
NOUNS_ASCII = ["chaise", "table", "lampe", "tasse", "coussin", "affiche", "carnet", "sac", "bol", "vase",
               "plaid", "tapis", "miroir", "panier", "horloge", "bougie", "cadre", "etagere", "theiere", "pull"]
ADJECTIVES = ["rouge", "bleu", "en chêne", "en lin", "vintage", "scandinave", "brodé", "d'été", "en grès",
              "100% coton", "L'Atelier", "XL", "mat", "doré", "pliable", "artisanal"]
ADJECTIVES_ASCII = ["rouge", "bleu", "en-chene", "en-lin", "vintage", "scandinave", "brode", "d-ete", "en-gres",
                    "100-coton", "l-atelier", "xl", "mat", "dore", "pliable", "artisanal"]
SENTENCES = ["Fabriqué en France dans un atelier familial.", "Matière douce et résistante, facile d'entretien.",
             "Idéal pour un salon lumineux ou une chambre d'amis.", "Chaque pièce est unique : de légères variations sont possibles.",
             "Livré dans un emballage recyclé.", "Lavable en machine à 30 °C.", "Dimensions indiquées à ±2 cm près.",
             "Un cadeau « coup de cœur » pour toutes les occasions."]
CATEGORY_WORDS = ["Maison", "Cuisine", "Jardin", "Déco", "Linge", "Papeterie", "Luminaires", "Rangement",
                  "Textile", "Art de la table", "Enfants", "Bureau"]
CATEGORY_ASCII = ["maison", "cuisine", "jardin", "deco", "linge", "papeterie", "luminaires", "rangement",
                  "textile", "art-de-la-table", "enfants", "bureau"]
FIRSTNAMES = ["Camille", "Léa", "Hugo", "Chloé", "Lucas", "Manon", "Louis", "Inès", "Jules", "Zoé", "Éloïse", "Noé"]
LASTNAMES = ["Martin", "Bernard", "Dubois", "Thomas", "Robert", "Richard", "Petit", "Durand", "Leroy", "Moreau",
             "D'Artois", "Lefèvre"]
CITIES = [("Paris", "75011"), ("Lyon", "69003"), ("Marseille", "13001"), ("Lille", "59000"), ("Nantes", "44000"),
          ("Bordeaux", "33000"), ("Rennes", "35000"), ("Strasbourg", "67000")]
STREETS = ["rue de la Paix", "avenue Jean Jaurès", "boulevard Voltaire", "rue des Écoles", "place du Marché"]
# The demo's attribute groups: sizes 1–4 (group 1), colours 5–18 (group 2).
SIZES = 4
COLOURS = (5, 14)
# Final order states drawn, as the fake shop draws them (PrestaShop's ids).
STATES = [2, 3, 4, 5, 5, 5, 5, 6, 7, 1, 8]


def q(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


class Gen:
    def __init__(self, a, keywords=True, french_taxes=False):
        self.a = a
        self.seed = a.seed
        self.keywords = keywords
        self.french_taxes = french_taxes

    def h(self, salt, *exprs):
        """A deterministic 32-bit draw for this row (CRC32 of seed, salt and the row's keys)."""
        parts = ", ':', ".join(str(e) for e in exprs)
        return "CAST(CRC32(CONCAT('%d:%s:', %s)) AS SIGNED)" % (self.seed, salt, parts)

    def pick(self, salt, values, *exprs):
        """One of the values, drawn; numbers come back as numbers (ELT gives text)."""
        elt = "ELT(1 + %s %% %d, %s)" % (self.h(salt, *exprs), len(values), ", ".join(
            q(v) if isinstance(v, str) else str(v) for v in values))
        if all(isinstance(v, int) for v in values):
            return "CAST(%s AS SIGNED)" % elt
        if all(isinstance(v, float) for v in values):
            return "CAST(%s AS DECIMAL(20,6))" % elt
        return elt

    def sql(self):
        a, h, pick = self.a, self.h, self.pick
        NP, NO, NC, NK = a.products, a.orders, a.customers, a.categories
        B = BASE
        out = []
        w = out.append
        # PrestaShop 9 dropped the keywords of the product and category texts.
        mk_col, mk_val = ("meta_keywords, ", "'', ") if self.keywords else ("", "")
        w("SET SESSION unique_checks = 0, foreign_key_checks = 0;")
        # The work tables are MEMORY ones, some larger than the default 16 MB.
        w("SET SESSION max_heap_table_size = 1024 * 1024 * 1024, tmp_table_size = 1024 * 1024 * 1024;")
        # --- remove what an earlier run made ---
        for table, col in [("product", "id_product"), ("product_shop", "id_product"), ("product_lang", "id_product"),
                           ("stock_available", "id_product"), ("category_product", "id_product"),
                           ("product_attribute", "id_product"), ("product_attribute_shop", "id_product"),
                           ("product_attribute_combination", "id_product_attribute"),
                           ("specific_price", "id_product"), ("category", "id_category"),
                           ("category_lang", "id_category"), ("category_shop", "id_category"),
                           ("category_group", "id_category"), ("customer", "id_customer"),
                           ("customer_group", "id_customer"), ("address", "id_customer"), ("cart", "id_cart"),
                           ("orders", "id_order"), ("order_detail", "id_order"), ("order_history", "id_order"),
                           ("order_invoice", "id_order"), ("order_carrier", "id_order"),
                           ("order_invoice_payment", "id_order"), ("order_payment", "id_order_payment"),
                           ("order_detail_tax", "id_order_detail")]:
            w("DELETE FROM ps_%s WHERE %s > %d;" % (table, col, B))
        w("DROP TABLE IF EXISTS kvrgen_p, kvrgen_pa, kvrgen_def, kvrgen_o, kvrgen_line, kvrgen_tax, kvrgen_sum, kvrgen_doc;")

        # --- categories: flat under Accueil (2) ---
        w("""INSERT INTO ps_category (id_category, id_parent, id_shop_default, level_depth, nleft, nright, active,
  date_add, date_upd, position, is_root_category)
SELECT %d + seq, 2, 1, 2, 0, 0, %s <> 0, '2020-01-01', '2020-01-01', 2 + seq, 0 FROM seq_1_to_%d;"""
          % (B, h("cact", "seq") + " % 20", NK))
        w("""INSERT INTO ps_category_lang (id_category, id_shop, id_lang, name, description, additional_description,
  link_rewrite, meta_title, %smeta_description)
SELECT %d + seq, 1, l.id_lang, CONCAT(%s, ' ', seq), '', '', CONCAT(%s, '-', seq), '', %s''
FROM seq_1_to_%d JOIN ps_lang l;""" % (mk_col, B, pick("cw", CATEGORY_WORDS, "seq"), pick("cw", CATEGORY_ASCII, "seq"),
                                      mk_val, NK))
        w("INSERT INTO ps_category_shop (id_category, id_shop, position) SELECT %d + seq, 1, 2 + seq FROM seq_1_to_%d;"
          % (B, NK))
        w("""INSERT INTO ps_category_group (id_category, id_group)
SELECT %d + s.seq, g.id_group FROM seq_1_to_%d s JOIN ps_group g;""" % (B, NK))

        # --- products ---
        pid = "(%d + seq)" % B
        combo = "(seq % 5 = 0)"
        price = "ROUND((100 + %s %% 49900) / 100, 6)" % h("price", "seq")
        tax = pick("tax", [1, 1, 1, 1, 2, 3], "seq")
        w("""CREATE TABLE kvrgen_p ENGINE=MEMORY AS SELECT seq, %s AS id_product, %s AS has_combos,
  %d + 1 + %s %% %d AS id_category, %d + 1 + %s %% %d AS id_category2, %s AS price,
  %s AS id_tax_rules_group, %s AS id_manufacturer, %s <> 0 AS active,
  '2020-01-01' + INTERVAL %s %% 157680000 SECOND AS date_add,
  CONCAT('3', LPAD(%s %% 1000000, 6, '0'), LPAD(%s %% 1000000, 6, '0')) AS ean13,
  %s AS noun, %s AS adj, %s AS s1, %s AS s2, %s AS s3,
  -5 + %s %% 306 AS quantity
FROM seq_1_to_%d;""" % (
            pid, combo, B, h("cat", "seq"), NK, B, h("cat2", "seq"), NK, price, tax,
            pick("man", [0, 0, 1, 2], "seq"), h("act", "seq") + " % 10",
            h("date", "seq"), h("ean1", "seq"), h("ean2", "seq"),
            "1 + %s %% %d" % (h("noun", "seq"), len(NOUNS)), "1 + %s %% %d" % (h("adj", "seq"), len(ADJECTIVES)),
            *["1 + %s %% %d" % (h(k, "seq"), len(SENTENCES)) for k in ("s1", "s2", "s3")],
            h("qty", "seq"), NP))
        # Combinations: sizes × colours, the first the default.
        w("""CREATE TABLE kvrgen_pa ENGINE=MEMORY AS
SELECT %d + ROW_NUMBER() OVER (ORDER BY p.id_product, s.seq, c.seq) AS id_product_attribute,
  p.id_product, s.seq AS size, c.seq AS colour_n, (s.seq = 1 AND c.seq = 1) AS is_default,
  %d + (%s + c.seq) %% %d AS colour, ROUND((%s %% 701 - 200) / 100, 6) AS price_impact,
  %s %% 41 AS quantity
FROM kvrgen_p p JOIN seq_1_to_%d s JOIN seq_1_to_3 c
WHERE p.has_combos AND s.seq <= 1 + %s %% %d AND c.seq <= 1 + %s %% 3;""" % (
            B, COLOURS[0], h("col", "p.id_product"), COLOURS[1], h("pi", "p.id_product", "s.seq", "c.seq"),
            h("cq", "p.id_product", "s.seq", "c.seq"), SIZES, h("ns", "p.id_product"), SIZES, h("nc", "p.id_product")))
        w("ALTER TABLE kvrgen_pa ADD PRIMARY KEY (id_product_attribute), ADD KEY (id_product, is_default);")
        w("ALTER TABLE kvrgen_p ADD PRIMARY KEY (id_product);")
        w("""UPDATE kvrgen_p p JOIN (SELECT id_product, SUM(quantity) q FROM kvrgen_pa GROUP BY id_product) c
  USING (id_product) SET p.quantity = c.q;""")
        w("""CREATE TABLE kvrgen_def ENGINE=MEMORY AS SELECT id_product, id_product_attribute FROM kvrgen_pa
WHERE is_default;""")
        w("ALTER TABLE kvrgen_def ADD PRIMARY KEY (id_product);")

        common = """p.id_category, p.id_tax_rules_group, 0, 0, 0.000000, 1, 0, 0, p.price,
  ROUND(p.price * (30 + CRC32(CONCAT('%d:whole:', p.seq)) %% 41) / 100, 6), '', 0.000000, 0.000000, 0.000000,
  0, 0, 0, p.active, '301-category', 0, 1, '0000-00-00', 0, 'new', 1, 0, 'both',
  IFNULL(d.id_product_attribute, 0), 0, p.date_add, p.date_add + INTERVAL CRC32(CONCAT('%d:upd:', p.seq)) %% 31536000 SECOND, 3""" % (
            self.seed, self.seed)
        w("""INSERT INTO ps_product (id_product, id_supplier, id_manufacturer, id_shop_default, id_category_default,
  id_tax_rules_group, on_sale, online_only, ecotax, minimal_quantity, low_stock_threshold, low_stock_alert, price,
  wholesale_price, unity, unit_price, unit_price_ratio, additional_shipping_cost, customizable, uploadable_files,
  text_fields, active, redirect_type, id_type_redirected, available_for_order, available_date, show_condition,
  `condition`, show_price, indexed, visibility, cache_default_attribute, advanced_stock_management, date_add,
  date_upd, pack_stock_type, ean13, isbn, upc, mpn, quantity, reference, supplier_reference, location, width,
  height, depth, weight, out_of_stock, additional_delivery_times, quantity_discount, cache_is_pack,
  cache_has_attachments, is_virtual, state, product_type)
SELECT p.id_product, 0, p.id_manufacturer, 1, %s,
  IF(p.seq %% 50 = 0, '', p.ean13), '', '', '', p.quantity, CONCAT('GEN-', LPAD(p.seq, 6, '0')), '', '', 0, 0, 0,
  ROUND((CRC32(CONCAT('%d:w:', p.seq)) %% 5000) / 1000, 6), 2, 1, 0, 0, 0, 0, 1,
  IF(p.has_combos, 'combinations', 'standard')
FROM kvrgen_p p LEFT JOIN kvrgen_def d USING (id_product);""" % (common, self.seed))
        w("""INSERT INTO ps_product_shop (id_product, id_shop, id_category_default, id_tax_rules_group, on_sale,
  online_only, ecotax, minimal_quantity, low_stock_threshold, low_stock_alert, price, wholesale_price, unity,
  unit_price, unit_price_ratio, additional_shipping_cost, customizable, uploadable_files, text_fields, active,
  redirect_type, id_type_redirected, available_for_order, available_date, show_condition, `condition`, show_price,
  indexed, visibility, cache_default_attribute, advanced_stock_management, date_add, date_upd, pack_stock_type)
SELECT p.id_product, 1, %s FROM kvrgen_p p LEFT JOIN kvrgen_def d USING (id_product);""" % common)
        sentence = "ELT(p.%%s, %s)" % ", ".join(q(v) for v in SENTENCES)
        nouns = "ELT(p.noun, %s)" % ", ".join(q(v) for v in NOUNS)
        nouns_a = "ELT(p.noun, %s)" % ", ".join(q(v) for v in NOUNS_ASCII)
        adjs = "ELT(p.adj, %s)" % ", ".join(q(v) for v in ADJECTIVES)
        adjs_a = "ELT(p.adj, %s)" % ", ".join(q(v) for v in ADJECTIVES_ASCII)
        w("""INSERT INTO ps_product_lang (id_product, id_shop, id_lang, description, description_short, link_rewrite,
  meta_description, %smeta_title, name, available_now, available_later, delivery_in_stock,
  delivery_out_stock)
SELECT p.id_product, 1, l.id_lang, CONCAT('<p>', %s, ' ', %s, '. ', %s, ' ', %s, ' ', %s, '</p>'),
  CONCAT('<p>', %s, '</p>'), CONCAT(%s, '-', %s, '-', p.seq), '', %s'', CONCAT(%s, ' ', %s, ' ', p.seq),
  '', '', '', ''
FROM kvrgen_p p JOIN ps_lang l;""" % (mk_col, nouns, adjs, sentence % "s1", sentence % "s2", sentence % "s3",
                                    sentence % "s1", nouns_a, adjs_a, mk_val, nouns, adjs))
        # Home, the default category and a second one, each product last in each.
        w("""INSERT IGNORE INTO ps_category_product (id_category, id_product, position)
SELECT c, id_product, ROW_NUMBER() OVER (PARTITION BY c ORDER BY id_product) + 100 FROM (
  SELECT 2 AS c, id_product FROM kvrgen_p UNION ALL SELECT id_category, id_product FROM kvrgen_p
  UNION ALL SELECT id_category2, id_product FROM kvrgen_p WHERE id_category2 <> id_category) x;""")
        w("""INSERT INTO ps_product_attribute (id_product_attribute, id_product, reference, supplier_reference, ean13,
  isbn, upc, mpn, wholesale_price, price, ecotax, weight, unit_price_impact, default_on, minimal_quantity,
  low_stock_threshold, low_stock_alert, available_date)
SELECT a.id_product_attribute, a.id_product, CONCAT('GEN-', LPAD(a.id_product - %d, 6, '0'), '-', a.size, '-', a.colour),
  '', '', '', '', '', 0, a.price_impact, 0, 0, 0, IF(a.is_default, 1, NULL), 1, NULL, 0, '0000-00-00'
FROM kvrgen_pa a;""" % B)
        w("""INSERT INTO ps_product_attribute_shop (id_product, id_product_attribute, id_shop, wholesale_price, price,
  ecotax, weight, unit_price_impact, default_on, minimal_quantity, low_stock_threshold, low_stock_alert,
  available_date)
SELECT a.id_product, a.id_product_attribute, 1, 0, a.price_impact, 0, 0, 0, IF(a.is_default, 1, NULL), 1, NULL,
  0, '0000-00-00' FROM kvrgen_pa a;""")
        w("""INSERT INTO ps_product_attribute_combination (id_attribute, id_product_attribute)
SELECT a.size, a.id_product_attribute FROM kvrgen_pa a
UNION ALL SELECT a.colour, a.id_product_attribute FROM kvrgen_pa a;""")
        w("""INSERT INTO ps_stock_available (id_product, id_product_attribute, id_shop, id_shop_group, quantity,
  physical_quantity, reserved_quantity, depends_on_stock, out_of_stock, location)
SELECT id_product, 0 AS id_product_attribute, 1, 0, quantity, quantity, 0, 0, 2, '' FROM kvrgen_p
UNION ALL SELECT id_product, id_product_attribute, 1, 0, quantity, quantity, 0, 0, 2, '' FROM kvrgen_pa
ORDER BY id_product, id_product_attribute;""")
        # A promotion on one product in seventeen: a tenth off, some of them for a period.
        w("""INSERT INTO ps_specific_price (id_specific_price_rule, id_cart, id_product, id_shop, id_shop_group,
  id_currency, id_country, id_group, id_customer, id_product_attribute, price, from_quantity, reduction,
  reduction_tax, reduction_type, `from`, `to`)
SELECT 0, 0, id_product, 0, 0, 0, 0, 0, 0, 0, -1, 1, 0.100000, 1, 'percentage',
  IF(seq % 2, '0000-00-00 00:00:00', '2026-06-01 00:00:00'), IF(seq % 2, '0000-00-00 00:00:00', '2027-06-30 23:59:59')
FROM kvrgen_p WHERE seq % 17 = 0 ORDER BY id_product;""")

        # --- customers, one address each ---
        cid = "(%d + seq)" % B
        since = "'2018-01-01' + INTERVAL %s %% 94608000 SECOND" % h("since", "seq")
        w("""INSERT INTO ps_customer (id_customer, id_shop_group, id_shop, id_gender, id_default_group, id_lang,
  id_risk, company, siret, ape, firstname, lastname, email, passwd, last_passwd_gen, birthday, newsletter,
  ip_registration_newsletter, newsletter_date_add, optin, website, outstanding_allow_amount, show_public_prices,
  max_payment_days, secure_key, note, active, is_guest, deleted, date_add, date_upd, reset_password_token,
  reset_password_validity)
SELECT %s, 1, 1, 1 + %s %% 2, 3, 1, 0, %s, '', '', %s, %s, CONCAT('client', %s, '@exemple.test'), %s,
  '2021-01-01', '1980-01-01' + INTERVAL %s %% 12000 DAY, %s < 4, '', NULL, 0, '', 0, 0, 0,
  MD5(CONCAT('%d:key:', seq)), '', %s <> 0, %s = 0, 0, %s, %s, '', '0000-00-00 00:00:00'
FROM seq_1_to_%d;""" % (
            cid, h("g", "seq"), pick("co", ["", "", "", "SARL L'Épicerie", "Café_Central", "100% Bio SAS"], "seq"),
            pick("fn", FIRSTNAMES, "seq"), pick("ln", LASTNAMES, "seq"), cid, "(SELECT passwd FROM ps_customer WHERE id_customer = 2)", h("bd", "seq"),
            h("nl", "seq") + " % 10", self.seed, h("ca", "seq") + " % 20", h("gu", "seq") + " % 10", since, since, NC))
        w("INSERT INTO ps_customer_group (id_customer, id_group) SELECT %s, 3 FROM seq_1_to_%d;" % (cid, NC))
        city = "1 + %s %% %d" % (h("city", "seq"), len(CITIES))
        w("""INSERT INTO ps_address (id_address, id_country, id_state, id_customer, id_manufacturer, id_supplier,
  id_warehouse, alias, company, lastname, firstname, address1, address2, postcode, city, other, phone,
  phone_mobile, vat_number, dni, date_add, date_upd, active, deleted)
SELECT %s, 8, 0, c.id_customer, 0, 0, 0, 'Mon adresse', c.company, c.lastname, c.firstname,
  CONCAT(1 + %s %% 200, ' ', %s), '', ELT(%s, %s), ELT(%s, %s), '', CONCAT('06', LPAD(%s %% 100000000, 8, '0')),
  '', '', '', c.date_add, c.date_add, 1, 0
FROM seq_1_to_%d JOIN ps_customer c ON c.id_customer = %s;""" % (
            cid, h("no", "seq"), pick("st", STREETS, "seq"), city, ", ".join(q(c[1]) for c in CITIES), city,
            ", ".join(q(c[0]) for c in CITIES), h("ph", "seq"), NC, cid))

        # --- orders ---
        oid = "(%d + o.seq)" % B
        span = int(4.5 * 365 * 86400)
        w("""CREATE TABLE kvrgen_o ENGINE=MEMORY AS SELECT o.seq, %s AS id_order, %d + 1 + %s %% %d AS id_customer,
  '2021-01-01' + INTERVAL (o.seq * %d DIV %d + %s %% 3600) SECOND AS date_add, %s AS state,
  %s AS carrier, %s AS payment_n, %s AS shipping, 1 + %s %% 4 AS nlines
FROM seq_1_to_%d o;""" % (
            oid, B, h("oc", "o.seq"), NC, span, NO, h("od", "o.seq"), pick("os", STATES, "o.seq"),
            pick("ocar", [2, 2, 3, 4], "o.seq"), "1 + %s %% 3" % h("op", "o.seq"), pick("osh", [0.0, 4.9, 6.9], "o.seq"),
            h("on", "o.seq"), NO))
        w("ALTER TABLE kvrgen_o ADD PRIMARY KEY (id_order);")
        # Lines: a product drawn among the generated ones, its default combination if it has some.
        w("""CREATE TABLE kvrgen_line ENGINE=MEMORY AS
SELECT %d + ROW_NUMBER() OVER (ORDER BY o.id_order, k.seq) AS id_order_detail, o.id_order, k.seq AS k,
  %d + 1 + %s %% %d AS product_id, 1 + %s %% 3 AS qty
FROM kvrgen_o o JOIN seq_1_to_4 k WHERE k.seq <= o.nlines;""" % (
            B, B, h("lp", "o.id_order", "k.seq"), NP, h("lq", "o.id_order", "k.seq")))
        w("ALTER TABLE kvrgen_line ADD PRIMARY KEY (id_order_detail), ADD KEY (id_order);")
        if self.french_taxes:
            # A shop whose tax rules are another country's (PrestaShop 9's dump: Ukraine's) gets
            # France's in the three groups the products draw: 20 %, 10 % and 5.5 %.
            for group, rate in ((1, "20.000"), (2, "10.000"), (3, "5.500")):
                w("""INSERT INTO ps_tax (rate, active, deleted) SELECT %s, 1, 0 FROM DUAL WHERE NOT EXISTS
  (SELECT 1 FROM ps_tax_lang WHERE name = 'TVA FR %s%%');""" % (rate, rate.rstrip("0").rstrip(".")))
                w("""INSERT INTO ps_tax_lang (id_tax, id_lang, name) SELECT t.id_tax, l.id_lang, 'TVA FR %s%%'
  FROM ps_tax t JOIN ps_lang l WHERE t.id_tax = (SELECT MAX(id_tax) FROM ps_tax)
  AND NOT EXISTS (SELECT 1 FROM ps_tax_lang WHERE name = 'TVA FR %s%%');""" % ((rate.rstrip("0").rstrip("."),) * 2))
                w("DELETE FROM ps_tax_rule WHERE id_tax_rules_group = %d AND id_country = 8;" % group)
                w("""INSERT INTO ps_tax_rule (id_tax_rules_group, id_country, id_state, zipcode_from, zipcode_to, id_tax,
  behavior, description) SELECT %d, 8, 0, '0', '0', id_tax, 0, '' FROM ps_tax_lang
  WHERE name = 'TVA FR %s%%' LIMIT 1;""" % (group, rate.rstrip("0").rstrip(".")))
        w("""CREATE TABLE kvrgen_tax ENGINE=MEMORY AS SELECT r.id_tax_rules_group, t.id_tax, t.rate FROM ps_tax_rule r
JOIN ps_tax t USING (id_tax) WHERE r.id_country = 8 AND r.id_state = 0;""")
        w("""CREATE TABLE kvrgen_sum ENGINE=MEMORY AS SELECT l.id_order,
  SUM(ROUND(p.price + IFNULL(a.price, 0), 6) * l.qty) AS excl,
  SUM(ROUND((p.price + IFNULL(a.price, 0)) * (1 + t.rate / 100), 6) * l.qty) AS incl,
  SUM(l.qty) AS items, SUM(p.weight * l.qty) AS weight
FROM kvrgen_line l JOIN ps_product p ON p.id_product = l.product_id
LEFT JOIN kvrgen_def d ON d.id_product = l.product_id
LEFT JOIN ps_product_attribute a ON a.id_product_attribute = d.id_product_attribute
JOIN kvrgen_tax t ON t.id_tax_rules_group = p.id_tax_rules_group GROUP BY l.id_order;""")
        w("ALTER TABLE kvrgen_sum ADD PRIMARY KEY (id_order);")
        # Invoice and delivery numbers in order of the orders, for the states that make them.
        w("""CREATE TABLE kvrgen_doc ENGINE=MEMORY AS SELECT o.id_order,
  IF(s.invoice, ROW_NUMBER() OVER (PARTITION BY s.invoice ORDER BY o.id_order), 0) AS invoice_number,
  IF(s.delivery, ROW_NUMBER() OVER (PARTITION BY s.delivery ORDER BY o.id_order), 0) AS delivery_number,
  s.invoice, s.delivery, s.shipped, s.paid, s.logable
FROM kvrgen_o o JOIN ps_order_state s ON s.id_order_state = o.state;""")
        w("ALTER TABLE kvrgen_doc ADD PRIMARY KEY (id_order);")
        payments = "ELT(o.payment_n, 'Chèque', 'Virement bancaire', 'Carte bancaire')"
        modules = "ELT(o.payment_n, 'ps_checkpayment', 'ps_wirepayment', 'ps_checkpayment')"
        letters = ", ".join("CHAR(65 + %s %% 26)" % h("ref%d" % i, "o.seq") for i in range(9))
        w("""INSERT INTO ps_cart (id_cart, id_shop_group, id_shop, id_carrier, delivery_option, id_lang,
  id_address_delivery, id_address_invoice, id_currency, id_customer, id_guest, secure_key, recyclable, gift,
  gift_message, mobile_theme, allow_seperated_package, date_add, date_upd)
SELECT o.id_order, 1, 1, o.carrier, CONCAT('{"', o.id_customer, '":"', o.carrier, ',"}'), 1, o.id_customer,
  o.id_customer, 1, o.id_customer, 0, c.secure_key, 0, 0, '', 0, 0, o.date_add, o.date_add
FROM kvrgen_o o JOIN ps_customer c USING (id_customer);""")
        w("""INSERT INTO ps_orders (id_order, reference, id_shop_group, id_shop, id_carrier, id_lang, id_customer,
  id_cart, id_currency, id_address_delivery, id_address_invoice, current_state, secure_key, payment,
  conversion_rate, module, recyclable, gift, gift_message, mobile_theme, total_discounts, total_discounts_tax_incl,
  total_discounts_tax_excl, total_paid, total_paid_tax_incl, total_paid_tax_excl, total_paid_real, total_products,
  total_products_wt, total_shipping, total_shipping_tax_incl, total_shipping_tax_excl, carrier_tax_rate,
  total_wrapping, total_wrapping_tax_incl, total_wrapping_tax_excl, round_mode, round_type, invoice_number,
  delivery_number, invoice_date, delivery_date, valid, date_add, date_upd, note)
SELECT o.id_order, CONCAT(%s), 1, 1, o.carrier, 1, o.id_customer, o.id_order, 1, o.id_customer, o.id_customer,
  o.state, c.secure_key, %s, 1, %s, 0, 0, '', 0, 0, 0, 0,
  m.incl + o.shipping * 1.2, m.incl + o.shipping * 1.2, m.excl + o.shipping, IF(d.paid, m.incl + o.shipping * 1.2, 0),
  m.excl, m.incl, o.shipping * 1.2, o.shipping * 1.2, o.shipping, 20.000, 0, 0, 0, 2, 2,
  d.invoice_number, d.delivery_number,
  IF(d.invoice, o.date_add + INTERVAL 1 HOUR, '0000-00-00 00:00:00'),
  IF(d.delivery, o.date_add + INTERVAL 1 DAY, '0000-00-00 00:00:00'), d.logable, o.date_add,
  o.date_add + INTERVAL 1 DAY, ''
FROM kvrgen_o o JOIN ps_customer c USING (id_customer) JOIN kvrgen_sum m USING (id_order)
JOIN kvrgen_doc d USING (id_order);""" % (letters, payments, modules))
        w("""INSERT INTO ps_order_invoice (id_order_invoice, id_order, number, delivery_number, delivery_date,
  total_discount_tax_excl, total_discount_tax_incl, total_paid_tax_excl, total_paid_tax_incl, total_products,
  total_products_wt, total_shipping_tax_excl, total_shipping_tax_incl, shipping_tax_computation_method,
  total_wrapping_tax_excl, total_wrapping_tax_incl, shop_address, note, date_add)
SELECT %d + d.invoice_number, o.id_order, o.invoice_number, o.delivery_number,
  IF(d.delivery, o.delivery_date, NULL), 0, 0, o.total_paid_tax_excl, o.total_paid_tax_incl, o.total_products,
  o.total_products_wt, o.total_shipping_tax_excl, o.total_shipping_tax_incl, 0, 0, 0,
  'Boutique Réelle<br />France', '', o.invoice_date
FROM ps_orders o JOIN kvrgen_doc d USING (id_order) WHERE o.id_order > %d AND d.invoice;""" % (B, B))
        w("""INSERT INTO ps_order_detail (id_order_detail, id_order, id_order_invoice, id_warehouse, id_shop,
  product_id, product_attribute_id, id_customization, product_name, product_quantity, product_quantity_in_stock,
  product_quantity_refunded, product_quantity_return, product_quantity_reinjected, product_price,
  reduction_percent, reduction_amount, reduction_amount_tax_incl, reduction_amount_tax_excl, group_reduction,
  product_quantity_discount, product_ean13, product_isbn, product_upc, product_mpn, product_reference,
  product_supplier_reference, product_weight, id_tax_rules_group, tax_computation_method, tax_name, tax_rate,
  ecotax, ecotax_tax_rate, discount_quantity_applied, download_hash, download_nb, download_deadline,
  total_price_tax_incl, total_price_tax_excl, unit_price_tax_incl, unit_price_tax_excl,
  total_shipping_price_tax_incl, total_shipping_price_tax_excl, purchase_supplier_price, original_product_price,
  original_wholesale_price, total_refunded_tax_excl, total_refunded_tax_incl)
SELECT l.id_order_detail, l.id_order, IF(dc.invoice, %d + dc.invoice_number, 0), 0, 1, l.product_id,
  IFNULL(d.id_product_attribute, 0), 0, pl.name, l.qty, l.qty, 0, 0, 0, p.price + IFNULL(a.price, 0),
  0, 0, 0, 0, 0, 0, p.ean13, '', '', '', p.reference, '', p.weight, p.id_tax_rules_group, 0, '', t.rate, 0, 0, 0, '',
  0, '0000-00-00 00:00:00',
  ROUND((p.price + IFNULL(a.price, 0)) * (1 + t.rate / 100), 6) * l.qty, ROUND(p.price + IFNULL(a.price, 0), 6) * l.qty,
  ROUND((p.price + IFNULL(a.price, 0)) * (1 + t.rate / 100), 6), p.price + IFNULL(a.price, 0), 0, 0,
  p.wholesale_price, p.price, p.wholesale_price, 0, 0
FROM kvrgen_line l JOIN ps_product p ON p.id_product = l.product_id
JOIN ps_product_lang pl ON pl.id_product = p.id_product AND pl.id_lang = 1 AND pl.id_shop = 1
LEFT JOIN kvrgen_def d ON d.id_product = l.product_id
LEFT JOIN ps_product_attribute a ON a.id_product_attribute = d.id_product_attribute
JOIN kvrgen_tax t ON t.id_tax_rules_group = p.id_tax_rules_group
JOIN kvrgen_doc dc ON dc.id_order = l.id_order;""" % B)
        w("""INSERT INTO ps_order_detail_tax (id_order_detail, id_tax, unit_amount, total_amount)
SELECT od.id_order_detail, t.id_tax, od.unit_price_tax_incl - od.unit_price_tax_excl,
  od.total_price_tax_incl - od.total_price_tax_excl
FROM ps_order_detail od JOIN kvrgen_tax t ON t.id_tax_rules_group = od.id_tax_rules_group
WHERE od.id_order > %d;""" % B)
        # History: the awaiting state of the payment, then the final one an hour later.
        w("""INSERT INTO ps_order_history (id_order_history, id_employee, id_order, id_order_state, date_add)
SELECT %d + 2 * o.seq, 0, o.id_order, IF(o.payment_n = 2, 10, 1), o.date_add FROM kvrgen_o o
UNION ALL SELECT %d + 2 * o.seq + 1, 0, o.id_order, o.state, o.date_add + INTERVAL 1 HOUR FROM kvrgen_o o
WHERE o.state NOT IN (1, 10);""" % (B, B))
        w("""INSERT INTO ps_order_carrier (id_order_carrier, id_order, id_carrier, id_order_invoice, weight,
  shipping_cost_tax_excl, shipping_cost_tax_incl, tracking_number, date_add)
SELECT o.id_order, o.id_order, o.carrier, IF(d.invoice, %d + d.invoice_number, 0), m.weight, o.shipping,
  o.shipping * 1.2, IF(d.shipped, CONCAT('6A', LPAD(%s %% 100000000000, 11, '0')), ''), o.date_add
FROM kvrgen_o o JOIN kvrgen_doc d USING (id_order) JOIN kvrgen_sum m USING (id_order);""" % (
            B, "(%s * 4096 + %s)" % (h("tr1", "o.seq"), h("tr2", "o.seq"))))
        w("""INSERT INTO ps_order_payment (id_order_payment, order_reference, id_currency, amount, payment_method,
  conversion_rate, transaction_id, card_number, card_brand, card_expiration, card_holder, date_add)
SELECT o.id_order, o.reference, 1, o.total_paid_tax_incl, o.payment, 1, '', '', '', '', '',
  o.invoice_date FROM ps_orders o JOIN kvrgen_doc d USING (id_order) WHERE o.id_order > %d AND d.paid;""" % B)
        w("""INSERT INTO ps_order_invoice_payment (id_order_invoice, id_order_payment, id_order)
SELECT %d + d.invoice_number, o.id_order, o.id_order FROM kvrgen_o o JOIN kvrgen_doc d USING (id_order)
WHERE d.paid AND d.invoice;""" % B)
        w("DROP TABLE kvrgen_p, kvrgen_pa, kvrgen_def, kvrgen_o, kvrgen_line, kvrgen_tax, kvrgen_sum, kvrgen_doc;")
        return out


def check(shopdir):
    """PrestaShop's own Webservice and front office answer for some generated rows: a simple
    product, one with combinations, the last one, an order, a customer, a combination."""
    env = {}
    with open(os.path.join(shopdir, "shop.env"), encoding="utf-8") as f:
        for line in f:
            k, _, v = line.strip().partition("=")
            env[k] = v
    auth = "Basic " + base64.b64encode((env["KEY_FULL"] + ":").encode()).decode()
    sock = os.path.join(shopdir, "run", "mysql.sock")

    def get(path, key=True):
        req = urllib.request.Request(env["URL"] + path, headers={"Authorization": auth} if key else {})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, r.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            return e.code, ""

    last = BASE + int(subprocess.run(["mariadb", "--socket=" + sock, "-uroot", "prestashop", "-N", "-e",
                                      "SELECT COUNT(*) FROM ps_product WHERE id_product > %d" % BASE],
                                     capture_output=True, text=True, check=True).stdout)
    failed = []
    for pid in (BASE + 1, BASE + 5, last):
        status, body = get("/api/products/%d?output_format=JSON" % pid)
        name = json.loads(body)["product"]["name"] if status == 200 else None
        if isinstance(name, list):
            name = name[0]["value"]
        front, page = get("/index.php?id_product=%d&controller=product" % pid, key=False)
        if status != 200 or front != 200 or not name or name not in page.replace("&#039;", "'"):
            failed.append("product %d: Webservice %d, front page %d" % (pid, status, front))
    for path in ("/api/orders/%d" % (BASE + 1), "/api/customers/%d" % (BASE + 1), "/api/combinations/%d" % (BASE + 1)):
        status, body = get(path)
        if status != 200 or not re.search(r"<id><!\[CDATA\[%d\]\]></id>" % (BASE + 1), body):
            failed.append("%s: Webservice %d" % (path, status))
    if failed:
        sys.exit("generate: the shop does not answer for generated rows: " + "; ".join(failed))
    print("generate: checked: products %d, %d and %d by the Webservice and their front pages, order, customer and"
          " combination %d by the Webservice" % (BASE + 1, BASE + 5, last, BASE + 1))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("shopdir")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--products", type=int, default=50000)
    ap.add_argument("--orders", type=int, default=100000)
    ap.add_argument("--customers", type=int, default=50000)
    ap.add_argument("--categories", type=int, default=300)
    ap.add_argument("--print-sql", action="store_true", help="print the SQL instead of running it")
    ap.add_argument("--no-check", action="store_true", help="skip asking the shop for some generated rows")
    a = ap.parse_args()
    for n in ("products", "orders", "customers", "categories"):
        if getattr(a, n) < 1:
            sys.exit("generate: --%s must be at least 1" % n)
    sock = os.path.join(a.shopdir, "run", "mysql.sock")
    keywords, french = True, False
    if not a.print_sql:
        def one(query):
            return subprocess.run(["mariadb", "--socket=" + sock, "-uroot", "prestashop", "-N", "-e", query],
                                  capture_output=True, text=True, check=True).stdout.strip()
        keywords = one("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = 'prestashop'"
                       " AND table_name = 'ps_product_lang' AND column_name = 'meta_keywords'") != "0"
        french = one("SELECT COUNT(DISTINCT id_tax_rules_group) FROM ps_tax_rule WHERE id_country = 8"
                     " AND id_tax_rules_group IN (1, 2, 3) AND id_tax IN (SELECT id_tax FROM ps_tax_lang"
                     " WHERE name LIKE 'TVA%')") != "3"
    statements = Gen(a, keywords, french).sql()
    if a.print_sql:
        print("\n".join(statements))
        return
    sock = os.path.join(a.shopdir, "run", "mysql.sock")
    www = os.path.join(a.shopdir, "www")
    start = time.monotonic()
    script = "\n".join(statements)
    if os.environ.get("KVR_GEN_VERBOSE"):
        # Each statement's time, on stderr.
        script = "\n".join("SELECT NOW(6) AS '%s';\n%s" % (" ".join(s.split())[:60].replace("'", ""), s)
                           for s in statements) + "\nSELECT NOW(6) AS 'end';"
    # A large shop outgrows the shop's 256 MB buffer pool many times over; the pool is raised for
    # the fill (MariaDB resizes it live) and the log flushed once a second rather than per commit.
    pool = max(256, min(4096, a.products // 100 + a.orders // 200)) * 1024 * 1024
    script = ("SET GLOBAL innodb_buffer_pool_size = %d;\nSET GLOBAL innodb_flush_log_at_trx_commit = 2;\n" % pool
              + script + "\nSET GLOBAL innodb_flush_log_at_trx_commit = 1;")
    r = subprocess.run(["mariadb", "--socket=" + sock, "-uroot", "prestashop", "--batch"], input=script,
                       capture_output=True, text=True)
    if os.environ.get("KVR_GEN_VERBOSE"):
        print(r.stdout, file=sys.stderr)
    if r.returncode != 0:
        sys.exit("generate: %s" % r.stderr.strip())
    # The nested set of the categories, and the shop's caches, by PrestaShop itself.
    php = ("require '%s/config/config.inc.php'; Category::regenerateEntireNtree(); Tools::clearSf2Cache();"
           " Tools::clearSmartyCache(); echo 'ok';") % www
    r = subprocess.run(["runuser", "-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
                        "-d", "memory_limit=512M", "-r", php], capture_output=True, text=True)
    if not r.stdout.strip().endswith("ok"):
        sys.exit("generate: PrestaShop could not rebuild the categories: %s %s" % (r.stdout[-2000:], r.stderr[-2000:]))
    print("generate: %d products, %d customers, %d orders, %d categories (seed %d) in %.1f s" % (
        a.products, a.customers, a.orders, a.categories, a.seed, time.monotonic() - start))
    if not a.no_check:
        check(a.shopdir)


if __name__ == "__main__":
    main()
