// The page from the keyboard and for assistive technology: every change dialog of the
// selection bar takes the focus, keeps Tab inside and closes on Escape; the "Plus" menu
// answers the arrows, Enter and Escape; a customer's record opens with Enter; and axe-core
// finds nothing serious on the screens a keeper walks through.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { OPEN, selectAll } from "./helpers.mjs";

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The ten dialogs of the selection bar: the marker of its button, the dialog's accessible name.
const DIALOGS = [
  ["bulk-price", "Modifier le prix"],
  ["bulk-active", "Activer / désactiver"],
  ["bulk-stock", "Stock"],
  ["bulk-categories", "Catégories"],
  ["bulk-value", "Affecter une valeur à un champ"],
  ["bulk-extra", "Autres champs"],
  ["bulk-promo", "Nouvelle campagne de prix spécifiques"],
  ["bulk-combos", "Déclinaisons en masse"],
  ["bulk-texts", "Textes et SEO"],
  ["bulk-duplicate", "Dupliquer"],
];

/** In the page: whether the focused element lies inside the open modal dialog. */
const focusInDialog = () => {
  const dialogs = [...document.querySelectorAll('[role="dialog"][aria-modal="true"]')];
  const top = dialogs[dialogs.length - 1];
  return !!top && top.contains(document.activeElement) && document.activeElement !== document.body;
};

/** Runs axe-core on the page as it stands; answers the serious and critical findings, and a missing main landmark. */
async function axeFindings(page) {
  // Evaluated through the driver, not as a page script: the page's security policy stays as shipped.
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical" || v.id === "landmark-one-main")
      .map((v) => v.id + " (" + v.impact + ") : " + v.nodes.slice(0, 3).map((n) => n.target.join(" ")).join(" | "));
  });
}

export function register({ test, fakeShop, openShop, shots, page: current, base }) {
  let shop = null;
  async function shell() {
    const page = current();
    if (!shop) {
      shop = await fakeShop(["--products", "120", "--orders", "200", "--customers", "120", "--latency", "0", "--seed", "41"]);
      await openShop(shop, "Clavier");
    }
    return page;
  }

  test("keyboard: each dialog of the selection bar takes the focus, keeps Tab inside and closes on Escape", OPEN, async () => {
    const page = await shell();
    await page.locator('[data-demo="nav-catalogue"]').click();
    await selectAll(page, 120);
    const failures = [];
    for (const [demo, name] of DIALOGS) {
      await page.locator('[data-demo="selbar"]').waitFor();
      // Opened from the keyboard: the bar's button, or the item of its "Plus" menu.
      const button = page.locator(`[data-demo="${demo}"]`);
      if (!(await button.isVisible())) {
        await page.locator('[data-demo="selbar-more"]').focus();
        await page.keyboard.press("Enter");
        await page.getByRole("menu", { name: "Autres actions" }).waitFor();
      }
      await button.focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name, exact: true });
      await dialog.waitFor();
      const seen = { demo, opened: await page.evaluate(focusInDialog) };
      // Round the whole dialog and then some: the focus never leaves it.
      const count = await dialog.evaluate((d) => d.querySelectorAll("button, input, select, textarea, summary, a[href]").length);
      let left = 0;
      for (let i = 0; i < count + 3; i++) {
        await page.keyboard.press(i % 4 === 3 ? "Shift+Tab" : "Tab");
        if (!(await page.evaluate(focusInDialog))) left++;
      }
      seen.tabOutside = left;
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached", timeout: 5000 }).then(
        () => (seen.closed = true),
        () => (seen.closed = false),
      );
      if (!seen.opened || seen.tabOutside > 0 || !seen.closed) failures.push(seen);
      if (!seen.closed) await dialog.getByRole("button", { name: "Fermer" }).first().click();
    }
    assert.deepEqual(failures, []);
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
  });

  test("keyboard: the Plus menu takes arrows, Enter and Escape", OPEN, async () => {
    const page = await shell();
    await page.locator('[data-demo="nav-catalogue"]').click();
    await selectAll(page, 120);
    const more = page.locator('[data-demo="selbar-more"]');
    await more.focus();
    await page.keyboard.press("Enter");
    const menu = page.getByRole("menu", { name: "Autres actions" });
    await menu.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-demo") ?? "");
    const items = await menu.getByRole("menuitem").evaluateAll((els) => els.filter((e) => !e.disabled).map((e) => e.getAttribute("data-demo")));
    assert.equal(await focused(), items[0]);
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), items[1]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), items[items.length - 1], "la flèche haute passe du premier au dernier");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("data-demo")), "selbar-more");
    // Enter on an item does what a click does.
    await page.keyboard.press("Enter");
    await menu.waitFor();
    await page.keyboard.press("Home");
    const first = { demo: await focused() };
    await page.keyboard.press("Enter");
    const opened = DIALOGS.find(([demo]) => demo === first.demo);
    await page.getByRole("dialog", { name: opened[1], exact: true }).waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
  });

  test("keyboard: a customer's record opens with Enter on its row", [...OPEN, "customers_list", "customer_detail"], async () => {
    const page = await shell();
    await page.locator('[data-demo="nav-clients"]').click();
    const row = page.locator(".otable tbody tr[tabindex]").first();
    await row.waitFor({ timeout: 60_000 });
    const email = (await row.locator("td.mono").first().innerText()).trim();
    await row.focus();
    await page.keyboard.press("Enter");
    const record = page.locator('[data-demo="customer-detail"]');
    await record.getByText(email).first().waitFor();
    assert.ok(await page.evaluate(focusInDialog), "la fiche prend le focus");
    await page.keyboard.press("Escape");
    await record.waitFor({ state: "detached" });
  });

  test("axe: no serious finding on the start screen and the screens of the shell", [...OPEN, "customers_list", "orders_list", "journal_list", "settings_info"], async () => {
    const page = await shell();
    const found = {};
    const screens = [
      ["catalogue", "nav-catalogue", '[data-demo="catalog-grid"] canvas'],
      ["clients", "nav-clients", ".otable tbody tr"],
      ["commandes", "nav-commandes", ".otable tbody tr"],
      ["promotions", "nav-promotions", ".promos-tabs"],
      ["categories", "nav-categories", ".screen:not([hidden])"],
      ["import", "nav-import", ".screen:not([hidden])"],
      ["rapports", "nav-rapports", ".rep-tabs"],
      ["journal", "nav-journal", ".journal"],
      ["configuration", "nav-configuration", ".settings"],
    ];
    for (const [key, demo, ready] of screens) {
      await page.locator(`[data-demo="${demo}"]`).click();
      await page.locator(ready).first().waitFor({ timeout: 60_000 });
      await page.locator(".top .fresh .spinner").waitFor({ state: "detached", timeout: 60_000 }).catch(() => {});
      const f = await axeFindings(page);
      if (f.length > 0) found[key] = f;
    }
    await page.goto(base());
    await page.getByText("Choisir une boutique").waitFor();
    await page.locator(".update-card").waitFor();
    const start = await axeFindings(page);
    if (start.length > 0) found.start = start;
    await page.screenshot({ path: join(shots, "axe-start.png") });
    assert.deepEqual(found, {});
    // Back into the shop for the cases after this one.
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator('[data-demo="catalog-grid"] canvas').first().waitFor();
  });
}
