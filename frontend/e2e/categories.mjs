// End-to-end runs of the Catégories screen against the fake shop: drops and moves, the
// edits applied and undone, texts and image, refusals and the write permission.
import assert from "node:assert/strict";
import { join } from "node:path";

const OPEN = ["list_profiles", "requirements", "test_connection", "save_profile", "catalog_open", "catalog_sync", "module_status", "prefs_get"];
const NEEDS = [...OPEN, "categories_list", "category_edit_preview", "category_texts", "category_texts_preview", "category_image_preview", "bulk_apply", "undo_preview"];
const CAPS_WITHOUT_WRITE =
  "pages.before,sales.changes,products.duplicate,bulk.price,bulk.active,bulk.stock,bulk.categories,bulk.fields,bulk.extra,combinations,promos,texts,categories.more";
// The start and end markers of a JPEG around a few bytes: the page neither decodes nor checks it.
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0xff, 0xd9]);

export function register({ test, fakeShop, newProfile, shots, page: current, base, bridge }) {
  const ctl = (shop, path, body) =>
    fetch(shop.url + "/__fake/" + path, body === undefined ? {} : { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
  const api = async (shop, path) => {
    const auth = "Basic " + Buffer.from(shop.apiKey + ":").toString("base64");
    const res = await fetch(shop.url + "/api/" + path + (path.includes("?") ? "&" : "?") + "output_format=JSON", { headers: { Authorization: auth } });
    return res.json();
  };
  const childrenOf = (list, id) => list.filter((c) => c.parentId === id).sort((a, b) => a.position - b.position || a.id - b.id);

  /** The bridge requests of the page, by command, from now on. */
  function follow(page) {
    const seen = [];
    const on = (r) => {
      const m = /\/ipc\/([a-z_]+)/.exec(r.url());
      if (m) seen.push({ cmd: m[1], args: JSON.parse(r.postData() ?? "{}") });
    };
    page.on("request", on);
    return {
      of: (cmd) => seen.filter((s) => s.cmd === cmd).map((s) => s.args),
      clear: () => seen.splice(0),
      stop: () => page.off("request", on),
    };
  }

  async function openCategories(shop, name) {
    const page = current();
    await page.goto(base());
    await newProfile(shop, name, shop.apiKey);
    await page.getByText("Connexion utilisable").waitFor();
    await page.getByRole("button", { name: "Enregistrer le profil" }).click();
    await page.getByRole("button", { name: "Ouvrir la boutique →" }).click();
    // The screen reads the cache once on opening: after the first synchronisation's end.
    await page.getByText(/^Première copie du catalogue : .* produits?\.$/).waitFor({ timeout: 60_000 });
    await page.locator('[data-demo="nav-categories"]').click();
    await page.getByRole("tree", { name: "Catégories" }).locator('[role="treeitem"]').first().waitFor();
    return page;
  }
  const row = (page, id) => page.locator('[role="tree"] [data-cat-id="' + id + '"]');
  /** Selects a category through the search, which also expands its path. */
  async function pick(page, c) {
    await page.getByLabel("Rechercher une catégorie").fill(c.name);
    await row(page, c.id).click();
    await page.getByLabel("Rechercher une catégorie").fill("");
  }

  /** Drags `id` by its grip and releases it at `r` of the height of the row of `target`. */
  async function drag(page, id, target, r) {
    const grip = await row(page, id).locator(".ct-grip").boundingBox();
    await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
    await page.mouse.down();
    const box = await row(page, target).boundingBox();
    await page.mouse.move(box.x + 60, box.y + box.height * 0.5, { steps: 4 });
    await page.mouse.move(box.x + 60, box.y + box.height * r, { steps: 2 });
    await page.mouse.up();
  }

  test("Catégories: drops, moves, edits applied and undone, texts and image", NEEDS, async () => {
    const shop = await fakeShop(["--products", "60", "--latency", "0", "--seed", "4"]);
    const page = await openCategories(shop, "Catégories");
    const list = await bridge("categories_list");
    const home = list.find((c) => c.isRoot && c.parentId !== 0);
    const level1 = childrenOf(list, home.id);
    assert.ok(level1.length >= 3, "three children under the home category");
    const withChild = level1.find((c) => childrenOf(list, c.id).length > 0);
    const child = childrenOf(list, withChild.id)[0];
    // "Tout déplier": every row drawn is open, no more rows are drawn than the tree holds;
    // "Replier" gives back the tree as it opened.
    const items = page.locator('[role="tree"] [role="treeitem"]');
    const closed = await items.count();
    await page.getByRole("button", { name: "Tout déplier" }).click();
    await row(page, child.id).waitFor();
    assert.equal(await page.locator('[role="treeitem"][aria-expanded="false"]').count(), 0);
    assert.ok((await items.count()) <= list.filter((c) => c.parentId !== 0).length);
    await page.screenshot({ path: join(shots, "categories-expanded.png") });
    await page.locator(".cats-bar").getByRole("button", { name: "Replier" }).click();
    await row(page, child.id).waitFor({ state: "detached" });
    assert.equal(await items.count(), closed);
    await row(page, withChild.id).getByRole("button", { name: "Déplier" }).click();
    await row(page, child.id).scrollIntoViewIfNeeded();
    const seen = follow(page);

    // A drop on itself or a descendant offers no target and sends nothing.
    await drag(page, withChild.id, child.id, 0.5);
    await drag(page, withChild.id, withChild.id, 0.5);
    await page.waitForTimeout(300);
    assert.equal(seen.of("category_edit_preview").length, 0);
    await row(page, withChild.id).getByRole("button", { name: "Replier" }).click();
    await row(page, home.id).scrollIntoViewIfNeeded();

    // The drops' edits, answered as changing nothing so the tree stays as it is.
    await page.route("**/ipc/category_edit_preview", (route) =>
      route.fulfill({ contentType: "application/json", body: JSON.stringify({ ok: { planId: 1, label: "x", lines: 0 } }) }),
    );
    const [a, b] = [level1[0], level1[1]];
    const siblingsWithoutA = level1.filter((c) => c.id !== a.id);
    const bIndex = siblingsWithoutA.findIndex((c) => c.id === b.id);
    const cases = [
      [b.id, 0.1, { parentId: home.id, position: bIndex }],
      [b.id, 0.9, { parentId: home.id, position: bIndex + 1 }],
      [b.id, 0.5, { parentId: b.id, position: childrenOf(list, b.id).filter((c) => c.id !== a.id).length }],
      [home.id, 0.1, { parentId: home.id, position: siblingsWithoutA.length }],
      [home.id, 0.9, { parentId: home.id, position: siblingsWithoutA.length }],
    ];
    for (const [target, r, move] of cases) {
      seen.clear();
      await drag(page, a.id, target, r);
      await page.getByText("Aucun changement.").waitFor();
      assert.deepEqual([target, r, seen.of("category_edit_preview").map((x) => x.edit)], [target, r, [{ kind: "move", id: a.id, ...move }]]);
    }
    // "↓ Descendre" on the second of three siblings; a preview of 0 lines runs nothing.
    seen.clear();
    await row(page, level1[1].id).click();
    const card = page.locator('[data-demo="cat-card"]');
    await card.getByRole("button", { name: "↓ Descendre" }).click();
    await page.getByText("Aucun changement.").waitFor();
    await page.waitForTimeout(300);
    assert.deepEqual(seen.of("category_edit_preview").map((x) => x.edit), [{ kind: "move", id: level1[1].id, parentId: home.id, position: 2 }]);
    assert.equal(seen.of("bulk_apply").length + seen.of("catalog_sync").length, 0);
    await page.unroute("**/ipc/category_edit_preview");

    // A new subcategory is selected once the list is read again.
    await card.getByLabel("Nouvelle sous-catégorie").fill("Nouveautés e2e");
    await card.getByRole("button", { name: "Créer" }).click();
    await card.locator(".cat-title", { hasText: "Nouveautés e2e" }).waitFor();
    await page.locator('[data-demo="cat-offer"]').waitFor();
    assert.match(await card.locator(".muted.small").first().innerText(), new RegExp(level1[1].name + "$"));

    // A category with products keeps no delete button.
    const full = list.find((c) => c.products >= 1 && !c.isRoot && c.parentId !== 0);
    await pick(page, full);
    await card.getByText("Suppression : catégorie vide seulement").waitFor();
    assert.equal(await card.getByRole("button", { name: "Supprimer…" }).count(), 0);
    await page.screenshot({ path: join(shots, "categories-card.png") });

    // A rename applied, then undone from the banner: the shop's tree is back.
    const renamed = level1[2];
    await row(page, renamed.id).click();
    await card.getByLabel("Nom").fill("Renommée e2e");
    await card.getByRole("button", { name: "Renommer" }).click();
    const offer = page.locator('[data-demo="cat-offer"]');
    await offer.getByText("Renommer « " + renamed.name + " » en « Renommée e2e »").waitFor();
    assert.equal((await api(shop, "vrk_categories")).items.find((c) => c.id === renamed.id).name, "Renommée e2e");
    await offer.getByRole("button", { name: "Annuler" }).click();
    await page.getByText("Annulé : Renommer « " + renamed.name + " » en « Renommée e2e »").waitFor();
    assert.equal((await api(shop, "vrk_categories")).items.find((c) => c.id === renamed.id).name, renamed.name);

    // Native refusals in the error banner, with their kind's label.
    await card.getByLabel("Nom").fill("Soldes;");
    await card.getByRole("button", { name: "Renommer" }).click();
    await page.locator(".cats-side > .alert.err", { hasText: "nom vide ou caractère interdit (<>;=#{})" }).waitFor();

    // Texts: two languages, so the menu; a refused simplified URL.
    await card.getByRole("button", { name: "▸ Textes, SEO et image" }).click();
    await card.getByLabel("Langue").waitFor();
    await card.getByLabel("URL simplifiée").fill("chaussures homme");
    await card.getByRole("button", { name: "Enregistrer les textes" }).click();
    await page
      .locator(".cats-side > .alert.err", { hasText: "URL simplifiée « chaussures homme » : lettres, chiffres et tirets seulement" })
      .waitFor();
    await card.getByRole("button", { name: "Rétablir" }).click();
    await page.screenshot({ path: join(shots, "categories-texts.png") });

    // The image: exactly the text after the data URL's comma, the same file twice.
    seen.clear();
    const file = { name: "petite.jpg", mimeType: "image/jpeg", buffer: JPEG };
    const input = card.locator('input[type="file"]');
    await input.setInputFiles(file);
    await card.getByText(/^Image : présente/).waitFor();
    assert.equal((await api(shop, "vrk_texts?category=" + renamed.id)).hasImage, true);
    // The input stays disabled until the first run has ended; a file set before is lost.
    await page.waitForFunction((el) => !el.disabled, await input.elementHandle());
    await input.setInputFiles(file);
    await page.waitForFunction(() => document.querySelectorAll(".cats-side .alert").length > 0);
    await page.getByText(/ · ne s'annule pas depuis le Journal$/).first().waitFor();
    const sent = seen.of("category_image_preview");
    await page.waitForTimeout(500);
    assert.deepEqual(seen.of("category_image_preview"), [
      { id: renamed.id, data: JPEG.toString("base64") },
      { id: renamed.id, data: JPEG.toString("base64") },
    ], JSON.stringify(sent));
    // Removed: the no-undo message and no undo button.
    await card.getByRole("button", { name: "Retirer" }).click();
    await card.getByText(/^Image : aucune/).waitFor();
    await page.getByText("Image retirée de « " + renamed.name + " » · ne s'annule pas depuis le Journal").waitFor();
    assert.equal(await offer.count(), 0);
    assert.equal((await api(shop, "vrk_texts?category=" + renamed.id)).hasImage, false);

    // Scripted answers: one language hides the menu; a language without texts shows no form.
    await ctl(shop, "faults", {
      rules: [
        {
          route: "vrk_texts",
          status: 200,
          times: 1,
          body: JSON.stringify({ languages: [{ id: 1, name: "Français" }], texts: { 1: { metaTitle: "T", metaDescription: "", linkRewrite: "t", description: "" } }, hasImage: false }),
        },
      ],
    });
    await row(page, level1[0].id).click();
    await card.getByRole("button", { name: "▸ Textes, SEO et image" }).click();
    await card.getByLabel("Balise titre").waitFor();
    assert.equal(await card.getByLabel("Langue").count(), 0);
    await ctl(shop, "faults", {
      rules: [{ route: "vrk_texts", status: 200, times: 1, body: JSON.stringify({ languages: [{ id: 1, name: "Français" }], texts: {}, hasImage: false }) }],
    });
    await row(page, level1[1].id).click();
    await card.getByRole("button", { name: "▸ Textes, SEO et image" }).click();
    await card.getByText(/^Image : aucune/).waitFor();
    assert.equal(await card.getByLabel("Balise titre").count(), 0);
    seen.stop();
  });

  test("Catégories without the module's write capability: the writing controls greyed with the hint", [...OPEN, "categories_list"], async () => {
    const shop = await fakeShop(["--products", "30", "--latency", "0", "--capabilities", CAPS_WITHOUT_WRITE]);
    const page = await openCategories(shop, "Sans écriture");
    const list = await bridge("categories_list");
    const leaf = list.find((c) => c.depth >= 2);
    assert.equal(await page.locator(".ct-grip").count(), 0);
    await row(page, leaf.id).click();
    const card = page.locator('[data-demo="cat-card"]');
    const hint = await card.getAttribute("title");
    assert.match(hint, /module vrkbridge/);
    for (const name of ["Désactiver", "Activer", "Renommer", "Créer"]) {
      const b = card.getByRole("button", { name, exact: true });
      if ((await b.count()) === 0) continue;
      assert.equal(await b.isDisabled(), true, name);
      assert.equal(await b.getAttribute("title"), hint, name);
    }
    await page.getByText("Nombre de produits associés directement · " + hint).waitFor();
    await page.screenshot({ path: join(shots, "categories-readonly.png") });
  });
}
