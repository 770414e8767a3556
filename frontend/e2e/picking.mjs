// End-to-end runs of the picking against one fake shop: the setup's candidates, the
// reservations, then a preparation from the pick list to the parcels marked shipped, with
// the locks it keeps and releases, the page's clock driven by the test.
import assert from "node:assert/strict";
import { join } from "node:path";
import { api, ctl, follow, OPEN, recorded, recordingPdfViewer, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "orders_list", "order_lines", "orders_lock", "orders_state_preview", "orders_tracking_preview", "bulk_apply", "prefs_set"];
const STATION = "Poste 1";

export function register({ test, beforeStart, fakeShop, openShop, shots, page: current, bridge }) {
  let pdfRecord = null;
  beforeStart(() => {
    pdfRecord = recordingPdfViewer();
  });
  const until = (fn, what) => untilOn(current(), fn, what);
  const view = () => current().locator('[data-demo="picking"]');
  const cands = () => view().locator(".cand");
  const option = (text) => view().locator("label.check", { hasText: text }).getByRole("checkbox");
  const start = () => view().getByRole("button", { name: "Démarrer la préparation" });
  const feedback = () => view().locator(".scan-fb");
  const editOrder = (shop, id, set) => ctl(shop, "edit", { entity: "order", id, set });
  const orderState = (shop, id) => ctl(shop, "state?entity=order&id=" + id);

  let world = null;
  /** The shop, its orders and the open profile, made once for the group's cases. */
  async function ready() {
    if (world) return world;
    const shop = await fakeShop(["--products", "60", "--orders", "0", "--latency", "0", "--seed", "58"]);
    const found = (await api(shop, "vrk_products?after_id=0&limit=100")).items.filter((p) => p.reference && p.ean13);
    const [a, short, x, y, z, w, v] = found;
    for (const p of [a, x, y, z, w, v]) await ctl(shop, "edit", { entity: "product", id: p.id, set: { quantity: 50 } });
    await ctl(shop, "edit", { entity: "product", id: short.id, set: { quantity: -1 } });
    const add = (values) => ctl(shop, "add", { entity: "order", values });
    // Twenty paid orders: the three oldest held by another station, the sixth short of stock.
    const paid = [];
    for (let k = 0; k < 20; k++) paid.push(await add({ lines: [{ productId: (k === 5 ? short : a).id, location: "A-" + ((k % 4) + 1) + "-1" }] }));
    for (const o of paid.slice(0, 3)) await editOrder(shop, o.id, { lockedBy: "Poste 2" });
    // Orders being prepared: the first two share an article, the third holds its number already.
    const p1 = await add({ stateId: 3, hasDelivery: true, lines: [{ productId: x.id, location: "B-2" }, { productId: y.id, location: "a-1", quantity: 2 }] });
    const p2 = await add({ stateId: 3, lines: [{ productId: x.id, location: "B-2" }, { productId: z.id }] });
    const p3 = await add({ stateId: 3, hasDelivery: true, tracking: "6A00000000003", lines: [{ productId: w.id, location: "C-3" }] });
    const p4 = await add({ stateId: 9, lines: [{ productId: v.id, location: "D-1" }] });

    const page = await openShop(shop, "Entrepôt", STATION);
    // The grid shows before the opening answers; the shop's name in the shell comes after.
    await page.locator(".shop-name", { hasText: "Entrepôt" }).waitFor();
    // The state to prepare stored for this shop is one it no longer has; the shell reads
    // the preferences when it opens the shop.
    await bridge("prefs_set", { prefs: JSON.stringify({ staleHours: 4, prepareStateId: 99, shippedStateId: null }) });
    await page.getByTitle("Changer de boutique").click();
    await page.getByRole("button", { name: /Entrepôt/ }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator(".shop-name", { hasText: "Entrepôt" }).waitFor();
    world = { shop, page, paid, p1, p2, p3, p4, x, y, z, w, v, short };
    return world;
  }

  const LIVE = "90 derniers jours, lues en direct";
  const COPY = "Commandes copiées localement";
  async function openPicking(page, source = LIVE) {
    await page.locator('[data-demo="nav-picking"]').click();
    await view().getByText(new RegExp("^" + STATION + " · commandes lues à \\d\\d:\\d\\d · " + source + "$")).waitFor();
  }
  /** The candidates once their lines are read: the start button is live then. */
  async function candidatesRead(page, rows) {
    await until(async () => (await cands().count()) === rows, rows + " commandes candidates");
    await start().and(page.locator(":enabled")).waitFor();
  }
  const ticked = () => cands().locator("input:checked").count();

  test("picking: the setup's states, candidates, locked and short orders, and its summary", NEEDS, async () => {
    const { page, paid, short } = await ready();
    await openPicking(page);
    assert.deepEqual([await option("Paiement accepté").isChecked(), await option("En cours de préparation").isChecked()], [true, false]);
    await candidatesRead(page, 15);
    assert.equal(await view().locator(".cand.off").count(), 3);
    assert.equal(await ticked(), 12);
    assert.match(await cands().first().innerText(), /🔒 En préparation · Poste 2/);
    await view().getByText("3 commandes déjà en préparation sur un autre poste : non proposées.").waitFor();
    await view().getByText("1 commande avec un article en stock insuffisant (" + short.reference + ").").waitFor();
    const sixth = cands().filter({ hasText: paid[5].reference });
    assert.match(await sixth.innerText(), /Stock insuffisant/);
    assert.deepEqual(await view().locator(".sum-row b").allInnerTexts(), ["12", "12", "4 · allées A"]);
    await page.screenshot({ path: join(shots, "picking-setup.png") });

    await option("Exclure les commandes incomplètes (stock)").check();
    await until(async () => (await ticked()) === 11, "onze commandes cochées");
    assert.equal(await view().locator(".cand.off").count(), 4);
    assert.equal(await sixth.getByRole("checkbox").isDisabled(), true);
    assert.equal(await view().getByText(/stock insuffisant \(/).count(), 0);
    await option("Exclure les commandes incomplètes (stock)").uncheck();
    await view().getByRole("button", { name: "← Commandes" }).click();
    await view().waitFor({ state: "detached" });
  });

  test("picking: reservations partly refused, wholly refused, and without a station", NEEDS, async () => {
    const { shop, page, paid } = await ready();
    const ref = (k) => paid[k].reference;
    await openPicking(page);
    await view().getByLabel("Nombre de commandes au plus").fill("5");
    await candidatesRead(page, 8);
    // Two of the five are taken by another station after the listing was read.
    for (const o of paid.slice(6, 8)) await editOrder(shop, o.id, { lockedBy: "Poste 3" });
    await start().click();
    await view().getByText("Picking · 3 commandes · 3 articles").waitFor();
    await view().getByText("3 commandes réservées à " + STATION).waitFor();
    for (const o of paid.slice(3, 6)) assert.equal((await orderState(shop, o.id)).lockedBy, STATION);
    await view().getByRole("button", { name: "← Quitter" }).click();
    await view().waitFor({ state: "detached" });
    for (const o of paid.slice(3, 6)) assert.equal((await orderState(shop, o.id)).lockedBy, null);

    // Every order refused: the setup stays and says by whom.
    await openPicking(page);
    await view().getByLabel("Nombre de commandes au plus").fill("2");
    await candidatesRead(page, 7);
    for (const o of paid.slice(3, 5)) await editOrder(shop, o.id, { lockedBy: "Poste 3" });
    await start().click();
    const refused = ref(3) + " (en préparation sur Poste 3), " + ref(4) + " (en préparation sur Poste 3)";
    await view().getByText("2 commandes n'ont pas pu vous être réservées : " + refused).waitFor();
    await view().getByText("Nouvelle session de picking").waitFor();

    // The shop refuses a lock without a station.
    await view().getByRole("button", { name: "Aucune" }).click();
    await view().getByRole("checkbox", { name: "Choisir " + ref(5) }).check();
    const body = { results: [{ id: paid[5].id, status: "error", message: "verrou : station absente de la demande", current: null }], rows: [] };
    await ctl(shop, "faults", { rules: [{ route: "vrk_bulk", status: 200, body: JSON.stringify(body), times: 1 }] });
    await start().click();
    await view().getByText("Cette commande n'a pas pu vous être réservée : " + ref(5) + " (nom de poste manquant dans le profil)").waitFor();
    await view().getByRole("button", { name: "← Commandes" }).click();
    await view().waitFor({ state: "detached" });
  });

  test("picking: a preparation from the pick list to the parcels shipped, the locks kept and released", [...NEEDS, "orders_pdf"], async () => {
    const { shop, page, p1, p2, p3, x, y, z, w } = await ready();
    // The batch keeps the live listing's order, newest first.
    const ids = [p3.id, p2.id, p1.id];
    /** The order ids of each lock write the shop received with that operation. */
    const locks = async (op) =>
      (await ctl(shop, "log")).entries
        .filter((e) => e.method === "POST" && e.target.includes("vrk_bulk"))
        .map((e) => JSON.parse(e.body).rows)
        .filter((rows) => rows[0]?.set?.lock === op)
        .map((rows) => rows.map((r) => r.id));
    const scanInput = view().getByPlaceholder("EAN13 ou référence…");
    const scan = async (code, title, detail) => {
      await scanInput.fill(code);
      await scanInput.press("Enter");
      await feedback().filter({ hasText: title }).filter({ hasText: detail }).waitFor();
    };
    const pk = (name) => view().locator(".pk").filter({ hasText: name });

    await page.clock.install();
    await openPicking(page);
    await option("Paiement accepté").uncheck();
    await option("En cours de préparation").check();
    await candidatesRead(page, 3);
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    const seen = follow(page);
    await start().click();
    await view().getByText("Picking · 3 commandes · 6 articles").waitFor();
    assert.deepEqual(await view().locator(".pk .loc").allInnerTexts(), ["a-1", "B-2", "C-3", "—"]);
    assert.match(await pk(x.name).innerText(), /2 cmd/);
    assert.match(await pk(y.name).innerText(), /1 cmd/);
    assert.equal(await scanInput.evaluate((el) => el === document.activeElement), true);
    await page.screenshot({ path: join(shots, "picking-prep.png") });

    await scan("NOPE-1", "Article hors sélection", "NOPE-1 — aucune commande de la session ne l'attend");
    await page.clock.fastForward(30_000);
    await scan(y.ean13, y.name, "a-1 · 1 / 2");
    await page.clock.fastForward(31_000);
    await scan(y.reference.toLowerCase(), y.name, "a-1 · 2 / 2");
    await until(async () => (await locks("refresh")).length === 1, "un rafraîchissement après 61 s");
    await scan(y.ean13, "Déjà toutes prises", y.ean13 + " · " + y.name + " — 2 / 2");
    // Counted by hand, past a minute since the last refresh: nothing is sent.
    await page.clock.fastForward(61_000);
    for (const name of [x.name, x.name, w.name, z.name]) await view().getByRole("button", { name: "Prendre " + name }).click();
    await view().getByText("6 / 6").waitFor();

    // The parcels, newest order first as the shop lists them; the first scan refreshes
    // the locks, the only refresh since the one at 61 s.
    await view().getByText("Contrôle du colis " + p3.reference).waitFor();
    await scan(z.ean13, "Pas dans ce colis", z.ean13 + " — n'appartient pas à " + p3.reference);
    await until(async () => (await locks("refresh")).length === 2, "le rafraîchissement du contrôle");
    assert.deepEqual(await locks("refresh"), [ids, ids]);
    await scan(w.reference, w.name, p3.reference + " · 1 / 1");
    await scan(w.ean13, "Déjà dans le colis", w.name + " — 1 / 1");
    await page.screenshot({ path: join(shots, "picking-pack.png") });
    // It holds the typed number already: shipped through the state change alone.
    const number = view().getByLabel("N° de suivi");
    await number.fill("6A00000000003");
    await number.press("Enter");
    assert.equal(await scanInput.evaluate((el) => el === document.activeElement), true);
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    await view().getByText("Contrôle du colis " + p2.reference).waitFor();
    assert.deepEqual(seen.of("orders_state_preview").map((r) => r.args), [{ ids: [p3.id], stateId: 4, email: true, skipShipped: false }]);
    assert.deepEqual(await orderState(shop, p3.id).then((o) => [o.stateId, o.tracking]), [4, "6A00000000003"]);

    // Shipping armed the timer again: five minutes on, a refresh for the orders still held.
    await page.clock.fastForward(300_000);
    await until(async () => (await locks("refresh")).length === 3, "le rafraîchissement des 300 s");
    assert.deepEqual((await locks("refresh")).at(-1), [p2.id, p1.id]);

    await scan(x.ean13, x.name, p2.reference + " · 1 / 1");
    await scan(z.reference, z.name, p2.reference + " · 1 / 1");
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    await view().getByText("Contrôle du colis " + p1.reference).waitFor();
    assert.deepEqual(seen.of("orders_state_preview").at(-1).args, { ids: [p2.id], stateId: 4, email: true, skipShipped: false });

    await scan(x.reference, x.name, p1.reference + " · 1 / 1");
    await scan(y.ean13, y.name, p1.reference + " · 1 / 2");
    await scan(y.ean13, y.name, p1.reference + " · 2 / 2");
    const before = recorded(pdfRecord).length;
    await view().getByRole("button", { name: "BL + facture" }).click();
    await until(() => recorded(pdfRecord).length === before + 2, "le BL et la facture remis à la visionneuse");
    await number.fill("6A00000000001");
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    // The last one stays the current order.
    await view().getByRole("button", { name: "Expédiée", exact: true }).waitFor();
    assert.deepEqual(
      seen.of("orders_tracking_preview").map((r) => r.args.text),
      [p3.id + "\t6A00000000003", p1.id + "\t6A00000000001"],
    );
    assert.deepEqual(seen.of("orders_tracking_preview")[1].args, { text: p1.id + "\t6A00000000001", shipState: 4, email: true, overwrite: true, lenient: false, refresh: false, orderId: p1.id });
    assert.equal(seen.of("orders_state_preview").length, 2);
    for (const o of [p1, p2, p3]) assert.equal((await orderState(shop, o.id)).stateId, 4);
    assert.equal((await orderState(shop, p1.id)).tracking, "6A00000000001");
    assert.deepEqual(await view().locator(".pack-order .badge").allInnerTexts(), ["Expédiée", "Expédiée", "Expédiée"]);

    await view().getByRole("button", { name: "← Quitter" }).click();
    await view().waitFor({ state: "detached" });
    assert.deepEqual(await locks("release"), [ids]);
    assert.equal(await page.locator(".top h1").innerText(), "Catalogue");
    seen.stop();
  });

  test("picking: a shop without a shipped state refuses to mark a parcel shipped", NEEDS, async () => {
    const { shop, page, p4, v } = await ready();
    // The next live read answers the shop's orders with states none of which is shipped.
    const live = await api(shop, "vrk_orders?after_id=0&limit=500&days=90");
    live.states = live.states.map((s) => ({ ...s, shipped: false }));
    await ctl(shop, "faults", { rules: [{ route: "vrk_orders", status: 200, body: JSON.stringify(live), times: 1 }] });
    await openPicking(page);
    await option("Paiement accepté").uncheck();
    await option("Préparation terminée").check();
    await candidatesRead(page, 1);
    await start().click();
    await view().getByText("Picking · 1 commande · 1 article").waitFor();
    const scanInput = view().getByPlaceholder("EAN13 ou référence…");
    for (const code of [v.ean13, v.ean13]) {
      await scanInput.fill(code);
      await scanInput.press("Enter");
    }
    await view().getByText("✓ 1/1").waitFor();
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    await view().locator(".alert.err", { hasText: "aucun statut « expédié » dans la boutique" }).waitFor();
    assert.equal((await orderState(shop, p4.id)).stateId, 9);
    await view().getByRole("button", { name: "← Quitter" }).click();
    await view().waitFor({ state: "detached" });
  });

  // Last of the group: the local copy it makes stays for the program's life.
  test("picking: a paid order older than 90 days, offered from the local copy only", [...NEEDS, "sales_sync"], async () => {
    const { shop, page, paid, w } = await ready();
    const old = await ctl(shop, "add", { entity: "order", values: { date: "2025-01-15 10:00:00", lines: [{ productId: w.id, location: "C-3" }] } });
    const older = await ctl(shop, "add", { entity: "order", values: { date: "2025-01-14 10:00:00", lines: [{ productId: w.id, location: "C-3" }] } });
    // The shop counts its 90 days back from its newest order's day: one of today after it.
    await ctl(shop, "add", { entity: "order", values: { stateId: 1 } });
    const offered = async (source) => {
      await openPicking(page, source);
      await view().getByLabel("Nombre de commandes au plus").fill("40");
      await cands().filter({ hasText: paid[19].reference }).waitFor();
      const found = await cands().filter({ hasText: old.reference }).count();
      if (source === COPY) await page.screenshot({ path: join(shots, "picking-setup-copy.png") });
      await view().getByRole("button", { name: "← Commandes" }).click();
      await view().waitFor({ state: "detached" });
      return found;
    };
    assert.equal(await offered(LIVE), 0);
    // The orders screen makes the first copy.
    await page.locator('[data-demo="nav-commandes"]').click();
    await page.locator('[data-demo="orders-fresh"]').filter({ hasText: /^Données de \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
    assert.equal(await offered(COPY), 1);

    // Picked and shipped from the copy: one with no number, one with a number, which is
    // checked on that order read by its id, however old.
    await openPicking(page, COPY);
    await view().getByLabel("Nombre de commandes au plus").fill("40");
    await cands().filter({ hasText: old.reference }).waitFor();
    await start().and(page.locator(":enabled")).waitFor();
    await view().getByRole("button", { name: "Aucune" }).click();
    for (const o of [old, older]) await view().getByRole("checkbox", { name: "Choisir " + o.reference }).check();
    await start().click();
    await view().getByText("Picking · 2 commandes · 2 articles").waitFor();
    for (let n = 0; n < 2; n++) await view().getByRole("button", { name: "Prendre " + w.name }).click();
    const scanInput = view().getByPlaceholder("EAN13 ou référence…");
    await scanInput.fill(w.ean13);
    await scanInput.press("Enter");
    await view().getByText("✓ 1/1").waitFor();
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    await view().getByText("Expédiée", { exact: true }).first().waitFor();
    const [first, second] = (await orderState(shop, old.id)).stateId === 4 ? [old, older] : [older, old];
    assert.equal((await orderState(shop, first.id)).stateId, 4);
    await view().getByRole("button", { name: "Marquer expédiée" }).and(page.locator(":disabled")).waitFor();
    await scanInput.fill(w.ean13);
    await scanInput.press("Enter");
    await view().getByLabel("N° de suivi").fill("6A00000000077");
    await view().getByRole("button", { name: "Marquer expédiée" }).click();
    await view().getByRole("button", { name: "Expédiée", exact: true }).waitFor();
    const shipped = await orderState(shop, second.id);
    assert.deepEqual([shipped.stateId, shipped.tracking], [4, "6A00000000077"]);
    await view().getByRole("button", { name: "← Quitter" }).click();
    await view().waitFor({ state: "detached" });
  });
}
