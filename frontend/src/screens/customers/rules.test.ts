import { describe, expect, it } from "vitest";
import { CUSTOMER_FIELDS, matches } from "../catalog/filters";
import { customerValue, listView, type CustomerRow } from "./rules";

const NOW = Date.parse("2026-12-05T10:00:00Z");

const customer = (over: Partial<CustomerRow> = {}): CustomerRow => ({
  id: 12,
  firstname: "Léa",
  lastname: "Martin",
  email: "lea@exemple.test",
  company: "",
  active: true,
  guest: false,
  newsletter: true,
  defaultGroupId: 3,
  groupIds: [3, 4],
  orders: 2,
  spent: "1234.500000",
  lastOrder: "2026-12-01 09:00:00",
  since: "2020-05-01 12:00:00",
  ...over,
});

describe("customer fields through the page-side evaluator", () => {
  const cases: [string, string, string, Partial<CustomerRow>, boolean][] = [
    // field, op, value, customer, holds
    ["groups", "in", "4", {}, true],
    ["groups", "in", "5", {}, false],
    ["groups", "notIn", "4", {}, false],
    ["groups", "notIn", "5", {}, true],
    ["defaultGroup", "in", "3", {}, true],
    ["defaultGroup", "in", "4", {}, false],
    ["spent", "eq", "1 234,5", {}, true],
    ["spent", "gt", "1\u00a0234,5", {}, false],
    ["spent", "gte", "0", { spent: "" }, false],
    ["orders", "gte", "", { orders: 0 }, true],
    ["orders", "gt", "3", { orders: 3 }, false],
    ["lastOrder", "after", "2000-01-01", { lastOrder: "" }, false],
    ["lastOrder", "before", "2100-01-01", { lastOrder: "0000-00-00 00:00:00" }, false],
    ["lastOrder", "lastDays", "7", {}, true],
    ["lastOrder", "lastDays", "3", {}, false],
    ["since", "before", "2020-05-02", {}, true],
    ["newsletter", "is", "false", {}, false],
    ["guest", "is", "false", {}, true],
    ["email", "contains", "EXEMPLE", {}, true],
    ["company", "empty", "", {}, true],
    ["id", "eq", "12", {}, true],
  ];
  it.each(cases)("%s %s %j", (field, op, value, over, holds) => {
    const c = customer(over);
    expect(matches((k) => customerValue(c, k), { conditions: [{ field, op, value }], any: false }, CUSTOMER_FIELDS, NOW)).toBe(holds);
  });
});

describe("customer search", () => {
  const list = [
    customer({ id: 1, firstname: "Léa", lastname: "Martin", email: "lea@exemple.test" }),
    customer({ id: 2, firstname: "Zoe", lastname: "Ÿvain", email: "zoe@exemple.test", company: "Crème & Co" }),
    customer({ id: 3, firstname: "Paul", lastname: "Lemaire", email: "paul@exemple.test" }),
  ];
  const cases: [string, number[]][] = [
    // search, customers found
    ["lea", [1]],
    ["LÉA", [1]],
    ["zoé", [2]],
    ["yvain", [2]],
    ["creme", [2]],
    ["CRÈME", [2]],
    ["MARTÍN", [1]],
    ["  ", [1, 2, 3]],
    ["lé@", []],
  ];
  it.each(cases)("%j", (search, found) => {
    const v = listView(list, { search, group: null, filter: { conditions: [], any: false }, view: "all" }, NOW);
    expect(v.shown.map((c) => c.id)).toEqual(found);
  });
});
