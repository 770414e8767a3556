// End-to-end runs of the texts, extra fields, duplication and image copy dialogs
// against the fake shop, counting the page's bridge requests.
import assert from "node:assert/strict";
import { join } from "node:path";
import { api, apply, clickRow, closeDone, ctl, follow, OPEN, products, ROW, selectAll, until as untilOn, bulkAction, undoRun } from "./helpers.mjs";

const TEXTS = [...OPEN, "texts_languages", "texts_preview", "bulk_apply", "undo_preview"];
const EXTRA = [...OPEN, "extra_fields", "extra_preview", "bulk_apply"];
const COPIES = [...OPEN, "products_duplicate_preview", "products_copy_images_preview", "bulk_apply"];

export function register({ test, fakeShop, openShop, shots, page: current, base }) {
  /** The fake's texts of these products, by "id:lang". */
  const textsOf = async (shop, ids) => {
    const body = await api(shop, "vrk_texts?ids=" + ids.join(","));
    return new Map(body.items.map((t) => [t.id + ":" + t.langId, t]));
  };

  const until = (fn, what) => untilOn(current(), fn, what);


  test("texts: default preview, clearing, replace mode, variables, templates kept, limits, run and undo", TEXTS, async () => {
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "11"]);
    const page = await openShop(shop, "Textes");
    await selectAll(page, "30");
    const seen = follow(page);
    // The page's clock held still and moved by hand: the wait before the preview is read on
    // that clock, so a slow machine cannot shorten or stretch it.
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    await page.evaluate(() => {
      const real = (window.__realFetch = window.fetch);
      window.__ipc = [];
      window.fetch = (url, ...rest) => {
        const cmd = /\/ipc\/([a-z_]+)/.exec(String(url))?.[1];
        if (!cmd) return real(url, ...rest);
        window.__ipc.push({ cmd, sent: Date.now() });
        return real(url, ...rest).then((r) => (window.__ipc.push({ cmd, answered: Date.now() }), r));
      };
    });
    const ipc = () => page.evaluate(() => window.__ipc);
    await bulkAction(page, "bulk-texts");
    let dialog = page.locator('[data-demo="texts-dialog"]');
    await dialog.getByText("30 produits · 2 langues").waitFor();
    for (let i = 0; i < 100 && !(await ipc()).some((e) => e.cmd === "texts_preview"); i++) await page.clock.runFor(20);
    const clock = await ipc();
    await page.evaluate(() => (window.fetch = window.__realFetch));
    await page.clock.resume();
    await dialog.locator('[data-demo="texts-kpis"]').waitFor();
    // One template preview of the two meta fields in both languages, 400 ms after the languages.
    const first = seen.of("texts_preview");
    assert.equal(first.length, 1);
    const languagesAt = clock.find((e) => e.cmd === "texts_languages" && e.answered !== undefined)?.answered;
    const previewAt = clock.find((e) => e.cmd === "texts_preview")?.sent;
    assert.ok(previewAt - languagesAt >= 400, "asked " + (previewAt - languagesAt) + " ms after the languages: " + JSON.stringify(clock));
    assert.deepEqual(first[0].args.op, {
      mode: "template",
      fields: ["metaTitle", "metaDescription"],
      langs: [1],
      templates: [
        ["metaTitle", "{name} - {manufacturer} | Boutique"],
        ["metaDescription", "{name} {manufacturer} à {price}. Livraison et retours faciles."],
      ],
      search: "",
      replace: "",
      caseSensitive: false,
      skipEmptyVariable: true,
    });
    assert.equal(first[0].args.ids.length, 30);
    assert.match(await dialog.locator('[data-demo="texts-batches"]').innerText(), / · 1 lot de 50 · /);
    await page.screenshot({ path: join(shots, "texts-dialog.png") });
    // The shop's default language only, lines with an empty variable left out until ticked;
    // the apply button counts the texts of each language.
    assert.match(await dialog.locator('[data-demo="bulk-apply"]').innerText(), /^Appliquer à \d+ textes? \(FR \d+\)$/);
    await dialog.getByLabel("Inclure les lignes à variable vide").check();
    await dialog.getByRole("button", { name: "EN", exact: true }).click();
    await until(async () => seen.of("texts_preview").at(-1).args.op.skipEmptyVariable === false, "the preview with the empty variables");
    await dialog.locator('[data-demo="bulk-apply"]', { hasText: /\(FR \d+ · EN \d+\)$/ }).waitFor();

    // No field, or no language: the preview goes and nothing is asked.
    const check = (label) => dialog.getByLabel(label, { exact: true });
    const kpis = dialog.locator('[data-demo="texts-kpis"]');
    const last = () => seen.of("texts_preview").at(-1).args.op;
    /** While the form cannot be previewed, nothing is asked. */
    async function asksNothing() {
      await kpis.waitFor({ state: "detached" });
      const n = seen.of("texts_preview").length;
      await page.waitForTimeout(600);
      assert.equal(seen.of("texts_preview").length, n);
      return n;
    }
    await check("Meta title").uncheck();
    await check("Meta description").uncheck();
    let n = await asksNothing();
    await check("Meta title").check();
    await until(async () => seen.of("texts_preview").length > n && last().fields.join() === "metaTitle", "the meta title's preview");
    await kpis.waitFor();
    for (const iso of ["FR", "EN"]) await dialog.getByRole("button", { name: iso, exact: true }).click();
    n = await asksNothing();
    for (const iso of ["FR", "EN"]) await dialog.getByRole("button", { name: iso, exact: true }).click();
    await until(async () => seen.of("texts_preview").length > n && last().langs.join() === "1,2", "the preview of both languages again");

    // Replace mode: an empty search asks nothing, a blank is asked.
    await dialog.getByRole("button", { name: "Rechercher / remplacer" }).click();
    n = await asksNothing();
    await dialog.getByLabel("Rechercher", { exact: true }).fill(" ");
    await until(async () => seen.of("texts_preview").length > n, "the blank's preview");
    assert.equal(last().search, " ");
    assert.equal(last().mode, "replace");
    await dialog.getByRole("button", { name: "Modèle", exact: true }).click();

    // A field chosen again shows its earlier template.
    const title = dialog.getByLabel("Modèle · meta title");
    await title.fill("Offre {name}");
    await check("Meta title").uncheck();
    await check("Meta title").check();
    assert.equal(await title.inputValue(), "Offre {name}");

    // A 71-character title: the error badge and the counters.
    await check("Meta description").uncheck();
    await title.fill("T".repeat(71));
    await dialog.locator(".kpi.warn", { hasText: "Meta title > 70 car." }).waitFor();
    assert.equal(await dialog.locator(".kpi.warn", { hasText: "Meta title > 70 car." }).locator("div").nth(1).innerText(), "60");
    assert.equal(await dialog.locator(".dcard .badge.b-err").first().innerText(), "71 / 70");
    await dialog.getByRole("button", { name: "Avec alerte (60)" }).waitFor();
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();

    // Before any focus a variable goes into the meta title at its caret.
    seen.clear();
    await bulkAction(page, "bulk-texts");
    dialog = page.locator('[data-demo="texts-dialog"]');
    await dialog.locator('[data-demo="texts-kpis"]').waitFor();
    await dialog.getByLabel("Modèle · meta title").evaluate((el) => {
      el.blur();
      el.setSelectionRange(6, 6);
    });
    await dialog.getByRole("button", { name: "{reference}" }).click();
    assert.equal(await dialog.getByLabel("Modèle · meta title").inputValue(), "{name}{reference} - {manufacturer} | Boutique");

    // Applied to the 30 products, then undone from the result view.
    const ids = (await products(shop)).map((p) => p.id);
    const before = await textsOf(shop, ids);
    await check("Meta description").uncheck();
    await dialog.getByLabel("Modèle · meta title").fill("{name} · Soldes");
    await dialog.getByRole("button", { name: "EN", exact: true }).click();
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Appliquer à 60 textes" }).waitFor();
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("30 OK").waitFor();
    const after = await textsOf(shop, ids);
    for (const [k, t] of after) assert.equal(t.metaTitle, before.get(k).name + " · Soldes", k);
    await undoRun(dialog);
    await dialog.locator(".done-head .muted", { hasText: /^Annuler « / }).waitFor();
    await dialog.getByText("30 OK").waitFor();
    const undone = await textsOf(shop, ids);
    for (const [k, t] of undone) assert.equal(t.metaTitle, before.get(k).metaTitle, k);
    await closeDone(dialog);
    seen.stop();
  });

  test("texts: a template changed while a slow preview runs is the one previewed and applied", TEXTS, async () => {
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "12"]);
    const page = await openShop(shop, "Textes lents");
    await selectAll(page, "30");
    const seen = follow(page);
    await bulkAction(page, "bulk-texts");
    const dialog = page.locator('[data-demo="texts-dialog"]');
    await dialog.locator('[data-demo="texts-kpis"]').waitFor();
    await dialog.getByLabel("Meta description", { exact: true }).uncheck();
    await until(async () => seen.of("texts_preview").length === 2, "the meta title's preview");
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])').waitFor();
    await ctl(shop, "faults", { rules: [{ route: "vrk_texts", delay: 1.5 }] });
    seen.clear();
    const title = dialog.getByLabel("Modèle · meta title");
    await title.fill("Premier {name}");
    await until(async () => seen.of("texts_preview").length === 1, "the first template's preview");
    await title.fill("Second {name}");
    assert.equal(await apply(dialog).isDisabled(), true);
    // The latest template is asked once the first answer is back, and only then may be applied.
    await until(async () => seen.of("texts_preview").length === 2, "the latest template's preview");
    assert.equal(seen.of("texts_preview")[1].args.op.templates[0][1], "Second {name}");
    assert.equal(await apply(dialog).isDisabled(), true);
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])').waitFor();
    assert.match(await dialog.locator(".dcard ins").first().innerText(), /^Second /);
    assert.equal(seen.of("texts_preview").length, 2);
    await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("30 OK").waitFor();
    const texts = await textsOf(shop, (await products(shop)).map((p) => p.id));
    // The default language alone was chosen.
    for (const [k, t] of texts) assert.match(t.metaTitle, k.endsWith(":1") ? /^Second / : /^(?!Second )/, k);
    await closeDone(dialog);
    seen.stop();
  });

  test("Autres champs: tax rules, missing fields, only-if-empty tile, typed confirmation, ecotax run", EXTRA, async () => {
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "13"]);
    const page = await openShop(shop, "Autres champs");
    await selectAll(page, "30");
    const seen = follow(page);
    await bulkAction(page, "bulk-extra");
    let dialog = page.locator('[data-demo="extra-dialog"]');
    const field = dialog.locator('[data-demo="extra-field"]');
    const value = dialog.getByLabel("Nouvelle valeur");
    const ask = dialog.getByRole("button", { name: "Aperçu" });
    await dialog.locator("button:not([disabled])", { hasText: "Aperçu" }).waitFor();
    assert.equal(seen.of("extra_fields").length, 1);

    // "Règle de taxe" preselects the first group; "Aucune taxe" sends "0".
    await field.selectOption("taxRulesGroup");
    assert.equal(await value.inputValue(), "1");
    assert.equal(await value.locator("option:checked").innerText(), "FR Taux standard (20%)");
    await value.selectOption("0");
    await ask.click();
    await dialog.locator('[data-demo="extra-kpis"]').waitFor();
    assert.deepEqual(seen.of("extra_preview").map((s) => [s.args.field, s.args.value, s.args.onlyIfEmpty]), [["taxRulesGroup", "0", false]]);
    assert.equal(await dialog.locator("tbody tr td b").first().innerText(), "Aucune taxe");
    await page.screenshot({ path: join(shots, "extra-dialog.png") });

    // " ou renseignés" follows the checkbox; any change drops the summary.
    await field.selectOption("upc");
    await dialog.getByText("Choisissez le champ et la valeur, puis « Aperçu ».").waitFor();
    await value.fill("123456789012");
    const only = dialog.getByLabel("Uniquement si le champ est vide");
    await only.check();
    await ask.click();
    await dialog.locator(".kpi", { hasText: "Déjà à cette valeur ou renseignés" }).waitFor();
    await only.uncheck();
    await dialog.getByText("Choisissez le champ et la valeur, puis « Aperçu ».").waitFor();
    await ask.click();
    await dialog.locator('[data-demo="extra-kpis"]').waitFor();
    assert.equal(await dialog.locator(".kpi").nth(1).locator("div").first().innerText(), "Déjà à cette valeur");

    // Above 1,000 changes the typed count is asked; 1,000 go without.
    for (const [changed, confirm] of [[1200, true], [1000, false]]) {
      await page.route("**/ipc/extra_preview", (route) =>
        route.fulfill({
          contentType: "application/json",
          body: JSON.stringify({ ok: { planId: 1, label: "UPC = « x » · " + changed + " produits", selected: changed, changed, unchanged: 0, negative: 0, blockedReason: null, lines: [] } }),
        }),
      );
      await value.fill("1234567890" + changed / 100);
      await ask.click();
      const button = dialog.locator('[data-demo="bulk-apply"]', { hasText: "UPC = « x » · " + changed + " produits" });
      await button.waitFor();
      assert.equal(await dialog.locator('[data-demo="bulk-confirm"]').count(), confirm ? 1 : 0, String(changed));
      assert.equal(await button.isDisabled(), confirm);
      if (confirm) {
        await dialog.locator('[data-demo="bulk-confirm"]').fill("1 200");
        assert.equal(await button.isDisabled(), false);
      }
      await page.unroute("**/ipc/extra_preview");
    }

    // An ecotax run reaches the shop.
    await field.selectOption("ecotax");
    await value.fill("0.5");
    await ask.click();
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: /^Écotaxe = / }).waitFor();
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("30 OK").waitFor();
    const ids = (await products(shop)).map((p) => p.id);
    const read = await api(shop, "vrk_products?ids=" + ids.join(",") + "&fields=ecotax");
    assert.equal(read.extra.items.length, 30);
    for (const item of read.extra.items) assert.equal(Number(item.values.ecotax), 0.5, String(item.id));
    await closeDone(dialog);

    // A field this shop's version lacks is offered disabled.
    const fields = ["upc", "mpn", "isbn", "supplierReference", "location", "width", "height", "depth", "minimalQuantity", "visibility", "condition", "outOfStock", "availableDate", "taxRulesGroup"];
    await ctl(shop, "faults", { rules: [{ route: "vrk_products", status: 200, times: 1, body: JSON.stringify({ extra: { fields, taxRulesGroups: [{ id: 1, name: "FR Taux standard (20%)" }], items: [] } }) }] });
    await bulkAction(page, "bulk-extra");
    dialog = page.locator('[data-demo="extra-dialog"]');
    await dialog.locator("button:not([disabled])", { hasText: "Aperçu" }).waitFor();
    const ecotax = dialog.locator('option[value="ecotax"]');
    assert.equal(await ecotax.innerText(), "Écotaxe (absent de cette version)");
    assert.equal(await ecotax.isDisabled(), true);
    assert.equal(await dialog.locator('option[value="upc"]').isDisabled(), false);
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
    seen.stop();
  });

  test("duplication: 501 refused, an empty reference suffix keeps the references, the copies in the grid", COPIES, async () => {
    const shop = await fakeShop(["--products", "501", "--latency", "0", "--seed", "14"]);
    const page = await openShop(shop, "Duplication");
    await selectAll(page, "501");
    const seen = follow(page);
    await bulkAction(page, "bulk-duplicate");
    let dialog = page.locator('[data-demo="duplicate-dialog"]');
    await dialog.getByText("500 produits au plus par duplication").waitFor();
    assert.equal(await apply(dialog).innerText(), "Dupliquer 501 produits");
    assert.equal(await apply(dialog).isDisabled(), true);
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
    await page.getByRole("button", { name: "Tout désélectionner" }).click();

    await clickRow(page, 0);
    await clickRow(page, 1, ["Shift"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "2 sélectionnés" }).waitFor();
    seen.clear();
    await bulkAction(page, "bulk-duplicate");
    dialog = page.locator('[data-demo="duplicate-dialog"]');
    await dialog.getByText("2 produits sélectionnés · annulable depuis le Journal").waitFor();
    await dialog.getByLabel("Ajouté à la référence").fill("");
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Dupliquer 2 produits" }).waitFor();
    await page.screenshot({ path: join(shots, "duplicate-dialog.png") });
    const asked = seen.of("products_duplicate_preview");
    assert.deepEqual(asked.at(-1).args, { ids: asked.at(-1).args.ids, nameSuffix: " (copie)", referenceSuffix: "", images: true });
    const sources = (await products(shop)).filter((p) => asked.at(-1).args.ids.includes(p.id));
    await apply(dialog).click();
    await dialog.locator('[data-demo="bulk-done"]').getByText("2 OK").waitFor();
    await closeDone(dialog);
    const all = await products(shop);
    for (const s of sources) {
      const copy = all.find((p) => p.id !== s.id && p.name === s.name + " (copie)");
      assert.ok(copy, "a copy of " + s.id);
      assert.equal(copy.reference, s.reference);
    }
    await page.locator('[data-demo="catalog-count"]', { hasText: "503 lignes" }).waitFor();
    seen.stop();
  });

  test("image copy: one character lists nothing, a selected source is noticed and left out", COPIES, async () => {
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--seed", "15"]);
    const page = await openShop(shop, "Copie d'images");
    await selectAll(page, "30");
    const seen = follow(page);
    const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
    await page.mouse.click(box.x + 400, box.y + ROW + ROW / 2, { button: "right" });
    await page.getByRole("menuitem", { name: "Copier les images d'un produit…" }).click();
    const dialog = page.locator('[data-demo="copy-images-dialog"]');
    await dialog.getByText("Choisissez le produit source").waitFor();
    const search = dialog.getByLabel("Produit source");
    await search.fill("R");
    await page.waitForTimeout(500);
    assert.equal(seen.of("catalog_query").filter((s) => s.args.query.limit === 8).length, 0);
    assert.equal(await dialog.getByRole("list", { name: "Produits trouvés" }).count(), 0);
    await search.fill("REF-");
    const list = dialog.getByRole("list", { name: "Produits trouvés" });
    await list.waitFor();
    assert.equal(await list.getByRole("listitem").count(), 8);
    await page.screenshot({ path: join(shots, "copy-images-search.png") });
    const q = seen.of("catalog_query").filter((s) => s.args.query.limit === 8);
    assert.deepEqual(q.map((s) => s.args.query), [{ search: "REF-", active: null, quick: null, category: null, sort: null, desc: false, offset: 0, limit: 8 }]);
    const pick = list.getByRole("listitem").first();
    const ref = await pick.locator(".mono").innerText();
    await pick.click();
    assert.match(await search.inputValue(), new RegExp("^" + ref + " · "));
    await dialog.getByText("Le produit source est dans la sélection : il est ignoré.").waitFor();
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Copier vers 29 produits" }).waitFor();
    assert.equal(seen.of("products_copy_images_preview").length, 1);
    await page.screenshot({ path: join(shots, "copy-images-dialog.png") });
    // Typing again drops the source.
    await search.fill("REF-0");
    await dialog.getByText("Choisissez le produit source").waitFor();
    assert.equal(await apply(dialog).innerText(), "Copier vers 0 produit");
    await dialog.getByRole("button", { name: "Annuler", exact: true }).click();
    seen.stop();
  });
}
