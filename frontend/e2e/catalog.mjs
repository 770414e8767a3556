// The catalog grid against the real native side and a fake shop of 50,000 products.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const N = 50_000;
const MARGIN = 120;
const ROW = 34;

/** Records, in the page's clock, when the grid first draws each text (a test forgets a text to time it again). */
function watchDrawing() {
  // The real clock and resource timings, kept before a case holds the page's timers still
  // (the stand-in clock answers no resource timings).
  const real = performance;
  const now = real.now.bind(real);
  window.__now = now;
  window.__resources = () => real.getEntriesByType("resource");
  window.__drawn = new Map();
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    if (!window.__drawn.has(text)) window.__drawn.set(text, now());
    return fill.call(this, text, ...rest);
  };
}

/** Selects every row of the grid: a click on the row numbers' header. */
export async function selectAllRows(page) {
  const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
  await page.mouse.click(box.x + 20, box.y + ROW / 2);
  await page.locator('[data-demo="selbar"]').waitFor();
}

export function catalogTests({ test, fakeShop, newProfile, page: current, bridge, shots, FLOW }) {
  const NEEDS = [...FLOW, "catalog_query", "catalog_selection", "catalog_positions", "views_get", "views_set"];
  let opened = false;
  const q = (over = {}) => ({ search: "", active: null, quick: null, category: null, conditions: [], any: false, sort: "id", desc: false, offset: 0, limit: 0, ...over });
  const rowsOf = async (query) => (await bridge("catalog_query", { query })).rows;

  /** Counts the page's requests to one bridge command while `fn` runs. */
  async function requests(page, name, fn) {
    const seen = [];
    const on = (r) => r.url().includes("/ipc/" + name) && seen.push(JSON.parse(r.postData() ?? "{}"));
    page.on("request", on);
    try {
      await fn();
    } finally {
      page.off("request", on);
    }
    return seen;
  }

  const grid = (page) => page.locator('[data-testid="data-grid-canvas"]');
  async function clickRow(page, pos, top, keys = []) {
    const box = await grid(page).boundingBox();
    for (const k of keys) await page.keyboard.down(k);
    await page.mouse.click(box.x + 20, box.y + ROW + (pos - top) * ROW + ROW / 2);
    for (const k of keys.reverse()) await page.keyboard.up(k);
  }
  const scrollTo = (page, y) => page.locator(".dvn-scroller").evaluate((el, v) => (el.scrollTop = v), y);
  const selCount = (page) => page.locator('[data-demo="selbar-count"]').innerText();

  async function openBigShop(page) {
    if (opened) return;
    const shop = await fakeShop(["--products", String(N), "--latency", "0"]);
    await page.addInitScript(watchDrawing);
    await page.goto(bridge.base);
    await newProfile(shop, "Grand catalogue", shop.apiKey);
    await page.getByText("Connexion utilisable").waitFor();
    await page.getByRole("button", { name: "Enregistrer le profil" }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    // The first synchronisation of 50,000 products: no wait of its own, the case's limit ends a hang.
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor({ timeout: 0 });
    opened = true;
  }

  test("catalog: one query per typed search, ranges of rows, hidden selected products", NEEDS, async () => {
    const page = current();
    await openBigShop(page);
    const top = await rowsOf(q({ limit: 40 }));
    await grid(page).waitFor();
    await page.waitForFunction((t) => t.some((x) => window.__drawn.has(x)), top.map((r) => r.reference).filter(Boolean));
    // The photo column asks the thumbnails through the bridge's address.
    await page.waitForFunction(() =>
      window.__resources().filter((e) => e.name.includes("/vrk-thumb/") && e.responseStatus === 200).length >= 5,
    );
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(shots, "catalog-grid.png") });
    // A click on a photo opens the grid's own enlarged view, in the page's portal element.
    const withImage = top.findIndex((r) => r.imageId > 0);
    const gbox = await grid(page).boundingBox();
    await page.mouse.click(gbox.x + 48 + 22, gbox.y + ROW + withImage * ROW + ROW / 2);
    await page.locator("#portal img").first().waitFor();
    await page.waitForTimeout(200);
    await page.screenshot({ path: join(shots, "catalog-photo.png") });
    await page.keyboard.press("Escape");
    await page.locator("#portal img").first().waitFor({ state: "detached" });

    // Rows 10-19, then 30-39 with Ctrl: two ranges, one call each click.
    const sent = await requests(page, "catalog_selection", async () => {
      // Each block starts at the top of the view, so that its ten rows are on screen.
      await scrollTo(page, 10 * ROW);
      await page.waitForTimeout(200);
      await clickRow(page, 10, 10);
      await page.locator('[data-demo="selbar"]').waitFor();
      await clickRow(page, 19, 10, ["Shift"]);
      await scrollTo(page, 30 * ROW);
      await page.waitForTimeout(200);
      await clickRow(page, 30, 30, ["Control"]);
      await clickRow(page, 39, 30, ["Control", "Shift"]);
      await page.waitForTimeout(300);
    });
    const ranges = sent.map((x) => x.ranges);
    assert.deepEqual(ranges.at(-1), [
      [10, 20],
      [30, 40],
    ], JSON.stringify(ranges));
    await page.locator('[data-demo="selbar-count"]', { hasText: "20 sélectionnés" }).waitFor();
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
    await page.locator('[data-demo="selbar"]').waitFor({ state: "detached" });
    await scrollTo(page, 0);
    // The grid grows back when the bar goes: its new rows are read before the search is typed.
    await page.waitForTimeout(400);

    // A quickly typed search, on the page's clock held still so that a slow machine cannot
    // spread the keys: nothing is asked while they come, then exactly one query for the
    // whole word, 250 ms after the last key.
    const word = top[0].name.split(" ")[0];
    // Timed on a row of the answer that was not on screen before.
    const before = new Set(top.map((r) => r.reference));
    const mark = (await rowsOf(q({ search: word, limit: 10 }))).map((r) => r.reference).find((r) => r && !before.has(r));
    await page.evaluate((t) => window.__drawn.delete(t), mark);
    const typedAt = { t: 0 };
    // Only queries carrying text count: a row-window read of the unfiltered list may
    // still land while the grid settles, and it is not part of the typing.
    const withText = (queries) => queries.filter((x) => x.query.search !== "");
    await page.clock.install();
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    let early = [];
    const queries = await requests(page, "catalog_query", async () => {
      early = await requests(page, "catalog_query", async () => {
        await page.locator('[data-demo="catalog-search"]').pressSequentially(word, { delay: 40 });
        await page.clock.runFor(249);
        // Room for a wrongly sent query to reach the test.
        await page.waitForTimeout(300);
      });
      typedAt.t = await page.evaluate(() => window.__now());
      await page.clock.runFor(1);
      await page.clock.resume();
      await page.waitForFunction((r) => window.__drawn.has(r), mark);
      await page.waitForTimeout(400);
    });
    assert.deepEqual(withText(early), [], "asked before the 250 ms: " + JSON.stringify(early));
    const typed = withText(queries);
    assert.equal(typed.length, 1, JSON.stringify(queries));
    assert.equal(typed[0].query.search, word);
    const painted = await page.evaluate(({ r, since }) => {
      const asked = window.__resources().filter((e) => e.name.includes("/ipc/catalog_query") && e.startTime >= since);
      return { askedAt: asked[0].startTime, answeredAt: asked[0].responseEnd, drawnAt: window.__drawn.get(r) };
    }, { r: mark, since: typedAt.t });
    console.log(
      "     search: debounce end → rows painted " + (painted.drawnAt - painted.askedAt).toFixed(1) + " ms at " + N + " products" +
        " (answer " + (painted.answeredAt - painted.askedAt).toFixed(1) + " ms, then drawn " + (painted.drawnAt - painted.answeredAt).toFixed(1) + " ms)",
    );

    // Three products the search shows, two it hides: the bar counts 5, 2 of them hidden.
    await clickRow(page, 0, 0);
    await clickRow(page, 2, 0, ["Shift"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "3 sélectionnés" }).waitFor();
    await page.locator('[data-demo="catalog-search"]').fill("");
    const others = top.map((r, i) => [r, i]).filter(([r, i]) => i < 12 && !r.name.toLowerCase().includes(word.toLowerCase()));
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor();
    await page.waitForTimeout(300);
    await clickRow(page, others[0][1], 0, ["Control"]);
    await clickRow(page, others[1][1], 0, ["Control"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "5 sélectionnés" }).waitFor();
    await page.locator('[data-demo="catalog-search"]').fill(word);
    await page.locator('[data-demo="selbar"]', { hasText: "dont 2 masqués par le filtre" }).waitFor();
    assert.equal(await selCount(page), "5 sélectionnés");
    await page.screenshot({ path: join(shots, "catalog-hidden-selection.png") });
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
    await page.locator('[data-demo="catalog-search"]').fill("");
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor();

    // A right click on a row not selected selects it alone and opens the row menu.
    const box = await grid(page).boundingBox();
    await page.mouse.click(box.x + 400, box.y + ROW + 4 * ROW + ROW / 2, { button: "right" });
    await page.locator(".cm-head", { hasText: "1 ligne sélectionnée" }).waitFor();
    assert.equal(await selCount(page), "1 sélectionné");
    assert.equal(await page.locator('[data-demo="menu-combinations"]').isDisabled(), false);
    await page.locator(".menu-veil").click({ position: { x: 4, y: 4 } });
    // Combinations are generated for one product at a time.
    await clickRow(page, 5, 0, ["Control"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "2 sélectionnés" }).waitFor();
    await page.mouse.click(box.x + 400, box.y + ROW + 4 * ROW + ROW / 2, { button: "right" });
    await page.locator(".cm-head", { hasText: "2 lignes sélectionnées" }).waitFor();
    const generate = page.locator('[data-demo="menu-combinations"]');
    assert.equal(await generate.isDisabled(), true);
    assert.equal(await generate.getAttribute("title"), "Un seul produit à la fois");
    await page.locator(".menu-veil").click({ position: { x: 4, y: 4 } });
    await page.getByRole("button", { name: "Tout désélectionner" }).click();

    // Every row at once is still one range.
    const all = await requests(page, "catalog_selection", () => selectAllRows(page));
    assert.deepEqual(all.at(-1).ranges, [[0, N]]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "50\u202f000 sélectionnés" }).waitFor();
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
  });

  test("catalog: the selection's export writes only the selected products the filter shows", [...NEEDS, "catalog_export"], async () => {
    const page = current();
    await openBigShop(page);
    await scrollTo(page, 0);
    await page.waitForTimeout(300);
    const top = await rowsOf(q({ limit: 12 }));
    const word = top[0].name.split(" ")[0];
    const found = await rowsOf(q({ search: word, limit: 3 }));
    // Three products the search shows, then two it hides.
    await page.locator('[data-demo="catalog-search"]').fill(word);
    await page.locator('[data-demo="catalog-count"]', { hasText: /^[\d\u202f]+ lignes?$/ }).filter({ hasNotText: "50\u202f000" }).waitFor();
    await page.waitForTimeout(300);
    await clickRow(page, 0, 0);
    await clickRow(page, 2, 0, ["Shift"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "3 sélectionnés" }).waitFor();
    await page.locator('[data-demo="catalog-search"]').fill("");
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor();
    await page.waitForTimeout(300);
    const others = top.map((r, i) => [r, i]).filter(([r]) => !r.name.toLowerCase().includes(word.toLowerCase()));
    await clickRow(page, others[0][1], 0, ["Control"]);
    await clickRow(page, others[1][1], 0, ["Control"]);
    await page.locator('[data-demo="selbar-count"]', { hasText: "5 sélectionnés" }).waitFor();
    await page.locator('[data-demo="catalog-search"]').fill(word);
    await page.locator('[data-demo="selbar"]', { hasText: "dont 2 masqués par le filtre" }).waitFor();

    // From the row menu of a selected row: the selection stays, the file holds the three shown.
    const box = await grid(page).boundingBox();
    await page.mouse.click(box.x + 400, box.y + ROW + ROW / 2, { button: "right" });
    await page.locator(".cm-head", { hasText: "5 lignes sélectionnées" }).waitFor();
    await page.getByRole("menuitem", { name: "Exporter la sélection (CSV)" }).click();
    const saved = page.locator('[data-demo="catalog-exported"]');
    await saved.waitFor();
    const path = (await saved.locator(".saved-path").innerText()).replace(/^Enregistré : /, "");
    assert.equal(await saved.getByRole("button", { name: "Ouvrir le dossier" }).count(), 1);
    assert.equal(join(process.env.HOME, "Downloads", "Kelvaro"), path.slice(0, path.lastIndexOf("/")));
    assert.match(path, /\/catalogue-\d+\.csv$/);
    const header = "ID;Référence;Nom;Catégorie par défaut;Prix HT;Prix TTC;Prix d'achat HT;Marge %;Stock;EAN13;Actif";
    const text = readFileSync(path, "utf8");
    assert.ok(text.startsWith("\ufeff" + header + "\r\n"), text.slice(0, 200));
    assert.ok(text.endsWith("\r\n"));
    const lines = text.slice(1).split("\r\n").slice(1, -1);
    assert.deepEqual(lines.map((l) => Number(l.split(";")[0])), found.map((r) => r.id));
    const [id, reference, , , price] = lines[0].split(";");
    assert.equal(Number(id), found[0].id);
    assert.equal(reference, found[0].reference);
    // Two decimals, or the stored ones when more, without trailing zeros.
    const [units, decimals = ""] = found[0].price.split(".");
    assert.equal(price, units + "," + decimals.replace(/0+$/, "").padEnd(2, "0"));
    await page.screenshot({ path: join(shots, "catalog-export.png") });

    // The view: every product of the search, the selection left out.
    const total = (await bridge("catalog_query", { query: q({ search: word, limit: 1 }) })).total;
    const [answer] = await Promise.all([
      page.waitForResponse((r) => r.url().includes("/ipc/catalog_export")),
      page.locator('[data-demo="catalog-export"]').click(),
    ]);
    const viewPath = (await answer.json()).ok;
    assert.equal(readFileSync(viewPath, "utf8").split("\r\n").length - 2, total);
    await page.getByRole("button", { name: "Tout désélectionner" }).click();
    await page.locator('[data-demo="catalog-search"]').fill("");
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor();
  });

  test("catalog: a fast scroll to the end asks only the visible rows and the margin", NEEDS, async () => {
    const page = current();
    await openBigShop(page);
    await scrollTo(page, 0);
    await page.waitForTimeout(300);
    const box = await grid(page).boundingBox();
    // The grid's own count of visible rows: its height in rows, the header row included, and one cut row.
    const visible = Math.ceil(box.height / ROW) + 1;
    const last = await rowsOf(q({ offset: N - 8, limit: 8 }));
    const mark = last.map((r) => r.reference).filter(Boolean).at(-1);
    await page.evaluate((t) => window.__drawn.delete(t), mark);
    // One jump from the top to the end, until the last rows are drawn.
    const jump = await page.evaluate(async (r) => {
      window.__drawn.delete(r);
      const el = document.querySelector(".dvn-scroller");
      const t0 = window.__now();
      el.scrollTop = el.scrollHeight;
      while (!window.__drawn.has(r)) await new Promise((ok) => requestAnimationFrame(ok));
      return window.__drawn.get(r) - t0;
    }, mark);
    console.log("     scroll jump to the end → rows painted " + jump.toFixed(1) + " ms");

    // Then a fast scroll from the top, in twelve steps.
    await scrollTo(page, 0);
    await page.waitForTimeout(300);
    await page.evaluate((t) => window.__drawn.delete(t), mark);
    const height = await page.locator(".dvn-scroller").evaluate((el) => el.scrollHeight);
    const asked = await requests(page, "catalog_query", async () => {
      for (let i = 1; i <= 12; i++) {
        await scrollTo(page, (height * i) / 12);
        await page.waitForTimeout(16);
      }
      await page.waitForFunction((r) => window.__drawn.has(r), mark);
    });
    assert.ok(asked.length > 0);
    for (const a of asked) assert.ok(a.query.limit <= visible + MARGIN, "demande de " + a.query.limit + " lignes pour " + visible + " visibles");
    assert.ok(asked.at(-1).query.offset + asked.at(-1).query.limit >= N);

    await scrollTo(page, 0);
  });

  test("catalog: the grid's rows fill its box at 1440 and 1280 px, and the last one scrolls above the selection bar", NEEDS, async () => {
    const page = current();
    await openBigShop(page);
    // At each size, the canvas reaches the box's bottom and the last row whole in view is painted.
    const sizes = [
      [1440, 900, 1000],
      [1280, 800, 2000],
      [1440, 900, 3000],
    ];
    try {
      for (const [width, height, top] of sizes) {
        await page.setViewportSize({ width, height });
        const boxes = () =>
          page.locator('[data-demo="catalog-grid"]').evaluate((wrap) => {
            const canvas = wrap.querySelector('[data-testid="data-grid-canvas"]').getBoundingClientRect();
            const box = wrap.getBoundingClientRect();
            return { canvasBottom: Math.round(canvas.bottom), boxBottom: Math.round(box.top + wrap.clientTop + wrap.clientHeight), height: canvas.height };
          });
        // The grid takes its new size on its next layout: wait for it, then check what it drew.
        await page
          .waitForFunction(() => {
            const wrap = document.querySelector('[data-demo="catalog-grid"]');
            const canvas = wrap?.querySelector('[data-testid="data-grid-canvas"]');
            if (!wrap || !canvas) return false;
            const box = wrap.getBoundingClientRect();
            return Math.abs(canvas.getBoundingClientRect().bottom - (box.top + wrap.clientTop + wrap.clientHeight)) <= 1.5;
          }, null, { timeout: 60_000 })
          .catch(() => {});
        const b = await boxes();
        assert.ok(Math.abs(b.canvasBottom - b.boxBottom) <= 1, "la grille jusqu'au bas de son cadre à " + width + " px : " + JSON.stringify(b));
        const whole = Math.floor((b.height - ROW) / ROW);
        const [last] = await rowsOf(q({ offset: top + whole - 1, limit: 1 }));
        const mark = last.reference || last.name;
        await page.evaluate((t) => window.__drawn.delete(t), mark);
        await scrollTo(page, top * ROW);
        await page.waitForFunction((t) => window.__drawn.has(t), mark);
        await page.screenshot({ path: join(shots, "catalog-grid-" + width + ".png") });
      }
      // With every row selected and the grid at its end, the last row is above the bar.
      await page.setViewportSize({ width: 1280, height: 800 });
      await scrollTo(page, 0);
      await selectAllRows(page);
      // Scrolled to the end once the scroller stands at its last position.
      await page.waitForFunction(() => {
        const el = document.querySelector(".dvn-scroller");
        el.scrollTop = el.scrollHeight;
        return el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      });
      const end = await page.evaluate(({ rows, row }) => {
        const el = document.querySelector(".dvn-scroller");
        return {
          rowsBottom: row + rows * row - el.scrollTop,
          barTop: document.querySelector('[data-demo="selbar"]').getBoundingClientRect().top - el.getBoundingClientRect().top,
        };
      }, { rows: N, row: ROW });
      assert.ok(end.rowsBottom <= end.barTop, JSON.stringify(end));
      await page.screenshot({ path: join(shots, "catalog-grid-end-1280.png") });
      await page.getByRole("button", { name: "Tout désélectionner" }).click();
      await page.locator('[data-demo="selbar"]').waitFor({ state: "detached" });
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    await scrollTo(page, 0);
  });

  test("catalog: a saved view and the column layout come back at the next opening", NEEDS, async () => {
    const page = current();
    await openBigShop(page);
    const word = (await rowsOf(q({ limit: 1 })))[0].name.split(" ")[0];
    await page.locator('[data-demo="catalog-search"]').fill(word);
    await page.getByRole("button", { name: "+ Enregistrer la vue" }).click();
    await page.getByPlaceholder("Nom de la vue").fill("  Ma vue ");
    await page.getByRole("button", { name: "Enregistrer", exact: true }).click();
    await page.getByRole("button", { name: "Ma vue", exact: true }).waitFor();
    await page.getByRole("button", { name: "Colonnes" }).click();
    await page.getByRole("menuitemcheckbox", { name: "EAN13" }).click();
    await page.locator(".menu-veil").click({ position: { x: 4, y: 4 } });
    const stored = JSON.parse(await bridge("views_get"));
    assert.deepEqual(stored.views.map((v) => [v.name, v.search]), [["Ma vue", word]]);
    assert.equal(stored.cols.find((c) => c.id === "ean13").hidden, true);

    // Closing the shop and opening it again: a fresh shell reads them back.
    await page.getByTitle("Changer de boutique").click();
    await page.getByRole("button", { name: /Grand catalogue/ }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor({ timeout: 60_000 });
    const ean = async () => {
      await page.getByRole("button", { name: "Colonnes" }).click();
      const shown = await page.getByRole("menuitemcheckbox", { name: "EAN13" }).getAttribute("aria-checked");
      await page.locator(".menu-veil").click({ position: { x: 4, y: 4 } });
      return shown;
    };
    assert.equal(await ean(), "false");
    // The view brings back its search and the layout it was saved with.
    await page.getByRole("button", { name: "Ma vue", exact: true }).click();
    assert.equal(await page.locator('[data-demo="catalog-search"]').inputValue(), word);
    await page.locator('[data-demo="catalog-count"]', { hasText: /^[\d\u202f]+ lignes$/ }).filter({ hasNotText: "50\u202f000" }).waitFor();
    assert.equal(await ean(), "true");
    await page.getByLabel("Supprimer la vue Ma vue").click();
    await page.locator('[data-demo="catalog-count"]', { hasText: "50\u202f000 lignes" }).waitFor();
  });

  test("catalog: a cell paste asks cells_preview with the pasted edits", NEEDS, async () => {
    const page = current();
    await openBigShop(page);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await scrollTo(page, 0);
    await page.waitForTimeout(300);
    const top = await rowsOf(q({ limit: 3 }));
    const box = await grid(page).boundingBox();
    // The reference column: after the row numbers (48 wide above 10,000 rows), the photo and the id.
    const x = box.x + 48 + 44 + 70 + 65;
    const y = box.y + ROW + ROW / 2;
    await page.mouse.click(x, y);
    await page.keyboard.down("Shift");
    await page.mouse.click(x, y + ROW);
    await page.keyboard.up("Shift");
    await page.evaluate(() => navigator.clipboard.writeText("NOUVELLE-A\nNOUVELLE-B\n"));
    await page.mouse.click(x, y, { button: "right" });
    const head = await page.locator(".cm-head").innerText();
    assert.equal(head, "2 cellules · Référence, lignes 1 à 2");
    const [req] = await Promise.all([
      page.waitForRequest((r) => r.url().includes("/ipc/cells_preview")),
      page.getByRole("menuitem", { name: /^Coller/ }).click(),
    ]);
    assert.deepEqual(JSON.parse(req.postData()).edits, [
      { id: top[0].id, column: "reference", value: "NOUVELLE-A" },
      { id: top[1].id, column: "reference", value: "NOUVELLE-B" },
    ]);
    await page.locator('[data-demo="cells-dialog"]').waitFor();
    await page.screenshot({ path: join(shots, "catalog-cells-paste.png") });
    await page.locator('[data-demo="cells-cancel"]').click();

    // The keyboard: Ctrl+V starts at the current cell without filling; Backspace clears a reference.
    const edits = async (press) => {
      const [r] = await Promise.all([page.waitForRequest((r) => r.url().includes("/ipc/cells_preview")), press()]);
      await page.locator('[data-demo="cells-dialog"]').waitFor();
      await page.locator('[data-demo="cells-cancel"]').click();
      return JSON.parse(r.postData()).edits;
    };
    await page.mouse.click(x, y + 2 * ROW);
    await page.evaluate(() => navigator.clipboard.writeText("REF-X\tNom X"));
    assert.deepEqual(await edits(() => grid(page).press("Control+V")), [
      { id: top[2].id, column: "reference", value: "REF-X" },
      { id: top[2].id, column: "name", value: "Nom X" },
    ]);
    await page.mouse.click(x, y + ROW);
    assert.deepEqual(await edits(() => grid(page).press("Backspace")), [{ id: top[1].id, column: "reference", value: "" }]);
  });
}
