// The sales side as a shop keeper meets it on a big shop: Clients and Commandes opened,
// searched key after key, and the category tree wholly expanded. Prints, per step, the
// time until the rows are on screen and the longest task of the page meanwhile. Times are
// measured, never asserted; run by hand (not by CI):
//   KVR_E2E_BENCH=1 KVR_E2E_GROUP=salesbench frontend/e2e/run.sh
// Sizes: KVR_BENCH_ORDERS (100000), KVR_BENCH_CUSTOMERS (50000), KVR_BENCH_CATEGORIES (2000);
// "Tout déplier" is timed KVR_BENCH_EXPANDS times (7), folded back in between.
// KVR_BENCH_PROFILE=folder writes a CPU profile of the page per step there (open them in
// Chromium's DevTools), to see where a step's time goes.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { OPEN } from "./helpers.mjs";

const ORDERS = Number(process.env.KVR_BENCH_ORDERS ?? 100_000);
const CUSTOMERS = Number(process.env.KVR_BENCH_CUSTOMERS ?? 50_000);
const CATEGORIES = Number(process.env.KVR_BENCH_CATEGORIES ?? 2000);
const EXPANDS = Number(process.env.KVR_BENCH_EXPANDS ?? 7);
const PROFILE = process.env.KVR_BENCH_PROFILE;
const NEEDS = [...OPEN, "customers_list", "orders_list", "sales_sync", "activity_overview", "categories_list"];

/** In the page: the long tasks from now on. */
function instrument() {
  window.__long = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__long.push({ at: e.startTime, ms: e.duration });
  }).observe({ type: "longtask", buffered: false });
}

/** In the page: the row count a list shows (its table's aria-rowcount less the head), or null. */
function countIn(selector) {
  const t = document.querySelector(selector);
  return t ? Number(t.getAttribute("aria-rowcount")) - 1 : null;
}

/** With KVR_BENCH_PROFILE: a CPU profile and a trace of the page from now on. */
async function startProfile(page) {
  if (!PROFILE) return null;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  await cdp.send("Tracing.start", {
    transferMode: "ReturnAsStream",
    traceConfig: { includedCategories: ["devtools.timeline", "v8", "v8.execute", "blink", "loading"] },
  });
  return cdp;
}

/** Writes `{name}.cpuprofile` and `{name}.trace.json` into the profile folder. */
async function saveProfile(cdp, name) {
  if (!cdp) return;
  const { profile } = await cdp.send("Profiler.stop");
  const file = join(PROFILE, name.replace(/[^a-z0-9]+/gi, "-"));
  writeFileSync(file + ".cpuprofile", JSON.stringify(profile));
  const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
  await cdp.send("Tracing.end");
  const { stream } = await done;
  const chunks = [];
  for (;;) {
    const { data, eof, base64Encoded } = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
    chunks.push(base64Encoded ? Buffer.from(data, "base64").toString() : data);
    if (eof) break;
  }
  await cdp.send("IO.close", { handle: stream });
  writeFileSync(file + ".trace.json", chunks.join(""));
  await cdp.detach();
}

/**
 * Runs `act`, then waits in the page until the row count of the list at `selector` is
 * `[op, value]` ("eq", "ne" or "gt") and a frame is painted. Answers the elapsed ms, the
 * longest task meanwhile and the list answers read (request to last byte).
 */
async function timed(page, selector, act, [op, value], timeout = 120_000, name = "step") {
  const cdp = await startProfile(page);
  try {
    const t0 = await page.evaluate(() => performance.now());
    await act();
    const t1 = await page.waitForFunction(
      ([sel, o, v]) => {
        const t = document.querySelector(sel);
        const n = t ? Number(t.getAttribute("aria-rowcount")) - 1 : null;
        const hit = n !== null && (o === "eq" ? n === v : o === "ne" ? n !== v : n > v);
        return hit ? performance.now() : false;
      },
      [selector, op, value],
      { timeout, polling: "raf" },
    );
    const end = await t1.jsonValue();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    const longest = await page.evaluate(([a]) => Math.max(0, ...window.__long.filter((e) => e.at + e.ms >= a).map((e) => e.ms)), [t0]);
    const answers = await page.evaluate(
      ([a]) =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.startTime >= a && /\/ipc\/(orders|customers)_list$/.test(e.name))
          .map((e) => `${e.name.replace(/.*\/ipc\//, "")} ${Math.round(e.responseEnd - e.startTime)} ms ${Math.round(e.encodedBodySize / 1e5) / 10} MB`),
      [t0],
    );
    return { ms: Math.round(end - t0), longest: Math.round(longest), answers };
  } finally {
    await saveProfile(cdp, name);
  }
}

export function register({ test, fakeShop, openShop, page: current }) {
  const lines = [];
  const note = (what, r, extra = "") => {
    const read = r.answers?.length ? "   [" + r.answers.join(", ") + "]" : "";
    const line = `${what.padEnd(46)} ${String(r.ms).padStart(6)} ms   longest task ${String(r.longest).padStart(5)} ms${extra}${read}`;
    lines.push(line);
    console.log("salesbench: " + line);
  };

  test(`sales side: ${CUSTOMERS} customers, ${ORDERS} orders, ${CATEGORIES} categories`, NEEDS, async () => {
    const shop = await fakeShop([
      "--products", "500", "--customers", String(CUSTOMERS), "--orders", String(ORDERS), "--order-days", "1200",
      "--categories", String(CATEGORIES), "--latency", "0", "--seed", "85",
    ]);
    const page = await openShop(shop, "Banc des ventes");
    await page.setViewportSize({ width: 1440, height: 900 });
    // The first sales copy, made once, outside the figures.
    await page.locator('[data-demo="nav-clients"]').click();
    await page.locator('[data-demo="customers-fresh"]').filter({ hasText: /^Données de \d\d:\d\d$/ }).waitFor({ timeout: 900_000 });
    await page.waitForFunction(() => !document.querySelector(".customers .spinner"), null, { timeout: 900_000 });
    await page.locator('[data-demo="nav-catalogue"]').click().catch(() => {});
    await page.evaluate(instrument);

    const customers = ".customers .otable table";
    note("Clients: opening", await timed(page, customers, () => page.locator('[data-demo="nav-clients"]').click(), ["eq", CUSTOMERS], 120_000, "clients-opening"));
    const search = page.getByPlaceholder("Nom, e-mail, société…");
    let before = CUSTOMERS;
    for (const key of ["m", "a", "r"]) {
      const r = await timed(page, customers, () => search.press(key), ["ne", before], 10_000, "clients-key-" + key).catch(() => null);
      before = await page.evaluate(countIn, customers);
      if (r) note(`Clients: keystroke "${key}" → rows`, r, `   (${before} shown)`);
    }
    await search.fill("");

    const orders = ".otable:not(.olines) table";
    const r = await timed(page, orders, () => page.locator('[data-demo="nav-commandes"]').click(), ["gt", 0], 120_000, "orders-opening");
    note("Commandes: opening (90 days and open ones)", r, `   (${await page.evaluate(countIn, orders)} shown)`);
    note(
      "Commandes: whole history",
      await timed(page, orders, () => page.getByLabel("Période").selectOption({ label: "Tout l'historique" }), ["eq", ORDERS], 120_000, "orders-whole-history"),
    );
    const find = page.getByPlaceholder("N°, client, e-mail, suivi…");
    before = ORDERS;
    for (const key of ["m", "a", "r"]) {
      const k = await timed(page, orders, () => find.press(key), ["ne", before], 10_000, "orders-key-" + key).catch(() => null);
      before = await page.evaluate(countIn, orders);
      if (k) note(`Commandes: keystroke "${key}" → rows`, k, `   (${before} shown)`);
    }
    await find.fill("");

    await page.locator('[data-demo="nav-categories"]').click();
    await page.getByRole("button", { name: "Tout déplier" }).waitFor();
    await page.locator('[role="tree"] [role="treeitem"]').first().waitFor();
    const tree = '[role="tree"]';
    // Opened and folded back a few times: one click's figure moves with the machine's load.
    const runs = [];
    for (let i = 0; i < EXPANDS; i++) {
      if (i > 0) {
        await page.locator(".cats-bar").getByRole("button", { name: "Replier" }).click();
        await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-expanded="false"]').length > 0, null, { polling: "raf" });
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
      }
      const cdp = i === 0 ? await startProfile(page) : null;
      const t0 = await page.evaluate(() => performance.now());
      await page.getByRole("button", { name: "Tout déplier" }).click();
      await page.waitForFunction(() => document.querySelectorAll('[role="treeitem"][aria-expanded="false"]').length === 0, null, {
        timeout: 60_000,
        polling: "raf",
      });
      const t1 = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(() => r(performance.now()), 0))));
      const longest = await page.evaluate(([a]) => Math.max(0, ...window.__long.filter((e) => e.at + e.ms >= a).map((e) => e.ms)), [t0]);
      await saveProfile(cdp, "categories-expand-all");
      runs.push({ ms: t1 - t0, longest });
    }
    const each = runs.map((r) => Math.round(r.ms)).join(", ");
    note(`Catégories: "Tout déplier" (${CATEGORIES}), median of ${EXPANDS}`,
      { ms: Math.round([...runs.map((r) => r.ms)].sort((a, b) => a - b)[Math.floor(EXPANDS / 2)]), longest: Math.round(Math.max(...runs.map((r) => r.longest))) },
      `   (${await page.locator(tree + ' [role="treeitem"]').count()} in the page; each ${each} ms)`);
    console.log("salesbench:\n" + lines.join("\n"));
  });
}
