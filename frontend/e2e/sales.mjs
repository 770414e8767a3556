// End-to-end run of the sales synchronisation from the activity centre: a first copy of
// the orders and customers, then a delta after changes made in the shop.
import assert from "node:assert/strict";
import { join } from "node:path";

const NEEDS = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync",
  "module_status", "prefs_get", "activity_overview", "sales_sync"];

export function register({ test, fakeShop, newProfile, shots, page: current, base }) {
  const ctl = (shop, path, body) =>
    fetch(shop.url + "/__fake/" + path, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());

  test("the activity centre copies the orders and customers, then reads only what changed", NEEDS, async () => {
    const shop = await fakeShop(["--orders", "3000", "--customers", "400"]);
    const page = current();
    await page.goto(base());
    await newProfile(shop, "Boutique ventes", shop.apiKey);
    await page.getByText("Connexion utilisable").waitFor();
    await page.getByRole("button", { name: "Enregistrer le profil" }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    await page.locator(".first-sync").waitFor({ state: "detached", timeout: 60_000 });

    await page.locator('[data-demo="sync-center"]').click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.locator('[data-demo="sc-sales-sync"]').click();
    await panel.getByText("3\u202f000 commandes · 400 clients · à l'instant").waitFor({ timeout: 60_000 });
    await panel.getByText(/^3\u202f000 commandes · 400 clients · \d+ s$/).waitFor();
    await page.screenshot({ path: join(shots, "sales-synced.png") });

    await ctl(shop, "add", { entity: "order", values: { customerId: 3 } });
    await ctl(shop, "edit", { entity: "customer", id: 4, set: { lastname: "Autre" } });
    await panel.locator('[data-demo="sc-sales-sync"]').click();
    await panel.getByText("3\u202f001 commandes · 400 clients · à l'instant").waitFor({ timeout: 60_000 });
    await panel.getByText(/^3\u202f001 commandes · 400 clients · \d+ s$/).waitFor();
    // The second run read the feed and asked the changed rows by id, not every page again.
    const targets = (await fetch(shop.url + "/__fake/log").then((r) => r.json())).entries.map((e) => e.target);
    assert.equal(targets.filter((t) => /vrk_orders\?ids=/.test(t)).length, 1);
    assert.equal(targets.filter((t) => /vrk_orders\?after_id=\d+&before=/.test(t)).length, 2);
    await page.screenshot({ path: join(shots, "sales-delta.png") });
  });
}
