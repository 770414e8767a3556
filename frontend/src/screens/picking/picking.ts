// The picking's rules: the setup's candidates and summary, the reservation's refusals,
// the consolidated pick list, the scans while picking and while packing, and the
// reserved orders' badges.
import { countOf, frCount, plural } from "../../ui/format";
import { compareLocations } from "../orders/locations";
import { lockedElsewhere, type OrderLine, type OrderRow, type OrdersListing } from "../orders/rules";

export const REFRESH_MS = 300_000;
export const SCAN_REFRESH_MS = 60_000;
export const REFOCUS_MS = 150;
export const DEFAULT_LIMIT = 12;

/** The limit typed: at least 1, an empty or unreadable entry counting as 1. */
export function limitOf(text: string): number {
  const n = Math.floor(Number(text));
  return text.trim() !== "" && Number.isFinite(n) && n >= 1 ? n : 1;
}

/** Where the setup's orders come from: the local copy (it carries its time) or the shop. */
export function sourceText(listing: OrdersListing): string {
  return listing.cachedAt !== null ? "Commandes copiées localement" : "90 derniers jours, lues en direct";
}

/** The states chosen at the start: the stored one when the shop has it, else the first paid and not shipped. */
export function startingStates(listing: OrdersListing, prepareStateId: number | null): number[] {
  if (prepareStateId !== null && listing.states.some((s) => s.id === prepareStateId)) return [prepareStateId];
  const first = listing.states.find((s) => s.paid && !s.shipped);
  return first ? [first.id] : [];
}

/** The states offered: not shipped, with at least one live order, in the list's order. */
export function offeredStates(listing: OrdersListing): { id: number; name: string; color: string; count: number }[] {
  const counts = new Map<number, number>();
  for (const o of listing.items) counts.set(o.stateId, (counts.get(o.stateId) ?? 0) + 1);
  return listing.states
    .filter((s) => !s.shipped && (counts.get(s.id) ?? 0) > 0)
    .map((s) => ({ id: s.id, name: s.name, color: s.color, count: counts.get(s.id) ?? 0 }));
}

/** The orders of the chosen states by number; the locked ones are shown without using up the limit. */
export function candidates(listing: OrdersListing, states: readonly number[], limit: number, oldestFirst: boolean): OrderRow[] {
  const chosen = new Set(states);
  const matching = listing.items
    .filter((o) => chosen.has(o.stateId))
    .sort((a, b) => (oldestFirst ? a.id - b.id : b.id - a.id));
  const locked = matching.filter((o) => lockedElsewhere(o, listing.station)).length;
  return matching.slice(0, limit + locked);
}

/** The orders with a line whose stock is below zero. */
export function incompleteOrders(lines: readonly OrderLine[]): Set<number> {
  return new Set(lines.filter((l) => l.stock < 0).map((l) => l.orderId));
}

export function isAvailable(o: OrderRow, station: string, incomplete: ReadonlySet<number>, exclude: boolean): boolean {
  return !lockedElsewhere(o, station) && !(exclude && incomplete.has(o.id));
}

const distinctSorted = (values: Iterable<string>) => [...new Set(values)].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

/** Aisle and bay of each located line of the order, distinct, in plain character order. */
export function zones(lines: readonly OrderLine[], orderId: number): string {
  return distinctSorted(
    lines.filter((l) => l.orderId === orderId && l.location !== "").map((l) => l.location.split("-").slice(0, 2).join("-")),
  ).join(", ");
}

export interface Summary {
  orders: number;
  articles: number;
  locations: number;
  aisles: string[];
  /** The notice on articles short of stock, or null. */
  stock: string | null;
}

/** The "Résumé" of the chosen orders. */
export function summary(chosen: ReadonlySet<number>, lines: readonly OrderLine[]): Summary {
  const mine = lines.filter((l) => chosen.has(l.orderId));
  const located = mine.map((l) => l.location).filter((l) => l !== "");
  const short = mine.filter((l) => l.stock < 0);
  const concerned = new Set(short.map((l) => l.orderId)).size;
  return {
    orders: chosen.size,
    articles: mine.reduce((n, l) => n + l.quantity, 0),
    locations: new Set(located).size,
    aisles: distinctSorted(located.map((l) => l.split("-")[0])),
    stock:
      concerned > 0
        ? countOf(concerned, "commande") +
          " avec un article en stock insuffisant (" +
          short
            .slice(0, 2)
            .map((l) => l.reference)
            .join(", ") +
          ")."
        : null,
  };
}

export function lockedNotice(count: number): string | null {
  if (count === 0) return null;
  return frCount(count) + " " + plural(count, "commande") + " déjà en préparation sur un autre poste : non " + plural(count, "proposée") + ".";
}

/** A refusal's reason as the user reads it. */
export function refusalReason(reason: string): string {
  if (reason.startsWith("verrouillée par ")) return "en préparation sur " + reason.slice("verrouillée par ".length);
  if (reason.startsWith("verrou")) return "nom de poste manquant dans le profil";
  return reason;
}

/** The notice of the orders the last reservation could not take, or null. */
export function refusalNotice(refused: readonly [number, string][], known: readonly OrderRow[]): string | null {
  if (refused.length === 0) return null;
  const refs = new Map(known.map((o) => [o.id, o.reference]));
  const head =
    refused.length === 1
      ? "Cette commande n'a pas pu vous être réservée"
      : frCount(refused.length) + " commandes n'ont pas pu vous être réservées";
  return head + " : " + refused.map(([id, reason]) => (refs.get(id) ?? "n° " + id) + " (" + refusalReason(reason) + ")").join(", ");
}

export interface PickEntry {
  key: string;
  name: string;
  reference: string;
  ean13: string;
  location: string;
  imageId: number;
  qty: number;
  picked: number;
  orders: number;
}

export const lineKey = (l: { productId: number; attributeId: number }) => l.productId + "-" + l.attributeId;

/** One entry per article of the batch, in walking order of the shelves. */
export function pickList(lines: readonly OrderLine[]): PickEntry[] {
  const byKey = new Map<string, PickEntry>();
  for (const l of lines) {
    const key = lineKey(l);
    const known = byKey.get(key);
    if (known) {
      known.qty += l.quantity;
      known.orders++;
    } else {
      byKey.set(key, {
        key,
        name: l.name,
        reference: l.reference,
        ean13: l.ean13,
        location: l.location,
        imageId: l.imageId,
        qty: l.quantity,
        picked: 0,
        orders: 1,
      });
    }
  }
  return [...byKey.values()].sort((a, b) => compareLocations(a.location, b.location));
}

/** A scanned code names an article by its exact EAN13 or by its reference, whatever the case. */
export function matches(a: { ean13: string; reference: string }, code: string): boolean {
  return (a.ean13 !== "" && a.ean13 === code) || (a.reference !== "" && a.reference.toUpperCase() === code.toUpperCase());
}

/** Per order id, per article key, the units put in its parcel. */
export type Packing = ReadonlyMap<number, ReadonlyMap<string, number>>;

export interface Feedback {
  ok: boolean;
  title: string;
  detail: string;
}

export interface ScanState {
  entries: PickEntry[];
  packing: Packing;
}

export const allPicked = (entries: readonly PickEntry[]) => entries.every((e) => e.picked >= e.qty);

/** One unit more for the entry at `index`. */
export function pickOne(entries: readonly PickEntry[], index: number): PickEntry[] {
  return entries.map((e, i) => (i === index ? { ...e, picked: e.picked + 1 } : e));
}

/** The outcome of a scanned code (trimmed, not empty): the new state and what to tell. */
export function scan(state: ScanState, code: string, current: OrderRow, lines: readonly OrderLine[]): { state: ScanState; feedback: Feedback } {
  const { entries, packing } = state;
  if (!allPicked(entries)) {
    const at = entries.findIndex((e) => e.picked < e.qty && matches(e, code));
    if (at >= 0) {
      const e = entries[at];
      return {
        state: { entries: pickOne(entries, at), packing },
        feedback: { ok: true, title: e.name, detail: (e.location || "sans emplacement") + " · " + (e.picked + 1) + " / " + e.qty },
      };
    }
    const done = entries.find((e) => matches(e, code));
    if (done) return { state, feedback: { ok: false, title: "Déjà toutes prises", detail: code + " · " + done.name + " — " + done.qty + " / " + done.qty } };
    return { state, feedback: { ok: false, title: "Article hors sélection", detail: code + " — aucune commande de la session ne l'attend" } };
  }
  const line = lines.find((l) => l.orderId === current.id && matches(l, code));
  if (!line) return { state, feedback: { ok: false, title: "Pas dans ce colis", detail: code + " — n'appartient pas à " + current.reference } };
  const key = lineKey(line);
  const parcel = packing.get(current.id) ?? new Map<string, number>();
  const count = parcel.get(key) ?? 0;
  if (count >= line.quantity)
    return { state, feedback: { ok: false, title: "Déjà dans le colis", detail: line.name + " — " + line.quantity + " / " + line.quantity } };
  const next = new Map(packing).set(current.id, new Map(parcel).set(key, count + 1));
  return {
    state: { entries, packing: next },
    feedback: { ok: true, title: line.name, detail: current.reference + " · " + (count + 1) + " / " + line.quantity },
  };
}

export interface ParcelLine {
  line: OrderLine;
  packed: number;
  complete: boolean;
}

/** The order's lines with their units in the parcel, and the parcel's totals. */
export function parcel(orderId: number, lines: readonly OrderLine[], packing: Packing): { lines: ParcelLine[]; packed: number; ordered: number; complete: boolean } {
  const counts = packing.get(orderId);
  const mine = lines
    .filter((l) => l.orderId === orderId)
    .map((line) => {
      const packed = counts?.get(lineKey(line)) ?? 0;
      return { line, packed, complete: packed >= line.quantity };
    });
  return {
    lines: mine,
    packed: mine.reduce((n, p) => n + Math.min(p.packed, p.line.quantity), 0),
    ordered: mine.reduce((n, p) => n + p.line.quantity, 0),
    complete: mine.every((p) => p.complete),
  };
}

/** A reserved order's badge: text and badge class. */
export function orderBadge(o: { shipped: boolean; packed: boolean; current: boolean; picked: boolean }): [string, string] {
  if (o.shipped) return ["Expédiée", "b-ok"];
  if (o.packed) return ["Colisée", "b-ok"];
  if (o.current && o.picked) return ["En contrôle", "b-info"];
  if (o.picked) return ["Articles prêts", "b-mute"];
  return ["À prendre", "b-mute"];
}

/** The order to check after one is shipped: the first other reserved one not shipped yet, else the same. */
export function nextOrder(orders: readonly OrderRow[], done: number, shipped: ReadonlySet<number>): number {
  return orders.find((o) => o.id !== done && !shipped.has(o.id))?.id ?? done;
}
