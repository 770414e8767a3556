// Pure rules of the Journal screen.
import type { BulkApplyResult } from "../bulk/types";
import { countOf } from "../../ui/format";
import { frCount } from "../shellRules";

export interface JournalAction {
  id: number;
  kind: string;
  label: string;
  startedAt: number;
  finishedAt: number | null;
  status: "running" | "done" | "stopped";
  ok: number;
  conflicts: number;
  errors: number;
  message: string | null;
  undoOf: number | null;
  undoneBy: number | null;
  /** Entities whose changes were never sent. */
  pending: number;
}

export interface JournalLine {
  productId: number;
  label: string;
  field: string;
  old: string;
  new: string;
  status: "ok" | "conflict" | "error" | "pending";
  message: string | null;
}

export const STATUSES: Record<string, [string, string]> = {
  ok: ["OK", "b-ok"],
  conflict: ["Conflit", "b-warn"],
  error: ["Erreur", "b-err"],
  pending: ["Non envoyée", "b-mute"],
};

export const FIELDS: Record<string, string> = {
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
  groups: "Groupes",
  newsletter: "Newsletter",
  state: "Statut",
  stateQuiet: "Statut (sans e-mail)",
  tracking: "Suivi",
  categoryName: "Nom",
  categoryActive: "Active",
  categoryParent: "Parent",
  categoryPosition: "Ordre",
  categoryCreate: "Création",
  groupName: "Nom du groupe",
  groupReduction: "Réduction",
  groupTaxIncluded: "Prix TTC",
  groupShowPrices: "Prix visibles",
  groupCreate: "Création",
  groupDelete: "Suppression",
  cartRuleDelete: "Suppression",
  visibility: "Visibilité",
  location: "Emplacement",
  width: "Largeur",
  height: "Hauteur",
  depth: "Profondeur",
};

/** Errors, or lines a stop left unsent: what "Relancer les erreurs" sends again. */
export function retryable(a: JournalAction): boolean {
  return a.errors > 0 || (a.status === "stopped" && a.pending > 0);
}

export function hasProblems(a: JournalAction): boolean {
  return a.conflicts > 0 || retryable(a);
}

export function undoable(a: JournalAction): boolean {
  return a.ok > 0 && a.undoneBy === null && a.kind !== "undo" && !a.kind.startsWith("order_") && a.kind !== "export";
}

/** The action's outcome badge: an export wrote one file and changed nothing in the shop. */
export function okText(a: JournalAction): string {
  return a.kind === "export" ? "1 fichier" : frCount(a.ok) + " OK";
}

/** "Avant" and "Après" as shown; the raw text is the tooltip. */
export function journalValue(field: string, text: string): string {
  if ((field === "price" || field === "wholesalePrice") && text !== "" && Number.isFinite(Number(text)))
    return Number(text).toLocaleString("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " €";
  if (text === "true") return "Oui";
  if (text === "false") return "Non";
  if (text.startsWith("{") || text.startsWith("["))
    return text.length <= 90 ? text : text.slice(0, 90) + "…";
  if (text === "") return "—";
  return text;
}

export function lineId(id: number): string {
  return id > 1e15 ? "—" : String(id);
}

export type FollowUp = "retry" | "force" | "undo";

const WORDS: Record<FollowUp, string> = { retry: "Relance", force: "Conflits forcés", undo: "Annulation" };

export function followUpMessage(which: FollowUp, r: BulkApplyResult): string {
  let s = WORDS[which] + " : " + frCount(r.report.ok) + " OK";
  if (r.report.conflicts > 0) s += ", " + countOf(r.report.conflicts, "conflit");
  if (r.report.errors > 0) s += ", " + countOf(r.report.errors, "erreur");
  return s + ".";
}

/** The native side sends at most this many changes of an action. */
export const DETAIL_CAP = 5000;

/**
 * "5 000 premières lignes sur 50 000" when the detail was cut at the cap, else null.
 * A finished action's changes are all counted; a stopped or running one also holds
 * unsent changes that no count gives, so only the cut is said.
 */
export function capText(a: JournalAction, loaded: number): string | null {
  if (loaded < DETAIL_CAP) return null;
  const counted = a.ok + a.conflicts + a.errors;
  if (a.status !== "done") return frCount(loaded) + " premières lignes seulement";
  return counted > loaded ? frCount(loaded) + " premières lignes sur " + frCount(counted) : null;
}

/** The shop's value a conflict met, as its message gives it ("modifié entre-temps (actuel : 360,00 €)"); null when unknown. */
export function conflictCurrent(message: string | null): string | null {
  const m = /\(actuel : (.*)\)\s*$/.exec(message ?? "");
  return m && m[1] !== "?" ? m[1] : null;
}

/** What forcing one conflict line does: "{current} remplacé par {planned}". */
export function forceLineText(l: JournalLine): string {
  const current = conflictCurrent(l.message);
  return (current ?? "valeur actuelle inconnue") + " remplacé par " + journalValue(l.field, l.new);
}

/** What undoing one written line does: the value written goes back to the one before. */
export function undoLineText(l: JournalLine): string {
  return journalValue(l.field, l.new) + " remplacé par " + journalValue(l.field, l.old);
}

/** "REF · Nom · Prix HT : " before a line's change, the parts it has. */
export function lineWhere(l: JournalLine): string {
  const what = l.label || "#" + lineId(l.productId);
  return what + " · " + (FIELDS[l.field] ?? l.field) + " : ";
}

/** How many lines a confirmation names before "et {n} autres". */
export const NAMED_LINES = 5;
