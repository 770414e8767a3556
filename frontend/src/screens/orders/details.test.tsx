import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport, type MockHandler } from "../../api/transport";
import { COPY_FAILED } from "../../ui/clipboard";
import { CustomerDetailPanel } from "./CustomerDetail";
import { OrderDetailPanel } from "./OrderDetail";
import type { OrderState } from "./rules";

const STATES: OrderState[] = [{ id: 2, name: "Paiement accepté", color: "#0a0", paid: true, shipped: false, delivery: false, closed: false }];

function mount(handlers: Record<string, MockHandler>) {
  const t = new MockTransport({ report_error: () => null, prefs_get: () => null, ...handlers });
  setTransport(t);
  return t;
}

// The fixtures' dates are of this year: written without it.
beforeEach(() => vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 11, 16, 12) }));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("Order detail panel", () => {
  it("reads only the members it knows, shows shop texts as text and hands a document to the viewer", async () => {
    let pdfFails = true;
    const t = mount({
      order_detail: () => ({
        order: { id: 7, reference: "<b>REF7</b>", date: "2026-06-09 10:05:00", stateId: 2, totalPaid: "24.5", payment: "Chèque", lockedBy: "Poste 2" },
        station: "Poste 1",
        lines: [{ reference: "R1", name: "Tasse", quantity: 3, unitPrice: "2.5", stock: -1, location: "" }, "pas une ligne"],
        totals: { products: "7.5", discounts: "0", wrapping: "1.5", shipping: "4", paidTaxExcl: "20", paid: "24.5", paidReal: "10" },
        messages: [{ from: "Anne", text: "<script>x</script>", private: true, employee: 0, date: "2026-06-09 11:00:00" }],
        delivery: { name: "Anne Martin", lines: ["1 rue Haute", 69001], vatNumber: "FR1" },
        invoice: "",
        documents: [{ type: "invoice", number: "FA000012", amount: "24.5" }],
        payments: null,
      }),
      orders_pdf: () => {
        if (pdfFails) throw { kind: "Server", detail: "ouverture du PDF : aucune application" };
        return { path: "/tmp/f.pdf", files: 1, missing: [] };
      },
    });
    render(<OrderDetailPanel id={7} profileId="p1" states={STATES} onClose={() => {}} onChanged={() => {}} />);
    const dlg = await screen.findByRole("dialog", { name: "Commande <b>REF7</b>" });
    within(dlg).getByText("n° 7 · 09/06 10:05 · 24,50 € TTC · Chèque · 🔒 en préparation sur Poste 2");
    expect((within(dlg).getByRole("button", { name: "Statut…" }) as HTMLButtonElement).disabled).toBe(true);
    within(dlg).getByText("<script>x</script>");
    within(dlg).getByText("Anne · 09/06 11:00 · privé");
    within(dlg).getByText("Aucun paiement enregistré");
    expect(within(dlg).queryByText("Réductions")).toBeNull();
    within(dlg).getByText("Emballage cadeau");
    expect(within(dlg).getByText("Payé").className).toBe("warn-t");
    expect(within(dlg).getByText("-1").className).toBe("num neg");
    within(dlg).getByText("7,50 €", { selector: "td" });
    within(dlg).getByText("Livraison", { selector: "b" });
    within(dlg).getByText("TVA FR1");
    expect(within(dlg).queryByText("Facturation")).toBeNull();

    fireEvent.click(within(dlg).getByRole("button", { name: "PDF" }));
    await within(dlg).findByText("Erreur de la boutique : ouverture du PDF : aucune application");
    pdfFails = false;
    fireEvent.click(within(dlg).getByRole("button", { name: "PDF" }));
    await waitFor(() => expect(within(dlg).queryByText(/ouverture du PDF/)).toBeNull());
    expect(t.callsOf("orders_pdf")).toEqual([
      { ids: [7], kind: "invoice", mode: "open", from: null, to: null },
      { ids: [7], kind: "invoice", mode: "open", from: null, to: null },
    ]);
  });

  it("keeps what it read when a later read fails", async () => {
    let fail = false;
    mount({
      order_detail: () => {
        if (fail) throw { kind: "Network", detail: "délai dépassé" };
        return { order: { id: 3, reference: "REF3", lockedBy: null }, station: "" };
      },
    });
    render(<OrderDetailPanel id={3} profileId="p1" states={STATES} onClose={() => {}} onChanged={() => {}} />);
    const dlg = await screen.findByRole("dialog", { name: "Commande REF3" });
    expect((within(dlg).getByRole("button", { name: "Statut…" }) as HTMLButtonElement).disabled).toBe(false);
    within(dlg).getByText("Aucun document (facture et BL créés selon le statut)");
    fail = true;
    fireEvent.click(within(dlg).getByRole("button", { name: "Actualiser" }));
    await within(dlg).findByText("Boutique injoignable : délai dépassé");
    within(dlg).getByText("Pas de suivi");
  });
});

describe("Customer detail panel", () => {
  const customer = {
    id: 4,
    firstname: "Léa",
    lastname: "Roux",
    email: "lea@example.org",
    since: "",
    guest: true,
    validOrders: 0,
    totalSpent: "0",
    lastOrder: "0000-00-00 00:00:00",
    birthday: "0000-00-00",
    orders: [{ id: 9, reference: "REF9", date: "2026-06-09 10:00:00", stateId: 1, totalPaid: "5", valid: false }],
    groups: [
      { id: 3, name: "Client" },
      { id: 5, name: "Pro" },
    ],
    defaultGroupId: 3,
  };

  it("shows a customer without valid orders and opens one of its orders", async () => {
    mount({ customer_detail: () => customer });
    const open = vi.fn();
    render(<CustomerDetailPanel id={4} states={STATES} onClose={() => {}} onOpenOrder={open} />);
    const dlg = await screen.findByRole("dialog", { name: "Léa Roux" });
    within(dlg).getByText("lea@example.org · client n° 4 depuis le — · invité");
    within(dlg).getByText("— €");
    within(dlg).getByText("—", { selector: ".kpi div" });
    expect(within(dlg).queryByText(/^Né\(e\) le/)).toBeNull();
    expect(within(dlg).getByText("Client").title).toBe("Groupe par défaut");
    expect(within(dlg).getByText("Pro").title).toBe("");
    const row = within(dlg).getByTitle("Ouvrir la commande");
    expect(row.className).toBe("off");
    fireEvent.click(row);
    expect(open).toHaveBeenCalledWith(9);
  });

  it("copies the e-mail, or offers it selected when the clipboard refuses", async () => {
    mount({ customer_detail: () => customer });
    let refuse = true;
    const writeText = vi.fn(async () => {
      if (refuse) throw new DOMException("refusé", "NotAllowedError");
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    render(<CustomerDetailPanel id={4} states={STATES} onClose={() => {}} onOpenOrder={() => {}} />);
    const copy = await screen.findByRole("button", { name: "Copier l'e-mail" });
    fireEvent.click(copy);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(COPY_FAILED);
    expect(alert.className).toBe("alert warn");
    const area = screen.getByRole("textbox", { name: "Texte à copier" }) as HTMLTextAreaElement;
    expect([area.value, area.readOnly, area.selectionStart, area.selectionEnd]).toEqual(["lea@example.org", true, 0, 15]);
    refuse = false;
    fireEvent.click(copy);
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(writeText).toHaveBeenCalledTimes(2);
    expect(writeText).toHaveBeenLastCalledWith("lea@example.org");
  });
});

describe("side panels and Escape", () => {
  it("closes the topmost panel only, and leaves a dialog opened from the order panel to itself", async () => {
    mount({
      order_detail: () => ({ order: { id: 7, reference: "REF7", date: "", stateId: 2, totalPaid: "1", payment: "", lockedBy: "" }, station: "Poste 1", lines: [], totals: {}, messages: [], delivery: null, invoice: null, documents: [], payments: [] }),
      customer_detail: () => ({ id: 3, firstname: "Anne", lastname: "Martin", email: "a@b.c", orders: [], addresses: [] }),
    });
    const closed: string[] = [];
    const { rerender } = render(
      <>
        <OrderDetailPanel id={7} profileId="p1" states={STATES} onClose={() => closed.push("order")} onChanged={() => {}} />
        <CustomerDetailPanel id={3} states={STATES} onClose={() => closed.push("customer")} onOpenOrder={() => {}} />
      </>,
    );
    await screen.findByRole("dialog", { name: "Commande REF7" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["customer"]);
    rerender(<OrderDetailPanel id={7} profileId="p1" states={STATES} onClose={() => closed.push("order")} onChanged={() => {}} />);
    fireEvent.keyDown(window, { key: "Enter" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["customer", "order"]);
    // The state dialog is above the panel: Escape does not close the panel under it.
    fireEvent.click(await screen.findByRole("button", { name: "Statut…" }));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(closed).toEqual(["customer", "order"]);
  });
});

