// What the documents dialog says about each answer of the PDF command.
import { plural } from "../../ui/format";

export type Kind = "delivery" | "invoice" | "slip";
export type Mode = "open" | "export";

/** The kinds in the order they are produced, with their labels and short names. */
export const KINDS: { kind: Kind; label: string; short: string }[] = [
  { kind: "delivery", label: "Bons de livraison", short: "BL" },
  { kind: "invoice", label: "Factures", short: "facture" },
  { kind: "slip", label: "Avoirs", short: "avoir" },
];

export interface PdfOutcome {
  path: string | null;
  files: number;
  missing: number[];
  /** An opened document: whether a viewer took it (the file stays at `path` either way). */
  opened?: boolean;
}

export interface Notice {
  text: string;
  warn: boolean;
}

/** A message starting "Sans" or holding "aucun" is a warning; any other a success. */
export const notice = (text: string): Notice => ({ text, warn: text.startsWith("Sans") || text.includes("aucun") });

/**
 * The messages of one answer. `references` names the selected orders; with a period it is
 * null and orders lacking the document are not listed.
 */
export function outcomeNotices(kind: Kind, mode: Mode, answer: PdfOutcome, references: Map<number, string> | null): Notice[] {
  const k = KINDS.find((x) => x.kind === kind)!;
  const out: Notice[] = [];
  if (answer.path) {
    out.push(
      notice(
        mode === "export"
          ? k.label + " : " + answer.files + " " + plural(answer.files, "fichier") + " dans " + answer.path
          : answer.opened === false
            ? k.label + " : " + answer.path + " · aucune visionneuse n'a pu l'ouvrir."
            : k.label + " : ouverts dans la visionneuse.",
      ),
    );
  } else {
    out.push(notice(k.label + " : aucun document."));
  }
  const missing = answer.missing ?? [];
  if (references && kind !== "slip" && missing.length > 0) {
    out.push(notice("Sans " + k.short + " : " + missing.map((id) => references.get(id) ?? String(id)).join(", ") + "."));
  }
  return out;
}

/** The default period: the first of the current month to today, on the UTC calendar. */
export function monthToDate(now: number): { from: string; to: string } {
  const today = new Date(now).toISOString().slice(0, 10);
  return { from: today.slice(0, 8) + "01", to: today };
}
