import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { mountFlow as mount, openFlow as open } from "./flowTest";

const button = (name: string | RegExp, root: HTMLElement = document.body) =>
  within(root).getByRole("button", { name }) as HTMLButtonElement;
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

const GROUPS = [
  {
    id: 1,
    name: "Taille",
    isColor: false,
    values: [
      { id: 1, name: "S", color: "" },
      { id: 2, name: "M", color: "" },
      { id: 3, name: "L", color: "" },
      { id: 4, name: "XL", color: "" },
    ],
  },
  {
    id: 2,
    name: "Couleur",
    isColor: true,
    values: [
      { id: 10, name: "Rouge", color: "#E84C3D" },
      { id: 11, name: "Bleu", color: "#5D9CEC" },
      { id: 12, name: "Vert", color: "#A0D468" },
    ],
  },
];

const row = (id: number, productId: number, attributeIds: number[], label: string) => ({
  id,
  productId,
  productReference: "R" + productId,
  productName: "Produit " + productId,
  label,
  attributeIds,
  reference: "R" + productId + "-" + id,
  ean13: "",
  priceImpact: "0.000000",
  finalTtc: "12.00",
  quantity: 3,
  default: false,
  imageIds: [],
});
const GRID = {
  groups: GROUPS,
  rows: [
    row(101, 5, [1, 10], "S · Rouge"),
    row(102, 5, [2, 10], "M · Rouge"),
    row(103, 5, [2, 11], "M · Bleu"),
    row(201, 6, [3, 11], "L · Bleu"),
    row(202, 6, [1, 12], "S · Vert"),
  ],
  simple: 1,
  images: [],
};
const summary = (extra = {}) => ({
  planId: 9,
  label: "Déclinaisons : impact (1 modifiée)",
  changed: 1,
  unchanged: 0,
  products: 1,
  negative: 0,
  blockedReason: null,
  lines: [{ id: 101, productReference: "R5", label: "S · Rouge", before: "0 €", after: "1.5 €" }],
  ...extra,
});

const shownLabels = () =>
  [...document.querySelectorAll('[data-demo="combos-table"] tbody tr:not(.spacer) td:nth-child(3)')].map((td) => td.textContent);
// Role queries are slow over a table of rows: the chips are found by their text.
const chip = (group: string, name: string) => {
  const line = document.querySelector('[role="group"][aria-label="' + group + '"]')!;
  return [...line.querySelectorAll("button")].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
};

describe("bulk combinations dialog", () => {
  it("filters rows with one chosen value of every group that has a choice", async () => {
    mount({ combos_grid: () => GRID });
    open({ kind: "combos", ids: [5, 6, 7] });
    await screen.findByText("3 produits · 5 déclinaisons · 1 produit sans déclinaison ignoré");
    // XL is used by no row: the filter leaves it out.
    expect(chip("Taille", "XL")).toBeUndefined();
    const cases: [[string, string][], string[]][] = [
      [[], ["S · Rouge", "M · Rouge", "M · Bleu", "L · Bleu", "S · Vert"]],
      [[["Couleur", "Rouge"]], ["S · Rouge", "M · Rouge"]],
      [[["Couleur", "Rouge"], ["Couleur", "Bleu"]], ["S · Rouge", "M · Rouge", "M · Bleu", "L · Bleu"]],
      [[["Taille", "M"], ["Couleur", "Bleu"]], ["M · Bleu"]],
      [[["Taille", "S"], ["Taille", "M"], ["Couleur", "Vert"]], ["S · Vert"]],
      [[["Taille", "L"], ["Couleur", "Rouge"]], []],
    ];
    for (const [chips, labels] of cases) {
      for (const [g, v] of chips) fireEvent.click(chip(g, v));
      expect([chips, shownLabels()]).toEqual([chips, labels]);
      if (labels.length === 0) expect(screen.getByText("Aucune déclinaison pour ce filtre.")).toBeTruthy();
      for (const [g, v] of chips) fireEvent.click(chip(g, v));
    }
  }, 15_000);

  it("sends an impact with its first comma as a point, and asks nothing for a value it cannot read", async () => {
    const t = mount({ combos_grid: () => GRID, combos_preview: () => summary() });
    open({ kind: "combos", ids: [5, 6] });
    fireEvent.click(await screen.findByLabelText("Cocher R5-101"));
    fireEvent.click(button("Impact prix"));
    const value = screen.getByLabelText("Valeur");
    const cases: [string, string | null][] = [
      ["1,5", "1.5"],
      ["-0,5", "-0.5"],
      [" 2 ", "2"],
      ["1,5,0", null],
      ["abc", null],
      ["-", null],
      ["", null],
    ];
    for (const [typed, sent] of cases) {
      const before = t.callsOf("combos_preview").length;
      fireEvent.change(value, { target: { value: typed } });
      if (sent === null) {
        await pause(350);
        expect([typed, t.callsOf("combos_preview").length]).toEqual([typed, before]);
        const apply = document.querySelector<HTMLButtonElement>('[data-demo="bulk-apply"]')!;
        expect([apply.textContent, apply.disabled]).toEqual(["Modifier 0 déclinaison", true]);
      } else {
        await waitFor(() => expect(t.callsOf("combos_preview").length).toBe(before + 1));
        expect([typed, t.callsOf("combos_preview")[before]]).toEqual([
          typed,
          { productIds: [5, 6], comboIds: [101], op: { kind: "impact", change: "amount", value: sent } },
        ]);
      }
    }
  }, 15_000);

  it("ticks the shown rows only, still sends ticked rows the filter hides, and blocks on a reason", async () => {
    const t = mount({
      combos_grid: () => GRID,
      combos_preview: () => summary({ changed: 3, blockedReason: "3760000000001 serait posé sur 3 déclinaisons : un EAN doit être unique" }),
    });
    open({ kind: "combos", ids: [5, 6] });
    fireEvent.click(await screen.findByLabelText("Cocher R6-202"));
    fireEvent.click(chip("Couleur", "Rouge"));
    fireEvent.click(screen.getByLabelText("Tout cocher"));
    expect((screen.getByLabelText("Tout cocher") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(button("Réf. / EAN"));
    fireEvent.click(button("EAN13"));
    fireEvent.change(screen.getByLabelText("Nouvelle valeur"), { target: { value: "3760000000001" } });
    await waitFor(() => expect(t.callsOf("combos_preview").length).toBe(1));
    expect(t.callsOf("combos_preview")[0]).toEqual({
      productIds: [5, 6],
      comboIds: [101, 102, 202],
      op: { kind: "value", field: "ean13", value: "3760000000001", onlyIfEmpty: false },
    });
    await screen.findByText("3760000000001 serait posé sur 3 déclinaisons : un EAN doit être unique", { exact: false });
    expect(button("Corriger pour continuer").disabled).toBe(true);
    // Unticking every shown row keeps the hidden one.
    fireEvent.click(screen.getByLabelText("Tout cocher"));
    fireEvent.click(chip("Couleur", "Rouge"));
    expect(
      [...document.querySelectorAll<HTMLInputElement>('[data-demo="combos-table"] tbody input:checked')].map((i) =>
        i.getAttribute("aria-label"),
      ),
    ).toEqual(["Cocher R6-202"]);
  });
});

describe("combination generation dialog", () => {
  const INFO = {
    name: "Tasse émaillée",
    reference: "TAS",
    groups: GROUPS,
    combinations: [
      { id: 1, reference: "TAS-S-R", ean13: "", priceImpact: "0.000000", quantity: 4, default: true, attributeIds: [1, 10], imageIds: [] },
      { id: 2, reference: "TAS-M-R", ean13: "", priceImpact: "1.500000", quantity: 0, default: false, attributeIds: [2, 10], imageIds: [] },
    ],
    images: [],
  };
  const draft = (ids: number[], label: string) => ({
    attributeIds: ids,
    label,
    reference: "TAS-" + ids.join("-"),
    ean13: "",
    priceImpact: "0",
    quantity: 0,
    default: false,
  });
  const DRAFTS = [draft([1, 11], "Taille S · Couleur Bleu"), draft([1, 12], "Taille S · Couleur Vert"), draft([2, 11], "Taille M · Couleur Bleu"), draft([2, 12], "Taille M · Couleur Vert")];

  it("counts, generates after a valid stock, edits the rows, and creates them", async () => {
    const t = mount({
      combinations_info: () => INFO,
      combinations_generate: () => DRAFTS,
      combinations_plan: () => ({ planId: 21, label: "Créer 4 déclinaisons", lines: [] }),
      bulk_apply: () => ({ actionId: 4, label: "Créer 4 déclinaisons", report: { ok: 1, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } }),
    });
    open({ kind: "combinations", ids: [7] });
    await screen.findByRole("heading", { name: "Déclinaisons · Tasse émaillée" });
    expect(button("Rouge").title).toBe("Déjà utilisée par une déclinaison");
    expect((button("Rouge").querySelector(".sw") as HTMLElement).style.backgroundColor).toBe("rgb(232, 76, 61)");
    // One group alone is its own count, with the noun agreeing.
    fireEvent.click(button("S"));
    expect(screen.getByText("1").nextElementSibling!.textContent).toBe("combinaison");
    fireEvent.click(button("M"));
    expect(screen.getByText("2").nextElementSibling!.textContent).toBe("combinaisons");
    for (const v of ["Rouge", "Bleu", "Vert"]) fireEvent.click(button(v));
    expect(screen.getByText("2 × 3 = 6")).toBeTruthy();
    await screen.findByText("4 nouvelles");
    expect(t.callsOf("combinations_generate")).toEqual([
      { productId: 7, values: [1, 2, 10, 11, 12], template: "{ref}-{Taille}-{Couleur}", quantity: 0, eanPrefix: null },
    ]);
    expect(button("Créer 4 déclinaisons").disabled).toBe(false);

    const stock = screen.getByLabelText("Stock initial");
    for (const bad of ["1.5", "abc"]) {
      fireEvent.change(stock, { target: { value: bad } });
      await screen.findByText("0 nouvelle");
    }
    fireEvent.change(stock, { target: { value: "-2" } });
    await screen.findByText("4 nouvelles");
    expect(t.callsOf("combinations_generate").at(-1)?.quantity).toBe(-2);

    // Row edits: the EAN keeps 13 digits, the stock a signed whole number, one default.
    const ean = screen.getByLabelText("EAN13 Taille S · Couleur Bleu") as HTMLInputElement;
    fireEvent.change(ean, { target: { value: "37a6-0123456789012" } });
    expect(ean.value).toBe("3760123456789");
    const qty = screen.getByLabelText("Stock Taille S · Couleur Bleu") as HTMLInputElement;
    fireEvent.change(qty, { target: { value: "-" } });
    fireEvent.change(qty, { target: { value: "-1.5" } });
    expect(qty.value).toBe("-");
    const current = screen.getByLabelText("Défaut actuel") as HTMLInputElement;
    expect(current.checked).toBe(true);
    const defaults = screen.getAllByLabelText("Déclinaison par défaut") as HTMLInputElement[];
    fireEvent.click(defaults[2]);
    expect(current.checked).toBe(false);
    expect(defaults.map((d) => d.checked)).toEqual([false, false, true, false]);
    fireEvent.click(screen.getAllByRole("button", { name: "Retirer" })[3]);
    fireEvent.click(button("Créer 3 déclinaisons"));
    await screen.findByText("1 OK");
    const sent = t.callsOf("combinations_plan")[0] as { productId: number; drafts: { quantity: number; ean13: string; default: boolean }[] };
    expect(sent.productId).toBe(7);
    expect(sent.drafts.map((d) => [d.ean13, d.quantity, d.default])).toEqual([
      ["3760123456789", 0, false],
      ["", 0, false],
      ["", 0, true],
    ]);
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 21 }]);
  }, 15_000);
});
