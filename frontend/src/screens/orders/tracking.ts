// The tracking numbers dialog's rules: its entry rows and the texts they make, the
// paste merge, the carrier-file reader, the scan box's order lookup and the verdicts.
import { frCount } from "../../ui/format";

export interface EntryRow {
  ref: string;
  tracking: string;
  /** The recipient's name, when read from a carrier file. */
  name?: string;
}

export type EntryColumn = "ref" | "tracking";

export interface TrackingLine {
  line: number;
  input: string;
  orderId: number | null;
  reference: string;
  customer: string;
  tracking: string;
  carrier: string;
  status: string;
  hint: string;
}

export interface TrackingPreview {
  planId: number;
  label: string;
  read: number;
  matched: number;
  hasTracking: number;
  errors: number;
  suspicious: number;
  lines: TrackingLine[];
}

export interface Verdict {
  text: string;
  badge: string;
  hint: string;
}

/** Each status the native side gives a line, as the dialog shows it. */
export const STATUSES: Record<string, Verdict> = {
  found: { text: "Trouvée", badge: "b-ok", hint: "" },
  missing: { text: "Introuvable", badge: "b-err", hint: "hors fenêtre de 90 jours ou supprimée" },
  same: { text: "Déjà ce suivi", badge: "b-warn", hint: "identique · ignorée" },
  has_tracking: { text: "Déjà un suivi", badge: "b-warn", hint: "cochez « Écraser » pour remplacer" },
  empty: { text: "Vide", badge: "b-err", hint: "numéro de suivi manquant" },
  locked: { text: "En préparation", badge: "b-mute", hint: "sur un autre poste" },
  duplicate: { text: "Numéro en double", badge: "b-err", hint: "même numéro sur plusieurs commandes : décalage ?" },
  twice: { text: "Commande en double", badge: "b-err", hint: "plusieurs lignes pour cette commande : décalage ?" },
  other_customer: { text: "Autre destinataire", badge: "b-err", hint: "le nom ne correspond pas au client" },
  format: { text: "Format inattendu", badge: "b-err", hint: "pour ce transporteur" },
  ambiguous: {
    text: "Commande ambiguë",
    badge: "b-err",
    hint: "plusieurs commandes ont cette référence : saisissez le n°",
  },
};

/** A line's badge and hint: the line's own hint when it has one, else the status's. */
export function verdict(line: Pick<TrackingLine, "status" | "hint">): Verdict {
  const known = STATUSES[line.status] ?? { text: line.status, badge: "b-mute", hint: "" };
  return { ...known, hint: line.hint || known.hint };
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
const blankRow = (r: EntryRow) => r.ref === "" && r.tracking === "";

/** One line per row: reference, tab, number, and a tab and the name when there is one. */
export function requestText(rows: EntryRow[]): string {
  return rows.map((r) => r.ref + "\t" + r.tracking + (r.name ? "\t" + r.name : "")).join("\n");
}

/** The rows a starting text gives: pieces cut at tabs and ";", lines without either piece dropped. */
export function startingRows(text: string): EntryRow[] {
  const rows: EntryRow[] = [];
  for (const line of text.replace(/\r/g, "").split("\n")) {
    const [ref = "", tracking = "", name = ""] = line.split(/[\t;]/).map((p) => p.trim());
    if (ref === "" && tracking === "") continue;
    rows.push(name ? { ref, tracking, name } : { ref, tracking });
  }
  return rows;
}

/** The grid's rows: the entry rows and one empty row, unless the last is empty already. */
export function gridRows(rows: EntryRow[]): EntryRow[] {
  const last = rows[rows.length - 1];
  return last && blankRow(last) ? rows : [...rows, { ref: "", tracking: "" }];
}

/** Row `index` of the grid set to `row`; a row past the entry rows joins them. */
export function setRow(rows: EntryRow[], index: number, row: EntryRow): EntryRow[] {
  const next = rows.slice();
  while (next.length < index) next.push({ ref: "", tracking: "" });
  next[index] = row;
  return next;
}

/** A pasted text is the merge's when, less one final line break, it holds a tab or a line break. */
export function isGridPaste(text: string): boolean {
  return /[\t\r\n]/.test(text.replace(/\r?\n$/, ""));
}

/**
 * Merges a pasted or read text. With two pieces on some line each line finds its row by
 * reference (or is added at the end), so no number lands on another order; a single
 * column fills the given column from `start` down.
 */
export function pasteMerge(rows: EntryRow[], text: string, start: number, column: EntryColumn): EntryRow[] {
  const lines = text
    .replace(/\r/g, "")
    .replace(/\n$/, "")
    .split("\n")
    .map((l) => l.split("\t").map((p) => p.trim()));
  const next = rows.map((r) => ({ ...r }));
  if (lines.some((pieces) => pieces.length >= 2)) {
    for (const [ref, tracking = "", name = ""] of lines) {
      if (!ref) continue;
      const row = next.find((r) => same(r.ref, ref));
      if (!row) next.push(name ? { ref, tracking, name } : { ref, tracking });
      else {
        row.tracking = tracking;
        if (name) row.name = name;
      }
    }
    return next;
  }
  lines.forEach(([value = ""], k) => {
    const at = start + k;
    while (next.length <= at) next.push({ ref: "", tracking: "" });
    next[at] = { ...next[at], [column]: value };
  });
  return next;
}

const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
const has = (name: string, words: string[]) => words.some((w) => name.includes(w));

function fields(line: string, sep: string): string[] {
  return line.split(sep).map((p) => {
    const t = p.trim();
    return t.length >= 2 && t.startsWith('"') && t.endsWith('"') ? t.slice(1, -1) : t;
  });
}

/**
 * A carrier's export turned into "order, tab, number[, tab, name]" lines, by the names of
 * its header's columns; a file whose header is not recognised comes back unchanged.
 */
export function readCarrierFile(text: string): string {
  const lines = text
    .replace(/\r/g, "")
    .split("\n")
    .filter((l) => l.trim() !== "");
  if (lines.length < 2) return text;
  let sep = "\t";
  for (const s of [";", ","]) if (lines[0].split(s).length > lines[0].split(sep).length) sep = s;
  const names = fields(lines[0], sep).map(fold);
  const column = (want: string[], not: string[]) => names.findIndex((n) => has(n, want) && !has(n, not));
  const tracking = column(["suivi", "colis", "tracking", "parcel", "expedition", "shipment", "lettre"], ["date", "poids", "statut", "nombre"]);
  const order = column(["ref", "commande", "order"], ["suivi", "colis", "tracking"]);
  const name = column(["destinataire", "nom", "name", "client"], ["expediteur", "societe", "ville"]);
  if (order < 0 || tracking < 0 || order === tracking) return text;
  return lines
    .slice(1)
    .map((l) => {
      const f = fields(l, sep);
      const who = name >= 0 ? (f[name] ?? "") : "";
      return (f[order] ?? "") + "\t" + (f[tracking] ?? "") + (who ? "\t" + who : "");
    })
    .join("\n");
}

/** Every number of the rows emptied and the names read from files forgotten. */
export function clearNumbers(rows: EntryRow[]): EntryRow[] {
  return rows.map((r) => ({ ref: r.ref, tracking: "" }));
}

/** A scanned parcel's number on its order's row, or on a new row after the non-empty ones. */
export function scanned(rows: EntryRow[], ref: string, tracking: string): EntryRow[] {
  const at = rows.findIndex((r) => same(r.ref, ref));
  if (at >= 0) return setRow(rows, at, { ...rows[at], tracking });
  return [...rows.filter((r) => !blankRow(r)), { ref, tracking }];
}

export interface ScanOrder {
  id: number;
  reference: string;
  firstname: string;
  lastname: string;
}

/** The order a scanned code names: its reference, whatever the case, or its number. */
export function namedOrder<O extends ScanOrder>(orders: O[], code: string): O | undefined {
  const upper = code.toUpperCase();
  return orders.find((o) => o.reference.toUpperCase() === upper || String(o.id) === code);
}

/** The preview's lines by grid row: row i shows line i + 1. */
export function linesByRow(preview: TrackingPreview | null): Map<number, TrackingLine> {
  return new Map((preview?.lines ?? []).map((l) => [l.line - 1, l]));
}

/** The apply button's caption. */
export function saveText(matched: number, ship: boolean): string {
  return "Enregistrer " + frCount(matched) + " suivi" + (matched > 1 ? "s" : "") + (ship ? " et expédier" : "");
}
