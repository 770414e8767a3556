import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { ActivityCentre } from "./ActivityCentre";
import { bulkOutcomeSeen } from "./bulkNotice";
import { finishLine, pillText, relativeTime, type Activity, type ActivityOverview } from "./rules";

const rec = (kind: string, extra: Partial<Activity> = {}): Activity => ({
  kind,
  label: kind === "bulk" ? "Prix +10 %" : "Catalogue",
  running: false,
  full: false,
  done: 0,
  total: 0,
  startedAt: 1_000_000,
  finishedAt: null,
  summary: null,
  error: null,
  ...extra,
});
const NOW = 1_750_000_000_000;
const overview = (extra: Partial<ActivityOverview> = {}): ActivityOverview => ({
  activities: [],
  products: 12480,
  catalogSyncedAt: NOW / 1000 - 90,
  sales: { orders: 321, customers: 45, syncedAt: NOW / 1000 - 7200 },
  ...extra,
});

describe("activity rules", () => {
  it("says in the pill what runs, what failed, or how fresh the data is", () => {
    const cases: [Activity[], ActivityOverview | null, string][] = [
      [[rec("bulk", { running: true }), rec("catalog", { running: true, done: 40, total: 100 })], null, "Opération… +1"],
      [[rec("catalog", { running: true, done: 1250, total: 5000 })], null, "Catalogue 25 %"],
      [[rec("sales", { error: "Boutique injoignable : x" })], null, "Échec de synchro"],
      // A stopped bulk run says so, apart from the synchronisations, until its outcome is seen.
      [[rec("bulk", { finishedAt: 2_000, error: "3 OK, arrêt : arrêt demandé" })], null, "Envoi interrompu"],
      [[rec("bulk", { finishedAt: 2_000, error: "x" }), rec("catalog", { error: "y" })], null, "Échec de synchro"],
      [[rec("bulk", { finishedAt: 2_000, summary: "3 OK" })], null, "À jour · jamais"],
      [[], overview({ catalogSyncedAt: null }), "À jour · jamais"],
      [[], overview(), "À jour · il y a 2 h"],
      [[], overview({ sales: null }), "À jour · il y a 1 min"],
      [[], null, "À jour · jamais"],
    ];
    for (const [list, o, text] of cases) expect(pillText(list, o, NOW, 1_000)).toBe(text);
    // Seen after it ended: the notice is gone.
    expect(pillText([rec("bulk", { finishedAt: 2_000, error: "x" })], null, NOW, 2_000)).toBe("À jour · jamais");
  });

  it("writes relative times and durations", () => {
    const t = NOW / 1000;
    expect(relativeTime(null, NOW)).toBe("jamais");
    expect(relativeTime(0, NOW)).toBe("jamais");
    expect(relativeTime(t - 59, NOW)).toBe("à l'instant");
    expect(relativeTime(t + 30, NOW)).toBe("à l'instant");
    expect(relativeTime(t - 3599, NOW)).toBe("il y a 59 min");
    expect(relativeTime(t - 86_399, NOW)).toBe("il y a 23 h");
    expect(relativeTime(t - 3 * 86_400, NOW)).toMatch(/^\d\d\/\d\d$/);
    expect(finishLine(rec("bulk", { finishedAt: 1_075_000, summary: "30 OK" }))).toEqual({ error: false, text: "30 OK · 1 min 15 s" });
    expect(finishLine(rec("bulk", { finishedAt: 1_000_200, summary: "30 OK" }))?.text).toBe("30 OK · 1 s");
    expect(finishLine(rec("bulk", { finishedAt: 1_000_200, error: "3 OK, arrêt : arrêt demandé" }))).toEqual({
      error: true,
      text: "Échec : 3 OK, arrêt : arrêt demandé",
    });
    expect(finishLine(rec("bulk", { finishedAt: 0 }))).toBeNull();
  });
});

describe("activity centre", () => {
  it("follows the events, refetches at the end of a run and starts synchronisations", async () => {
    let registry: Activity[] = [];
    const t = new MockTransport({ activity_overview: () => overview({ activities: registry }), sales_sync: () => null });
    setTransport(t);
    const send = (list: Activity[]) => act(() => t.emit("activity", (registry = list)));
    const syncs: boolean[] = [];
    render(<ActivityCentre onCatalogSync={(full) => syncs.push(full)} />);
    await waitFor(() => expect(t.callsOf("activity_overview").length).toBe(1));
    const pill = screen.getByRole("button", { name: /À jour/ });
    // The registry's final record alone, with no running one seen before: no refetch.
    send([rec("catalog", { finishedAt: 1_001_000, summary: "3 produits relus" })]);
    expect(t.callsOf("activity_overview").length).toBe(1);
    send([rec("bulk", { running: true, done: 0, total: 0 })]);
    expect(pill.textContent).toBe("Opération…");
    expect(pill.querySelector(".spinner")).toBeTruthy();
    send([rec("bulk", { finishedAt: 1_000_000, error: "0 OK, arrêt : arrêt demandé" })]);
    await waitFor(() => expect(t.callsOf("activity_overview").length).toBe(2));
    expect(pill.className).toBe("sc-pill warn");
    expect(pill.textContent).toBe("Envoi interrompu");
    // Its result closed (or the Journal opened): the pill tells the data's freshness again.
    act(() => bulkOutcomeSeen(1_000_001));
    expect(pill.className).toBe("sc-pill");
    expect(pill.textContent).toMatch(/^À jour/);
    send([
      rec("bulk", { finishedAt: 1_000_000, error: "0 OK, arrêt : arrêt demandé" }),
      rec("sales", { finishedAt: 1_000_000, error: "Boutique injoignable : x" }),
    ]);
    expect(pill.className).toBe("sc-pill err");

    fireEvent.click(pill);
    const panel = await screen.findByRole("dialog", { name: "Synchronisation" });
    expect(panel.textContent).toContain("12\u202f480 produits · ");
    expect(panel.textContent).toContain("321 commandes · 45 clients");
    expect(panel.textContent).toContain("Dernière opération");
    fireEvent.click(document.querySelector('[data-demo="sc-catalog-full"]')!);
    fireEvent.click(document.querySelector('[data-demo="sc-sales-sync"]')!);
    expect(syncs).toEqual([true]);
    expect(t.callsOf("sales_sync")).toEqual([{ full: false }]);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("offers no sales buttons without the sales change feed", async () => {
    const t = new MockTransport({ activity_overview: () => overview({ sales: null }) });
    setTransport(t);
    render(<ActivityCentre onCatalogSync={() => {}} />);
    await waitFor(() => expect(t.callsOf("activity_overview").length).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: /À jour/ }));
    await screen.findByText("Lecture directe (module à mettre à jour)");
    expect(document.querySelector('[data-demo="sc-sales-sync"]')).toBeNull();
  });
});
