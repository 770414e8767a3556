import { describe, expect, it } from "vitest";
import { frToIso, isoToFr } from "./dateText";

describe("dates written and read as JJ/MM/AAAA", () => {
  it("reads the French forms and the ISO one, and refuses the others", () => {
    const cases: [string, string | null][] = [
      ["17/12/2026", "2026-12-17"],
      ["1/2/2026", "2026-02-01"],
      ["01.02.26", "2026-02-01"],
      ["17-12-2026", "2026-12-17"],
      [" 2026-12-17 ", "2026-12-17"],
      ["29/02/2024", "2024-02-29"],
      ["29/02/2026", null],
      ["31/04/2026", null],
      ["12/31/2026", null],
      ["00/01/2026", null],
      ["17/12", null],
      ["17/12/202", null],
      ["demain", null],
      ["", null],
    ];
    for (const [text, iso] of cases) expect(frToIso(text), text).toBe(iso);
  });

  it("writes an ISO day with the day first", () => {
    expect(isoToFr("2026-12-17")).toBe("17/12/2026");
    expect(isoToFr("")).toBe("");
    expect(isoToFr("2026-12-17 10:00:00")).toBe("");
  });
});
