// End-to-end runs of a default build's Configuration screen as a new user meets it: no update
// server and no module archive beside the program. The update card says why nothing is looked
// for, without a failure, and the module card why its download is disabled.
import assert from "node:assert/strict";
import { join } from "node:path";
import { OPEN } from "./helpers.mjs";

const OFF = "Cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré.";

export function register({ test, fakeShop, openShop, shots, page: current }) {
  test("Without an update server or a module archive: Configuration says why, and shows no failure", [...OPEN, "settings_info", "update_check", "module_zip_save"], async () => {
    const shop = await fakeShop(["--products", "40", "--latency", "0", "--seed", "87"]);
    // No station typed: the program names one, and Configuration shows the name the side bar shows.
    const page = await openShop(shop, "Boutique par défaut");
    // The side bar reads "Poste" until the shop's status has come; a named station replaces it.
    const foot = page.locator(".side-foot > .mono");
    await page.waitForFunction(() => !document.querySelector(".side-foot > .mono")?.innerText.startsWith("Poste ·"));
    const station = (await foot.innerText()).replace(/ · v.*$/, "");
    assert.notEqual(station, "Poste");
    await page.locator('[data-demo="nav-configuration"]').click();
    const body = page.locator(".settings-body");
    await body.locator(".kv", { hasText: "Poste" }).getByText(station, { exact: true }).waitFor();
    const sections = page.getByRole("navigation", { name: "Sections de la configuration" });

    await sections.getByRole("button", { name: "Mises à jour" }).click();
    await body.getByText(OFF).waitFor();
    await body.locator(".kv .mono", { hasText: "0.3.7" }).waitFor();
    assert.equal(await body.locator(".alert").count(), 0);
    assert.equal(await body.getByRole("button", { name: "Vérifier maintenant" }).isDisabled(), true);
    await page.screenshot({ path: join(shots, "settings-no-update-server.png") });

    await sections.getByRole("button", { name: "Module PrestaShop" }).click();
    await body.getByText("Téléchargement impossible : le zip du module est absent de l'app.").waitFor();
    assert.equal(await body.locator(".kpi", { hasText: "Fourni avec l'app" }).locator("div").innerText(), "aucun");
    assert.equal(await body.getByRole("button", { name: "Télécharger le module (.zip)" }).isDisabled(), true);
    await page.screenshot({ path: join(shots, "settings-module-missing.png") });
  });
}
