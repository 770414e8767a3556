// The advanced filter: fields, operators, normalisation and the page-side evaluator.
import type { CategoryNode } from "../../api/types";
import { treeOrder } from "../bulk/categoryOrder";

export type FieldKind = "text" | "num" | "bool" | "date" | "cat" | "choice";

export interface Condition {
  field: string;
  op: string;
  value: string;
}

export interface Filter {
  conditions: Condition[];
  any: boolean;
}

export interface FieldDef {
  id: string;
  label: string;
  kind: FieldKind;
}

export const EMPTY_FILTER: Filter = { conditions: [], any: false };

export const CATALOG_FIELDS: FieldDef[] = [
  { id: "name", label: "Nom", kind: "text" },
  { id: "reference", label: "Référence", kind: "text" },
  { id: "ean13", label: "EAN13", kind: "text" },
  { id: "category", label: "Catégorie par défaut (nom)", kind: "text" },
  { id: "categories", label: "Catégorie (associée)", kind: "cat" },
  { id: "price", label: "Prix HT", kind: "num" },
  { id: "priceTtc", label: "Prix TTC", kind: "num" },
  { id: "wholesalePrice", label: "Prix d'achat HT", kind: "num" },
  { id: "margin", label: "Marge %", kind: "num" },
  { id: "quantity", label: "Stock", kind: "num" },
  { id: "weight", label: "Poids", kind: "num" },
  { id: "taxRate", label: "Taux de TVA %", kind: "num" },
  { id: "id", label: "ID", kind: "num" },
  { id: "active", label: "Actif", kind: "bool" },
  { id: "hasImage", label: "Avec image", kind: "bool" },
  { id: "dateUpd", label: "Modifié", kind: "date" },
];

/** The customer list's fields; the page evaluates them on the loaded customers. */
export const CUSTOMER_FIELDS: FieldDef[] = [
  { id: "groups", label: "Groupe", kind: "choice" },
  { id: "defaultGroup", label: "Groupe par défaut", kind: "choice" },
  { id: "orders", label: "Nombre de commandes", kind: "num" },
  { id: "spent", label: "CA TTC", kind: "num" },
  { id: "lastOrder", label: "Dernière commande", kind: "date" },
  { id: "since", label: "Client depuis", kind: "date" },
  { id: "newsletter", label: "Abonné newsletter", kind: "bool" },
  { id: "active", label: "Compte actif", kind: "bool" },
  { id: "guest", label: "Invité (sans compte)", kind: "bool" },
  { id: "email", label: "E-mail", kind: "text" },
  { id: "lastname", label: "Nom", kind: "text" },
  { id: "firstname", label: "Prénom", kind: "text" },
  { id: "company", label: "Société", kind: "text" },
  { id: "id", label: "ID", kind: "num" },
];

export interface OpDef {
  id: string;
  label: string;
  noValue?: boolean;
}

export const OPERATORS: Record<FieldKind, OpDef[]> = {
  text: [
    { id: "contains", label: "contient" },
    { id: "notContains", label: "ne contient pas" },
    { id: "equals", label: "est égal à" },
    { id: "notEquals", label: "est différent de" },
    { id: "startsWith", label: "commence par" },
    { id: "empty", label: "est vide", noValue: true },
    { id: "notEmpty", label: "n'est pas vide", noValue: true },
  ],
  num: [
    { id: "gt", label: ">" },
    { id: "gte", label: "≥" },
    { id: "lt", label: "<" },
    { id: "lte", label: "≤" },
    { id: "eq", label: "=" },
    { id: "ne", label: "≠" },
    { id: "empty", label: "est vide", noValue: true },
  ],
  bool: [{ id: "is", label: "est" }],
  date: [
    { id: "lastDays", label: "dans les derniers (jours)" },
    { id: "after", label: "depuis le" },
    { id: "before", label: "avant le" },
  ],
  cat: [
    { id: "in", label: "est dans (sous-catégories comprises)" },
    { id: "notIn", label: "n'est pas dans" },
  ],
  choice: [
    { id: "in", label: "est" },
    { id: "notIn", label: "n'est pas" },
  ],
};

export function kindOf(field: string, fields: FieldDef[] = CATALOG_FIELDS): FieldKind {
  return fields.find((f) => f.id === field)?.kind ?? "text";
}

/** The operators a field offers; "est vide" among numbers only for the margin. */
export function operatorsFor(field: string, fields: FieldDef[] = CATALOG_FIELDS): OpDef[] {
  const kind = kindOf(field, fields);
  const ops = OPERATORS[kind];
  return kind === "num" && field !== "margin" ? ops.filter((o) => o.id !== "empty") : ops;
}

export function newCondition(field: string, fields: FieldDef[] = CATALOG_FIELDS): Condition {
  const kind = kindOf(field, fields);
  return { field, op: OPERATORS[kind][0].id, value: kind === "bool" ? "true" : "" };
}

function isNoValue(c: Condition, fields: FieldDef[]): boolean {
  return OPERATORS[kindOf(c.field, fields)].some((o) => o.id === c.op && o.noValue);
}

export function normalise(filter: Filter, fields: FieldDef[] = CATALOG_FIELDS): Filter {
  const conditions = filter.conditions.filter((c) => isNoValue(c, fields) || c.value.trim() !== "");
  return { conditions, any: conditions.length > 1 ? filter.any : false };
}

export function count(filter: Filter, fields: FieldDef[] = CATALOG_FIELDS): number {
  return normalise(filter, fields).conditions.length;
}

/** A stored filter read leniently: anything unreadable counts as the empty filter. */
export function readFilter(v: unknown): Filter {
  if (!v || typeof v !== "object") return EMPTY_FILTER;
  const o = v as { conditions?: unknown; any?: unknown };
  const conditions = Array.isArray(o.conditions)
    ? o.conditions
        .filter((c): c is Record<string, unknown> => !!c && typeof c === "object")
        .map((c) => ({ field: String(c.field ?? ""), op: String(c.op ?? ""), value: String(c.value ?? "") }))
    : [];
  return { conditions, any: o.any === true };
}

// ---- page-side evaluator

function toNumber(s: string): number | null {
  const t = s.replace(/[\s\u00a0\u202f]/g, "").replace(",", ".");
  if (t === "") return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

function holds(c: Condition, r: unknown, kind: FieldKind, now: number): boolean {
  const v = c.value.trim();
  switch (kind) {
    case "text": {
      const a = (r === null || r === undefined ? "" : String(r)).toLowerCase();
      const b = v.toLowerCase();
      switch (c.op) {
        case "contains":
          return a.includes(b);
        case "notContains":
          return !a.includes(b);
        case "equals":
          return a === b;
        case "notEquals":
          return a !== b;
        case "startsWith":
          return a.startsWith(b);
        case "empty":
          return a === "";
        default:
          return a !== "";
      }
    }
    case "num": {
      if (c.op === "empty") return r === null || r === undefined || r === "";
      if (r === null || r === undefined || r === "") return false;
      const x = Number(r);
      const y = toNumber(v);
      if (!Number.isFinite(x) || y === null) return false;
      switch (c.op) {
        case "gt":
          return x > y;
        case "gte":
          return x >= y;
        case "lt":
          return x < y;
        case "lte":
          return x <= y;
        case "eq":
          return x === y;
        case "ne":
          return x !== y;
        default:
          return false;
      }
    }
    case "bool":
      return Boolean(r) === (v === "true");
    case "date": {
      const d = (r === null || r === undefined ? "" : String(r)).slice(0, 10);
      if (d === "" || d.startsWith("0000")) return false;
      if (c.op === "lastDays") {
        const n = Number(v);
        if (!Number.isFinite(n)) return false;
        return d >= new Date(now - n * 86_400_000).toISOString().slice(0, 10);
      }
      if (c.op === "after") return d >= v;
      if (c.op === "before") return d < v;
      return false;
    }
    default: {
      const hit = Array.isArray(r) ? r.some((x) => Number(x) === Number(v)) : String(r ?? "") === v;
      return c.op === "notIn" ? !hit : hit;
    }
  }
}

export function matches(
  read: (field: string) => unknown,
  filter: Filter,
  fields: FieldDef[] = CATALOG_FIELDS,
  now: number = Date.now(),
): boolean {
  const f = normalise(filter, fields);
  if (f.conditions.length === 0) return true;
  const test = (c: Condition) => holds(c, read(c.field), kindOf(c.field, fields), now);
  return f.any ? f.conditions.some(test) : f.conditions.every(test);
}

// ---- category tree order

export interface CategoryOption {
  id: number;
  label: string;
}

/** The category tree order, root categories left out, indented two no-break spaces per level past 2. */
export function categoryOptions(tree: CategoryNode[]): CategoryOption[] {
  return treeOrder(tree)
    .filter((n) => !n.isRoot)
    .map((n) => ({ id: n.id, label: "\u00a0\u00a0".repeat(Math.max(0, n.depth - 2)) + n.name }));
}
