// Pure rules of the product detail.
import type { GridRow } from "../../api/types";
import type { BulkApplyResult } from "../bulk/types";

export interface HistoryEntry {
  actionId: number;
  label: string;
  startedAt: number;
  field: string;
  old: string;
  new: string;
  status: string;
  message: string | null;
}

/** The grid row with the detail's own members. */
export interface Product extends GridRow {
  weight: string;
  taxRate: string;
  defaultCategoryId: number;
  categories: [number, string][];
  history: HistoryEntry[];
}

export type EditableKey = "name" | "reference" | "ean13" | "price" | "priceTtc" | "wholesalePrice" | "quantity";

export const EDITABLE: [EditableKey, string, boolean][] = [
  ["name", "Nom", false],
  ["reference", "Référence", false],
  ["ean13", "EAN13", false],
  ["price", "Prix HT", true],
  ["priceTtc", "Prix TTC", true],
  ["wholesalePrice", "Prix d'achat HT", true],
  ["quantity", "Stock", true],
];

export const HISTORY_FIELDS: Record<string, string> = {
  price: "Prix HT",
  wholesalePrice: "Achat HT",
  quantity: "Stock",
  active: "Actif",
  categories: "Catégories",
  defaultCategory: "Catégorie par défaut",
  reference: "Référence",
  ean13: "EAN13",
  weight: "Poids",
  manufacturer: "Marque",
  name: "Nom",
  texts: "Textes",
  specificPrice: "Prix spécifique",
  combinations: "Déclinaisons",
  create: "Création",
};

export const HISTORY_STATUS: Record<string, string> = {
  ok: "OK",
  conflict: "Conflit",
  error: "Erreur",
  pending: "Non envoyé",
};

/** A number in French notation, no grouping, at most 6 decimals: 12.5 → "12,5". */
export function frDecimal(v: string | number): string {
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return n.toLocaleString("fr-FR", { useGrouping: false, maximumFractionDigits: 6 });
}

/** A stored decimal with its own decimals, at least `least`, comma-written: "12.5" → "12,50", "79.315200" → "79,3152". */
export function storedDecimals(v: string | number, least = 2): string {
  const text = String(v);
  const m = /^(-?\d+)(?:\.(\d+))?$/.exec(text);
  if (!m) return frDecimal(v);
  let decimals = (m[2] ?? "").replace(/0+$/, "");
  if (decimals.length < least) decimals = decimals.padEnd(least, "0");
  return decimals ? m[1] + "," + decimals : m[1];
}

/** The tax-included price as the shop's front shows it: rounded to the cent. */
export function centText(v: string | number): string {
  const n = Number(v);
  if (!Number.isFinite(n)) return String(v);
  return n.toLocaleString("fr-FR", { useGrouping: false, minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function formFromProduct(p: Product): Record<EditableKey, string> {
  const out = {} as Record<EditableKey, string>;
  for (const [k, , numeric] of EDITABLE) {
    const v = p[k] as string | number;
    out[k] = !numeric ? String(v ?? "") : k === "priceTtc" ? centText(v) : k === "quantity" ? frDecimal(v) : storedDecimals(v);
  }
  return out;
}

const asNumber = (text: string) => Number(text.replace(/\s/g, "").replace(",", "."));

/**
 * The editable fields the keeper changed: those whose text differs from what the form
 * showed at first (a number by its value, so "12,5" for "12,50" is no change). A field
 * left untouched is never sent, even where the form shows a rounded value.
 */
export function changedFields(p: Product, form: Record<string, string>): EditableKey[] {
  const shown = formFromProduct(p);
  return EDITABLE.filter(([k, , numeric]) => {
    const text = (form[k] ?? "").trim();
    if (!numeric) return text !== shown[k];
    return asNumber(text) !== asNumber(shown[k]);
  }).map(([k]) => k);
}

/** The text content of an HTML fragment. */
export function plainText(html: string): string {
  return new DOMParser().parseFromString(html, "text/html").body.textContent ?? "";
}

/**
 * What a save, an activation or an undo leaves on screen: nothing after a failure
 * (undefined), "Aucun changement." when nothing changed (null), the first problem
 * as a warning, or the success text with the action to undo.
 */
export function outcomeOf(
  answer: BulkApplyResult | null | undefined,
  success: string,
): { banner: { text: string; ok: boolean }; undoId: number | null; reload: boolean } | null {
  if (answer === undefined) return null;
  if (answer === null) return { banner: { text: "Aucun changement.", ok: true }, undoId: null, reload: false };
  const first = answer.report.problems[0];
  if (first)
    return {
      banner: { text: first.message || "Modifié entre-temps sur la boutique.", ok: false },
      undoId: null,
      reload: true,
    };
  return { banner: { text: success, ok: true }, undoId: answer.actionId, reload: true };
}
