// Updates from the start screen: the card's check against the fake update server
// (testing/fakeupdates), which the program trusts through its test CA.
import assert from "node:assert/strict";
import { join } from "node:path";

export function register({ test, page: current, base, updates, shots }) {
  const control = (what, body) =>
    fetch(updates().control + "/__fake/" + what, body ? { method: "POST", body: JSON.stringify(body) } : {}).then((r) => r.json());

  test("Vérifier shows the version the update server offers", ["update_check"], async () => {
    const page = current();
    await control("answer", { status: 204 });
    // The group's earlier cases visited the start screen too.
    await control("clear", {});
    await page.goto(base());
    const card = page.locator(".update-card");
    await card.getByText("À jour.").waitFor();
    await control("answer", {
      status: 200,
      json: { version: "0.3.8", notes: "Corrections", url: "https://dl.invalid/kelvaro.zip", signature: "c2ln" },
    });
    await card.getByRole("button", { name: "Vérifier" }).click();
    await card.getByText("Kelvaro 0.3.8 est disponible.").waitFor();
    assert.equal(await card.locator(".side-error").count(), 0);
    const install = card.getByRole("button", { name: "Installer et redémarrer" });
    assert.deepEqual([await install.isEnabled(), await install.getAttribute("title")], [true, null]);
    const { entries } = await control("log");
    assert.deepEqual(
      entries.map((e) => e.target),
      ["/v1/updates/linux/x86_64/0.3.7?channel=stable", "/v1/updates/linux/x86_64/0.3.7?channel=stable"],
    );
    await card.screenshot({ path: join(shots, "update-card-offer.png") });
  });
}
