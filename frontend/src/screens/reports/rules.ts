// Pure rules of the reports screen: periods from the local calendar date, the sales
// chart's bars and scale, and the number forms of the three tabs.
import { frCount, money2, plural } from "../../ui/format";
import { dateOfDay, dayNumber } from "../promos/rules";

export interface Period {
  from: string;
  to: string;
}

/** A local calendar day written year-month-day; the Date's own overflow settles months and years. */
export function localDay(year: number, month: number, day: number): string {
  const d = new Date(year, month, day);
  const p = (n: number) => String(n).padStart(2, "0");
  return String(d.getFullYear()).padStart(4, "0") + "-" + p(d.getMonth() + 1) + "-" + p(d.getDate());
}

export type SalesPeriodKey = "month" | "lastMonth" | "30" | "year" | "lastYear";
export type AccountingPresetKey = "lastMonth" | "month" | "lastQuarter" | "quarter";

/** Every period both tabs offer, computed from the local date of `now`. */
function periods(now: Date): Record<SalesPeriodKey | AccountingPresetKey, Period> {
  const y = now.getFullYear();
  const m = now.getMonth();
  const d = now.getDate();
  const today = localDay(y, m, d);
  const q = m - (m % 3);
  return {
    month: { from: localDay(y, m, 1), to: today },
    lastMonth: { from: localDay(y, m - 1, 1), to: localDay(y, m, 0) },
    "30": { from: localDay(y, m, d - 29), to: today },
    year: { from: localDay(y, 0, 1), to: today },
    lastYear: { from: localDay(y - 1, 0, 1), to: localDay(y - 1, 11, 31) },
    lastQuarter: { from: localDay(y, q - 3, 1), to: localDay(y, q, 0) },
    quarter: { from: localDay(y, q, 1), to: today },
  };
}

export const SALES_PERIODS: [SalesPeriodKey, string][] = [
  ["month", "Ce mois"],
  ["lastMonth", "Mois dernier"],
  ["30", "30 derniers jours"],
  ["year", "Cette année"],
  ["lastYear", "Année dernière"],
];

export const ACCOUNTING_PRESETS: [AccountingPresetKey, string][] = [
  ["lastMonth", "Mois dernier"],
  ["month", "Ce mois"],
  ["lastQuarter", "Trimestre dernier"],
  ["quarter", "Ce trimestre"],
];

export function periodOf(key: SalesPeriodKey | AccountingPresetKey, now: Date = new Date()): Period {
  return periods(now)[key];
}

export function samePeriod(a: Period, b: Period): boolean {
  return a.from === b.from && a.to === b.to;
}

/** An amount of the sales and stock tabs: "fr-FR", two decimals, then " €". */
export function euro(n: number): string {
  return money2(n) + " €";
}

/** An entry's debit or credit: empty when it is zero. */
export function entryAmount(text: string): string {
  return Number(text) === 0 ? "" : money2(text);
}

/** A share of the report's revenue, whole percent; "—" without revenue. */
export function share(revenue: number, total: number): string {
  return total === 0 ? "—" : Math.round((revenue / total) * 100) + " %";
}

/** "{n} produit(s) actif(s) sans prix d'achat" under the stock value; null when every product has one. */
export function noCostText(n: number): string | null {
  if (n <= 0) return null;
  return frCount(n) + " " + plural(n, "produit") + " " + plural(n, "actif") + " sans prix d'achat";
}

/** The alert of the rounding differences settled in the sales journal; null without any. */
export function roundedText(n: number): string | null {
  if (n <= 0) return null;
  return frCount(n) + " " + plural(n, "écart") + " d'arrondi (≤ 0,05 €) " + plural(n, "soldé") + " sur les comptes d'arrondi.";
}

/** "dd/mm/yyyy" of a year-month-day text. */
export function entryDate(date: string): string {
  return date.split("-").reverse().join("/");
}

export interface DayRow {
  key: string;
  revenue: number;
}

export interface Bar {
  label: string;
  value: number;
}

/** The chart's bars: one per day up to 62 days, else one per calendar month. */
export function chartBars(period: Period, byDay: DayRow[]): { bars: Bar[]; byMonth: boolean } {
  const first = dayNumber(period.from);
  const n = dayNumber(period.to) - first + 1;
  if (!Number.isFinite(n) || n < 1) return { bars: [], byMonth: false };
  if (n <= 62) {
    const revenue = new Map(byDay.map((r) => [r.key, r.revenue]));
    const bars: Bar[] = [];
    for (let i = 0; i < n; i++) {
      const day = dateOfDay(first + i);
      bars.push({ label: day.slice(8, 10) + "/" + day.slice(5, 7), value: revenue.get(day) ?? 0 });
    }
    return { bars, byMonth: false };
  }
  const sums = new Map<string, number>();
  for (const r of byDay) sums.set(r.key.slice(0, 7), (sums.get(r.key.slice(0, 7)) ?? 0) + r.revenue);
  const bars: Bar[] = [];
  const monthIndex = (date: string) => Number(date.slice(0, 4)) * 12 + Number(date.slice(5, 7)) - 1;
  for (let i = monthIndex(period.from); i <= monthIndex(period.to); i++) {
    const y = Math.floor(i / 12);
    const month = String(y).padStart(4, "0") + "-" + String((i % 12) + 1).padStart(2, "0");
    bars.push({ label: MONTH.format(new Date(y, i % 12, 1)), value: sums.get(month) ?? 0 });
  }
  return { bars, byMonth: true };
}

const MONTH = new Intl.DateTimeFormat("fr-FR", { month: "short", year: "2-digit" });

export const CHART = { width: 900, height: 220, base: 200, top: 190, left: 28, labelY: 214 };

/** An axis label: thousands as "{n} k" once they round to at least 1. */
export function axisLabel(v: number): string {
  const k = Math.round(v / 1000);
  return k >= 1 ? k + " k" : String(Math.round(v));
}

export interface ChartLayout {
  guides: { y: number; label: string }[];
  slot: number;
  width: number;
  /** Every `step`-th bar is labelled, starting with the first. */
  step: number;
  bars: { x: number; centre: number; height: number; radius: number; foot: number }[];
}

/** Where the chart draws its guides and bars. */
export function chartLayout(bars: Bar[]): ChartLayout {
  const h = Math.max(1, ...bars.map((b) => b.value));
  const slot = (CHART.width - CHART.left) / Math.max(1, bars.length);
  const width = Math.min(28, Math.max(2, slot - 2));
  return {
    // Without any value the guides have no scale to tell: unlabelled, not "1" twice.
    guides: [0.5, 1].map((f) => ({ y: CHART.base - f * CHART.top, label: bars.some((b) => b.value > 0) ? axisLabel(h * f) : "" })),
    slot,
    width,
    step: Math.ceil(bars.length / 12),
    bars: bars.map((b, i) => {
      const height = (b.value / h) * CHART.top;
      const centre = CHART.left + (i + 0.5) * slot;
      return { x: centre - width / 2, centre, height, radius: Math.min(4, width / 2, height), foot: Math.min(4, height) };
    }),
  };
}
