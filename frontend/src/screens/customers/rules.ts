// What the Customers screen computes over the loaded customers: filters, views, counts,
// the groups dialog's intentions and the CSV of a selection.
import { pastDate } from "../../api/core";
import { foldSearch, searchKeys, searchKeysAhead } from "../../ui/searchKeys";
import { csvAmount, csvCell, csvText } from "../../csv";
import { CUSTOMER_FIELDS, count, matches, type Filter } from "../catalog/filters";
import { frCount, plural } from "../../ui/format";
import { longDate } from "../orders/detail";
import { groupNames, type CustomerRow, type CustomersListing } from "../import/rules";
import type { NamedRef } from "../orders/rules";

export type { CustomerRow, CustomersListing };

/** The value a filter condition reads from a customer, by field key. */
export function customerValue(c: CustomerRow, field: string): unknown {
  switch (field) {
    case "groups":
      return c.groupIds;
    case "defaultGroup":
      return c.defaultGroupId;
    case "spent":
      return c.spent === "" || c.spent === null || c.spent === undefined ? null : Number(c.spent);
    default:
      return (c as unknown as Record<string, unknown>)[field];
  }
}

export type ViewKey = "all" | "loyal" | "dormant" | "newsletter";

export const VIEWS: [ViewKey, string][] = [
  ["all", "Tous"],
  ["loyal", "Plus de 3 commandes"],
  ["dormant", "Inactifs 12 mois"],
  ["newsletter", "Abonnés newsletter"],
];

/** Whether a customer is in a view; `yearAgo` is the UTC date of 365 days ago. */
function inView(c: CustomerRow, view: ViewKey, yearAgo: string): boolean {
  switch (view) {
    case "loyal":
      return c.orders > 3;
    case "dormant":
      return c.orders > 0 && (c.lastOrder ?? "").slice(0, 10) < yearAgo;
    case "newsletter":
      return c.newsletter;
    default:
      return true;
  }
}

export interface ListFilters {
  search: string;
  group: number | null;
  filter: Filter;
  view: ViewKey;
}

export interface ListView {
  shown: CustomerRow[];
  counts: Record<ViewKey, number>;
}

const CUSTOMER_KEYS = new WeakMap<readonly CustomerRow[], string[]>();
const customerFields = (c: CustomerRow) => [c.firstname, c.lastname, c.email, c.company, String(c.id)];

/** The search keys of customers just read, made ahead of the first keystroke. */
export function prepareCustomerSearch(items: readonly CustomerRow[]): Promise<void> {
  return searchKeysAhead(CUSTOMER_KEYS, items, customerFields);
}

/** The base set (search, group, advanced filter), its count per view, and the chosen view's rows. */
export function listView(items: CustomerRow[], f: ListFilters, now: number = Date.now()): ListView {
  const q = foldSearch(f.search.trim());
  const yearAgo = new Date(now - 365 * 86_400_000).toISOString().slice(0, 10);
  const keys = q === "" ? null : searchKeys(CUSTOMER_KEYS, items, customerFields);
  const filtering = count(f.filter, CUSTOMER_FIELDS) > 0;
  const base = items.filter(
    (c, i) =>
      (keys === null || keys[i].includes(q)) &&
      (f.group === null || c.groupIds.includes(f.group)) &&
      (!filtering || matches((k) => customerValue(c, k), f.filter, CUSTOMER_FIELDS, now)),
  );
  const counts = { all: 0, loyal: 0, dormant: 0, newsletter: 0 };
  const shown: CustomerRow[] = [];
  for (const c of base)
    for (const [k] of VIEWS)
      if (inView(c, k, yearAgo)) {
        counts[k]++;
        if (k === f.view) shown.push(c);
      }
  return { shown, counts };
}

/** "Sélectionner les 2 500 clients filtrés". */
export function selectShownText(n: number): string {
  return "Sélectionner les " + frCount(n) + " " + plural(n, "client") + " " + plural(n, "filtré");
}

/** The order states of the panels: read for the last 90 days. */
export const statesSince = () => pastDate(90);

const CSV_HEAD = ["ID", "Prénom", "Nom", "E-mail", "Société", "Groupes", "Newsletter", "Commandes", "CA TTC", "Dernière commande", "Client depuis"];

/** The CSV of the given customers; a line break inside a cell stays inside its quotes. */
export function selectionCsv(customers: CustomerRow[], groups: NamedRef[]): string {
  const names = new Map(groups.map((g) => [g.id, g.name]));
  const lines: unknown[][] = [CSV_HEAD];
  for (const c of customers)
    lines.push([
      c.id,
      c.firstname,
      c.lastname,
      c.email,
      c.company,
      groupNames(c.groupIds, names),
      c.newsletter ? "oui" : "non",
      c.orders,
      csvAmount(c.spent),
      longDate(c.lastOrder ?? ""),
      longDate(c.since ?? ""),
    ]);
  return csvText(lines, csvCell);
}

// ---- groups dialog

export type Intention = "add" | "remove" | "none";

/** Members among the given customers, and those whose default group it is. */
export interface GroupTally {
  m: number;
  d: number;
}

export function groupTallies(customers: CustomerRow[], groups: NamedRef[]): Map<number, GroupTally> {
  const out = new Map<number, GroupTally>(groups.map((g) => [g.id, { m: 0, d: 0 }]));
  for (const c of customers) {
    for (const id of new Set(c.groupIds)) {
      const t = out.get(id);
      if (t) t.m++;
    }
    const t = out.get(c.defaultGroupId);
    if (t) t.d++;
  }
  return out;
}

/** The intention a click sets. */
export function nextIntention(now: Intention, m: number, n: number): Intention {
  const some = m > 0 && m < n;
  if (now === "none") return m === n ? "remove" : "add";
  if (now === "add") return "remove";
  return some ? "none" : "add";
}

/** What the check box shows for an intention. */
export function boxState(i: Intention, m: number, n: number): { checked: boolean; indeterminate: boolean } {
  if (i === "add") return { checked: true, indeterminate: false };
  if (i === "remove") return { checked: false, indeterminate: false };
  return { checked: n > 0 && m === n, indeterminate: m > 0 && m < n };
}

/** The changes an intention makes: additions for add, removals outside the default group for remove. */
export function changesOf(i: Intention, { m, d }: GroupTally, n: number): number {
  return i === "add" ? n - m : i === "remove" ? m - d : 0;
}

export function groupHint(i: Intention, { m, d }: GroupTally, n: number): string {
  let text: string;
  if (i === "add") text = "+ " + (n - m) + (m > 0 ? " · " + m + " déjà" : "");
  else if (i === "remove") text = "− " + (m - d) + (d > 0 ? " · " + d + " par défaut, " + plural(d, "gardé") : "");
  else text = m + " / " + n;
  return d === n ? text + " · groupe par défaut" : text;
}
