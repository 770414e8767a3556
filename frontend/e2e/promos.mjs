// End-to-end runs of the campaign dialog and the Prix & promos screen (campaigns and
// promo codes) against the fake shop, counting the page's bridge requests.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { api, ctl, follow, OPEN, selectAll, shopBulk, until as untilOn, bulkAction } from "./helpers.mjs";

// The date fields show JJ/MM/AAAA; compared as ISO days.
const isoOf = (fr) => fr.replace(/^(\d\d)\/(\d\d)\/(\d{4})$/, "$3-$2-$1");

const DIALOG = [...OPEN, "promos_overview", "promo_preview", "bulk_apply"];
const SCREEN = [...DIALOG, "campaign_prices", "campaign_dates_preview", "campaign_duplicate_preview", "campaign_delete_preview", "undo_preview"];
const CODES = [...OPEN, "cart_rules", "cart_rules_purge_preview", "bulk_apply", "orders_list", "order_detail", "customer_detail", "save_export"];

/** A date "YYYY-MM-DD" moved by whole days. */
const addDays = (date, n) => new Date(Date.parse(date + "T00:00:00Z") + n * 86_400_000).toISOString().slice(0, 10);
/** The local date of this machine, as the page takes it. */
const localToday = () => {
  const d = new Date();
  return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
};
/** A copy's first dates: after its campaign, or from today once that period is over. */
const copyDates = (from, to) => {
  const length = Math.round((Date.parse(to) - Date.parse(from)) / 86_400_000);
  const next = addDays(to, 1);
  const start = addDays(next, length) < localToday() ? localToday() : next;
  return [start, addDays(start, length)];
};
/** "2026-07-11" as the copy's confirmation writes it. */
const fullDate = (date) => date.slice(8, 10) + "/" + date.slice(5, 7) + "/" + date.slice(0, 4);

export function register({ test, fakeShop, openShop, shots, page: current }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const pricesOf = async (shop, label) => (await api(shop, "vrk_promos?campaign=" + encodeURIComponent(label))).prices;

  /** Opens the campaign dialog on every row of the grid. */
  async function promoDialog(page, count) {
    // A selection left by the previous case stays: the header click would clear it.
    if ((await page.locator('[data-demo="selbar-count"]', { hasText: count }).count()) === 0) await selectAll(page, count);
    await bulkAction(page, "bulk-promo");
    return page.locator('[data-demo="promo-dialog"]');
  }

  let shop = null;
  /** One shop of 1,001 products for the dialog's cases, opened once. */
  async function dialogShop() {
    if (!shop) {
      shop = await fakeShop(["--products", "1001", "--latency", "0", "--seed", "21"]);
      await openShop(shop, "Campagnes");
    }
    return current();
  }

  test("campaign dialog: nothing asked without a label, the form as sent, an existing campaign's label", DIALOG, async () => {
    const page = await dialogShop();
    const seen = follow(page);
    const dialog = await promoDialog(page, "1\u202f001");
    await dialog.getByText("Donnez une étiquette à la campagne pour voir l'aperçu.").waitFor();
    // The seeded campaigns, each offered with its status.
    await dialog.locator(".camp").nth(2).waitFor();
    assert.deepEqual(await dialog.locator(".camp b").allInnerTexts(), ["Soldes d'été 2024", "Black Friday", "Pros -10%"]);
    assert.deepEqual(await dialog.locator(".camp .badge").allInnerTexts(), ["Terminée", "Terminée", "Active"]);
    await page.waitForTimeout(800);
    assert.equal(seen.of("promo_preview").length, 0);
    assert.equal(await dialog.locator('[data-demo="promo-kpis"]').count(), 0);
    assert.equal(await dialog.locator(".dlg-preview .alert").count(), 1);

    const name = dialog.locator('[data-demo="promo-name"]');
    await name.fill("Essai e2e");
    await dialog.locator(".camp", { hasText: "Black Friday" }).click();
    assert.equal(await name.inputValue(), "Black Friday");
    const last = () => seen.of("promo_preview").at(-1)?.args.op;
    await until(() => last()?.campaign === "Black Friday", "an preview of the campaign's label");
    assert.deepEqual(last(), {
      campaign: "Black Friday",
      kind: "percent",
      value: "20",
      from: new Date().toISOString().slice(0, 10),
      to: "",
      groupId: 0,
      countryId: 0,
      fromQuantity: 1,
      rounding: null,
      floorAtCost: true,
    });
    await dialog.locator('[data-demo="promo-kpis"] .kpi').first().getByText("989").waitFor();

    const value = dialog.locator('[data-demo="promo-value"]');
    for (const bad of ["-5", " ", "1,2,5"]) {
      await value.fill(bad);
      await dialog.locator('[data-demo="promo-kpis"]').waitFor({ state: "detached" });
      const n = seen.of("promo_preview").length;
      await page.waitForTimeout(600);
      assert.equal(seen.of("promo_preview").length, n, "asked for " + JSON.stringify(bad));
    }
    const steps = [
      [() => value.fill("12,5"), { value: "12.5" }],
      [() => dialog.getByLabel("À partir de (qté)").fill("3"), { fromQuantity: 3 }],
      [() => dialog.getByLabel("À partir de (qté)").fill(""), { fromQuantity: 1 }],
      [() => dialog.locator('[data-demo="promo-to"]').fill("2026-12-31"), { to: "2026-12-31" }],
      [() => dialog.locator('[data-demo="promo-to"]').fill(""), { to: "" }],
      [() => dialog.locator('[data-demo="promo-rounding"]').selectOption({ label: "x,90" }), { rounding: "x90" }],
      [() => dialog.locator('[data-demo="promo-rounding"]').selectOption({ label: "Aucun (réduction exacte)" }), { rounding: null }],
    ];
    for (const [change, want] of steps) {
      await change();
      const [k, v] = Object.entries(want)[0];
      await until(() => last()?.[k] === v, "a preview with " + k + " " + JSON.stringify(v));
    }
    assert.equal(await dialog.getByLabel("À partir de (qté)").inputValue(), "1");
    await dialog.locator('[data-demo="promo-apply"]:not([disabled])').waitFor();
    seen.stop();
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
  });

  test("campaign dialog: 1,000 created prices need no typed confirmation, 1,001 do", DIALOG, async () => {
    const page = await dialogShop();
    // One product already in "Mille": the 1,001 selected make 1,000 new prices there.
    const [first] = (await api(shop, "vrk_products?after_id=0&before=0&limit=1")).items;
    await ctl(shop, "add", { entity: "specific_price", values: { productId: first.id, campaign: "Mille", reduction: "0.100000" } });
    const dialog = await promoDialog(page, "1\u202f001");
    const applyBtn = dialog.locator('[data-demo="promo-apply"]');
    await dialog.locator('[data-demo="promo-name"]').fill("Mille");
    await dialog.locator('[data-demo="promo-apply"]:not([disabled])', { hasText: "Créer 1\u202f000 prix spécifiques" }).waitFor();
    assert.equal(await dialog.locator('[data-demo="bulk-confirm"]').count(), 0);
    assert.equal(await dialog.locator('[data-demo="promo-kpis"] .kpi').last().innerText(), "Non envoyés\n1");
    await dialog.locator('[data-demo="promo-name"]').fill("Mille et un");
    await dialog.locator('[data-demo="promo-apply"]', { hasText: "Créer 1\u202f001 prix spécifiques" }).waitFor();
    await dialog.locator('[data-demo="promo-kpis"]:not(.stale)').waitFor();
    assert.equal(await dialog.locator('[data-demo="bulk-confirm-count"]').innerText(), "1001");
    assert.equal(await applyBtn.isDisabled(), true);
    await dialog.locator('[data-demo="bulk-confirm"]').fill("1 001");
    await dialog.locator('[data-demo="promo-apply"]:not([disabled])').waitFor();
    await page.screenshot({ path: join(shots, "promo-dialog.png") });
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
  });

  test("campaign dialog: a value changed during a slow preview applies the last reduction", DIALOG, async () => {
    const page = await dialogShop();
    const seen = follow(page);
    const dialog = await promoDialog(page, "1\u202f001");
    // Without the floor every price keeps the reduction as a percentage.
    await dialog.getByLabel("Ne jamais passer sous le prix d'achat").uncheck();
    await ctl(shop, "faults", { rules: [{ route: "vrk_promos", delay: 2 }] });
    try {
      await dialog.locator('[data-demo="promo-name"]').fill("Lente");
      await until(() => seen.of("promo_preview").length === 1, "the first preview asked");
      await dialog.locator('[data-demo="promo-value"]').fill("30");
      await until(() => seen.of("promo_preview").length === 2, "the last value asked once the first call ended");
      assert.equal(seen.of("promo_preview")[1].args.op.value, "30");
    } finally {
      await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    }
    await dialog.locator('[data-demo="bulk-confirm"]').fill("1001");
    await dialog.locator('[data-demo="promo-apply"]:not([disabled])').click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("1\u202f001 OK").waitFor({ timeout: 60_000 });
    seen.stop();
    const prices = await pricesOf(shop, "Lente");
    assert.equal(prices.length, 1001);
    assert.deepEqual([...new Set(prices.map((p) => Number(p.reduction)))], [0.3]);
    await dialog.locator('[data-demo="bulk-done-close"]').click();
  });

  // It opens a shop of its own: after the cases on the 1,001 products.
  test("campaign dialog: a catalogue rule noted, its rises kept out until confirmed, narrow prices with their scope", DIALOG, async () => {
    const ruled = await fakeShop(["--products", "6", "--latency", "0", "--seed", "31"]);
    const products = (await api(ruled, "vrk_products?after_id=0&limit=10")).items;
    // A rule's −20 % on every product (as PrestaShop's SpecificPriceRule makes them), and a
    // price of the back office's for one customer on the first.
    for (const p of products)
      await ctl(ruled, "add", { entity: "specific_price", values: { productId: p.id, reduction: "0.200000", ruleId: 7, ruleName: "Hiver" } });
    await ctl(ruled, "add", { entity: "specific_price", values: { productId: products[0].id, customerId: 12, reduction: "0", reductionType: "amount", fixedPrice: "9.990000" } });
    const page = current();
    await openShop(ruled, "Règles");
    const seen = follow(page);
    const dialog = await promoDialog(page, String(products.length));
    await dialog.locator('[data-demo="promo-name"]').fill("Moins quinze");
    await dialog.locator('[data-demo="promo-value"]').fill("15");
    const rises = dialog.locator('[data-demo="promo-rises"]');
    await rises.waitFor();
    assert.match(await rises.innerText(), new RegExp("^" + products.length + " prix monteraient"));
    await dialog.getByText("chevauche la règle « Hiver » (−20 %)", { exact: false }).first().waitFor();
    await dialog.getByText("ne s'applique pas à client #12 : son prix propre reste", { exact: false }).waitFor();
    await dialog.getByText("Créer 0 prix spécifique").waitFor();
    await page.screenshot({ path: join(shots, "promo-rule-rise.png") });
    await dialog.locator('[data-demo="promo-confirm-rises"]').check();
    await dialog.locator('[data-demo="promo-apply"]:not([disabled])', { hasText: "Créer " + products.length + " prix spécifiques" }).waitFor();
    assert.equal(seen.of("promo_preview").at(-1).args.confirmRises, true);
    seen.stop();
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
  });
  /** Writes specific prices straight to the fake, 500 rows a request. */
  async function writePrices(shop, prices) {
    for (let i = 0; i < prices.length; i += 500) await shopBulk(shop, prices.slice(i, i + 500).map(({ productId, ...sp }) => ({ id: productId, set: { specificPrice: sp } })));
  }
  let key = 0;
  const price = (productId, campaign, from, to, extra = {}) => ({
    productId,
    clientKey: "e2e-" + ++key,
    campaign,
    reduction: "0.200000",
    reductionType: "percentage",
    reductionTax: true,
    from,
    to,
    groupId: 0,
    countryId: 0,
    fromQuantity: 1,
    ...extra,
  });

  let screenShop = null;
  let ids = [];
  test("Prix & promos: no campaign, and the way to the catalog", SCREEN, async () => {
    screenShop = await fakeShop(["--products", "200", "--latency", "0", "--seed", "22"]);
    ids = (await api(screenShop, "vrk_products?after_id=0&before=0&limit=200")).items.map((p) => p.id);
    // The first product at 10.00 incl. tax; the seeded campaigns gone.
    await ctl(screenShop, "edit", { entity: "product", id: ids[0], set: { price: "10.000000", taxRate: "0.000" } });
    const seeded = (await api(screenShop, "vrk_promos")).prices;
    await writePrices(screenShop, seeded.map((p) => ({ productId: p.productId, clientKey: p.clientKey, delete: true })));
    const page = await openShop(screenShop, "Promotions");
    await page.locator('[data-demo="nav-promotions"]').click();
    assert.equal(await page.locator(".top h1").innerText(), "Prix & promos");
    await page.getByText("Aucune campagne", { exact: true }).waitFor();
    await page.getByText("Sélectionnez des produits dans le Catalogue, puis clic droit › Modifier en masse › Campagne de prix spécifiques.").waitFor();
    assert.equal(await page.getByRole("tab", { name: "Campagnes (prix spécifiques)" }).getAttribute("aria-selected"), "true");
    await page.getByRole("button", { name: "+ Nouvelle campagne" }).click();
    assert.equal(await page.locator(".top h1").innerText(), "Catalogue");
  });

  test("Prix & promos: calendar, prices of a campaign, first dates of the period dialogs", SCREEN, async () => {
    const page = current();
    // Without a dated campaign the scale is now ± 7 days: the present moment in the middle.
    await writePrices(screenShop, [price(ids[2], "Toujours", "", "")]);
    await page.locator('[data-demo="nav-promotions"]').click();
    await page.getByRole("button", { name: "Actualiser" }).click();
    const today = page.getByRole("region", { name: "Calendrier des campagnes" }).locator(".tl-today");
    await today.waitFor();
    assert.ok(Math.abs(parseFloat(await today.evaluate((e) => e.style.left)) - 50) < 1e-3);
    const big = Array.from({ length: 3500 }, (_, i) => price(ids[i % ids.length], "Grande", "2026-11-01 00:00:00", "2026-12-31 23:59:59", { fromQuantity: 1 + Math.floor(i / ids.length) }));
    await writePrices(screenShop, [
      // Two prices of one product.
      price(ids[0], "Juin", "2026-06-01 00:00:00", "2026-06-07 23:59:59"),
      price(ids[0], "Juin", "2026-06-01 00:00:00", "2026-06-07 23:59:59", { fromQuantity: 5 }),
      price(ids[1], "Sans fin", "2026-06-01 00:00:00", ""),
      price(ids[3], "Tardive", "2027-03-01 00:00:00", "2027-03-03 23:59:59"),
      ...big,
    ]);
    await page.locator('[data-demo="nav-promotions"]').click();
    await page.getByRole("button", { name: "Actualiser" }).click();
    const calendar = page.getByRole("region", { name: "Calendrier des campagnes" });
    await calendar.locator(".tl-row").nth(4).waitFor();
    const row = (label) => calendar.locator(".tl-row", { has: page.getByText(label, { exact: true }) });
    const style = async (l) => ({ left: await l.evaluate((e) => e.style.left), right: await l.evaluate((e) => e.style.right), width: await l.evaluate((e) => e.style.width) });
    // No dates: the whole track, both ends open.
    assert.deepEqual(await style(row("Toujours").locator(".tl-bar")), { left: "0%", right: "", width: "100%" });
    assert.equal(await row("Toujours").locator(".tl-bar").innerText(), "… → …");
    // Narrow and late: the period on the left of the bar; narrow and early: on its right.
    const late = row("Tardive");
    assert.equal(await late.locator(".tl-bar").innerText(), "");
    const lateBar = await style(late.locator(".tl-bar"));
    const out = await style(late.locator(".tl-out"));
    assert.ok(parseFloat(lateBar.left) + parseFloat(lateBar.width) > 78, JSON.stringify(lateBar));
    assert.equal(out.left, "");
    assert.ok(Math.abs(100 - parseFloat(out.right) - (parseFloat(lateBar.left) - 0.6)) < 1e-3, JSON.stringify([lateBar, out]));
    assert.equal(await late.locator(".tl-out").innerText(), "01/03/27 → 03/03/27");
    assert.equal(await style(row("Juin").locator(".tl-out")).then((o) => o.right), "");
    // Every track shows the present moment.
    assert.equal(await calendar.locator(".tl-today").count(), 5);
    await page.screenshot({ path: join(shots, "promos-campaigns.png") });

    const table = page.locator(".promos table").first();
    const seen = follow(page);
    await table.getByRole("button", { name: "Grande", exact: true }).click();
    const count = (3500).toLocaleString("fr-FR");
    assert.equal(count, "3\u202f500");
    await page.locator(".promos-head .muted", { hasText: "· " + count + " prix spécifiques" }).waitFor();
    const prices = page.locator('[data-demo="campaign-prices"] table');
    assert.equal(await prices.getAttribute("aria-rowcount"), "2001");
    await table.getByRole("button", { name: "Juin", exact: true }).click();
    await page.locator(".promos-head .muted", { hasText: "· 2 prix spécifiques" }).waitFor();
    assert.deepEqual(await prices.locator("tbody tr:not(.spacer)").first().locator("td").allInnerTexts().then((c) => c.slice(5, 8)), ["−20 %", "10,00", "8,00"]);
    assert.equal(seen.of("campaign_prices").length, 2);
    seen.stop();
    await page.screenshot({ path: join(shots, "promos-prices.png") });

    const periodDialog = async (label, button) => {
      await table.locator("tr", { has: page.getByRole("button", { name: label, exact: true }) }).getByRole("button", { name: button }).click();
      const d = page.locator('[data-demo="campaign-period"]');
      const values = [isoOf(await d.getByLabel("Début").inputValue()), isoOf(await d.getByLabel("Fin").inputValue())];
      if (button === "Dupliquer") values.push(await d.getByLabel("Étiquette de la copie").inputValue());
      await d.getByRole("button", { name: "Annuler" }).click();
      return values;
    };
    assert.deepEqual(await periodDialog("Juin", "Dupliquer"), [...copyDates("2026-06-01", "2026-06-07"), "Juin (copie)"]);
    assert.deepEqual(await periodDialog("Sans fin", "Dupliquer"), ["2026-06-01", "", "Sans fin (copie)"]);
    assert.deepEqual(await periodDialog("Toujours", "Dupliquer"), ["", "", "Toujours (copie)"]);
    assert.deepEqual(await periodDialog("Juin", "Dates"), ["2026-06-01", "2026-06-07"]);
  });

  test("Prix & promos: a cancelled confirmation reads the overview again; redating, copy and deletion reach every price", SCREEN, async () => {
    const page = current();
    const table = page.locator(".promos table").first();
    const rowOf = (label) => table.locator("tr", { has: page.getByRole("button", { name: label, exact: true }) });
    const confirm = page.locator('[data-demo="campaign-confirm"]');
    const seen = follow(page);
    await rowOf("Juin").getByRole("button", { name: "Supprimer la campagne" }).click();
    await confirm.getByText("2 prix spécifiques supprimés · annulable depuis le Journal").waitFor();
    const reads = seen.of("promos_overview").length;
    await confirm.getByRole("button", { name: "Annuler", exact: true }).click();
    await until(() => seen.of("promos_overview").length === reads + 1, "the overview read again");
    assert.equal(await confirm.count(), 0);
    seen.stop();

    const run = async (button) => {
      await confirm.getByRole("button", { name: button }).click();
      await confirm.locator('[data-demo="bulk-done"]').getByText("2 OK").waitFor();
      await confirm.locator('[data-demo="bulk-done-close"]').click();
      await confirm.waitFor({ state: "detached" });
    };
    const period = page.locator('[data-demo="campaign-period"]');
    await rowOf("Juin").getByRole("button", { name: "Dates" }).click();
    await period.getByLabel("Début").fill("2026-07-01");
    await period.getByLabel("Fin").fill("2026-07-10");
    await page.screenshot({ path: join(shots, "promos-period.png") });
    await period.getByRole("button", { name: "Aperçu" }).click();
    await confirm.getByRole("button", { name: "Modifier 2 prix" }).waitFor();
    await page.screenshot({ path: join(shots, "promos-confirm.png") });
    await run("Modifier 2 prix");
    const periods = async (label) => (await pricesOf(screenShop, label)).map((p) => p.productId + " " + p.fromQuantity + " " + p.from + " → " + p.to).sort();
    assert.deepEqual(await periods("Juin"), [ids[0] + " 1 2026-07-01 00:00:00 → 2026-07-10 23:59:59", ids[0] + " 5 2026-07-01 00:00:00 → 2026-07-10 23:59:59"]);

    // The overview read again after the run.
    await rowOf("Juin").locator("td", { hasText: "01/07/26 → 10/07/26" }).waitFor();
    await rowOf("Juin").getByRole("button", { name: "Dupliquer" }).click();
    const [start, end] = copyDates("2026-07-01", "2026-07-10");
    assert.deepEqual([isoOf(await period.getByLabel("Début").inputValue()), isoOf(await period.getByLabel("Fin").inputValue())], [start, end]);
    // A copy that would end before today is refused.
    await period.getByLabel("Début").fill("2020-01-01");
    await period.getByLabel("Fin").fill("2020-01-10");
    await period.getByRole("button", { name: "Aperçu" }).click();
    await period.getByText("la copie serait déjà terminée : choisissez d'autres dates").waitFor();
    await page.screenshot({ path: join(shots, "promos-copy-refused.png") });
    await period.getByLabel("Début").fill(start);
    await period.getByLabel("Fin").fill(end);
    await period.getByRole("button", { name: "Aperçu" }).click();
    // The confirmation writes the years.
    await confirm.getByText("Campagne « Juin (copie) » (copie de « Juin ») : " + fullDate(start) + " → " + fullDate(end)).waitFor();
    await page.screenshot({ path: join(shots, "promos-copy-confirm.png") });
    await run("Créer 2 prix");
    assert.deepEqual(await periods("Juin (copie)"), [ids[0] + " 1 " + start + " 00:00:00 → " + end + " 23:59:59", ids[0] + " 5 " + start + " 00:00:00 → " + end + " 23:59:59"]);

    await rowOf("Juin").getByRole("button", { name: "Supprimer la campagne" }).click();
    await run("Supprimer 2 prix");
    assert.deepEqual(await periods("Juin"), []);
    assert.equal((await pricesOf(screenShop, "Juin (copie)")).length, 2);
    await rowOf("Juin").waitFor({ state: "detached" });
    await rowOf("Juin (copie)").waitFor();
  });

  /** The codes tab of the campaigns' shop (opened again when run alone), read afresh. */
  async function codesTab() {
    if (!screenShop) {
      screenShop = await fakeShop(["--products", "200", "--latency", "0", "--seed", "22"]);
      await openShop(screenShop, "Promotions");
    }
    // The generated codes that ended unused run to 2030: no expired code but the cases' own.
    for (const r of (await api(screenShop, "vrk_cart_rules?id=0")).items)
      if (r.id <= 8 && r.to < "2025" && r.orders === 0) await ctl(screenShop, "edit", { entity: "cart_rule", id: r.id, set: { to: "2030-12-31 23:59:59" } });
    const page = current();
    await page.locator('[data-demo="nav-promotions"]').click();
    await page.getByRole("tab", { name: "Codes promo" }).click();
    const list = page.getByRole("region", { name: "Codes promo" });
    await list.getByRole("button", { name: "Actualiser" }).click();
    await list.locator("tbody tr").first().waitFor();
    return { page, list };
  }
  const purgeButton = (list) => list.getByRole("button", { name: /^Supprimer les périmés non utilisés/ });
  const addCode = (values) => ctl(screenShop, "add", { entity: "cart_rule", values });

  test("Codes promo: validity, expired count, search, usage, copy of the e-mails, panels and the usage export", CODES, async () => {
    await codesTab();
    const customer = (await api(screenShop, "vrk_customers?after_id=0&before=0&limit=1")).items[0];
    const orders = [];
    for (let i = 0; i < 3; i++) orders.push(await ctl(screenShop, "add", { entity: "order", values: { customerId: customer.id } }));
    const formula = '=HYPERLINK("https://exemple.test","Voir")';
    await addCode({
      code: "sansfin",
      name: "Sans fin",
      reductionPercent: "15.00",
      to: "0000-00-00 00:00:00",
      remaining: 40,
      usage: {
        orders: [{ id: orders[0].id, customer: "Martin; Fils" }, { id: orders[1].id, customer: formula }, { id: orders[2].id, totalPaid: "12.50" }],
        carts: [{ id: 9001, date: "2023-05-02 18:30:00", customer: "", customerId: 0, email: "", products: 2, orderId: null }],
      },
    });
    await addCode({ code: "perime-utilise", name: "Périmé mais utilisé", from: "2024-01-01 00:00:00", to: "2024-06-30 23:59:59", usage: { orders: [{ id: orders[0].id }] } });

    const { page, list } = await codesTab();
    const row = (code) => list.locator("tbody tr", { has: page.getByText(code, { exact: true }) });
    await row("sansfin").waitFor();
    assert.deepEqual((await row("sansfin").locator("td").allInnerTexts()).slice(2, 5), ["−15 %", "… → …", "3"]);
    assert.equal(await row("perime-utilise").locator("td").nth(3).innerText(), "01/01/2024 → 30/06/2024");
    assert.equal(await purgeButton(list).innerText(), "Supprimer les périmés non utilisés…");
    assert.equal(await purgeButton(list).isDisabled(), true);

    const search = list.getByRole("textbox", { name: "Rechercher un code" });
    await search.fill("SANSF");
    await until(async () => (await list.locator("tbody tr").count()) === 1, "only the lower-case code");
    await row("sansfin").click();
    const usage = page.getByRole("region", { name: "Utilisations du code" });
    await usage.getByRole("tab", { name: "Commandes (3)" }).waitFor();
    await usage.getByText("−15 % · 40 restants · 1 par client").waitFor();
    await usage.getByRole("tab", { name: "Paniers (1, dont 1 abandonné)" }).click();
    assert.deepEqual(await usage.locator("tbody tr").first().locator("td").allInnerTexts(), ["n° 9001", "02/05/2023 18:30", "Visiteur", "", "2", "Abandonné"]);
    await usage.getByRole("tab", { name: "Commandes (3)" }).click();

    // Three orders of one customer: one address.
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await usage.getByRole("button", { name: "Copier les e-mails" }).click();
    await usage.getByRole("button", { name: "1 e-mail copié" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), customer.email);
    await search.fill("");
    await page.screenshot({ path: join(shots, "promos-codes.png") });
    // On a 1280 px window the list and the usage show all their columns, the tabs at their height.
    await page.setViewportSize({ width: 1280, height: 800 });
    try {
      const fit = await page.locator(".cartrules").evaluate((el) => ({
        scrolls: [...el.querySelectorAll(".table-scroll")].map((box) => box.scrollWidth > box.clientWidth),
        tabs: el.querySelector(".cr-usage .seg-mini").getBoundingClientRect().height >= 30,
      }));
      assert.deepEqual(fit, { scrolls: [false, false], tabs: true });
      await page.screenshot({ path: join(shots, "promos-codes-1280.png") });
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    // Refused by the browser: the addresses offered selected, and no "copié".
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Browser.setPermission", { permission: { name: "clipboard-write" }, setting: "denied", origin: new URL(page.url()).origin });
    try {
      await usage.getByRole("button", { name: "1 e-mail copié" }).click();
      await usage.getByRole("alert").getByText("Copie impossible : sélectionnez le texte ci-dessous et copiez-le.").waitFor();
      assert.equal(await usage.getByRole("textbox", { name: "Texte à copier" }).inputValue(), customer.email);
      assert.equal(await usage.getByRole("button", { name: /copié/ }).count(), 0);
      assert.equal(await usage.getByRole("button", { name: "Copier les e-mails" }).count(), 1);
    } finally {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await cdp.detach();
    }

    // A customer's name opens the customer alone; the row the order.
    const first = usage.locator("tbody tr", { hasText: orders[0].reference });
    await first.getByRole("button", { name: "Martin; Fils" }).click();
    const customerPanel = page.locator('[data-demo="customer-detail"]');
    await customerPanel.getByText(customer.email + " · client n° " + customer.id, { exact: false }).waitFor();
    assert.equal(await page.locator('[data-demo="order-detail"]').count(), 0);
    await customerPanel.getByRole("button", { name: "Fermer" }).click();
    await first.locator("td").nth(1).click();
    const orderPanel = page.locator('[data-demo="order-detail"]');
    await orderPanel.getByRole("heading", { name: "Commande " + orders[0].reference }).waitFor();
    await orderPanel.getByRole("button", { name: "Fermer" }).click();

    await usage.getByRole("button", { name: "Exporter CSV" }).click();
    const saved = await usage.getByText(/^Enregistré : /).innerText();
    const path = saved.slice("Enregistré : ".length);
    assert.equal(path, join(process.env.HOME, "Downloads", "Kelvaro", "code-sansfin-utilisations.csv"));
    const bytes = readFileSync(path);
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const lines = bytes.subarray(3).toString("utf8").split("\r\n");
    assert.equal(lines[0], "Type;N°;Date;Client;E-mail;Total TTC;Remise;Commande");
    const of = (o) => lines.find((l) => l.startsWith("Commande;" + o.reference + ";"));
    assert.equal(of(orders[0]), ["Commande", orders[0].reference, orders[0].date, '"Martin; Fils"', customer.email, "10,00", "5,00", orders[0].reference].join(";"));
    assert.equal(of(orders[1]).split(";")[3], `"'=HYPERLINK(""https://exemple.test"",""Voir"")"`);
    assert.equal(of(orders[2]).split(";")[5], "12,50");
    assert.deepEqual(lines.slice(4), ["Panier;9001;2023-05-02 18:30:00;;;;;abandonné", ""]);
  });

  test("Codes promo: 12 expired codes never used, one used meanwhile, purged after the list's export", CODES, async () => {
    const made = [];
    for (let i = 1; i <= 12; i++) made.push(await addCode({ code: "PERIME-" + String(i).padStart(2, "0"), name: "Périmé " + i, to: "2024-01-01 00:00:00", carts: i % 2 }));
    const { page, list } = await codesTab();
    await list.getByRole("button", { name: "Supprimer les périmés non utilisés (12)…" }).click();
    const dialog = page.locator('[data-demo="codes-purge"]');
    const go = dialog.getByRole("button", { name: "Supprimer 12 codes" });
    await go.waitFor();
    assert.equal(await dialog.locator("tbody tr").count(), 12);
    assert.deepEqual(await dialog.locator("tbody tr").first().locator("td").allInnerTexts(), ["PERIME-01", "Périmé 1", "01/01/2024", "1"]);
    await dialog.getByRole("button", { name: "Exporter la liste (CSV)" }).click();
    const path = (await dialog.getByText(/^Enregistré : /).innerText()).slice("Enregistré : ".length);
    const text = readFileSync(path, "utf8");
    assert.match(path, /\/codes-promo-perimes-\d{4}-\d\d-\d\d\.csv$/);
    assert.equal(text.split("\r\n")[1], made[0].id + ";PERIME-01;Périmé 1;2024-01-01 00:00:00;1");
    await page.screenshot({ path: join(shots, "promos-codes-purge.png") });

    await ctl(screenShop, "edit", { entity: "cart_rule", id: made[4].id, set: { orders: 1 } });
    await go.click();
    await dialog.getByText("11 codes supprimés · 1 conservé (utilisé ou encore valide)").waitFor();
    assert.deepEqual(await dialog.locator(".dlg-foot button").allInnerTexts(), ["Fermer"]);
    const left = (await api(screenShop, "vrk_cart_rules?id=0")).items.filter((r) => r.code.startsWith("PERIME-"));
    assert.deepEqual(left.map((r) => r.code), ["PERIME-05"]);
    // The list read again: the kept code is used now, nothing expired is left.
    await list.getByRole("button", { name: "Supprimer les périmés non utilisés…" }).waitFor();
    await list.locator("tbody tr", { hasText: "PERIME-01" }).waitFor({ state: "detached" });
    await dialog.getByRole("button", { name: "Fermer", exact: true }).last().click();
    await dialog.waitFor({ state: "detached" });
  });
}
