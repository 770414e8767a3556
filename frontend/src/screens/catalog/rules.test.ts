import { describe, expect, it } from "vitest";
import {
  cellMenuHead,
  editsFrom,
  fillDownValues,
  menuPasteValues,
  parseClipboard,
  rangeStats,
  seriesValues,
  clearValues,
  statsText,
  modifyKind,
} from "./cells";
import { defaultLayout, displayCell, mergeLayout, rawValue, toggleColumn, type GridRow } from "./columns";
import { product } from "./testRows";
import { categoryOptions, count, matches, newCondition, normalise, operatorsFor, type Filter } from "./filters";
import { buildQuery, joinRanges, queryKey, rowWindow, toRanges } from "./query";
import { BUILT_IN, canSaveName, isModified, saveView, type ViewState } from "./views";

const ALL = defaultLayout().map((e) => e.id);

describe("cell display", () => {
  it.each([
    ["margin", { margin: null }, "—", undefined],
    ["margin", { margin: "-3.5" }, "-3,5 %", "#9A1D12"],
    ["margin", { margin: "12.25" }, "12,25 %", undefined],
    ["quantity", { quantity: 0 }, "0", "#A15C07"],
    ["quantity", { quantity: -2 }, "-2", undefined],
    ["price", { price: "1234.5" }, "1\u202f234,50", undefined],
    ["active", { active: true }, "Oui", "#17602D"],
    ["active", { active: false }, "Non", "#5E6168"],
    ["active", { active: true, noCategory: true }, "Oui · sans catégorie : page introuvable sur la boutique", "#A15C07"],
    ["active", { active: false, noCategory: true }, "Non · sans catégorie : page introuvable sur la boutique", "#A15C07"],
    ["id", {}, "7", "#5E6168"],
  ] as const)("%s %j shows %s", (col, over, text, colour) => {
    const shown = displayCell(product(7, over as Partial<GridRow>), col);
    expect(shown.text).toBe(text);
    expect(shown.colour).toBe(colour);
  });

  it("reads raw values as the edits carry them", () => {
    const r = product(1, { active: false, margin: null, price: "9.90" });
    expect([rawValue(r, "active"), rawValue(r, "margin"), rawValue(r, "price")]).toEqual(["0", "", "9.90"]);
  });
});

describe("column layout", () => {
  it("merges a stored layout: unknown entries go, missing ones come last at their default width", () => {
    const stored = [
      { id: "name", width: 300.4, hidden: true },
      { id: "bogus", width: 10 },
      ...defaultLayout().filter((e) => e.id !== "name" && e.id !== "ean13"),
    ];
    const merged = mergeLayout(stored);
    expect(merged[0]).toEqual({ id: "name", width: 300.4, hidden: true });
    expect(merged.at(-1)).toEqual({ id: "ean13", width: 135 });
    expect(merged.map((e) => e.id)).not.toContain("bogus");
    expect(mergeLayout(undefined)).toEqual(defaultLayout());
  });

  it("never hides the last shown column", () => {
    let l = defaultLayout();
    for (const e of defaultLayout()) l = toggleColumn(l, e.id);
    expect(l.filter((e) => !e.hidden).map((e) => e.id)).toEqual(["active"]);
    expect(toggleColumn(l, "active")).toBe(l);
  });
});

describe("query and ranges", () => {
  it("keys the query without its window and trims the search", () => {
    const q = buildQuery({
      search: "  bol ",
      active: true,
      quick: null,
      category: 4,
      filter: { conditions: [], any: false },
      sort: { col: "price", desc: true },
    });
    expect(Object.keys(q)).toEqual(["search", "active", "quick", "category", "conditions", "any", "sort", "desc", "offset", "limit"]);
    expect(q.search).toBe("bol");
    expect(queryKey({ ...q, offset: 300, limit: 20 })).toBe(queryKey(q));
    expect(rowWindow(30, 25)).toEqual({ offset: 0, limit: 145 });
    expect(rowWindow(1000, 25)).toEqual({ offset: 940, limit: 145 });
  });

  it("joins consecutive positions into half-open ranges", () => {
    expect(toRanges([3, 4, 5, 9])).toEqual([
      [3, 6],
      [9, 10],
    ]);
    expect(joinRanges([[30, 40], [10, 20], [19, 25]])).toEqual([
      [10, 25],
      [30, 40],
    ]);
  });
});

describe("advanced filter", () => {
  it("counts and saves only complete conditions, and 'any' only with two of them", () => {
    const f: Filter = { conditions: [newCondition("name"), { field: "price", op: "gt", value: " 5 " }], any: true };
    expect(count(f)).toBe(1);
    expect(normalise(f)).toEqual({ conditions: [{ field: "price", op: "gt", value: " 5 " }], any: false });
    expect(count({ conditions: [{ field: "ean13", op: "empty", value: "" }], any: false })).toBe(1);
  });

  it("gives each kind its first operator and default value; 'est vide' only for the margin", () => {
    expect(newCondition("active")).toEqual({ field: "active", op: "is", value: "true" });
    expect(newCondition("dateUpd")).toEqual({ field: "dateUpd", op: "lastDays", value: "" });
    expect(newCondition("unknown")).toEqual({ field: "unknown", op: "contains", value: "" });
    expect(operatorsFor("margin").map((o) => o.id)).toContain("empty");
    for (const f of ["price", "priceTtc", "quantity", "weight", "id"]) expect(operatorsFor(f).map((o) => o.id)).not.toContain("empty");
  });

  it("evaluates on the page: absent numbers fail but for 'empty', typed numbers read French", () => {
    const row: Record<string, unknown> = { price: "1234.5", name: "Bol Bleu", margin: null, groups: [3, 7], day: "2026-12-01 10:00:00" };
    const read = (k: string) => row[k];
    const one = (field: string, op: string, value: string) => matches(read, { conditions: [{ field, op, value }], any: false }, [
      { id: "price", label: "", kind: "num" },
      { id: "margin", label: "", kind: "num" },
      { id: "name", label: "", kind: "text" },
      { id: "groups", label: "", kind: "choice" },
      { id: "day", label: "", kind: "date" },
    ], Date.parse("2026-12-05T00:00:00Z"));
    expect(one("price", "eq", "1 234,5")).toBe(true);
    expect(one("price", "gt", "1\u00a0234,6")).toBe(false);
    for (const op of ["gt", "gte", "lt", "lte", "eq", "ne"]) expect(one("margin", op, "1")).toBe(false);
    expect(one("margin", "empty", "")).toBe(true);
    expect(one("name", "contains", "bleu")).toBe(true);
    expect(one("groups", "in", "7")).toBe(true);
    expect(one("groups", "notIn", "7")).toBe(false);
    expect(one("day", "lastDays", "7")).toBe(true);
    expect(one("day", "before", "2026-12-01")).toBe(false);
    expect(one("day", "after", "2026-12-01")).toBe(true);
  });

  it("lists categories depth first under the top ones, without the roots, indented past depth 2", () => {
    const n = (id: number, parentId: number, depth: number, position: number, isRoot = false) => ({
      id,
      parentId,
      depth,
      position,
      isRoot,
      name: "c" + id,
    });
    const tree = [n(1, 0, 0, 0), n(2, 1, 1, 0, true), n(5, 2, 2, 1), n(3, 2, 2, 0), n(4, 3, 3, 0), n(9, 77, 2, 0)];
    expect(categoryOptions(tree)).toEqual([
      { id: 3, label: "c3" },
      { id: 4, label: "\u00a0\u00a0c4" },
      { id: 5, label: "c5" },
    ]);
  });
});

describe("saved views", () => {
  const state = (over: Partial<ViewState> = {}): ViewState => ({
    search: "",
    active: null,
    quick: null,
    category: null,
    sort: { col: "id", desc: false },
    filter: { conditions: [], any: false },
    cols: defaultLayout(),
    ...over,
  });

  it("refuses built-in names and keeps one view per name, the latest last", () => {
    expect(canSaveName("Sans EAN")).toBe(false);
    expect(canSaveName("   ")).toBe(false);
    expect(canSaveName("  Promo ")).toBe(true);
    let saved = saveView([], "A", state({ search: "x" }));
    saved = saveView(saved, "B", state());
    saved = saveView(saved, "A", state({ search: "y" }));
    expect(saved.map((v) => [v.name, v.search])).toEqual([
      ["B", ""],
      ["A", "y"],
    ]);
  });

  it("marks a view modified by its filters as typed, and by its columns only when it has some", () => {
    const saved = saveView([], "Bols", state({ search: " bol " }));
    expect(isModified(saved, "Bols", state({ search: " bol " }))).toBe(false);
    expect(isModified(saved, "Bols", state({ search: "bol" }))).toBe(true);
    const wider = toggleColumn(defaultLayout(), "ean13");
    expect(isModified(saved, "Bols", state({ search: " bol ", cols: wider }))).toBe(true);
    expect(isModified([], BUILT_IN[0].name, state({ cols: wider }))).toBe(false);
    expect(isModified([], "absent", state())).toBe(true);
  });
});

describe("cell gestures", () => {
  const rows = [product(1, { reference: "A", quantity: 10 }), product(2, { quantity: 12 }), product(3), product(4), product(5)];
  const col = (id: string) => ALL.indexOf(id);

  it("pastes one value over a 3-row range from the menu, or on the first cell from the keyboard", () => {
    const range = { x: col("reference"), y: 0, width: 1, height: 3 };
    const values = parseClipboard("NEW\r\n");
    expect(editsFrom(rows, ALL, range.x, menuPasteValues(range, values))).toEqual([
      { id: 1, column: "reference", value: "NEW" },
      { id: 2, column: "reference", value: "NEW" },
      { id: 3, column: "reference", value: "NEW" },
    ]);
    expect(editsFrom(rows, ALL, range.x, values)).toEqual([{ id: 1, column: "reference", value: "NEW" }]);
  });

  it("drops rows past the end and values on read-only columns", () => {
    const block = parseClipboard("1\t2\t3\n4\t5\t6\n7\t8\t9\n10\t11\t12");
    const last2 = rows.slice(3);
    const edits = editsFrom(last2, ALL, col("margin"), block);
    expect(edits).toEqual([
      { id: 4, column: "quantity", value: "2" },
      { id: 4, column: "ean13", value: "3" },
      { id: 5, column: "quantity", value: "5" },
      { id: 5, column: "ean13", value: "6" },
    ]);
  });

  it("continues series, copies text, fills down booleans as 1", () => {
    const q = { x: col("quantity"), y: 0, width: 1, height: 5 };
    expect(seriesValues(rows, q, ALL)!.map((r) => r[0])).toEqual(["10", "12", "14", "16", "18"]);
    const dec = [product(1, { price: "1.1" }), product(2, { price: "abc" }), product(3)];
    expect(seriesValues(dec, { x: col("price"), y: 0, width: 1, height: 3 }, ALL)!.map((r) => r[0])).toEqual(["1.1", "2.1", "3.1"]);
    const text = [product(1, { reference: "X-1" }), product(2)];
    expect(seriesValues(text, { x: col("reference"), y: 0, width: 1, height: 2 }, ALL)!.map((r) => r[0])).toEqual(["X-1", "X-1"]);
    const act = { x: col("active"), y: 0, width: 1, height: 3 };
    expect(fillDownValues(rows, act, ALL)).toEqual([["1"], ["1"], ["1"]]);
    expect(fillDownValues(rows, { ...act, height: 1 }, ALL)).toBeNull();
  });

  it("clears two columns, and names the range in its menu head", () => {
    const r = { x: col("name"), y: 4, width: 2, height: 2 };
    expect(editsFrom(rows.slice(3), ["ean13", "name"], 0, clearValues({ ...r, x: 0 }))).toHaveLength(4);
    expect(cellMenuHead(r, ALL)).toBe("4 cellules · Nom → Catégorie par défaut, lignes 5 à 6");
    expect(cellMenuHead({ x: col("ean13"), y: 0, width: 1, height: 1 }, ALL)).toBe("1 cellule · EAN13, lignes 1 à 1");
    expect(modifyKind("priceTtc")).toBe("price");
    expect(modifyKind("margin")).toBeNull();
  });

  it("counts every cell but sums only the loaded numbers of the first column", () => {
    const cache = new Map([
      [0, product(1, { quantity: 5 })],
      [1, product(2, { quantity: 0 })],
    ]);
    const st = rangeStats({ x: col("quantity"), y: 0, width: 1, height: 3 }, ALL, (p) => cache.get(p));
    expect(statsText(st)).toEqual([
      ["Nombre : ", "3"],
      ["Somme : ", "5"],
      ["Moyenne : ", "2,5"],
      ["Min : ", "0"],
      ["Max : ", "5"],
    ]);
    expect(statsText(rangeStats({ x: col("name"), y: 0, width: 1, height: 2 }, ALL, (p) => cache.get(p)))).toEqual([["Nombre : ", "2"]]);
    expect(rangeStats({ x: col("id"), y: 0, width: 1, height: 2 }, ALL, (p) => cache.get(p)).numbers).toBeNull();
  });
});
