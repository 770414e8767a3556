import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { PromoDialog, type PromoAnswer, type PromoOp } from "./PromoDialog";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

const OVERVIEW = {
  campaigns: [
    { label: "Soldes d'été 2024", count: 1200, from: "2024-06-26 08:00:00", to: "2024-07-23 23:59:59", groupIds: [0], countryIds: [0] },
    { label: "Rentrée 2999", count: 3, from: "2999-09-01 00:00:00", to: "", groupIds: [0], countryIds: [0] },
    { label: "Pros", count: 12, from: "", to: "", groupIds: [4], countryIds: [0] },
    { label: "Noël", count: 5, from: "2024-12-01 00:00:00", to: "2024-12-24 23:59:59", groupIds: [0], countryIds: [0] },
    { label: "Cinquième", count: 1, from: "", to: "", groupIds: [0], countryIds: [0] },
  ],
  groups: [
    { id: 4, name: "Professionnels" },
    { id: 3, name: "Clients" },
  ],
  countries: [{ id: 8, name: "France" }],
};

function answer(planId: number, created: number, extra: Partial<PromoAnswer> = {}): PromoAnswer {
  return {
    planId,
    label: "Campagne « Été » : −20 % · 01/06 → …",
    selected: created,
    created,
    floored: 1,
    overlaps: 0,
    blocked: 1,
    lines: [
      { id: 7, reference: "REF-7", name: "Tasse", priceTtc: "12.5", finalTtc: "10", margin: null, note: "Limité au prix d'achat", blocked: false },
      { id: 8, reference: "REF-8", name: "Bol", priceTtc: "0.5", finalTtc: "0", margin: "12.5", note: "prix soldé nul ou négatif", blocked: true },
    ],
    ...extra,
  };
}

const report = { ok: 1, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] };
const apply = () => document.querySelector('[data-demo="promo-apply"]') as HTMLButtonElement;
const label = () => document.querySelector('[data-demo="promo-name"]') as HTMLInputElement;
const value = () => document.querySelector('[data-demo="promo-value"]') as HTMLInputElement;
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>, ids = [7, 8]) {
  const t = new MockTransport({ report_error: () => null, promos_overview: () => OVERVIEW, ...handlers });
  setTransport(t);
  render(<PromoDialog ids={ids} onClose={() => {}} onApplied={() => {}} />);
  return t;
}
const ops = (t: MockTransport) => t.callsOf("promo_preview").map((a) => a.op as PromoOp);

describe("campaign dialog", () => {
  it("asks nothing without a label, offers the first four campaigns, and previews the initial operation", async () => {
    const t = mount({ promo_preview: () => answer(5, 1) });
    expect(screen.getByText("Donnez une étiquette à la campagne pour voir l'aperçu.")).toBeTruthy();
    expect(screen.getByText("2 produits sélectionnés")).toBeTruthy();
    expect(document.activeElement).toBe(label());
    const picks = await waitFor(() => {
      const found = document.querySelectorAll(".camp");
      expect(found.length).toBe(4);
      return [...found] as HTMLButtonElement[];
    });
    expect(picks.map((b) => b.textContent)).toEqual([
      "TerminéeSoldes d'été 2024 1\u202f200 prix",
      "ProgramméeRentrée 2999 3 prix",
      "ActivePros 12 prix",
      "TerminéeNoël 5 prix",
    ]);
    expect(picks.map((b) => b.querySelector(".badge")!.className)).toEqual(["badge b-mute", "badge b-info", "badge b-ok", "badge b-mute"]);
    expect(picks[0].title).toBe("Reprendre cette étiquette");
    // Groups by name after "Tous"; countries as received.
    const [groups, countries] = [...document.querySelectorAll("select")].slice(0, 2);
    expect([...groups.options].map((o) => o.text)).toEqual(["Tous", "Clients", "Professionnels"]);
    expect([...countries.options].map((o) => o.text)).toEqual(["Tous", "France"]);
    await pause(500);
    expect(t.callsOf("promo_preview")).toEqual([]);

    fireEvent.change(label(), { target: { value: "Mon étiquette" } });
    fireEvent.click(picks[2]);
    expect(label().value).toBe("Pros");
    expect(screen.getByText("2 produits sélectionnés · Pros")).toBeTruthy();
    expect(screen.queryByText("Donnez une étiquette à la campagne pour voir l'aperçu.")).toBeNull();
    await waitFor(() => expect(apply().disabled).toBe(false), { timeout: 3000 });
    expect(t.callsOf("promo_preview")).toEqual([
      {
        ids: [7, 8],
        op: {
          campaign: "Pros",
          kind: "percent",
          value: "20",
          from: new Date().toISOString().slice(0, 10),
          to: "",
          groupId: 0,
          countryId: 0,
          fromQuantity: 1,
          rounding: null,
          floorAtCost: true,
        },
      },
    ]);
    expect(apply().textContent).toBe("Créer 1 prix spécifique");
    const kpis = [...document.querySelectorAll('[data-demo="promo-kpis"] .kpi')];
    expect(kpis.map((k) => k.textContent)).toEqual([
      "Prix spécifiques créés1",
      "Limités au prix d'achat1",
      "Chevauchent une autre promo0",
      "Non envoyés1",
    ]);
    expect(kpis.map((k) => k.className)).toEqual(["kpi", "kpi", "kpi", "kpi warn"]);
    const rows = [...document.querySelectorAll(".dlg-preview tbody tr:not(.spacer)")] as HTMLTableRowElement[];
    expect(rows.map((r) => [...r.cells].map((c) => c.textContent))).toEqual([
      ["REF-7", "Tasse", "12,50", "10,00", "—", "Limité au prix d'achat"],
      ["REF-8", "Bol", "0,50", "0,00", "12,5 %", "prix soldé nul ou négatif"],
    ]);
    expect(rows.map((r) => r.className)).toEqual(["", "off"]);
    expect(rows.map((r) => r.cells[5].firstElementChild!.className)).toEqual(["badge b-warn", "badge b-err"]);
  });

  it("sends the form's rules: value text, quantity, end date and rounding", async () => {
    const t = mount({ promo_preview: () => answer(t.callsOf("promo_preview").length, 1) });
    fireEvent.change(label(), { target: { value: "  Été  " } });
    await waitFor(() => expect(ops(t).length).toBe(1), { timeout: 3000 });
    expect(ops(t)[0].campaign).toBe("  Été  ");
    // Nothing is asked for these, and the shown preview goes.
    for (const bad of ["-5", "  ", "1,2,3", "1.2,5", "+3", "abc"]) {
      fireEvent.change(value(), { target: { value: bad } });
      expect(document.querySelector('[data-demo="promo-kpis"]')).toBeNull();
      expect(apply().disabled).toBe(true);
    }
    await pause(600);
    expect(ops(t).length).toBe(1);
    const cases: [() => void, Partial<PromoOp>][] = [
      [() => fireEvent.change(value(), { target: { value: " 12,5 " } }), { value: "12.5" }],
      [() => fireEvent.click(screen.getByRole("button", { name: "€ TTC" })), { kind: "amount" }],
      [() => fireEvent.change(screen.getByLabelText("À partir de (qté)"), { target: { value: "3" } }), { fromQuantity: 3 }],
      [() => fireEvent.change(screen.getByLabelText("À partir de (qté)"), { target: { value: "" } }), { fromQuantity: 1 }],
      [() => fireEvent.change(screen.getByLabelText("Au"), { target: { value: "2026-06-30" } }), { to: "2026-06-30" }],
      [() => fireEvent.change(screen.getByLabelText("Au"), { target: { value: "" } }), { to: "" }],
      [() => fireEvent.change(screen.getByLabelText("Arrondi TTC"), { target: { value: "x90" } }), { rounding: "x90" }],
      [() => fireEvent.change(screen.getByLabelText("Arrondi TTC"), { target: { value: "" } }), { rounding: null }],
      [() => fireEvent.change(screen.getByLabelText("Groupe clients"), { target: { value: "4" } }), { groupId: 4 }],
      [() => fireEvent.click(screen.getByLabelText("Ne jamais passer sous le prix d'achat")), { floorAtCost: false }],
    ];
    let expected = ops(t)[0];
    for (const [change, patch] of cases) {
      const n = ops(t).length;
      change();
      expected = { ...expected, ...patch };
      await waitFor(() => expect(ops(t).length).toBe(n + 1), { timeout: 3000 });
      expect(ops(t)[n]).toEqual(expected);
    }
  }, 20_000);

  it("asks the typed confirmation above 1,000 created prices only", async () => {
    let created = 1000;
    const t = mount({ promo_preview: () => answer(9, created), bulk_apply: () => ({ actionId: 3, label: "Campagne", report }) });
    fireEvent.change(label(), { target: { value: "Été" } });
    await waitFor(() => expect(apply().disabled).toBe(false), { timeout: 3000 });
    expect(apply().textContent).toBe("Créer 1\u202f000 prix spécifiques");
    expect(document.querySelector('[data-demo="bulk-confirm"]')).toBeNull();

    created = 1001;
    fireEvent.change(value(), { target: { value: "25" } });
    await waitFor(() => expect(apply().textContent).toBe("Créer 1\u202f001 prix spécifiques"), { timeout: 3000 });
    expect(document.querySelector('[data-demo="bulk-confirm-count"]')!.textContent).toBe("1001");
    expect(apply().disabled).toBe(true);
    fireEvent.change(document.querySelector('[data-demo="bulk-confirm"]')!, { target: { value: "1 001" } });
    expect(apply().disabled).toBe(false);
    fireEvent.click(apply());
    await screen.findByText("1 OK");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 9 }]);
  });

  it("never applies a plan of older inputs: the latest are asked when the running call ends", async () => {
    const calls: { value: string; d: ReturnType<typeof deferred<PromoAnswer>> }[] = [];
    const t = mount({
      promo_preview: (a) => {
        const d = deferred<PromoAnswer>();
        calls.push({ value: (a.op as PromoOp).value, d });
        return d.promise;
      },
      bulk_apply: () => ({ actionId: 3, label: "Campagne", report }),
    });
    fireEvent.change(label(), { target: { value: "Été" } });
    await waitFor(() => expect(calls.length).toBe(1), { timeout: 3000 });
    fireEvent.change(value(), { target: { value: "30" } });
    await pause(600);
    // One call at a time: the change waits for the running one.
    expect(calls.length).toBe(1);
    await act(async () => calls[0].d.resolve(answer(1, 2)));
    expect(apply().disabled).toBe(true);
    await waitFor(() => expect(calls.length).toBe(2));
    expect(calls[1].value).toBe("30");
    expect(apply().disabled).toBe(true);
    await act(async () => calls[1].d.resolve(answer(2, 2)));
    await waitFor(() => expect(apply().disabled).toBe(false));
    fireEvent.click(apply());
    await screen.findByText("1 OK");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 2 }]);
  });

  it("shows a refusal in place of the preview, and a failed overview leaves the lists at Tous", async () => {
    let refuse = false;
    mount({
      promos_overview: () => {
        throw { kind: "Network", detail: "délai dépassé" };
      },
      promo_preview: () => {
        if (refuse) throw { kind: "Validation", detail: "réduction invalide" };
        return answer(4, 2);
      },
    });
    fireEvent.change(label(), { target: { value: "Été" } });
    await waitFor(() => expect(apply().disabled).toBe(false), { timeout: 3000 });
    refuse = true;
    fireEvent.change(value(), { target: { value: "100" } });
    await screen.findByText("Données invalides : réduction invalide", {}, { timeout: 3000 });
    expect(document.querySelector('[data-demo="promo-kpis"]')).toBeNull();
    expect(apply().disabled).toBe(true);
    expect(document.querySelectorAll(".camp").length).toBe(0);
    const [groups, countries] = [...document.querySelectorAll("select")].slice(0, 2);
    expect([groups.options.length, countries.options.length]).toEqual([1, 1]);
  });

  it("keeps rises out until the keeper sends them too, and shows the default combination's price", async () => {
    const rising = (confirmed: boolean) =>
      answer(confirmed ? 9 : 8, confirmed ? 2 : 1, {
        rises: 1,
        warning: null,
        lines: [
          {
            id: 7, reference: "REF-7", name: "Tasse", priceTtc: "431.86", finalTtc: "458.85", margin: "40.0",
            note: "chevauche la règle « Hiver » (−20 %) · hausse : 431,86 € → 458,85 €", blocked: !confirmed, rise: true,
            defaultTtc: "443.86", defaultFinalTtc: "470.85",
          },
        ],
      });
    const t = mount({ promo_preview: (a) => rising(a.confirmRises === true) });
    fireEvent.change(label(), { target: { value: "Hiver -15" } });
    await waitFor(() => expect(document.querySelector('[data-demo="promo-rises"]')).toBeTruthy(), { timeout: 3000 });
    expect(document.querySelector('[data-demo="promo-rises"]')!.textContent).toContain(
      "1 prix monterait au lieu de baisser",
    );
    expect(screen.getByText(/hausse : 431,86 € → 458,85 €/)).toBeTruthy();
    expect(document.querySelector('[data-demo="promo-default"]')!.textContent).toBe("470,85 déclinaison par défaut");
    expect(t.callsOf("promo_preview").every((a) => !("confirmRises" in a))).toBe(true);
    await waitFor(() => expect(apply().textContent).toBe("Créer 1 prix spécifique"), { timeout: 3000 });
    fireEvent.click(document.querySelector('[data-demo="promo-confirm-rises"]')!);
    await waitFor(() => expect(apply().textContent).toBe("Créer 2 prix spécifiques"), { timeout: 3000 });
    expect(t.callsOf("promo_preview").at(-1)!.confirmRises).toBe(true);
  });
});
