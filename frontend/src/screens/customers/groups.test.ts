import { describe, expect, it } from "vitest";
import type { BulkReport } from "../bulk/types";
import { runMessage, type RunMessage } from "./groups";

const report = (over: Partial<BulkReport> = {}): BulkReport => ({
  ok: 1,
  conflicts: 0,
  errors: 0,
  notSent: 0,
  stopped: null,
  problems: [],
  ...over,
});

describe("what a group run tells", () => {
  const refused = report({ ok: 0, errors: 1, problems: [{ id: 0, status: "error", message: "nom déjà pris" }] });
  const conflict = report({ ok: 0, conflicts: 1, problems: [{ id: 4, status: "conflict", message: null }] });
  const stopped = report({ ok: 0, notSent: 1, stopped: "Boutique injoignable : délai dépassé" });
  const cases: [string, "create" | "update" | "delete", BulkReport, RunMessage][] = [
    ["a creation", "create", report(), { tone: "ok", text: "Groupe « Pros » créé.", undo: 9 }],
    ["a modification", "update", report(), { tone: "ok", text: "Groupe modifié.", undo: 9 }],
    ["a deletion, without undo", "delete", report(), { tone: "ok", text: "Groupe « Pros » supprimé." }],
    ["a refused row", "create", refused, { tone: "warn", text: "nom déjà pris" }],
    ["a conflict without message", "update", conflict, { tone: "warn", text: "Modifié entre-temps sur la boutique : rechargez." }],
    ["a stopped run", "delete", stopped, { tone: "warn", text: "Arrêt : Boutique injoignable : délai dépassé" }],
  ];
  it.each(cases)("%s", (_, kind, r, shown) => {
    expect(runMessage(kind, "Pros", { actionId: 9, label: "", report: r })).toEqual(shown);
  });
});
