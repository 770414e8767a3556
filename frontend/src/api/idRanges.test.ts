import { describe, expect, it } from "vitest";
import { idRanges } from "./idRanges";

describe("idRanges", () => {
  it.each([
    [[], ""],
    [[7], "7"],
    [[1, 2, 3, 4], "1-4"],
    [[9, 3, 4, 5, 1], "1,3-5,9"],
    [[5, 4, 5, 6], "4-5,5-6"],
    [[10, 12, 11, 20, 21], "10-12,20-21"],
    [[0, 1], "0-1"],
  ])("%j reads %s", (ids, text) => {
    expect(idRanges(ids)).toBe(text);
  });

  it("keeps every id of a big selection, in one range when they follow each other", () => {
    const ids = Array.from({ length: 50_000 }, (_, i) => 50_000 - i);
    expect(idRanges(ids)).toBe("1-50000");
  });
});
