// Spreadsheet gestures on a block of cells: they only build edits, never change a cell.
import type { CellEdit } from "../bulk/types";
import { COLUMN_BY_ID, EDITABLE, frUpTo2, rawValue, type GridRow } from "./columns";

export interface CellRange {
  x: number;
  y: number;
  width: number;
  height: number;
}

export type { CellEdit };

export type Values = string[][];

/** Clipboard text as rows of tab-separated values. */
export function parseClipboard(text: string): Values {
  let t = text.replace(/\r/g, "");
  if (t.endsWith("\n")) t = t.slice(0, -1);
  return t.split("\n").map((line) => line.split("\t"));
}

/** The menu's paste: one value over several rows fills the range, else the block starts at its first cell. */
export function menuPasteValues(range: CellRange, values: Values): Values {
  if (values.length === 1 && values[0].length === 1 && range.height > 1) {
    return Array.from({ length: range.height }, () => Array.from({ length: range.width }, () => values[0][0]));
  }
  return values;
}

/** Edits for a block placed at shown column x over the rows read; rows past the end and read-only columns drop. */
export function editsFrom(rows: (GridRow | undefined)[], shown: string[], x: number, values: Values): CellEdit[] {
  const out: CellEdit[] = [];
  values.forEach((line, r) => {
    const row = rows[r];
    if (!row) return;
    line.forEach((value, c) => {
      const column = shown[x + c];
      if (column !== undefined && EDITABLE.has(column)) out.push({ id: row.id, column, value });
    });
  });
  return out;
}

function rangeColumns(range: CellRange, shown: string[]): string[] {
  return shown.slice(range.x, range.x + range.width);
}

export function copyText(rows: GridRow[], range: CellRange, shown: string[]): string {
  const cols = rangeColumns(range, shown);
  return rows.map((row) => cols.map((c) => rawValue(row, c)).join("\t")).join("\n");
}

export function fillDownValues(rows: GridRow[], range: CellRange, shown: string[]): Values | null {
  if (range.height < 2 || rows.length === 0) return null;
  const first = rangeColumns(range, shown).map((c) => rawValue(rows[0], c));
  return Array.from({ length: range.height }, () => first.slice());
}

const NUMBER = /^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/;

/** A text that reads as a number in full; the empty text is 0. */
export function asNumber(text: string): number | null {
  if (text === "") return 0;
  return NUMBER.test(text) ? Number(text) : null;
}

export function shortest(n: number): string {
  const r = Number(n.toFixed(6));
  return String(r === 0 ? 0 : r);
}

export function seriesValues(rows: GridRow[], range: CellRange, shown: string[]): Values | null {
  if (range.height < 2 || rows.length === 0) return null;
  const cols = rangeColumns(range, shown);
  const perCol = cols.map((c) => {
    const v = rawValue(rows[0], c);
    const start = asNumber(v);
    if (start === null) return Array.from({ length: range.height }, () => v);
    const next = rows[1] ? asNumber(rawValue(rows[1], c)) : null;
    const step = next === null ? 1 : next - start;
    return Array.from({ length: range.height }, (_, k) => shortest(start + step * k));
  });
  return Array.from({ length: range.height }, (_, k) => perCol.map((col) => col[k]));
}

export function canClear(firstColumn: string | undefined): boolean {
  return firstColumn === "ean13" || firstColumn === "reference";
}

export function clearValues(range: CellRange): Values {
  return Array.from({ length: range.height }, () => Array.from({ length: range.width }, () => ""));
}

/** The bulk dialog that the range's first column leads to, or null when only the rows get selected. */
export function modifyKind(firstColumn: string | undefined): string | null {
  switch (firstColumn) {
    case "price":
    case "priceTtc":
      return "price";
    case "quantity":
      return "stock";
    case "active":
      return "active";
    case "ean13":
    case "reference":
    case "wholesalePrice":
      return "value";
    case "name":
      return "texts";
    case "category":
      return "categories";
    default:
      return null;
  }
}

const plural = (n: number) => (n > 1 ? "s" : "");

export function cellMenuHead(range: CellRange, shown: string[]): string {
  const n = range.width * range.height;
  const first = COLUMN_BY_ID.get(shown[range.x])?.title ?? "";
  const last = COLUMN_BY_ID.get(shown[range.x + range.width - 1])?.title ?? "";
  return (
    n +
    " cellule" +
    plural(n) +
    " · " +
    first +
    (range.width > 1 ? " → " + last : "") +
    ", lignes " +
    (range.y + 1) +
    " à " +
    (range.y + range.height)
  );
}

export function modifyLabel(range: CellRange, shown: string[]): string {
  const title = COLUMN_BY_ID.get(shown[range.x])?.title ?? "";
  return "Modifier « " + title + " » de " + range.height + " ligne" + plural(range.height) + "…";
}

export interface RangeStats {
  cells: number;
  numbers: { sum: number; avg: number; min: number; max: number } | null;
}

/** Count of cells, and sum/average/min/max of the first column's loaded numeric values. */
export function rangeStats(range: CellRange, shown: string[], row: (pos: number) => GridRow | undefined): RangeStats {
  const col = shown[range.x];
  const cells = range.width * range.height;
  if (col === "id" || col === undefined) return { cells, numbers: null };
  let n = 0;
  let sum = 0;
  let min = Infinity;
  let max = -Infinity;
  for (let p = range.y; p < range.y + range.height; p++) {
    const r = row(p);
    if (!r) continue;
    const v = asNumber(rawValue(r, col));
    if (v === null) continue;
    n++;
    sum += v;
    min = Math.min(min, v);
    max = Math.max(max, v);
  }
  return { cells, numbers: n ? { sum, avg: sum / n, min, max } : null };
}

export function statsText(s: RangeStats): [string, string][] {
  const out: [string, string][] = [["Nombre : ", s.cells.toLocaleString("fr-FR")]];
  if (s.numbers) {
    out.push(["Somme : ", frUpTo2(s.numbers.sum)]);
    out.push(["Moyenne : ", frUpTo2(s.numbers.avg)]);
    out.push(["Min : ", frUpTo2(s.numbers.min)]);
    out.push(["Max : ", frUpTo2(s.numbers.max)]);
  }
  return out;
}
