import { describe, expect, it } from "vitest";
import { SLICE_ROWS, customerRow, orderRow, readList, type RowMaker } from "./lists";

const COLUMNS = ["id", "name", "tags"];

/** The envelope text the native side writes: one row per line between the brackets. */
function answerText(rows: unknown[][], rest = ',"station":"Caisse","cachedAt":null'): string {
  const body = rows.length ? "\n" + rows.map((r) => JSON.stringify(r)).join(",\n") + "\n" : "";
  return '{"ok":{"columns":' + JSON.stringify(COLUMNS) + ',"rows":[' + body + "]" + rest + "}}";
}

const objects = (rows: unknown[][]) => rows.map(([id, name, tags]) => ({ id, name, tags }));

describe("list answers", () => {
  // Texts that break a line, close a bracket or hold a comma inside a value stay inside it.
  const tricky: unknown[][] = [
    [3, 'a "b"\n],\n[', []],
    [2, "Hélène, \\ ] }", [1, [2]]],
    [1, "", null],
  ];
  const many = Array.from({ length: 2 * SLICE_ROWS + 7 }, (_, i): unknown[] => [i, "n" + i, [i % 3]]);

  it.each([
    ["rows over several slices", answerText(many), many],
    ["one row", answerText([[7, "x", []]]), [[7, "x", []]]],
    ["values that look like separators", answerText(tricky), tricky],
    ["no row", answerText([]), []],
  ])("reads %s from the text into objects beside the other members", async (_what, text, rows) => {
    await expect(readList(text)).resolves.toEqual({ items: objects(rows), station: "Caisse", cachedAt: null });
  });

  /** The text in pieces of `size` characters, as a body arrives. */
  const inPieces = (text: string, size: number) => ({
    pieces: (async function* () {
      for (let i = 0; i < text.length; i += size) yield text.slice(i, i + size);
    })(),
  });

  // Cuts anywhere: inside a value, just before or after a line break, inside the head.
  it.each([1, 2, 3, 17, 1000, 1 << 20])("reads the same answers in pieces of %i characters", async (size) => {
    for (const rows of size < 100 ? [tricky, [[7, "x", []]], []] : [many, tricky, [[7, "x", []]], []]) {
      const got = await readList(inPieces(answerText(rows), size));
      expect(got).toEqual({ items: objects(rows), station: "Caisse", cachedAt: null });
    }
    const err = { kind: "Server", detail: "cache des ventes : disque plein" };
    await expect(readList(inPieces(JSON.stringify({ err }), size))).rejects.toEqual(err);
    await expect(readList(inPieces(answerText([[1, "x", []], [2, "y"]]), size))).rejects.toBe("réponse du programme illisible");
    // A body that stops inside the rows.
    const cut = answerText(many);
    await expect(readList(inPieces(cut.slice(0, cut.length / 2), size))).rejects.toBe("réponse du programme illisible");
    await expect(readList(inPieces(cut.slice(0, cut.lastIndexOf("\n") + 1), size))).rejects.toBe("réponse du programme illisible");
  });

  // Pieces already received come one after the other without a task between them: the
  // reading still gives way every slice of rows, however the text is cut.
  it.each([1000, 1 << 20])("gives way to the page between slices of rows in pieces of %i characters", async (size) => {
    const g = globalThis as { scheduler?: unknown };
    const before = g.scheduler;
    let pauses = 0;
    g.scheduler = { yield: () => (pauses++, Promise.resolve()) };
    try {
      const got = await readList<{ items: unknown[] }>(inPieces(answerText(many), size));
      expect(got.items).toHaveLength(many.length);
      expect(pauses).toBeGreaterThanOrEqual(Math.floor(many.length / SLICE_ROWS));
    } finally {
      g.scheduler = before;
    }
  });

  it("reads the same answer given as a value", async () => {
    const value = { ok: { columns: COLUMNS, rows: many, station: "Caisse" } };
    await expect(readList(value)).resolves.toEqual({ items: objects(many), station: "Caisse" });
  });

  it("rejects an error envelope with its error, whatever its form", async () => {
    const err = { kind: "Server", detail: "cache des ventes : disque plein" };
    await expect(readList(JSON.stringify({ err }))).rejects.toEqual(err);
    await expect(readList({ err })).rejects.toEqual(err);
  });

  it.each([
    ["a row of another length", answerText([[1, "x", []], [2, "y"]])],
    ["a cut row", answerText([[1, "x", []]]).replace('"x"', '"x')],
    ["rows without their names", '{"ok":{"rows":[\n[1]\n]}}'],
    ["rows both in the head and by line", '{"ok":{"columns":["id"],"rows":[[1],\n[2]\n]}}'],
    ["no list at all", '{"ok":{"states":[]}}'],
    ["a text that is no JSON", "{ok"],
  ])("refuses %s", async (_what, text) => {
    await expect(readList(text)).rejects.toBe("réponse du programme illisible");
  });

  // The members the native side writes, in its order, and one row of each list.
  const lists: [string, RowMaker, string[], unknown[]][] = [
    [
      "orders",
      orderRow,
      ["id", "reference", "customerId", "date", "stateId", "totalPaid", "payment", "carrierId", "firstname", "lastname", "email", "country", "tracking", "items", "hasInvoice", "hasDelivery", "lockedBy"],
      [9, "REF9", 4, "2026-06-09 10:00:00", 2, "10.000000", "Chèque", 1, "Anne", "Martin", "a@x.fr", "France", "", 3, true, false, "Poste 2"],
    ],
    [
      "customers",
      customerRow,
      ["id", "firstname", "lastname", "email", "company", "active", "guest", "newsletter", "defaultGroupId", "groupIds", "orders", "spent", "lastOrder", "since"],
      [4, "Léa", "Roux", "l@x.fr", "", true, false, true, 3, [3, 5], 2, "12.50", null, "2023-01-01 00:00:00"],
    ],
  ];

  it.each(lists)("makes the %s rows with every member, wherever its column sits", async (_what, maker, columns, row) => {
    const expected = Object.fromEntries(columns.map((c, i) => [c, row[i]]));
    const text = (cols: string[], r: unknown[]) => '{"ok":{"columns":' + JSON.stringify(cols) + ',"rows":[\n' + JSON.stringify(r) + "\n]}}";
    await expect(readList(text(columns, row), maker)).resolves.toEqual({ items: [expected] });
    const turned = [...columns].reverse();
    await expect(readList(text(turned, [...row].reverse()), maker)).resolves.toEqual({ items: [expected] });
    // A member missing from the columns is refused; with no row, no column is needed.
    await expect(readList(text(columns.slice(1), row.slice(1)), maker)).rejects.toBe("réponse du programme illisible");
    await expect(readList({ ok: { columns: [], rows: [], cachedAt: 5 } }, maker)).resolves.toEqual({ items: [], cachedAt: 5 });
  });
});
