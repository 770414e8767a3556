// End-to-end runs of the combination dialogs and the product detail's combinations tab
// against the fake shop, counting the page's bridge requests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { api, apply, closeDone, ctl, follow, OPEN, products, ROW, selectAll, shopBulk, until, bulkAction, undoRun } from "./helpers.mjs";

const NEEDS = [
  ...OPEN,
  "product_detail",
  "combinations_info",
  "combinations_generate",
  "combinations_plan",
  "combos_grid",
  "combos_preview",
  "combos_images_preview",
  "bulk_apply",
  "undo_preview",
];

const combinationsOf = async (shop, ids) => (await api(shop, "vrk_combinations?products=" + ids.join(","))).combinations;

/** New combinations of one product: [size id, colour id, reference] each. */
const create = (id, items) => ({
  id,
  set: { combinations: { create: items.map(([size, colour, reference]) => ({ attributeIds: [size, colour], reference, quantity: 5, priceImpact: "0" })) } },
});

export function register({ test, fakeShop, openShop, shots, page: current }) {
  /** Products without any combination, with a reference, and with an image when asked. */
  async function plainProducts(shop, withImage) {
    const all = await products(shop);
    const combos = await combinationsOf(shop, all.map((p) => p.id));
    const taken = new Set(combos.map((c) => c.productId));
    return all.filter((p) => !taken.has(p.id) && p.reference && (!withImage || p.imageId > 0));
  }
  async function search(page, text, lines) {
    await page.locator('[data-demo="catalog-search"]').fill(text);
    await page.locator('[data-demo="catalog-count"]', { hasText: lines }).waitFor();
  }
  // A preview's answer can move the table between a pointer's aim and its click, so the
  // click goes to the box itself: it cannot land on a neighbour.
  async function tick(dialog, reference) {
    const box = dialog.getByLabel("Cocher " + reference, { exact: true });
    await box.evaluate((el) => {
      if (!el.checked) el.click();
    });
    await until(dialog.page(), () => box.isChecked(), reference + " ticked");
  }

  test("generation: the count, the stock rule, a template regenerated, one default, created and shown in the detail", NEEDS, async () => {
    const shop = await fakeShop(["--products", "40", "--latency", "0", "--seed", "21"]);
    const [target] = await plainProducts(shop, false);
    const ref = target.reference;
    await shopBulk(shop, [create(target.id, [[1, 10, ref + "-S-R"], [2, 10, ref + "-M-R"]])]);
    const page = await openShop(shop, "Génération");
    await search(page, ref, /^1 ligne/);
    const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
    await page.mouse.dblclick(box.x + 500, box.y + ROW + ROW / 2);
    const detail = page.locator(".dlg.pd");
    await detail.getByRole("tab", { name: "Déclinaisons" }).click();
    const tabRows = detail.locator(".pd-scroll tbody tr");
    await tabRows.nth(1).waitFor();
    assert.deepEqual(await tabRows.locator("td:first-child").allInnerTexts(), ["S · Rouge", "M · Rouge"]);

    const seen = follow(page);
    await detail.getByRole("button", { name: "Générer des déclinaisons…" }).click();
    const dialog = page.locator('[data-demo="combinations-dialog"]');
    await dialog.getByRole("heading", { name: "Déclinaisons · " + target.name }).waitFor();
    const chip = (name) => dialog.getByRole("button", { name, exact: true });
    await chip("Rouge").waitFor();
    assert.equal(await chip("Rouge").getAttribute("title"), "Déjà utilisée par une déclinaison");
    assert.equal(await chip("Bleu").getAttribute("title"), null);
    assert.equal(await chip("Bleu").locator(".sw").evaluate((el) => el.style.backgroundColor), "rgb(93, 156, 236)");
    for (const v of ["S", "M", "Rouge", "Bleu", "Vert"]) await chip(v).click();
    assert.equal(await dialog.locator('[data-demo="combo-count"] .mono').innerText(), "2 × 3 = 6");
    const badge = dialog.locator('[data-demo="combo-count"] .badge');
    await badge.filter({ hasText: "4 nouvelles" }).waitFor();
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Créer 4 déclinaisons" }).waitFor();
    const asked = () => seen.of("combinations_generate").map((s) => s.args);
    assert.deepEqual(asked().at(-1), { productId: target.id, values: [1, 2, 10, 11, 12], template: "{ref}-{Taille}-{Couleur}", quantity: 0, eanPrefix: null });

    // A whole stock, minus sign included, is asked; a decimal or letters clear the rows.
    const stock = dialog.getByLabel("Stock initial");
    let n = asked().length;
    await stock.fill("-2");
    await until(page, () => asked().length === n + 1, "the generation of a stock of -2");
    assert.equal(asked().at(-1).quantity, -2);
    await badge.filter({ hasText: "4 nouvelles" }).waitFor();
    for (const bad of ["1.5", "deux"]) {
      n = asked().length;
      await stock.fill(bad);
      await badge.filter({ hasText: "0 nouvelle" }).waitFor();
      assert.equal(await apply(dialog).innerText(), "Créer 0 déclinaison");
      assert.equal(await apply(dialog).isDisabled(), true);
      await page.waitForTimeout(500);
      assert.equal(asked().length, n, bad);
    }
    await stock.fill("3");
    await badge.filter({ hasText: "4 nouvelles" }).waitFor();

    // An edited reference goes when another value is chosen: every row comes from the template.
    const references = dialog.locator('[data-demo="combo-drafts"] tr.new td:first-child input');
    await references.first().fill("A-LA-MAIN");
    n = asked().length;
    await chip("L").click();
    await badge.filter({ hasText: "7 nouvelles" }).waitFor();
    assert.equal(asked().length, n + 1);
    const refs = await references.evaluateAll((inputs) => inputs.map((i) => i.value));
    assert.ok(!refs.includes("A-LA-MAIN"), refs.join());
    assert.ok(refs.every((r) => r.startsWith(ref + "-")), refs.join());
    await chip("L").click();
    await badge.filter({ hasText: "4 nouvelles" }).waitFor();

    // A new default unmarks the current one.
    const current = dialog.getByLabel("Défaut actuel");
    assert.equal(await current.isChecked(), true);
    const defaults = dialog.getByLabel("Déclinaison par défaut");
    await defaults.nth(1).check();
    assert.equal(await current.isChecked(), false);
    assert.deepEqual(await defaults.evaluateAll((r) => r.map((x) => x.checked)), [false, true, false, false]);
    await page.screenshot({ path: join(shots, "combinations-generate.png") });

    const reads = seen.of("combinations_info").length;
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("1 OK").waitFor();
    assert.equal(seen.of("combinations_plan").length, 1);
    const made = await combinationsOf(shop, [target.id]);
    assert.deepEqual(
      made.map((c) => c.attributeIds.join("-")).sort(),
      ["1-10", "1-11", "1-12", "2-10", "2-11", "2-12"],
    );
    assert.deepEqual(made.filter((c) => c.attributeIds[1] !== 10).map((c) => c.quantity), [3, 3, 3, 3]);
    assert.deepEqual(made.filter((c) => c.default).map((c) => c.attributeIds.join("-")), ["1-12"]);
    await closeDone(dialog);
    // The detail reads the combinations again after the run.
    await until(page, () => seen.of("combinations_info").length > reads, "the tab's read after the run");
    await tabRows.nth(5).waitFor();
    assert.equal(await tabRows.count(), 6);
    assert.equal(await tabRows.filter({ hasText: "✓" }).locator("td:first-child").innerText(), "S · Vert");
    await page.screenshot({ path: join(shots, "product-combinations.png") });
    seen.stop();
  });

  test("bulk: images per product, the impact's comma, one EAN13 blocked, ticked rows hidden by the filter still sent", NEEDS, async () => {
    const shop = await fakeShop(["--products", "40", "--latency", "0", "--seed", "22"]);
    const [a, b] = await plainProducts(shop, true);
    await shopBulk(shop, [
      create(a.id, [[1, 10, "ZA-S-R"], [2, 10, "ZA-M-R"]]),
      create(b.id, [[1, 11, "ZB-S-B"], [2, 11, "ZB-M-B"], [3, 12, "ZB-L-V"]]),
    ]);
    // The first combination of A has an image of its own; B's have none.
    const first = (await combinationsOf(shop, [a.id]))[0];
    await shopBulk(shop, [{ id: a.id, set: { combinations: { update: [{ id: first.id, set: { imageIds: [a.imageId] } }] } } }]);
    for (const p of [a, b]) await ctl(shop, "edit", { entity: "product", id: p.id, set: { name: "Zéphyr " + p.name } });

    const page = await openShop(shop, "Déclinaisons en masse");
    await search(page, "Zéphyr", "2 lignes");
    await selectAll(page, "2");
    const seen = follow(page);
    await bulkAction(page, "bulk-combos");
    const dialog = page.locator('[data-demo="combos-dialog"]');
    await dialog.getByText("2 produits · 5 déclinaisons").waitFor();
    assert.equal(seen.of("combos_grid").length, 1);

    // Images: one block per product with a ticked combination.
    await dialog.getByRole("button", { name: "Images", exact: true }).click();
    await dialog.getByText("Cochez des déclinaisons dans le tableau.").waitFor();
    await tick(dialog, "ZA-S-R");
    await tick(dialog, "ZB-M-B");
    const blocks = dialog.locator('[data-demo="combos-image-block"]');
    await blocks.nth(1).waitFor();
    assert.equal(await blocks.count(), 2);
    assert.equal(await blocks.nth(0).locator("button").first().getAttribute("aria-pressed"), "true");
    assert.equal(await blocks.nth(1).locator('button[aria-pressed="true"]').count(), 0);
    const imagesAsked = () => seen.of("combos_images_preview").map((s) => s.args.images);
    // The first tick may be previewed alone when the second comes after the pause.
    await until(page, () => Object.keys(imagesAsked().at(-1) ?? {}).length === 2, "the images preview of both");
    assert.deepEqual(imagesAsked().at(-1), { [a.id]: [a.imageId], [b.id]: [] });
    // Both keep their images: nothing changes until one of B's is chosen.
    const tileValue = (label) => dialog.locator('[data-demo="combos-tiles"] .kpi', { hasText: label }).locator("div").nth(1);
    await until(page, async () => (await tileValue("Inchangées").innerText()) === "2", "two unchanged");
    const bImage = blocks.nth(1).locator("button").first();
    await bImage.click();
    assert.equal(await bImage.getAttribute("aria-pressed"), "true");
    await until(page, async () => (await tileValue("Modifiées").innerText()) === "1", "one changed");
    const bFirst = (await api(shop, "vrk_combinations?products=" + b.id)).images[0].id;
    assert.deepEqual(imagesAsked().at(-1), { [a.id]: [a.imageId], [b.id]: [bFirst] });
    await page.screenshot({ path: join(shots, "combos-images.png") });

    // Impact: the comma becomes a point; two commas ask nothing.
    await dialog.getByRole("button", { name: "Impact prix", exact: true }).click();
    const value = dialog.getByLabel("Valeur", { exact: true });
    await value.fill("1,5");
    await until(page, () => seen.of("combos_preview").length === 1, "the impact preview");
    assert.deepEqual(seen.of("combos_preview")[0].args.op, { kind: "impact", change: "amount", value: "1.5" });
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Modifier 2 déclinaisons" }).waitFor();
    await page.screenshot({ path: join(shots, "combos-dialog.png") });
    await value.fill("1,5,0");
    await dialog.locator('[data-demo="bulk-apply"]', { hasText: "Modifier 0 déclinaison" }).waitFor();
    await page.waitForTimeout(500);
    assert.equal(seen.of("combos_preview").length, 1);
    assert.equal(await apply(dialog).isDisabled(), true);

    // One EAN13 on two combinations is blocked.
    await dialog.getByRole("button", { name: "Réf. / EAN", exact: true }).click();
    await dialog.getByRole("button", { name: "EAN13", exact: true }).click();
    await dialog.getByLabel("Nouvelle valeur").fill("3760000000017");
    await dialog.locator(".alert.err", { hasText: "Bloqué : 3760000000017 serait posé sur 2 déclinaisons : un EAN doit être unique" }).waitFor();
    assert.equal(await apply(dialog).innerText(), "Corriger pour continuer");
    assert.equal(await apply(dialog).isDisabled(), true);

    // Ticked rows the filter hides are still sent.
    await dialog.getByRole("group", { name: "Couleur" }).getByRole("button", { name: "Rouge", exact: true }).click();
    assert.equal(await dialog.locator('[data-demo="combos-table"] tbody tr:not(.spacer)').count(), 2);
    await dialog.getByLabel("Tout cocher").check();
    await dialog.getByRole("button", { name: "Par défaut", exact: true }).click();
    // The EAN13 preview of the newly ticked rows may still come before it.
    await until(page, () => seen.of("combos_preview").at(-1)?.args.op.kind === "default", "the default preview");
    const last = seen.of("combos_preview").at(-1).args;
    const ids = (await combinationsOf(shop, [a.id, b.id])).filter((c) => ["ZA-S-R", "ZA-M-R", "ZB-M-B"].includes(c.reference)).map((c) => c.id);
    assert.deepEqual([...last.comboIds].sort(), ids.sort());
    assert.deepEqual(last.op, { kind: "default" });
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: /^Modifier \d déclinaisons?$/ }).waitFor();
    await page.screenshot({ path: join(shots, "combos-filter.png") });
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
    seen.stop();
  });

  test("bulk: a stock adjust of -1 on 40 combinations runs and is undone", NEEDS, async () => {
    const shop = await fakeShop(["--products", "12", "--latency", "0", "--seed", "23"]);
    const all = await products(shop);
    const ids = all.map((p) => p.id);
    const had = await combinationsOf(shop, ids);
    assert.ok(had.length <= 40, had.length + " combinations already");
    // Topped up to 40, eight at most per product.
    const rows = [];
    let missing = 40 - had.length;
    for (const p of all) {
      const count = Math.min(missing, 8 - had.filter((c) => c.productId === p.id).length);
      if (had.some((c) => c.productId === p.id) || count <= 0) continue;
      rows.push(create(p.id, Array.from({ length: count }, (_, k) => [1 + (k % 4), 10 + Math.floor(k / 4), "T" + p.id + "-" + k])));
      missing -= count;
    }
    assert.equal(missing, 0);
    await shopBulk(shop, rows);
    const before = new Map((await combinationsOf(shop, ids)).map((c) => [c.id, c.quantity]));
    assert.equal(before.size, 40);

    const page = await openShop(shop, "Quarante");
    await selectAll(page, "12");
    await bulkAction(page, "bulk-combos");
    const dialog = page.locator('[data-demo="combos-dialog"]');
    await dialog.getByText(/ · 40 déclinaisons/).waitFor();
    await dialog.getByLabel("Tout cocher").check();
    await dialog.getByLabel("Ne jamais descendre sous 0").uncheck();
    await dialog.getByLabel("Quantité").fill("-1");
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Modifier 40 déclinaisons" }).waitFor();
    const touched = new Set((await combinationsOf(shop, ids)).map((c) => c.productId)).size;
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText(touched + " OK").waitFor();
    for (const c of await combinationsOf(shop, ids)) assert.equal(c.quantity, before.get(c.id) - 1, String(c.id));
    await undoRun(dialog);
    await dialog.locator(".done-head .muted", { hasText: /^Annuler « / }).waitFor();
    for (const c of await combinationsOf(shop, ids)) assert.equal(c.quantity, before.get(c.id), String(c.id));
    await closeDone(dialog);
  });

  test("bulk: 100 products with 5,000 combinations, the table painted and every row ticked (measured)", NEEDS, async () => {
    const shop = await fakeShop(["--products", "100", "--latency", "0", "--seed", "24"]);
    const all = await products(shop);
    const had = await combinationsOf(shop, all.map((p) => p.id));
    const rows = all.map((p) => {
      const count = 50 - had.filter((c) => c.productId === p.id).length;
      return create(p.id, Array.from({ length: count }, (_, k) => [1 + (k % 4), 10 + (Math.floor(k / 4) % 4), "M" + p.id + "-" + k]));
    });
    for (let i = 0; i < rows.length; i += 10) await shopBulk(shop, rows.slice(i, i + 10));

    const page = await openShop(shop, "Cinq mille");
    await selectAll(page, "100");
    // Times in the page: the grid's answer, then the first frame after its first row.
    await page.evaluate(() => {
      const fetch0 = window.fetch;
      window.fetch = async (...a) => {
        const res = await fetch0(...a);
        if (String(a[0]).includes("/ipc/combos_grid")) window.__gridAt = performance.now();
        return res;
      };
      const seen = new MutationObserver(() => {
        if (!document.querySelector('[data-demo="combos-table"] tbody tr:not(.spacer)')) return;
        seen.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__paintedAt = performance.now())));
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    await bulkAction(page, "bulk-combos");
    const dialog = page.locator('[data-demo="combos-dialog"]');
    await dialog.getByText("100 produits · 5\u202f000 déclinaisons").waitFor();
    await page.waitForFunction(() => window.__paintedAt !== undefined);
    const painted = await page.evaluate(() => window.__paintedAt - window.__gridAt);
    const ticking = await dialog.getByLabel("Tout cocher").evaluate(
      (box) =>
        new Promise((done) => {
          const t0 = performance.now();
          box.click();
          requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0)));
        }),
    );
    await dialog.locator('[data-demo="combos-tiles"] .kpi', { hasText: "Cochées" }).filter({ hasText: "5\u202f000" }).waitFor();
    console.log("     mesure : 5 000 déclinaisons, tableau peint " + Math.round(painted) + " ms après la réponse de combos_grid ; « Tout cocher » " + Math.round(ticking) + " ms");
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
  });
}
