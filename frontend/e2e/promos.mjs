// End-to-end runs of the campaign dialog and the Prix & promos screen against the
// fake shop, counting the page's bridge requests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { api, ctl, follow, OPEN, selectAll, until as untilOn } from "./helpers.mjs";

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
}
