import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { ProductDetail } from "./ProductDetail";
import { changedFields, formFromProduct, outcomeOf, type Product } from "./rules";

const PRODUCT: Product = {
  id: 7,
  reference: "REF-7",
  name: "Tasse bleue",
  category: "Cuisine",
  price: "12.5",
  priceTtc: "15",
  wholesalePrice: "4.25",
  margin: "66",
  quantity: 3,
  ean13: "",
  active: true,
  imageId: 0,
  weight: "0.3",
  taxRate: "20",
  defaultCategoryId: 3,
  categories: [
    [3, "Cuisine"],
    [9, ""],
  ],
  history: [
    {
      actionId: 2,
      label: "Prix +10 %",
      startedAt: 1_700_000_000,
      field: "price",
      old: "x".repeat(60),
      new: "y".repeat(61),
      status: "conflict",
      message: "modifié",
    },
  ],
};

const report = (extra = {}) => ({ ok: 1, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [], ...extra });

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const t = new MockTransport({ report_error: () => null, product_detail: () => PRODUCT, ...handlers });
  setTransport(t);
  const seen = { changed: 0, closed: 0, bulk: [] as string[] };
  const view = (revision: number) => (
    <ProductDetail
      id={7}
      revision={revision}
      profileId="p1"
      onClose={() => seen.closed++}
      onChanged={() => seen.changed++}
      onBulk={(k) => seen.bulk.push(k)}
    />
  );
  const r = render(view(0));
  return { t, seen, rerender: (rev: number) => r.rerender(view(rev)) };
}

describe("product detail rules", () => {
  it("writes numbers the French way and compares them as numbers", () => {
    const form = formFromProduct(PRODUCT);
    expect(form.price).toBe("12,50");
    expect(form.wholesalePrice).toBe("4,25");
    expect(form.priceTtc).toBe("15,00");
    expect(changedFields(PRODUCT, form)).toEqual([]);
    // Stored decimals kept beyond two, the tax-included price rounded to the cent as the
    // side panel shows it, and a field left as shown never sent.
    const fine = { ...PRODUCT, price: "151.470000", priceTtc: "181.764", wholesalePrice: "79.3152" };
    const shown = formFromProduct(fine);
    expect([shown.price, shown.priceTtc, shown.wholesalePrice]).toEqual(["151,47", "181,76", "79,3152"]);
    expect(changedFields(fine, shown)).toEqual([]);
    expect(changedFields(fine, { ...shown, priceTtc: "181,77" })).toEqual(["priceTtc"]);
    expect(changedFields(PRODUCT, { ...form, price: "12,50", name: " Tasse bleue " })).toEqual([]);
    expect(changedFields(PRODUCT, { ...form, price: "13", priceTtc: "1 015" })).toEqual(["price", "priceTtc"]);
  });

  it("turns a run's answer into the banner", () => {
    const r = (problems: unknown[]) => ({ actionId: 5, label: "x", report: report({ problems }) });
    expect(outcomeOf(undefined, "Enregistré.")).toBeNull();
    expect(outcomeOf(null, "Enregistré.")).toEqual({ banner: { text: "Aucun changement.", ok: true }, undoId: null, reload: false });
    expect(outcomeOf(r([{ id: 7, status: "conflict", message: null }]), "Enregistré.")?.banner).toEqual({
      text: "Modifié entre-temps sur la boutique.",
      ok: false,
    });
    expect(outcomeOf(r([]), "Enregistré.")).toEqual({ banner: { text: "Enregistré.", ok: true }, undoId: 5, reload: true });
  });
});

describe("product detail", () => {
  it("saves the changed fields as one cell plan and offers its undo once", async () => {
    const { t, seen } = mount({
      cells_preview: () => ({ planId: 4, label: "Cellules", changed: 2, unchanged: 0, errors: 0, lines: [] }),
      bulk_apply: (a) => ({ actionId: a.planId === 4 ? 30 : 31, label: "Cellules", report: report() }),
      undo_preview: () => ({ planId: 5, label: "Annuler « Cellules »", lines: 2 }),
    });
    await screen.findByText("Tasse bleue");
    expect(screen.getByText("#7 · REF-7 · Cuisine")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Historique · 1" })).toBeTruthy();
    const save = screen.getByRole("button", { name: /^Enregistrer/ }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Prix HT"), { target: { value: "12,50" } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Prix HT"), { target: { value: "13,9" } });
    fireEvent.change(screen.getByLabelText("Prix TTC"), { target: { value: " 16,68 " } });
    expect(save.textContent).toBe("Enregistrer (2)");
    fireEvent.click(save);
    await screen.findByText("Enregistré.");
    expect(t.callsOf("cells_preview")).toEqual([
      {
        edits: [
          { id: 7, column: "price", value: "13,9" },
          { id: 7, column: "priceTtc", value: "16,68" },
        ],
      },
    ]);
    expect(seen.changed).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Annuler" }));
    await screen.findByText("Annulé.");
    expect(t.callsOf("undo_preview")).toEqual([{ actionId: 30 }]);
    expect(screen.queryByRole("button", { name: "Annuler" })).toBeNull();
    expect(seen.changed).toBe(2);
  });

  it("stops a refused value before sending and says when nothing changes", async () => {
    let lines: unknown[] = [{ id: 7, reference: "REF-7", column: "ean13", before: "", after: "12", error: "EAN13 invalide" }];
    let changed = 1;
    const { t } = mount({
      cells_preview: () => ({ planId: 4, label: "Cellules", changed, unchanged: 0, errors: 1, lines }),
    });
    await screen.findByText("Tasse bleue");
    fireEvent.change(screen.getByLabelText("EAN13"), { target: { value: "12" } });
    fireEvent.click(screen.getByRole("button", { name: /^Enregistrer/ }));
    await screen.findByText("ean13 : EAN13 invalide");
    lines = [];
    changed = 0;
    fireEvent.click(screen.getByRole("button", { name: "Désactiver" }));
    await screen.findByText("Aucun changement.");
    expect(t.callsOf("cells_preview")[1]).toEqual({ edits: [{ id: 7, column: "active", value: "false" }] });
    expect(t.callsOf("bulk_apply")).toEqual([]);
    expect(t.callsOf("product_detail").length).toBe(1);
  });

  it("reads again on a new revision, shows the history and the texts, and opens the campaign dialog", async () => {
    const { t, seen, rerender } = mount({
      product_texts: () => ({
        languages: [{ id: 1, iso: "fr", name: "Français" }],
        items: [
          { langId: 1, name: "Tasse", descriptionShort: "<p>Une <b>belle</b> tasse</p>", metaTitle: "Tasse", metaDescription: "", linkRewrite: "tasse" },
          { langId: 4, name: "Cup", descriptionShort: "", metaTitle: "", metaDescription: "", linkRewrite: "cup" },
        ],
      }),
    });
    await screen.findByText("Tasse bleue");
    expect(document.querySelector(".pd-img")?.tagName).toBe("SPAN");
    expect(screen.getByText("#9").className).toBe("tag");
    expect(screen.getByText("Cuisine", { selector: ".tag" }).title).toBe("Catégorie par défaut");
    fireEvent.click(screen.getByRole("button", { name: "Catégories…" }));
    expect(seen.bulk).toEqual(["categories"]);
    fireEvent.click(screen.getByRole("button", { name: "Autres champs…" }));
    expect(seen.bulk).toEqual(["categories", "extra"]);
    fireEvent.click(screen.getByRole("button", { name: "Prix spécifique…" }));
    expect(seen.bulk).toEqual(["categories", "extra", "promo"]);

    fireEvent.click(screen.getByRole("tab", { name: "Historique · 1" }));
    expect(screen.getByText("x".repeat(60))).toBeTruthy();
    expect(screen.getByText("y".repeat(60) + "…").title).toBe("y".repeat(61));
    expect(screen.getByText("Conflit").title).toBe("modifié");

    fireEvent.click(screen.getByRole("tab", { name: "Textes" }));
    await screen.findByText("Français (fr)");
    expect(screen.getByText("Une belle tasse")).toBeTruthy();
    expect(screen.getByText("Langue 4")).toBeTruthy();
    rerender(1);
    await waitFor(() => expect(t.callsOf("product_detail").length).toBe(2));
    await waitFor(() => expect(t.callsOf("product_texts").length).toBe(2));
  });

  it("combinations tab: read when shown and at each revision, a table or a simple product, its dialogs", async () => {
    let combinations = [
      { id: 31, reference: "REF-7-S", ean13: "", priceImpact: "1.5", quantity: 4, default: true, attributeIds: [1, 99], imageIds: [] },
      { id: 32, reference: "REF-7-M", ean13: "3760000000001", priceImpact: "-2", quantity: -1, default: false, attributeIds: [2], imageIds: [] },
    ];
    const { t, seen, rerender } = mount({
      combinations_info: () => ({
        name: "Tasse bleue",
        reference: "REF-7",
        groups: [{ id: 1, name: "Taille", isColor: false, values: [{ id: 1, name: "S", color: "" }, { id: 2, name: "M", color: "" }] }],
        combinations,
        images: [],
      }),
    });
    await screen.findByText("Tasse bleue");
    expect(t.callsOf("combinations_info")).toEqual([]);
    fireEvent.click(screen.getByRole("tab", { name: "Déclinaisons" }));
    expect(screen.getByText("Lecture des déclinaisons…")).toBeTruthy();
    await screen.findByText("S · #99");
    expect(t.callsOf("combinations_info")).toEqual([{ productId: 7 }]);
    const cells = [...document.querySelectorAll(".pd-scroll tbody tr")].map((tr) => [...tr.children].map((td) => td.textContent));
    expect(cells).toEqual([
      ["S · #99", "REF-7-S", "", "1,50", "4", "✓"],
      ["M", "REF-7-M", "3760000000001", "-2,00", "-1", ""],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Générer des déclinaisons…" }));
    fireEvent.click(screen.getByRole("button", { name: "Modifier en masse…" }));
    expect(seen.bulk).toEqual(["combinations", "combos"]);
    combinations = [];
    rerender(1);
    await screen.findByText("Produit simple, sans déclinaison.");
    expect(t.callsOf("combinations_info").length).toBe(2);
    expect((screen.getByRole("button", { name: "Modifier en masse…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Générer des déclinaisons…" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("takes the focus when it opens, so that Escape closes it at once; its ✕ is named Fermer", async () => {
    // The grid had the focus: the double click that opens the detail leaves it there.
    const grid = document.createElement("button");
    document.body.append(grid);
    grid.focus();
    const { seen } = mount({});
    await screen.findByText("Tasse bleue");
    expect(document.activeElement).toBe(screen.getByRole("dialog"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(seen.closed).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(seen.closed).toBe(2);
    // The grid takes the focus back after the double click and keeps Escape to itself
    // there (it clears its selection): the detail closes all the same.
    grid.addEventListener("keydown", (e) => {
      e.preventDefault();
      e.stopPropagation();
    });
    grid.focus();
    fireEvent.keyDown(grid, { key: "Escape" });
    expect(seen.closed).toBe(3);
    grid.remove();
  });

  it("leaves Escape to a change dialog opened above it", async () => {
    const t = new MockTransport({ report_error: () => null, product_detail: () => PRODUCT });
    setTransport(t);
    let closed = 0;
    const view = (covered: boolean) => (
      <ProductDetail id={7} revision={0} profileId="p1" covered={covered} onClose={() => closed++} onChanged={() => {}} onBulk={() => {}} />
    );
    const r = render(view(true));
    await screen.findByText("Tasse bleue");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(closed).toBe(0);
    r.rerender(view(false));
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(closed).toBe(1);
  });

  it("shows a product missing from the cache as an error", async () => {
    mount({
      product_detail: () => {
        throw { kind: "Validation", detail: "produit #7 absent du cache : synchronisez" };
      },
    });
    await screen.findByText("Données invalides : produit #7 absent du cache : synchronisez");
    expect(screen.getByRole("heading").textContent).toBe("…");
    expect(screen.queryByRole("button", { name: /^Enregistrer/ })).toBeNull();
  });

  it("says that the shop's page of a product in no category cannot be found", async () => {
    for (const [categories, shown] of [
      [[], true],
      [[[3, "Cuisine"]], false],
    ] as [[number, string][], boolean][]) {
      const t = new MockTransport({ report_error: () => null, product_detail: () => ({ ...PRODUCT, categories }) });
      setTransport(t);
      const r = render(<ProductDetail id={7} revision={0} profileId="p1" onClose={() => {}} onChanged={() => {}} onBulk={() => {}} />);
      await waitFor(() => expect(t.callsOf("product_detail").length).toBe(1));
      await waitFor(() =>
        expect(!!document.querySelector('[data-demo="pd-no-category"]')).toBe(shown),
      );
      if (shown)
        expect(document.querySelector('[data-demo="pd-no-category"]')!.textContent).toBe(
          "sans catégorie : page introuvable sur la boutique",
        );
      r.unmount();
    }
  });
});
