import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { ReportsScreen } from "./ReportsScreen";
import type { SalesReport, SalesRow } from "./SalesTab";
import type { StockRow } from "./StockTab";

const row = (key: string, label: string, orders: number, revenue: number): SalesRow => ({ key, label, orders, revenue });

function sales(extra: Partial<SalesReport> = {}): SalesReport {
  return {
    orders: 4,
    revenue: 200,
    customers: 3,
    byDay: [row("2024-01-02", "2024-01-02", 4, 200)],
    byPayment: [row("", "", 1, 50), row("Carte", "Carte", 3, 150)],
    byCountry: [row("FR", "FR", 4, 200)],
    byCarrier: [row("2", "", 3, 150), row("7", "", 1, 50)],
    byState: [row("2", "", 4, 200), row("9", "", 1, 0)],
    topCustomers: [row("41", " ", 1, 50), row("42", "Jeanne Dupont", 3, 150)],
    states: [{ id: 2, name: "Paiement accepté", color: "#32CD32" }],
    carriers: [{ id: 2, name: "Colissimo" }],
    cachedAt: null,
    ...extra,
  };
}

const stockRow = (label: string, extra: Partial<StockRow> = {}): StockRow => ({
  label,
  products: 10,
  active: 8,
  units: 120,
  valueCost: 1000,
  valueRetail: 2500.5,
  outOfStock: 0,
  negative: 0,
  noCost: 0,
  ...extra,
});

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>, canAccounting = true) {
  const t = new MockTransport({ report_error: () => null, ...handlers });
  setTransport(t);
  render(<ReportsScreen canAccounting={canAccounting} accountingHint="Mettez à jour le module" />);
  return t;
}

const card = (title: string) => screen.getByText(title, { selector: "b" }).closest(".card") as HTMLElement;
const rows = (el: HTMLElement) =>
  [...el.querySelectorAll("tbody tr")].map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent));

describe("Rapports screen", () => {
  it("names states and carriers, fills in empty labels and shares the revenue", async () => {
    mount({ report_sales: () => sales() });
    await screen.findByText("Par transporteur");
    expect(rows(card("Par statut (toutes les commandes)"))).toEqual([
      [" Paiement accepté", "4", "200,00 €"],
      [" #9", "1", "0,00 €"],
    ]);
    expect(rows(card("Par moyen de paiement"))).toEqual([
      ["—", "1", "50,00 €", "25 %"],
      ["Carte", "3", "150,00 €", "75 %"],
    ]);
    expect(rows(card("Par transporteur"))).toEqual([
      ["Colissimo", "3", "150,00 €", "75 %"],
      ["#7", "1", "50,00 €", "25 %"],
    ]);
    expect(rows(card("Meilleurs clients"))).toEqual([
      ["#41", "1", "50,00 €"],
      ["Jeanne Dupont", "3", "150,00 €"],
    ]);
    expect([...document.querySelectorAll(".kpi")].map((k) => k.textContent)).toEqual([
      "Chiffre d'affaires TTC200,00 €",
      "Commandes4",
      "Panier moyen TTC50,00 €",
      "Clients3",
    ]);
  });

  it("shows dashes without orders, and keeps the last report under a refusal", async () => {
    let fail = false;
    const t = mount({
      report_sales: () => {
        if (fail) throw { kind: "Validation", detail: "rapport indisponible : ouvrez d'abord Commandes" };
        return sales({ orders: 0, revenue: 0, customers: 0, byDay: [], byCarrier: [], byCountry: [], byState: [] });
      },
    });
    await screen.findByText("Par transporteur");
    expect(screen.getByText("Panier moyen TTC").nextSibling?.textContent).toBe("—");
    expect(rows(card("Par moyen de paiement")).map((r) => r[3])).toEqual(["—", "—"]);
    expect(within(card("Par transporteur")).getByText("Aucune commande sur la période.")).toBeTruthy();
    // An empty date changes nothing; a new period asks again.
    const from = screen.getByLabelText("Du") as HTMLInputElement;
    const before = from.value;
    fireEvent.change(from, { target: { value: "" } });
    expect(from.value).toBe(before);
    fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Année dernière" }));
    await screen.findByText("Données invalides : rapport indisponible : ouvrez d'abord Commandes");
    expect(screen.getByText("Par transporteur")).toBeTruthy();
    expect(t.callsOf("report_sales").length).toBe(2);
  });

  it("shows the stock figures with their notes, muting zero counts", async () => {
    mount({
      report_sales: () => sales(),
      report_stock: () => ({
        total: stockRow("", { products: 1500, active: 1200, noCost: 0, negative: 2, outOfStock: 5 }),
        byCategory: [stockRow("", { outOfStock: 3 }), stockRow("Robes", { noCost: 1 })],
      }),
    });
    fireEvent.click(screen.getByRole("tab", { name: "Stock" }));
    await screen.findByText("Par catégorie par défaut");
    expect([...document.querySelectorAll(".kpi")].map((k) => [...k.children].map((c) => c.textContent))).toEqual([
      ["Valeur du stock au prix d'achat HT", "1\u202f000,00 €"],
      ["Valeur au prix de vente HT", "2\u202f500,50 €"],
      ["Unités en stock", "120", "1\u202f500 produits, 1\u202f200 actifs"],
      ["Ruptures (produits actifs)", "5", "dont 2 en stock négatif"],
    ]);
    const table = card("Par catégorie par défaut");
    expect(rows(table)).toEqual([
      ["—", "10", "120", "1\u202f000,00 €", "2\u202f500,50 €", "3", "0"],
      ["Robes", "10", "120", "1\u202f000,00 €", "2\u202f500,50 €", "0", "1"],
    ]);
    expect(table.querySelectorAll("tbody .muted").length).toBe(2);
  });

  it("greys the accounting tab without the capability", async () => {
    mount({ report_sales: () => sales() }, false);
    const tab = screen.getByRole("tab", { name: "Comptabilité" }) as HTMLButtonElement;
    expect([tab.disabled, tab.title]).toEqual([true, "Mettez à jour le module"]);
    await waitFor(() => expect(screen.getByText("Par transporteur")).toBeTruthy());
  });
});
