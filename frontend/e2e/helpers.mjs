// What the dialog modules share: the fake shop's control and API, the page's bridge
// requests, and the grid's row clicks.

import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const ROW = 34;

/** Thrown by a case that cannot run in this world: the run reports it as skipped, with the reason. */
export class Skip extends Error {}
export const skip = (reason) => {
  throw new Skip(reason);
};
export const OPEN = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync", "module_status", "prefs_get", "catalog_query", "catalog_selection"];

/** The fake's control interface: GET without a body, POST with one. */
export const ctl = (shop, path, body) =>
  fetch(shop.url + "/__fake/" + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());

const auth = (shop) => "Basic " + Buffer.from(shop.apiKey + ":").toString("base64");

/** A read of the fake's Webservice, as JSON. */
export async function api(shop, path) {
  const res = await fetch(shop.url + "/api/" + path + (path.includes("?") ? "&" : "?") + "output_format=JSON", { headers: { Authorization: auth(shop) } });
  return res.json();
}

/** A bulk write of product rows straight to the fake, to set up a case's data. */
export async function shopBulk(shop, rows) {
  const res = await fetch(shop.url + "/api/vrk_bulk?output_format=JSON", {
    method: "POST",
    headers: { Authorization: auth(shop), "Content-Type": "application/json" },
    body: JSON.stringify({ entity: "product", rows }),
  });
  const body = await res.json();
  const bad = body.results?.find((r) => r.status !== "ok");
  if (!res.ok || bad) throw new Error("vrk_bulk : " + JSON.stringify(bad ?? body));
  return body;
}

export const products = async (shop) => (await api(shop, "vrk_products?after_id=0&before=0&limit=5000")).items;

/** The bridge requests of the page, by command, with the time each was sent or answered. */
export function follow(page) {
  const seen = [];
  const answered = [];
  const onRequest = (r) => {
    const m = /\/ipc\/([a-z_]+)/.exec(r.url());
    if (m) seen.push({ cmd: m[1], args: JSON.parse(r.postData() ?? "{}"), at: Date.now() });
  };
  const onResponse = (r) => {
    const m = /\/ipc\/([a-z_]+)/.exec(r.url());
    if (m) answered.push({ cmd: m[1], at: Date.now() });
  };
  page.on("request", onRequest);
  page.on("response", onResponse);
  return {
    of: (cmd) => seen.filter((s) => s.cmd === cmd),
    answeredAt: (cmd) => answered.find((s) => s.cmd === cmd)?.at,
    clear: () => {
      seen.splice(0);
      answered.splice(0);
    },
    stop: () => {
      page.off("request", onRequest);
      page.off("response", onResponse);
    },
  };
}

/** Waits for a condition checked every 50 ms, ten seconds at most. */
export async function until(page, fn, what) {
  for (let i = 0; i < 200; i++) {
    if (await fn()) return;
    await page.waitForTimeout(50);
  }
  throw new Error("attendu : " + what);
}

/** Selects every row of the grid once it shows `count` rows. */
export async function selectAll(page, count) {
  await page.locator('[data-demo="catalog-count"]', { hasText: count + " lignes" }).waitFor();
  const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
  await page.mouse.click(box.x + 20, box.y + ROW / 2);
  await page.locator('[data-demo="selbar-count"]', { hasText: count }).waitFor();
}

/** In the page: resolves, after the next paint, once the price preview of the current inputs is on screen. */
export function pricePreviewPainted() {
  return new Promise((resolve) => {
    const tick = () => {
      const d = document.querySelector('[data-demo="bulk-price-dialog"]');
      const done = d && !d.querySelector(".computing") && d.querySelector(".preview-body:not(.stale)");
      if (done) requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
      else requestAnimationFrame(tick);
    };
    tick();
  });
}

/** In the page: the long tasks, and the timing and request size of every price_preview call, from now on. */
export function instrumentPricePreview() {
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: true });
  window.__previews = [];
  const plain = window.fetch;
  window.fetch = async (input, init) => {
    if (!String(input).includes("/ipc/price_preview")) return plain(input, init);
    const t = { sent: performance.now(), bytesOut: String(init?.body ?? "").length };
    window.__previews.push(t);
    const res = await plain(input, init);
    // The answer's body is read in pieces by the page's transport: only its headers are timed here.
    t.headers = performance.now();
    return res;
  };
}

/**
 * Types `v` into the price dialog's value field `value` (instrumentPricePreview first): the
 * input event's time, the paint of the figures it asked for, and the long tasks and
 * price_preview calls meanwhile.
 */
export async function typePriceValue(page, value, v) {
  await page.evaluate(() => {
    window.__long.length = 0;
    window.__previews.length = 0;
    const input = document.querySelector('[data-demo="bulk-price-value"]');
    input.addEventListener("input", () => (window.__typed = performance.now()), { once: true });
  });
  await value.fill(v);
  const painted = await page.evaluate(pricePreviewPainted);
  const got = await page.evaluate(() => ({ typed: window.__typed, long: window.__long.slice(), calls: window.__previews.slice() }));
  return { ...got, painted };
}

/** A fake shop of `n` generated products, opened from a new profile named `name` once its first copy is done. */
export async function openGeneratedShop({ page, fakeShop, newProfile, base }, n, name) {
  const shop = await fakeShop(["--products", String(n), "--latency", "0", "--seed", "11"]);
  await page.goto(base());
  await newProfile(shop, name, shop.apiKey);
  await page.getByText("Connexion utilisable").waitFor();
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  await page.locator('[data-demo="catalog-count"]', { hasText: n.toLocaleString("fr-FR") + " lignes" }).waitFor({ timeout: 900_000 });
  await page.locator(".first-sync").waitFor({ state: "detached", timeout: 300_000 });
  return shop;
}

/** Clicks the row number of the grid's row at `pos` (from the top), with keys held. */
export async function clickRow(page, pos, keys = []) {
  const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
  for (const k of keys) await page.keyboard.down(k);
  await page.mouse.click(box.x + 20, box.y + ROW + pos * ROW + ROW / 2);
  for (const k of keys) await page.keyboard.up(k);
}

/** A change dialog's apply button, and the result view's close button. */
export const apply = (dialog) => dialog.locator('[data-demo="bulk-apply"]');
export const closeDone = (dialog) => dialog.locator('[data-demo="bulk-done-close"]').click();

/**
 * A PDF viewer, the run's default, that appends each path it is given to a file. It is
 * written before the program starts: GIO reads the application folders once.
 */
export function recordingPdfViewer() {
  const home = process.env.HOME;
  const record = join(home, "opened-pdf.txt");
  const script = join(home, "record-pdf");
  writeFileSync(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record + "'\n");
  chmodSync(script, 0o700);
  const apps = join(process.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "kvr-record-pdf.desktop"),
    "[Desktop Entry]\nType=Application\nName=Lecteur PDF\nNoDisplay=true\nMimeType=application/pdf;\nExec=" + script + " %f\n",
  );
  mkdirSync(process.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(join(process.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\napplication/pdf=kvr-record-pdf.desktop\n");
  return record;
}

/** The paths the recording viewer was handed so far, one a line. */
export const recorded = (record) => (existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : []);

/** Clicks a bulk action of the selection bar: on the bar itself, or under its "Plus" menu. */
export async function bulkAction(page, demo) {
  const button = page.locator(`[data-demo="${demo}"]`);
  if (!(await button.isVisible())) await page.locator('[data-demo="selbar-more"]').click();
  await button.click();
}

/**
 * Clicks a result view's undo; an undo of more than 50 lines first says what it rewrites and
 * waits for its confirmation, which this gives.
 */
export async function undoRun(scope, shot = null) {
  await scope.locator('[data-demo="bulk-undo"]').click();
  const next = scope.locator('[data-demo="bulk-undo-confirm"], [data-demo="bulk-progress"], .done-head .muted:text-matches("^Annuler « ")');
  await next.first().waitFor({ timeout: 180_000 });
  const confirm = scope.locator('[data-demo="bulk-undo-confirm"]');
  if (await confirm.isVisible()) {
    if (shot) await (scope.page ? scope.page() : scope).screenshot({ path: shot });
    await confirm.click();
  }
}
