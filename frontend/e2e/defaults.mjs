// End-to-end runs of a default build's Configuration screen as a new user meets it: no update
// server, and the module's archive beside the program (the build makes it). The update card says
// why nothing is looked for, without a failure, and the module card gives the archive.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { OPEN } from "./helpers.mjs";

const OFF = "Cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré.";

export function register({ test, fakeShop, openShop, shots, page: current }) {
  test("Without an update server: Configuration says why, shows no failure, and gives the module's archive", [...OPEN, "settings_info", "update_check", "module_zip_save"], async () => {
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
    // the version module/build-zip.sh wrote beside the program
    const version = readFileSync(join(dirname(process.env.KVR_BIN), "resources/vrkbridge.version"), "utf8").trim();
    await body.locator(".kpi", { hasText: "Fourni avec l'app" }).getByText(version, { exact: true }).waitFor();
    assert.equal(await body.getByText("Téléchargement impossible : le zip du module est absent de l'app.").count(), 0);
    await body.getByRole("button", { name: "Télécharger le module (.zip)" }).click();
    const saved = page.getByText(/^Module enregistré : .*vrkbridge-[0-9.]+\.zip$/);
    await saved.waitFor();
    const path = (await saved.innerText()).replace(/^Module enregistré : /, "");
    assert.ok(path.endsWith("/vrkbridge-" + version + ".zip"), path);
    assert.ok(existsSync(path), path);
    assert.equal(readFileSync(path).subarray(0, 2).toString(), "PK");
    await page.screenshot({ path: join(shots, "settings-module-bundled.png") });
  });
}
