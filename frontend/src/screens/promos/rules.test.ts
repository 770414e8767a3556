import { describe, expect, it } from "vitest";
import { catalogRules, narrowPrices, priceChangeText, priceScope, type ShopPrice } from "./rules";

const base: ShopPrice = {
  id: 1, productId: 7, reduction: "0.200000", reductionType: "percentage", fixedPrice: "-1.000000", from: "", to: "",
  groupId: 0, countryId: 0, fromQuantity: 1, campaign: null,
};
const refs = { groups: [{ id: 3, name: "Clients" }], countries: [{ id: 8, name: "France" }] };

describe("the shop's own prices", () => {
  it("groups a rule's prices under the rule, read from the prices it made", () => {
    const prices: ShopPrice[] = [
      { ...base, id: 1, ruleId: 4, ruleName: "Hiver" },
      { ...base, id: 2, ruleId: 4, ruleName: "Hiver", productId: 8 },
      { ...base, id: 3, ruleId: 5, ruleName: null, reduction: "5.000000", reductionType: "amount" },
      { ...base, id: 4, campaign: "Soldes" },
    ];
    expect(catalogRules(prices)).toEqual([
      { ruleId: 4, name: "Hiver", count: 2, reduction: "−20 %", period: expect.any(String) },
      { ruleId: 5, name: "règle #5", count: 1, reduction: "−5,00 €", period: expect.any(String) },
    ]);
    // a module before 1.5.0 sends no rules
    expect(catalogRules([base])).toEqual([]);
  });

  it("names whom a narrow price is for, and keeps campaigns and rules out of them", () => {
    const table: [Partial<ShopPrice>, string, boolean][] = [
      [{ customerId: 12 }, "client #12", true],
      [{ combinationId: 45 }, "déclinaison #45", true],
      [{ combinationId: 45, groupId: 3, countryId: 8 }, "déclinaison #45 · groupe Clients · pays France", true],
      [{ currencyId: 2 }, "devise #2", true],
      [{ groupId: 3 }, "groupe Clients", false],
      [{ customerId: 12, campaign: "Soldes" }, "client #12", false],
      [{ customerId: 12, ruleId: 4 }, "client #12", false],
      [{}, "", false],
    ];
    for (const [change, scope, narrow] of table) {
      const p = { ...base, ...change };
      expect(priceScope(p, refs)).toBe(scope);
      expect(narrowPrices([p]).length).toBe(narrow ? 1 : 0);
    }
  });

  it("writes a fixed price as the price, else the reduction", () => {
    expect(priceChangeText({ reduction: "0", reductionType: "amount", fixedPrice: "9.990000" })).toBe("= 9,99 €");
    expect(priceChangeText({ reduction: "0.3", reductionType: "percentage", fixedPrice: "-1.000000" })).toBe("−30 %");
  });
});
