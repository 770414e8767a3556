// Screenshots of the built page against canned answers (no native side needed).
import { readFileSync, mkdirSync } from "node:fs";
import { join, extname } from "node:path";
import { launch } from "./browser.mjs";

const dist = new URL("../dist/", import.meta.url).pathname;
const out = process.argv[2] ?? "/tmp/kelvaro-shots";
mkdirSync(out, { recursive: true });
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };
const profile = { id: "p1", kind: "webservice", name: "Boutique FR", url: "http://127.0.0.1:8080", clientId: "", station: "Atelier", devInsecureTls: true, httpUser: null };
const answers = {
  list_profiles: [profile],
  requirements: {
    scopes: ["product_read", "product_write", "category_read", "category_write", "customer_read", "customer_write", "vrk_read", "vrk_write"],
    webservice: [["products", ["get", "put", "post"]], ["combinations", ["get", "put", "post"]], ["vrk_meta", ["get"]]],
  },
  test_connection: { steps: [
    { id: "reach", label: "Boutique joignable", status: "ok", detail: null, durationMs: 41 },
    { id: "auth", label: "Clé acceptée", status: "ok", detail: null, durationMs: 12 },
    { id: "module", label: "Module vrkbridge", status: "warning", detail: "version 0.19.0", durationMs: 0 },
  ] },
  catalog_open: { profileId: "p1", name: "Boutique FR", url: "http://127.0.0.1:8080", station: "Atelier", count: 12480, lastSyncAt: Math.floor(Date.now() / 1000) - 3600 * 5, needsFullSync: false },
  module_status: { installed: "0.19.0", bundled: "0.20.0", capabilities: ["import", "orders"], error: null },
  catalog_sync: { info: { profileId: "p1", name: "Boutique FR", url: "", station: "Atelier", count: 12480, lastSyncAt: Math.floor(Date.now() / 1000) - 60, needsFullSync: false }, report: { mismatch: [12482, 12480], fullReason: null, upserted: 3 } },
  prefs_get: null,
  views_get: null,
  category_tree: [],
};
const ctx = await launch();
const page = ctx.pages()[0] ?? (await ctx.newPage());
await page.route("http://kelvaro.test/**", async (route) => {
  const url = new URL(route.request().url());
  if (url.pathname.startsWith("/ipc/")) {
    const name = url.pathname.slice(5);
    const body = name in answers ? { ok: answers[name] } : { err: { kind: "Server", detail: name + " : pas encore disponible" } };
    return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(body) });
  }
  if (url.pathname === "/version") return route.fulfill({ status: 200, contentType: "application/json", body: '{"version":"0.3.7"}' });
  if (url.pathname === "/events") return route.fulfill({ status: 200, contentType: "text/event-stream", body: "" });
  const file = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
  return route.fulfill({ status: 200, contentType: types[extname(file)] ?? "application/octet-stream", body: readFileSync(join(dist, file)) });
});
page.on("pageerror", (e) => console.error("page error:", e));
await page.goto("http://kelvaro.test/?token=abc");
await page.getByText("Choisir une boutique").waitFor();
await page.screenshot({ path: join(out, "start-new.png") });
await page.getByRole("button", { name: /Boutique FR/ }).click();
await page.getByRole("button", { name: "Tester la connexion" }).click();
await page.getByText("Connexion utilisable").waitFor();
await page.screenshot({ path: join(out, "start-tested.png") });
await page.getByRole("button", { name: "Enregistrer le profil" }).click();
await page.getByText("Profil enregistré.").waitFor().catch(() => {});
answers.save_profile = profile;
await page.getByRole("button", { name: "Enregistrer le profil" }).click();
await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
await page.getByText("Écart détecté").waitFor();
await page.screenshot({ path: join(out, "shell.png") });
await ctx.close();
console.log("screenshots in", out);
