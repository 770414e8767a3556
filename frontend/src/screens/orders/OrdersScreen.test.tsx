import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport, type MockHandler } from "../../api/transport";
import { OrdersScreen } from "./OrdersScreen";
import type { OrderRow } from "./rules";
import { order } from "./testOrders";
import { listAnswer } from "../../api/testLists";

const row = (id: number, over: Partial<OrderRow> = {}) => order(id, { stateId: 2, ...over });

function mount(handlers: Record<string, MockHandler> = {}) {
  const t = new MockTransport({
    report_error: () => null,
    prefs_get: () => null,
    orders_list: () => listAnswer({
      items: [row(2, { tracking: "6A1" }), row(1)],
      states: [{ id: 2, name: "Payée", color: "#0a0", paid: true, shipped: false, delivery: false, closed: false }],
      carriers: [{ id: 1, name: "Colissimo" }],
      station: "Poste 1",
      cachedAt: 1_780_000_000,
    }),
    sales_sync: () => ({ orders: 0 }),
    ...handlers,
  });
  setTransport(t);
  render(<OrdersScreen profileId="p1" />);
  return t;
}

const sales = (finishedAt: number | null, running = false, error: string | null = null) => [
  { kind: "catalog", label: "", running: false, full: false, done: 0, total: 0, startedAt: 1, finishedAt: 5, error: null },
  { kind: "sales", label: "", running, full: false, done: 0, total: 0, startedAt: 1, finishedAt, error },
];

describe("Orders screen", () => {
  it("reads the list once per opening unless the synchronisation changed the copy; a run ended elsewhere reloads once", async () => {
    const delta = (changed: number) => ({ mode: "delta", orders: 2, customers: 2, changed });
    const openings: [string, unknown, number][] = [
      ["nothing new", delta(0), 1],
      ["three orders changed", delta(3), 2],
      ["a full copy", { mode: "full", orders: 2, customers: 2, changed: 0 }, 2],
      ["no sales feed: read live", null, 1],
    ];
    for (const [what, report, reads] of openings) {
      const t = mount({ sales_sync: () => report });
      await waitFor(() => expect(t.callsOf("sales_sync")).toHaveLength(1));
      await new Promise((r) => setTimeout(r, 50));
      expect([what, t.callsOf("orders_list").length]).toEqual([what, reads]);
      cleanup();
    }
    const t = mount({ sales_sync: () => delta(0) });
    await waitFor(() => expect(t.callsOf("sales_sync")).toHaveLength(1));
    // This screen's own run ending is not another screen's.
    act(() => t.emit("activity", sales(39, true)));
    act(() => t.emit("activity", sales(39)));
    const cases: [string, unknown, number][] = [
      ["still running", sales(null, true), 1],
      ["ended with an error", sales(40, false, "échec"), 1],
      ["ended", sales(41), 2],
      ["the same end again", sales(41), 2],
      ["another end", sales(42), 3],
    ];
    for (const [what, payload, n] of cases) {
      act(() => t.emit("activity", payload));
      await waitFor(() => expect([what, t.callsOf("orders_list").length]).toEqual([what, n]));
    }
  });

  it("saves a tracking number only when it changed, and keeps a refused one on the cell", async () => {
    let ok = 0;
    const t = mount({
      order_tracking_plan: () => 7,
      bulk_apply: () => ({ actionId: 1, label: "", report: { ok, conflicts: 0, errors: 1 - ok, notSent: 0, stopped: null, problems: ok ? [] : [{ id: 1, status: "error", message: "refusé par la boutique" }] } }),
    });
    const cell = (await screen.findByRole("textbox", { name: "Suivi REF2" })) as HTMLInputElement;
    fireEvent.change(cell, { target: { value: "  6A1 " } });
    fireEvent.blur(cell);
    fireEvent.change(cell, { target: { value: "autre" } });
    fireEvent.keyDown(cell, { key: "Escape" });
    await waitFor(() => expect(cell.value).toBe("6A1"));
    fireEvent.blur(cell);
    expect(t.callsOf("order_tracking_plan")).toEqual([]);

    fireEvent.change(cell, { target: { value: " 6A2 " } });
    fireEvent.blur(cell);
    await waitFor(() => expect(cell.title).toBe("refusé par la boutique"));
    expect(cell.value).toBe(" 6A2 ");
    expect(t.callsOf("order_tracking_plan")).toEqual([{ id: 2, tracking: "6A2" }]);

    ok = 1;
    fireEvent.blur(cell);
    await waitFor(() => expect(cell.value).toBe("6A2"));
    // The failure leaves the tooltip, which shows the number again.
    expect(cell.title).toBe("6A2");
    // Written into the listing: the search finds the new number.
    fireEvent.change(screen.getByPlaceholderText("N°, client, e-mail, suivi…"), { target: { value: "6a2" } });
    await waitFor(() => expect(screen.queryByRole("textbox", { name: "Suivi REF1" })).toBeNull());
    expect(screen.getByRole("textbox", { name: "Suivi REF2" })).toBeTruthy();
  });

  it("opens an order's invoice and shows a failure to open it", async () => {
    const t = mount({
      orders_list: () => listAnswer({
        items: [row(2, { hasInvoice: true })],
        states: [],
        carriers: [],
        station: "",
        cachedAt: null,
      }),
      orders_pdf: () => {
        throw { kind: "Server", detail: "ouverture du PDF : aucune application" };
      },
    });
    fireEvent.click(await screen.findByText("REF2", { selector: "button" }).then((b) => b.closest("tr")!.cells[2]));
    const invoice = await screen.findByRole("button", { name: "Facture" });
    expect(screen.getByRole("button", { name: "BL" })).toHaveProperty("disabled", true);
    fireEvent.click(invoice);
    await screen.findByText("Erreur de la boutique : ouverture du PDF : aucune application");
    expect(t.callsOf("orders_pdf")).toEqual([{ ids: [2], kind: "invoice", mode: "open", from: null, to: null }]);
  });

  it("draws a few of 5,000 orders; the head box ticks every selectable one; the search filters all of them", async () => {
    const items = Array.from({ length: 5000 }, (_, i) => row(5000 - i, { lockedBy: i === 3 ? "Poste 2" : null }));
    mount({
      orders_list: () => listAnswer({ items, states: [], carriers: [], station: "Poste 1", cachedAt: 1_780_000_000 }),
    });
    await screen.findByText("REF5000", { selector: "button" });
    const drawn = () => document.querySelectorAll(".otable tbody tr:not(.spacer)").length;
    expect(drawn()).toBeLessThan(200);
    expect(document.querySelector(".otable table")?.getAttribute("aria-rowcount")).toBe("5001");
    fireEvent.click(screen.getByRole("checkbox", { name: "Tout sélectionner" }));
    await waitFor(() => expect(document.querySelector("[data-demo=orders-selbar] b")?.textContent).toBe("4\u202f999 sélectionnées"));
    expect((screen.getByRole("checkbox", { name: "Tout sélectionner" }) as HTMLInputElement).checked).toBe(true);

    // REF4 … REF4999: the 1,111 orders whose reference holds "4", far past the drawn rows.
    fireEvent.change(screen.getByPlaceholderText("N°, client, e-mail, suivi…"), { target: { value: "ref4" } });
    await waitFor(() => expect(document.querySelector(".otable table")?.getAttribute("aria-rowcount")).toBe(String(1111 + 1)));
    expect(drawn()).toBeLessThan(200);
    await screen.findByText("REF4999", { selector: "button" });
  });
});
