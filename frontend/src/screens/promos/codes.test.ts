import { describe, expect, it } from "vitest";
import {
  codeDate,
  codeReduction,
  expiredUnused,
  localNowText,
  matchingCodes,
  purgeCsv,
  purgeOutcome,
  usageCsv,
  usageEmails,
  type CartRule,
  type CodeUsage,
} from "./codes";

const rule = (id: number, extra: Partial<CartRule> = {}): CartRule => ({
  id,
  code: "CODE" + id,
  name: "Code " + id,
  reductionPercent: "0.00",
  reductionAmount: "0.000000",
  freeShipping: false,
  from: "",
  to: "",
  orders: 0,
  carts: 0,
  discountTotal: "0.000000",
  active: true,
  remaining: 1,
  perCustomer: 1,
  ...extra,
});

describe("promo code rules", () => {
  it("writes the reduction and the validity", () => {
    const cases: [Partial<CartRule>, string, string][] = [
      [{ reductionPercent: "10.00", from: "2026-01-01 00:00:00", to: "2026-07-31 23:59:59" }, "−10 %", "01/01/2026 → 31/07/2026"],
      [{ reductionPercent: 12.5, reductionAmount: "5.000000", freeShipping: true, to: "0000-00-00 00:00:00" }, "−12,5 % + −5,00 € + port offert", "… → …"],
      [{ reductionAmount: 3 }, "−3,00 €", "… → …"],
      [{ freeShipping: true, from: "2026-02-03 10:00:00" }, "port offert", "03/02/2026 → …"],
      [{}, "—", "… → …"],
    ];
    for (const [extra, reduction, validity] of cases) {
      const r = rule(1, extra);
      expect([extra, codeReduction(r), codeDate(r.from) + " → " + codeDate(r.to)]).toEqual([extra, reduction, validity]);
    }
  });

  it("counts the codes ended before now that no order used, as texts", () => {
    const now = "2026-06-10 12:00:00";
    const cases: [Partial<CartRule>, boolean][] = [
      [{ to: "2026-06-10 11:59:59" }, true],
      [{ to: "2026-06-10 12:00:00" }, false],
      [{ to: "2023-12-31 23:59:59", orders: 1 }, false],
      [{ to: "0000-00-00 00:00:00" }, false],
      [{ to: "" }, false],
      [{ to: "2030-01-01 00:00:00" }, false],
      [{ to: "2024-01-01 00:00:00", carts: 3, active: false }, true],
    ];
    for (const [extra, counted] of cases) expect([extra, expiredUnused([rule(1, extra)], now)]).toEqual([extra, counted ? 1 : 0]);
    expect(expiredUnused(cases.map(([extra], i) => rule(i, extra)), now)).toBe(2);
    // Padded to the width of the shop's texts, on the local clock.
    expect(localNowText(new Date(2026, 0, 5, 7, 8, 9))).toBe("2026-01-05 07:08:09");
  });

  it("finds codes and names whatever the case of the search", () => {
    const codes = [rule(1, { code: "ete2026", name: "Été" }), rule(2, { code: "", name: "Livraison OFFERTE" }), rule(3, { code: "NOEL" })];
    const ids = (q: string) => matchingCodes(codes, q).map((r) => r.id);
    expect([ids(""), ids("  ETE "), ids("offerte"), ids("noël"), ids("o")]).toEqual([[1, 2, 3], [1], [2], [], [2, 3]]);
  });

  const usage: CodeUsage = {
    orders: [
      { id: 7, reference: "ABC", date: "2026-06-01 10:00:00", customer: "Dupont; Fils", customerId: 4, email: "a@x.test", stateId: 2, totalPaid: "12.50", discount: "5.000000" },
      { id: 8, reference: "ABD", date: "2026-06-02 10:00:00", customer: '=HYPERLINK("http://x.test","ici")', customerId: 4, email: "a@x.test", stateId: 2, totalPaid: "-3", discount: "" },
    ],
    carts: [
      { id: 31, date: "2026-06-03 09:00:00", customer: "", customerId: 0, email: "", products: 2, orderId: null },
      { id: 32, date: "2026-06-04 09:00:00", customer: "Léa", customerId: 9, email: "b@x.test", products: 1, orderId: 8 },
      { id: 33, date: "2026-06-05 09:00:00", customer: "Zoé", customerId: 5, email: "a@x.test", products: 1, orderId: null },
    ],
  };

  it("lists each e-mail once and writes the usage export", () => {
    expect(usageEmails(usage)).toEqual(["a@x.test", "b@x.test"]);
    expect(usageCsv(usage).split("\r\n")).toEqual([
      "Type;N°;Date;Client;E-mail;Total TTC;Remise;Commande",
      'Commande;ABC;2026-06-01 10:00:00;"Dupont; Fils";a@x.test;12,50;5,00;ABC',
      `Commande;ABD;2026-06-02 10:00:00;"'=HYPERLINK(""http://x.test"",""ici"")";a@x.test;-3,00;;ABD`,
      "Panier;31;2026-06-03 09:00:00;;;;;abandonné",
      "Panier;32;2026-06-04 09:00:00;Léa;b@x.test;;;8",
      "Panier;33;2026-06-05 09:00:00;Zoé;a@x.test;;;abandonné",
      "",
    ]);
    expect(purgeCsv([{ id: 3, code: "", name: "Noël « cadeau »", to: "2023-12-31 23:59:59", carts: 2 }, { id: 4, code: "+A", name: "a\nb", to: "2024-01-01 00:00:00", carts: 0 }])).toBe(
      'Id;Code;Nom;Fin de validité;Paniers\r\n3;;Noël « cadeau »;2023-12-31 23:59:59;2\r\n4;\'+A;"a\nb";2024-01-01 00:00:00;0\r\n',
    );
  });

  it("words the purge's outcome", () => {
    const cases: [number, number, number, string][] = [
      [11, 1, 0, "11 codes supprimés · 1 conservé (utilisé ou encore valide)"],
      [1, 0, 0, "1 code supprimé"],
      [0, 2, 3, "0 code supprimé · 2 conservés (utilisé ou encore valide) · 3 en erreur (voir le Journal)"],
    ];
    for (const [ok, conflicts, errors, text] of cases) expect(purgeOutcome({ ok, conflicts, errors })).toBe(text);
  });
});
