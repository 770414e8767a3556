import { describe, expect, it } from "vitest";
import { byLocation } from "./locations";

// Each case: the lines as [order, location] pairs, the ids asked for, the ids in walking order.
const CASES: [string, [number, string][], number[], number[]][] = [
  ["case: plain text picks each order's key, the collation sorts the keys", [[1, "a-1"], [1, "B-2"], [2, "a-3"]], [1, 2, 3], [2, 1, 3]],
  ["accents sort with their letter, not after z", [[1, "f-1"], [2, "é-1"], [3, "e-2"], [4, "Z-1"]], [1, 2, 3, 4], [2, 3, 1, 4]],
  ["digits are text: 10 before 9", [[1, "A-9"], [2, "A-10"], [3, "A-1"]], [1, 2, 3], [3, 2, 1]],
  ["empty locations are no key; an order with none goes last", [[1, ""], [1, "C-1"], [2, ""], [3, "D-1"]], [2, 3, 1], [1, 3, 2]],
  ["ties by number, those without a location too", [[5, "A-1"], [2, "A-1"], [9, ""]], [9, 7, 5, 2], [2, 5, 7, 9]],
  ["lines of orders not asked for change nothing", [[8, "A-1"], [1, "B-1"]], [3, 1], [1, 3]],
];

describe("ordering by location", () => {
  it.each(CASES)("%s", (_what, pairs, ids, expected) => {
    const lines = pairs.map(([orderId, location]) => ({ orderId, location }));
    expect(byLocation(ids, lines)).toEqual(expected);
  });
});
