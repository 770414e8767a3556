import { describe, expect, it } from "vitest";
import { monthToDate, outcomeNotices, type Kind, type Mode, type PdfOutcome } from "./documents";

const refs = new Map([
  [1, "REFA"],
  [2, "REFB"],
]);
const CASES: [Kind, Mode, PdfOutcome, Map<number, string> | null, [string, boolean][]][] = [
  ["invoice", "export", { path: "/d/factures", files: 1, missing: [] }, refs, [["Factures : 1 fichier dans /d/factures", false]]],
  ["invoice", "export", { path: "/d/factures", files: 2, missing: [] }, null, [["Factures : 2 fichiers dans /d/factures", false]]],
  [
    "delivery",
    "open",
    { path: "/p/bl.pdf", files: 1, missing: [2, 9], opened: true },
    refs,
    [
      ["Bons de livraison : ouverts dans la visionneuse.", false],
      ["Sans BL : REFB, 9.", true],
    ],
  ],
  [
    "invoice",
    "open",
    { path: null, files: 0, missing: [1] },
    refs,
    [
      ["Factures : aucun document.", true],
      ["Sans facture : REFA.", true],
    ],
  ],
  ["slip", "open", { path: null, files: 0, missing: [1, 2] }, refs, [["Avoirs : aucun document.", true]]],
  [
    "invoice",
    "open",
    { path: "/p/factures.pdf", files: 1, missing: [], opened: false },
    refs,
    [["Factures : /p/factures.pdf · aucune visionneuse n'a pu l'ouvrir.", true]],
  ],
  ["invoice", "export", { path: "/d/factures", files: 3, missing: [4] }, null, [["Factures : 3 fichiers dans /d/factures", false]]],
];

describe("documents run messages", () => {
  it.each(CASES)("%s %s", (kind, mode, answer, references, expected) => {
    expect(outcomeNotices(kind, mode, answer, references).map((n) => [n.text, n.warn])).toEqual(expected);
  });

  it("takes the default period from the UTC calendar", () => {
    expect(monthToDate(Date.parse("2026-03-31T23:30:00Z"))).toEqual({ from: "2026-03-01", to: "2026-03-31" });
  });
});
