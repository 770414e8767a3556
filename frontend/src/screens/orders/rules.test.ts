import { describe, expect, it } from "vitest";
import {
  freshnessLabel,
  keptSelection,
  lineRows,
  lineTotals,
  ordersCsv,
  ordersView,
  shortDate,
  shortName,
  toggleAll,
  type Filters,
  type OrderLine,
  type OrderRow,
  type OrdersListing,
} from "./rules";
import { order } from "./testOrders";

const NOW = Date.parse("2026-06-10T12:00:00Z");

const STATES = [
  { id: 1, name: "En attente", color: "#4169E1", paid: false, shipped: false, delivery: false, closed: false },
  { id: 2, name: "Payée", color: "", paid: true, shipped: false, delivery: false, closed: false },
  { id: 4, name: "Expédié", color: "#8A2BE2", paid: true, shipped: true, delivery: false, closed: false },
];

const listing: OrdersListing = {
  items: [
    order(9, { stateId: 4, carrierId: 2 }), // shipped without tracking
    order(8, { stateId: 4, carrierId: 1, tracking: "6A1" }),
    order(7, { stateId: 1, date: "2026-06-01 08:00:00", firstname: "Zoé" }), // unpaid for days
    order(6, { stateId: 1, date: "2026-06-07 11:59:59", carrierId: 2 }), // just past 72 h
    order(5, { stateId: 1, date: "2026-06-07 12:00:00" }), // exactly 72 h: not yet
    order(4, { stateId: 99, date: "2026-01-01 00:00:00", tracking: "" }), // unknown state
    order(3, { stateId: 2, date: "2026-01-01 00:00:00", email: "zoe@shop.fr", lockedBy: "Poste 2" }),
  ],
  states: STATES,
  carriers: [
    { id: 1, name: "Colissimo" },
    { id: 2, name: "Chronopost" },
  ],
  station: "Poste 1",
  cachedAt: null,
};

const none: Filters = { state: null, carrier: null, todo: null, search: "" };
const ids = (rows: OrderRow[]) => rows.map((o) => o.id);
const counts = (m: Map<number, number>) => Object.fromEntries([...m].sort((a, b) => a[0] - b[0]));

describe("orders view", () => {
  // [case, filters, shown, state counts, carrier counts]
  const cases: [string, Filters, number[], Record<number, number>, Record<number, number>][] = [
    ["no filter", none, [9, 8, 7, 6, 5, 4, 3], { 1: 3, 2: 1, 4: 2, 99: 1 }, { 1: 5, 2: 2 }],
    ["state filter", { ...none, state: 1 }, [7, 6, 5], { 1: 3, 2: 1, 4: 2, 99: 1 }, { 1: 2, 2: 1 }],
    ["carrier filter", { ...none, carrier: 2 }, [9, 6], { 1: 1, 4: 1 }, { 1: 5, 2: 2 }],
    ["shipped without tracking", { ...none, todo: "noTracking" }, [9], { 4: 1 }, { 1: 5, 2: 2 }],
    ["unpaid past 72 hours", { ...none, todo: "unpaid" }, [7, 6], { 1: 2 }, { 1: 5, 2: 2 }],
    ["unpaid within a carrier", { ...none, todo: "unpaid", carrier: 2 }, [6], { 1: 1 }, { 1: 5, 2: 2 }],
    ["search any case and accent: a first name and an e-mail", { ...none, search: "  ZOÉ " }, [7, 3], { 1: 1, 2: 1 }, { 1: 2 }],
    ["search without the accent", { ...none, search: "zoe" }, [7, 3], { 1: 1, 2: 1 }, { 1: 2 }],
    ["search by e-mail and state", { ...none, search: "zoe", state: 2 }, [3], { 1: 1, 2: 1 }, { 1: 1 }],
    ["search with an accent the name lacks", { ...none, search: "ÀNNE", state: 4 }, [9, 8], { 1: 3, 2: 1, 4: 2, 99: 1 }, { 1: 1, 2: 1 }],
    ["search by e-mail", { ...none, search: "shop.fr" }, [3], { 2: 1 }, { 1: 1 }],
    ["search by id", { ...none, search: "9" }, [9], { 4: 1 }, { 2: 1 }],
    ["search by tracking", { ...none, search: "6a1" }, [8], { 4: 1 }, { 1: 1 }],
    ["search and state", { ...none, search: "anne", state: 4 }, [9, 8], { 1: 3, 2: 1, 4: 2, 99: 1 }, { 1: 1, 2: 1 }],
  ];
  it.each(cases)("%s", (_, f, shown, byState, byCarrier) => {
    const v = ordersView(listing, f, NOW);
    expect(ids(v.shown)).toEqual(shown);
    expect(counts(v.byState)).toEqual(byState);
    expect(counts(v.byCarrier)).toEqual(byCarrier);
    // The to-do counts are over the whole listing; the unknown state is in neither.
    expect(v.todos).toEqual({ noTracking: 1, unpaid: 2 });
  });

  it("selects every selectable order, or empties a wholly selected set", () => {
    const many = Array.from({ length: 1500 }, (_, i) => order(i + 1));
    const picked = toggleAll(new Set([5000]), many);
    expect(picked.size).toBe(1500);
    expect(picked.has(1) && picked.has(1500) && !picked.has(5000)).toBe(true);
    expect(toggleAll(new Set([1, 2, 3000]), many.slice(0, 2))).toEqual(new Set());
    expect(toggleAll(new Set(), [])).toEqual(new Set());
  });

  it("keeps after a load only the listed orders not locked elsewhere", () => {
    const mine = { ...listing, items: [...listing.items, order(2, { lockedBy: "Poste 1" })] };
    expect(keptSelection(new Set([9, 3, 2, 42]), mine)).toEqual(new Set([9, 2]));
  });
});

describe("order formats", () => {
  it.each([
    ["2026-06-09 08:05:33", "09/06 08:05"],
    ["2023-01-01 00:54:10", "01/01/2023 00:54"],
    ["", ""],
  ])("short date of %j", (d, want) => expect(shortDate(d, Date.UTC(2026, 11, 16, 12))).toBe(want));

  it.each([
    ["Anne", "Martin", "Anne M."],
    ["Anne", "", "Anne"],
    ["Anne", " élan", "Anne é."],
  ])("short name of %s %s", (f, l, want) => expect(shortName(f, l)).toBe(want));

  it("says where the listing comes from", () => {
    const at = new Date(2026, 5, 10, 9, 7).getTime();
    const evening = new Date(2026, 5, 10, 23, 59).getTime();
    expect(freshnessLabel(at / 1000, null, evening)).toBe("Données de 09:07");
    // A copy of another day says its day, and its year when that is another one.
    expect(freshnessLabel(at / 1000, null, new Date(2026, 5, 11, 0, 1).getTime())).toBe("Données du 10/06 à 09:07");
    expect(freshnessLabel(at / 1000, null, new Date(2027, 0, 2, 8).getTime())).toBe("Données du 10/06/2026 à 09:07");
    expect(freshnessLabel(null, at, evening)).toBe("Lu en direct à 09:07");
    expect(freshnessLabel(null, null)).toBe("Chargement…");
  });
});

describe("lines view and export", () => {
  const line = (orderId: number, quantity: number, unitPrice: string): OrderLine => ({
    orderId,
    productId: 1,
    attributeId: 0,
    name: "P",
    reference: "R",
    ean13: "",
    quantity,
    unitPrice,
    location: "",
    stock: 1,
    imageId: 0,
  });

  it("groups consecutive lines of shown orders and sums them", () => {
    const shown = listing.items.filter((o) => o.id !== 8);
    const rows = lineRows([line(9, 2, "1.50"), line(9, 1, "2"), line(8, 5, "9"), line(7, 1, "0.25"), line(9, 1, "1")], shown);
    expect(rows.map((r) => [r.line.orderId, r.first, r.alt])).toEqual([
      [9, true, false],
      [9, false, false],
      [7, true, true],
      [9, true, false],
    ]);
    expect(lineTotals(rows)).toEqual({ orders: 2, lines: 4, quantity: 5, amount: 6.25 });
  });

  it("writes the selected orders in the listing's order", () => {
    const l: OrdersListing = {
      ...listing,
      items: [
        order(2, { stateId: 77, carrierId: 9, hasInvoice: true, totalPaid: "-12.5", lastname: "Du\r\nPont", payment: 'dit "oui"' }),
        order(1, { firstname: "=cmd", email: "a;b@x.fr", tracking: "6A1" }),
      ],
    };
    expect(ordersCsv(l, new Set([1, 2]))).toBe(
      "N°;Référence;Date;Client;E-mail;Pays;Articles;Total TTC;Paiement;Statut;Transporteur;Suivi;Facture\r\n" +
        '2;REF2;2026-06-09 10:00:00;Anne Du Pont;anne@example.org;France;1;-12,50;"dit ""oui""";77;;;oui\r\n' +
        "1;REF1;2026-06-09 10:00:00;'=cmd Martin;\"a;b@x.fr\";France;1;10,00;Chèque;En attente;Colissimo;6A1;non\r\n",
    );
  });
});
