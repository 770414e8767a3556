import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport, type MockHandler } from "../../api/transport";
import { resetPrefs } from "../../prefs";
import type { OrderLine, OrdersListing, OrderState } from "../orders/rules";
import { line, STATES } from "./testLines";
import { order } from "../orders/testOrders";
import { confirmTone, errorTone } from "../orders/tones";
import { PickingPrep } from "./PickingPrep";
import { PickingView } from "./PickingView";
import { listAnswer } from "../../api/testLists";

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function transport(handlers: Record<string, MockHandler>) {
  resetPrefs();
  const t = new MockTransport({ report_error: () => null, prefs_get: () => null, orders_lock: () => ({ taken: [], refused: [] }), ...handlers });
  setTransport(t);
  return t;
}

const applied = (ok: number, problems: { id: number; status: string; message: string | null }[] = []) => () => ({
  actionId: 1,
  label: "x",
  report: { ok, conflicts: 0, errors: problems.length, notSent: 0, stopped: null, problems },
});
const scanInput = () => screen.getByPlaceholderText("EAN13 ou référence…") as HTMLInputElement;
const scanCode = (code: string) => {
  fireEvent.change(scanInput(), { target: { value: code } });
  fireEvent.keyDown(scanInput(), { key: "Enter" });
};
const shipButton = () => screen.getByRole("button", { name: /^(Marquer expédiée|Expédiée|Envoi…)$/ }) as HTMLButtonElement;

vi.mock("../orders/tones", () => ({ confirmTone: vi.fn(), errorTone: vi.fn() }));
beforeEach(() => vi.clearAllMocks());
afterEach(() => vi.useRealTimers());

describe("picking setup", () => {
  it("starts from the stored state's fallback, waits for the lines, and starts with the orders a reservation took", async () => {
    const listing: OrdersListing = {
      items: [
        order(1, { stateId: 2, reference: "AAA" }),
        order(2, { stateId: 2, reference: "BBB", lockedBy: "Poste 2" }),
        order(3, { stateId: 2, reference: "CCC" }),
        order(4, { stateId: 2, reference: "DDD" }),
        order(5, { stateId: 3, reference: "EEE" }),
      ],
      states: STATES,
      carriers: [],
      station: "Poste 1",
      cachedAt: null,
    };
    const lines = deferred<OrderLine[]>();
    const takes = [
      { taken: [], refused: [[1, "verrou : station absente de la demande"], [3, "verrouillée par Poste 3"], [4, "refusé"]] },
      { taken: [4, 1], refused: [[3, "verrouillée par Poste 3"]] },
    ];
    const t = transport({
      prefs_get: () => JSON.stringify({ prepareStateId: 99 }),
      orders_list: () => listAnswer(listing),
      order_lines: () => lines.promise,
      orders_lock: () => takes.shift(),
    });
    let closed = 0;
    render(<PickingView profileId="p1" onClose={() => closed++} />);
    await screen.findByText(/^Poste 1 · commandes lues à \d\d:\d\d · 90 derniers jours, lues en direct$/);
    expect(t.callsOf("orders_list")).toHaveLength(1);
    expect((screen.getByRole("checkbox", { name: /Payée/ }) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("checkbox", { name: /En préparation/ }) as HTMLInputElement).checked).toBe(false);
    const boxes = () => ["AAA", "BBB", "CCC", "DDD"].map((r) => (screen.getByRole("checkbox", { name: "Choisir " + r }) as HTMLInputElement).checked);
    expect(boxes()).toEqual([true, false, true, true]);
    screen.getByText("1 commande déjà en préparation sur un autre poste : non proposée.");
    const go = screen.getByRole("button", { name: "Démarrer la préparation" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    await waitFor(() => expect(t.callsOf("order_lines")).toEqual([{ ids: [1, 2, 3, 4] }]));

    await act(async () =>
      lines.resolve([line(1, 10, { location: "A-10" }), line(1, 11, { quantity: 2, location: "A-11" }), line(3, 10, { stock: -1 }), line(4, 12)]),
    );
    await waitFor(() => expect(go.disabled).toBe(false));
    screen.getByText("1 commande avec un article en stock insuffisant (REF-10).");
    const badge = (ref: string) => screen.getByText(ref).closest("label")?.querySelector(".badge")?.textContent;
    expect(["AAA", "BBB", "CCC"].map(badge)).toEqual(["Prête", "🔒 En préparation · Poste 2", "Stock insuffisant"]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Exclure les commandes incomplètes (stock)" }));
    expect(boxes()).toEqual([true, false, false, true]);
    fireEvent.click(screen.getByRole("checkbox", { name: "Exclure les commandes incomplètes (stock)" }));

    fireEvent.click(go);
    await screen.findByText(
      "3 commandes n'ont pas pu vous être réservées : AAA (nom de poste manquant dans le profil), CCC (en préparation sur Poste 3), DDD (refusé)",
    );
    fireEvent.click(go);
    await screen.findByText("Picking · 2 commandes · 4 articles");
    screen.getByText("2 commandes réservées à Poste 1");
    expect(t.callsOf("orders_lock")).toEqual([
      { ids: [1, 3, 4], op: "take" },
      { ids: [1, 3, 4], op: "take" },
    ]);
    // The batch keeps the listing's order, with the taken orders' lines only.
    expect([...document.querySelectorAll(".pack-order .mono")].map((b) => b.textContent)).toEqual(["AAA", "DDD"]);
    expect([...document.querySelectorAll(".pk .loc")].map((b) => b.textContent)).toEqual(["A-10", "A-11", "—"]);
    expect(closed).toBe(0);
  });
});

describe("picking setup from the local copy", () => {
  it("brings the copy up to date, reads it again and says so; a failed update keeps the copy as read", async () => {
    const copy = (lockedBy: string | null): OrdersListing => ({
      items: [order(1, { stateId: 2, reference: "OLD", date: "2020-01-02 10:00:00", lockedBy })],
      states: STATES,
      carriers: [],
      station: "Poste 1",
      cachedAt: 1_700_000_000,
    });
    for (const [sync, reads, shown] of [
      [() => ({ mode: "delta", orders: 1, customers: 0, changed: 1 }), 2, "OLD"],
      [() => Promise.reject({ kind: "Network", detail: "coupé" }), 1, "OLD"],
    ] as const) {
      const listings = [copy("Poste 2"), copy(null)];
      const t = transport({ orders_list: () => listAnswer(listings.shift()!), sales_sync: sync, order_lines: () => [] });
      const { unmount } = render(<PickingView profileId="p1" onClose={() => {}} />);
      await screen.findByText(/^Poste 1 · commandes lues à \d\d:\d\d · Commandes copiées localement$/);
      expect(t.callsOf("orders_list")).toHaveLength(reads);
      expect(t.callsOf("sales_sync")).toEqual([{ full: false }]);
      const box = screen.getByRole("checkbox", { name: "Choisir " + shown }) as HTMLInputElement;
      // Read again after the update, the other station's reservation is gone.
      expect(box.disabled).toBe(reads === 1);
      unmount();
    }
  });
});

describe("picking setup, read again", () => {
  it("« Actualiser » reads the orders again and keeps the states the user chose", async () => {
    const listing = (items: [string, number][]): OrdersListing => ({
      items: items.map(([reference, stateId], i) => order(i + 1, { stateId, reference })),
      states: STATES,
      carriers: [],
      station: "Poste 1",
      cachedAt: null,
    });
    const listings = [listing([["AAA", 2], ["CCC", 3]]), listing([["AAA", 2], ["CCC", 3], ["BBB", 2]])];
    const t = transport({ orders_list: () => listAnswer(listings.shift()!), order_lines: () => [] });
    render(<PickingView profileId="p1" onClose={() => {}} />);
    await screen.findByRole("checkbox", { name: "Choisir AAA" });
    const state = (name: RegExp) => screen.getByRole("checkbox", { name }) as HTMLInputElement;
    expect([state(/Payée/).checked, state(/En préparation/).checked]).toEqual([true, false]);
    fireEvent.click(state(/En préparation/));
    await screen.findByRole("checkbox", { name: "Choisir CCC" });
    fireEvent.click(screen.getByRole("button", { name: "Actualiser" }));
    await screen.findByRole("checkbox", { name: "Choisir BBB" });
    expect(t.callsOf("orders_list")).toHaveLength(2);
    expect([state(/Payée/).checked, state(/En préparation/).checked]).toEqual([true, true]);
    expect(state(/Payée/).closest("label")?.textContent).toBe("Payée2");
  });
});

describe("picking preparation", () => {
  const one = order(1, { reference: "AAA", firstname: "Anne", lastname: "Martin" });
  const two = order(2, { reference: "BBB" });
  const batch = (states: OrderState[] = STATES) => ({
    orders: [one, two],
    lines: [line(1, 10, { location: "A-10" }), line(2, 11, { location: "A-11" })],
    listing: { items: [one, two], states, carriers: [], station: "", cachedAt: null },
  });
  const preview =
    (status: string, hint = "") =>
    () => ({ planId: 7, label: "Suivi", read: 1, matched: status === "found" ? 1 : 0, hasTracking: 0, errors: 0, suspicious: 0, lines: [{ line: 1, status, hint }] });
  const statePreview = () => ({ planId: 8, label: "Statut", changed: 1, lines: [{ id: 1, note: "" }] });
  const unchanged = () => ({ planId: 9, label: "Statut", changed: 0, lines: [{ id: 1, note: "Déjà à ce statut" }] });
  // Each line the tracking preview refuses: nothing is applied, the line's status and hint are shown.
  const refused: [string, string, string][] = [
    ["format", "attendu : 13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)", "Format inattendu : attendu : 13 caractères : chiffre, lettre, 11 chiffres (6A12345678901)"],
    ["locked", "", "En préparation : sur un autre poste"],
    ["ambiguous", "plusieurs commandes : n° 1, 7", "Commande ambiguë : plusieurs commandes : n° 1, 7"],
    ["empty", "", "Vide : numéro de suivi manquant"],
    ["missing", "", "Introuvable : hors fenêtre de 90 jours ou supprimée"],
    ["twice", "", "Commande en double : plusieurs lignes pour cette commande : décalage ?"],
    ["duplicate", "", "Numéro en double : même numéro sur plusieurs commandes : décalage ?"],
    ["other_customer", "lu : Durand", "Autre destinataire : lu : Durand"],
    ["has_tracking", "", "Déjà un suivi : cochez « Écraser » pour remplacer"],
  ];
  const TRACKING = { text: "1\t6A1", shipState: 4, email: true, overwrite: true, lenient: false, refresh: false, orderId: 1 };
  const STATE = { ids: [1], stateId: 4, email: true, skipShipped: false };

  // [case, typed number, states, handlers, calls made, failure shown or null when shipped]
  const cases: [string, string, OrderState[], Record<string, MockHandler>, [string, unknown][], string | null][] = [
    ["a typed number: the tracking preview", " 6A1 ", STATES, { orders_tracking_preview: preview("found"), bulk_apply: applied(1) }, [["orders_tracking_preview", TRACKING], ["bulk_apply", { planId: 7 }]], null],
    [
      "the number the order holds already: the state preview",
      "6A1",
      STATES,
      { orders_tracking_preview: preview("same"), orders_state_preview: statePreview, bulk_apply: applied(1) },
      [["orders_tracking_preview", TRACKING], ["orders_state_preview", STATE], ["bulk_apply", { planId: 8 }]],
      null,
    ],
    ["no number: the state preview", "  ", STATES, { orders_state_preview: statePreview, bulk_apply: applied(1) }, [["orders_state_preview", STATE], ["bulk_apply", { planId: 8 }]], null],
    [
      "a row refused: its message",
      "",
      STATES,
      { orders_state_preview: statePreview, bulk_apply: applied(0, [{ id: 1, status: "conflict", message: "verrouillée par Poste 2" }]) },
      [["orders_state_preview", STATE], ["bulk_apply", { planId: 8 }]],
      "verrouillée par Poste 2",
    ],
    ["nothing changed", "", STATES, { orders_state_preview: statePreview, bulk_apply: applied(0) }, [["orders_state_preview", STATE], ["bulk_apply", { planId: 8 }]], "commande non modifiée"],
    ...refused.map(([status, hint, shown]): [string, string, OrderState[], Record<string, MockHandler>, [string, unknown][], string | null] => [
      "a tracking line " + status + ": nothing applied",
      "6A1",
      STATES,
      { orders_tracking_preview: preview(status, hint), bulk_apply: applied(1) },
      [["orders_tracking_preview", TRACKING]],
      shown,
    ]),
    ["a state preview that plans nothing: nothing applied", "", STATES, { orders_state_preview: unchanged, bulk_apply: applied(1) }, [["orders_state_preview", STATE]], "Rien à appliquer : Déjà à ce statut"],
    [
      "the number the order holds already, in the shipped state already",
      "6A1",
      STATES,
      { orders_tracking_preview: preview("same"), orders_state_preview: unchanged, bulk_apply: applied(1) },
      [["orders_tracking_preview", TRACKING], ["orders_state_preview", STATE]],
      "Rien à appliquer : Déjà à ce statut",
    ],
    ["a failed preview", "", STATES, { orders_state_preview: () => Promise.reject({ kind: "Network", detail: "délai dépassé" }) }, [["orders_state_preview", STATE]], "Boutique injoignable : délai dépassé"],
    ["a shop without a shipped state", "6A1", STATES.filter((s) => !s.shipped), {}, [], "aucun statut « expédié » dans la boutique"],
  ];
  it.each(cases)("marking shipped: %s", async (_what, typed, states, handlers, calls, failure) => {
    const t = transport(handlers);
    render(<PickingPrep batch={batch(states)} profileId="p1" onClose={() => {}} />);
    for (const code of ["REF-10", "ref-11", "30000000000010"]) scanCode(code);
    screen.getByText("Contrôle du colis AAA");
    expect(shipButton().disabled).toBe(false);
    fireEvent.change(screen.getByRole("textbox", { name: "N° de suivi" }), { target: { value: typed } });
    fireEvent.click(shipButton());
    const sent = () => t.calls.filter((c) => c.cmd !== "prefs_get" && c.cmd !== "report_error").map((c) => [c.cmd, c.args]);
    if (failure === null) {
      // The next order not shipped becomes the current one.
      await screen.findByText("Contrôle du colis BBB");
      expect(document.querySelector(".pack-order.on .mono")?.textContent).toBe("BBB");
      expect(document.querySelector(".pack-order .badge")?.textContent).toBe("Expédiée");
    } else {
      await screen.findByText(failure);
      expect(shipButton().textContent).toBe("Marquer expédiée");
      expect(shipButton().disabled).toBe(false);
    }
    expect(sent()).toEqual(calls);
  });

  it("refreshes the locks on its clock and on late scans, sounds while the sound is on, gives the focus back, and releases every order on leaving", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    const t = transport({
      orders_state_preview: statePreview,
      bulk_apply: applied(1),
      orders_lock: (a) => (a.op === "release" ? Promise.reject({ kind: "Network", detail: "coupé" }) : { taken: [], refused: [] }),
    });
    let closed = 0;
    render(<PickingPrep batch={batch()} profileId="p1" onClose={() => closed++} />);
    const locks = () => t.callsOf("orders_lock");
    const later = (ms: number) => act(() => vi.advanceTimersByTime(ms));
    // The intervals are the fake ones, so the polling of waitFor is too: real pauses instead.
    const pause = () => act(() => new Promise((r) => setTimeout(r, 200)));
    await later(30_000);
    scanCode("REF-10");
    screen.getByText("A-10 · 1 / 1");
    expect(locks()).toEqual([]);
    await later(31_000);
    scanCode("nope");
    screen.getByText("Article hors sélection");
    expect(locks()).toEqual([{ ids: [1, 2], op: "refresh" }]);
    // Counting by hand sends nothing, however long since the last refresh.
    await later(70_000);
    fireEvent.click(screen.getByRole("button", { name: "Prendre Article 11" }));
    expect((screen.getByRole("button", { name: "Prendre Article 11" }) as HTMLButtonElement).disabled).toBe(true);
    expect(locks()).toHaveLength(1);

    // The number field keeps the focus it was given; Enter hands it back to the scan input.
    const number = screen.getByRole("textbox", { name: "N° de suivi" });
    number.focus();
    await pause();
    expect(document.activeElement).toBe(number);
    fireEvent.keyDown(number, { key: "Enter" });
    expect(document.activeElement).toBe(scanInput());
    expect([vi.mocked(confirmTone).mock.calls.length, vi.mocked(errorTone).mock.calls.length]).toEqual([1, 1]);
    const sound = screen.getByRole("button", { name: "Son activé" });
    sound.focus();
    fireEvent.click(sound);
    expect(sound.textContent).toBe("Son coupé");
    expect(sound.getAttribute("aria-pressed")).toBe("false");
    await pause();
    expect(document.activeElement).toBe(scanInput());

    scanCode("REF-10");
    screen.getByText("AAA · 1 / 1");
    expect(locks()).toHaveLength(2);
    expect([vi.mocked(confirmTone).mock.calls.length, vi.mocked(errorTone).mock.calls.length]).toEqual([1, 1]);
    fireEvent.click(shipButton());
    await screen.findByText("Contrôle du colis BBB");
    // The render after shipping came outside act, so its effect (the timer armed again) runs in
    // the scheduler's next task: let it run before the clock moves.
    await pause();
    // Shipping arms the timer again: 300 s from now, for the order still held.
    await later(299_000);
    expect(locks()).toHaveLength(2);
    await later(1_000);
    expect(locks().at(-1)).toEqual({ ids: [2], op: "refresh" });

    fireEvent.click(screen.getByRole("button", { name: "← Quitter" }));
    await pause();
    expect(closed).toBe(1);
    expect(locks().at(-1)).toEqual({ ids: [1, 2], op: "release" });
  });
});
