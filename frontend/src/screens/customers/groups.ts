// The groups tab's edits and what a run of one tells the user.
import type { BulkApplyResult } from "../bulk/types";

export interface GroupRow {
  id: number;
  name: string;
  reduction: string;
  taxIncluded: boolean;
  showPrices: boolean;
  system: boolean;
}

export type GroupEdit =
  | { kind: "create"; name: string; reduction: string; taxIncluded: boolean; showPrices: boolean }
  | { kind: "update"; id: number; name: string; reduction: string; taxIncluded: boolean; showPrices: boolean }
  | { kind: "delete"; id: number; replacement: number };

/** The open form: a new group has no id; an existing one keeps its name as it was. */
export interface GroupForm {
  id?: number;
  original?: string;
  name: string;
  reduction: string;
  taxIncluded: boolean;
  showPrices: boolean;
}

export const NEW_GROUP: GroupForm = { name: "", reduction: "0", taxIncluded: true, showPrices: true };

/** "10 %"; "—" for none or an unreadable value. */
export function reductionText(reduction: string): string {
  const n = Number(reduction);
  return Number.isFinite(n) && n !== 0 ? n.toLocaleString("fr-FR") + " %" : "—";
}

export interface RunMessage {
  tone: "ok" | "warn";
  text: string;
  /** The action an "Annuler" button undoes. */
  undo?: number;
}

/** A refused row's message, a stop, or the success of the edit with its undo where it has one. */
export function runMessage(kind: GroupEdit["kind"], name: string, result: BulkApplyResult): RunMessage {
  const r = result.report;
  if (r.problems.length > 0 || r.conflicts + r.errors > 0)
    return { tone: "warn", text: r.problems[0]?.message || "Modifié entre-temps sur la boutique : rechargez." };
  // A batch that failed writes nothing more: that is no success.
  if (r.stopped) return { tone: "warn", text: "Arrêt : " + r.stopped };
  if (kind === "create") return { tone: "ok", text: "Groupe « " + name + " » créé.", undo: result.actionId };
  if (kind === "update") return { tone: "ok", text: "Groupe modifié.", undo: result.actionId };
  return { tone: "ok", text: "Groupe « " + name + " » supprimé." };
}
