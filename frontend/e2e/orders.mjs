// End-to-end runs of the Orders screen against the fake shop: the listing live then from
// the sales copy, the selection, the state dialog, the tracking cell, the side panel,
// the lines view, the CSV export and the order and customer panels, counting the page's
// bridge requests.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { api, ctl, follow, OPEN, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "orders_list", "sales_sync", "activity_overview", "order_lines", "orders_state_preview",
  "order_tracking_plan", "bulk_apply", "save_export"];
const PANELS = [...NEEDS, "order_detail", "customer_detail", "orders_pdf"];

/**
 * A PDF viewer, the run's default, that appends each path it is given to a file. It is
 * written before the program starts: GIO reads the application folders once.
 */
function recordingPdfViewer() {
  const home = process.env.HOME;
  const record = join(home, "opened-pdf.txt");
  const script = join(home, "record-pdf");
  writeFileSync(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  chmodSync(script, 0o700);
  const apps = join(process.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "kvr-record-pdf.desktop"),
    "[Desktop Entry]\nType=Application\nName=Lecteur PDF\nNoDisplay=true\nMimeType=application/pdf;\nExec=" + script + " %f\n",
  );
  mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(process.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\napplication/pdf=kvr-record-pdf.desktop\n");
  return record;
}

export function register({ test, beforeStart, fakeShop, openShop, shots, page: current }) {
  let pdfRecord = null;
  beforeStart(() => {
    pdfRecord = recordingPdfViewer();
  });
  // What the recording viewer was handed so far, one path a line.
  const opened = () => (existsSync(pdfRecord) ? readFileSync(pdfRecord, "utf8").split("\n").filter(Boolean) : []);
  const until = (fn, what) => untilOn(current(), fn, what);
  const orderState = (shop, id) => ctl(shop, "state?entity=order&id=" + id);
  const edit = (shop, id, set) => ctl(shop, "edit", { entity: "order", id, set });
  const chip = () => current().locator('[data-demo="orders-fresh"]');
  const rows = () => current().locator(".otable:not(.olines) tbody tr");
  const row = (ref) => rows().filter({ has: current().getByRole("checkbox", { name: "Sélectionner " + ref, exact: true }) });

  /** Opens the screen and waits for the first copy to be shown. */
  async function ordersScreen(page) {
    await page.locator('[data-demo="nav-commandes"]').click();
    await chip().filter({ hasText: /^Données de \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
  }

  async function allHistory(page, seen) {
    seen?.clear();
    await page.getByLabel("Période").selectOption({ label: "Tout l'historique" });
    if (seen) await until(() => seen.of("orders_list").some((r) => r.args.since === null), "orders_list sans date");
  }

  /** A settled page: nothing loading, a last event given time to arrive. */
  async function settled(page) {
    await page.getByRole("button", { name: "Actualiser" }).and(page.locator(":enabled")).waitFor();
    await page.waitForTimeout(700);
  }

  test("orders: read live before the first copy, then from the copy; the reloads the synchronisations cause", NEEDS, async () => {
    const shop = await fakeShop(["--products", "200", "--orders", "300", "--order-days", "60", "--latency", "0", "--seed", "31"]);
    const page = await openShop(shop, "Commandes direct");
    const seen = follow(page);
    // The screen's first synchronisation fails past the live read: the chip keeps saying so.
    await ctl(shop, "faults", { rules: [{ route: "vrk_orders", status: 500, body: "{}", after: 1 }] });
    await page.locator('[data-demo="nav-commandes"]').click();
    await chip().filter({ hasText: /^Lu en direct à \d\d:\d\d$/ }).waitFor();
    await page.locator(".olist .alert.err").waitFor();
    await rows().first().waitFor();
    assert.equal(await page.getByLabel("Période").count(), 0);
    assert.equal(seen.of("orders_list").length, 1);
    await page.screenshot({ path: join(shots, "orders-live.png") });
    await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    seen.clear();
    await page.getByRole("button", { name: "Actualiser" }).click();
    await chip().filter({ hasText: /^Données de \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
    await settled(page);
    // One load before the synchronisation, exactly one after it.
    const synced = seen.answeredAt("sales_sync");
    assert.equal(seen.of("orders_list").filter((r) => r.at >= synced).length, 1);
    await page.getByLabel("Période").waitFor();

    await allHistory(page, seen);
    assert.deepEqual(seen.of("orders_list").map((r) => r.args), [{ since: null }]);
    await rows().nth(299).waitFor();

    // A synchronisation started from the activity centre reloads the list once.
    await settled(page);
    seen.clear();
    await ctl(shop, "add", { entity: "order", values: { customerId: 3 } });
    await page.locator('[data-demo="sync-center"]').click();
    await page.getByRole("dialog", { name: "Synchronisation" }).locator('[data-demo="sc-sales-sync"]').click();
    await until(() => seen.of("orders_list").length > 0, "orders_list après la synchronisation");
    await rows().nth(300).waitFor();
    await settled(page);
    assert.equal(seen.of("sales_sync").length, 1);
    assert.equal(seen.of("orders_list").length, 1);
    assert.equal(seen.of("orders_list")[0].args.since, null);
    await page.keyboard.press("Escape");
    seen.stop();
  });

  test("orders: 1,500 shown, the first 1,000 drawn and selected; orders locked elsewhere", NEEDS, async () => {
    const shop = await fakeShop(["--products", "300", "--orders", "1500", "--order-days", "60", "--latency", "0", "--seed", "32"]);
    // Newest first: the listing's third row is locked by another station from the start.
    const newest = (await api(shop, "vrk_orders?after_id=0&before=0&limit=2000&days=0")).items.map((o) => o.id).sort((a, b) => b - a);
    await edit(shop, newest[2], { lockedBy: "Poste 2" });
    const page = await openShop(shop, "Commandes 1500");
    await ordersScreen(page);
    await allHistory(page);
    await page.getByText("1000 premières commandes affichées : affinez le filtre.").waitFor();
    assert.equal(await rows().count(), 1000);
    const locked = rows().nth(2);
    assert.match((await locked.getAttribute("class")) ?? "", /\boff\b/);
    assert.equal(await locked.getByRole("checkbox").isDisabled(), true);
    assert.match(await locked.innerText(), /🔒 En préparation · Poste 2/);

    const all = page.getByRole("checkbox", { name: "Tout sélectionner" });
    // With 1,499 selectable orders the header stays unticked once 1,000 are taken.
    await all.click();
    await page.locator('[data-demo="orders-selbar"]').getByText("1\u202f000 sélectionnées").waitFor();
    assert.equal(await locked.getByRole("checkbox").isChecked(), false);
    await page.screenshot({ path: join(shots, "orders-list.png") });
    // Filtered down to orders all selected, the header is ticked; clicking it empties everything.
    const ref0 = await rows().first().locator("td").nth(1).innerText();
    await page.getByPlaceholder("N°, client, e-mail, suivi…").fill(ref0);
    await until(async () => (await rows().count()) === 1, "une ligne");
    assert.equal(await all.isChecked(), true);
    await all.click();
    assert.equal(await page.locator('[data-demo="orders-selbar"]').count(), 0);
    await page.getByPlaceholder("N°, client, e-mail, suivi…").fill("");

    // A selected order taken by another station leaves the selection at the next load.
    await rows().nth(0).getByRole("checkbox").check();
    await rows().nth(1).getByRole("checkbox").check();
    await page.locator('[data-demo="orders-selbar"]').getByText("2 sélectionnées").waitFor();
    await edit(shop, newest[1], { lockedBy: "Poste 3" });
    await page.getByRole("button", { name: "Actualiser" }).click();
    await page.locator('[data-demo="orders-selbar"]').getByText("1 sélectionnée").waitFor({ timeout: 60_000 });
    assert.equal(await rows().nth(1).getByRole("checkbox").isDisabled(), true);
  });

  test("orders: the state dialog on three orders, one already shipped, to the shipped state", NEEDS, async () => {
    const shop = await fakeShop(["--products", "200", "--orders", "200", "--order-days", "60", "--latency", "0", "--seed", "33"]);
    const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=500&days=0")).items.sort((a, b) => b.id - a.id);
    const open = items.filter((o) => o.stateId === 2 || o.stateId === 3).slice(0, 2);
    // Delivered is a shipped state other than the target.
    const shipped = items.find((o) => o.stateId === 5 && !o.lockedBy);
    // An unknown state shows "?" and is never counted under the to-do lists.
    const odd = items.find((o) => ![2, 3, 5].includes(o.stateId) && !o.lockedBy);
    await edit(shop, odd.id, { stateId: 99 });
    const page = await openShop(shop, "Commandes statut");
    await ordersScreen(page);
    await allHistory(page);
    await row(odd.reference).locator(".badge", { hasText: /^\?$/ }).waitFor();
    for (const o of [...open, shipped]) await row(o.reference).getByRole("checkbox").check();
    await page.locator('[data-demo="orders-selbar"]').getByText("3 sélectionnées").waitFor();
    const seen = follow(page);
    await page.getByRole("button", { name: "Statut…" }).click();
    const dialog = page.locator('[data-demo="order-state"]');
    await dialog.getByText("Changer le statut de 3 commandes").waitFor();
    assert.equal(await dialog.getByRole("radio", { name: "Expédié", exact: true }).isChecked(), true);
    await dialog.getByText("1 commande est déjà expédiée : un second e-mail partirait au client.").waitFor();
    assert.equal(await dialog.locator('[data-demo="bulk-apply"]').innerText(), "Passer 3 commandes en Expédié");
    await page.screenshot({ path: join(shots, "orders-state-dialog.png") });
    await dialog.getByRole("button", { name: "Les exclure" }).click();
    await until(() => seen.of("orders_state_preview").some((r) => r.args.skipShipped === true), "aperçu sans les expédiées");
    const apply = dialog.locator('[data-demo="bulk-apply"]', { hasText: "Passer 2 commandes en Expédié" });
    await apply.and(page.locator(":enabled")).waitFor();
    assert.equal(await dialog.getByText(/déjà expédiée : un second e-mail/).count(), 0);
    await dialog.getByText("Déjà expédiée · exclue").waitFor();
    await apply.click();
    await dialog.locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    assert.equal(await dialog.getByRole("button", { name: "Annuler l'opération" }).count(), 0);
    for (const o of open) assert.equal((await orderState(shop, o.id)).stateId, 4);
    assert.equal((await orderState(shop, shipped.id)).stateId, 5);
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    seen.stop();
  });

  test("orders: the tracking cell saves a new number and fails on an order taken meanwhile", NEEDS, async () => {
    const shop = await fakeShop(["--products", "200", "--orders", "120", "--order-days", "60", "--latency", "0", "--seed", "34"]);
    const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=500&days=0")).items.sort((a, b) => b.id - a.id);
    const [a, b] = items.filter((o) => o.tracking !== "" && !o.lockedBy);
    const page = await openShop(shop, "Commandes suivi");
    await ordersScreen(page);
    await allHistory(page);
    const seen = follow(page);
    const cell = (o) => page.getByRole("textbox", { name: "Suivi " + o.reference });
    await cell(a).fill("  " + a.tracking + " ");
    await cell(a).press("Enter");
    await cell(b).fill("6A99999999999");
    await cell(b).press("Enter");
    await until(async () => (await orderState(shop, b.id)).tracking === "6A99999999999", "suivi enregistré");
    await until(async () => (await cell(b).inputValue()) === "6A99999999999" && (await cell(b).isEnabled()), "suivi dans la ligne");
    assert.deepEqual(seen.of("order_tracking_plan").map((r) => r.args), [{ id: b.id, tracking: "6A99999999999" }]);

    await edit(shop, a.id, { lockedBy: "Poste 2" });
    await cell(a).fill("6A11111111111");
    await cell(a).press("Enter");
    await until(async () => /commande en préparation sur Poste 2/.test((await cell(a).getAttribute("title")) ?? ""), "l'échec dans l'infobulle");
    assert.equal(await cell(a).inputValue(), "6A11111111111");
    assert.equal((await orderState(shop, a.id)).tracking, a.tracking);
    seen.stop();
  });

  test("orders: the side panel, the lines view of 700 orders and the CSV export", [...NEEDS], async () => {
    const shop = await fakeShop(["--products", "200", "--orders", "700", "--order-days", "60", "--latency", "0", "--seed", "35"]);
    const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=1000&days=0")).items.sort((a, b) => b.id - a.id);
    const lines = async (id) => (await api(shop, "vrk_order_lines?ids=" + id)).items;
    // A focused order with a plain product line whose stock goes below zero, and one
    // without a delivery slip.
    let focus = null;
    for (const o of items.slice(0, 40)) {
      const l = (await lines(o.id)).find((x) => x.attributeId === 0);
      if (l && o.hasDelivery && !o.lockedBy) {
        focus = { order: o, line: l };
        break;
      }
    }
    const noSlip = items.find((o) => !o.hasDelivery && o.id !== focus.order.id);
    await ctl(shop, "edit", { entity: "product", id: focus.line.productId, set: { quantity: -2 } });
    // The export's row: names and e-mails come from visitors.
    const odd = items.find((o) => o.id !== focus.order.id && o.id !== noSlip.id);
    await edit(shop, odd.id, { reference: "=2+2", firstname: "Jean;Paul", lastname: "Du\nPont", totalPaid: "-12.500000", payment: 'Carte "Bleue"' });
    const page = await openShop(shop, "Commandes articles");
    await ordersScreen(page);
    await allHistory(page);
    const seen = follow(page);
    const panel = page.getByRole("complementary", { name: "Articles de la commande" });
    const clickRow = (o) => rows().filter({ has: page.getByRole("checkbox", { name: "Sélectionner " + o.reference, exact: true }) }).locator("td").nth(2).click();
    await clickRow(focus.order);
    await panel.locator(".ofl").first().waitFor();
    await panel.locator("b.neg", { hasText: "· stock -2" }).waitFor();
    assert.equal(await panel.getByRole("button", { name: "BL", exact: true }).isDisabled(), false);
    await page.screenshot({ path: join(shots, "orders-panel.png") });
    await clickRow(noSlip);
    await until(() => seen.of("order_lines").length === 2, "les articles de la seconde commande");
    assert.equal(await panel.getByRole("button", { name: "BL", exact: true }).isDisabled(), true);
    await clickRow(focus.order);
    await panel.locator("b.neg").waitFor();
    assert.deepEqual(seen.of("order_lines").map((r) => r.args.ids), [[focus.order.id], [noSlip.id]]);

    // The CSV of one selected order, read back from the Downloads folder.
    await row("=2+2").getByRole("checkbox").check();
    await page.getByRole("button", { name: "Exporter" }).click();
    await page.getByText(/^Enregistré : /).waitFor();
    const dir = join(process.env.HOME, "Downloads", "Kelvaro");
    const name = readdirSync(dir).find((f) => /^commandes-\d+\.csv$/.test(f));
    const text = readFileSync(join(dir, name), "utf8");
    const [head, line, rest] = text.replace(/^\uFEFF/, "").split("\r\n");
    assert.equal(head, "N°;Référence;Date;Client;E-mail;Pays;Articles;Total TTC;Paiement;Statut;Transporteur;Suivi;Facture");
    const cells = line.split(";");
    assert.equal(cells[0], String(odd.id));
    assert.equal(cells[1], "'=2+2");
    assert.equal(cells[2], odd.date);
    assert.equal(cells[3] + ";" + cells[4], '"Jean;Paul Du Pont"');
    assert.equal(cells[8], "-12,50");
    assert.equal(cells[9], '"Carte ""Bleue"""');
    assert.equal(rest, "");
    assert.ok(text.startsWith("\uFEFF"));
    await page.getByRole("button", { name: "Désélectionner" }).click();

    // The lines view asks the lines of the first 500 shown orders.
    seen.clear();
    await page.getByRole("button", { name: "Commandes + articles" }).click();
    await page.locator('[data-demo="orders-lines-foot"]').getByText("articles des 500 premières commandes").waitFor();
    await until(() => seen.of("order_lines").length === 1, "order_lines");
    assert.equal(seen.of("order_lines")[0].args.ids.length, 500);
    await page.locator('[data-demo="orders-lines-foot"]').getByText(/^500 commandes · [\d\u202f]+ lignes$/).waitFor();
    assert.equal(await panel.count(), 0);
    await page.screenshot({ path: join(shots, "orders-lines.png") });
    seen.stop();
  });

  test("orders: the order panel from a row, its lock, totals, addresses, PDF and state; the customer panel", PANELS, async () => {
    const shop = await fakeShop(["--products", "100", "--orders", "60", "--order-days", "60", "--latency", "0", "--seed", "36"]);
    const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=500&days=0")).items.filter((o) => !o.lockedBy);
    const [mine, theirs] = items;
    await edit(shop, mine.id, { lockedBy: "Poste 1" });
    await edit(shop, theirs.id, { lockedBy: "Poste 2" });
    // A customer without valid orders, whose one order waits for its payment and has no invoice address.
    const who = await ctl(shop, "add", { entity: "customer", values: { firstname: "Zoé", lastname: "Sansvalide" } });
    const fresh = await ctl(shop, "add", { entity: "order", values: { customerId: who.id, stateId: 1, totalPaid: "30.000000", _detail: { invoice: null } } });
    const page = await openShop(shop, "Commandes fiches", "Poste 1");
    await ordersScreen(page);
    await allHistory(page);
    const seen = follow(page);
    const orderPanel = (o) => page.getByRole("dialog", { name: "Commande " + o.reference, exact: true });

    // The customer panel, from the row's link; its order opens the order panel in its place.
    await row(fresh.reference).getByTitle("Fiche client").click();
    const customer = page.getByRole("dialog", { name: "Zoé Sansvalide" });
    await customer.locator(".kpi", { hasText: "Panier moyen" }).getByText("— €", { exact: true }).waitFor();
    assert.equal(await customer.getByText(/^Né\(e\) le/).count(), 0);
    assert.match(await customer.locator(".dlg-head .muted").innerText(), new RegExp("^" + who.email + " · client n° " + who.id + " depuis le \\d\\d/\\d\\d/\\d{4}$"));
    await page.screenshot({ path: join(shots, "orders-customer-panel.png") });
    await customer.getByTitle("Ouvrir la commande").click();
    const panel = orderPanel(fresh);
    const totals = panel.locator('[data-demo="order-totals"]');
    await totals.waitFor();
    assert.equal(await customer.count(), 0);

    // Neither discount nor wrapping; paid less than the total; no invoice address.
    assert.equal(await totals.getByText("Réductions").count(), 0);
    assert.equal(await totals.getByText("Emballage cadeau").count(), 0);
    assert.equal(await totals.getByText("Payé", { exact: true }).getAttribute("class"), "warn-t");
    await panel.locator(".detail-side").getByText("Livraison", { exact: true }).waitFor();
    assert.equal(await panel.getByText("Facturation", { exact: true }).count(), 0);
    assert.doesNotMatch(await panel.locator(".dlg-head .muted").innerText(), /🔒/);
    await page.screenshot({ path: join(shots, "orders-order-panel.png") });

    // "PDF" hands the file written to the default viewer.
    const answered = page.waitForResponse((r) => r.url().endsWith("/ipc/orders_pdf"));
    await panel.locator('[data-demo="order-documents"]').getByRole("button", { name: "PDF" }).click();
    const path = (await (await answered).json()).ok.path;
    assert.match(path, /\/factures-\d+\.pdf$/);
    await until(() => opened().includes(path), "le PDF remis à la visionneuse");
    assert.ok(readFileSync(path, "latin1").startsWith("%PDF-"));
    assert.deepEqual(seen.of("orders_pdf").map((r) => r.args), [{ ids: [fresh.id], kind: "invoice", mode: "open", from: null, to: null }]);

    // A state change from the panel: the panel reads the order again and the screen reloads.
    seen.clear();
    await panel.getByRole("button", { name: "Statut…" }).click();
    const dialog = page.locator('[data-demo="order-state"]');
    await dialog.getByText("Changer le statut de 1 commande").waitFor();
    await dialog.getByRole("radio", { name: "Paiement accepté", exact: true }).check();
    await dialog.locator('[data-demo="bulk-apply"]', { hasText: "Passer 1 commande en Paiement accepté" }).and(page.locator(":enabled")).click();
    await dialog.locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    await panel.locator(".dlg-head .state", { hasText: "Paiement accepté" }).waitFor();
    await until(async () => (await totals.getByText("Payé", { exact: true }).getAttribute("class")) === null, "payé en entier");
    assert.equal((await orderState(shop, fresh.id)).stateId, 2);
    await until(() => seen.of("orders_list").length > 0, "la liste relue");
    assert.equal(seen.of("order_detail").length, 1);
    await panel.getByRole("button", { name: "Fermer" }).click();

    // Locked by this workstation: the lock shows, the state stays open to change. The row is
    // focused first, so that the side panel it opens moves nothing under the double click.
    await row(mine.reference).locator("td").nth(2).click();
    await page.getByRole("complementary", { name: "Articles de la commande" }).getByText(mine.reference, { exact: true }).waitFor();
    await row(mine.reference).locator("td").nth(2).dblclick();
    const own = orderPanel(mine);
    await own.getByText(/ · 🔒 en préparation sur Poste 1$/).waitFor();
    assert.equal(await own.getByRole("button", { name: "Statut…" }).isEnabled(), true);
    await own.getByRole("button", { name: "Fermer" }).click();
    // Locked by another: the panel opens from the side panel, its actions shut.
    await row(theirs.reference).locator("td").nth(2).click();
    await page.getByRole("complementary", { name: "Articles de la commande" }).getByRole("button", { name: "Fiche commande" }).click();
    const other = orderPanel(theirs);
    await other.getByText(/ · 🔒 en préparation sur Poste 2$/).waitFor();
    assert.equal(await other.getByRole("button", { name: "Statut…" }).isDisabled(), true);
    assert.equal(await other.getByRole("button", { name: "Suivi…" }).isDisabled(), true);
    // A press on the veil closes the panel.
    await page.mouse.click(5, 5);
    await other.waitFor({ state: "detached" });
    seen.stop();
  });

  test("orders: the documents dialog, its defaults, the order by location or number, a period export and a refusal", PANELS, async () => {
    const shop = await fakeShop(["--products", "100", "--orders", "40", "--order-days", "60", "--latency", "0", "--seed", "37"]);
    const p = (await api(shop, "vrk_products?after_id=0&limit=3")).items;
    const add = (lines, extra = {}) => ctl(shop, "add", { entity: "order", values: { hasDelivery: true, ...extra, lines } });
    // The smallest location by plain text is "B-2" for the first, which the French collation puts after "a-3".
    const first = await add([{ productId: p[0].id, location: "a-1" }, { productId: p[1].id, location: "B-2" }]);
    const second = await add([{ productId: p[2].id, location: "a-3" }]);
    const third = await add([{ productId: p[0].id }], { hasInvoice: false });
    const page = await openShop(shop, "Commandes documents");
    await ordersScreen(page);
    for (const o of [first, second, third]) await row(o.reference).getByRole("checkbox").check();
    await page.locator('[data-demo="orders-selbar"]').getByText("3 sélectionnées").waitFor();

    // 23:30 UTC on the month's last day: Paris is already in the next month.
    const now = new Date();
    const fake = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + 1, 0, 23, 30));
    const utc = fake.toISOString().slice(0, 10);
    await page.clock.install({ time: fake });
    const dialog = page.locator('[data-demo="order-documents-dialog"]');
    const checked = (label) => dialog.getByLabel(label).isChecked();
    const go = dialog.locator(".dlg-foot .btn.pri");
    await page.getByRole("button", { name: "Imprimer BL / factures" }).click();
    await dialog.getByText("Documents : impression et export").waitFor();
    assert.deepEqual(
      await Promise.all(["Sélection (3)", "Imprimer (un PDF groupé)", "Bons de livraison", "Factures", "Avoirs", "Par emplacement"].map(checked)),
      [true, true, true, true, false, true],
    );
    const count = (label) => dialog.locator("label", { hasText: label }).locator(".muted").innerText();
    assert.deepEqual([await count("Bons de livraison"), await count("Factures")], ["3 / 3", "2 / 3"]);

    const pdfIds = async () => {
      const { entries } = await ctl(shop, "log");
      return entries.filter((e) => e.target.includes("vrk_order_pdf")).map((e) => new URL(e.target, shop.url).searchParams);
    };
    const alerts = dialog.locator(".alert");
    const texts = () => alerts.allInnerTexts();
    const before = opened().length;
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await go.click();
    await dialog.locator(".alert.warn", { hasText: "Sans facture : " + third.reference + "." }).waitFor();
    await until(async () => (await texts()).length === 3, "trois messages");
    assert.deepEqual(await texts(), ["Bons de livraison : ouverts dans la visionneuse.", "Factures : ouverts dans la visionneuse.", "Sans facture : " + third.reference + "."]);
    const byLocation = [second.id, first.id, third.id].join(",");
    assert.deepEqual((await pdfIds()).map((q) => [q.get("type"), q.get("ids")]), [["delivery", byLocation], ["invoice", byLocation]]);
    await until(() => opened().length === before + 2, "les deux PDF remis à la visionneuse");
    await page.screenshot({ path: join(shots, "orders-documents.png") });

    await dialog.getByLabel("Par n° commande").check();
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await go.click();
    await until(async () => (await pdfIds()).length === 2 && (await texts()).length === 3, "le second passage");
    const byNumber = [first.id, second.id, third.id].join(",");
    assert.deepEqual((await pdfIds()).map((q) => q.get("ids")), [byNumber, byNumber]);

    // A refused document stops the run: its error alone remains.
    await ctl(shop, "faults", { rules: [{ route: "vrk_order_pdf", status: 500, body: "{}", after: 1, times: 1 }] });
    await go.click();
    await dialog.locator(".alert.err").waitFor();
    await go.and(page.locator(":enabled")).waitFor();
    assert.equal(await alerts.count(), 1);

    // Nothing ticked, nothing to run.
    await dialog.getByLabel("Bons de livraison").uncheck();
    await dialog.getByLabel("Factures").uncheck();
    assert.equal(await go.isDisabled(), true);
    await dialog.locator(".dlg-foot").getByRole("button", { name: "Fermer" }).click();

    // Without a selection: a period from the first of the UTC month to the UTC day, exported.
    await page.getByRole("button", { name: "Désélectionner" }).click();
    await page.getByRole("button", { name: "Documents…" }).click();
    assert.deepEqual(
      await Promise.all(["Période", "Exporter (un fichier par document)", "Bons de livraison", "Factures", "Avoirs"].map(checked)),
      [true, true, false, true, false],
    );
    assert.equal(await dialog.getByLabel("Sélection (0)").isDisabled(), true);
    assert.deepEqual([await dialog.getByLabel("Du").inputValue(), await dialog.getByLabel("Au").inputValue()], [utc.slice(0, 8) + "01", utc]);
    await page.clock.setSystemTime(new Date());

    // The added orders are dated today in the shop: a period around it holds the two invoices.
    const day = (d) => new Date(Date.now() + d * 86_400_000).toISOString().slice(0, 10);
    await dialog.getByLabel("Du").fill(day(-1));
    await dialog.getByLabel("Au").fill(day(1));
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await go.click();
    const done = dialog.locator(".alert.ok", { hasText: /^Factures : 2 fichiers dans / });
    await done.waitFor();
    assert.deepEqual(await texts(), [await done.innerText()]);
    const folder = (await done.innerText()).replace(/^Factures : 2 fichiers dans /, "");
    assert.equal(readdirSync(folder).length, 2);
    assert.deepEqual((await pdfIds()).map((q) => [q.get("ids"), q.get("from"), q.get("to")]), [["", day(-1), day(1)]]);
    await dialog.locator(".dlg-foot").getByRole("button", { name: "Fermer" }).click();
  });
}
