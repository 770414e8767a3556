// End-to-end runs of the Configuration screen and the Affranchissement page against the
// fake shop, the fake error-tracking server (testing/fakereports) and the fake update
// server (testing/fakeupdates).
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { OPEN, until as untilOn } from "./helpers.mjs";

const SCREEN = [...OPEN, "settings_info", "test_connection", "settings_backup", "orders_list", "prefs_set", "error_reports_get", "update_check"];
const REPORTS = [...OPEN, "settings_info", "report_error", "error_reports_get", "error_reports_set"];

export function register({ test, fakeShop, openShop, shots, page: current, bridge, reports, updates }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const updateControl = (what, body) =>
    fetch(updates().control + "/__fake/" + what, body ? { method: "POST", body: JSON.stringify(body) } : {}).then((r) => r.json());
  let shop = null;
  /** The Configuration screen of one shop, opened once. */
  async function settings() {
    if (!shop) {
      shop = await fakeShop(["--products", "300", "--latency", "0", "--seed", "31"]);
      await openShop(shop, "Réglages");
      // The first synchronisation may not have begun when the shell shows: its products first.
      await current().locator('[data-demo="nav-catalogue"] .cnt', { hasText: /^300$/ }).waitFor({ timeout: 60_000 });
      await current().locator(".top .fresh .spinner").waitFor({ state: "detached", timeout: 60_000 });
    }
    const page = current();
    await page.locator('[data-demo="nav-configuration"]').click();
    await page.locator(".top h1", { hasText: "Configuration" }).waitFor();
    return page;
  }
  const section = (page, name) => page.getByRole("navigation", { name: "Sections de la configuration" }).getByRole("button", { name }).click();

  test("Configuration: every section, the connection test, a backup and the preferences saved", SCREEN, async () => {
    const page = await settings();
    const body = page.locator(".settings-body");
    await body.locator(".tile.on", { hasText: "Réglages" }).waitFor();
    await body.getByRole("button", { name: "Tester" }).click();
    await body.getByRole("button", { name: "Relancer" }).waitFor();
    assert.equal(await body.locator(".check-line .badge.b-err").count(), 0);
    assert.ok((await body.locator(".check-line").count()) >= 3);
    await page.screenshot({ path: join(shots, "settings-shops.png") });

    const facts = await bridge("settings_info");
    await section(page, "Module PrestaShop");
    await body.locator(".kpi", { hasText: "Installé sur la boutique" }).getByText(facts.shop.moduleVersion, { exact: true }).waitFor();
    // No archive ships beside the program on this machine.
    assert.equal(await body.getByRole("button", { name: "Télécharger le module (.zip)" }).isDisabled(), true);
    await page.screenshot({ path: join(shots, "settings-module.png") });
    await section(page, "Synchronisation");
    await body.getByText("300", { exact: true }).waitFor();
    await page.screenshot({ path: join(shots, "settings-sync.png") });

    await section(page, "Préférences");
    const hours = body.getByRole("spinbutton", { name: /Seuil de fraîcheur/ });
    await hours.fill("12");
    const shipped = body.getByRole("combobox", { name: "Statut après expédition" });
    await until(async () => (await shipped.locator("option").count()) > 1, "the shop's states");
    const state = await shipped.locator("option").nth(1).getAttribute("value");
    await shipped.selectOption(state);
    await body.getByRole("button", { name: "Enregistrer" }).click();
    await body.locator(".alert.ok", { hasText: "Préférences enregistrées pour cette boutique." }).waitFor();
    assert.deepEqual(JSON.parse(await bridge("prefs_get")), { staleHours: 12, prepareStateId: null, shippedStateId: Number(state) });
    await page.screenshot({ path: join(shots, "settings-prefs.png") });

    await updateControl("answer", { status: 204 });
    await section(page, "Mises à jour");
    await body.getByText("Kelvaro est à jour.").waitFor();
    await body.locator(".kv .mono", { hasText: "0.3.7" }).waitFor();
    await page.screenshot({ path: join(shots, "settings-updates.png") });

    await section(page, "Données");
    await body.getByRole("button", { name: "Sauvegarder settings.db…" }).click();
    const saved = (await body.locator(".alert.ok", { hasText: /^Sauvegarde : / }).innerText()).slice("Sauvegarde : ".length);
    assert.ok(existsSync(saved), saved);
    await page.screenshot({ path: join(shots, "settings-data.png") });
    await section(page, "Diagnostic");
    await body.getByText("vrkbridge " + facts.shop.moduleVersion + " · api " + facts.shop.apiVersion).waitFor();
    assert.equal(await body.locator(".alert.ok").count(), 0);
    await page.screenshot({ path: join(shots, "settings-diag.png") });
  });

  test("Configuration: the diagnostic's copy, granted then refused", [...OPEN, "settings_info", "error_reports_get"], async () => {
    const page = await settings();
    const body = page.locator(".settings-body");
    await section(page, "Diagnostic");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await body.getByRole("button", { name: "Copier les infos" }).click();
    await body.locator(".alert.ok", { hasText: "Informations copiées : collez-les dans votre demande de support." }).waitFor();
    const lines = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    assert.equal(lines.length, 7);
    assert.match(lines[0], /^Application : 0\.3\.7 · linux /);
    assert.match(lines[3], new RegExp("^Boutique : " + shop.url.replace(/\./g, "\\.") + " · Webservice · poste "));

    await section(page, "Diagnostic");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Browser.setPermission", { permission: { name: "clipboard-write" }, setting: "denied", origin: new URL(page.url()).origin });
    try {
      await body.getByRole("button", { name: "Copier les infos" }).click();
      await body.getByRole("alert").getByText("Copie impossible : sélectionnez le texte ci-dessous et copiez-le.").waitFor();
      assert.equal((await body.getByRole("textbox", { name: "Texte à copier" }).inputValue()).split("\n").length, 7);
      assert.equal(await body.locator(".alert.ok").count(), 0);
    } finally {
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await cdp.detach();
    }
  });

  test("Configuration: unticking the report switch keeps the next failure home; ticking it lets the one after through", REPORTS, async () => {
    const page = await settings();
    const body = page.locator(".settings-body");
    const events = async () => {
      const { envelopes } = await fetch(reports().url + "/__fake/envelopes").then((r) => r.json());
      return envelopes.flatMap((e) => e.items.filter((i) => i.header.type === "event").map((i) => i.payload));
    };
    const marker = join((await bridge("settings_info")).dataDir, "no-error-reports");
    const failingSync = async () => {
      const reported = page.waitForResponse((r) => r.url().includes("/ipc/report_error"));
      await page.getByRole("button", { name: "Synchroniser", exact: true }).click();
      await page.locator(".banner.err", { hasText: "Erreur de la boutique" }).waitFor();
      await reported;
    };
    await section(page, "Diagnostic");
    const box = body.getByRole("checkbox", { name: "Envoyer les rapports d'erreur à l'éditeur" });
    assert.equal(await box.isChecked(), true);
    // The box follows the switch once the program has set it.
    await box.click();
    await until(async () => !(await box.isChecked()) && existsSync(marker), "the box unticked and the marker file");
    await fetch(shop.url + "/__fake/faults", { method: "POST", body: JSON.stringify({ rules: [{ route: "vrk_changes", status: 500, body: '{"message":"panne du flux"}' }] }) });
    try {
      await failingSync();
      await section(page, "Diagnostic");
      await box.click();
      await until(async () => (await box.isChecked()) && !existsSync(marker), "the box ticked and the marker removed");
      await failingSync();
      await until(async () => (await events()).length > 0, "the report after the switch was ticked");
      const got = await events();
      assert.equal(got.length, 1);
      assert.equal(got[0].tags.source, "catalogSync");
    } finally {
      await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    }
  });

  test("Configuration: the update server's offer with its notes, then the beta channel in the next check", [...OPEN, "update_check", "update_set_channel"], async () => {
    const page = await settings();
    const body = page.locator(".settings-body");
    const channel = body.getByRole("combobox", { name: "Canal" });
    await updateControl("answer", { status: 204 });
    await section(page, "Mises à jour");
    await body.getByText("Kelvaro est à jour.").waitFor();
    await updateControl("clear", {});
    await updateControl("answer", {
      status: 200,
      json: { version: "0.3.8", notes: "Corrections du picking", url: "https://dl.invalid/kelvaro.zip", signature: "c2ln" },
    });
    try {
      await body.getByRole("button", { name: "Vérifier maintenant" }).click();
      const offer = body.locator(".upd-new");
      await offer.getByText("Version 0.3.8 disponible").waitFor();
      await offer.getByText("Corrections du picking").waitFor();
      assert.equal(await offer.getByRole("button", { name: "Installer et redémarrer" }).getAttribute("title"), "Pas encore disponible");
      assert.equal(await body.locator(".alert.err").count(), 0);
      await body.screenshot({ path: join(shots, "settings-updates-offer.png") });

      await channel.selectOption("beta");
      const targets = async () => (await updateControl("log")).entries.map((e) => e.target);
      await until(async () => (await targets()).length === 2 && (await channel.inputValue()) === "beta", "the check after the channel change");
      assert.deepEqual(await targets(), ["/v1/updates/linux/x86_64/0.3.7?channel=stable", "/v1/updates/linux/x86_64/0.3.7?channel=beta"]);
      await offer.getByText("Version 0.3.8 disponible").waitFor();
    } finally {
      await bridge("update_set_channel", { channel: "stable" });
      await updateControl("answer", { status: 204 });
    }
  });

  test("Affranchissement: the placeholder and its way to the tracking numbers", [...OPEN], async () => {
    const page = await settings();
    await page.locator('[data-demo="nav-affranchissement"]').click();
    const card = page.locator(".soon-page .card");
    await card.getByRole("heading", { name: "Affranchissement" }).waitFor();
    assert.equal(await page.locator('[data-demo="nav-affranchissement"] .soon').innerText(), "Bientôt");
    await page.screenshot({ path: join(shots, "shipping-soon.png") });
    await card.getByRole("button", { name: "Saisir des numéros de suivi" }).click();
    await page.locator(".top h1", { hasText: "Commandes" }).waitFor();
  });
}
