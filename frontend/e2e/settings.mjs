// End-to-end runs of the Configuration screen and the Affranchissement page against the
// fake shop, the fake error-tracking server (testing/fakereports) and the fake update
// server (testing/fakeupdates).
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { OPEN, ctl, products, skip, until as untilOn } from "./helpers.mjs";

const SCREEN = [...OPEN, "settings_info", "test_connection", "settings_backup", "orders_list", "prefs_set", "error_reports_get", "update_check"];
const REPORTS = [...OPEN, "settings_info", "report_error", "error_reports_get", "error_reports_set"];
const INSTALL = [...OPEN, "update_check", "update_install"];
const BUSY = "une opération en masse est en cours : la mise à jour attendra sa fin";
// run.sh installs the archive of the built program with the README's line and runs that program.
const ARCHIVE = process.env.KVR_E2E_ARCHIVE;

export function register({ test, fakeShop, openShop, shots, page: current, bridge, reports, updates }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const updateControl = (what, body) =>
    fetch(updates().control + "/__fake/" + what, body ? { method: "POST", body: JSON.stringify(body) } : {}).then((r) => r.json());
  let shop = null;
  /** The Configuration screen of one shop, opened once. */
  async function settings() {
    if (!shop) {
      // 1,600 products: the update cases run a bulk run of that many rows.
      shop = await fakeShop(["--products", "1600", "--latency", "0", "--seed", "31"]);
      await openShop(shop, "Réglages");
      // The first synchronisation may not have begun when the shell shows: its products first.
      await current().locator('[data-demo="nav-catalogue"] .cnt', { hasText: /^1\u202f600$/ }).waitFor({ timeout: 60_000 });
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
    // The installed program carries the module's archive (bin/resources) and names its version.
    await body.locator(".kpi", { hasText: "Fourni avec l'app" }).locator("div", { hasText: /^\d+\.\d+\.\d+$/ }).waitFor();
    assert.equal(await body.getByRole("button", { name: "Télécharger le module (.zip)" }).isDisabled(), false);
    await page.screenshot({ path: join(shots, "settings-module.png") });
    await section(page, "Synchronisation");
    await body.getByText("1\u202f600", { exact: true }).waitFor();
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
    const saved = (await body.locator(".alert.ok .saved-path", { hasText: /^Sauvegarde : / }).innerText()).slice("Sauvegarde : ".length);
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
      const install = offer.getByRole("button", { name: "Installer et redémarrer" });
      assert.deepEqual([await install.isEnabled(), await install.getAttribute("title")], [true, null]);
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

  /** The installed layout: its entries and where `current` points. */
  const layout = () => {
    const root = join(process.env.HOME, ".local/lib/kelvaro");
    return { entries: readdirSync(root).sort(), current: readlinkSync(join(root, "current")) };
  };
  /** The release document of the installed archive, offering 0.3.8 for the fake's download `name`. */
  const offer = (name) => {
    const doc = JSON.parse(readFileSync(ARCHIVE.replace(/\.zip$/, ".json"), "utf8"));
    doc.version = "0.3.8";
    doc.notes = "Corrections du picking";
    doc.platforms["linux-x86_64"].url = updates().url + "/dl/" + name;
    return doc;
  };
  /** Cases that install need the program the README's line installed. */
  const requireArchive = () =>
    ARCHIVE || skip("pas de programme installé par la ligne du README (" + (process.env.KVR_E2E_NO_INSTALL ?? "run.sh ne l'a pas fait") + ")");
  /** The updates card showing the fake's offer, and its install button. */
  async function offered(answer) {
    const page = await settings();
    const body = page.locator(".settings-body");
    await updateControl("answer", answer);
    // Shown again, the card checks again.
    await section(page, "Données");
    await section(page, "Mises à jour");
    const block = body.locator(".upd-new");
    await block.getByText("Version 0.3.8 disponible").waitFor();
    const install = block.getByRole("button", { name: "Installer et redémarrer" });
    assert.equal(await install.getAttribute("title"), null);
    return { page, body, install };
  }
  test("Configuration: « Installer et redémarrer » during a bulk run of 1,600 rows waits for its end", [...INSTALL, "price_preview", "bulk_apply", "bulk_cancel"], async () => {
    requireArchive();
    const { page, body, install } = await offered({ status: 200, json: offer("kelvaro.zip") });
    const ids = (await products(shop)).map((p) => p.id);
    assert.equal(ids.length, 1600);
    const plan = await bridge("price_preview", { ids, op: { change: "percent", value: "1", base: "ht", rounding: "cent" } });
    await ctl(shop, "faults", { rules: [{ route: "vrk_bulk", delay: 3 }] });
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    const run = bridge("bulk_apply", { planId: plan.planId }).catch((e) => e);
    try {
      const posts = async () => (await ctl(shop, "log")).entries.filter((e) => e.method === "POST" && /vrk_bulk/.test(e.target));
      await until(async () => (await posts()).length > 0, "the run's first batch at the shop");
      await updateControl("clear", {});
      await install.click();
      await body.locator(".alert.err", { hasText: BUSY }).waitFor();
      // Refused before anything is asked of the update server.
      assert.deepEqual((await updateControl("log")).entries, []);
      await body.screenshot({ path: join(shots, "settings-updates-busy.png") });
    } finally {
      await bridge("bulk_cancel").catch(() => {});
      await run;
      await fetch(shop.url + "/__fake/faults", { method: "DELETE" });
    }
  });

  test("Configuration: a second click during « Téléchargement… » sends nothing more", INSTALL, async () => {
    requireArchive();
    const before = layout();
    // A slow check keeps the call in flight; the download then answers 404.
    const { page, body, install } = await offered({ status: 200, json: offer("absent.zip"), delay: 3 });
    await updateControl("clear", {});
    const calls = [];
    const onRequest = (r) => r.url().includes("/ipc/update_install") && calls.push(r.url());
    page.on("request", onRequest);
    try {
      await install.click();
      const busy = body.getByRole("button", { name: "Téléchargement…" });
      await busy.waitFor();
      assert.equal(await busy.isDisabled(), true);
      await busy.click({ force: true });
      await body.locator(".alert.err", { hasText: "mises à jour : " }).waitFor({ timeout: 30_000 });
    } finally {
      page.off("request", onRequest);
    }
    assert.equal(calls.length, 1);
    const targets = (await updateControl("log")).entries.map((e) => e.target);
    assert.deepEqual(targets.filter((t) => t.startsWith("/dl/")), ["/dl/absent.zip"]);
    assert.deepEqual(layout(), before);
  });

  test("Configuration: a download whose signature does not match shows the network error and changes nothing", INSTALL, async () => {
    requireArchive();
    const before = layout();
    // The archive with one byte changed, under its own signature.
    const changed = join(dirname(ARCHIVE), "changed.zip");
    const bytes = readFileSync(ARCHIVE);
    bytes[bytes.length >> 1] ^= 1;
    writeFileSync(changed, bytes);
    await updateControl("file", { name: "changed.zip", path: changed });
    const { body } = await offered({ status: 200, json: offer("changed.zip") });
    await updateControl("clear", {});
    await body.getByRole("button", { name: "Installer et redémarrer" }).click();
    const alert = body.locator(".alert.err", { hasText: "Mises à jour : la signature ne correspond pas au fichier téléchargé" });
    await alert.waitFor({ timeout: 30_000 });
    const targets = (await updateControl("log")).entries.map((e) => e.target);
    assert.equal(targets.at(-1), "/dl/changed.zip");
    assert.deepEqual(layout(), before);
    await body.screenshot({ path: join(shots, "settings-updates-bad-signature.png") });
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
