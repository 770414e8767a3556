// Drives the built page served by `kelvaro --serve 0` against the fake shop.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import assert from "node:assert/strict";
import { request } from "node:https";
import { launch } from "./browser.mjs";
import { catalogTests } from "./catalog.mjs";
import { register as registerBulk } from "./bulk.mjs";
import { register as registerSales } from "./sales.mjs";
import { register as registerBig } from "./big.mjs";
import { register as registerSalesBench } from "./salesbench.mjs";
import { register as registerPriceBench } from "./pricebench.mjs";
import { register as registerCategories } from "./categories.mjs";
import { register as registerDialogs } from "./dialogs.mjs";
import { register as registerCombinations } from "./combinations.mjs";
import { register as registerPromos } from "./promos.mjs";
import { register as registerOrders } from "./orders.mjs";
import { register as registerReports } from "./reports.mjs";
import { register as registerUpdates } from "./updates.mjs";
import { register as registerImport } from "./import.mjs";
import { register as registerRapports } from "./rapports.mjs";
import { register as registerSettings } from "./settings.mjs";
import { register as registerPicking } from "./picking.mjs";
import { register as registerCustomers } from "./customers.mjs";
import { register as registerDefaults } from "./defaults.mjs";
import { register as registerLayout } from "./layout.mjs";
import { register as registerRealShop } from "./realshop.mjs";
import { register as registerKeyboard } from "./keyboard.mjs";
import { Skip } from "./helpers.mjs";

const root = process.env.KVR_ROOT;
const shots = process.env.KVR_SHOTS;
mkdirSync(shots, { recursive: true });
const children = [];

/** Starts a process and resolves with its first `count` stdout lines. */
function start(cmd, args, count, env = process.env) {
  const child = spawn(cmd, args, { stdio: ["ignore", "pipe", "inherit"], env });
  children.push(child);
  return new Promise((resolve, reject) => {
    const lines = [];
    const rl = createInterface({ input: child.stdout });
    // A fake shop of 50,000 products takes minutes to generate on a busy machine: only a hang
    // is cut short, after as long as a whole case may take.
    const timer = setTimeout(() => reject(new Error(cmd + " : pas de réponse au démarrage")), CASE_LIMIT_MS);
    rl.on("line", (l) => {
      lines.push(l);
      if (lines.length === count) {
        clearTimeout(timer);
        resolve(lines);
      }
    });
    child.on("exit", (code) => reject(new Error(cmd + " s'est arrêté (" + code + ")")));
  });
}

// The interpreter the build chose for the tests (run.sh passes it on).
const python = process.env.KVR_PYTHON || "python3";

async function fakeShop(extra = []) {
  const [, json] = await start(
    python,
    [join(root, "testing/fakeshop/server.py"), "--port", "0", "--products", "1500", "--seed", "3", "--latency", "0.25", ...extra],
    2,
  );
  return JSON.parse(json);
}

const tests = [];
// Each module's cases form a group; run.sh runs the groups side by side, each with its
// own program, fake shops, keyring and home, so no group sees another's state.
let group = "shell";
/** A test runs only once the native side builds every command it needs. */
const test = (name, needs, fn) => tests.push({ group, name, needs, fn });
/** Something a group needs in place before the program starts, run only when that group runs. */
const setups = [];
const beforeStart = (fn) => setups.push({ group, fn });
/** Registers a module's cases under its group name. */
function inGroup(name, register) {
  group = name;
  try {
    register();
  } finally {
    group = "shell";
  }
}
const FLOW = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync", "module_status", "prefs_get"];

/** The commands among `names` that the native side answers as not built yet. */
async function notBuilt(address, token, names) {
  const missing = [];
  for (const name of names) {
    const res = await fetch("http://" + address + "/ipc/" + name, {
      method: "POST",
      headers: { "X-Kelvaro-Token": token, "Content-Type": "application/json" },
      body: "{}",
    });
    const body = await res.json();
    if (body.err && /pas encore disponible/.test(JSON.stringify(body.err))) missing.push(name);
  }
  return missing;
}

let ctx, page, base;
// The fake error-tracking and update servers, when a chosen case reads what reaches them.
let reports = null;
let updates = null;

/** Saves a profile for the shop (named for this workstation when given) and opens it, past the first synchronisation. */
async function openShop(shop, name, station = "") {
  await page.goto(base);
  await newProfile(shop, name, shop.apiKey, station);
  await page.getByText("Connexion utilisable").waitFor();
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  await page.locator('[data-demo="catalog-grid"] canvas').first().waitFor();
  await page.locator(".first-sync").waitFor({ state: "detached", timeout: 60_000 });
  // The grid can be drawn before the shop's status is read and its opening synchronisation
  // started: once the status shows, that synchronisation has ended when no spinner is left.
  // A case's first click then never lands before it, however slow the machine.
  await page.locator(".side .cnt").first().waitFor({ timeout: 60_000 });
  await page.locator(".top .fresh .spinner").waitFor({ state: "detached", timeout: 60_000 });
  return page;
}

async function newProfile(shop, name, key, station = "") {
  await page.getByRole("button", { name: "+ Ajouter une boutique" }).click();
  await page.getByLabel("PrestaShop 1.6 / 1.7 / 8 · Webservice").check();
  await page.getByLabel("URL de la boutique").fill(shop.url);
  await page.getByLabel("Clé Webservice").fill(key);
  await page.getByLabel("Nom du profil").fill(name);
  if (station) await page.getByLabel("Nom de ce poste").fill(station);
  await page.getByLabel("Boutique de développement : accepter un certificat auto-signé").check();
  await page.getByRole("button", { name: "Tester la connexion" }).click();
}

/** Fills the start screen's Admin API form for the shop and runs the connection test. */
async function newAdminProfile(shop, name, secret = shop.clientSecret) {
  await page.getByRole("button", { name: "+ Ajouter une boutique" }).click();
  await page.getByLabel("PrestaShop 9 · Admin API").check();
  await page.getByLabel("URL de la boutique").fill(shop.url);
  await page.getByLabel("Client ID (OAuth2)").fill(shop.clientId);
  await page.getByLabel("Client secret (OAuth2)").fill(secret);
  await page.getByLabel("Nom du profil").fill(name);
  await page.getByLabel("Boutique de développement : accepter un certificat auto-signé").check();
  await page.getByRole("button", { name: "Tester la connexion" }).click();
}

/** A control call to a fake shop over HTTPS, its own certificate trusted. */
function httpsControl(shop, path, body) {
  return new Promise((resolve, reject) => {
    const req = request(
      shop.url + "/__fake/" + path,
      { method: "POST", ca: readFileSync(shop.cert), headers: { "Content-Type": "application/json" } },
      (res) => {
        let text = "";
        res.on("data", (c) => (text += c));
        res.on("end", () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(path + " : " + text))));
      },
    );
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
}

/** The shown steps of the connection test: icon class, label and detail. */
const shownSteps = () =>
  page.locator(".step").evaluateAll((rows) =>
    rows.map((r) => [r.querySelector(".ic").className.replace("ic ", ""), r.querySelector(".step-label").firstChild.textContent, r.querySelector(".step-detail")?.textContent ?? ""]),
  );

test("the built page loads from the bridge with the program version", [], async () => {
  await page.goto(base);
  await page.getByText("Choisir une boutique").waitFor();
  await page.locator(".update-card .mono", { hasText: "v0.3.7" }).waitFor();
  // No update server is set for this program: the card says so, as no failure, and has nothing to check.
  const reason = "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré";
  await page.locator(".update-card .muted", { hasText: "Cette version ne cherche pas de mises à jour" }).waitFor();
  assert.equal(await page.locator(".update-card .side-error").count(), 0);
  const check = page.locator(".update-card").getByRole("button", { name: "Vérifier" });
  assert.deepEqual([await check.isDisabled(), await check.getAttribute("title")], [true, reason]);
  await page.screenshot({ path: join(shots, "start-screen.png") });
});

test("the start screen shows the key's permissions and refuses a file that is no profile", ["requirements", "profile_import"], async () => {
  await page.goto(base);
  await page.getByLabel("PrestaShop 1.6 / 1.7 / 8 · Webservice").check();
  await page.getByText("Permissions de la clé").waitFor();
  assert.equal(await page.locator(".perms tr").first().innerText(), "vrk_meta\tGET");
  assert.equal(await page.locator(".perms tr").last().innerText(), "vrk_bulk\tPOST");
  await page.locator('input[type="file"]').setInputFiles({ name: "autre.kelvaro", mimeType: "text/plain", buffer: Buffer.from("pas un profil") });
  await page.getByPlaceholder("Mot de passe du fichier").fill("un mot de passe");
  await page.getByRole("button", { name: "Importer", exact: true }).click();
  await page.locator(".import-form .side-error", { hasText: "ce fichier n'est pas un profil Kelvaro" }).waitFor();
  assert.equal(await page.locator(".import-form .mono").innerText(), "autre.kelvaro");
});

let firstShop = null;

test("first connection from an empty data folder: test and save a Webservice profile", ["list_profiles", "requirements", "test_connection", "save_profile"], async () => {
  firstShop = await fakeShop();
  await page.goto(base);
  await page.getByText("Aucune boutique enregistrée.").waitFor();
  await newProfile(firstShop, "Boutique test", firstShop.apiKey);
  await page.getByText("Connexion utilisable").waitFor();
  assert.equal(await page.locator(".step .ic.failed").count(), 0);
  await page.screenshot({ path: join(shots, "start-tested.png") });
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByText("Profil enregistré. Le secret est dans le trousseau.").waitFor();
  assert.match(await page.locator(".prof.on .prof-name").innerText(), /^Boutique test/);
  assert.match(await page.locator(".stepper .on").innerText(), /^4\s*Première synchro$/);
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).waitFor();
  await page.getByText("Transférer ce profil vers un autre poste").waitFor();
  await page.screenshot({ path: join(shots, "start-saved.png") });
});

test("opening the saved shop: first synchronisation, then the shell", FLOW, async () => {
  await page.goto(base);
  await page.getByRole("button", { name: /Boutique test/ }).click();
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  await page.locator(".first-sync").getByText("Première synchronisation").waitFor();
  await page.screenshot({ path: join(shots, "first-sync.png") });
  await page.locator(".first-sync").waitFor({ state: "detached", timeout: 60_000 });
  await page.locator('[data-demo="nav-catalogue"] .cnt').waitFor();
  assert.equal(await page.locator('[data-demo="nav-catalogue"] .cnt').innerText(), "1\u202f500");
  assert.match(await page.locator(".fresh").innerText(), /^Données du \d\d\/\d\d à \d\d:\d\d$/);
  assert.equal(await page.locator(".shop-name").innerText(), "Boutique test");
  await page.screenshot({ path: join(shots, "shell.png") });
  await page.locator('[data-demo="nav-journal"]').click();
  assert.equal(await page.locator(".top h1").innerText(), "Journal");
  await page.getByTitle("Changer de boutique").click();
  await page.getByText("Choisir une boutique").waitFor();
});

test("a wrong key fails a step and keeps the save disabled", ["requirements", "test_connection"], async () => {
  const shop = await fakeShop();
  await page.goto(base);
  await newProfile(shop, "Mauvaise clé", "X".repeat(32));
  await page.locator(".badge.b-err", { hasText: "Échec" }).waitFor();
  assert.ok((await page.locator(".step .ic.failed").count()) >= 1);
  await page.screenshot({ path: join(shots, "start-wrong-key.png") });
  assert.equal(await page.getByRole("button", { name: "Enregistrer le profil" }).isDisabled(), true);
});

test("a shop without the module: « Module à installer », then one banner once opened and no HTTP 400", FLOW, async () => {
  const shop = await fakeShop(["--no-module"]);
  await page.goto(base);
  await newProfile(shop, "Sans module", shop.apiKey);
  await page.locator(".badge.b-warn", { hasText: "Module à installer" }).waitFor();
  assert.equal(await page.getByText("Connexion utilisable").count(), 0);
  assert.deepEqual((await shownSteps()).at(-1), [
    "warning",
    "Module vrkbridge",
    "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module), puis relancez le test",
  ]);
  assert.equal(await page.locator(".stepper .st").first().getAttribute("class"), "st");
  await page.screenshot({ path: join(shots, "start-module-missing.png") });
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  await page.locator(".banner", { hasText: "Module vrkbridge absent" }).waitFor();
  await page.locator('[data-demo="catalog-grid"]').waitFor();
  assert.equal(await page.locator(".banner").count(), 1);
  assert.equal(await page.getByText(/HTTP 400/).count(), 0);
  // The build carries the module's archive: the banner offers it.
  assert.equal(await page.getByRole("button", { name: "Télécharger le module (.zip)" }).count(), 1);
  await page.screenshot({ path: join(shots, "shell-module-missing.png") });
  await page.getByTitle("Changer de boutique").click();
  await page.getByText("Choisir une boutique").waitFor();
});

test("a module lacking capabilities greys the gated navigation", FLOW, async () => {
  const shop = await fakeShop(["--capabilities", "import,orders"]);
  await page.goto(base);
  await newProfile(shop, "Module ancien", shop.apiKey);
  await page.getByText("Connexion utilisable").waitFor();
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  const promos = page.locator('[data-demo="nav-promotions"]');
  await page.locator('[data-demo="nav-promotions"].off').waitFor();
  // The module's archive ships beside the program: the tooltip names the version it brings.
  const bundled = readFileSync(join(dirname(process.env.KVR_BIN), "resources/vrkbridge.version"), "utf8").trim();
  assert.equal(await promos.getAttribute("title"), "Nécessite la mise à jour du module vrkbridge (fourni : " + bundled + ")");
  assert.equal(await page.locator('[data-demo="nav-clients"]').getAttribute("class"), "nav off");
  assert.equal(await page.locator('[data-demo="nav-import"]').getAttribute("class"), "nav");
  // A greyed link is aria-disabled: the click is forced to show it leads nowhere.
  await promos.click({ force: true });
  assert.equal(await page.locator(".top h1").innerText(), "Catalogue");
  await page.screenshot({ path: join(shots, "shell-gated.png") });
});

test("an Admin API profile over HTTPS: test, a refused scope, save and open", FLOW, async () => {
  const shop = await fakeShop(["--https"]);
  await page.goto(base);
  await newAdminProfile(shop, "Boutique PS9");
  await page.getByText("Connexion utilisable").waitFor();
  const tested = await shownSteps();
  assert.deepEqual(tested[0], ["warning", "HTTPS", "certificat TLS non vérifié (boutique de développement)"]);
  assert.deepEqual(tested[1], ["ok", "OAuth2 · jeton Bearer obtenu", "expire dans 3600 s"]);
  assert.deepEqual(tested.slice(2).map((s) => s[0]), ["ok", "ok", "ok"]);
  assert.equal(tested.length, 5);
  await page.screenshot({ path: join(shots, "start-admin-api.png") });

  // A scope the client lacks: a warning saying where to tick it; one the shop does not
  // declare (PrestaShop 9.0.0's category and customer scopes): a note only.
  await httpsControl(shop, "config", { refuseScopes: ["vrk_write"], undeclaredScopes: ["customer_read", "customer_write"] });
  await page.getByRole("button", { name: "Tester la connexion" }).click();
  await page.locator(".step", { hasText: "manquants : vrk_write" }).locator(".ic.warning").waitFor();
  assert.deepEqual((await shownSteps()).at(-1), [
    "warning",
    "Scopes",
    "manquants : vrk_write — à cocher dans Paramètres avancés › Admin API › " +
      shop.clientId +
      " ; non proposés par cette boutique : customer_read, customer_write",
  ]);
  await page.getByText("Connexion utilisable").waitFor();
  await page.screenshot({ path: join(shots, "start-admin-api-scopes.png") });

  await httpsControl(shop, "config", { refuseScopes: [] });
  await page.getByRole("button", { name: "Tester la connexion" }).click();
  await page.locator(".step", { hasText: "non proposés par cette boutique" }).locator(".ic.ok").waitFor();
  assert.deepEqual((await shownSteps()).at(-1), ["ok", "Scopes", "non proposés par cette boutique : customer_read, customer_write"]);
  await page.getByText("Connexion utilisable").waitFor();
  await page.screenshot({ path: join(shots, "start-admin-api-scopes-not-offered.png") });
  await httpsControl(shop, "config", { undeclaredScopes: [] });
  await page.getByRole("button", { name: "Enregistrer le profil" }).click();
  await page.getByText("Profil enregistré. Le secret est dans le trousseau.").waitFor();
  assert.match(await page.locator(".prof.on").innerText(), /Admin API/);
  await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
  await page.locator('[data-demo="catalog-grid"] canvas').first().waitFor();
  // The first synchronisation may not have begun yet: wait for its products in the count.
  await page.locator('[data-demo="nav-catalogue"] .cnt', { hasText: /^1\u202f500$/ }).waitFor({ timeout: 60_000 });
  await page.locator(".first-sync").waitFor({ state: "detached", timeout: 60_000 });
  assert.equal(await page.locator(".shop-name").innerText(), "Boutique PS9");
  await page.screenshot({ path: join(shots, "shell-admin-api.png") });
  await page.getByTitle("Changer de boutique").click();
  await page.getByText("Choisir une boutique").waitFor();
});

/** A command called on the bridge directly, with the page's token. */
async function bridge(name, args = {}) {
  const res = await fetch("http://" + bridge.address + "/ipc/" + name, {
    method: "POST",
    headers: { "X-Kelvaro-Token": bridge.token, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if ("err" in body) throw new Error(name + " : " + JSON.stringify(body.err));
  return body.ok;
}

inGroup("catalog", () => catalogTests({ test, fakeShop, newProfile, page: () => page, bridge, shots, FLOW }));
inGroup("bulk", () => registerBulk({ test, fakeShop, openShop, shots, page: () => page, base: () => base }));
inGroup("sales", () => registerSales({ test, fakeShop, newProfile, shots, page: () => page, base: () => base }));
inGroup("big", () => registerBig({ test, fakeShop, newProfile, shots, page: () => page, base: () => base, bridge }));
inGroup("categories", () => registerCategories({ test, fakeShop, newProfile, shots, page: () => page, base: () => base, bridge }));
// A group without the fake update server: the default build as shipped.
inGroup("categories", () => registerDefaults({ test, fakeShop, openShop, shots, page: () => page }));
inGroup("dialogs", () => registerDialogs({ test, fakeShop, openShop, shots, page: () => page, base: () => base }));
inGroup("combinations", () => registerCombinations({ test, fakeShop, openShop, shots, page: () => page }));
inGroup("promos", () => registerPromos({ test, fakeShop, openShop, shots, page: () => page }));
inGroup("orders", () => registerOrders({ test, beforeStart, fakeShop, openShop, shots, page: () => page }));
inGroup("reports", () => registerReports({ test, fakeShop, openShop, page: () => page, bridge, reports: () => reports }));
inGroup("import", () => registerImport({ test, fakeShop, openShop, shots, page: () => page }));
inGroup("rapports", () => registerRapports({ test, fakeShop, openShop, shots, page: () => page, bridge }));
inGroup("settings", () => registerSettings({ test, fakeShop, openShop, shots, page: () => page, bridge, reports: () => reports, updates: () => updates }));
inGroup("reports", () => registerUpdates({ test, page: () => page, base: () => base, updates: () => updates, shots }));
inGroup("picking", () => registerPicking({ test, beforeStart, fakeShop, openShop, shots, page: () => page, bridge }));
inGroup("customers", () => registerCustomers({ test, fakeShop, openShop, shots, page: () => page }));
inGroup("layout", () => registerLayout({ test, fakeShop, openShop, shots, page: () => page, base: () => base }));
inGroup("keyboard", () => registerKeyboard({ test, fakeShop, openShop, shots, page: () => page, base: () => base }));
// The real PrestaShop with the module, where scripts/test started one (KVR_REALSHOP_ENV).
inGroup("realshop", () => registerRealShop({ test, beforeStart, newProfile, bridge, shots, page: () => page, base: () => base }));
// Figures of the sales side on a big shop, run by hand: never part of a plain run.
if (process.env.KVR_E2E_BENCH) inGroup("salesbench", () => registerSalesBench({ test, fakeShop, openShop, page: () => page }));
if (process.env.KVR_E2E_BENCH) inGroup("pricebench", () => registerPriceBench({ test, fakeShop, newProfile, page: () => page, base: () => base }));

// KVR_E2E_ONLY=pattern keeps only the cases whose name matches it; KVR_E2E_GROUP=name
// only that group's.
const only = process.env.KVR_E2E_ONLY ? new RegExp(process.env.KVR_E2E_ONLY) : null;
const chosen = tests.filter((t) => (!only || only.test(t.name)) && (!process.env.KVR_E2E_GROUP || t.group === process.env.KVR_E2E_GROUP));
if (process.argv.includes("--groups")) {
  // For run.sh: the groups that have a case to run, in registration order.
  for (const g of new Set(chosen.map((t) => t.group))) console.log(g);
  process.exit(0);
}

let failed = 0;
// Catches a hang, not a slow machine: the 50,000-product case takes over 300 s on two busy cores.
const CASE_LIMIT_MS = Number(process.env.KVR_E2E_CASE_LIMIT_S ?? 900) * 1000;
try {
  for (const s of setups) if (chosen.some((t) => t.group === s.group)) await s.fn();
  // The program reads its report endpoint once, at start: the server must be there first.
  let env = { ...process.env };
  for (const name of ["KVR_GLITCHTIP_DSN", "KVR_UPDATE_URL", "KVR_UPDATE_CA", "KVR_UPDATE_DELAY_MS", "KVR_UPDATE_INTERVAL_MS"]) delete env[name];
  if (chosen.some((t) => t.group === "reports" || t.group === "settings")) {
    const [[line], [updatesLine]] = await Promise.all([
      start(python, [join(root, "testing/fakereports/server.py"), "--port", "0"], 1),
      start(python, [join(root, "testing/fakeupdates/server.py")], 1),
    ]);
    reports = JSON.parse(line);
    updates = JSON.parse(updatesLine);
    // The background check stays out of the way of the cases: its first wait outlasts the run.
    env = { ...env, KVR_GLITCHTIP_DSN: reports.dsn, KVR_UPDATE_URL: updates.url, KVR_UPDATE_CA: updates.ca,
            KVR_UPDATE_DELAY_MS: "86400000" };
  }
  const [address, tokenLine] = await start(process.env.KVR_BIN, ["--serve", "0"], 2, env);
  assert.match(address, /^127\.0\.0\.1:\d+$/);
  const token = tokenLine.trim().replace(/^token=/, "");
  base = "http://" + address + "/?token=" + token;
  Object.assign(bridge, { address, token, base });
  const missing = await notBuilt(address, token, [...new Set(chosen.flatMap((t) => t.needs))]);
  ctx = await launch();
  page = ctx.pages()[0] ?? (await ctx.newPage());
  page.setDefaultTimeout(20_000);
  const pageErrors = [];
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  for (const t of chosen) {
    const lacking = t.needs.filter((n) => missing.includes(n));
    if (lacking.length) {
      console.log("SKIP " + t.name + " (pas encore construit : " + lacking.join(", ") + ")");
      continue;
    }
    let timer;
    try {
      // A case that hangs fails with its name instead of holding the whole run.
      const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error("cas trop long (" + CASE_LIMIT_MS / 1000 + " s) : " + t.name)), CASE_LIMIT_MS);
      });
      await Promise.race([t.fn(), limit]);
      assert.deepEqual(pageErrors, []);
      console.log("ok   " + t.name);
    } catch (e) {
      if (e instanceof Skip) {
        console.log("SKIP " + t.name + " (" + e.message + ")");
      } else {
        failed++;
        console.log("FAIL " + t.name + "\n" + (e?.stack ?? e));
        await page.screenshot({ path: join(shots, "failed-" + (process.env.KVR_E2E_GROUP ?? "all") + "-" + failed + ".png") }).catch(() => {});
      }
    } finally {
      clearTimeout(timer);
    }
    pageErrors.length = 0;
  }
} catch (e) {
  failed++;
  console.log("FAIL start-up\n" + (e?.stack ?? e));
} finally {
  await ctx?.close().catch(() => {});
  for (const c of children) c.kill("SIGTERM");
}
console.log(failed ? failed + " end-to-end test(s) failed" : "end-to-end tests passed; screenshots in " + shots);
process.exit(failed ? 1 : 0);
