// End-to-end runs of the Rapports screen against the fake shop: the sales report before
// and after the first copy of the orders, its periods on a fixed page clock, the chart,
// the stock report, and the accounting tab's presets, previews, chart of accounts and exports.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { api, ctl, follow, OPEN, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "activity_overview", "sales_sync", "report_sales", "report_stock"];
const ACCOUNTING = [...OPEN, "accounting_settings", "accounting_settings_save", "accounting_preview", "accounting_export"];

// Half past midnight in Paris, where the UTC date is still the day before.
const JAN_15 = new Date("2024-01-15T00:30:00+01:00");

export function register({ test, fakeShop, openShop, shots, page: current, bridge }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  let shop = null;
  let seen = null;

  /** One shop for the group, opened once, on a page clock that starts on 15 January. */
  async function shell() {
    const page = current();
    if (!shop) {
      await page.clock.install({ time: JAN_15 });
      shop = await fakeShop(["--products", "200", "--orders", "600", "--latency", "0", "--seed", "62"]);
      await openShop(shop, "Boutique rapports");
      seen = follow(page);
    }
    return page;
  }

  async function reportsTab(page, key) {
    await page.locator('[data-demo="nav-rapports"]').click();
    await page.locator(`[data-demo="reports-tab"][data-value="${key}"]`).click();
  }

  // The fields show JJ/MM/AAAA; the periods are compared as the commands take them.
  const iso = (fr) => fr.replace(/^(\d\d)\/(\d\d)\/(\d{4})$/, "$3-$2-$1");
  const dates = async (page) => [iso(await page.getByLabel("Du", { exact: true }).inputValue()), iso(await page.getByLabel("au", { exact: true }).inputValue())];
  const kpis = (page) => page.locator(".kpi").evaluateAll((ks) => ks.map((k) => [...k.children].map((c) => c.textContent)));
  const euro = (n) => n.toLocaleString("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " €";
  const count = (n) => n.toLocaleString("fr-FR");

  /** The period is set on screen and its report is the one shown. */
  async function shownPeriod(page, from, to) {
    await until(async () => (await dates(page)).join() === from + "," + to, "la période " + from + " – " + to);
    await until(() => seen.of("report_sales").some((r) => r.args.from === from && r.args.to === to), "report_sales " + from);
    const answer = await bridge("report_sales", { from, to });
    await page.locator(".kpi", { hasText: "Commandes" }).getByText(count(answer.orders), { exact: true }).waitFor();
    await page.locator(".kpi", { hasText: "Chiffre d'affaires TTC" }).getByText(euro(answer.revenue), { exact: true }).waitFor();
    return answer;
  }

  test("sales: refused before the first copy of the orders, shown once the activity centre has copied them", NEEDS, async () => {
    const page = await shell();
    await reportsTab(page, "sales");
    await page
      .locator(".reports .alert.err", {
        hasText: "rapport indisponible : ouvrez d'abord Commandes pour copier les commandes en local (module vrkbridge 0.16 ou plus)",
      })
      .waitFor();
    assert.equal(await page.locator(".kpi").count(), 0);
    await page.locator('[data-demo="sync-center"]').click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.locator('[data-demo="sc-sales-sync"]').click();
    await page.locator(".reports .kpi").first().waitFor({ timeout: 60_000 });
    await page.locator('[data-demo="sync-center"]').click();
    assert.equal(await page.locator(".reports .alert.err").count(), 0);
    await page.locator(".reports", { hasText: /Commandes synchronisées le \d\d\/\d\d\/\d{4} \d\d:\d\d/ }).waitFor();
  });

  test("sales: the periods follow the local date on the page clock", NEEDS, async () => {
    const page = await shell();
    await reportsTab(page, "stock");
    await reportsTab(page, "sales");
    const period = page.getByRole("group", { name: "Période" });
    const on = () => period.locator("button.on").allInnerTexts();
    await shownPeriod(page, "2024-01-01", "2024-01-15");
    // In January this month and this year are the same period: both are marked.
    assert.deepEqual(await on(), ["Ce mois", "Cette année"]);
    const cases = [
      ["Mois dernier", "2023-12-01", "2023-12-31", ["Mois dernier"]],
      ["30 derniers jours", "2023-12-17", "2024-01-15", ["30 derniers jours"]],
      ["Année dernière", "2023-01-01", "2023-12-31", ["Année dernière"]],
      ["Cette année", "2024-01-01", "2024-01-15", ["Ce mois", "Cette année"]],
    ];
    for (const [label, from, to, marked] of cases) {
      await period.getByRole("button", { name: label }).click();
      await shownPeriod(page, from, to);
      assert.deepEqual(await on(), marked);
    }
    // "30 derniers jours" spans 30 days, today included.
    assert.equal((Date.parse("2024-01-15") - Date.parse("2023-12-17")) / 86_400_000 + 1, 30);
  });

  test("sales: 62 days are drawn by day, 63 by month, with the report's figures", NEEDS, async () => {
    const page = await shell();
    await reportsTab(page, "sales");
    await page.getByLabel("Du", { exact: true }).fill("2024-01-01");
    await page.getByLabel("au", { exact: true }).fill("2024-03-02");
    const answer = await shownPeriod(page, "2024-01-01", "2024-03-02");
    await page.getByText("Chiffre d'affaires TTC par jour").waitFor();
    const slots = page.locator(".bars .bars-slot");
    assert.equal(await slots.count(), 62);
    const labels = await page.locator(".bars .bars-slot text").allTextContents();
    assert.deepEqual(labels, ["01/01", "07/01", "13/01", "19/01", "25/01", "31/01", "06/02", "12/02", "18/02", "24/02", "01/03"]);
    assert.equal(await page.locator(".kpi", { hasText: "Clients" }).locator("div").nth(1).innerText(), count(answer.customers));
    // The bars stand for the report's days: hovering the first day with sales shows its revenue.
    assert.ok(answer.byDay.length > 0);
    const day = answer.byDay[0];
    const index = (Date.parse(day.key) - Date.parse("2024-01-01")) / 86_400_000;
    await slots.nth(index).hover();
    await page.locator(".bars-tip").getByText(day.key.slice(8, 10) + "/" + day.key.slice(5, 7) + " · " + euro(day.revenue)).waitFor();
    assert.equal(await slots.nth(index).locator(".bars-bar.on").count(), 2);
    await page.screenshot({ path: join(shots, "reports-sales.png") });
    await page.mouse.move(5, 5);
    await page.locator(".bars-tip").waitFor({ state: "detached" });

    await page.getByLabel("au", { exact: true }).fill("2024-03-03");
    await shownPeriod(page, "2024-01-01", "2024-03-03");
    await page.getByText("Chiffre d'affaires TTC par mois").waitFor();
    assert.deepEqual(await page.locator(".bars .bars-slot text").allTextContents(), ["janv. 24", "févr. 24", "mars 24"]);
    // The chart's guides are the largest month's half and whole.
    const months = ["2024-01", "2024-02", "2024-03"].map((m) =>
      answer.byDay.filter((d) => d.key.startsWith(m)).reduce((s, d) => s + d.revenue, 0),
    );
    const top = Math.max(1, ...months);
    const guide = (v) => (Math.round(v / 1000) >= 1 ? Math.round(v / 1000) + " k" : String(Math.round(v)));
    assert.deepEqual(await page.locator(".bars svg > g:not(.bars-slot) > text").allTextContents(), [guide(top / 2), guide(top)]);
  });

  test("stock: the figures and the categories of the catalog cache", NEEDS, async () => {
    const page = await shell();
    await reportsTab(page, "stock");
    await page.getByText("Par catégorie par défaut").waitFor();
    const report = await bridge("report_stock");
    const catalog = (await api(shop, "vrk_products?after_id=0&before=0&limit=5000")).items;
    assert.equal(report.total.products, catalog.length);
    const t = report.total;
    const noCost = t.noCost > 0 ? [count(t.noCost) + (t.noCost > 1 ? " produits actifs" : " produit actif") + " sans prix d'achat"] : [];
    assert.deepEqual(await kpis(page), [
      ["Valeur du stock au prix d'achat HT", euro(t.valueCost), ...noCost],
      ["Valeur au prix de vente HT", euro(t.valueRetail)],
      ["Unités en stock", count(t.units), count(t.products) + " produits, " + count(t.active) + " actifs"],
      ["Ruptures (produits actifs)", count(t.outOfStock), ...(t.negative > 0 ? ["dont " + count(t.negative) + " en stock négatif"] : [])],
    ]);
    const rows = await page.locator(".rep-table tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(
      rows,
      report.byCategory.map((r) => [
        r.label || "—",
        count(r.products),
        count(r.units),
        euro(r.valueCost),
        euro(r.valueRetail),
        count(r.outOfStock),
        count(r.noCost),
      ]),
    );
    assert.ok(rows.length > 1);
    await page.screenshot({ path: join(shots, "reports-stock.png") });
  });

  // A period as the module serves it: documents of one 20 % line, no shipping.
  const document = (n, incl, excl, tax) => ({
    id: n, number: "FA" + n, sequence: n, date: "2024-01-15 10:00:00", orderId: n, orderReference: "REF" + n,
    customerId: 40 + n, customerName: "Jeanne Dupont", vatNumber: "", country: "FR", payment: "Carte",
    totalTaxExcl: excl, totalTaxIncl: incl, shippingTaxExcl: "0", shippingTaxIncl: "0",
    lines: [{ rate: "20.000", base: excl, tax }],
  });
  const payment = (n, amount) => ({
    date: "2024-01-16 09:00:00", amount, method: "Carte", orderReference: "REF" + n, transactionId: "TX" + n,
    customerId: 40 + n, customerName: "Jeanne Dupont",
  });
  /** Every accounting read of the shop answers `period` until the next one. */
  async function serve(period) {
    await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    if (period)
      await ctl(shop, "faults", { rules: [{ route: "vrk_accounting", status: 200, body: JSON.stringify({ shopCountry: "FR", ...period, complete: true }) }] });
  }

  const figures = (page) => page.locator(".compta .kpi").evaluateAll((ks) => ks.map((k) => [k.className, ...[...k.children].map((c) => c.textContent)]));
  const exportButton = (page, name) => page.locator(".compta-rates").getByRole("button", { name, exact: true });

  /** The accounting tab opened afresh: settings read again, the period "Mois dernier". */
  async function accountingTab(page) {
    await reportsTab(page, "stock");
    await reportsTab(page, "accounting");
    await page.locator(".compta .kpi").first().waitFor();
  }

  test("accounting: the presets follow the local date on the page clock", ACCOUNTING, async () => {
    const page = await shell();
    await page.clock.setSystemTime(JAN_15);
    await accountingTab(page);
    const pri = () => page.locator(".compta-top button.pri").allInnerTexts();
    assert.deepEqual(await dates(page), ["2023-12-01", "2023-12-31"]);
    assert.deepEqual(await pri(), ["Mois dernier", "FEC"]);
    assert.equal(await page.locator(".compta-top .muted").innerText(), "Fichier des écritures comptables (administration fiscale, tous logiciels)");
    await page.getByRole("button", { name: "Trimestre dernier" }).click();
    assert.deepEqual(await dates(page), ["2023-10-01", "2023-12-31"]);
    await page.clock.setSystemTime(new Date("2024-03-31T00:30:00+01:00"));
    await page.getByRole("button", { name: "Ce trimestre" }).click();
    assert.deepEqual(await dates(page), ["2024-01-01", "2024-03-31"]);
    assert.deepEqual(await pri(), ["Ce trimestre", "FEC"]);
  });

  test("accounting: the edited chart of accounts is previewed 300 ms after each change and exported unsaved", ACCOUNTING, async () => {
    const page = await shell();
    await page.clock.setSystemTime(new Date("2024-02-15T00:30:00+01:00"));
    await accountingTab(page);
    assert.deepEqual(await dates(page), ["2024-01-01", "2024-01-31"]);
    await page.getByRole("button", { name: "Plan de comptes" }).click();
    await page.getByLabel("SIREN (nom du FEC)").fill("123456789");
    await page.getByLabel("Journal des ventes", { exact: true }).fill("VX");
    const journals = () => page.locator(".compta-entries tbody tr td:first-child").allTextContents();
    await until(async () => {
      const j = await journals();
      return j.length > 0 && j.every((x) => x === "VX");
    }, "les écritures du journal VX");
    assert.equal(await page.locator(".compta-entries tbody").innerText().then((t) => t.includes("€")), false);
    assert.match(await page.locator(".compta-entries tbody tr td:nth-child(7)").first().innerText(), /^(\d[\d\u202f]*,\d\d)?$/);

    // On a paused clock: the new row is previewed once 300 ms have passed, not before.
    const previews = () => seen.of("accounting_preview");
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    try {
      seen.clear();
      const methods = page.getByRole("group", { name: "Encaissements par moyen de paiement" });
      const before = await methods.getByPlaceholder("contient…").count();
      await page.getByRole("button", { name: "+ Moyen de paiement" }).click();
      assert.equal(await methods.getByPlaceholder("contient…").count(), before + 1);
      assert.equal(await methods.getByPlaceholder("contient…").last().inputValue(), "");
      assert.equal(await methods.getByLabel("Compte").last().inputValue(), "512000");
      await page.clock.runFor(299);
      await page.waitForTimeout(200);
      assert.equal(previews().length, 0);
      await page.clock.runFor(1);
      await until(() => previews().length === 1, "l'aperçu 300 ms après l'ajout");
      assert.deepEqual(previews()[0].args.settings.paymentAccounts.at(-1), { contains: "", account: "512000" });
      assert.equal(previews()[0].args.settings.salesJournal, "VX");
      await page.locator(".compta .kpi").first().waitFor();

      // An empty date stops the previews, and takes the last one off the screen.
      seen.clear();
      await page.getByLabel("Du", { exact: true }).fill("");
      await page.clock.runFor(1000);
      await page.waitForTimeout(200);
      assert.equal(previews().length, 0);
      assert.equal(await page.locator(".compta .kpi").count(), 0);
      await page.getByLabel("Du", { exact: true }).fill("2024-01-01");
      await page.clock.runFor(300);
      await until(() => previews().length === 1, "l'aperçu une fois la date remise");
    } finally {
      await page.clock.resume();
    }

    await page.locator('[data-demo="accounting-export"]').click();
    const written = page.locator(".compta-rates .pos");
    await written.waitFor();
    const shown = await written.locator(".saved-path").innerText();
    assert.match(shown, /^Fichier écrit : /);
    const path = shown.slice("Fichier écrit : ".length);
    assert.ok(path.endsWith("Kelvaro/Comptabilité/123456789FEC20240131-ventes.txt"), path);
    const lines = readFileSync(path, "utf8").split(/\r?\n/).filter((l) => l !== "");
    assert.ok(lines.length > 1);
    assert.ok(lines.slice(1).every((l) => l.startsWith("VX\t")), lines[1]);
    // Nothing was saved: the stored chart is still the default one.
    assert.equal((await bridge("accounting_settings")).salesJournal, "VT");
    await page.getByRole("button", { name: "Masquer" }).click();
    await page.locator(".compta").evaluate((e) => (e.scrollTop = 0));
    await page.screenshot({ path: join(shots, "reports-accounting.png") });
  });

  test("accounting: balance, anomalies and the export rules of the period served", ACCOUNTING, async () => {
    const page = await shell();
    await page.clock.setSystemTime(new Date("2024-02-15T00:30:00+01:00"));
    await accountingTab(page);
    try {
      // Payments only: only their journal can be written.
      await serve({ invoices: [], slips: [], payments: [payment(1, "12.00")] });
      await page.getByRole("button", { name: "Ce mois" }).click();
      await until(async () => (await figures(page)).map((f) => f[2]).join() === "0,0,1,Équilibré", "le règlement seul");
      const enabled = async () =>
        Promise.all(["Journal des ventes", "Journal des encaissements", "État des factures et avoirs (CSV)"].map((n) => exportButton(page, n).isEnabled()));
      assert.deepEqual(await enabled(), [false, true, false]);

      // An unbalanced journal: the other view changes the fourth figure only, and the export is refused.
      await serve({ invoices: [document(1, "13.00", "10.00", "2.00")], slips: [], payments: [payment(1, "13.00")] });
      await page.getByRole("button", { name: "Mois dernier" }).click();
      await until(async () => (await figures(page))[3]?.[2] === "Déséquilibré", "le journal déséquilibré");
      const sales = await figures(page);
      assert.deepEqual(sales, [
        ["kpi", "Factures", "1"],
        ["kpi", "Avoirs", "0"],
        ["kpi", "Règlements", "1"],
        ["kpi err", "Journal des ventes", "Déséquilibré"],
      ]);
      const warning = await page.locator(".compta .alert.warn").innerText();
      await page.getByRole("button", { name: /^Encaissements \(\d+\)$/ }).click();
      assert.deepEqual(await figures(page), [...sales.slice(0, 3), ["kpi ok", "Encaissements", "Équilibré"]]);
      assert.equal(await page.locator(".compta .alert.warn").innerText(), warning);
      await page.getByRole("button", { name: /^Ventes \(\d+\)$/ }).click();
      assert.deepEqual(await enabled(), [true, true, true]);
      await exportButton(page, "Journal des ventes").click();
      await page.locator(".compta-rates .err-t", { hasText: "journal déséquilibré (débit 13.00 ≠ crédit 12.00) : voir les anomalies" }).waitFor();

      // Pieces off by +1.00 and -1.00: balanced as a whole, both listed, the export refused.
      await serve({ invoices: [document(1, "13.00", "10.00", "2.00"), document(2, "11.00", "10.00", "2.00")], slips: [], payments: [] });
      await page.getByRole("button", { name: "Ce mois" }).click();
      await until(async () => (await figures(page)).map((f) => f[2]).join() === "2,0,0,Équilibré", "les deux pièces");
      const listed = await page.locator(".compta .alert.warn").innerText();
      assert.match(listed, /^À vérifier/);
      assert.ok(listed.includes("FA1") && listed.includes("FA2"), listed);
      await exportButton(page, "Journal des ventes").click();
      await page
        .locator(".compta-rates .err-t", { hasText: "pièce FA1 déséquilibrée (débit 13.00 ≠ crédit 12.00) : voir les anomalies" })
        .waitFor();
      assert.equal(await page.locator(".compta-rates .pos").count(), 0);
    } finally {
      await serve(null);
    }
  });
}

