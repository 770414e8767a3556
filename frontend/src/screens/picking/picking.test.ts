import { describe, expect, it } from "vitest";
import type { OrdersListing } from "../orders/rules";
import { order } from "../orders/testOrders";
import {
  candidates,
  limitOf,
  orderBadge,
  parcel,
  pickList,
  refusalNotice,
  scan,
  sourceText,
  startingStates,
  summary,
  zones,
  type PickEntry,
  type ScanState,
} from "./picking";
import { line, STATES } from "./testLines";

describe("where the setup's orders come from", () => {
  it("says whether they are the local copy or the last 90 days read live", () => {
    const listing: OrdersListing = { items: [], states: STATES, carriers: [], station: "", cachedAt: null };
    expect(sourceText(listing)).toBe("90 derniers jours, lues en direct");
    expect(sourceText({ ...listing, cachedAt: 1_700_000_000 })).toBe("Commandes copiées localement");
  });
});

describe("setup", () => {
  // 20 paid orders, ids 101..120 listed newest first; the 3 oldest held by another station,
  // one by this one; two orders in another state.
  const items = [
    ...Array.from({ length: 20 }, (_, k) =>
      order(120 - k, { stateId: 2, lockedBy: 120 - k <= 103 ? "Poste 2" : 120 - k === 110 ? "Poste 1" : null }),
    ),
    order(50, { stateId: 3 }),
    order(51, { stateId: 3 }),
  ];
  const listing: OrdersListing = { items, states: STATES, carriers: [], station: "Poste 1", cachedAt: null };
  const range = (from: number, to: number) => Array.from({ length: Math.abs(to - from) + 1 }, (_, k) => (from < to ? from + k : from - k));

  // [case, states, limit, oldest first, candidate ids]
  const cases: [string, number[], number, boolean, number[]][] = [
    ["oldest first: the locked ones do not use up the limit", [2], 12, true, range(101, 115)],
    ["newest first: the locked ones still widen the window", [2], 12, false, range(120, 106)],
    ["two states together, by number", [2, 3], 2, true, [50, 51, 101, 102, 103]],
    ["a limit past the orders keeps them all", [3], 12, true, [50, 51]],
    ["no state chosen", [], 12, true, []],
  ];
  it.each(cases)("candidates: %s", (_what, states, limit, oldest, expected) => {
    expect(candidates(listing, states, limit, oldest).map((o) => o.id)).toEqual(expected);
  });

  it("the limit typed, and the states chosen at the start", () => {
    expect(["12", "1", "3.7", "", " ", "0", "-2", "abc"].map(limitOf)).toEqual([12, 1, 3, 1, 1, 1, 1, 1]);
    expect(startingStates(listing, 3)).toEqual([3]);
    // A stored state the shop no longer has: the first paid and not shipped.
    expect(startingStates(listing, 99)).toEqual([2]);
    expect(startingStates(listing, null)).toEqual([2]);
    expect(startingStates({ ...listing, states: [STATES[0], STATES[3]] }, null)).toEqual([]);
  });

  it("zones, the summary and its notices", () => {
    const lines = [
      line(1, 10, { location: "C-7-2", quantity: 2 }),
      line(1, 11, { location: "A-12" }),
      line(1, 12, { location: "C-7-1", stock: -1 }),
      line(2, 13, { location: "b-3", stock: -4, quantity: 3 }),
      line(2, 14, { stock: -2 }),
      line(3, 15, { location: "Z-1", stock: -9 }),
    ];
    expect(zones(lines, 1)).toBe("A-12, C-7");
    expect(zones(lines, 2)).toBe("b-3");
    expect(zones(lines, 9)).toBe("");
    expect(summary(new Set([1, 2]), lines)).toEqual({
      orders: 2,
      articles: 8,
      locations: 4,
      aisles: ["A", "C", "b"],
      stock: "2 commandes avec un article en stock insuffisant (REF-12, REF-13).",
    });
    expect(summary(new Set(), lines)).toEqual({ orders: 0, articles: 0, locations: 0, aisles: [], stock: null });
  });

  it("the refusals of a reservation, their reasons rewritten", () => {
    const known = [order(7, { reference: "AAA" }), order(8, { reference: "BBB" })];
    expect(refusalNotice([], known)).toBeNull();
    expect(refusalNotice([[7, "verrouillée par Poste 2"]], known)).toBe("Cette commande n'a pas pu vous être réservée : AAA (en préparation sur Poste 2)");
    expect(
      refusalNotice(
        [
          [7, "verrou : station absente de la demande"],
          [8, "refusé"],
          [99, "verrouillée par Quai"],
        ],
        known,
      ),
    ).toBe(
      "3 commandes n'ont pas pu vous être réservées : AAA (nom de poste manquant dans le profil), BBB (refusé), n° 99 (en préparation sur Quai)",
    );
  });
});

describe("preparation", () => {
  const lines = [
    line(1, 20, { location: "B-2", imageId: 7 }),
    line(1, 21, { location: "a-1", quantity: 2 }),
    line(2, 20, { location: "B-2", name: "Autre nom" }),
    line(2, 22),
    line(2, 23, { location: "é-4", attributeId: 5, ean13: "", reference: "" }),
  ];
  const one = order(1, { reference: "CMD1" });
  const two = order(2, { reference: "CMD2" });

  it("one entry per article, in walking order of the shelves", () => {
    const entries = pickList(lines);
    expect(entries.map((e) => [e.key, e.location, e.qty, e.orders, e.name])).toEqual([
      ["21-0", "a-1", 2, 1, "Article 21"],
      ["20-0", "B-2", 2, 2, "Article 20"],
      ["23-5", "é-4", 1, 1, "Article 23"],
      ["22-0", "", 1, 1, "Article 22"],
    ]);
    expect(entries[1].imageId).toBe(7);
  });

  const fresh = (): ScanState => ({ entries: pickList(lines), packing: new Map() });
  const withPicked = (picked: number[]): ScanState => ({
    entries: pickList(lines).map((e, i): PickEntry => ({ ...e, picked: picked[i] })),
    packing: new Map(),
  });
  const packed = (counts: Record<string, number>): ScanState => ({
    entries: pickList(lines).map((e) => ({ ...e, picked: e.qty })),
    packing: new Map([[1, new Map(Object.entries(counts))]]),
  });

  // [case, state, code, current order, feedback [ok, title, detail], picked after, CMD1's parcel after]
  const cases: [string, ScanState, string, typeof one, [boolean, string, string], number[], Record<string, number>][] = [
    ["an EAN picks one unit", fresh(), "30000000000021", one, [true, "Article 21", "a-1 · 1 / 2"], [1, 0, 0, 0], {}],
    ["a reference in lower case", fresh(), "ref-22", one, [true, "Article 22", "sans emplacement · 1 / 1"], [0, 0, 0, 1], {}],
    ["an EAN with one character more matches nothing", fresh(), "300000000000210", one, [false, "Article hors sélection", "300000000000210 — aucune commande de la session ne l'attend"], [0, 0, 0, 0], {}],
    ["an article taken in full", withPicked([2, 0, 0, 0]), "REF-21", one, [false, "Déjà toutes prises", "REF-21 · Article 21 — 2 / 2"], [2, 0, 0, 0], {}],
    ["packing: another order's article", packed({}), "REF-22", one, [false, "Pas dans ce colis", "REF-22 — n'appartient pas à CMD1"], [2, 2, 1, 1], {}],
    ["packing: one unit into the parcel", packed({ "21-0": 1 }), "REF-21", one, [true, "Article 21", "CMD1 · 2 / 2"], [2, 2, 1, 1], { "21-0": 2 }],
    ["packing: the line is complete", packed({ "20-0": 1 }), "30000000000020", one, [false, "Déjà dans le colis", "Article 20 — 1 / 1"], [2, 2, 1, 1], { "20-0": 1 }],
    ["packing: the current order's own line name", packed({}), "REF-20", two, [true, "Autre nom", "CMD2 · 1 / 1"], [2, 2, 1, 1], {}],
  ];
  it.each(cases)("scan: %s", (_what, state, code, current, [ok, title, detail], picked, parcelAfter) => {
    const out = scan(state, code, current, lines);
    expect(out.feedback).toEqual({ ok, title, detail });
    expect(out.state.entries.map((e) => e.picked)).toEqual(picked);
    expect(Object.fromEntries(out.state.packing.get(1) ?? [])).toEqual(parcelAfter);
  });

  it("a parcel's count and the reserved orders' badges", () => {
    const state = packed({ "20-0": 1, "21-0": 5 });
    expect(parcel(1, lines, state.packing)).toMatchObject({ packed: 3, ordered: 3, complete: true });
    expect(parcel(2, lines, state.packing)).toMatchObject({ packed: 0, ordered: 3, complete: false });
    expect(parcel(1, lines, state.packing).lines.map((p) => [p.packed, p.complete])).toEqual([
      [1, true],
      [5, true],
    ]);
    const badge = (shipped: boolean, packedAll: boolean, current: boolean, picked: boolean) => orderBadge({ shipped, packed: packedAll, current, picked })[0];
    expect([
      badge(true, true, true, true),
      badge(false, true, true, true),
      badge(false, false, true, true),
      badge(false, false, false, true),
      badge(false, false, true, false),
    ]).toEqual(["Expédiée", "Colisée", "En contrôle", "Articles prêts", "À prendre"]);
  });
});
