// The price dialog on a big selection, as a shop keeper types a new value. Prints, per
// keystroke, the time from the input event until the preview's figures are painted, the
// longest task of the page meanwhile, and where the time goes (the typing pause and the
// request leaving, the answer, its reading, the paint). Times are measured, never
// asserted; run by hand (not by CI):
//   KVR_E2E_BENCH=1 KVR_E2E_GROUP=pricebench frontend/e2e/run.sh
// Size: KVR_BENCH_PRODUCTS (50000), all selected.
import { OPEN, ROW, instrumentPricePreview, openGeneratedShop, pricePreviewPainted, typePriceValue } from "./helpers.mjs";

const PRODUCTS = Number(process.env.KVR_BENCH_PRODUCTS ?? 50_000);
const NEEDS = [...OPEN, "catalog_positions", "price_preview"];
const fr = (n) => n.toLocaleString("fr-FR");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => (x === undefined || Number.isNaN(x) ? "—" : String(Math.round(x)).padStart(5) + " ms");

export function register({ test, fakeShop, newProfile, page: current, base }) {
  test(`price dialog: ${PRODUCTS} selected products, keystroke → figures`, NEEDS, async () => {
    const page = current();
    await openGeneratedShop({ page, fakeShop, newProfile, base }, PRODUCTS, "Banc des prix");
    await page.setViewportSize({ width: 1440, height: 900 });

    const box = await page.locator('[data-testid="data-grid-canvas"]').boundingBox();
    await page.mouse.click(box.x + 20, box.y + ROW / 2);
    await page.locator('[data-demo="selbar-count"]', { hasText: fr(PRODUCTS) + " sélectionnés" }).waitFor();
    await page.locator('[data-demo="bulk-price"]').click();
    const dialog = page.locator('[data-demo="bulk-price-dialog"]');
    await dialog.getByText("Calcul de l'aperçu…").waitFor({ state: "detached", timeout: 180_000 });
    await page.evaluate(pricePreviewPainted);
    await page.evaluate(instrumentPricePreview);

    const value = dialog.locator('[data-demo="bulk-price-value"]');
    const rows = [];
    for (const v of ["6", "7", "8", "4", "5", "9", "3"]) {
      const got = await typePriceValue(page, value, v);
      const end = got.painted;
      const c = got.calls.at(-1) ?? {};
      rows.push({
        v,
        total: end - got.typed,
        longest: Math.max(0, ...got.long.filter((l) => l.at + l.ms >= got.typed).map((l) => l.ms)),
        leave: c.sent - got.typed,
        answer: c.headers - c.sent,
        rest: end - c.headers,
        bytes: c.bytesOut ?? 0,
      });
    }
    const lines = rows.map(
      (r) =>
        `value ${r.v}: keystroke → figures ${ms(r.total)}   longest task ${ms(r.longest)}   ` +
        `[pause+leave ${ms(r.leave)}, answer ${ms(r.answer)}, read+paint ${ms(r.rest)}, request ${fr(r.bytes)} B]`,
    );
    lines.push(
      `median keystroke → figures ${ms(median(rows.map((r) => r.total)))}, ` +
        `longest task ${ms(Math.max(...rows.map((r) => r.longest)))}, median pause+leave ${ms(median(rows.map((r) => r.leave)))}`,
    );
    console.log("pricebench:\n" + lines.map((l) => "  " + l).join("\n"));
  });
}
