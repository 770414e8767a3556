import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { CategoriesScreen } from "./CategoriesScreen";
import { dropMove, dropZone, isBelow, pathOf, type Cat } from "./rules";

const cat = (id: number, parentId: number, name: string, depth: number, position: number, extra: Partial<Cat> = {}): Cat => ({
  id,
  parentId,
  name,
  depth,
  position,
  active: true,
  isRoot: false,
  selected: 0,
  products: 0,
  ...extra,
});

// Racine > Accueil > {Maison > {Cuisine, Salon > Tapis}, Jardin, Thé}
const LIST: Cat[] = [
  cat(1, 0, "Racine", 0, 0, { isRoot: true }),
  cat(2, 1, "Accueil", 1, 0, { isRoot: true }),
  cat(3, 2, "Maison", 2, 0, { products: 4 }),
  cat(4, 2, "Jardin", 2, 1),
  cat(5, 2, "Thé", 2, 2),
  cat(6, 3, "Cuisine", 3, 0),
  cat(7, 3, "Salon", 3, 1),
  cat(8, 7, "Tapis", 4, 0),
];

function mount(canWrite = true) {
  const t = new MockTransport({
    report_error: () => null,
    categories_list: () => LIST,
    category_edit_preview: () => ({ planId: 9, label: "x", lines: 0 }),
  });
  setTransport(t);
  render(<CategoriesScreen canWrite={canWrite} writeHint="Mettez à jour" onShow={() => {}} onChanged={() => {}} />);
  return t;
}

const rowOf = (id: number) => document.querySelector('[data-cat-id="' + id + '"]') as HTMLElement;

/** Drags `id` by its grip onto the row of `target`, released at `r` of its height. */
async function dragOnto(id: number, target: number, r: number) {
  const grip = rowOf(id).querySelector(".ct-grip") as HTMLElement;
  const row = rowOf(target);
  row.getBoundingClientRect = () => ({ top: 100, height: 100, bottom: 200, left: 0, right: 300, width: 300, x: 0, y: 100, toJSON: () => ({}) });
  document.elementFromPoint = () => row;
  fireEvent.pointerDown(grip, { button: 0 });
  await act(async () => {
    window.dispatchEvent(new MouseEvent("pointermove", { clientX: 10, clientY: 100 + r * 100 }));
  });
  await act(async () => {
    window.dispatchEvent(new MouseEvent("pointerup"));
  });
}

afterEach(() => {
  // @ts-expect-error put back as jsdom has it
  delete document.elementFromPoint;
});

describe("categories rules", () => {
  it("paths leave the top category out; below covers the category and its descendants", () => {
    expect(pathOf(LIST, LIST[7]).map((c) => c.name)).toEqual(["Accueil", "Maison", "Salon"]);
    expect(pathOf(LIST, LIST[1])).toEqual([]);
    expect(isBelow(LIST, LIST[7], 3)).toBe(true);
    expect(isBelow(LIST, LIST[2], 3)).toBe(true);
    expect(isBelow(LIST, LIST[3], 3)).toBe(false);
    const loop = [cat(20, 21, "A", 3, 0), cat(21, 20, "B", 3, 0)];
    expect(isBelow(loop, loop[0], 99)).toBe(false);
    expect(pathOf(loop, loop[0]).map((c) => c.id)).toEqual([21]);
  });

  it("moves of a drop count the siblings without the dragged one", () => {
    expect(dropMove(LIST, 5, LIST[2], "inside")).toEqual({ kind: "move", id: 5, parentId: 3, position: 2 });
    expect(dropMove(LIST, 6, LIST[2], "inside")).toEqual({ kind: "move", id: 6, parentId: 3, position: 1 });
    expect(dropMove(LIST, 3, LIST[4], "before")).toEqual({ kind: "move", id: 3, parentId: 2, position: 1 });
    expect(dropMove(LIST, 3, LIST[4], "after")).toEqual({ kind: "move", id: 3, parentId: 2, position: 2 });
    expect(dropMove(LIST, 8, LIST[3], "before")).toEqual({ kind: "move", id: 8, parentId: 2, position: 1 });
  });
});

describe("categories screen", () => {
  it("drops by zone: before, inside, after on a plain row; inside on a root-like one", async () => {
    const cases: [number, number, { parentId: number; position: number }][] = [
      // Thé (5) onto Jardin (4), siblings Maison, Jardin.
      [4, 0.27, { parentId: 2, position: 1 }],
      [4, 0.28, { parentId: 4, position: 0 }],
      [4, 0.5, { parentId: 4, position: 0 }],
      [4, 0.72, { parentId: 4, position: 0 }],
      [4, 0.73, { parentId: 2, position: 2 }],
    ];
    expect(dropZone(0.1, true)).toBe("inside");
    for (const [target, r, move] of cases) {
      const t = mount();
      await screen.findByText("Thé");
      await dragOnto(5, target, r);
      await waitFor(() => expect(t.callsOf("category_edit_preview")).toHaveLength(1));
      expect([target, r, t.callsOf("category_edit_preview")[0].edit]).toEqual([target, r, { kind: "move", id: 5, ...move }]);
      document.body.innerHTML = "";
    }
  });

  it("a root-like row takes drops inside only, whatever the height", async () => {
    for (const r of [0.27, 0.28, 0.5, 0.72, 0.73]) {
      const t = mount();
      await screen.findByText("Thé");
      // Accueil, the shop's home, is drawn at the top of the tree.
      await dragOnto(5, 2, r);
      await waitFor(() => expect(t.callsOf("category_edit_preview")).toHaveLength(1));
      expect([r, t.callsOf("category_edit_preview")[0].edit]).toEqual([r, { kind: "move", id: 5, parentId: 2, position: 2 }]);
      document.body.innerHTML = "";
    }
  });

  it("a drop on a descendant sends nothing; without write permission there are no grips", async () => {
    const t = mount();
    await screen.findByText("Maison");
    fireEvent.click(screen.getAllByLabelText("Déplier")[0]);
    await screen.findByText("Salon");
    await dragOnto(3, 7, 0.5);
    await dragOnto(3, 3, 0.5);
    expect(t.callsOf("category_edit_preview")).toHaveLength(0);
    document.body.innerHTML = "";
    mount(false);
    await screen.findByText("Maison");
    expect(document.querySelectorAll(".ct-grip")).toHaveLength(0);
    expect(screen.getByText(/^Nombre de produits associés directement · Mettez à jour$/)).toBeTruthy();
  });

  it("a preview without lines says so and runs nothing", async () => {
    const t = mount();
    fireEvent.click(await screen.findByText("Jardin"));
    fireEvent.click(screen.getByRole("button", { name: "↑ Monter" }));
    await screen.findByText("Aucun changement.");
    expect(t.callsOf("bulk_apply")).toHaveLength(0);
    expect(t.callsOf("category_edit_preview")[0].edit).toEqual({ kind: "move", id: 4, parentId: 2, position: 0 });
    expect(screen.getByText("Ordre : 2ᵉ sur 3 à ce niveau")).toBeTruthy();
    fireEvent.click(rowOf(3));
    expect(screen.getByText("Suppression : catégorie vide seulement")).toBeTruthy();
  });

  it("an image over 8 Mo is refused in the page: nothing read, nothing sent", async () => {
    const t = mount();
    t.handlers.category_texts = () => ({ languages: [{ id: 1, name: "Français" }], texts: { "1": {} }, hasImage: false });
    t.handlers.category_image_preview = () => ({ planId: 9, label: "x", lines: 1 });
    fireEvent.click(await screen.findByText("Jardin"));
    fireEvent.click(screen.getByRole("button", { name: /Textes, SEO et image/ }));
    const input = (await screen.findByText(/^Image : aucune/)).parentElement!.querySelector('input[type="file"]') as HTMLInputElement;
    const file = new File(["x"], "grand.jpg", { type: "image/jpeg" });
    Object.defineProperty(file, "size", { value: 13_212_058 });
    fireEvent.change(input, { target: { files: [file] } });
    const alert = await screen.findByText("Image de plus de 8 Mo (12,6 Mo) : rien n'a été envoyé.");
    expect([alert.className, t.callsOf("category_image_preview")]).toEqual(["alert err", []]);
  });
});
