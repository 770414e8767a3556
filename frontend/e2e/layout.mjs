// The screens at 1280×800 and 1440×900: the catalogue toolbar on one line and its
// selection bar below the rows, Rapports › Ventes without a word cut in the middle, the
// category dialog's tree showing deep names whole; and the date fields read JJ/MM/AAAA in
// a browser whose own language is English.
import assert from "node:assert/strict";
import { join } from "node:path";
import { launch } from "./browser.mjs";
import { OPEN, ROW, selectAll } from "./helpers.mjs";

const SIZES = [
  [1280, 800],
  [1440, 900],
];

/** In the page: the texts under `selector` whose words are split across two lines. */
function cutWords(selector) {
  const cut = [];
  for (const root of document.querySelectorAll(selector)) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      for (const m of text.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (tops.size > 1) cut.push(m[0]);
      }
    }
  }
  return cut;
}

export function register({ test, fakeShop, openShop, shots, page: current, base }) {
  let shop = null;
  async function shell() {
    const page = current();
    if (!shop) {
      shop = await fakeShop(["--products", "300", "--orders", "400", "--customers", "200", "--latency", "0", "--seed", "31"]);
      await openShop(shop, "Mise en page");
    }
    return page;
  }
  async function atSizes(page, fn) {
    try {
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await fn(width, height);
      }
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
  }

  /** In the page: whether the visible children of `selector` stand on one line. */
  const oneLine = (page, selector) =>
    page.locator(selector).evaluate((el) => {
      const mids = [...el.children].filter((c) => c.offsetParent).map((c) => c.getBoundingClientRect()).map((r) => r.top + r.height / 2);
      return Math.max(...mids) - Math.min(...mids) <= 4;
    });

  test("layout: the catalogue's bars stay on one line and the selection bar leaves the last rows and the scroll bar in view", OPEN, async () => {
    const page = await shell();
    await page.locator('[data-demo="nav-catalogue"]').click();
    await selectAll(page, 300);
    try {
      await atSizes(page, async (width) => {
        assert.ok(await oneLine(page, ".viewbar"), "la barre des vues sur une ligne à " + width + " px");
        assert.ok(await oneLine(page, ".top"), "la barre du haut sur une ligne à " + width + " px");
        assert.ok(await oneLine(page, '[data-demo="selbar"]'), "la barre de sélection sur une ligne à " + width + " px");
        // Scrolled to its end, the last row is above the selection bar, and the bar leaves
        // the horizontal scroll bar below it free.
        await page.waitForFunction(() => {
          const el = document.querySelector(".dvn-scroller");
          el.scrollTop = el.scrollHeight;
          return el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
        });
        const end = await page.evaluate((row) => {
          const el = document.querySelector(".dvn-scroller");
          const box = el.getBoundingClientRect();
          const bar = document.querySelector('[data-demo="selbar"]').getBoundingClientRect();
          return {
            rowsBottom: box.top + row + 300 * row - el.scrollTop,
            scrollBarTop: box.top + el.clientHeight,
            barTop: bar.top,
            barBottom: bar.bottom,
          };
        }, ROW);
        assert.ok(end.rowsBottom <= end.barTop + 0.5 && end.barBottom <= end.scrollBarTop + 0.5, width + " px : " + JSON.stringify(end));
        await page.screenshot({ path: join(shots, "layout-catalog-selection-" + width + ".png") });
      });
      // The other actions open above the bar.
      await page.locator('[data-demo="selbar-more"]').click();
      await page.getByRole("menu", { name: "Autres actions" }).waitFor();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.screenshot({ path: join(shots, "layout-catalog-more-1280.png") });
      await page.setViewportSize({ width: 1440, height: 900 });
      await page.screenshot({ path: join(shots, "layout-catalog-more-1440.png") });
      await page.keyboard.press("Escape");
      await page.locator(".menu-veil").click().catch(() => {});
    } finally {
      if (await page.locator('[data-demo="selbar"]').isVisible()) await page.getByRole("button", { name: "Tout désélectionner" }).click();
    }
  });

  test("layout: the category dialog's tree shows deep names whole", [...OPEN, "category_tree"], async () => {
    const page = await shell();
    await page.locator('[data-demo="nav-catalogue"]').click();
    await selectAll(page, 300);
    await page.locator('[data-demo="bulk-categories"]').click();
    const dialog = page.getByRole("dialog", { name: "Catégories" });
    await dialog.locator(".tn").first().waitFor();
    await atSizes(page, async (width) => {
      const cut = await dialog.locator(".tree").evaluate((tree) =>
        [...tree.querySelectorAll(".tn-name")].filter((n) => n.getBoundingClientRect().right > tree.getBoundingClientRect().right - 2).map((n) => n.textContent),
      );
      assert.deepEqual(cut, [], "noms coupés à " + width + " px");
      await page.screenshot({ path: join(shots, "layout-category-dialog-" + width + ".png") });
    });
    await dialog.getByRole("button", { name: "Annuler" }).click();
    if (await page.locator('[data-demo="selbar"]').isVisible()) await page.getByRole("button", { name: "Tout désélectionner" }).click();
  });

  test("layout: Rapports › Ventes cuts no word in the middle", [...OPEN, "sales_sync", "report_sales"], async () => {
    const page = await shell();
    await page.locator('[data-demo="sync-center"]').click();
    await page.getByRole("dialog", { name: "Synchronisation" }).locator('[data-demo="sc-sales-sync"]').click();
    await page.locator('[data-demo="sync-center"]').click();
    await page.locator('[data-demo="nav-rapports"]').click();
    await page.locator('[data-demo="reports-tab"][data-value="sales"]').click();
    // Every order of the fake shop, whatever their dates.
    await page.getByLabel("Du", { exact: true }).fill("01/01/2000");
    await page.locator(".rep-table").first().waitFor({ timeout: 60_000 });
    await atSizes(page, async (width) => {
      assert.deepEqual(await page.evaluate(cutWords, ".reports"), [], "mots coupés à " + width + " px");
      await page.screenshot({ path: join(shots, "layout-reports-sales-" + width + ".png"), fullPage: true });
    });
  });

  /** In the page: how far below the window the button named `name` ends (0 or less: in view), the screen unscrolled. */
  const belowFold = (page, name) =>
    page.getByRole("button", { name, exact: true }).evaluate((b) => {
      const main = b.closest(".login-main");
      return { below: b.getBoundingClientRect().bottom - window.innerHeight, scrolled: main ? main.scrollTop : 0 };
    });

  test("start screen: opens on the profile opened last, its main buttons in view without scrolling, the empty form behind its button", OPEN, async () => {
    const page = await shell();
    await page.goto(base());
    await page.getByRole("heading", { level: 1, name: "Mise en page" }).waitFor();
    const out = [];
    await atSizes(page, async (width, height) => {
      for (const name of ["Ouvrir la boutique →", "Tester la connexion"]) {
        const at = await belowFold(page, name);
        if (at.below > 0 || at.scrolled > 0) out.push([width + "×" + height, name, at]);
      }
      await page.screenshot({ path: join(shots, "layout-start-" + width + ".png") });
    });
    await page.getByRole("button", { name: "+ Ajouter une boutique" }).click();
    await page.getByRole("heading", { level: 1, name: "Ajouter une boutique" }).waitFor();
    // A new profile: nothing is known yet, so no step is ticked; the module's archive is offered at once.
    assert.equal(await page.locator(".stepper .done").count(), 0);
    await atSizes(page, async (width, height) => {
      for (const name of ["Enregistrer le profil", "Tester la connexion", "Télécharger le module (.zip)"]) {
        const at = await belowFold(page, name);
        if (at.below > 0 || at.scrolled > 0) out.push([width + "×" + height, name, at]);
      }
      await page.screenshot({ path: join(shots, "layout-start-new-" + width + ".png") });
    });
    assert.deepEqual(out, [], "boutons sous le bord de la fenêtre");
    // The archive before any shop is opened, and where it went.
    await page.getByRole("button", { name: "Télécharger le module (.zip)" }).click();
    const saved = page.locator('[data-demo="saved-file"]');
    await saved.getByText(/^Module enregistré : .*\/Kelvaro\/vrkbridge-[0-9.]+\.zip$/).waitFor();
    assert.equal(await saved.getByRole("button", { name: "Ouvrir le dossier" }).count(), 1);
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.screenshot({ path: join(shots, "layout-start-module-1280.png") });
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.getByRole("button", { name: /Mise en page/ }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator('[data-demo="catalog-grid"] canvas').first().waitFor();
  });

  test("dates: a browser in English shows and takes JJ/MM/AAAA", OPEN, async () => {
    await shell();
    const english = await launch({ locale: "en-US", env: { ...process.env, LANG: "en_US.UTF-8", LANGUAGE: "en_US" } });
    try {
      const page = english.pages()[0] ?? (await english.newPage());
      await page.goto(base());
      assert.equal(await page.evaluate(() => navigator.language), "en-US");
      await page.getByRole("button", { name: /Mise en page/ }).click();
      await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
      await page.locator('[data-demo="nav-import"]').click();
      await page.locator('[data-demo="import-tab"][data-value="export"]').click();
      const from = page.getByLabel("Du", { exact: true });
      assert.match(await from.inputValue(), /^\d\d\/\d\d\/\d{4}$/);
      await from.fill("03/02/2026");
      await from.blur();
      assert.equal(await from.inputValue(), "03/02/2026");
      assert.equal(await from.getAttribute("aria-invalid"), null);
      // Month first, as the browser's language would write it: refused.
      await from.fill("12/31/2026");
      assert.equal(await from.getAttribute("aria-invalid"), "true");
      await from.fill("03/02/2026");
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        await page.screenshot({ path: join(shots, "layout-dates-english-" + width + ".png") });
      }
    } finally {
      await english.close();
    }
  });
}
