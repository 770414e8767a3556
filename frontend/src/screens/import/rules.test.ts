import { describe, expect, it } from "vitest";
import type { OrdersListing, OrderRow } from "../orders/rules";
import { order } from "../orders/testOrders";
import {
  applyProfile,
  applyText,
  columnStates,
  customerErrorsCsv,
  customersCsv,
  diffValue,
  errorsFileName,
  exportColumns,
  footNotes,
  footText,
  periodOk,
  periodOrdersCsv,
  previewReady,
  shownLinesText,
  stepBadges,
  stepsLine,
  type ImportPlan,
  type PlanLine,
} from "./rules";

const FIELDS: [string, string][] = [
  ["reference", "Référence"],
  ["ean13", "EAN13"],
  ["price", "Prix de vente HT"],
];

describe("mapping rules", () => {
  it("marks duplicates after the first column of a field, the key, the mapped and the ignored ones", () => {
    const cases: [(string | null)[], string, string[], boolean][] = [
      [["reference", "price", "price", null], "reference", ["key", "mapped", "dup", "ignored"], false],
      [["price", "reference", "price"], "reference", ["mapped", "key", "dup"], false],
      // The key chosen twice: the second column is the duplicate.
      [["reference", "reference"], "reference", ["key", "dup"], false],
      [["reference", null, "price"], "reference", ["key", "ignored", "mapped"], true],
      // Key ean13 with only a reference column mapped.
      [["reference", "price"], "ean13", ["mapped", "mapped"], false],
      [[null, null], "email", ["ignored", "ignored"], false],
      [[], "reference", [], false],
    ];
    for (const [mapping, key, states, ready] of cases)
      expect([mapping, key, columnStates(mapping, key), previewReady(mapping, key)]).toEqual([mapping, key, states, ready]);
  });

  it("applies a profile to the headers it knows and keeps the others", () => {
    const headers = ["Réf", "EAN", "Prix", "Stock", "Nom"];
    const mapping = ["reference", null, "price", "quantity", "name"];
    const profile = { name: "Fournisseur", key: "ean13" as const, columns: { Réf: null, EAN: "ean13", Prix: "wholesalePrice", Autre: "weight" } };
    expect(applyProfile(headers, mapping, profile)).toEqual([null, "ean13", "wholesalePrice", "quantity", "name"]);
    // A header named like an object member is not a profile column.
    expect(applyProfile(["constructor", "toString"], ["name", null], profile)).toEqual(["name", null]);
  });

  it("writes the columns card's footer lines", () => {
    const products = ["reference", "categories", "images", "attributes"];
    expect(footNotes("products", products, "reference", FIELDS)).toEqual([
      "Seules les colonnes mappées sont lues ; une cellule vide ne modifie rien.",
      "Catégories : nom, chemin (Femme > Robes) ou numéro, séparés par | ou virgule. La liste remplace les catégories du produit.",
      "Images : URL http(s) séparées par | ou virgule, ajoutées au produit ; une URL déjà importée est ignorée.",
      "Une ligne sans produit correspondant est cherchée parmi les déclinaisons (stock, prix, EAN, référence).",
      "Déclinaison à créer : référence du produit parent et attributs « Taille: M | Couleur: Rouge » (valeurs existantes).",
    ]);
    expect(footNotes("products", ["reference", "defaultCategory"], "ean13", FIELDS)).toEqual([
      "Choisissez la colonne « EAN13 » (clé de rapprochement).",
      "Catégories : nom, chemin (Femme > Robes) ou numéro, séparés par | ou virgule. La liste remplace les catégories du produit.",
    ]);
    expect(footNotes("customers", ["email", "groups"], "email", [["email", "E-mail"]])).toEqual([
      "Seules les colonnes mappées sont lues ; une cellule vide ne modifie rien.",
    ]);
    expect(footNotes("customers", [null, "parentReference"], "email", [["email", "E-mail"]])).toEqual([
      "Choisissez la colonne « E-mail » (clé de rapprochement).",
      "Déclinaison à créer : référence du produit parent et attributs « Taille: M | Couleur: Rouge » (valeurs existantes).",
    ]);
  });

  it("shows the steps bar", () => {
    expect(stepBadges("preview")).toEqual([
      { text: "✓ 1 Fichier", cls: "b-ok" },
      { text: "✓ 2 Mapping", cls: "b-ok" },
      { text: "3 Aperçu", cls: "b-dark" },
      { text: "4 Exécution", cls: "b-mute" },
    ]);
    expect(stepBadges("file").map((b) => b.cls)).toEqual(["b-dark", "b-mute", "b-mute", "b-mute"]);
    expect(stepBadges("run").map((b) => b.cls)).toEqual(["b-ok", "b-ok", "b-ok", "b-dark"]);
    // Once the run has ended, every step is ticked.
    expect(stepBadges("run", true).map((b) => b.text)).toEqual(["✓ 1 Fichier", "✓ 2 Mapping", "✓ 3 Aperçu", "✓ 4 Exécution"]);
    expect(stepsLine("products", null, "Grossiste")).toBe("Import CSV · produits");
    expect(stepsLine("customers", "clients.csv", "")).toBe("Import CSV · clients · clients.csv");
    expect(stepsLine("products", "tarif.xlsx", "Grossiste")).toBe("Import CSV · produits · tarif.xlsx · profil Grossiste");
  });
});

const plan = (counts: Partial<ImportPlan["counts"]>, sent: number): ImportPlan => ({
  planId: 1,
  label: "",
  counts: { update: 0, create: 0, unchanged: 0, missing: 0, error: 0, ...counts },
  sent,
  lines: [],
});

describe("preview wording", () => {
  it("shows diff values by the value rule", () => {
    const cases: [string, string, string][] = [
      ["weight", "0.5", "0,50"],
      ["weight", "", "—"],
      ["price", "12.3456", "12,346"],
      ["priceTtc", "1234.5", "1\u202f234,50"],
      ["wholesalePrice", "7", "7,00"],
      // A decimal field's unreadable text and another field's number stay as written.
      ["price", "abc", "abc"],
      ["quantity", "0.5", "0.5"],
      ["active", "true", "Oui"],
      ["newsletter", "false", "Non"],
      ["name", "Robe", "Robe"],
    ];
    for (const [field, text, shown] of cases) expect([field, text, diffValue(field, text)]).toEqual([field, text, shown]);
  });

  it("counts batches of 50 and the lines in error", () => {
    const cases: [number, number, string][] = [
      [0, 0, "1 lot · annulable depuis le Journal"],
      [0, 1, "1 lot · annulable depuis le Journal"],
      [0, 50, "1 lot · annulable depuis le Journal"],
      [0, 51, "2 lots · annulable depuis le Journal"],
      [1, 100, "1 ligne en erreur ignorée · 2 lots · annulable depuis le Journal"],
      [1200, 101, "1\u202f200 lignes en erreur ignorées · 3 lots · annulable depuis le Journal"],
    ];
    for (const [errors, sent, text] of cases) expect([errors, sent, footText(errors, sent)]).toEqual([errors, sent, text]);
  });

  it("names the apply button after updates and, with creation on, creations", () => {
    const cases: [Partial<ImportPlan["counts"]>, boolean, string][] = [
      [{ update: 0 }, false, "Appliquer 0 mise à jour"],
      [{ update: 1 }, false, "Appliquer 1 mise à jour"],
      [{ update: 2, create: 3 }, false, "Appliquer 2 mises à jour"],
      [{ update: 2, create: 1 }, true, "Appliquer 2 mises à jour et 1 création"],
      [{ update: 1500, create: 2 }, true, "Appliquer 1\u202f500 mises à jour et 2 créations"],
      [{ update: 2, create: 0 }, true, "Appliquer 2 mises à jour"],
    ];
    for (const [counts, create, text] of cases) expect([counts, create, applyText(plan(counts, 0), create)]).toEqual([counts, create, text]);
  });

  it("says how many lines are shown when the answer holds fewer than the file", () => {
    const shown = (n: number): PlanLine[] => Array.from({ length: n }, (_, i) => line(i + 2, "update", "R" + i, ""));
    const cases: [Partial<ImportPlan["counts"]>, number, string | null][] = [
      [{ update: 150_000, create: 40_000, unchanged: 5_000, missing: 3_000, error: 2_000 }, 3000, "3\u202f000 lignes affichées sur 200\u202f000 : les erreurs d'abord."],
      [{ update: 3000, error: 1 }, 3000, "3\u202f000 lignes affichées sur 3\u202f001 : les erreurs d'abord."],
      [{ update: 2999, error: 1 }, 3000, null],
      [{}, 0, null],
    ];
    for (const [counts, n, text] of cases) expect([counts, n, shownLinesText({ ...plan(counts, 0), lines: shown(n) })]).toEqual([counts, n, text]);
  });
});

const line = (n: number, action: PlanLine["action"], key: string, detail: string): PlanLine => ({
  line: n,
  key,
  name: "",
  action,
  diffs: [],
  detail,
});

describe("the customer errors file", () => {
  it("is named after the file, every other character than ASCII letters, digits, _ . - made _", () => {
    const cases: [string | null, string][] = [
      ["clients été.csv", "clients__t_-erreurs.csv"],
      ["liste.2024.xlsx", "liste.2024-erreurs.csv"],
      ["sans extension", "sans_extension-erreurs.csv"],
      ["../../x.csv", ".._.._x-erreurs.csv"],
      ["emoji😀.csv", "emoji_-erreurs.csv"],
      [null, "clients-erreurs.csv"],
    ];
    for (const [name, file] of cases) expect([name, errorsFileName(name)]).toEqual([name, file]);
  });

  it("lists the lines in error or without match, cells neutralised, no line end after the last", () => {
    const lines = [
      line(3, "error", "", "E-mail vide : ligne non rapprochable"),
      line(7, "missing", "=HYPERLINK(1)", "E-mail absent de la boutique (aucun compte n'est créé)"),
      line(2, "update", "a@b.fr", "1 champ"),
      line(9, "error", "c@d.fr", "groupe « A;B » inconnu"),
      line(10, "unchanged", "e@f.fr", "—"),
    ];
    expect(customerErrorsCsv(lines)).toBe(
      "Ligne;E-mail;Motif\r\n" +
        "3;;E-mail vide : ligne non rapprochable\r\n" +
        "7;'=HYPERLINK(1);E-mail absent de la boutique (aucun compte n'est créé)\r\n" +
        '9;c@d.fr;"groupe « A;B » inconnu"',
    );
    expect(customerErrorsCsv([])).toBe("Ligne;E-mail;Motif");
  });
});

describe("export texts", () => {
  it("sends the ticked columns in the table's order", () => {
    expect(exportColumns(new Set(["active", "id", "price"]))).toEqual(["id", "price", "active"]);
    expect(exportColumns(new Set())).toEqual([]);
  });

  it("writes the customers with their group names, amounts and dates", () => {
    const row = {
      id: 7,
      firstname: "=A1",
      lastname: "Martin",
      email: "m@x.fr",
      company: "Dupont; fils\r\nSARL",
      active: true,
      guest: false,
      newsletter: false,
      defaultGroupId: 3,
      groupIds: [3, 42],
      orders: 2,
      spent: "1234.5",
      lastOrder: "0000-00-00 00:00:00",
      since: "2024-03-01 10:00:00",
    };
    const text = customersCsv({
      items: [row, { ...row, id: 8, firstname: "Léa", company: "", groupIds: [], lastOrder: "", spent: "0", newsletter: true, active: false }],
      groups: [{ id: 3, name: "Client" }],
      cachedAt: null,
    });
    expect(text).toBe(
      "ID;Prénom;Nom;E-mail;Société;Groupes;Newsletter;Actif;Commandes;CA TTC;Dernière commande;Client depuis\r\n" +
        '7;\'=A1;Martin;m@x.fr;"Dupont; fils SARL";Client, 42;non;oui;2;1234,50;0000-00-00;2024-03-01\r\n' +
        "8;Léa;Martin;m@x.fr;;;oui;non;2;0,00;;2024-03-01\r\n",
    );
  });

  it("keeps the orders of the period, both days included, by id", () => {
    const at = (id: number, date: string, over: Partial<OrderRow> = {}) =>
      order(id, { reference: "R" + id, date, stateId: 2, totalPaid: "10", payment: "Carte", firstname: "A", lastname: "B", email: "a@b.fr", ...over });
    const listing: OrdersListing = {
      items: [
        at(9, "2026-03-02 00:00:00", { stateId: 77, carrierId: 5, totalPaid: "-12.5" }),
        at(8, "2026-03-01 23:59:59"),
        at(7, "2026-02-28 23:59:59"),
        at(3, "2026-03-01 00:00:00", { hasInvoice: true }),
      ],
      states: [{ id: 2, name: "Paiement accepté", color: "", paid: true, shipped: false, delivery: false, closed: false }],
      carriers: [{ id: 1, name: "Colissimo" }],
      station: "",
      cachedAt: null,
    };
    const rows = (from: string, to: string) => periodOrdersCsv(listing, from, to).split("\r\n").slice(1, -1).map((l) => l.split(";")[0]);
    expect(rows("2026-03-01", "2026-03-01")).toEqual(["3", "8"]);
    expect(rows("2026-02-28", "2026-03-02")).toEqual(["3", "7", "8", "9"]);
    expect(periodOrdersCsv(listing, "2026-03-02", "2026-03-02").split("\r\n")[1]).toBe(
      "9;R9;2026-03-02 00:00:00;A B;a@b.fr;France;1;-12,50;Carte;77;;;non",
    );
    const ok: [string, string, boolean][] = [
      ["2026-03-01", "2026-03-01", true],
      ["2026-03-02", "2026-03-01", false],
      ["", "2026-03-01", false],
      ["2026-03-01", "", false],
      ["2025-12-31", "2026-01-01", true],
    ];
    for (const [from, to, want] of ok) expect([from, to, periodOk(from, to)]).toEqual([from, to, want]);
  });
});
