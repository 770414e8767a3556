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
    fireEvent.blur(from);
    expect(from.value).toBe(before);
    expect(before).toMatch(/^\d\d\/\d\d\/\d{4}$/);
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

  it("checks the previewed journals and exports them for what is on screen", async () => {
    const entry = (piece: string, account: string, debit: string, credit: string, journal = "VT") => ({
      journal,
      date: "2024-01-15",
      piece,
      account,
      accountLabel: "Compte " + account,
      aux: "",
      auxLabel: "",
      label: "Facture " + piece,
      debit,
      credit,
    });
    const summary = (entries: ReturnType<typeof entry>[], debit: string, credit: string, extra = {}) => ({
      entries,
      pieces: new Set(entries.map((e) => e.piece)).size,
      byRate: [{ rate: "5.5", base: "1000", tax: "55" }],
      totalDebit: debit,
      totalCredit: credit,
      rounded: 0,
      anomalies: [],
      ...extra,
    });
    let answer = {
      invoices: 0,
      slips: 0,
      payments: 2,
      sales: summary([entry("FA1", "411000", "13.00", "0"), entry("FA1", "706200", "0.00", "12.00")], "13.00", "12.0", {
        rounded: 2,
        anomalies: ["pièce FA1 : débit 13.00 ≠ crédit 12.00"],
      }),
      bank: summary([entry("TX1", "512000", "12.00", "0", "BQ")], "12.00", "12"),
    };
    let fail: string | null = null;
    const t = mount({
      accounting_settings: () => ({ salesJournal: "VT", siren: "", customerAux: true, salesByRate: [], vatByRate: [], paymentAccounts: [] }),
      accounting_preview: () => {
        if (fail) throw { kind: "Validation", detail: fail };
        return answer;
      },
      accounting_export: (a) => {
        if (a.what === "sales") throw { kind: "Validation", detail: "journal déséquilibré" };
        return "/tmp/Kelvaro/Comptabilité/encaissements.csv";
      },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Comptabilité" }));
    await screen.findByText("Ventilation (factures − avoirs)");
    const figures = () => [...document.querySelectorAll(".kpi")].map((k) => [k.className, ...[...k.children].map((c) => c.textContent)]);
    expect(figures()).toEqual([
      ["kpi", "Factures", "0"],
      ["kpi", "Avoirs", "0"],
      ["kpi", "Règlements", "2"],
      ["kpi err", "Journal des ventes", "Déséquilibré"],
    ]);
    expect(screen.getByText("pièce FA1 : débit 13.00 ≠ crédit 12.00")).toBeTruthy();
    expect(screen.getByText("2 écarts d'arrondi (≤ 0,05 €) soldés sur les comptes d'arrondi.")).toBeTruthy();
    expect(rows(screen.getByText("Ventilation (factures − avoirs)").closest(".card") as HTMLElement)).toEqual([["5,5 %", "1 000,00", "55,00"]]);
    const entries = () => document.querySelector(".compta-entries table") as HTMLElement;
    expect(rows(entries())).toEqual([
      ["VT", "15/01/2024", "FA1", "411000", "", "Facture FA1", "13,00", ""],
      ["VT", "15/01/2024", "FA1", "706200", "", "Facture FA1", "", "12,00"],
    ]);
    expect([...entries().querySelectorAll("tbody tr")].map((tr) => tr.className)).toEqual(["first", ""]);
    expect(entries().querySelector("tfoot")!.textContent).toBe("Totaux13,0012,00");
    // Payments only: the payments journal alone can be exported.
    const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
    const exports = ["Journal des ventes", "Journal des encaissements", "État des factures et avoirs (CSV)"];
    expect(exports.map((n) => button(n).disabled)).toEqual([true, false, true]);
    // The other view changes the fourth figure only.
    fireEvent.click(button("Encaissements (1)"));
    expect(figures()[3]).toEqual(["kpi ok", "Encaissements", "Équilibré"]);
    expect(figures().slice(0, 3).map((f) => f[2])).toEqual(["0", "0", "2"]);
    expect(screen.getByText("pièce FA1 : débit 13.00 ≠ crédit 12.00")).toBeTruthy();
    expect(rows(entries())[0][0]).toBe("BQ");

    fireEvent.click(button("Journal des encaissements"));
    await screen.findByText("Fichier écrit : /tmp/Kelvaro/Comptabilité/encaissements.csv");
    expect(t.callsOf("accounting_export")[0]).toMatchObject({ format: "fec", what: "payments" });
    // A refused export clears the shown path.
    answer = { ...answer, invoices: 1 };
    fireEvent.click(screen.getByRole("button", { name: "Sage" }));
    fireEvent.click(screen.getByRole("button", { name: "Ce mois" }));
    await waitFor(() => expect(button("Journal des ventes").disabled).toBe(false));
    fireEvent.click(button("Journal des ventes"));
    await screen.findByText("Données invalides : journal déséquilibré");
    expect(screen.queryByText(/^Fichier écrit/)).toBeNull();
    expect(t.callsOf("accounting_export")[1]).toMatchObject({ format: "sage", what: "sales" });
    // A failed preview leaves nothing of the last one on screen.
    fail = "période invalide";
    fireEvent.click(screen.getByRole("button", { name: "Trimestre dernier" }));
    await screen.findByText("Données invalides : période invalide");
    expect(document.querySelectorAll(".kpi").length).toBe(0);
  });

  it("saves the edited chart of accounts, and says why when it cannot", async () => {
    let refuse = false;
    const t = mount({
      accounting_settings: () => ({ salesJournal: "VT", siren: "", customerAux: true, salesByRate: [{ rate: "20", account: "706200" }], vatByRate: [], paymentAccounts: [] }),
      accounting_preview: () => new Promise(() => {}),
      accounting_settings_save: () => {
        if (refuse) throw { kind: "Server", detail: "disque plein" };
        return null;
      },
    });
    fireEvent.click(screen.getByRole("tab", { name: "Comptabilité" }));
    fireEvent.click(await screen.findByRole("button", { name: "Plan de comptes" }));
    fireEvent.change(screen.getByLabelText("Journal des ventes"), { target: { value: "VE" } });
    const sales = within(screen.getByRole("group", { name: "Ventes par taux de TVA" }));
    fireEvent.click(sales.getByRole("button", { name: "+ Taux" }));
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.change(sales.getAllByLabelText("Taux %")[1], { target: { value: "5.5" } });
    fireEvent.click(sales.getAllByRole("button", { name: "Retirer" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer le plan de comptes" }));
    await waitFor(() => expect(t.callsOf("accounting_settings_save").length).toBe(1));
    expect(t.callsOf("accounting_settings_save")[0].settings).toEqual({
      salesJournal: "VE",
      siren: "",
      customerAux: false,
      salesByRate: [{ rate: "5.5", account: "" }],
      vatByRate: [],
      paymentAccounts: [],
    });
    refuse = true;
    // The button is off while a save runs: the second click waits for the first to end.
    const saveButton = screen.getByRole("button", { name: "Enregistrer le plan de comptes" }) as HTMLButtonElement;
    await waitFor(() => expect(saveButton.disabled).toBe(false));
    fireEvent.click(saveButton);
    await screen.findByText("Erreur de la boutique : disque plein");
  });
});

