import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { PriceDialog, type PriceAnswer } from "./PriceDialog";

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function answer(planId: number, changed: number, extra: Partial<PriceAnswer> = {}): PriceAnswer {
  return {
    planId,
    label: "Prix +10 % HT · arrondi x,90",
    selected: changed,
    changed,
    unchanged: 0,
    blocked: 0,
    belowCost: 0,
    bigChange: 0,
    raisedToFloor: 0,
    avgChange: "9.87",
    lines: [
      {
        id: 7,
        reference: "REF-7",
        name: "Tasse",
        wholesalePrice: "4",
        before: "12.5",
        after: "13.9",
        afterTtc: "16.68",
        margin: "71.2",
        alerts: ["big_change"],
      },
    ],
    ...extra,
  };
}

const report = (ok: number, extra = {}) => ({ ok, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [], ...extra });
const apply = () => screen.getByRole("button", { name: /^Appliquer/ }) as HTMLButtonElement;
const bodyRows = (demo: string) => document.querySelectorAll('[data-demo="' + demo + '"] tbody tr:not(.spacer)').length;
const rowCount = (demo: string) => Number(document.querySelector('[data-demo="' + demo + '"] table')?.getAttribute("aria-rowcount")) - 1;

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>, ids = [7, 8, 9]) {
  const t = new MockTransport({ report_error: () => null, ...handlers });
  setTransport(t);
  const applied = { n: 0 };
  const closed = { n: 0 };
  render(<PriceDialog ids={ids} onClose={() => closed.n++} onApplied={() => applied.n++} />);
  return { t, applied, closed };
}

describe("price dialog", () => {
  it("previews the initial operation, runs it with progress, then undoes it", async () => {
    const run = deferred<unknown>();
    const { t, applied } = mount({
      price_preview: () => answer(41, 30),
      bulk_apply: (a) => (a.planId === 41 ? run.promise : { actionId: 9, label: "Annuler « Prix +10 % HT »", report: report(30) }),
      bulk_cancel: () => null,
      undo_preview: () => ({ planId: 42, label: "Annuler « Prix +10 % HT »", lines: 30 }),
    });
    expect(screen.getByText("3 produits sélectionnés")).toBeTruthy();
    await waitFor(() => expect(apply().disabled).toBe(false), { timeout: 5000 });
    expect(t.callsOf("price_preview")).toEqual([
      { ids: "7-9", op: { change: "percent", value: "10", base: "ht", rounding: "x90", marginFloor: "25" } },
    ]);
    expect(apply().textContent).toBe("Appliquer à 30 produits");
    expect(screen.getByText("+9,87 %")).toBeTruthy();
    expect(screen.getByText("Écart > 50 %").className).toBe("badge b-warn");
    expect(screen.getByText("71,2 %")).toBeTruthy();
    expect(screen.getByText("1 première ligne affichée sur 30.")).toBeTruthy();

    fireEvent.click(apply());
    expect(await screen.findByText("Envoi du premier lot…")).toBeTruthy();
    expect((document.querySelector(".dlg-running .bar > i") as HTMLElement).style.width).toBe("2%");
    expect((screen.getByLabelText("Fermer") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Arrêter après ce lot" }));
    expect(t.callsOf("bulk_cancel")).toEqual([{}]);
    act(() => t.emit("bulk-progress", { done: 10, total: 30, batch: 1, batches: 3 }));
    expect(screen.getByText("Lot 1 / 3 · 10 / 30 produits")).toBeTruthy();
    await act(async () => run.resolve({ actionId: 8, label: "Prix +10 % HT", report: report(30) }));

    expect(screen.getByText("Opération terminée")).toBeTruthy();
    expect(screen.getByText("30 OK")).toBeTruthy();
    expect(applied.n).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Annuler l'opération" }));
    await screen.findByText("Annuler « Prix +10 % HT »");
    expect(t.callsOf("undo_preview")).toEqual([{ actionId: 8 }]);
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 41 }, { planId: 42 }]);
    expect(screen.queryByRole("button", { name: "Annuler l'opération" })).toBeNull();
    expect(applied.n).toBe(2);
  });

  it("says it computes, holds Apply at the previous count, and shows only the latest inputs' answer", async () => {
    const calls: { op: { value: string }; d: ReturnType<typeof deferred<PriceAnswer>> }[] = [];
    const { t } = mount({
      price_preview: (a) => {
        const d = deferred<PriceAnswer>();
        calls.push({ op: a.op as { value: string }, d });
        return d.promise;
      },
    });
    // Before any answer: computing, and no count of 0 on the button.
    expect(screen.getByText("Calcul de l'aperçu…")).toBeTruthy();
    expect(apply().textContent).toBe("Appliquer");
    expect(apply().disabled).toBe(true);
    await waitFor(() => expect(calls.length).toBe(1));
    await act(async () => calls[0].d.resolve(answer(1, 30)));
    expect(screen.queryByText("Calcul de l'aperçu…")).toBeNull();
    expect(apply().disabled).toBe(false);

    fireEvent.change(screen.getByDisplayValue("10"), { target: { value: "12" } });
    expect(screen.getByText("Calcul de l'aperçu…")).toBeTruthy();
    expect(apply().textContent).toBe("Appliquer à 30 produits");
    expect(apply().disabled).toBe(true);
    await waitFor(() => expect(calls.length).toBe(2));
    // Typed again while "12" is computed: its answer comes back for inputs left behind.
    fireEvent.change(screen.getByDisplayValue("12"), { target: { value: "14" } });
    await new Promise((r) => setTimeout(r, 260));
    expect(calls.length).toBe(2);
    await act(async () => calls[1].d.resolve(answer(2, 31)));
    expect(apply().textContent).toBe("Appliquer à 30 produits");
    expect(apply().disabled).toBe(true);
    await waitFor(() => expect(calls.length).toBe(3));
    expect(calls[2].op.value).toBe("14");
    await act(async () => calls[2].d.resolve(answer(3, 32)));
    expect(apply().disabled).toBe(false);
    expect(apply().textContent).toBe("Appliquer à 32 produits");
    expect(screen.queryByText("Calcul de l'aperçu…")).toBeNull();
    expect(t.callsOf("price_preview").length).toBe(3);
  });

  it("stops computing when the preview fails, keeping the previous one", async () => {
    let fail = false;
    mount({
      price_preview: () => {
        if (fail) throw { kind: "Validation", detail: "valeur illisible" };
        return answer(1, 30);
      },
    });
    await waitFor(() => expect(apply().disabled).toBe(false));
    fail = true;
    fireEvent.change(screen.getByDisplayValue("10"), { target: { value: "99" } });
    expect(await screen.findByText("Données invalides : valeur illisible")).toBeTruthy();
    expect(screen.queryByText("Calcul de l'aperçu…")).toBeNull();
    expect(apply().textContent).toBe("Appliquer à 30 produits");
  });

  it("asks for the typed count above 1,000 rows to change, blocked lines left out", async () => {
    let changed = 1001;
    mount({ price_preview: () => answer(5, changed, { blocked: 1 }) });
    await waitFor(() => expect(apply().textContent).toBe("Appliquer à 1\u202f000 produits"));
    expect(apply().disabled).toBe(false);
    expect(screen.queryByText(/pour confirmer/)).toBeNull();
    changed = 1602;
    fireEvent.click(screen.getByRole("button", { name: "TTC" }));
    await waitFor(() => expect(apply().textContent).toBe("Appliquer à 1\u202f601 produits"));
    expect(apply().disabled).toBe(true);
    const box = document.querySelector('[data-demo="bulk-confirm"]') as HTMLInputElement;
    fireEvent.change(box, { target: { value: "1 60" } });
    expect(apply().disabled).toBe(true);
    fireEvent.change(box, { target: { value: "1 601" } });
    expect(apply().disabled).toBe(false);
    expect(document.querySelector(".alert.err")?.textContent).toBe("1 prix nuls ou négatifs : ces lignes ne seront pas envoyées.");
  });

  it("shows a stale plan refusal in the form and keeps the summary", async () => {
    mount({
      price_preview: () => answer(5, 3),
      bulk_apply: () => {
        throw { kind: "Validation", detail: "aperçu périmé : relancez l'aperçu" };
      },
    });
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    expect(await screen.findByText("Données invalides : aperçu périmé : relancez l'aperçu")).toBeTruthy();
    expect(apply()).toBeTruthy();
    expect(screen.getByText("REF-7")).toBeTruthy();
  });

  it("shows conflicts and errors of a run without offering undo when nothing was written", async () => {
    mount({
      price_preview: () => answer(5, 2),
      bulk_apply: () => ({
        actionId: 3,
        label: "Prix +10 % HT",
        report: report(0, {
          conflicts: 1,
          errors: 1,
          notSent: 4,
          stopped: "arrêt demandé",
          problems: [
            { id: 7, status: "conflict", message: "modifié entre-temps (actuel : 111,11 €)", label: "REF-7 · Tasse" },
            { id: 8, status: "error", message: "produit inconnu", label: "" },
          ],
        }),
      }),
    });
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    expect(await screen.findByText("Opération interrompue")).toBeTruthy();
    for (const text of ["0 OK", "1 conflit", "1 erreur", "4 non envoyées", "Arrêt : arrêt demandé", "Conflit", "produit inconnu"])
      expect(screen.getByText(text)).toBeTruthy();
    // The entity's name before the detail.
    const row = screen.getByText("REF-7 · Tasse").closest("tr")!;
    expect([...row.querySelectorAll("td")].map((td) => td.textContent)).toEqual([
      "7",
      "Conflit",
      "REF-7 · Tasse",
      "modifié entre-temps (actuel : 111,11 €)",
    ]);
    expect(screen.queryByRole("button", { name: "Annuler l'opération" })).toBeNull();
    expect((screen.getByLabelText("Fermer") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows the first 2,000 of 5,000 lines with both numbers, and an empty table for alerts only without alerts", async () => {
    const line = answer(1, 1).lines[0];
    const lines = Array.from({ length: 2000 }, (_, i) => ({ ...line, id: i + 1, alerts: [] }));
    mount({ price_preview: () => answer(5, 5000, { lines }) });
    await screen.findByText((_, el) => el?.textContent === "2\u202f000 premières lignes affichées sur 5\u202f000.");
    // All 2,000 lines are the table's, only those in view are in the page.
    expect(rowCount("bulk-price-preview")).toBe(2000);
    expect(bodyRows("bulk-price-preview")).toBeGreaterThan(0);
    expect(bodyRows("bulk-price-preview")).toBeLessThan(200);
    fireEvent.click(screen.getByLabelText("Avec alerte seulement"));
    expect(rowCount("bulk-price-preview")).toBe(0);
    expect(bodyRows("bulk-price-preview")).toBe(0);
  }, 30_000);

  it("restores the floor rate 25 when the floor is switched off and on", async () => {
    const { t } = mount({ price_preview: () => answer(5, 3) });
    const floor = screen.getByLabelText("Plancher de marge");
    fireEvent.change(screen.getByLabelText("Taux de marque minimum"), { target: { value: "30" } });
    fireEvent.click(floor);
    expect(screen.queryByLabelText("Taux de marque minimum")).toBeNull();
    fireEvent.click(floor);
    expect((screen.getByLabelText("Taux de marque minimum") as HTMLInputElement).value).toBe("25");
    await waitFor(() => expect(t.callsOf("price_preview").length).toBe(1));
  });

  it("shows a product's default combination beside its base price", async () => {
    const line = { id: 8, reference: "REF-8", name: "T-shirt", wholesalePrice: "4", before: "10", after: "11",
      afterTtc: "13.2", margin: "63.6", alerts: [], defaultAfterTtc: "0" };
    mount({ price_preview: () => answer(51, 2, { lines: [answer(51, 2).lines[0], line] }) });
    await waitFor(() => expect(document.querySelector('[data-demo="price-default"]')).toBeTruthy(), { timeout: 5000 });
    const shown = [...document.querySelectorAll('[data-demo="price-default"]')].map((d) => d.textContent);
    expect(shown).toEqual(["0,00 déclinaison par défaut"]);
  });
});
