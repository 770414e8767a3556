// End-to-end runs of the campaign dialog and the Prix & promos screen against the
// fake shop, counting the page's bridge requests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { api, ctl, follow, OPEN, selectAll, shopBulk, until as untilOn } from "./helpers.mjs";

const DIALOG = [...OPEN, "promos_overview", "promo_preview", "bulk_apply"];
const SCREEN = [...DIALOG, "campaign_prices", "campaign_dates_preview", "campaign_duplicate_preview", "campaign_delete_preview", "undo_preview"];

export function register({ test, fakeShop, openShop, shots, page: current }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const pricesOf = async (shop, label) => (await api(shop, "vrk_promos?campaign=" + encodeURIComponent(label))).prices;

  /** Opens the campaign dialog on every row of the grid. */
  async function promoDialog(page, count) {
    // A selection left by the previous case stays: the header click would clear it.
    if ((await page.locator('[data-demo="selbar-count"]', { hasText: count }).count()) === 0) await selectAll(page, count);
    await page.locator('[data-demo="bulk-promo"]').click();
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
      const values = [await d.getByLabel("Début").inputValue(), await d.getByLabel("Fin").inputValue()];
      if (button === "Dupliquer") values.push(await d.getByLabel("Étiquette de la copie").inputValue());
      await d.getByRole("button", { name: "Annuler" }).click();
      return values;
    };
    assert.deepEqual(await periodDialog("Juin", "Dupliquer"), ["2026-06-08", "2026-06-14", "Juin (copie)"]);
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
    assert.deepEqual([await period.getByLabel("Début").inputValue(), await period.getByLabel("Fin").inputValue()], ["2026-07-11", "2026-07-20"]);
    await period.getByRole("button", { name: "Aperçu" }).click();
    await run("Créer 2 prix");
    assert.deepEqual(await periods("Juin (copie)"), [ids[0] + " 1 2026-07-11 00:00:00 → 2026-07-20 23:59:59", ids[0] + " 5 2026-07-11 00:00:00 → 2026-07-20 23:59:59"]);

    await rowOf("Juin").getByRole("button", { name: "Supprimer la campagne" }).click();
    await run("Supprimer 2 prix");
    assert.deepEqual(await periods("Juin"), []);
    assert.equal((await pricesOf(screenShop, "Juin (copie)")).length, 2);
    await rowOf("Juin").waitFor({ state: "detached" });
    await rowOf("Juin (copie)").waitFor();
  });
}
