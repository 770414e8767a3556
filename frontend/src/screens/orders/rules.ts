// What the Orders screen computes over the listing: formats, filters, counts and the CSV.
import { searchKeys, searchKeysAhead } from "../../ui/searchKeys";
import { csvAmount, csvText } from "../../csv";
import { dayText } from "../shellRules";

export interface OrderRow {
  id: number;
  reference: string;
  customerId: number;
  date: string;
  stateId: number;
  totalPaid: string;
  payment: string;
  carrierId: number;
  firstname: string;
  lastname: string;
  email: string;
  country: string;
  tracking: string;
  items: number;
  hasInvoice: boolean;
  hasDelivery: boolean;
  lockedBy: string | null;
}

export interface OrderLine {
  orderId: number;
  productId: number;
  attributeId: number;
  name: string;
  reference: string;
  ean13: string;
  quantity: number;
  unitPrice: string;
  location: string;
  stock: number;
  imageId: number;
}

export interface OrderState {
  id: number;
  name: string;
  color: string;
  paid: boolean;
  shipped: boolean;
  delivery: boolean;
  sendEmail?: boolean;
  closed: boolean;
}

export interface NamedRef {
  id: number;
  name: string;
}

export interface OrdersListing {
  items: OrderRow[];
  states: OrderState[];
  carriers: NamedRef[];
  station: string;
  cachedAt: number | null;
}

export type Todo = "noTracking" | "unpaid";

export interface Filters {
  state: number | null;
  carrier: number | null;
  todo: Todo | null;
  search: string;
}

/** The listing's periods in days back (0: every order) and their names. */
export const PERIODS: [number, string][] = [
  [90, "90 derniers jours"],
  [365, "12 derniers mois"],
  [0, "Tout l'historique"],
];

/** The period as the state filter's first line names it: "Toutes (tout l'historique)". */
export function periodName(days: number): string {
  const label = PERIODS.find(([d]) => d === days)?.[1] ?? days + " derniers jours";
  return label[0].toLowerCase() + label.slice(1);
}

/**
 * The state filter's "all" button: a period's listing also holds the open orders of any age,
 * and says so; the whole history holds everything.
 */
export function allStatesLabel(days: number): string {
  if (days === 0) return "Toutes (tout l'historique)";
  const span = days === 90 ? "90 j" : days === 365 ? "12 mois" : days + " j";
  return "Toutes (" + span + " et non terminées)";
}

export const LINES_ORDERS = 500;
export const NO_COLOR = "#8a8f98";

/** "YYYY-MM-DD HH:MM:SS" as "DD/MM HH:MM", or "DD/MM/YYYY HH:MM" for another year than now. */
export function shortDate(date: string, nowMs = Date.now()): string {
  if (!/^\d{4}-\d\d-\d\d \d\d:\d\d/.test(date)) return date;
  const year = Number(date.slice(0, 4)) === new Date(nowMs).getFullYear() ? "" : "/" + date.slice(0, 4);
  return date.slice(8, 10) + "/" + date.slice(5, 7) + year + " " + date.slice(11, 16);
}

/** The first name, then the last name's initial and a full stop. */
export function shortName(firstname: string, lastname: string): string {
  const last = lastname.trim();
  return last === "" ? firstname : firstname + " " + last[0] + ".";
}

export function lockedElsewhere(o: { lockedBy: string | null }, station: string): boolean {
  return !!o.lockedBy && o.lockedBy !== station;
}

/** Hours and minutes of the local time. */
export function clock(ms: number): string {
  return new Date(ms).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
}

/** Where the listing comes from and when it was read; a copy of another day says its day. */
export function freshnessLabel(cachedAt: number | null, readAt: number | null, nowMs = Date.now()): string {
  if (cachedAt !== null) {
    const d = new Date(cachedAt * 1000);
    if (d.toDateString() === new Date(nowMs).toDateString()) return "Données de " + clock(cachedAt * 1000);
    return "Données du " + dayText(d, nowMs) + " à " + clock(cachedAt * 1000);
  }
  if (readAt !== null) return "Lu en direct à " + clock(readAt);
  return "Chargement…";
}

/** The shop-local text compared with order dates: 72 hours back on the UTC clock. */
export function unpaidBefore(now: number): string {
  return new Date(now - 72 * 3_600_000).toISOString().slice(0, 19).replace("T", " ");
}

const ORDER_KEYS = new WeakMap<readonly OrderRow[], string[]>();
const orderFields = (o: OrderRow) => [o.reference, String(o.id), o.firstname, o.lastname, o.email, o.tracking];

/** The search keys of a listing just read, made ahead of the first keystroke. */
export function prepareOrderSearch(items: readonly OrderRow[]): Promise<void> {
  return searchKeysAhead(ORDER_KEYS, items, orderFields);
}

export interface OrdersView {
  base: OrderRow[];
  shown: OrderRow[];
  byState: Map<number, number>;
  byCarrier: Map<number, number>;
  todos: Record<Todo, number>;
}

/**
 * One pass over the whole listing for the rows and every count; rows keep the listing's
 * order. `base` is what the search, the carrier and the to-do filter keep (counted per
 * state), `shown` that in the chosen state; the carriers count the searched rows of the
 * chosen state, the to-dos every row.
 */
export function ordersView(listing: OrdersListing, f: Filters, now: number): OrdersView {
  const states = new Map(listing.states.map((s) => [s.id, s]));
  const q = f.search.trim().toLowerCase();
  const before = unpaidBefore(now);
  const items = listing.items;
  const keys = q === "" ? null : searchKeys(ORDER_KEYS, items, orderFields);
  const base: OrderRow[] = [];
  const inState: OrderRow[] = [];
  const byState = new Map<number, number>();
  const byCarrier = new Map<number, number>();
  const todos: Record<Todo, number> = { noTracking: 0, unpaid: 0 };
  for (let i = 0; i < items.length; i++) {
    const o = items[i];
    const s = states.get(o.stateId);
    const noTracking = !!s && s.shipped && (o.tracking ?? "") === "";
    const unpaid = !!s && !s.paid && !s.shipped && !s.closed && o.date < before;
    if (noTracking) todos.noTracking++;
    if (unpaid) todos.unpaid++;
    if (keys !== null && !keys[i].includes(q)) continue;
    const stateKept = f.state === null || o.stateId === f.state;
    if (stateKept) byCarrier.set(o.carrierId, (byCarrier.get(o.carrierId) ?? 0) + 1);
    if (f.carrier !== null && o.carrierId !== f.carrier) continue;
    if ((f.todo === "noTracking" && !noTracking) || (f.todo === "unpaid" && !unpaid)) continue;
    base.push(o);
    byState.set(o.stateId, (byState.get(o.stateId) ?? 0) + 1);
    if (f.state !== null && stateKept) inState.push(o);
  }
  return { base, shown: f.state === null ? base : inState, byState, byCarrier, todos };
}

/** The ids kept after a load: still listed and not locked by another workstation. */
export function keptSelection(selected: ReadonlySet<number>, listing: OrdersListing): Set<number> {
  const free = new Set<number>();
  if (selected.size > 0)
    for (const o of listing.items) if (selected.has(o.id) && !lockedElsewhere(o, listing.station)) free.add(o.id);
  return new Set([...selected].filter((id) => free.has(id)));
}

/** "Tout sélectionner": empties a wholly selected set, else takes every selectable row. */
export function toggleAll(selected: ReadonlySet<number>, selectable: OrderRow[]): Set<number> {
  const all = selectable.length > 0 && selectable.every((o) => selected.has(o.id));
  return all ? new Set() : new Set(selectable.map((o) => o.id));
}

const CSV_HEAD = ["N°", "Référence", "Date", "Client", "E-mail", "Pays", "Articles", "Total TTC", "Paiement", "Statut", "Transporteur", "Suivi", "Facture"];

/** The export of the selected orders, in the listing's order. */
export function ordersCsv(listing: OrdersListing, selected: ReadonlySet<number>): string {
  return ordersCsvOf(
    listing,
    listing.items.filter((o) => selected.has(o.id)),
  );
}

/** The export of the given orders in their order, names of states and carriers from the listing. */
export function ordersCsvOf(listing: OrdersListing, orders: readonly OrderRow[]): string {
  const states = new Map(listing.states.map((s) => [s.id, s.name]));
  const carriers = new Map(listing.carriers.map((c) => [c.id, c.name]));
  const lines: unknown[][] = [CSV_HEAD];
  for (const o of orders) {
    lines.push([
      o.id,
      o.reference,
      o.date,
      o.firstname + " " + o.lastname,
      o.email,
      o.country,
      o.items,
      csvAmount(o.totalPaid),
      o.payment,
      states.get(o.stateId) ?? o.stateId,
      carriers.get(o.carrierId) ?? "",
      o.tracking,
      o.hasInvoice ? "oui" : "non",
    ]);
  }
  return csvText(lines);
}

export interface LineGroupRow {
  line: OrderLine;
  order: OrderRow;
  first: boolean;
  alt: boolean;
}

/** The lines of shown orders, in the answer's order, grouped by consecutive order. */
export function lineRows(lines: OrderLine[], shown: OrderRow[]): LineGroupRow[] {
  const byId = new Map(shown.map((o) => [o.id, o]));
  const rows: LineGroupRow[] = [];
  let group = -1;
  let last: number | null = null;
  for (const line of lines) {
    const order = byId.get(line.orderId);
    if (!order) continue;
    const first = line.orderId !== last;
    if (first) group++;
    last = line.orderId;
    rows.push({ line, order, first, alt: group % 2 === 1 });
  }
  return rows;
}

export function lineTotals(rows: LineGroupRow[]): { orders: number; lines: number; quantity: number; amount: number } {
  const orders = new Set(rows.map((r) => r.line.orderId)).size;
  let quantity = 0;
  let amount = 0;
  for (const { line } of rows) {
    quantity += line.quantity;
    amount += line.quantity * Number(line.unitPrice);
  }
  return { orders, lines: rows.length, quantity, amount };
}
