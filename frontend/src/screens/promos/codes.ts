// Promo codes as the page reads them: reduction and validity texts, the expired codes
// no order used, the search, the usage's e-mails and the two CSV texts.
import { csvAmount, csvCell, csvText } from "../../csv";
import { frCount, money2, plural } from "../../ui/format";
import { longDate } from "../orders/detail";

export interface CartRule {
  id: number;
  /** Empty for a rule the shop applies by itself. */
  code: string;
  name: string;
  reductionPercent: string | number;
  reductionAmount: string | number;
  freeShipping: boolean;
  /** Shop-local date-times; empty or "0000…" for no date. */
  from: string;
  to: string;
  orders: number;
  carts: number;
  discountTotal: string | number;
  active: boolean;
  remaining: number;
  perCustomer: number;
}

export interface UsageOrder {
  id: number;
  reference: string;
  date: string;
  customer: string;
  customerId: number;
  email: string;
  stateId: number;
  totalPaid: string;
  discount: string;
}

export interface UsageCart {
  id: number;
  date: string;
  customer: string;
  /** 0 or null for a visitor. */
  customerId: number | null;
  email: string;
  products: number;
  orderId: number | null;
}

export interface CodeUsage {
  orders: UsageOrder[];
  carts: UsageCart[];
}

export interface PurgeLine {
  id: number;
  code: string;
  name: string;
  to: string;
  carts: number;
}

export interface PurgeSummary {
  planId: number;
  label: string;
  lines: PurgeLine[];
}

const FR_PERCENT = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 4 });

const isZero = (v: string | number | null | undefined) => v === null || v === undefined || v === "" || Number(v) === 0;

/** "−10 %", "−5,00 €" and "port offert" joined by " + "; "—" when none applies. */
export function codeReduction(r: Pick<CartRule, "reductionPercent" | "reductionAmount" | "freeShipping">): string {
  const parts: string[] = [];
  if (!isZero(r.reductionPercent)) parts.push("−" + FR_PERCENT.format(Number(r.reductionPercent)) + " %");
  if (!isZero(r.reductionAmount)) parts.push("−" + money2(r.reductionAmount) + " €");
  if (r.freeShipping) parts.push("port offert");
  return parts.length ? parts.join(" + ") : "—";
}

const noDate = (d: unknown) => typeof d !== "string" || d === "" || d.startsWith("0000");

/** A shop date written day/month/year; "…" when there is none. */
export function codeDate(d: string): string {
  return noDate(d) ? "…" : longDate(d);
}

const pad = (n: number, width = 2) => String(n).padStart(width, "0");

/** The local moment as the shop writes its date-times: YYYY-MM-DD HH:MM:SS. */
export function localNowText(now: Date = new Date()): string {
  const date = pad(now.getFullYear(), 4) + "-" + pad(now.getMonth() + 1) + "-" + pad(now.getDate());
  return date + " " + pad(now.getHours()) + ":" + pad(now.getMinutes()) + ":" + pad(now.getSeconds());
}

/** Codes whose end has passed, as text, and that no order used. */
export function expiredUnused(rules: readonly CartRule[], nowLocal: string): number {
  return rules.filter((r) => !noDate(r.to) && r.to < nowLocal && Number(r.orders) === 0).length;
}

export function matchingCodes(rules: readonly CartRule[], search: string): CartRule[] {
  const q = search.trim().toLowerCase();
  if (q === "") return [...rules];
  return rules.filter((r) => (r.code ?? "").toLowerCase().includes(q) || (r.name ?? "").toLowerCase().includes(q));
}

/** "12 restants · 1 par client" after the reduction. */
export function usageLimits(r: CartRule): string {
  const left = Number(r.remaining);
  return codeReduction(r) + " · " + frCount(left) + " " + plural(left, "restant") + " · " + frCount(Number(r.perCustomer)) + " par client";
}

/** Distinct non-empty addresses of the orders, then of the carts, in order of first appearance. */
export function usageEmails(u: CodeUsage): string[] {
  const seen = new Set<string>();
  for (const e of [...u.orders.map((o) => o.email), ...u.carts.map((c) => c.email)]) if (e) seen.add(e);
  return [...seen];
}

export const isVisitor = (c: UsageCart) => !c.customerId;
export const abandoned = (u: CodeUsage) => u.carts.filter((c) => c.orderId === null || c.orderId === undefined || c.orderId === 0).length;

export function usageCsv(u: CodeUsage): string {
  const lines: unknown[][] = [["Type", "N°", "Date", "Client", "E-mail", "Total TTC", "Remise", "Commande"]];
  for (const o of u.orders)
    lines.push(["Commande", o.reference, o.date, o.customer, o.email, csvAmount(o.totalPaid), csvAmount(o.discount), o.reference]);
  for (const c of u.carts) lines.push(["Panier", c.id, c.date, c.customer, c.email, "", "", c.orderId ? c.orderId : "abandonné"]);
  return csvText(lines, csvCell);
}

export const usageFileName = (r: CartRule) => "code-" + (r.code || r.id) + "-utilisations.csv";

export function purgeCsv(lines: readonly PurgeLine[]): string {
  return csvText([["Id", "Code", "Nom", "Fin de validité", "Paniers"], ...lines.map((l) => [l.id, l.code, l.name, l.to, l.carts])], csvCell);
}

export const purgeFileName = (nowLocal: string) => "codes-promo-perimes-" + nowLocal.slice(0, 10) + ".csv";

/** "11 codes supprimés · 1 conservé (utilisé ou encore valide)". */
export function purgeOutcome(r: { ok: number; conflicts: number; errors: number }): string {
  let text = frCount(r.ok) + " " + plural(r.ok, "code") + " " + plural(r.ok, "supprimé");
  if (r.conflicts) text += " · " + frCount(r.conflicts) + " " + plural(r.conflicts, "conservé") + " (utilisé ou encore valide)";
  if (r.errors) text += " · " + frCount(r.errors) + " en erreur (voir le Journal)";
  return text;
}
