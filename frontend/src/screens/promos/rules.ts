// Campaigns of specific prices as the page reads them: status, periods, calendar,
// scope and the prices of one campaign.
import { money2 } from "../../ui/format";

export interface NamedRef {
  id: number;
  name: string;
}

export interface Campaign {
  label: string;
  count: number;
  /** Shop-local "YYYY-MM-DD HH:MM:SS", or empty for an open bound. */
  from: string;
  to: string;
  groupIds: number[];
  countryIds: number[];
}

export interface PromosOverview {
  campaigns: Campaign[];
  groups: NamedRef[];
  countries: NamedRef[];
  /** Every specific price of the shop; the members after `spec` come from modules 1.5.0 on. */
  prices?: ShopPrice[];
}

/** A specific price as the shop holds it. */
export interface ShopPrice {
  id: number;
  productId: number;
  reduction: string;
  reductionType: string;
  fixedPrice: string;
  from: string;
  to: string;
  groupId: number;
  countryId: number;
  fromQuantity: number;
  campaign: string | null;
  combinationId?: number;
  customerId?: number;
  currencyId?: number;
  shopId?: number;
  ruleId?: number;
  ruleName?: string | null;
}

export interface CatalogRule {
  ruleId: number;
  name: string;
  count: number;
  reduction: string;
  period: string;
}

/** The shop's catalogue rules, from the prices they made: read only, in the order met. */
export function catalogRules(prices: readonly ShopPrice[]): CatalogRule[] {
  const out = new Map<number, CatalogRule>();
  for (const p of prices) {
    if (!p.ruleId) continue;
    const known = out.get(p.ruleId);
    if (known) known.count++;
    else
      out.set(p.ruleId, {
        ruleId: p.ruleId,
        name: p.ruleName ?? "règle #" + p.ruleId,
        count: 1,
        reduction: priceChangeText(p),
        period: periodText(p.from, p.to),
      });
  }
  return [...out.values()];
}

/** "= 9,99 €" for a fixed price, else the reduction. */
export function priceChangeText(p: Pick<ShopPrice, "reduction" | "reductionType" | "fixedPrice">): string {
  const fixed = Number(p.fixedPrice);
  if (p.fixedPrice !== "" && fixed >= 0) return "= " + money2(fixed) + " €";
  return reductionText(p);
}

/** Whom a price is for beyond everyone: "client #12 · déclinaison #45"; empty for all. */
export function priceScope(p: ShopPrice, o: Pick<PromosOverview, "groups" | "countries">): string {
  const parts: string[] = [];
  if (p.customerId) parts.push("client #" + p.customerId);
  if (p.combinationId) parts.push("déclinaison #" + p.combinationId);
  if (p.groupId) parts.push("groupe " + nameOf(o.groups, p.groupId));
  if (p.countryId) parts.push("pays " + nameOf(o.countries, p.countryId));
  if (p.currencyId) parts.push("devise #" + p.currencyId);
  if (p.shopId) parts.push("boutique #" + p.shopId);
  return parts.join(" · ");
}

/** The prices made outside campaigns and rules for someone in particular, with their scope. */
export function narrowPrices(prices: readonly ShopPrice[]): ShopPrice[] {
  return prices.filter((p) => !p.ruleId && !p.campaign && (p.customerId || p.combinationId || p.currencyId || p.shopId));
}

export interface CampaignPrice {
  id: number;
  reference: string;
  name: string;
  groupId: number;
  countryId: number;
  fromQuantity: number;
  /** A fraction for percentages (0.2 for 20 %), euros otherwise. */
  reduction: string;
  reductionType: string;
  priceTtc: string;
  from: string;
  to: string;
}

/** The current moment written as the shop writes its date-times, in UTC. */
export function nowText(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19).replace("T", " ");
}

/** "Terminée", "Programmée" or "Active", with the badge style that colours it. */
export function campaignStatus(c: { from: string; to: string }, now: string): [string, string] {
  if (c.to !== "" && c.to < now) return ["Terminée", "b-mute"];
  if (c.from !== "" && c.from > now) return ["Programmée", "b-info"];
  return ["Active", "b-ok"];
}

/** "2026-06-30 23:59:59" reads "30/06/26"; an open bound "…". */
export function shortDate(text: string): string {
  if (text.length < 10) return "…";
  return text.slice(8, 10) + "/" + text.slice(5, 7) + "/" + text.slice(2, 4);
}

export function periodText(from: string, to: string): string {
  return shortDate(from) + " → " + shortDate(to);
}

const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})(?: (\d{2}):(\d{2}):(\d{2}))?/;

/** A shop date-time read as a local moment (milliseconds), or null when unreadable. */
export function localMoment(text: string): number | null {
  const m = DATE_TIME.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map((v) => Number(v ?? 0));
  const t = new Date(y, mo - 1, d, h, mi, s).getTime();
  return Number.isFinite(t) ? t : null;
}

const DAY_MS = 86_400_000;

export interface Scale {
  start: number;
  end: number;
}

/** From 7 days before the earliest bound (or now) to 7 days after the latest. */
export function calendarScale(campaigns: readonly Campaign[], now: number): Scale {
  let lo = now;
  let hi = now;
  for (const c of campaigns)
    for (const text of [c.from, c.to]) {
      const t = text === "" ? null : localMoment(text);
      if (t === null) continue;
      lo = Math.min(lo, t);
      hi = Math.max(hi, t);
    }
  return { start: lo - 7 * DAY_MS, end: hi + 7 * DAY_MS };
}

export function position(scale: Scale, moment: number): number {
  return (100 * (moment - scale.start)) / (scale.end - scale.start);
}

export interface Bar {
  left: number;
  width: number;
  /** Where the period is written: in the bar, or beside it. */
  text: "inside" | "left" | "right";
  /** The outside text's anchor: its right edge ("left") or its left edge ("right"), in percent. */
  at: number;
}

export function calendarBar(scale: Scale, c: { from: string; to: string }): Bar {
  const from = c.from === "" ? null : localMoment(c.from);
  const to = c.to === "" ? null : localMoment(c.to);
  const left = from === null ? 0 : position(scale, from);
  const right = to === null ? 100 : position(scale, to);
  const width = Math.max(1, right - left);
  const end = left + width;
  if (width >= 18) return { left, width, text: "inside", at: left };
  if (end > 78) return { left, width, text: "left", at: left - 0.6 };
  return { left, width, text: "right", at: end + 0.6 };
}

function nameOf(refs: readonly NamedRef[], id: number): string {
  return refs.find((r) => r.id === id)?.name ?? "#" + id;
}

/** The groups or countries of a campaign: `all` when 0 is among them, else their names. */
export function scopeText(ids: readonly number[], refs: readonly NamedRef[], all: string): string {
  if (ids.includes(0)) return all;
  return ids.map((id) => nameOf(refs, id)).join(", ");
}

export function campaignScope(c: Campaign, o: PromosOverview): string {
  return scopeText(c.groupIds, o.groups, "Tous clients") + " · " + scopeText(c.countryIds, o.countries, "tous pays");
}

const FR_NUMBER = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 4 });

/** "−20 %" for a fraction of 0.2, "−5,00 €" for an amount. */
export function reductionText(p: Pick<CampaignPrice, "reduction" | "reductionType">): string {
  const r = Number(p.reduction);
  if (p.reductionType === "percentage") return "−" + FR_NUMBER.format(Math.round(r * 1e6) / 1e4) + " %";
  return "−" + money2(r) + " €";
}

/** The price after the reduction, two decimals; empty without a price. */
export function finalTtc(p: Pick<CampaignPrice, "reduction" | "reductionType" | "priceTtc">): string {
  if (p.priceTtc === "") return "";
  const price = Number(p.priceTtc);
  const r = Number(p.reduction);
  const final = p.reductionType === "percentage" ? price * (1 - r) : price - r;
  return money2(Math.round((final + Math.sign(final) * 1e-9) * 100) / 100);
}

/** Days since 1970-01-01 of a year-month-day text, whatever the time zone. */
export function dayNumber(date: string): number {
  return Date.UTC(Number(date.slice(0, 4)), Number(date.slice(5, 7)) - 1, Number(date.slice(8, 10))) / DAY_MS;
}

/** The year-month-day text of a day number. */
export function dateOfDay(day: number): string {
  return new Date(day * DAY_MS).toISOString().slice(0, 10);
}

export type PeriodMode = "dates" | "copy";

/** This machine's local date, "2026-12-16". */
export function localToday(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return now.getFullYear() + "-" + two(now.getMonth() + 1) + "-" + two(now.getDate());
}

/**
 * The period dialog's first dates: a copy follows its campaign with the same length, or
 * starts today when that following period is already over.
 */
export function initialPeriod(
  c: { from: string; to: string },
  mode: PeriodMode,
  today: string = localToday(),
): { from: string; to: string } {
  const from = c.from.slice(0, 10);
  const to = c.to.slice(0, 10);
  if (mode === "copy" && to !== "") {
    const length = from !== "" ? Math.round(dayNumber(to) - dayNumber(from)) : 6;
    let start = dayNumber(to) + 1;
    if (start + length < dayNumber(today)) start = dayNumber(today);
    return { from: dateOfDay(start), to: dateOfDay(start + length) };
  }
  return { from, to };
}
