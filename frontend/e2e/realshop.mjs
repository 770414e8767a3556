// End-to-end run on the real PrestaShop with the companion module (testing/realshop/start.sh,
// which scripts/test runs as root; KVR_REALSHOP_ENV names its shop.env): the first connection
// is usable, the full copy holds every product, a change made by PrestaShop's own classes comes
// by the change feed, the orders and customers are copied, and an invoice opens. Skipped, saying
// why, where no real shop runs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { api, OPEN, recordingPdfViewer, recorded, skip, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "activity_overview", "sales_sync", "orders_list", "order_lines", "orders_pdf"];

/** The shop.env of the real shop, as name -> value. */
function realShop() {
  const file = process.env.KVR_REALSHOP_ENV;
  if (!file || !existsSync(file)) return null;
  const env = {};
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const at = line.indexOf("=");
    if (at > 0) env[line.slice(0, at)] = line.slice(at + 1);
  }
  return env;
}

export function register({ test, beforeStart, newProfile, bridge, shots, page: current, base }) {
  let pdfRecord = null;
  beforeStart(() => {
    pdfRecord = recordingPdfViewer();
  });
  const until = (fn, what) => untilOn(current(), fn, what);

  test("real PrestaShop with the module: connection, full copy, a change by the feed, the sales copy and an invoice", NEEDS, async () => {
    const env = realShop();
    if (!env) skip("pas de boutique réelle (KVR_REALSHOP_ENV : scripts/test la démarre en root avec ../shared/realshop)");
    const shop = { url: env.URL, apiKey: env.KEY_FULL };
    // PrestaShop's own classes change the shop, as the back office would
    const edit = (...args) => {
      const out = execFileSync("runuser", ["-u", "www-data", "--", "php", "-d", "error_reporting=E_ALL & ~E_DEPRECATED",
        join(env.DIR, "etc/shop_edit.php"), join(env.DIR, "www"), ...args.map(String)], { encoding: "utf8" });
      const answer = JSON.parse(out.trim().split("\n").at(-1));
      assert.ok(answer.ok, out);
      return answer;
    };
    const meta = await api(shop, "vrk_meta");
    const products = [];
    for (let after = 0, more = true; more; ) {
      const page = await api(shop, "vrk_products?after_id=" + after + "&limit=2000");
      products.push(...page.items);
      [after, more] = [page.nextAfterId, page.hasMore];
    }
    assert.equal(products.length, meta.counts.product);
    const orders = (await api(shop, "vrk_orders?after_id=0&limit=2000")).items;
    // an order with its invoice, made by PrestaShop where none has one yet
    const invoiced = orders.find((o) => o.hasInvoice) ?? orders[0];
    if (!invoiced.hasInvoice) edit("invoice", invoiced.id);

    const page = current();
    await page.goto(base());
    await newProfile(shop, "Boutique réelle", shop.apiKey);
    await page.getByText("Connexion utilisable").waitFor({ timeout: 60_000 });
    assert.equal(await page.locator(".step .ic.failed").count(), 0);
    await page.locator(".step", { hasText: "vrkbridge " + meta.moduleVersion }).waitFor();
    await page.screenshot({ path: join(shots, "realshop-tested.png") });
    await page.getByRole("button", { name: "Enregistrer le profil" }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator(".first-sync").waitFor({ state: "detached", timeout: 120_000 });
    const count = new Intl.NumberFormat("fr-FR").format(meta.counts.product).replace(/\s/g, "\u202f");
    await page.locator('[data-demo="nav-catalogue"] .cnt', { hasText: new RegExp("^" + count + "$") }).waitFor({ timeout: 120_000 });
    const q = (over = {}) => ({ search: "", active: null, quick: null, category: null, conditions: [], any: false, sort: "id", desc: false, offset: 0, limit: 0, ...over });
    const rows = async () => (await bridge("catalog_query", { query: q({ limit: 1000 }) })).rows;
    assert.deepEqual((await rows()).map((r) => r.id), products.slice(0, 1000).map((p) => p.id));
    await page.screenshot({ path: join(shots, "realshop-catalog.png") });

    // a price changed in the shop reaches the local copy by the change feed
    const target = products[1];
    const price = target.price === "41.230000" ? "42.340000" : "41.230000";
    edit("product-price", target.id, price);
    await page.getByRole("button", { name: "Synchroniser", exact: true }).click();
    await until(async () => (await rows()).find((r) => r.id === target.id)?.price === price, "le prix changé dans la boutique");
    assert.equal(await page.locator(".banner.err").count(), 0);

    // the orders and customers copied from the activity centre
    await page.locator('[data-demo="sync-center"]').click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.locator('[data-demo="sc-sales-sync"]').click();
    await panel.getByText(meta.counts.order + " commandes · " + meta.counts.customer + " clients · à l'instant").waitFor({ timeout: 60_000 });
    await page.screenshot({ path: join(shots, "realshop-sales.png") });
    await page.keyboard.press("Escape");

    // the invoice, made by PrestaShop's own PDF classes, handed to the PDF viewer
    await page.locator('[data-demo="nav-commandes"]').click();
    await page.getByLabel("Période").selectOption({ label: "Tout l'historique" });
    const row = page.locator(".otable:not(.olines) tbody tr:not(.spacer)")
      .filter({ has: page.getByRole("checkbox", { name: "Sélectionner " + invoiced.reference, exact: true }) });
    await row.locator("td").nth(2).click();
    const lines = page.getByRole("complementary", { name: "Articles de la commande" });
    await lines.getByRole("button", { name: "Facture", exact: true }).click();
    await until(() => recorded(pdfRecord).length === 1, "la facture remise au lecteur PDF");
    const [opened] = recorded(pdfRecord);
    assert.equal(readFileSync(opened, "latin1").slice(0, 5), "%PDF-");
    await page.screenshot({ path: join(shots, "realshop-orders.png") });
  });
}
