// Number and wording rules shared by the change dialogs.
import { frCount } from "../screens/shellRules";

export { frCount };

/** A French noun or participle takes an "s" above 1 (0 and 1 stay singular). */
export function plural(n: number, word: string): string {
  return n > 1 ? word + "s" : word;
}

/** "2 produits" style count with its noun, and an optional participle. */
export function countOf(n: number, noun: string, participle = ""): string {
  return frCount(n) + " " + plural(n, noun) + (participle ? " " + plural(n, participle) : "");
}

/** "12 480 produits sélectionnés" style subtitle. */
export function selectedText(n: number): string {
  return frCount(n) + " " + plural(n, "produit") + " " + plural(n, "sélectionné");
}

// One formatter for every amount: toLocaleString with options builds one per call.
const TWO_DECIMALS = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** A decimal text in French notation with exactly two decimals; "—" when unreadable. */
export function money2(text: string | number | null | undefined): string {
  if (text === null || text === undefined || text === "") return "—";
  const n = Number(text);
  if (!Number.isFinite(n)) return String(text);
  return TWO_DECIMALS.format(n);
}

/** A decimal text with its point as a comma, followed by " %"; "—" for null. */
export function percentText(text: string | null | undefined): string {
  if (text === null || text === undefined || text === "") return "—";
  return String(text).replace(".", ",") + " %";
}

/** The typed confirmation matches when, without any blank, it is the count's digits. */
export function confirmMatches(count: number, typed: string): boolean {
  return typed.replace(/\s/g, "") === String(count);
}

/** Typed confirmation is asked above 1,000 rows (1,000 itself needs none). */
export function needsConfirm(count: number): boolean {
  return count > 1000;
}

/** Local date and time of Unix seconds, "fr-FR" short date and short time. */
export function shortDateTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString("fr-FR", { dateStyle: "short", timeStyle: "short" });
}

/** Values longer than `max` characters are cut and end with "…". */
export function cut(text: string, max: number): string {
  return text.length > max ? text.slice(0, max) + "…" : text;
}
