// Error reports from the page: a failing action reaches the fake error-tracking server
// (testing/fakereports) as one event, and nothing goes while reports are switched off.
import assert from "node:assert/strict";

const NEEDS = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync",
  "module_status", "prefs_get", "report_error", "error_reports_get", "error_reports_set"];

export function register({ test, fakeShop, openShop, page: current, bridge, reports }) {
  const events = async () => {
    const { envelopes } = await fetch(reports().url + "/__fake/envelopes").then((r) => r.json());
    return envelopes.flatMap((e) => e.items.filter((i) => i.header.type === "event").map((i) => i.payload));
  };
  const until = async (check, what) => {
    for (let i = 0; i < 600; i++) {
      const got = await events();
      if (check(got)) return got;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("pas de rapport : " + what);
  };
  /** A synchronisation the shop fails, and the page's report of it answered by the native side. */
  // On a busy machine the failing sync can outlast the default 20 s. The answer's wait is caught
  // here and awaited below, so a failing banner wait reports itself instead of ending the run on
  // an unhandled rejection.
  const failingSync = async (page) => {
    const reported = page.waitForResponse((r) => r.url().includes("/ipc/report_error"), { timeout: 120_000 });
    reported.catch(() => {});
    await page.getByRole("button", { name: "Synchroniser", exact: true }).click();
    await page.locator(".banner.err", { hasText: "Erreur de la boutique" }).waitFor({ timeout: 120_000 });
    await reported;
  };

  test("a page action failing with Server is reported once, and not while reports are off", NEEDS, async () => {
    const shop = await fakeShop();
    const page = await openShop(shop, "Boutique rapports");
    assert.deepEqual(await bridge("error_reports_get"), { available: true, enabled: true });
    await fetch(shop.url + "/__fake/faults", {
      method: "POST",
      body: JSON.stringify({ rules: [{ route: "vrk_changes", status: 500, body: '{"message":"panne du flux"}' }] }),
    });
    await failingSync(page);
    const [event] = await until((got) => got.length >= 1, "la synchronisation en échec");
    assert.match(event.message.formatted, /^Server : Erreur de la boutique : /);
    assert.deepEqual(event.tags, { kind: "Server", source: "catalogSync" });
    assert.equal(event.release, "kelvaro@0.3.7");
    assert.equal(event.environment, "production");
    assert.equal("server_name" in event, false);

    await bridge("error_reports_set", { enabled: false });
    await failingSync(page);
    // Reports on again: a marker report sent now arrives right after the first event.
    await bridge("error_reports_set", { enabled: true });
    await bridge("report_error", { kind: "Server", message: "repère", source: "e2e" });
    const got = await until((all) => all.some((e) => e.message?.formatted === "Server : repère"), "le repère");
    assert.deepEqual(got.map((e) => e.message.formatted), [event.message.formatted, "Server : repère"]);
  });
}
