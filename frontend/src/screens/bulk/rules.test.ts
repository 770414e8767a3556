import { describe, expect, it } from "vitest";
import { lineTags } from "./CategoryDialog";
import { cellsSubtitle } from "./CellsDialog";
import { confirmOk, undoOffered } from "../../ui/DialogFrame";
import { fieldOpToSend, fieldValueText, FIELD_INITIAL } from "./FieldDialog";
import { displayValue } from "../catalog/columns";
import { extraValueText } from "./ExtraDialog";
import { filterTree, treeOrder } from "./categoryOrder";
import { money2, selectedText } from "../../ui/format";
import { avgChangeText, priceOpToSend } from "./PriceDialog";

const OP = { change: "percent", value: "10", base: "ht", rounding: "x90", marginFloor: "25" } as const;

describe("change dialog rules", () => {
  it("writes a preview's stored values as the screens write them", () => {
    const number = { key: "width", label: "Largeur", kind: "number" as const };
    const cases: [string, string, string][] = [
      ["paste price", displayValue("price", "269.509500"), "269,51"],
      ["paste price after", displayValue("price", "79.320000"), "79,32"],
      ["paste stock", displayValue("quantity", "012"), "12"],
      ["paste active", displayValue("active", "1"), "Oui"],
      ["paste active off", displayValue("active", "false"), "Non"],
      ["paste empty", displayValue("ean13", ""), "—"],
      ["paste ean13 kept whole", displayValue("ean13", "0012345678905"), "0012345678905"],
      ["paste unreadable price", displayValue("price", "abc"), "abc"],
      ["purchase price", fieldValueText("value", "12.500000", "wholesalePrice"), "12,50"],
      ["weight", fieldValueText("value", "0.500000", "weight"), "0,5"],
      ["reference", fieldValueText("value", "0012", "reference"), "0012"],
      ["extra number", extraValueText(number, "2.250000", []), "2,25"],
    ];
    for (const [what, got, want] of cases) expect([what, got]).toEqual([what, want]);
  });

  it("asks for the typed count above 1,000 only, blanks between digits allowed", () => {
    const cases: [number, string, boolean][] = [
      [1000, "", true],
      [1001, "", false],
      [1001, "1 001", true],
      [1001, " 1001 ", true],
      [1001, "1001\u202f", true],
      [1001, "1 000", false],
      [1600, "1 600", true],
      [1500, "1.500", false],
    ];
    for (const [n, typed, ok] of cases) expect([n, typed, confirmOk(n, typed)]).toEqual([n, typed, ok]);
  });

  it("sends the price value trimmed with a point, and nothing for a value it cannot read", () => {
    const cases: [string, string | null][] = [
      ["10,5", "10.5"],
      ["-5,5", "-5.5"],
      [" 7 ", "7"],
      ["+5", null],
      ["5,", null],
      ["", null],
      ["-", null],
      ["1,2,3", null],
    ];
    for (const [value, sent] of cases) expect([value, priceOpToSend({ ...OP, value })?.value ?? null]).toEqual([value, sent]);
  });

  it("asks a stock preview only for a whole quantity", () => {
    const cases: [string, number | null][] = [
      ["-1", -1],
      [" 12 ", 12],
      ["", null],
      ["-", null],
      ["1.5", null],
      ["abc", null],
    ];
    for (const [quantity, value] of cases) {
      const op = fieldOpToSend("stock", { ...FIELD_INITIAL, quantity });
      expect([quantity, op && "value" in op ? op.value : null]).toEqual([quantity, value]);
    }
    expect(fieldOpToSend("stock", FIELD_INITIAL)).toEqual({ kind: "stock", mode: "adjust", value: -1, floorZero: true });
    expect(fieldOpToSend("value", FIELD_INITIAL)).toEqual({ kind: "value", field: "ean13", value: "", onlyIfEmpty: false });
  });

  it("writes counts, amounts and the average change the French way", () => {
    expect(selectedText(1)).toBe("1 produit sélectionné");
    expect(selectedText(0)).toBe("0 produit sélectionné");
    expect(selectedText(12480)).toBe("12\u202f480 produits sélectionnés");
    expect(money2("12.5")).toBe("12,50");
    expect(money2(null)).toBe("—");
    expect(avgChangeText("9.87")).toBe("+9,87 %");
    expect(avgChangeText("-3.5")).toBe("-3,5 %");
    expect(avgChangeText("0")).toBe("0 %");
    expect(cellsSubtitle(null)).toBe("Contrôle des valeurs…");
    expect(cellsSubtitle({ planId: 1, label: "", changed: 2, unchanged: 1, errors: 0, lines: [] })).toBe(
      "2 modifications · 1 inchangée",
    );
    expect(cellsSubtitle({ planId: 1, label: "", changed: 1, unchanged: 0, errors: 3, lines: [] })).toBe(
      "1 modification · 0 inchangée · 3 erreurs ignorées",
    );
  });

  it("offers undo only for a result that wrote something and is no undo", () => {
    const r = (ok: number, label: string) => ({
      actionId: 1,
      label,
      report: { ok, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] },
    });
    expect(undoOffered(r(3, "Prix +10 %"), true)).toBe(true);
    expect(undoOffered(r(0, "Prix +10 %"), true)).toBe(false);
    expect(undoOffered(r(3, "Annuler « Prix +10 % »"), true)).toBe(false);
    expect(undoOffered(r(3, "Prix +10 %"), false)).toBe(false);
  });

  it("orders the category tree depth-first and keeps ancestors of a filtered match", () => {
    const c = (id: number, parentId: number, position: number, name: string, depth: number) => ({
      id,
      parentId,
      position,
      name,
      depth,
    });
    const list = [
      c(1, 0, 0, "Racine", 0),
      c(2, 1, 0, "Accueil", 1),
      c(5, 2, 1, "Maison", 2),
      c(3, 2, 0, "Mode", 2),
      c(4, 3, 0, "Chaussures", 3),
      c(9, 77, 0, "Orpheline", 3),
      c(6, 2, 0, "Jardin", 2),
    ];
    const ordered = treeOrder(list);
    expect(ordered.map((x) => x.id)).toEqual([2, 3, 4, 6, 5]);
    expect(filterTree(ordered, list, " CHAUSS ").map((x) => x.id)).toEqual([2, 3, 4]);
    expect(filterTree(ordered, list, "")).toBe(ordered);
  });

  it("tags a line's categories as added, removed and default", () => {
    const tags = lineTags({
      id: 1,
      reference: "",
      name: "",
      before: [3, 4],
      after: [4, 7],
      defaultBefore: 3,
      defaultAfter: 7,
      blocked: null,
    });
    expect(tags).toEqual([
      { id: 4, cls: "tag" },
      { id: 7, cls: "tag add def" },
      { id: 3, cls: "tag rm" },
    ]);
  });
});
