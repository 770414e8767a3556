import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { ExtraDialog } from "./ExtraDialog";
import { applyText, initialLangs, TextsDialog, type TextsAnswer } from "./TextsDialog";

const LANGS = [
  { id: 1, iso: "fr", name: "Français" },
  { id: 2, iso: "en", name: "English" },
];
const noop = () => {};
const ids = (n: number) => Array.from({ length: n }, (_, i) => i + 1);

function textsAnswer(products: number): TextsAnswer {
  return {
    planId: 5,
    label: "Textes",
    texts: 2 * products,
    products,
    tooLongTitle: 0,
    tooLongDescription: 0,
    emptyVariable: 0,
    blocked: 0,
    byLang: [
      { lang: "fr", texts: products },
      { lang: "en", texts: products },
    ],
    lines: [],
  };
}

function extraAnswer(changed: number) {
  return {
    planId: 8,
    label: "Visibilité = « Partout » · " + changed + " produits",
    selected: changed,
    changed,
    unchanged: 0,
    negative: 0,
    blockedReason: null,
    lines: [],
  };
}

describe("texts and extra fields dialogs: batches and typed confirmation", () => {
  // [products, batches of 50, typed confirmation asked by "Autres champs"]
  const cases: [number, number, boolean][] = [
    [1, 1, false],
    [50, 1, false],
    [51, 2, false],
    [1000, 20, false],
    [1001, 21, true],
    [1200, 24, true],
  ];
  it.each(cases)("%i products: %i batches, confirmation %s", async (n, batches, confirm) => {
    const t = new MockTransport({
      texts_languages: () => LANGS,
      texts_preview: () => textsAnswer(n),
      extra_fields: () => ({ fields: ["visibility"], taxRulesGroups: [] }),
      extra_preview: () => extraAnswer(n),
    });
    setTransport(t);
    // Before any preview the note counts the selected products: here 3 of them.
    const texts = render(<TextsDialog ids={ids(3)} onClose={noop} onApplied={noop} />);
    const note = () => document.querySelector('[data-demo="texts-batches"]')!.textContent;
    expect(note()).toBe("Chemin complet · Product::update · 1 lot de 50 · annulable depuis le Journal");
    await waitFor(() => expect(note()).toContain(" · " + batches + (batches > 1 ? " lots" : " lot") + " de 50"), { timeout: 2000 });
    texts.unmount();

    render(<ExtraDialog ids={ids(3)} onClose={noop} onApplied={noop} />);
    const preview = screen.getByRole("button", { name: "Aperçu" }) as HTMLButtonElement;
    await waitFor(() => expect(preview.disabled).toBe(false));
    fireEvent.click(preview);
    const apply = (await screen.findByRole("button", { name: /^Visibilité = / })) as HTMLButtonElement;
    expect(!!document.querySelector('[data-demo="bulk-confirm"]')).toBe(confirm);
    expect(apply.disabled).toBe(confirm);
    if (confirm) {
      fireEvent.change(document.querySelector('[data-demo="bulk-confirm"]')!, { target: { value: String(n) } });
      expect(apply.disabled).toBe(false);
    }
  });
});

describe("texts dialog: variables at the caret", () => {
  it("inserts into the meta title before any focus, then into the field last focused, or at the end of one not shown", async () => {
    const t = new MockTransport({ texts_languages: () => LANGS, texts_preview: () => textsAnswer(1) });
    setTransport(t);
    render(<TextsDialog ids={[1]} onClose={noop} onApplied={noop} />);
    const title = screen.getByLabelText("Modèle · meta title") as HTMLInputElement;
    const desc = screen.getByLabelText("Modèle · meta description") as HTMLTextAreaElement;
    const chip = (v: string) => fireEvent.click(screen.getByRole("button", { name: "{" + v + "}" }));

    // No field has had the focus: the meta title's caret, after "{name}".
    title.setSelectionRange(6, 6);
    chip("reference");
    expect(title.value).toBe("{name}{reference} - {manufacturer} | Boutique");
    expect(document.activeElement).toBe(title);
    expect(title.selectionStart).toBe(17);

    // A selection is replaced.
    fireEvent.focus(desc);
    desc.setSelectionRange(0, 6);
    chip("price");
    expect(desc.value).toBe("{price} {manufacturer} à {price}. Livraison et retours faciles.");

    // The target unchecked: the variable goes at the end of its template, kept for later.
    fireEvent.click(screen.getByLabelText("Meta description"));
    chip("category");
    fireEvent.click(screen.getByLabelText("Meta description"));
    const again = screen.getByLabelText("Modèle · meta description") as HTMLTextAreaElement;
    expect(again.value).toBe("{price} {manufacturer} à {price}. Livraison et retours faciles.{category}");
    await waitFor(() => expect(t.callsOf("texts_preview").length).toBeGreaterThan(0), { timeout: 2000 });
  });
});

describe("texts dialog: default language and lines with an empty variable", () => {
  it("chooses the shop's default language, leaves out empty variables until ticked, and counts by language", async () => {
    const t = new MockTransport({
      texts_languages: () => LANGS,
      texts_preview: (a) => {
        const op = a.op as { langs: number[]; skipEmptyVariable: boolean };
        const kept = op.skipEmptyVariable ? 3 : 4;
        return {
          ...textsAnswer(2),
          texts: kept * op.langs.length,
          emptyVariable: 1,
          byLang: op.langs.map((id) => ({ lang: id === 1 ? "fr" : "en", texts: kept })),
        };
      },
    });
    setTransport(t);
    render(<TextsDialog ids={[1, 2]} onClose={noop} onApplied={noop} />);
    const op = () => t.callsOf("texts_preview").at(-1)!.op as { langs: number[]; skipEmptyVariable: boolean };
    await waitFor(() => expect(t.callsOf("texts_preview").length).toBe(1), { timeout: 2000 });
    expect([op().langs, op().skipEmptyVariable]).toEqual([[1], true]);
    expect(screen.getByRole("button", { name: "FR" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "EN" }).getAttribute("aria-pressed")).toBe("false");
    await screen.findByRole("button", { name: "Appliquer à 3 textes (FR 3)" });

    const include = screen.getByLabelText("Inclure les lignes à variable vide") as HTMLInputElement;
    expect(include.checked).toBe(false);
    fireEvent.click(include);
    fireEvent.click(screen.getByRole("button", { name: "EN" }));
    await waitFor(() => expect(t.callsOf("texts_preview").length).toBe(2), { timeout: 2000 });
    expect([op().langs, op().skipEmptyVariable]).toEqual([[1, 2], false]);
    await screen.findByRole("button", { name: "Appliquer à 8 textes (FR 4 · EN 4)" });
  });

  it("takes the first language the shop lists, and writes the counts by language", () => {
    expect(initialLangs(LANGS)).toEqual([1]);
    expect(initialLangs([])).toEqual([]);
    expect(applyText(1, [{ lang: "fr", texts: 1 }])).toBe("Appliquer à 1 texte (FR 1)");
    expect(applyText(2500, [{ lang: "fr", texts: 2500 }, { lang: "en", texts: 0 }])).toBe(
      "Appliquer à 2\u202f500 textes (FR 2\u202f500 · EN 0)",
    );
    expect(applyText(0, [])).toBe("Appliquer à 0 texte");
  });
});
