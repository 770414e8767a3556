// End-to-end runs of the Orders screen against the fake shop: the listing live then from
// the sales copy, the selection, the state dialog, the tracking cell, the side panel,
// the lines view, the CSV export and the order and customer panels, counting the page's
// bridge requests.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { api, ctl, follow, OPEN, recorded, recordingPdfViewer, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "orders_list", "sales_sync", "activity_overview", "order_lines", "orders_state_preview",
  "order_tracking_plan", "bulk_apply", "save_export"];
const PANELS = [...NEEDS, "order_detail", "customer_detail", "orders_pdf"];

export function register({ test, beforeStart, fakeShop, openShop, shots, page: current }) {
  let pdfRecord = null;
  beforeStart(() => {
    pdfRecord = recordingPdfViewer();
  });
  // What the recording viewer was handed so far, one path a line.
  const opened = () => recorded(pdfRecord);
  const until = (fn, what) => untilOn(current(), fn, what);
  const orderState = (shop, id) => ctl(shop, "state?entity=order&id=" + id);
  const edit = (shop, id, set) => ctl(shop, "edit", { entity: "order", id, set });
  const chip = () => current().locator('[data-demo="orders-fresh"]');
  const rows = () => current().locator(".otable:not(.olines) tbody tr:not(.spacer)");
  // The windowed table draws the rows in view; its row count is the whole shown set's.
  const listed = async () => Number(await current().locator(".otable:not(.olines) table").getAttribute("aria-rowcount")) - 1;
  const row = (ref) => rows().filter({ has: current().getByRole("checkbox", { name: "Sélectionner " + ref, exact: true }) });
  /** Scrolls the windowed list, a box at a time, until the order's row is drawn. */
  async function reveal(ref) {
    const box = current().locator(".orders .olist > .table-scroll");
    if ((await row(ref).count()) > 0) return row(ref);
    await box.evaluate((el) => (el.scrollTop = 0));
    for (let top = 0; (await row(ref).count()) === 0; ) {
      const { scrollHeight, clientHeight } = await box.evaluate((el) => ({ scrollHeight: el.scrollHeight, clientHeight: el.clientHeight }));
      if (top > scrollHeight) throw new Error("commande " + ref + " absente de la liste");
      top += Math.max(100, clientHeight - 40);
      await box.evaluate((el, t) => (el.scrollTop = t), top);
      await current().waitForTimeout(50);
    }
    return row(ref);
  }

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
    await until(async () => (await listed()) === 300, "300 commandes");

    // A synchronisation started from the activity centre reloads the list once.
    await settled(page);
    seen.clear();
    await ctl(shop, "add", { entity: "order", values: { customerId: 3 } });
    await page.locator('[data-demo="sync-center"]').click();
    await page.getByRole("dialog", { name: "Synchronisation" }).locator('[data-demo="sc-sales-sync"]').click();
    await until(() => seen.of("orders_list").length > 0, "orders_list après la synchronisation");
    await until(async () => (await listed()) === 301, "301 commandes");
    await settled(page);
    assert.equal(seen.of("sales_sync").length, 1);
    assert.equal(seen.of("orders_list").length, 1);
    assert.equal(seen.of("orders_list")[0].args.since, null);
    await page.keyboard.press("Escape");
    seen.stop();
  });

  test("orders: 1,500 shown, those in view drawn, the head box selects every free one; orders locked elsewhere", NEEDS, async () => {
    const shop = await fakeShop(["--products", "300", "--orders", "1500", "--order-days", "60", "--latency", "0", "--seed", "32"]);
    // Newest first: the listing's third row is locked by another station from the start.
    const newest = (await api(shop, "vrk_orders?after_id=0&before=0&limit=2000&days=0")).items.map((o) => o.id).sort((a, b) => b - a);
    await edit(shop, newest[2], { lockedBy: "Poste 2" });
    const page = await openShop(shop, "Commandes 1500");
    await ordersScreen(page);
    await allHistory(page);
    await until(async () => (await listed()) === 1500, "1 500 commandes");
    assert.ok((await rows().count()) < 100, "only the rows in view are drawn");
    const locked = rows().nth(2);
    assert.match((await locked.getAttribute("class")) ?? "", /\boff\b/);
    assert.equal(await locked.getByRole("checkbox").isDisabled(), true);
    assert.match(await locked.innerText(), /🔒 En préparation · Poste 2/);
    // On a 1280 px window every column is in the box, and the rows keep one height for the
    // window; so too beside the open order panel, there and at 1440 px.
    const fit = () =>
      page.locator(".orders .olist > .table-scroll").evaluate((box) => ({
        scrolls: box.scrollWidth > box.clientWidth,
        heights: new Set([...box.querySelectorAll("tbody tr:not(.spacer)")].map((r) => Math.round(r.getBoundingClientRect().height))).size,
      }));
    const panel = page.getByRole("complementary", { name: "Articles de la commande" });
    await page.setViewportSize({ width: 1280, height: 800 });
    try {
      assert.deepEqual(await fit(), { scrolls: false, heights: 1 });
      await page.screenshot({ path: join(shots, "orders-list-1280.png") });
      await rows().nth(3).locator("td").nth(2).click();
      await panel.locator(".ofl").first().waitFor();
      assert.deepEqual(await fit(), { scrolls: false, heights: 1 }, "1280 px, panneau ouvert");
      await page.screenshot({ path: join(shots, "orders-panel-1280.png") });
      await page.setViewportSize({ width: 1440, height: 900 });
      assert.deepEqual(await fit(), { scrolls: false, heights: 1 }, "1440 px, panneau ouvert");
      await page.screenshot({ path: join(shots, "orders-panel-1440.png") });
      await panel.getByRole("button", { name: "Fermer le panneau" }).click();
      await panel.waitFor({ state: "detached" });
      await page.getByRole("complementary", { name: "Filtres" }).waitFor();
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }

    const all = page.getByRole("checkbox", { name: "Tout sélectionner" });
    // Every one of the 1,499 selectable orders is taken, drawn or not; the header is ticked.
    await all.click();
    await page.locator('[data-demo="orders-selbar"]').getByText("1\u202f499 sélectionnées").waitFor();
    assert.equal(await locked.getByRole("checkbox").isChecked(), false);
    assert.equal(await all.isChecked(), true);
    await all.click();
    await page.locator('[data-demo="orders-selbar"]').waitFor({ state: "detached" });
    await rows().nth(5).getByRole("checkbox").check();
    await page.screenshot({ path: join(shots, "orders-list.png") });
    // Filtered down to one order not selected, the header ticks it alone; ticked, a click empties everything.
    const ref0 = await rows().first().locator("td").nth(1).innerText();
    await page.getByPlaceholder("N°, client, e-mail, suivi…").fill(ref0);
    await until(async () => (await listed()) === 1, "une ligne");
    assert.equal(await all.isChecked(), false);
    await all.click();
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

  test("orders: the side panel and its invoice, the lines view of 700 orders and the CSV export", [...NEEDS, "orders_pdf"], async () => {
    const shop = await fakeShop(["--products", "200", "--orders", "700", "--order-days", "60", "--latency", "0", "--seed", "35"]);
    const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=1000&days=0")).items.sort((a, b) => b.id - a.id);
    const lines = async (id) => (await api(shop, "vrk_order_lines?ids=" + id)).items;
    // A focused order with a plain product line whose stock goes below zero, and one
    // without a delivery slip.
    let focus = null;
    for (const o of items.slice(0, 40)) {
      const l = (await lines(o.id)).find((x) => x.attributeId === 0);
      if (l && o.hasDelivery && o.hasInvoice && !o.lockedBy) {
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
    // "Facture" writes the order's invoice and hands that file to the default PDF viewer.
    await panel.getByRole("button", { name: "Facture", exact: true }).click();
    await until(() => existsSync(pdfRecord) && readFileSync(pdfRecord, "utf8").endsWith("\n"), "le PDF remis au lecteur");
    const [opened, ...more] = readFileSync(pdfRecord, "utf8").split("\n").filter(Boolean);
    assert.deepEqual(more, []);
    assert.match(opened, /\/pdf\/[^/]+\.pdf$/);
    assert.ok(opened.startsWith(process.env.XDG_DATA_HOME + "/"), opened);
    assert.equal(readFileSync(opened, "latin1").slice(0, 5), "%PDF-");
    assert.deepEqual(seen.of("orders_pdf").map((r) => r.args), [{ ids: [focus.order.id], kind: "invoice", mode: "open", from: null, to: null }]);
    assert.equal(await page.locator(".olist .alert.err").count(), 0);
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

  // The tracking numbers dialog's cases share one shop and its Orders screen; each
  // leaves the dialog closed and the selection empty.
  const TRACKING = [...NEEDS, "orders_tracking_preview"];
  let trk = null;
  async function trackingShop() {
    if (!trk) {
      const shop = await fakeShop(["--products", "60", "--orders", "300", "--order-days", "60", "--latency", "0", "--seed", "36"]);
      const items = (await api(shop, "vrk_orders?after_id=0&before=0&limit=500&days=0")).items.sort((a, b) => b.id - a.id);
      const open = (carrierId) => items.filter((o) => [2, 3].includes(o.stateId) && !o.lockedBy && o.tracking === "" && o.carrierId === carrierId);
      trk = { shop, items, colissimo: open(2), chronopost: open(3) };
      await openShop(shop, "Commandes suivis");
      await ordersScreen(current());
    }
    // What a failed case may have left open.
    const close = trackingDialog().getByRole("button", { name: "Fermer", exact: true });
    if (await close.count()) await close.click();
    const deselect = current().getByRole("button", { name: "Désélectionner" });
    if (await deselect.count()) await deselect.click();
    return trk;
  }
  const trackingDialog = () => current().locator('[data-demo="tracking-dialog"]');
  /** Opens the dialog from the selection bar on these orders. */
  async function fromSelection(orders) {
    const page = current();
    for (const o of orders) await row(o.reference).getByRole("checkbox").check();
    await page.locator('[data-demo="orders-selbar"]').getByRole("button", { name: "Suivi…" }).click();
    await trackingDialog().getByText("Numéros de suivi en masse").waitFor();
    return trackingDialog();
  }
  async function closeTracking() {
    await trackingDialog().getByRole("button", { name: "Annuler", exact: true }).click();
    await current().getByRole("button", { name: "Désélectionner" }).click();
  }
  const input = (column, n) => trackingDialog().getByRole("textbox", { name: column + ", ligne " + n, exact: true });
  const column = (name) => trackingDialog().locator("tbody tr").evaluateAll((trs, name) =>
    trs.map((tr) => tr.querySelector(`input[placeholder="${name}"]`).value), name);
  const refs = () => column("Commande");
  const numbers = () => column("N° de suivi");
  /** Each grid row's badge and hint, "" for a row without a verdict. */
  const verdicts = () => trackingDialog().locator("tbody tr").evaluateAll((trs) => trs.map((tr) => tr.cells[5].innerText.trim()));
  const client = (n) => trackingDialog().locator("tbody tr").nth(n - 1).locator("td").nth(3).innerText();
  async function verdictsAre(want) {
    await until(async () => JSON.stringify(await verdicts()) === JSON.stringify(want), "verdicts " + JSON.stringify(want) + ", vus " + JSON.stringify(await verdicts()));
  }
  /** A paste event carrying `text`; false when the dialog took it over. */
  const paste = (locator, text) =>
    locator.evaluate((el, t) => {
      const data = new DataTransfer();
      data.setData("text/plain", t);
      return el.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, text);
  /** A file dragged over the dialog's body, then dropped there; whether the body was outlined. */
  const drop = (name, text) =>
    trackingDialog().locator(".dlg-body").evaluate(async (el, [n, t]) => {
      const data = new DataTransfer();
      data.items.add(new File([t], n, { type: "text/csv" }));
      el.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));
      const outlined = el.classList.contains("drop-on");
      el.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
      return outlined;
    }, [name, text]);
  const short = (o) => o.firstname + " " + o.lastname[0] + ".";

  test("orders: the tracking dialog, the selection's rows, pastes by column and by reference, an emptied row", TRACKING, async () => {
    const page = current();
    const [a, b, c] = (await trackingShop()).colissimo;
    await fromSelection([a, b]);
    assert.deepEqual(await refs(), [a.reference, b.reference, ""]);
    await verdictsAre(["Vide numéro de suivi manquant", "Vide numéro de suivi manquant", ""]);

    // A column of three numbers into row 2's number fills rows 2 to 4, references untouched.
    assert.equal(await paste(input("N° de suivi", 2), "6A00000000002\n6A00000000003\n6A00000000004\n"), false);
    assert.deepEqual(await numbers(), ["", "6A00000000002", "6A00000000003", "6A00000000004", ""]);
    assert.deepEqual(await refs(), [a.reference, b.reference, "", "", ""]);
    // Two columns in another order: each number reaches its order, an unknown one is added.
    await paste(input("Commande", 3), b.reference + "\t6A10000000002\n" + a.reference.toLowerCase() + "\t6A10000000001\nINCONNU\t6A19999999999\n");
    assert.deepEqual(await refs(), [a.reference, b.reference, "", "", "INCONNU", ""]);
    assert.deepEqual(await numbers(), ["6A10000000001", "6A10000000002", "6A00000000003", "6A00000000004", "6A19999999999", ""]);
    // One word is an ordinary paste into the cell.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await page.evaluate(() => navigator.clipboard.writeText("6A77777777777"));
    await input("N° de suivi", 6).focus();
    await page.keyboard.press("Control+V");
    await until(async () => (await input("N° de suivi", 6).inputValue()) === "6A77777777777", "le mot collé dans la cellule");
    assert.deepEqual(await refs(), [a.reference, b.reference, "", "", "INCONNU", "", ""]);

    // Three rows, the second emptied: the third shows line 3's verdict, the second none.
    for (let i = 0; i < 4; i++) await trackingDialog().getByRole("button", { name: "Retirer la ligne 3" }).click();
    await input("Commande", 3).fill(c.reference);
    await input("Commande", 2).fill("");
    await input("N° de suivi", 2).fill("");
    await verdictsAre(["Trouvée", "", "Vide numéro de suivi manquant", ""]);
    assert.equal(await client(3), short(c));
    assert.equal(await client(2), "");
    await closeTracking();
  });

  test("orders: the tracking dialog, a carrier file dropped, a one-line file, the numbers cleared", TRACKING, async () => {
    const [, , , d, e] = (await trackingShop()).colissimo;
    await fromSelection([d, e]);
    const file =
      "Date d'expédition;Référence commande;N° de colis;Destinataire;Ville\r\n" +
      `2026-06-01;${e.reference};6A20000000002;"${e.lastname}";Lyon\r\n` +
      `2026-06-01;${d.reference};6A20000000001;Quelqu'un;Paris\r\n`;
    assert.equal(await drop("colissimo.csv", file), true);
    await until(async () => (await numbers()).join() === "6A20000000001,6A20000000002,", "les numéros du fichier");
    assert.deepEqual(await refs(), [d.reference, e.reference, ""]);
    await verdictsAre(["Autre destinataire lu : Quelqu'un", "Trouvée", ""]);
    assert.equal(await client(1), short(d) + " · Quelqu'un");
    assert.equal(await client(2), short(e) + " · " + e.lastname);

    await trackingDialog().getByRole("button", { name: "Vider les suivis" }).click();
    assert.deepEqual(await numbers(), ["", "", ""]);
    assert.deepEqual(await refs(), [d.reference, e.reference, ""]);
    await verdictsAre(["Vide numéro de suivi manquant", "Vide numéro de suivi manquant", ""]);
    assert.equal(await client(1), short(d));
    // A file of one line is merged as pasted text: one number from the first row down.
    await drop("une-ligne.txt", "6A20000000009\n");
    await until(async () => (await numbers()).join() === "6A20000000009,,", "la ligne du fichier");
    await closeTracking();
  });

  test("orders: the tracking dialog, the statuses as the native side decides them", TRACKING, async () => {
    const page = current();
    const { shop, items, colissimo, chronopost } = await trackingShop();
    const [, , , , , f, g] = colissimo;
    const [h] = chronopost;
    // Two orders given one reference: naming it is ambiguous.
    const [amb1, amb2] = items.filter((o) => o.carrierId === 1 && !o.lockedBy);
    await edit(shop, amb2.id, { reference: amb1.reference });
    await fromSelection([f]);
    await paste(
      input("Commande", 1),
      [f.reference + "\t6A30000000001\tPersonne", h.reference + "\t6A30000000002", amb1.reference + "\t6A30000000003", g.reference + "\t6A30000000004", "INTROUVABLE\t6A30000000005"].join("\n"),
    );
    const ids = [amb1.id, amb2.id].sort((x, y) => x - y).join(", ");
    await verdictsAre([
      "Autre destinataire lu : Personne",
      "Format inattendu attendu : 2 lettres, 9 chiffres, 2 lettres (XY123456789FR)",
      "Commande ambiguë plusieurs commandes : n° " + ids,
      "Trouvée",
      "Introuvable (ni dans les 90 derniers jours ni sur la boutique)",
      "",
    ]);
    const kpis = await trackingDialog().locator('[data-demo="tracking-kpis"] .kpi').allInnerTexts();
    assert.deepEqual(kpis.map((k) => k.replace(/\s+/g, " ")), ["Rapprochées 1", "Déjà un suivi 0", "Introuvables ou vides 2", "Suspectes (non envoyées) 2"]);
    const tinted = await trackingDialog().locator("tbody tr").evaluateAll((trs) => trs.map((tr) => tr.className === "bad"));
    assert.deepEqual(tinted, [true, true, true, false, true, false]);
    assert.equal(await trackingDialog().locator('[data-demo="bulk-apply"]').innerText(), "Enregistrer 1 suivi et expédier");
    await page.screenshot({ path: join(shots, "orders-tracking-grid.png") });
    await closeTracking();
  });

  test("orders: the tracking dialog, the scan box, an order then its parcel", TRACKING, async () => {
    const page = current();
    const { colissimo } = await trackingShop();
    const [i, j, k] = colissimo.slice(7);
    await fromSelection([i]);
    await trackingDialog().getByRole("button", { name: "Douchette" }).click();
    const code = trackingDialog().getByRole("textbox", { name: "Code scanné" });
    const feedback = trackingDialog().locator(".scan-fb");
    const scan = async (text) => {
      await code.fill(text);
      await code.press("Enter");
    };
    await until(() => code.evaluate((el) => el === document.activeElement), "le champ du scan en main");
    await scan("INCONNU");
    await feedback.filter({ hasText: "« INCONNU » : commande inconnue (90 derniers jours)" }).and(page.locator(".err")).waitFor();
    await scan(j.reference.toLowerCase());
    await feedback.filter({ hasText: j.reference + " · " + j.firstname + " " + j.lastname + " : scannez l'étiquette du colis" }).and(page.locator(".ok")).waitFor();
    // A second order while the first waits takes its place.
    await scan(String(k.id));
    await trackingDialog().getByText("Colis de la commande " + k.reference).waitFor();
    assert.equal(await code.getAttribute("placeholder"), "N° de suivi…");
    await scan("6A40000000001");
    await feedback.filter({ hasText: k.reference + " ← 6A40000000001" }).waitFor();
    await trackingDialog().getByText("1 colis scanné · chaque ligne est contrôlée dans l'aperçu").waitFor();
    await trackingDialog().getByText("Scannez la commande (référence ou n°)").waitFor();
    await verdictsAre(["Vide numéro de suivi manquant", "Trouvée", ""]);
    await scan(i.reference);
    await trackingDialog().getByRole("button", { name: "Annuler " + i.reference }).waitFor();
    await page.screenshot({ path: join(shots, "orders-tracking-scan.png") });
    await trackingDialog().getByRole("button", { name: "Tableau" }).click();
    assert.deepEqual(await refs(), [i.reference, k.reference, ""]);
    assert.deepEqual(await numbers(), ["", "6A40000000001", ""]);
    await closeTracking();
  });

  test("orders: the tracking dialog keeps the shop's orders between keystrokes, « Actualiser » reads them again", TRACKING, async () => {
    const page = current();
    const { shop, colissimo } = await trackingShop();
    const [q] = colissimo.slice(10);
    await fromSelection([q]);
    await input("N° de suivi", 1).fill("6A60000000001");
    await verdictsAre(["Trouvée", ""]);
    // A number written in the shop behind the program's back: the kept orders do not show it yet.
    await edit(shop, q.id, { tracking: "6A60000000009" });
    await input("N° de suivi", 1).fill("6A60000000002");
    await verdictsAre(["Trouvée", ""]);
    await trackingDialog().getByRole("button", { name: "Actualiser" }).click();
    await verdictsAre(["Déjà un suivi cochez « Écraser » pour remplacer", ""]);
    await page.screenshot({ path: join(shots, "orders-tracking-refresh.png") });
    await edit(shop, q.id, { tracking: "" });
    await closeTracking();
  });

  test("orders: the tracking dialog from the state dialog, numbers saved and the orders shipped", TRACKING, async () => {
    const page = current();
    const { shop, colissimo } = await trackingShop();
    const [m, n] = colissimo.slice(-2);
    for (const o of [m, n]) await (await reveal(o.reference)).getByRole("checkbox").check();
    await page.getByRole("button", { name: "Statut…" }).click();
    const state = page.locator('[data-demo="order-state"]');
    await state.getByText("2 commandes sans numéro de suivi : l'e-mail partira sans lien.").waitFor();
    await state.getByRole("button", { name: "Saisir le suivi" }).click();
    await trackingDialog().getByText("Numéros de suivi en masse").waitFor();
    assert.equal(await state.count(), 0);
    assert.deepEqual(await refs(), [m.reference, n.reference, ""]);
    const seen = follow(page);
    await input("N° de suivi", 1).fill("6A50000000001");
    await input("N° de suivi", 1).press("Enter");
    await until(() => input("N° de suivi", 2).evaluate((el) => el === document.activeElement), "Entrée passe à la ligne suivante");
    await page.keyboard.type("6A50000000002");
    const apply = trackingDialog().locator('[data-demo="bulk-apply"]');
    await apply.filter({ hasText: "Enregistrer 2 suivis et expédier" }).and(page.locator(":enabled")).waitFor();

    // The ship box off: the e-mail box is shown unticked and disabled, and keeps its value.
    const ship = trackingDialog().getByRole("checkbox", { name: "Passer au statut Expédié" });
    const email = trackingDialog().getByRole("checkbox", { name: "Envoyer l'e-mail avec le lien de suivi" });
    await ship.uncheck();
    assert.equal(await email.isChecked(), false);
    assert.equal(await email.isDisabled(), true);
    await apply.filter({ hasText: /^Enregistrer 2 suivis$/ }).and(page.locator(":enabled")).waitFor();
    assert.deepEqual(seen.of("orders_tracking_preview").at(-1).args, {
      text: m.reference + "\t6A50000000001\n" + n.reference + "\t6A50000000002", shipState: null, email: true, overwrite: false, lenient: false, refresh: false, orderId: null,
    });
    await ship.check();
    assert.equal(await email.isChecked(), true);
    await apply.filter({ hasText: "Enregistrer 2 suivis et expédier" }).and(page.locator(":enabled")).click();
    await trackingDialog().locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    assert.equal(await trackingDialog().getByRole("button", { name: "Annuler l'opération" }).count(), 0);
    for (const [o, number] of [[m, "6A50000000001"], [n, "6A50000000002"]]) {
      const stored = await orderState(shop, o.id);
      assert.deepEqual([stored.tracking, stored.stateId], [number, 4]);
    }
    await trackingDialog().locator('[data-demo="bulk-done-close"]').click();
    // The screen refreshed: the numbers are in the rows, shipped orders of any date shown.
    await allHistory(page);
    const numbered = async () => (await reveal(m.reference).then(() => true, () => false)) && (await page.getByRole("textbox", { name: "Suivi " + m.reference }).inputValue()) === "6A50000000001";
    await until(numbered, "le suivi dans la ligne");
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
    await edit(shop, fresh.id, { tracking: "6A50000000001" });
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

    // "Suivi…": the tracking dialog starts on this order's current number, and its scan box,
    // opened from one order's panel, knows no order.
    await panel.getByRole("button", { name: "Suivi…" }).click();
    const tracking = page.locator('[data-demo="tracking-dialog"]');
    await tracking.getByText("Numéros de suivi en masse").waitFor();
    const firstRow = await tracking.locator("tbody tr").first().evaluate((tr) =>
      ["Commande", "N° de suivi"].map((name) => tr.querySelector(`input[placeholder="${name}"]`).value));
    assert.deepEqual(firstRow, [fresh.reference, "6A50000000001"]);
    await tracking.getByRole("button", { name: "Douchette" }).click();
    const code = tracking.getByRole("textbox", { name: "Code scanné" });
    await code.fill(fresh.reference);
    await code.press("Enter");
    await tracking.locator(".scan-fb", { hasText: "« " + fresh.reference + " » : commande inconnue (90 derniers jours)" }).waitFor();
    await tracking.getByRole("button", { name: "Annuler", exact: true }).click();
    await tracking.waitFor({ state: "detached" });
    await panel.getByRole("button", { name: "Fermer" }).click();

    // Locked by this workstation: the lock shows, the state stays open to change. The row is
    // focused first, so that the side panel it opens moves nothing under the double click.
    await (await reveal(mine.reference)).locator("td").nth(2).click();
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
    // Shown as JJ/MM/AAAA.
    const fr = (iso) => iso.slice(8, 10) + "/" + iso.slice(5, 7) + "/" + iso.slice(0, 4);
    assert.deepEqual([await dialog.getByLabel("Du").inputValue(), await dialog.getByLabel("Au").inputValue()], [fr(utc.slice(0, 8) + "01"), fr(utc)]);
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
    // The period's list of orders first, then its orders asked in one part.
    const asked = (await pdfIds()).map((q) => [q.get("ids"), q.get("from"), q.get("to"), q.get("list")]);
    assert.deepEqual(asked[0], ["", day(-1), day(1), "1"]);
    assert.equal(asked.length, 2, JSON.stringify(asked));
    assert.equal(asked[1][0].split(",").length, 2, JSON.stringify(asked));
    await dialog.locator(".dlg-foot").getByRole("button", { name: "Fermer" }).click();
  });
}
