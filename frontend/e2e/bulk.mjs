// End-to-end runs of the change dialogs: preview, run, stop, result, undo, and the
// journal's follow-up runs, against the fake shop's stored data and request log.
import assert from "node:assert/strict";
import { undoRun } from "./helpers.mjs";
import { join } from "node:path";

const OPEN = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync", "module_status", "prefs_get", "catalog_query", "catalog_selection"];
const RUN = [...OPEN, "price_preview", "bulk_apply", "bulk_cancel"];

export function register({ test, fakeShop, openShop, shots, page: current, base }) {
  const ctl = (shop, path, body) =>
    fetch(shop.url + "/__fake/" + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
  const productIds = async (shop, limit) => {
    const auth = "Basic " + Buffer.from(shop.apiKey + ":").toString("base64");
    const res = await fetch(shop.url + "/api/vrk_products?after_id=0&before=0&limit=" + limit + "&output_format=JSON", { headers: { Authorization: auth } });
    const body = await res.json();
    return body.items.map((p) => p.id);
  };
  const bulkPosts = async (shop) =>
    (await ctl(shop, "log")).entries.filter((e) => e.method === "POST" && /vrk_bulk/.test(e.target));


  /** Selects every row of the grid and opens the price dialog with "Au centime". */
  async function priceDialog(count) {
    const page = current();
    await page.locator('[data-demo="catalog-count"]', { hasText: count + " lignes" }).waitFor();
    // The row-marker header selects every row.
    const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
    await page.mouse.click(box.x + 20, box.y + 17);
    await page.locator('[data-demo="selbar-count"]', { hasText: count }).waitFor();
    await page.locator('[data-demo="bulk-price"]').click();
    const dialog = page.locator('[data-demo="bulk-price-dialog"]');
    await dialog.getByText("Au centime").click();
    return dialog;
  }
  const applyButton = (dialog) => dialog.locator('[data-demo="bulk-apply"]');
  async function waitApplicable(dialog, text) {
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: text }).waitFor();
  }

  test("+10 % on 30 products: preview, 30 OK, undone from the result, both in the journal", [...RUN, "undo_preview", "journal_list"], async () => {
    const page = current();
    const shop = await fakeShop(["--products", "30", "--latency", "0"]);
    await openShop(shop, "Trente produits");
    const dialog = await priceDialog("30");
    await waitApplicable(dialog, "Appliquer à 30 produits");
    assert.equal(await dialog.locator('[data-demo="bulk-price-kpis"] .kpi').first().innerText(), "Lignes modifiées\n30");
    await page.screenshot({ path: join(shots, "bulk-price-dialog.png") });
    await applyButton(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("30 OK").waitFor();
    const label = await dialog.locator(".done-head .muted").innerText();
    await page.screenshot({ path: join(shots, "bulk-result.png") });
    await undoRun(dialog);
    await dialog.locator(".done-head .muted", { hasText: "Annuler « " + label + " »" }).waitFor();
    await dialog.getByText("30 OK").waitFor();
    assert.equal(await dialog.locator('[data-demo="bulk-undo"]').count(), 0);
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    await page.locator('[data-demo="nav-journal"]').click();
    const undoRow = page.locator("tr", { hasText: "Annuler « " + label + " »" });
    await undoRow.waitFor();
    const first = page.locator("tr", { hasText: label }).filter({ hasNotText: "Annuler « " });
    await first.locator(".badge", { hasText: /^Annulée \(#\d+\)$/ }).waitFor();
    assert.equal(await first.getByRole("button", { name: "Annuler l'action" }).count(), 0);
    assert.equal(await undoRow.locator(".badge.b-ok").innerText(), "30 OK");
    await page.screenshot({ path: join(shots, "journal-undone.png") });
  });

  test("product detail: categories changed from its shortcut, read again after the run", [...OPEN, "category_tree", "category_preview", "bulk_apply", "product_detail"], async () => {
    const page = current();
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "9"]);
    await openShop(shop, "Fiche produit");
    await page.locator('[data-demo="catalog-count"]', { hasText: "30 lignes" }).waitFor();
    const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
    const detail = page.locator(".dlg.pd");
    // Opened by a double click, the detail closes on the first Escape, wherever the focus went.
    await page.mouse.dblclick(box.x + 500, box.y + 34 + 17);
    await detail.getByRole("tab", { name: "Général" }).waitFor();
    await page.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });
    await page.mouse.dblclick(box.x + 500, box.y + 34 + 17);
    await detail.getByRole("tab", { name: "Général" }).waitFor();
    const before = await detail.locator(".pd-cats .tag").count();
    await page.screenshot({ path: join(shots, "product-detail.png") });
    await detail.getByRole("button", { name: "Catégories…" }).click();
    const dialog = page.getByRole("dialog", { name: "Catégories" });
    await dialog.getByText("1 produit sélectionné").waitFor();
    // The first category the product is not in yet.
    await dialog.locator(".tn:not(:has(.cnt-sel)) input").first().check();
    await waitApplicable(dialog, "Appliquer à 1 produit");
    await page.screenshot({ path: join(shots, "category-dialog.png") });
    await applyButton(dialog).click();
    await dialog.getByText("1 OK").waitFor();
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    await detail.locator(".pd-cats .tag").nth(before).waitFor();
  });

  test("conflicts of a run are shown, and the journal's forced retry writes them", [...RUN, "journal_list", "journal_retry_preview"], async () => {
    const page = current();
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "5"]);
    await openShop(shop, "Conflits");
    const dialog = await priceDialog("30");
    await waitApplicable(dialog, "Appliquer à 30 produits");
    // Changed in the shop behind the program's back, after the preview.
    const ids = (await productIds(shop, 3)).slice(0, 3);
    for (const id of ids) await ctl(shop, "edit", { entity: "product", id, set: { price: "99.000000" } });
    await applyButton(dialog).click();
    const done = dialog.locator('[data-demo="bulk-done"]');
    await done.getByText("27 OK").waitFor();
    await done.getByText("3 conflits").waitFor();
    assert.equal(await done.locator("tbody tr").count(), 3);
    assert.equal(await done.locator("tbody .badge.b-warn").first().innerText(), "Conflit");
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    await page.locator('[data-demo="nav-journal"]').click();
    const row = page.locator("tr", { hasText: "3 conflits" });
    await row.getByRole("button", { name: "Forcer les conflits…" }).click();
    // The confirmation names what goes over what: the shop's 99,00 € among them.
    const confirm = page.getByRole("dialog", { name: "Forcer les conflits" });
    await confirm.getByText(/99,00 € remplacé par/).first().waitFor();
    await page.screenshot({ path: join(shots, "journal-force-confirm.png") });
    await confirm.getByRole("button", { name: "Confirmer : écraser 3 valeurs" }).click();
    await confirm.locator('[data-demo="bulk-done"]').getByText("3 OK").waitFor();
    await page.locator(".alert.ok", { hasText: "Conflits forcés : 3 OK." }).waitFor();
    await confirm.locator('[data-demo="bulk-done-close"]').click();
    for (const id of ids) {
      const state = await ctl(shop, "state?entity=product&id=" + id);
      assert.notEqual(Number(state.price), 99, "product " + id + " keeps the value written behind the program's back");
    }
  });

  test("1,600 rows: typed confirmation, stop after the batch, nothing sent after the stop", RUN, async () => {
    const page = current();
    const shop = await fakeShop(["--products", "1600", "--latency", "0", "--seed", "7"]);
    await openShop(shop, "Mille six cents");
    const dialog = await priceDialog("1\u202f600");
    await dialog.locator('[data-demo="bulk-apply"]', { hasText: "Appliquer à 1\u202f600 produits" }).waitFor();
    assert.equal(await applyButton(dialog).isDisabled(), true);
    assert.equal(await dialog.locator('[data-demo="bulk-confirm-count"]').innerText(), "1600");
    await dialog.locator('[data-demo="bulk-confirm"]').fill("1 600");
    await waitApplicable(dialog, "Appliquer à 1\u202f600 produits");
    await ctl(shop, "faults", { rules: [{ route: "vrk_bulk", delay: 3 }] });
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await applyButton(dialog).click();
    await dialog.locator('[data-demo="bulk-progress"]').getByText("Envoi du premier lot…").waitFor();
    await page.screenshot({ path: join(shots, "bulk-running.png") });
    // Stop while the first batch is with the shop.
    for (let i = 0; i < 200 && (await bulkPosts(shop)).length === 0; i++) await page.waitForTimeout(100);
    await dialog.getByRole("button", { name: "Arrêter après ce lot" }).click();
    const atStop = (await bulkPosts(shop)).length;
    assert.ok(atStop >= 1, "no batch reached the shop before the stop");
    const done = dialog.locator('[data-demo="bulk-done"]');
    await done.getByText("Opération interrompue").waitFor({ timeout: 60_000 });
    await done.getByText("Arrêt : arrêt demandé").waitFor();
    const notSent = Number((await done.locator(".badge", { hasText: "non envoyées" }).innerText()).replace(/\D/g, ""));
    await page.screenshot({ path: join(shots, "bulk-stopped.png") });
    await page.waitForTimeout(500);
    const posts = await bulkPosts(shop);
    // At most the batch already on its way when the stop was asked; then nothing.
    assert.ok(posts.length <= atStop + 1, posts.length + " batches for " + atStop + " at the stop");
    const rows = posts.reduce((n, p) => n + JSON.parse(p.body).rows.length, 0);
    assert.equal(rows, 1600 - notSent);
    assert.ok(notSent >= 500);
    await done.getByText(rows.toLocaleString("fr-FR") + " OK").waitFor();
  });
}
