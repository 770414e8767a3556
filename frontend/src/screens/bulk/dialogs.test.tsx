import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { mountFlow as mount, openFlow as open } from "./flowTest";

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const report = { ok: 2, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] };

const fieldAnswer = (extra = {}) => ({
  planId: 3,
  label: "Stock -1 · plancher 0",
  selected: 2,
  changed: 2,
  unchanged: 0,
  negative: 0,
  blockedReason: null,
  lines: [{ id: 1, reference: "A", name: "Pot", before: "3", after: "-2" }],
  ...extra,
});

describe("bulk flow entry", () => {
  it("opens nothing for an empty selection or a generation for two products", () => {
    mount({});
    open({ kind: "price", ids: [] });
    open({ kind: "combinations", ids: [1, 2] });
    open({ kind: "cells", title: "Coller", edits: [] });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("stock dialog: asks the default adjustment, never for an unreadable quantity, and bumps the revision", async () => {
    const t = mount({ field_preview: () => fieldAnswer(), bulk_apply: () => ({ actionId: 4, label: "Stock -1", report }) });
    open({ kind: "stock", ids: [1, 2] });
    expect(screen.getByRole("heading", { name: "Stock" })).toBeTruthy();
    await waitFor(() => expect(t.callsOf("field_preview").length).toBe(1));
    expect(t.callsOf("field_preview")[0]).toEqual({
      ids: [1, 2],
      op: { kind: "stock", mode: "adjust", value: -1, floorZero: true },
    });
    expect(screen.getByText("-2").parentElement?.className).toBe("num neg");
    const qty = screen.getByDisplayValue("-1");
    // An unreadable quantity clears the figures of the last one and says why.
    const why: [string, string][] = [
      ["", "Aucune valeur saisie : pas d'aperçu. Saisissez par exemple -1 ou 12."],
      ["-", "« - » ne se lit pas comme un nombre entier : pas d'aperçu. Saisissez par exemple -1 ou 12."],
      ["1.5", "« 1.5 » ne se lit pas comme un nombre entier : pas d'aperçu. Saisissez par exemple -1 ou 12."],
      ["abc", "« abc » ne se lit pas comme un nombre entier : pas d'aperçu. Saisissez par exemple -1 ou 12."],
    ];
    for (const [bad, text] of why) {
      fireEvent.change(qty, { target: { value: bad } });
      expect([bad, document.querySelector('[data-demo="preview-unreadable"]')?.textContent]).toEqual([bad, text]);
      expect(screen.queryByText("Produits modifiés")).toBeNull();
      expect(button("Appliquer").disabled).toBe(true);
    }
    await new Promise((r) => setTimeout(r, 200));
    expect(t.callsOf("field_preview").length).toBe(1);
    fireEvent.change(qty, { target: { value: " 12 " } });
    await waitFor(() => expect(t.callsOf("field_preview").length).toBe(2));
    expect(t.callsOf("field_preview")[1].op).toEqual({ kind: "stock", mode: "adjust", value: 12, floorZero: true });
    await waitFor(() => expect(button("Stock -1 · plancher 0").disabled).toBe(false));
    fireEvent.click(button("Stock -1 · plancher 0"));
    await screen.findByText("2 OK");
    expect(screen.getByTestId("rev").textContent).toBe("1");
    fireEvent.click(document.querySelector('[data-demo="bulk-done-close"]')!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("value dialog: a blocking reason disables the apply button", async () => {
    mount({ field_preview: () => fieldAnswer({ blockedReason: "EAN13 : 13 chiffres au plus" }) });
    open({ kind: "value", ids: [1, 2] });
    await screen.findByText("EAN13 : 13 chiffres au plus", { exact: false });
    expect(button("Corriger pour continuer").disabled).toBe(true);
    expect(document.querySelector(".kpi.warn")?.textContent).toBe("Bloquant1");
  });

  it("category dialog: counts already there, default alone previews, blocked lines shown and not counted", async () => {
    const t = mount({
      category_tree: () => [
        { id: 1, parentId: 0, name: "Racine", depth: 0, position: 0, active: true, isRoot: true, selected: 3, products: 9 },
        { id: 2, parentId: 1, name: "Accueil", depth: 1, position: 0, active: true, isRoot: false, selected: 3, products: 9 },
        { id: 3, parentId: 2, name: "Mode", depth: 2, position: 0, active: true, isRoot: false, selected: 2, products: 5 },
        { id: 4, parentId: 2, name: "Déco", depth: 2, position: 1, active: false, isRoot: false, selected: 0, products: 1 },
      ],
      category_preview: () => ({
        planId: 8,
        label: "Catégories : Ajouter à",
        selected: 3,
        changed: 3,
        unchanged: 0,
        blocked: 1,
        added: 2,
        removed: 0,
        lines: [
          { id: 5, reference: "R5", name: "Pot", before: [3], after: [3, 4], defaultBefore: 3, defaultAfter: 4, blocked: null },
          { id: 6, reference: "R6", name: "Vase", before: [3], after: [], defaultBefore: 3, defaultAfter: 3, blocked: "no_category_left" },
        ],
      }),
    });
    open({ kind: "categories", ids: [5, 6, 7] });
    await screen.findByText("Mode");
    expect(t.callsOf("category_tree")).toEqual([{ ids: [5, 6, 7] }]);
    expect(await screen.findByText("toutes déjà")).toBeTruthy();
    expect(screen.getByText("2 déjà")).toBeTruthy();
    expect(screen.getByText("Cochez une ou plusieurs catégories.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Remplacer" }));
    await new Promise((r) => setTimeout(r, 200));
    expect(t.callsOf("category_preview").length).toBe(0);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "4" } });
    await waitFor(() => expect(t.callsOf("category_preview").length).toBe(1));
    expect(t.callsOf("category_preview")[0]).toEqual({
      ids: [5, 6, 7],
      op: { mode: "replace", categories: [], defaultCategory: 4 },
    });
    await screen.findByText("plus aucune catégorie");
    expect(button("Appliquer à 2 produits").disabled).toBe(false);
    expect(document.querySelector(".tag.add.def")?.textContent).toBe("Déco");
    fireEvent.change(screen.getByPlaceholderText("Filtrer l'arbre…"), { target: { value: "déc" } });
    expect(screen.queryByText("Mode", { selector: ".tn span" })).toBeNull();
    expect(screen.getByText("Accueil", { selector: ".tn span" })).toBeTruthy();
  });

  it("cell edit dialog: checks the edits once and applies the accepted ones", async () => {
    const t = mount({
      cells_preview: () => ({
        planId: 11,
        label: "Cellules : 1 valeur modifiée",
        changed: 1,
        unchanged: 0,
        errors: 1,
        lines: [
          { id: 1, reference: "A", column: "price", before: "9.9", after: "10.4", error: "" },
          { id: 2, reference: "B", column: "ean13", before: "", after: "12", error: "EAN13 : 13 chiffres" },
        ],
      }),
      bulk_apply: () => ({ actionId: 12, label: "Cellules : 1 valeur modifiée", report: { ...report, ok: 1 } }),
    });
    const edits = [
      { id: 1, column: "price", value: "10.4" },
      { id: 2, column: "ean13", value: "12" },
    ];
    open({ kind: "cells", title: "Coller dans « Prix HT »", edits, labels: { price: "Prix HT" } });
    await screen.findByText("1 modification · 0 inchangée · 1 erreur ignorée");
    expect(t.callsOf("cells_preview")).toEqual([{ edits }]);
    expect(screen.getByText("Prix HT")).toBeTruthy();
    // Written as the grid writes them; a refused value as it was typed.
    const cells = [...document.querySelectorAll(".dlg tbody tr")].map((r) => [...r.querySelectorAll("td")].slice(2, 4).map((c) => c.textContent));
    expect(cells).toEqual([
      ["9,90", "10,40"],
      ["—", "12"],
    ]);
    expect(screen.getByText("ean13")).toBeTruthy();
    expect(screen.getByText("EAN13 : 13 chiffres").closest("tr")?.className).toBe("bad");
    fireEvent.click(button("Cellules : 1 valeur modifiée"));
    await screen.findByText("1 OK");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 11 }]);
  });

  it("a dialog on a selection the filter hides in part says how many it hides", () => {
    mount({ field_preview: () => fieldAnswer() });
    for (const [hidden, text] of [
      [0, "332 produits sélectionnés"],
      [331, "332 produits sélectionnés, dont 331 masqués par le filtre"],
      [1, "332 produits sélectionnés, dont 1 masqué par le filtre"],
    ] as const) {
      open({ kind: "stock", ids: Array.from({ length: 332 }, (_, i) => i + 1), hidden });
      expect(document.querySelector('[data-demo="dialog-subtitle"]')?.textContent).toBe(text);
    }
  });

  it("takes the focus, keeps Tab inside, gives it back and closes on Escape, but not while a run goes on", async () => {
    let finish: (v: unknown) => void = () => {};
    mount({
      field_preview: () => fieldAnswer(),
      bulk_apply: () => new Promise((r) => (finish = r)),
      bulk_cancel: () => null,
    });
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    open({ kind: "stock", ids: [1, 2] });
    const dialog = screen.getByRole("dialog");
    expect(dialog.contains(document.activeElement)).toBe(true);
    // Tab from the last control comes back to the first; Shift+Tab from the first goes to the last.
    const controls = [...dialog.querySelectorAll<HTMLElement>("button:not([disabled]), input:not([disabled])")];
    controls[controls.length - 1].focus();
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(controls[0]);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    // Focus sent behind the veil comes back in.
    opener.focus();
    expect(dialog.contains(document.activeElement)).toBe(true);

    await waitFor(() => expect(button("Stock -1 · plancher 0").disabled).toBe(false));
    fireEvent.click(button("Stock -1 · plancher 0"));
    await screen.findByText("Envoi du premier lot…");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => finish({ actionId: 4, label: "Stock -1", report }));
    await screen.findByText("2 OK");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
