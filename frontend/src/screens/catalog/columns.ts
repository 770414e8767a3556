// The catalog grid's columns, their layout and how their values read.
import type { GridRow } from "../../api/types";

export type { GridRow };

export type ColumnKind = "image" | "int" | "text" | "money" | "percent" | "bool";
export type ColumnKey = keyof GridRow;

export interface ColumnDef {
  id: ColumnKey;
  title: string;
  width: number;
  sortable: boolean;
  kind: ColumnKind;
}

export const COLUMNS: ColumnDef[] = [
  { id: "imageId", title: "", width: 44, sortable: false, kind: "image" },
  { id: "id", title: "ID", width: 70, sortable: true, kind: "int" },
  { id: "reference", title: "Référence", width: 130, sortable: true, kind: "text" },
  { id: "name", title: "Nom", width: 280, sortable: true, kind: "text" },
  { id: "category", title: "Catégorie par défaut", width: 170, sortable: true, kind: "text" },
  { id: "price", title: "Prix HT", width: 95, sortable: true, kind: "money" },
  { id: "priceTtc", title: "Prix TTC", width: 95, sortable: true, kind: "money" },
  { id: "wholesalePrice", title: "Achat HT", width: 95, sortable: true, kind: "money" },
  { id: "margin", title: "Marge", width: 80, sortable: true, kind: "percent" },
  { id: "quantity", title: "Stock", width: 75, sortable: true, kind: "int" },
  { id: "ean13", title: "EAN13", width: 135, sortable: true, kind: "text" },
  { id: "active", title: "Actif", width: 70, sortable: true, kind: "bool" },
];

export const COLUMN_BY_ID = new Map<string, ColumnDef>(COLUMNS.map((c) => [c.id, c]));

export const EDITABLE = new Set<string>([
  "reference",
  "name",
  "price",
  "priceTtc",
  "wholesalePrice",
  "quantity",
  "ean13",
  "active",
]);

/** Column titles by key, the image column named as the column menu names it. */
export function columnTitle(id: string): string {
  if (id === "imageId") return "Photo";
  return COLUMN_BY_ID.get(id)?.title ?? id;
}

export const COLUMN_TITLES: Record<string, string> = Object.fromEntries(COLUMNS.map((c) => [c.id, c.title]));

export interface LayoutEntry {
  id: string;
  width: number;
  hidden?: boolean;
}

export function defaultLayout(): LayoutEntry[] {
  return COLUMNS.map((c) => ({ id: c.id, width: c.width }));
}

/** A stored layout against the known columns: unknown entries go, missing ones are appended. */
export function mergeLayout(stored: unknown): LayoutEntry[] {
  const out: LayoutEntry[] = [];
  const seen = new Set<string>();
  if (Array.isArray(stored)) {
    for (const e of stored) {
      if (!e || typeof e !== "object") continue;
      const { id, width, hidden } = e as { id?: unknown; width?: unknown; hidden?: unknown };
      if (typeof id !== "string" || !COLUMN_BY_ID.has(id) || seen.has(id)) continue;
      seen.add(id);
      const entry: LayoutEntry = {
        id,
        width: typeof width === "number" && Number.isFinite(width) ? width : COLUMN_BY_ID.get(id)!.width,
      };
      if (typeof hidden === "boolean") entry.hidden = hidden;
      out.push(entry);
    }
  }
  for (const c of COLUMNS) if (!seen.has(c.id)) out.push({ id: c.id, width: c.width });
  return out;
}

/** Flips a column's hidden flag, refusing to hide the last shown column. */
export function toggleColumn(layout: LayoutEntry[], id: string): LayoutEntry[] {
  const entry = layout.find((e) => e.id === id);
  if (!entry) return layout;
  if (!entry.hidden && layout.filter((e) => !e.hidden).length <= 1) return layout;
  return layout.map((e) => (e.id === id ? { ...e, hidden: !e.hidden } : e));
}

export function resizeColumn(layout: LayoutEntry[], id: string, width: number): LayoutEntry[] {
  return layout.map((e) => (e.id === id ? { ...e, width: Math.round(width) } : e));
}

// ---- display rules

const money = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function frMoney(text: string | number): string {
  const n = Number(text);
  return Number.isFinite(n) ? money.format(n) : String(text);
}

/** French notation keeping every decimal of the text, at least two. */
export function frAtLeast2(text: string | number): string {
  const s = String(text);
  const n = Number(s);
  if (!Number.isFinite(n)) return s;
  const dot = s.indexOf(".");
  const decimals = dot < 0 ? 0 : s.length - dot - 1;
  return n.toLocaleString("fr-FR", {
    minimumFractionDigits: 2,
    maximumFractionDigits: Math.min(20, Math.max(2, decimals)),
  });
}

/** French notation with at most two decimals. */
export function frUpTo2(n: number): string {
  return n.toLocaleString("fr-FR", { maximumFractionDigits: 2 });
}

export function frPercent(text: string | null): string {
  if (text === null || text === undefined) return "—";
  return String(text).replace(".", ",") + " %";
}

export const COLOURS = {
  id: "#5E6168",
  zeroStock: "#A15C07",
  yes: "#17602D",
  no: "#5E6168",
  negative: "#9A1D12",
};

export interface Shown {
  text: string;
  colour?: string;
  right?: boolean;
}

/** How one cell of a loaded row reads on screen (image cells aside). */
export function displayCell(row: GridRow, id: string): Shown {
  const col = COLUMN_BY_ID.get(id);
  const v = row[id as ColumnKey];
  switch (col?.kind) {
    case "money":
      return { text: v === null || v === undefined ? "" : frMoney(v as string), right: true };
    case "percent": {
      const text = frPercent(v as string | null);
      return v !== null && Number(v) < 0 ? { text, colour: COLOURS.negative, right: true } : { text, right: true };
    }
    case "int":
      if (id === "id") return { text: String(v), colour: COLOURS.id, right: true };
      return v === 0 ? { text: "0", colour: COLOURS.zeroStock, right: true } : { text: String(v ?? ""), right: true };
    case "bool":
      return v ? { text: "Oui", colour: COLOURS.yes } : { text: "Non", colour: COLOURS.no };
    default:
      return { text: v === null || v === undefined ? "" : String(v) };
  }
}

/** A stored value of a column ("269.509500", "1") as the grid writes it ("269,51", "Oui"); text that does not read stays as it is. */
export function displayValue(id: string, text: string): string {
  const kind = COLUMN_BY_ID.get(id)?.kind;
  const t = text.trim();
  if (t === "") return "—";
  if (kind === "money") return frMoney(t);
  if (kind === "percent") return Number.isFinite(Number(t)) ? frPercent(t) : text;
  if (kind === "int" && Number.isFinite(Number(t))) return String(Number(t));
  if (kind === "bool") {
    if (t === "1" || t === "true") return "Oui";
    if (t === "0" || t === "false") return "Non";
  }
  return text;
}

/** The value a cell carries for copying and editing: booleans 1/0, null empty, else its text. */
export function rawValue(row: GridRow, id: string): string {
  const v = row[id as ColumnKey];
  if (typeof v === "boolean") return v ? "1" : "0";
  if (v === null || v === undefined) return "";
  return String(v);
}
