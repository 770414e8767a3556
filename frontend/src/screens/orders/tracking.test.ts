import { describe, expect, it } from "vitest";
import {
  STATUSES,
  clearNumbers,
  gridRows,
  isGridPaste,
  linesByRow,
  namedOrder,
  pasteMerge,
  readCarrierFile,
  requestText,
  saveText,
  scanned,
  startingRows,
  verdict,
  type EntryRow,
  type TrackingLine,
} from "./tracking";

const rows = (...pairs: [string, string, string?][]): EntryRow[] =>
  pairs.map(([ref, tracking, name]) => (name ? { ref, tracking, name } : { ref, tracking }));

describe("tracking dialog rules", () => {
  it("shows each status with its badge and, without a hint of the line's own, the status's", () => {
    const table: [string, string, string, string][] = [
      ["found", "Trouvée", "b-ok", ""],
      ["missing", "Introuvable", "b-err", "hors fenêtre de 90 jours ou supprimée"],
      ["same", "Déjà ce suivi", "b-warn", "identique · ignorée"],
      ["has_tracking", "Déjà un suivi", "b-warn", "cochez « Écraser » pour remplacer"],
      ["empty", "Vide", "b-err", "numéro de suivi manquant"],
      ["locked", "En préparation", "b-mute", "sur un autre poste"],
      ["duplicate", "Numéro en double", "b-err", "même numéro sur plusieurs commandes : décalage ?"],
      ["twice", "Commande en double", "b-err", "plusieurs lignes pour cette commande : décalage ?"],
      ["other_customer", "Autre destinataire", "b-err", "le nom ne correspond pas au client"],
      ["format", "Format inattendu", "b-err", "pour ce transporteur"],
      ["ambiguous", "Commande ambiguë", "b-err", "plusieurs commandes ont cette référence : saisissez le n°"],
    ];
    expect(Object.keys(STATUSES).sort()).toEqual(table.map(([s]) => s).sort());
    for (const [status, text, badge, hint] of table) {
      expect([status, verdict({ status, hint: "" })]).toEqual([status, { text, badge, hint }]);
    }
    expect(verdict({ status: "format", hint: "attendu : 14 chiffres" }).hint).toBe("attendu : 14 chiffres");
    expect(verdict({ status: "nouveau", hint: "" })).toEqual({ text: "nouveau", badge: "b-mute", hint: "" });
  });

  it("reads a starting text and writes the request text", () => {
    expect(startingRows("A1\t\r\nA2;6A1 ;  Dupont \n\n ; \n\t6A3")).toEqual(rows(["A1", ""], ["A2", "6A1", "Dupont"], ["", "6A3"]));
    expect(requestText(rows(["A1", ""], ["A2", "6A1", "Dupont"], ["", ""]))).toBe("A1\t\nA2\t6A1\tDupont\n\t");
    expect(startingRows(requestText(rows(["A1", "X"], ["A2", "6A1", "Dupont"])))).toEqual(rows(["A1", "X"], ["A2", "6A1", "Dupont"]));
  });

  it("merges pasted text by reference with two columns, down from the cell with one", () => {
    const grid = rows(["A1", ""], ["A2", "", "Durand"], ["A3", "old"]);
    const table: [string, string, number, "ref" | "tracking", EntryRow[]][] = [
      ["one column from row 2", "N1\nN2\nN3\n", 1, "tracking", rows(["A1", ""], ["A2", "N1", "Durand"], ["A3", "N2"], ["", "N3"])],
      ["CRLF, blanks trimmed", " N1 \r\n\r\nN3\r\n", 0, "tracking", rows(["A1", "N1"], ["A2", "", "Durand"], ["A3", "N3"])],
      ["references down a column", "B1\nB2", 2, "ref", rows(["A1", ""], ["A2", "", "Durand"], ["B1", "old"], ["B2", ""])],
      [
        "two columns in another order, an unknown reference added",
        "a3\tT3\nA1\tT1\nZ9\tT9\tMartin",
        2,
        "ref",
        rows(["A1", "T1"], ["A2", "", "Durand"], ["A3", "T3"], ["Z9", "T9", "Martin"]),
      ],
      ["a name replaces, a missing number empties", "A2\t\tLeroy\nA3", 0, "tracking", rows(["A1", ""], ["A2", "", "Leroy"], ["A3", ""])],
      ["lines without a reference skipped", "\tT0\nA1\tT1", 0, "tracking", rows(["A1", "T1"], ["A2", "", "Durand"], ["A3", "old"])],
    ];
    for (const [what, text, start, column, want] of table) {
      expect([what, pasteMerge(grid, text, start, column)]).toEqual([what, want]);
    }
    expect(grid).toEqual(rows(["A1", ""], ["A2", "", "Durand"], ["A3", "old"]));
  });

  it("takes over a paste only when it holds a tab or a line break besides a final one", () => {
    const table: [string, boolean][] = [
      ["6A123", false],
      ["6A123\n", false],
      ["6A123\r\n", false],
      ["6A1\n6A2", true],
      ["A1\t6A1", true],
      ["6A1\n\n", true],
    ];
    for (const [text, taken] of table) expect([text, isGridPaste(text)]).toEqual([text, taken]);
  });

  it("reads a carrier's file by its header's column names", () => {
    const table: [string, string, string][] = [
      [
        "';' with a shipping date before the parcel column and a recipient",
        "Date d'expédition;Référence commande;N° de colis;Destinataire;Ville\r\n2026-06-01;ABC;6A1;\"Dupont\";Lyon\r\n\r\n2026-06-02;DEF;6A2;;Paris\r\n",
        "ABC\t6A1\tDupont\nDEF\t6A2",
      ],
      ["tabs, English names", "Order\tTracking number\tName\nA1\tT1\tSmith", "A1\tT1\tSmith"],
      ["commas, a short line", "ref,parcel,weight\nA1,T1,2\nA2", "A1\tT1\nA2\t"],
      ["the sender's company is not the recipient", "Commande;Suivi;Société expéditeur\nA1;T1;Kelvaro", "A1\tT1"],
      ["no order column", "Colis;Poids\nT1;2", "Colis;Poids\nT1;2"],
      ["one line", "A1;6A1", "A1;6A1"],
    ];
    for (const [what, file, want] of table) expect([what, readCarrierFile(file)]).toEqual([what, want]);
  });

  it("places a scanned number, lists rows, finds scanned orders and clears numbers", () => {
    const grid = rows(["A1", ""], ["", ""], ["A2", "x", "Durand"], ["", ""]);
    expect(scanned(grid, " a2 ", "T2")).toEqual(rows(["A1", ""], ["", ""], ["A2", "T2", "Durand"], ["", ""]));
    expect(scanned(grid, "B7", "T7")).toEqual(rows(["A1", ""], ["A2", "x", "Durand"], ["B7", "T7"]));
    expect(gridRows(rows(["A1", ""]))).toEqual(rows(["A1", ""], ["", ""]));
    expect(gridRows(grid)).toBe(grid);
    expect(gridRows([])).toEqual(rows(["", ""]));
    expect(clearNumbers(grid)).toEqual(rows(["A1", ""], ["", ""], ["A2", ""], ["", ""]));

    const orders = [
      { id: 12, reference: "ABCDEF", firstname: "Anne", lastname: "Martin" },
      { id: 40, reference: "12", firstname: "Paul", lastname: "Roy" },
    ];
    const table: [string, number | undefined][] = [
      ["abcdef", 12],
      ["ABCDEF", 12],
      ["12", 12],
      ["40", 40],
      ["ABCDE", undefined],
      ["040", undefined],
    ];
    for (const [code, id] of table) expect([code, namedOrder(orders, code)?.id]).toEqual([code, id]);
  });

  it("gives row i the line i + 1, and the apply caption", () => {
    const line = (n: number): TrackingLine => ({ line: n, input: "", orderId: null, reference: "", customer: "", tracking: "", carrier: "", status: "missing", hint: "" });
    const byRow = linesByRow({ planId: 1, label: "", read: 2, matched: 0, hasTracking: 0, errors: 2, suspicious: 0, lines: [line(1), line(3)] });
    expect([...byRow.keys()]).toEqual([0, 2]);
    expect(byRow.get(1)).toBeUndefined();
    expect([saveText(0, false), saveText(1, true), saveText(2, true), saveText(1200, false)]).toEqual([
      "Enregistrer 0 suivi",
      "Enregistrer 1 suivi et expédier",
      "Enregistrer 2 suivis et expédier",
      "Enregistrer 1\u202f200 suivis",
    ]);
  });
});
