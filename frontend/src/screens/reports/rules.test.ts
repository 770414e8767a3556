import { describe, expect, it } from "vitest";
import {
  axisLabel,
  chartBars,
  chartLayout,
  entryAmount,
  entryDate,
  euro,
  noCostText,
  periodOf,
  roundedText,
  share,
  type AccountingPresetKey,
  type SalesPeriodKey,
} from "./rules";

describe("periods", () => {
  it("follow the local calendar date, across months, years, quarters and leap days", () => {
    // Just past midnight: the UTC date is still the day before in Paris.
    const at = (y: number, m: number, d: number) => new Date(y, m - 1, d, 0, 30);
    const cases: [Date, SalesPeriodKey | AccountingPresetKey, string, string][] = [
      [at(2024, 1, 15), "lastMonth", "2023-12-01", "2023-12-31"],
      [at(2024, 1, 15), "lastQuarter", "2023-10-01", "2023-12-31"],
      [at(2024, 1, 15), "quarter", "2024-01-01", "2024-01-15"],
      [at(2024, 1, 15), "30", "2023-12-17", "2024-01-15"],
      [at(2024, 1, 15), "lastYear", "2023-01-01", "2023-12-31"],
      [at(2024, 1, 15), "year", "2024-01-01", "2024-01-15"],
      [at(2024, 3, 31), "quarter", "2024-01-01", "2024-03-31"],
      [at(2024, 3, 31), "lastQuarter", "2023-10-01", "2023-12-31"],
      [at(2024, 3, 31), "lastMonth", "2024-02-01", "2024-02-29"],
      [at(2024, 3, 1), "30", "2024-02-01", "2024-03-01"],
      [at(2023, 3, 1), "30", "2023-01-31", "2023-03-01"],
      [at(2024, 4, 1), "lastQuarter", "2024-01-01", "2024-03-31"],
      [at(2024, 4, 1), "quarter", "2024-04-01", "2024-04-01"],
      [at(2024, 12, 31), "quarter", "2024-10-01", "2024-12-31"],
      [at(2024, 12, 31), "lastQuarter", "2024-07-01", "2024-09-30"],
      [at(2024, 12, 31), "month", "2024-12-01", "2024-12-31"],
      [at(2025, 1, 1), "month", "2025-01-01", "2025-01-01"],
      [at(2025, 1, 1), "lastMonth", "2024-12-01", "2024-12-31"],
    ];
    for (const [now, key, from, to] of cases)
      expect([now.toDateString(), key, periodOf(key, now)]).toEqual([now.toDateString(), key, { from, to }]);
  });
});

describe("sales chart", () => {
  const days = (list: [string, number][]) => list.map(([key, revenue]) => ({ key, revenue }));

  it("draws by day up to 62 days and by calendar month beyond", () => {
    const byDay = days([
      ["2024-01-01", 10],
      ["2024-01-31", 5.5],
      ["2024-02-29", 7],
      ["2024-03-02", 1],
      ["2024-03-03", 2],
    ]);
    const byDay62 = chartBars({ from: "2024-01-01", to: "2024-03-02" }, byDay);
    expect(byDay62.byMonth).toBe(false);
    expect(byDay62.bars.length).toBe(62);
    expect([byDay62.bars[0], byDay62.bars[1], byDay62.bars[30], byDay62.bars[59], byDay62.bars[61]]).toEqual([
      { label: "01/01", value: 10 },
      { label: "02/01", value: 0 },
      { label: "31/01", value: 5.5 },
      { label: "29/02", value: 7 },
      { label: "02/03", value: 1 },
    ]);
    expect(chartBars({ from: "2024-01-01", to: "2024-03-03" }, byDay)).toEqual({
      byMonth: true,
      bars: [
        { label: "janv. 24", value: 15.5 },
        { label: "févr. 24", value: 7 },
        { label: "mars 24", value: 3 },
      ],
    });
    // Across a year's end, with months without sales; a single day; an inverted period.
    expect(chartBars({ from: "2023-11-20", to: "2024-02-01" }, days([["2024-01-05", 4]])).bars).toEqual([
      { label: "nov. 23", value: 0 },
      { label: "déc. 23", value: 0 },
      { label: "janv. 24", value: 4 },
      { label: "févr. 24", value: 0 },
    ]);
    expect(chartBars({ from: "2024-01-05", to: "2024-01-05" }, []).bars).toEqual([{ label: "05/01", value: 0 }]);
    expect(chartBars({ from: "2024-01-05", to: "2024-01-04" }, []).bars).toEqual([]);
  });

  it("scales its guides, bars and labels", () => {
    const bars = (values: number[]) => values.map((value, i) => ({ label: String(i), value }));
    const cases: [number[], string[]][] = [
      [[400, 10], ["200", "400"]],
      [[800], ["400", "1 k"]],
      [[12_400, 0], ["6 k", "12 k"]],
      [[999], ["500", "1 k"]],
      [[0, 0], ["", ""]],
    ];
    for (const [values, labels] of cases)
      expect([values, chartLayout(bars(values)).guides]).toEqual([values, [{ y: 105, label: labels[0] }, { y: 10, label: labels[1] }]]);
    expect(axisLabel(499)).toBe("499");

    // Slot and bar widths, the label step.
    const widths: [number, number, number, number][] = [
      // bars → slot, bar width, step
      [1, 872, 28, 1],
      [12, 872 / 12, 28, 1],
      [13, 872 / 13, 28, 2],
      [62, 872 / 62, 872 / 62 - 2, 6],
      [400, 872 / 400, 2, 34],
    ];
    for (const [n, slot, width, step] of widths) {
      const l = chartLayout(bars(Array(n).fill(1)));
      expect([n, l.slot, l.width, l.step]).toEqual([n, slot, width, step]);
    }

    // Heights against the largest bar; a low bar's corners and foot strip shrink with it.
    const l = chartLayout(bars([200, 1, 0]));
    expect(l.bars.map((b) => [b.height, b.radius, b.foot])).toEqual([
      [190, 4, 4],
      [(1 / 200) * 190, (1 / 200) * 190, (1 / 200) * 190],
      [0, 0, 0],
    ]);
    expect(l.bars[0].x).toBe(28 + 872 / 3 / 2 - 14);
  });
});

describe("number forms", () => {
  it("writes amounts, shares, entries and the notes", () => {
    const cases: [string | null, string | null][] = [
      [euro(1234.5), "1\u202f234,50 €"],
      [euro(0), "0,00 €"],
      [euro(-3), "-3,00 €"],
      [share(50, 200), "25 %"],
      [share(1, 3), "33 %"],
      [share(2, 3), "67 %"],
      [share(0, 0), "—"],
      [share(5, 0), "—"],
      [entryAmount("0.00"), ""],
      [entryAmount("0"), ""],
      [entryAmount("1234.5"), "1\u202f234,50"],
      [entryAmount("-100.00"), "-100,00"],
      [entryDate("2024-01-31"), "31/01/2024"],
      [noCostText(0), null],
      [noCostText(1), "1 produit actif sans prix d'achat"],
      [noCostText(2), "2 produits actifs sans prix d'achat"],
      [noCostText(1500), "1\u202f500 produits actifs sans prix d'achat"],
      [roundedText(0), null],
      [roundedText(1), "1 écart d'arrondi (≤ 0,05 €) soldé sur les comptes d'arrondi."],
      [roundedText(3), "3 écarts d'arrondi (≤ 0,05 €) soldés sur les comptes d'arrondi."],
    ];
    expect(cases.map(([got]) => got)).toEqual(cases.map(([, want]) => want));
  });
});
