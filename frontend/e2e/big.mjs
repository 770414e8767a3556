// A shop keeper's road on 50,000 selected products: the price dialog previewed as
// it is typed, the run, its undo with the running stage, the footer's totals after
// each, and the journal's capped detail. Prints a timing report; times are measured,
// never asserted.
import assert from "node:assert/strict";
import { join } from "node:path";
import { instrumentPricePreview, openGeneratedShop, pricePreviewPainted, typePriceValue, undoRun } from "./helpers.mjs";

const N = 50_000;
const ROW = 34;
const fr = (n) => n.toLocaleString("fr-FR");
const NEEDS = [
  "list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync", "module_status",
  "prefs_get", "catalog_query", "catalog_selection", "catalog_positions", "price_preview", "bulk_apply", "undo_preview",
  "journal_list", "journal_detail", "journal_export",
];

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const ms = (x) => (x === undefined ? "—" : Math.round(x) + " ms");

export function register({ test, fakeShop, newProfile, shots, page: current, base, bridge }) {
  test("50,000 selected products: price preview while typing, run, undo, totals, capped journal", NEEDS, async () => {
    const page = current();
    await openGeneratedShop({ page, fakeShop, newProfile, base }, N, "Cinquante mille");
    await page.evaluate(instrumentPricePreview);
    const canvas = page.locator('[data-testid="data-grid-canvas"]');
    const status = page.locator(".status");

    // Selecting every row: the bar floats over the grid, which keeps its place and size.
    const before = await canvas.boundingBox();
    await page.mouse.click(before.x + 20, before.y + ROW / 2);
    await page.locator('[data-demo="selbar-count"]', { hasText: fr(N) + " sélectionnés" }).waitFor();
    await status.getByText("Nombre : " + fr(N)).waitFor();
    assert.deepEqual(await canvas.boundingBox(), before, "the grid moved when the selection bar came");
    await page.screenshot({ path: join(shots, "big-selbar.png") });
    const totals = async () => (await status.innerText()).match(/Σ prix HT : ([^\n]+?)\s+Moyenne.*Σ stock : ([^\n]+)/s).slice(1, 3);
    const original = await totals();

    // The dialog opens on "Calcul de l'aperçu…", never on "0 produit".
    await page.locator('[data-demo="bulk-price"]').click();
    const dialog = page.locator('[data-demo="bulk-price-dialog"]');
    const apply = dialog.locator('[data-demo="bulk-apply"]');
    await dialog.getByText("Calcul de l'aperçu…").waitFor();
    assert.doesNotMatch(await apply.innerText(), /0 produit/);
    assert.equal(await apply.isDisabled(), true);
    await page.screenshot({ path: join(shots, "big-price-computing.png") });
    await dialog.getByText("Calcul de l'aperçu…").waitFor({ state: "detached", timeout: 180_000 });
    await dialog.locator('[data-demo="bulk-apply"]', { hasText: /^Appliquer à .* produits$/ }).waitFor();
    const rowsInPage = await dialog.locator('[data-demo="bulk-price-preview"] tbody tr:not(.spacer)').count();

    // The request the page sends, replayed from outside the page three times; the
    // keystrokes after it make the page's own plan the stored one again.
    const value = dialog.locator('[data-demo="bulk-price-value"]');
    const body = { text: null };
    const onRequest = (r) => r.url().includes("/ipc/price_preview") && (body.text = r.postData());
    page.on("request", onRequest);
    await dialog.getByText("Au centime").click();
    await page.evaluate(pricePreviewPainted);
    page.off("request", onRequest);
    const outside = [];
    for (let i = 0; i < 3; i++) {
      const t0 = performance.now();
      const res = await fetch("http://" + bridge.address + "/ipc/price_preview", {
        method: "POST",
        headers: { "X-Kelvaro-Token": bridge.token, "Content-Type": "application/json" },
        body: body.text,
      });
      await res.json();
      outside.push(performance.now() - t0);
    }

    // Keystrokes: each one from its input event to the preview painted, with the calls and long tasks meanwhile.
    const keystrokes = [];
    for (const v of ["6", "7", "8", "4", "5"]) {
      const got = await typePriceValue(page, value, v);
      keystrokes.push({ v, total: got.painted - got.typed, long: got.long, call: got.calls.at(-1), typed: got.typed, painted: got.painted });
    }
    const confirm = dialog.locator('[data-demo="bulk-confirm"]');
    const count = Number((await dialog.locator('[data-demo="bulk-confirm-count"]').innerText()).trim());
    await confirm.fill(String(count));
    await dialog.locator('[data-demo="bulk-apply"]:not([disabled])', { hasText: "Appliquer à " + fr(count) + " produits" }).waitFor();
    await page.screenshot({ path: join(shots, "big-price-after.png") });

    // The run, then its totals in the footer right after.
    await apply.click();
    await dialog.locator('[data-demo="bulk-progress"]').getByText(/^Lot /).waitFor({ timeout: 180_000 });
    const done = dialog.locator('[data-demo="bulk-done"]');
    await done.getByText(fr(count) + " OK").waitFor({ timeout: 600_000 });
    const label = await done.locator(".done-head .muted").innerText();
    await page.waitForFunction((o) => !document.querySelector(".status").innerText.includes("Σ prix HT : " + o), original[0], { timeout: 30_000 });
    const afterRun = await totals();

    // The undo shows the same running stage, then its own result; the totals come back.
    await undoRun(dialog);
    await dialog.locator('[data-demo="bulk-progress"]').getByText(/^Lot \d+ \/ \d+ · [\d\u202f]+ \/ [\d\u202f]+ produits$/).waitFor({ timeout: 180_000 });
    await page.screenshot({ path: join(shots, "big-undo-running.png") });
    await dialog.locator(".done-head .muted", { hasText: "Annuler « " + label + " »" }).waitFor({ timeout: 600_000 });
    await page.waitForFunction((o) => document.querySelector(".status").innerText.includes("Σ prix HT : " + o), original[0], { timeout: 30_000 });
    const afterUndo = await totals();
    assert.deepEqual(afterUndo, original);
    await dialog.locator('[data-demo="bulk-done-close"]').click();

    // The journal's detail of the run says where it was cut.
    await page.locator('[data-demo="nav-journal"]').click();
    const row = page.locator("tr", { hasText: label }).filter({ hasNotText: "Annuler « " });
    await row.click();
    await page.locator('[data-demo="journal-cap"]', { hasText: "5\u202f000 premières lignes sur " + fr(count) }).waitFor({ timeout: 180_000 });
    await page.screenshot({ path: join(shots, "big-journal-cap.png") });
    await page.getByRole("button", { name: "Exporter (CSV)" }).click();
    await page.locator(".alert.ok", { hasText: "· 5\u202f000 premières lignes sur " + fr(count) }).waitFor({ timeout: 180_000 });

    const totalsMs = keystrokes.map((k) => k.total);
    const longest = Math.max(0, ...keystrokes.flatMap((k) => k.long.map((l) => l.ms)));
    const over100 = keystrokes.flatMap((k) => k.long).filter((l) => l.ms > 100).length;
    const lines = [
      "timing report: price dialog on " + fr(N) + " selected products (" + rowsInPage + " preview rows in the page)",
      "  keystroke → preview painted: " + totalsMs.map(ms).join(", ") + " (median " + ms(pct(totalsMs, 50)) + ", max " + ms(Math.max(...totalsMs)) + "; goal ≤ 800 ms)",
      "  longest main-thread task while previewing: " + ms(longest) + ", tasks over 100 ms: " + over100 + " (goal: none)",
    ];
    for (const k of keystrokes) {
      const c = k.call ?? {};
      lines.push(
        "  value " + k.v + ": pause+request start " + ms(c.sent - k.typed) + ", answer headers " + ms(c.headers - c.sent) +
          ", then read and painted " + ms(k.painted - c.headers) + " (request " + fr(c.bytesOut ?? 0) + " B)",
      );
    }
    lines.push("  the same price_preview from outside the page: " + outside.map(ms).join(", "));
    lines.push("  footer totals: before " + original.join(" / ") + ", after the run " + afterRun.join(" / ") + ", after the undo " + afterUndo.join(" / "));
    console.log(lines.join("\n"));
  });
}
