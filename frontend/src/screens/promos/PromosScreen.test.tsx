import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { PromosScreen } from "./PromosScreen";
import {
  calendarBar,
  calendarScale,
  campaignStatus,
  finalTtc,
  initialPeriod,
  localToday,
  localMoment,
  reductionText,
  shortDate,
  type Campaign,
  type PeriodMode,
} from "./rules";

const DAY = 86_400_000;
const camp = (label: string, from: string, to: string, extra: Partial<Campaign> = {}): Campaign => ({
  label,
  count: 2,
  from,
  to,
  groupIds: [0],
  countryIds: [0],
  ...extra,
});

describe("campaign rules", () => {
  it("places each bar on the scale, with its period inside or beside it", () => {
    const now = localMoment("2026-06-10 12:00:00")!;
    const c = [
      camp("a", "2026-06-01 00:00:00", "2026-06-07 23:59:59"),
      camp("b", "2026-06-20 00:00:00", "2026-07-20 23:59:59"),
    ];
    const scale = calendarScale(c, now);
    expect(scale).toEqual({ start: localMoment("2026-05-25 00:00:00")!, end: localMoment("2026-07-27 23:59:59")! });
    const at = (text: string) => (100 * (localMoment(text)! - scale.start)) / (scale.end - scale.start);
    const cases: [string, string, string, number, number, string, number][] = [
      // from, to, → left, width, text, anchor
      ["", "", "all of it", 0, 100, "inside", 0],
      ["2026-06-20 00:00:00", "2026-07-20 23:59:59", "long: inside", at("2026-06-20 00:00:00"), at("2026-07-20 23:59:59") - at("2026-06-20 00:00:00"), "inside", at("2026-06-20 00:00:00")],
      ["2026-06-01 00:00:00", "2026-06-07 23:59:59", "narrow, early: right", at("2026-06-01 00:00:00"), at("2026-06-07 23:59:59") - at("2026-06-01 00:00:00"), "right", at("2026-06-07 23:59:59") + 0.6],
      ["2026-07-15 00:00:00", "2026-07-20 23:59:59", "narrow, ending late: left", at("2026-07-15 00:00:00"), at("2026-07-20 23:59:59") - at("2026-07-15 00:00:00"), "left", at("2026-07-15 00:00:00") - 0.6],
      ["2026-06-10 00:00:00", "2026-06-10 00:00:00", "a moment: 1 % wide", at("2026-06-10 00:00:00"), 1, "right", at("2026-06-10 00:00:00") + 1.6],
      ["2026-07-01 00:00:00", "", "no end: to the track's end", at("2026-07-01 00:00:00"), 100 - at("2026-07-01 00:00:00"), "inside", at("2026-07-01 00:00:00")],
    ];
    for (const [from, to, what, left, width, text, anchor] of cases) {
      const bar = calendarBar(scale, { from, to });
      expect([what, bar.left, bar.width, bar.text, bar.at].map((v) => (typeof v === "number" ? v.toFixed(6) : v))).toEqual(
        [what, left, width, text, anchor].map((v) => (typeof v === "number" ? v.toFixed(6) : v)),
      );
    }
    // No campaign, or none with dates: now ± 7 days.
    expect(calendarScale([], now)).toEqual({ start: now - 7 * DAY, end: now + 7 * DAY });
    expect(calendarScale([camp("x", "", "")], now)).toEqual({ start: now - 7 * DAY, end: now + 7 * DAY });
  });

  it("gives the period dialog its first dates on calendar days", () => {
    const cases: [string, string, PeriodMode, string, string][] = [
      ["2026-06-01 00:00:00", "2026-06-07 23:59:59", "copy", "2026-06-08", "2026-06-14"],
      ["2026-06-01 00:00:00", "2026-06-07 23:59:59", "dates", "2026-06-01", "2026-06-07"],
      ["2026-06-01 00:00:00", "", "copy", "2026-06-01", ""],
      ["", "", "copy", "", ""],
      ["", "2026-06-07 23:59:59", "copy", "2026-06-08", "2026-06-14"],
      // Across the end of March, when the clocks change in Europe, and a leap day.
      ["2026-03-25 00:00:00", "2026-03-28 23:59:59", "copy", "2026-03-29", "2026-04-01"],
      ["2028-02-20 00:00:00", "2028-02-28 23:59:59", "copy", "2028-02-29", "2028-03-08"],
      ["2026-12-31 00:00:00", "2026-12-31 23:59:59", "copy", "2027-01-01", "2027-01-01"],
    ];
    const today = "2026-01-15";
    for (const [from, to, mode, start, end] of cases)
      expect([from, to, mode, initialPeriod({ from, to }, mode, today)]).toEqual([from, to, mode, { from: start, to: end }]);

    // A following period already over: the copy starts today with the same length; one
    // that ends today, or has begun, stays.
    const over: [string, string, string, string, string][] = [
      ["2024-07-01 00:00:00", "2024-07-24 23:59:59", "2026-06-10", "2026-06-10", "2026-07-03"],
      ["2026-06-01 00:00:00", "2026-06-07 23:59:59", "2026-06-14", "2026-06-08", "2026-06-14"],
      ["2026-06-01 00:00:00", "2026-06-07 23:59:59", "2026-06-15", "2026-06-15", "2026-06-21"],
      ["", "2024-07-24 23:59:59", "2026-06-10", "2026-06-10", "2026-06-16"],
      ["2024-07-01 00:00:00", "", "2026-06-10", "2024-07-01", ""],
    ];
    for (const [from, to, day, start, end] of over)
      expect([from, to, day, initialPeriod({ from, to }, "copy", day)]).toEqual([from, to, day, { from: start, to: end }]);
    expect(initialPeriod({ from: "2024-07-01 00:00:00", to: "2024-07-24 23:59:59" }, "dates", "2026-06-10")).toEqual({
      from: "2024-07-01",
      to: "2024-07-24",
    });
    expect(localToday(new Date(2026, 0, 5, 23, 30))).toBe("2026-01-05");
  });

  it("reads status, short dates, reductions and final prices", () => {
    const now = "2026-06-10 12:00:00";
    expect(
      [camp("", "", "2026-06-10 11:59:59"), camp("", "2026-06-10 12:00:01", ""), camp("", "", ""), camp("", "2026-06-01 00:00:00", "2026-06-10 12:00:00")].map(
        (c) => campaignStatus(c, now),
      ),
    ).toEqual([
      ["Terminée", "b-mute"],
      ["Programmée", "b-info"],
      ["Active", "b-ok"],
      ["Active", "b-ok"],
    ]);
    expect([shortDate("2026-06-30 23:59:59"), shortDate("")]).toEqual(["30/06/26", "…"]);
    const price = (reduction: string, reductionType: string, priceTtc: string) => ({ reduction, reductionType, priceTtc });
    const cases: [ReturnType<typeof price>, string, string][] = [
      [price("0.2", "percentage", "10.00"), "−20 %", "8,00"],
      [price("0.155000", "percentage", "19.99"), "−15,5 %", "16,89"],
      [price("5.000000", "amount", "12.5"), "−5,00 €", "7,50"],
      [price("0.070000", "percentage", ""), "−7 %", ""],
    ];
    for (const [p, reduction, final] of cases) expect([reductionText(p), finalTtc(p)]).toEqual([reduction, final]);
  });
});

const OVERVIEW = {
  campaigns: [
    camp("Été", "2026-06-01 00:00:00", "2026-06-07 23:59:59", { count: 3500, groupIds: [3, 9], countryIds: [8] }),
    camp("Pros", "", "", { count: 12, groupIds: [0, 3] }),
  ],
  groups: [{ id: 3, name: "Clients" }],
  countries: [{ id: 8, name: "France" }],
};

function prices(n: number) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1,
    reference: "R" + i,
    name: "Produit " + i,
    groupId: i === 0 ? 3 : 0,
    countryId: 0,
    fromQuantity: 1,
    reduction: "0.200000",
    reductionType: "percentage",
    priceTtc: "10.00",
    from: "2026-06-01 00:00:00",
    to: "2026-06-07 23:59:59",
  }));
}

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  const t = new MockTransport({ report_error: () => null, promos_overview: () => OVERVIEW, ...handlers });
  setTransport(t);
  const switched = { n: 0 };
  render(<PromosScreen profileId="p1" onNewCampaign={() => switched.n++} />);
  return { t, switched };
}

describe("Prix & promos screen", () => {
  it("lists the campaigns, shows the first 2,000 prices of the chosen one, and reads again after a cancelled deletion", async () => {
    const { t, switched } = mount({
      campaign_prices: () => prices(3500),
      campaign_delete_preview: () => ({ planId: 8, label: "Suppression de la campagne « Été »", lines: 3500 }),
    });
    const row = (await screen.findByRole("button", { name: "Été" })).closest("tr")!;
    expect([...row.cells].map((c) => c.textContent)).toEqual([
      "Été",
      "01/06/26 → 07/06/26",
      "3\u202f500",
      "Terminée",
      "Clients, #9 · France",
      "Dates Dupliquer Supprimer la campagne",
    ]);
    expect(screen.getByRole("button", { name: "Pros" }).closest("tr")!.cells[4].textContent).toBe("Tous clients · tous pays");
    expect(screen.getByRole("region", { name: "Calendrier des campagnes" }).querySelectorAll(".tl-bar").length).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "+ Nouvelle campagne" }));
    expect(switched.n).toBe(1);

    fireEvent.click(screen.getByRole("button", { name: "Été" }));
    await screen.findByText((_, el) => el?.textContent === "· 3\u202f500 prix spécifiques");
    const table = document.querySelector('[data-demo="campaign-prices"] table')!;
    expect(table.getAttribute("aria-rowcount")).toBe("2001");
    const first = table.querySelector("tbody tr:not(.spacer)") as HTMLTableRowElement;
    expect([...first.cells].map((c) => c.textContent)).toEqual(["R0", "Produit 0", "Clients", "Tous", "1", "−20 %", "10,00", "8,00", "01/06/26 → 07/06/26"]);
    // The same label again reads nothing.
    fireEvent.click(screen.getByRole("button", { name: "Été" }));
    expect(t.callsOf("campaign_prices")).toEqual([{ label: "Été" }]);

    fireEvent.click(within(row).getByRole("button", { name: "Supprimer la campagne" }));
    const dialog = await screen.findByRole("dialog", { name: "Suppression de la campagne « Été »" });
    expect(within(dialog).getByText((_, el) => el?.textContent === "3\u202f500 prix spécifiques supprimés · annulable depuis le Journal")).toBeTruthy();
    const go = within(dialog).getByRole("button", { name: "Supprimer 3\u202f500 prix" });
    expect(go.className).toBe("btn pri danger");
    fireEvent.click(within(dialog).getByRole("button", { name: "Annuler" }));
    await waitFor(() => expect(t.callsOf("promos_overview").length).toBe(2));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector('[data-demo="campaign-prices"]')).toBeNull();
    expect(t.callsOf("bulk_apply")).toEqual([]);
  }, 20_000);

  it("reads the overview again after a confirmation closes during an earlier read, and shows that last answer", async () => {
    let release: (() => void) | null = null;
    let reads = 0;
    const { t } = mount({
      promos_overview: () => {
        reads += 1;
        if (reads === 1) return OVERVIEW;
        if (reads === 2) return new Promise((done) => (release = () => done(OVERVIEW)));
        return { ...OVERVIEW, campaigns: OVERVIEW.campaigns.filter((c) => c.label !== "Été") };
      },
      campaign_delete_preview: () => ({ planId: 8, label: "Suppression de la campagne « Été »", lines: 3500 }),
    });
    const row = (await screen.findByRole("button", { name: "Été" })).closest("tr")!;
    fireEvent.click(within(row).getByRole("button", { name: "Supprimer la campagne" }));
    const dialog = await screen.findByRole("dialog", { name: "Suppression de la campagne « Été »" });
    // A read started before the change is still out when the confirmation closes.
    fireEvent.click(screen.getByRole("button", { name: "Actualiser" }));
    await waitFor(() => expect(release).not.toBeNull());
    fireEvent.click(within(dialog).getByRole("button", { name: "Annuler" }));
    release!();
    await waitFor(() => expect(screen.queryByRole("button", { name: "Été" })).toBeNull());
    expect(t.callsOf("promos_overview").length).toBe(3);
  });

  it("copies a campaign: the dialog's first values, a refusal kept in it, then the run", async () => {
    // Before the campaign: its copy follows it.
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 0, 15, 12));
    try {
      await copiesACampaign();
    } finally {
      vi.useRealTimers();
    }
  });

  async function copiesACampaign() {
    let refuse = true;
    const { t } = mount({
      campaign_duplicate_preview: () => {
        if (refuse) throw { kind: "Validation", detail: "la campagne « Été (copie) » existe déjà" };
        return { planId: 4, label: "Campagne « Été 2 » (copie de « Été ») : 08/06/2026 → 14/06/2026", lines: 2 };
      },
      bulk_apply: () => ({ actionId: 5, label: "Campagne « Été 2 »", report: { ok: 2, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } }),
    });
    const row = (await screen.findByRole("button", { name: "Été" })).closest("tr")!;
    fireEvent.click(within(row).getByRole("button", { name: "Dupliquer" }));
    const dialog = screen.getByRole("dialog", { name: "Dupliquer la campagne" });
    expect(within(dialog).getByText((_, el) => el?.textContent === "« Été » · 3\u202f500 prix · 01/06/26 → 07/06/26")).toBeTruthy();
    const label = within(dialog).getByLabelText("Étiquette de la copie") as HTMLInputElement;
    expect([label.value, (within(dialog).getByLabelText("Début") as HTMLInputElement).value, (within(dialog).getByLabelText("Fin") as HTMLInputElement).value]).toEqual([
      "Été (copie)",
      "08/06/2026",
      "14/06/2026",
    ]);
    const previewBtn = within(dialog).getByRole("button", { name: "Aperçu" }) as HTMLButtonElement;
    fireEvent.change(label, { target: { value: "  " } });
    expect(previewBtn.disabled).toBe(true);
    fireEvent.change(label, { target: { value: "Été (copie)" } });
    fireEvent.click(previewBtn);
    await within(dialog).findByText("Données invalides : la campagne « Été (copie) » existe déjà");
    refuse = false;
    fireEvent.change(label, { target: { value: " Été 2" } });
    fireEvent.click(previewBtn);
    const confirm = await screen.findByRole("dialog", { name: "Campagne « Été 2 » (copie de « Été ») : 08/06/2026 → 14/06/2026" });
    expect(screen.queryByRole("dialog", { name: "Dupliquer la campagne" })).toBeNull();
    expect(t.callsOf("campaign_duplicate_preview").at(-1)).toEqual({ label: "Été", newLabel: " Été 2", from: "2026-06-08", to: "2026-06-14" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Créer 2 prix" }));
    await within(confirm).findByText("2 OK");
    fireEvent.click(confirm.querySelector('[data-demo="bulk-done-close"]')!);
    await waitFor(() => expect(t.callsOf("promos_overview").length).toBe(2));
  }

  it("with no campaign says so, and a failed read shows its error", async () => {
    let fail = false;
    const { t } = mount({
      promos_overview: () => {
        if (fail) throw { kind: "Network", detail: "délai dépassé" };
        return { campaigns: [], groups: [], countries: [] };
      },
    });
    await screen.findByText("Aucune campagne");
    expect(screen.getByText(/puis clic droit › Modifier en masse › Campagne de prix spécifiques\.$/)).toBeTruthy();
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Actualiser" }));
    await screen.findByText("Boutique injoignable : délai dépassé");
    fireEvent.click(screen.getByRole("tab", { name: "Codes promo" }));
    await waitFor(() => expect(t.callsOf("cart_rules")).toEqual([{ id: null }]));
    fail = false;
    fireEvent.click(screen.getByRole("tab", { name: "Campagnes (prix spécifiques)" }));
    await waitFor(() => expect(t.callsOf("promos_overview").length).toBe(3));
  });
});
