import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { COPY_FAILED } from "../../ui/clipboard";
import { PromosScreen } from "./PromosScreen";
import type { CartRule } from "./codes";
import { listAnswer } from "../../api/testLists";

const rule = (id: number, code: string, to: string, orders: number, extra: Partial<CartRule> = {}): CartRule => ({
  id,
  code,
  name: "Nom " + id,
  reductionPercent: "10.00",
  reductionAmount: "0.000000",
  freeShipping: false,
  from: "2023-01-01 00:00:00",
  to,
  orders,
  carts: 1,
  discountTotal: "12.5",
  active: true,
  remaining: 3,
  perCustomer: 1,
  ...extra,
});

const CODES = [
  rule(1, "bienvenue", "0000-00-00 00:00:00", 3),
  rule(2, "", "2023-12-31 23:59:59", 0, { name: "Automatique", active: false }),
  rule(3, "VIEUX", "2023-12-31 23:59:59", 1),
  rule(4, "ETE", "2024-01-01 00:00:00", 0),
];

const USAGE = {
  orders: [
    { id: 71, reference: "REF71", date: "2026-06-01 10:05:00", customer: "Léa Roux", customerId: 4, email: "lea@x.test", stateId: 2, totalPaid: "30.00", discount: "3.00" },
    { id: 72, reference: "REF72", date: "2026-06-02 10:05:00", customer: "Léa Roux", customerId: 4, email: "lea@x.test", stateId: 99, totalPaid: "12.50", discount: "1.25" },
  ],
  carts: [
    { id: 501, date: "2026-06-03 08:00:00", customer: "", customerId: null, email: "", products: 2, orderId: null },
    { id: 502, date: "2026-06-03 09:00:00", customer: "Léa Roux", customerId: 4, email: "lea@x.test", products: 1, orderId: 72 },
  ],
};

const STATES = [{ id: 2, name: "Paiement accepté", color: "#32cd32", paid: true, shipped: false, delivery: false, closed: false }];

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const t = new MockTransport({
    report_error: () => null,
    promos_overview: () => ({ campaigns: [], groups: [], countries: [] }),
    cart_rules: (a) => (a.id === null ? { items: CODES } : USAGE),
    orders_list: () => listAnswer({ items: [], states: STATES, carriers: [], station: "", cachedAt: null }),
    order_detail: () => ({ order: { id: 72, reference: "REF72" }, lines: [], station: "" }),
    customer_detail: () => ({ id: 4, firstname: "Léa", lastname: "Roux", email: "lea@x.test", orders: [] }),
    save_export: () => "/home/u/Downloads/Kelvaro/x.csv",
    ...handlers,
  });
  setTransport(t);
  render(<PromosScreen profileId="p1" onNewCampaign={() => {}} />);
  fireEvent.click(screen.getByRole("tab", { name: "Codes promo" }));
  return t;
}

const list = () => screen.getByRole("region", { name: "Codes promo" });
const usageCard = () => screen.getByRole("region", { name: "Utilisations du code" });
const rowOf = (text: string) => within(list()).getByText(text).closest("tr")!;

// The fixtures' dates are of this year: written without it.
beforeEach(() => vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 11, 16, 12) }));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("promo codes tab", () => {
  it("lists the codes, counts the expired ones no order used, searches, and shows a chosen code's usage", async () => {
    const t = mount();
    await within(list()).findByText("bienvenue");
    expect([...rowOf("bienvenue").cells].map((c) => c.textContent)).toEqual(["bienvenue", "Nom 1", "−10 %", "01/01/2023 → …", "3", "1", "12,50 €"]);
    expect(rowOf("(automatique)").className).toBe("off");
    const purge = within(list()).getByRole("button", { name: /^Supprimer les périmés non utilisés/ }) as HTMLButtonElement;
    expect([purge.textContent, purge.disabled]).toEqual(["Supprimer les périmés non utilisés (2)…", false]);

    const search = within(list()).getByRole("textbox", { name: "Rechercher un code" });
    fireEvent.change(search, { target: { value: " BIEN" } });
    expect(list().querySelectorAll("tbody tr").length).toBe(1);
    fireEvent.change(search, { target: { value: "zzz" } });
    within(list()).getByText("Aucun code promo.");
    fireEvent.change(search, { target: { value: "" } });

    fireEvent.click(rowOf("bienvenue"));
    expect(rowOf("bienvenue").className).toBe("sel");
    const card = usageCard();
    within(card).getByText("−10 % · 3 restants · 1 par client");
    within(card).getByRole("tab", { name: "Commandes (…)" });
    await within(card).findByRole("tab", { name: "Commandes (2)" });
    const row = within(card).getByText("REF72").closest("tr")!;
    expect([...row.cells].map((c) => c.textContent)).toEqual(["REF72", "02/06 10:05", "Léa Roux", "lea@x.test", "?", "12,50 €", "−1,25 €"]);
    await within(card).findByText("Paiement accepté");
    fireEvent.click(within(card).getByRole("tab", { name: "Paniers (2, dont 1 abandonné)" }));
    const visitor = within(card).getByText("n° 501").closest("tr")!;
    expect([...visitor.cells].map((c) => c.textContent)).toEqual(["n° 501", "03/06 08:00", "Visiteur", "", "2", "Abandonné"]);

    // Choosing another code reads it; the order states are read once.
    fireEvent.click(rowOf("VIEUX"));
    await waitFor(() => expect(t.callsOf("cart_rules")).toEqual([{ id: null }, { id: 1 }, { id: 3 }]));
    expect(t.callsOf("orders_list").length).toBe(1);
    expect(t.callsOf("orders_list")[0].since).toMatch(/^\d{4}-\d\d-\d\d$/);
  });

  it("counts a copy only once the clipboard took it, and offers the addresses when it refuses", async () => {
    let release: () => void = () => {};
    let refuse = false;
    const writeText = vi.fn(() => {
      if (refuse) return Promise.reject(new DOMException("refusé", "NotAllowedError"));
      return new Promise<void>((r) => (release = r));
    });
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    mount();
    fireEvent.click(await within(list()).findByText("bienvenue"));
    const copy = await within(usageCard()).findByRole("button", { name: "Copier les e-mails" });
    await waitFor(() => expect((copy as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(copy);
    expect(writeText).toHaveBeenCalledWith("lea@x.test");
    expect(copy.textContent).toBe("Copier les e-mails");
    release();
    await waitFor(() => expect(copy.textContent).toBe("1 e-mail copié"));

    refuse = true;
    fireEvent.click(copy);
    const alert = await within(usageCard()).findByRole("alert");
    expect([alert.textContent, alert.className]).toEqual([COPY_FAILED, "alert warn"]);
    expect((within(usageCard()).getByRole("textbox", { name: "Texte à copier" }) as HTMLTextAreaElement).value).toBe("lea@x.test");
    expect(copy.textContent).toBe("Copier les e-mails");
  });

  it("opens the order from its row and the customer from its name alone; exports the usage", async () => {
    const t = mount();
    fireEvent.click(await within(list()).findByText("ETE"));
    const card = usageCard();
    await within(card).findByRole("tab", { name: "Commandes (2)" });
    fireEvent.click(within(card).getAllByRole("button", { name: "Léa Roux" })[0]);
    await screen.findByRole("dialog", { name: "Léa Roux" });
    expect(screen.queryByRole("dialog", { name: /^Commande/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    fireEvent.click(within(card).getByText("REF71").closest("tr")!);
    await screen.findByRole("dialog", { name: "Commande REF72" });
    expect(t.callsOf("order_detail")).toEqual([{ id: 71 }]);
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));

    fireEvent.click(within(card).getByRole("button", { name: "Exporter CSV" }));
    await within(card).findByText("Enregistré : /home/u/Downloads/Kelvaro/x.csv");
    const [saved] = t.callsOf("save_export");
    expect(saved.name).toBe("code-ETE-utilisations.csv");
    expect(String(saved.content).split("\r\n")[1]).toBe("Commande;REF71;2026-06-01 10:05:00;Léa Roux;lea@x.test;30,00;3,00;REF71");
  });

  it("purges after a preview: the list offered, then the outcome, the list read again and the choice forgotten", async () => {
    const t = mount({
      cart_rules_purge_preview: () => ({
        planId: 12,
        label: "Suppression de 2 codes promo périmés non utilisés",
        lines: [
          { id: 2, code: "", name: "Automatique", to: "2023-12-31 23:59:59", carts: 1 },
          { id: 4, code: "ETE", name: "Nom 4", to: "2024-01-01 00:00:00", carts: 0 },
        ],
      }),
      bulk_apply: () => ({ actionId: 3, label: "x", report: { ok: 1, conflicts: 1, errors: 0, notSent: 0, stopped: null, problems: [] } }),
    });
    fireEvent.click(await within(list()).findByText("ETE"));
    fireEvent.click(within(list()).getByRole("button", { name: /^Supprimer les périmés/ }));
    const dialog = screen.getByRole("dialog", { name: "Supprimer les codes périmés non utilisés" });
    const go = await within(dialog).findByRole("button", { name: "Supprimer 2 codes" });
    expect(t.callsOf("cart_rules_purge_preview")[0].nowLocal).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    expect([...within(dialog).getByText("(automatique)").closest("tr")!.cells].map((c) => c.textContent)).toEqual(["(automatique)", "Automatique", "31/12/2023", "1"]);

    fireEvent.click(within(dialog).getByRole("button", { name: "Exporter la liste (CSV)" }));
    await within(dialog).findByText(/^Enregistré : /);
    const [saved] = t.callsOf("save_export");
    expect(saved.name).toMatch(/^codes-promo-perimes-\d{4}-\d\d-\d\d\.csv$/);
    expect(saved.content).toBe("Id;Code;Nom;Fin de validité;Paniers\r\n2;;Automatique;2023-12-31 23:59:59;1\r\n4;ETE;Nom 4;2024-01-01 00:00:00;0\r\n");

    fireEvent.click(go);
    await within(dialog).findByText("1 code supprimé · 1 conservé (utilisé ou encore valide)");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 12 }]);
    await waitFor(() => expect(t.callsOf("cart_rules").filter((a) => a.id === null).length).toBe(2));
    expect(screen.queryByRole("region", { name: "Utilisations du code" })).toBeNull();
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["✕", "Ouvrir le dossier", "Fermer"]);
    fireEvent.click(within(dialog).getByText("Fermer"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a failed read in its card and keeps the tab usable", async () => {
    let fail = true;
    mount({
      cart_rules: (a) => {
        if (fail) throw { kind: "Network", detail: "délai dépassé" };
        return a.id === null ? { items: CODES } : USAGE;
      },
    });
    await within(list()).findByText("Boutique injoignable : délai dépassé");
    expect((within(list()).getByRole("button", { name: /^Supprimer les périmés/ }) as HTMLButtonElement).disabled).toBe(true);
    fail = false;
    fireEvent.click(within(list()).getByRole("button", { name: "Actualiser" }));
    await within(list()).findByText("bienvenue");
    expect(within(list()).queryByText(/^Boutique injoignable/)).toBeNull();
  });
});
