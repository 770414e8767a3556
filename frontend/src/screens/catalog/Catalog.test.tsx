import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { CompactSelection } from "@glideapps/glide-data-grid";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { CatalogScreen, CatalogTopBar } from "./Catalog";
import { gridProps } from "./FakeGrid";
import { product } from "./testRows";
import { useCatalog, type CatalogState } from "./useCatalog";
import { Shell } from "../Shell";
import { resetPrefs } from "../../prefs";
import type { GridRow } from "./columns";

const flow = vi.hoisted(() => ({ starts: [] as unknown[], details: [] as number[], revision: 0 }));
vi.mock("../bulk/BulkFlow", async (importOriginal) => ({
  BulkFlowProvider: ({ children }: { children: unknown }) => children,
  dialogBuilt: (await importOriginal<typeof import("../bulk/BulkFlow")>()).dialogBuilt,
  useBulkFlow: () => ({
    start: (r: unknown) => flow.starts.push(r),
    openDetail: (id: number) => flow.details.push(id),
    revision: flow.revision,
    changed: () => {},
  }),
}));

const ROWS: GridRow[] = Array.from({ length: 500 }, (_, i) => product(i + 1, { ean13: i % 2 ? "" : "3000000000" + String(i).padStart(3, "0") }));

interface Q {
  search: string;
  offset: number;
  limit: number;
}
const filtered = (q: Q) => ROWS.filter((r) => !q.search || r.name.includes(q.search));

function catalogHandlers(over: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return {
    catalog_query: ({ query }: Record<string, unknown>) => {
      const q = query as Q;
      const f = filtered(q);
      return { total: f.length, rows: f.slice(q.offset, q.offset + q.limit) };
    },
    catalog_selection: ({ query, ranges, hidden }: Record<string, unknown>) => {
      const f = filtered(query as Q);
      const ids = (ranges as [number, number][]).flatMap(([a, b]) => f.slice(a, b).map((r) => r.id)).concat(hidden as number[]);
      return { ids, hidden, stats: { count: ids.length, sumPrice: "50.5", avgPrice: "10.1", sumStock: 15 } };
    },
    catalog_positions: ({ query, ids }: Record<string, unknown>) => {
      const f = filtered(query as Q);
      const want = ids as number[];
      const positions = f.flatMap((r, i) => (want.includes(r.id) ? [i] : []));
      const shown = new Set(positions.map((p) => f[p].id));
      return { positions, hidden: want.filter((id) => !shown.has(id)) };
    },
    views_set: () => null,
    ...over,
  };
}

let state: CatalogState;
function Harness({ ready = true }: { ready?: boolean }) {
  const c = useCatalog(ready);
  state = c;
  return (
    <>
      <CatalogTopBar c={c} />
      <CatalogScreen c={c} profileId="p1" module={null} cached={500} tree={[]} sync={null} />
    </>
  );
}

function mount(over: Record<string, (a: Record<string, unknown>) => unknown> = {}, ready = true) {
  const t = new MockTransport(catalogHandlers(over));
  setTransport(t);
  const view = render(<Harness ready={ready} />);
  return { t, view };
}

const wait = (ms: number) => act(() => new Promise((r) => setTimeout(r, ms)));
const rowsSel = (...ranges: [number, number][]) => {
  let rows = CompactSelection.empty();
  for (const r of ranges) rows = rows.add(r);
  return { columns: CompactSelection.empty(), rows };
};
const cellSel = (x: number, y: number, width: number, height: number) => ({
  columns: CompactSelection.empty(),
  rows: CompactSelection.empty(),
  current: { cell: [x, y] as [number, number], range: { x, y, width, height }, rangeStack: [] },
});

beforeEach(() => {
  flow.starts.length = 0;
  flow.details.length = 0;
});

describe("catalog in the shell", () => {
  it("reads rows once the shop is open, again after the synchronisation, and shows the stored views", async () => {
    resetPrefs();
    let finish!: (v: unknown) => void;
    const status = { profileId: "p1", name: "B", url: "", station: "", count: 500, lastSyncAt: null, needsFullSync: false };
    const t = new MockTransport({
      ...catalogHandlers(),
      catalog_open: () => status,
      catalog_sync: () => new Promise((r) => (finish = r)),
      module_status: () => ({ installed: "1", bundled: "1", capabilities: [], error: null }),
      views_get: () => JSON.stringify({ views: [{ name: "Promo", search: "", active: true, quick: null, category: null, sort: { col: "id", desc: false }, adv: { conditions: [{ field: "price", op: "gt", value: "5" }], any: false } }] }),
      category_tree: () => [],
      prefs_get: () => null,
      report_error: () => null,
    });
    setTransport(t);
    render(<Shell profileId="p1" onClose={() => {}} />);
    // The first mount of the shell in a loaded run takes longer than the default second.
    await screen.findByText("500 lignes", undefined, { timeout: 5000 });
    expect(t.calls.findIndex((c) => c.cmd === "catalog_open")).toBeLessThan(t.calls.findIndex((c) => c.cmd === "catalog_query"));
    const before = t.callsOf("catalog_query").length;
    await act(async () => finish({ info: status, report: { mismatch: null, fullReason: null, upserted: 0 } }));
    await waitFor(() => expect(t.callsOf("catalog_query").length).toBe(before + 1));
    fireEvent.click(await screen.findByRole("button", { name: "Promo" }));
    expect(screen.getByText("Filtre avancé")).toBeTruthy();
    expect(screen.getByText("Actifs").className).toBe("on");
    // Another screen and back: the catalog kept its state.
    fireEvent.click(document.querySelector('[data-demo="nav-configuration"]')!);
    expect(screen.queryByPlaceholderText("Nom, référence, EAN…")).toBeNull();
    fireEvent.click(document.querySelector('[data-demo="nav-catalogue"]')!);
    expect(screen.getByText("Actifs").className).toBe("on");
    expect(screen.getByRole("button", { name: "Promo" }).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("catalog rows", () => {
  it("asks nothing before the shop is open, then the visible rows with 60 on either side", async () => {
    const { t, view } = mount({}, false);
    await wait(20);
    expect(t.callsOf("catalog_query")).toHaveLength(0);
    view.rerender(<Harness ready={true} />);
    await screen.findByText("500 lignes");
    expect((t.callsOf("catalog_query")[0].query as Q).limit).toBe(160);
    act(() => gridProps().onRegion(300, 20, 500));
    await waitFor(() => expect(t.callsOf("catalog_query")).toHaveLength(2));
    expect(t.callsOf("catalog_query")[1].query).toMatchObject({ offset: 240, limit: 140 });
  });

  it("sends one query for a search typed quickly, and drops the answer of an older query", async () => {
    let release!: () => void;
    const slow = new Promise<void>((r) => (release = r));
    const { t } = mount({
      catalog_query: async ({ query }) => {
        const q = query as Q;
        if (q.search === "") await slow;
        const f = filtered(q);
        return { total: f.length, rows: f.slice(q.offset, q.offset + q.limit) };
      },
    });
    const box = screen.getByPlaceholderText("Nom, référence, EAN…");
    fireEvent.change(box, { target: { value: "Produit 4" } });
    await wait(100);
    fireEvent.change(box, { target: { value: "Produit 42" } });
    await wait(400);
    const searches = t.callsOf("catalog_query").map((a) => (a.query as Q).search);
    expect(searches).toEqual(["", "Produit 42"]);
    await screen.findByText("11 lignes");
    release();
    await wait(20);
    expect(screen.getByText("11 lignes")).toBeTruthy();
  });

  it("opens the product detail on activation of a loaded row, not of a row still loading", async () => {
    mount();
    await screen.findByText("500 lignes");
    act(() => gridProps().onActivate("name", 3));
    act(() => gridProps().onActivate("name", 400));
    act(() => gridProps().onActivate("imageId", 2));
    expect(flow.details).toEqual([4]);
  });
});

describe("catalog selection", () => {
  it("sends the selected rows as half-open ranges and shows the count and statistics", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    act(() => gridProps().onSelection(rowsSel([10, 20], [30, 40])));
    await screen.findByText("20 sélectionnés");
    expect(t.callsOf("catalog_selection").at(-1)).toMatchObject({
      ranges: [
        [10, 20],
        [30, 40],
      ],
      hidden: [],
    });
    expect(document.querySelector(".status")!.textContent).toContain("Σ prix HT : 50,50");
  });

  it("keeps selected products a search hides, marks the others at their new places, and Escape keeps the hidden", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    // Products 11, 12 and 41..43; a search for "Produit 4" drops 11 and 12.
    act(() => gridProps().onSelection(rowsSel([40, 43], [10, 12])));
    await screen.findByText("5 sélectionnés");
    fireEvent.change(screen.getByPlaceholderText("Nom, référence, EAN…"), { target: { value: "Produit 4" } });
    await waitFor(() => expect(document.querySelector(".selbar")!.textContent).toContain("dont 2 masqués par le filtre"));
    expect(t.callsOf("catalog_positions").at(-1)!.ids).toEqual([11, 12, 41, 42, 43]);
    const marked = [...document.querySelectorAll("[data-testid=grid] .sel")].map((e) => (e as HTMLElement).dataset.pos);
    // "Produit 4" lists 4, 40..49, 400..499: products 41..43 sit at rows 2..4.
    expect(marked).toEqual(["2", "3", "4"]);
    expect(screen.getByText("5 sélectionnés")).toBeTruthy();
    // Escape: the grid empties its own selection, the hidden ones stay selected.
    act(() => gridProps().onSelection(rowsSel()));
    await waitFor(() => expect(t.callsOf("catalog_selection").at(-1)).toMatchObject({ ranges: [], hidden: [11, 12] }));
    await screen.findByText("2 sélectionnés");
    fireEvent.click(screen.getByText("Tout désélectionner"));
    expect(document.querySelector(".selbar")).toBeNull();
  });

  it("places the selection again after every reload of the rows, and asks its figures again", async () => {
    let sumStock = 15;
    const { t } = mount({
      catalog_selection: ({ ranges, hidden }) => {
        const ids = (ranges as [number, number][]).flatMap(([a, b]) => ROWS.slice(a, b).map((r) => r.id)).concat(hidden as number[]);
        return { ids, hidden, stats: { count: ids.length, sumPrice: "50.5", avgPrice: "10.1", sumStock } };
      },
    });
    await screen.findByText("500 lignes");
    act(() => gridProps().onSelection(rowsSel([5, 7])));
    await screen.findByText("2 sélectionnés");
    expect(document.querySelector(".status")!.textContent).toContain("Σ stock : 15");
    const before = t.callsOf("catalog_positions").length;
    const asked = t.callsOf("catalog_selection").length;
    // A run set their stock: the footer must not keep the old sum.
    sumStock = 14;
    act(() => state.reload());
    await waitFor(() => expect(t.callsOf("catalog_positions").length).toBe(before + 1));
    expect(t.callsOf("catalog_positions").at(-1)!.ids).toEqual([6, 7]);
    await waitFor(() => expect(document.querySelector(".status")!.textContent).toContain("Σ stock : 14"));
    expect(t.callsOf("catalog_selection").slice(asked)).toEqual([{ query: expect.anything(), ranges: [[5, 7]], hidden: [] }]);
  });

  it("runs the search at once on Enter, without its pause", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    const box = screen.getByPlaceholderText("Nom, référence, EAN…");
    fireEvent.change(box, { target: { value: "Produit 42" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(t.callsOf("catalog_query").map((a) => (a.query as Q).search)).toContain("Produit 42"));
    await screen.findByText("11 lignes");
    // The pause that follows asks nothing more.
    await wait(400);
    expect(t.callsOf("catalog_query").filter((a) => (a.query as Q).search === "Produit 42")).toHaveLength(1);
  });

  it("opens the dialogs on the selection's ids, the campaign dialog among them", async () => {
    mount();
    await screen.findByText("500 lignes");
    act(() => gridProps().onSelection(rowsSel([0, 2])));
    await screen.findByText("2 sélectionnés");
    // The first actions on the bar, the others under "Plus", which closes once one is chosen.
    expect(document.querySelector('[data-demo="bulk-promo"]')).toBeNull();
    fireEvent.click(document.querySelector('[data-demo="bulk-price"]')!);
    const more = () => fireEvent.click(document.querySelector('[data-demo="selbar-more"]')!);
    more();
    fireEvent.click(screen.getByRole("menuitem", { name: "Textes / SEO…" }));
    expect(screen.queryByRole("menu", { name: "Autres actions" })).toBeNull();
    more();
    const promo = document.querySelector('[data-demo="bulk-promo"]') as HTMLButtonElement;
    expect(promo.disabled).toBe(false);
    fireEvent.click(promo);
    expect(flow.starts).toEqual([
      { kind: "price", ids: [1, 2] },
      { kind: "texts", ids: [1, 2] },
      { kind: "promo", ids: [1, 2] },
    ]);
  });
});

describe("catalog exports", () => {
  it("sends the query from its first row, the ids or none, and the visible columns without the photo", async () => {
    let fail = false;
    const { t } = mount({
      show_saved_file: () => null,
      catalog_export: () => {
        if (fail) throw { kind: "Server", detail: "disque plein" };
        return "/home/u/Downloads/Kelvaro/catalogue-1.csv";
      },
    });
    await screen.findByText("500 lignes");
    fireEvent.click(screen.getByText("Colonnes"));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "EAN13" }));
    fireEvent.click(document.querySelector(".menu-veil")!);
    act(() => gridProps().onHeaderClick("price"));
    fireEvent.click(screen.getByText("Exporter la vue"));
    const saved = await screen.findByText("Enregistré : /home/u/Downloads/Kelvaro/catalogue-1.csv");
    // Where it went, and a way to it.
    fireEvent.click(within(saved.closest('[data-demo="saved-file"]') as HTMLElement).getByRole("button", { name: "Ouvrir le dossier" }));
    await waitFor(() => expect(t.callsOf("show_saved_file")).toEqual([{ path: "/home/u/Downloads/Kelvaro/catalogue-1.csv" }]));
    const view = t.callsOf("catalog_export")[0];
    expect(view.query).toMatchObject({ sort: "price", desc: false, offset: 0, limit: 0 });
    expect(view.ids).toEqual([]);
    expect(view.columns).toEqual(["id", "reference", "name", "category", "price", "priceTtc", "wholesalePrice", "margin", "quantity", "active"]);

    act(() => gridProps().onSelection(rowsSel([0, 2])));
    await screen.findByText("2 sélectionnés");
    fireEvent.click(document.querySelector('[data-demo="selbar-more"]')!);
    fireEvent.click(screen.getByText("Exporter (CSV)"));
    await waitFor(() => expect(t.callsOf("catalog_export")).toHaveLength(2));
    expect(t.callsOf("catalog_export")[1].ids).toEqual([1, 2]);

    fail = true;
    act(() => gridProps().onCellMenu(0, 0, { x: 100, y: 100 }));
    fireEvent.click(await screen.findByText("Exporter la sélection (CSV)"));
    await screen.findByText("Erreur de la boutique : disque plein");
    expect(t.callsOf("catalog_export")[2].ids).toEqual([1, 2]);
    expect(screen.queryByText(/^Enregistré/)).toBeNull();
  });
});

describe("catalog filter panel", () => {
  it("opens without a condition, and a condition reaches the query after its pause", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    fireEvent.click(screen.getByText("Filtres"));
    expect(screen.getByText("Filtre avancé")).toBeTruthy();
    expect(screen.queryByLabelText("Champ")).toBeNull();
    fireEvent.click(screen.getByText("+ Ajouter une condition"));
    expect(screen.getByLabelText("Champ")).toBeTruthy();
    expect(screen.getByText("Filtres")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Champ"), { target: { value: "price" } });
    fireEvent.change(screen.getByLabelText("Valeur"), { target: { value: "12,5" } });
    expect(screen.getByText("Filtres · 1")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Champ"), { target: { value: "active" } });
    expect((screen.getByLabelText("Opérateur") as HTMLSelectElement).value).toBe("is");
    await waitFor(() =>
      expect(t.callsOf("catalog_query").at(-1)!.query).toMatchObject({ conditions: [{ field: "active", op: "is", value: "true" }] }),
    );
    fireEvent.click(screen.getByText("+ Ajouter une condition"));
    expect(screen.getByText("Au moins une (OU)")).toBeTruthy();
    fireEvent.click(screen.getByText("Tout effacer"));
    expect(screen.getByText("Filtres")).toBeTruthy();
  });
});

describe("catalog views and columns", () => {
  it("writes the views back only once they were read, and after each change", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    expect(t.callsOf("views_set")).toHaveLength(0);
    act(() => state.loadViews({ views: [{ name: "Bols", search: "bol", active: null, quick: null, category: null, sort: { col: "id", desc: false }, adv: { conditions: [], any: false } }] }));
    await waitFor(() => expect(t.callsOf("views_set")).toHaveLength(1));
    const stored = JSON.parse(t.callsOf("views_set")[0].views as string);
    expect(stored.views[0].name).toBe("Bols");
    expect(stored.cols).toHaveLength(12);
    fireEvent.click(screen.getByRole("button", { name: "Bols" }));
    expect((screen.getByPlaceholderText("Nom, référence, EAN…") as HTMLInputElement).value).toBe("bol");
    fireEvent.click(screen.getByText("+ Enregistrer la vue"));
    fireEvent.change(screen.getByPlaceholderText("Nom de la vue"), { target: { value: "Sans EAN" } });
    expect((screen.getByText("Enregistrer") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText("Nom de la vue"), { target: { value: "  Mes bols " } });
    fireEvent.click(screen.getByText("Enregistrer"));
    await waitFor(() => expect(t.callsOf("views_set")).toHaveLength(2));
    expect(JSON.parse(t.callsOf("views_set")[1].views as string).views.map((v: { name: string }) => v.name)).toEqual(["Bols", "Mes bols"]);
    fireEvent.click(screen.getByLabelText("Supprimer la vue Mes bols"));
    expect(screen.getByRole("button", { name: "Tout le catalogue" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("sorts by a header click and reverses on the second", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    act(() => gridProps().onHeaderClick("price"));
    await waitFor(() => expect(t.callsOf("catalog_query").at(-1)!.query).toMatchObject({ sort: "price", desc: false }));
    act(() => gridProps().onHeaderClick("price"));
    await waitFor(() => expect(t.callsOf("catalog_query").at(-1)!.query).toMatchObject({ sort: "price", desc: true }));
    act(() => gridProps().onHeaderClick("imageId"));
    expect(gridProps().sort).toEqual({ col: "price", desc: true });
  });

  it("hides a column from the column menu and keeps the last one", async () => {
    mount();
    await screen.findByText("500 lignes");
    fireEvent.click(screen.getByText("Colonnes"));
    fireEvent.click(screen.getByRole("menuitemcheckbox", { name: "Photo" }));
    expect(gridProps().layout.find((e) => e.id === "imageId")!.hidden).toBe(true);
    fireEvent.click(screen.getByText("Disposition par défaut"));
    expect(gridProps().layout.every((e) => !e.hidden)).toBe(true);
  });
});

describe("catalog cell editing", () => {
  const col = (id: string) => gridProps().layout.findIndex((e) => e.id === id);

  it("Backspace on one EAN13 cell asks to clear it; on a price cell it does nothing", async () => {
    mount();
    await screen.findByText("500 lignes");
    act(() => state.setGridSelection(cellSel(col("price"), 0, 1, 1)));
    fireEvent.keyDown(document.querySelector(".grid-wrap")!, { key: "Backspace" });
    await wait(10);
    expect(flow.starts).toEqual([]);
    act(() => state.setGridSelection(cellSel(col("ean13"), 2, 1, 1)));
    fireEvent.keyDown(document.querySelector(".grid-wrap")!, { key: "Backspace" });
    await waitFor(() => expect(flow.starts).toHaveLength(1));
    expect(flow.starts[0]).toMatchObject({ kind: "cells", title: "Effacer « EAN13 »", edits: [{ id: 3, column: "ean13", value: "" }] });
  });

  it("fills down with Ctrl+D only over two rows or more, reading unloaded rows with one query", async () => {
    const { t } = mount();
    await screen.findByText("500 lignes");
    act(() => state.setGridSelection(cellSel(col("reference"), 0, 2, 1)));
    fireEvent.keyDown(document.querySelector(".grid-wrap")!, { key: "d", ctrlKey: true });
    await wait(10);
    expect(flow.starts).toEqual([]);
    const asked = t.callsOf("catalog_query").length;
    act(() => state.setGridSelection(cellSel(col("reference"), 300, 1, 3)));
    fireEvent.keyDown(document.querySelector(".grid-wrap")!, { key: "d", ctrlKey: true });
    await waitFor(() => expect(flow.starts).toHaveLength(1));
    expect(t.callsOf("catalog_query").slice(asked)).toHaveLength(1);
    expect(t.callsOf("catalog_query").at(-1)!.query).toMatchObject({ offset: 300, limit: 3 });
    expect(flow.starts[0]).toMatchObject({
      title: "Recopier vers le bas « Référence »",
      edits: [301, 302, 303].map((id) => ({ id, column: "reference", value: "R301" })),
    });
    expect(state.cache.has(300)).toBe(false);
  });

  it("hands a keyboard paste to the cell edits, and shows the range statistics in the footer", async () => {
    mount();
    await screen.findByText("500 lignes");
    act(() => state.setGridSelection(cellSel(col("quantity"), 0, 1, 3)));
    expect(document.querySelector(".status")!.textContent).toContain("Somme : 9");
    expect(document.querySelector(".status")!.textContent).toContain("Ctrl+C · Ctrl+V · Ctrl+D recopier · clic droit");
    act(() => gridProps().onPaste(col("margin"), 1, [["1", "7", "3000000000999"]]));
    await waitFor(() => expect(flow.starts).toHaveLength(1));
    expect(flow.starts[0]).toMatchObject({
      title: "Coller dans « Marge »",
      edits: [
        { id: 2, column: "quantity", value: "7" },
        { id: 2, column: "ean13", value: "3000000000999" },
      ],
    });
  });

  it("opens the cell menu inside the range and the row menu outside it", async () => {
    mount();
    await screen.findByText("500 lignes");
    act(() => state.setGridSelection(cellSel(col("price"), 4, 2, 3)));
    act(() => gridProps().onCellMenu(col("price"), 5, { x: 100, y: 100 }));
    expect(screen.getByText("6 cellules · Prix HT → Prix TTC, lignes 5 à 7")).toBeTruthy();
    expect(screen.getByText("Modifier « Prix HT » de 3 lignes…")).toBeTruthy();
    expect((screen.getByText("Effacer").closest("button") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(document.querySelector(".menu-veil")!);
    act(() => gridProps().onCellMenu(col("name"), 20, { x: 100, y: 100 }));
    await screen.findByText("1 ligne sélectionnée");
    // Generating combinations needs exactly one product.
    const combos = document.querySelector('[data-demo="menu-combinations"]') as HTMLButtonElement;
    expect(combos.disabled).toBe(false);
  });
});
