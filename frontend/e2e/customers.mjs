// End-to-end runs of the Customers screen against one fake shop of 2,500 customers: the
// list, its views and filters, the selection's dialogs, the export and the copy, the
// detail panels, the customers of a product and the groups tab, counting the page's
// bridge requests.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ctl, follow, OPEN, until as untilOn } from "./helpers.mjs";

const NEEDS = [...OPEN, "customers_list", "sales_sync", "activity_overview"];
const RUNS = [...NEEDS, "customers_groups_preview", "customers_newsletter_preview", "bulk_apply"];
const PANELS = [...NEEDS, "customer_detail", "order_detail", "orders_list"];

const day = (d) => new Date(Date.now() + d * 86_400_000).toISOString().slice(0, 10);

export function register({ test, fakeShop, openShop, shots, page: current }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const rows = () => current().locator(".customers .otable tbody tr:not(.spacer)");
  // The windowed table draws the rows in view; its row count is the whole shown set's.
  const listed = async () => Number(await current().locator(".customers .otable table").getAttribute("aria-rowcount")) - 1;
  const row = (email) => rows().filter({ has: current().getByRole("checkbox", { name: "Sélectionner " + email, exact: true }) });
  const emails = () => rows().locator("td:nth-child(3)").allInnerTexts();
  const selbar = () => current().locator('[data-demo="customers-selbar"]');
  const search = () => current().getByPlaceholder("Nom, e-mail, société…");
  const customer = (id) => ctl(shop, "state?entity=customer&id=" + id);

  let shop = null;
  /** The shop opened once, on the Customers screen past its first sales copy. */
  async function world() {
    if (!shop) {
      shop = await fakeShop(["--products", "120", "--customers", "2500", "--orders", "400", "--latency", "0", "--seed", "41"]);
      await openShop(shop, "Clients");
    }
    const page = current();
    if ((await page.locator(".customers").count()) === 0) await page.locator('[data-demo="nav-clients"]').click();
    else await page.getByRole("tab", { name: "Clients", exact: true }).click();
    await page.locator('[data-demo="customers-fresh"]').filter({ hasText: /^Données de \d\d:\d\d$/ }).waitFor({ timeout: 60_000 });
    return page;
  }

  /** Shows the customers the search finds, with no selection left from a previous case. */
  async function find(page, text) {
    if ((await selbar().count()) > 0) await selbar().getByRole("button", { name: "Désélectionner" }).click();
    await search().fill(text);
  }

  // The customers the cases find by e-mail, added once behind the program's back and
  // read in through "Actualiser".
  let added = null;
  async function seeded(page) {
    if (added) return added;
    const add = async (email, values = {}) => (await ctl(shop, "add", { entity: "customer", values: { email, since: "2024-03-05 10:00:00", ...values } })).id;
    added = {
      loyal: await add("vue-fidele@exemple.test", { orders: 3, lastOrder: day(-10) + " 10:00:00" }),
      dormant: await add("vue-dormant@exemple.test", { orders: 1, lastOrder: day(-366) + " 10:00:00" }),
      never: await add("vue-jamais@exemple.test", { orders: 0, lastOrder: "2020-01-01 10:00:00" }),
      twelve: await add("achat12@exemple.test"),
      a: await add("grp-a@exemple.test", { firstname: "Anne", lastname: "Grp", company: "Dupont; fils", defaultGroupId: 4, groupIds: [3, 4], newsletter: true }),
      b: await add("grp-b@exemple.test", { firstname: "Bruno", lastname: "Grp", company: "Atelier\nNord", groupIds: [3, 4] }),
      c: await add("grp-c@exemple.test", { firstname: "=A1+1", lastname: "Grp" }),
    };
    await ctl(shop, "edit", { entity: "customer", id: 12, set: { email: "lea.douze@exemple.test" } });
    added.order = await ctl(shop, "add", { entity: "order", values: { customerId: added.a } });
    await page.getByRole("button", { name: "Actualiser" }).click();
    await page.locator(".customers .vtab", { hasText: "Tous 2\u202f507" }).waitFor({ timeout: 60_000 });
    return added;
  }

  /** Selects every customer the search finds through the button that selects the filtered ones. */
  async function selectFound(page, text, n) {
    await find(page, text);
    await until(async () => (await listed()) === n, n + " clients trouvés");
    await page.getByRole("button", { name: "Sélectionner les " + n + " clients filtrés" }).click();
    await selbar().locator("b", { hasText: String(n) }).waitFor();
  }

  test("customers: 2,500 listed, those in view drawn; the header box and the button select every shown one", NEEDS, async () => {
    const page = await world();
    await until(async () => (await listed()) === 2500, "2 500 clients");
    assert.ok((await rows().count()) < 100, "only the rows in view are drawn");
    await page.screenshot({ path: join(shots, "customers-list.png") });
    const all = page.getByRole("checkbox", { name: "Tout sélectionner" });
    await all.check();
    await selbar().getByText("2\u202f500 sélectionnés").waitFor();
    assert.equal(await page.getByRole("button", { name: /^Sélectionner les / }).count(), 0);
    // Checked once every shown row is selected: a click empties the whole selection.
    await all.uncheck();
    await selbar().waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Sélectionner les 2\u202f500 clients filtrés" }).click();
    await selbar().getByText("2\u202f500 sélectionnés").waitFor();
    assert.equal(await all.isChecked(), true);
    await all.uncheck();
    await selbar().waitFor({ state: "detached" });
  });

  test("customers: the views count the base set, the search reads ids and e-mails, 'Filtres' starts on the orders", NEEDS, async () => {
    const page = await world();
    await seeded(page);
    await find(page, "vue-");
    const counts = () => page.locator(".customers .viewbar .vtab").allTextContents();
    await until(async () => (await counts())[0] === "Tous 3", "les trois clients des vues");
    assert.deepEqual(await counts(), ["Tous 3", "Plus de 3 commandes 0", "Inactifs 12 mois 1", "Abonnés newsletter 0"]);
    await page.getByRole("button", { name: /^Inactifs 12 mois/ }).click();
    assert.deepEqual(await emails(), ["vue-dormant@exemple.test"]);
    await page.getByRole("button", { name: /^Tous/ }).click();

    await search().fill("12");
    await row("achat12@exemple.test").waitFor();
    assert.equal(await row("vue-jamais@exemple.test").count(), 0);
    // Customer 12, the oldest found, is drawn once the list is scrolled down to it.
    await page.locator(".customers .table-scroll").evaluate((el) => (el.scrollTop = el.scrollHeight));
    await row("lea.douze@exemple.test").waitFor();

    await search().fill("");
    const filters = page.getByRole("button", { name: /^Filtres/ });
    await filters.click();
    const adv = page.locator('[data-demo="adv"]');
    const first = adv.locator('[data-demo="adv-row"]');
    assert.equal(await first.count(), 1);
    assert.deepEqual(
      await Promise.all([first.getByLabel("Champ").inputValue(), first.getByLabel("Opérateur").inputValue(), first.getByLabel("Valeur").inputValue()]),
      ["orders", "gte", ""],
    );
    assert.equal(await filters.innerText(), "Filtres");
    await first.getByLabel("Valeur").fill("4");
    await page.getByRole("button", { name: "Filtres · 1" }).waitFor();
    assert.match(await page.getByRole("button", { name: "Filtres · 1" }).getAttribute("class"), /\bon\b/);
    await page.screenshot({ path: join(shots, "customers-list-filter.png") });
    await adv.getByRole("button", { name: "Tout effacer" }).click();
    await adv.getByRole("button", { name: "Fermer le filtre avancé" }).click();
  });

  test("customers: the export and the copy take every selected customer, hidden ones too", [...NEEDS, "save_export"], async () => {
    const page = await world();
    const c = await seeded(page);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await selectFound(page, "grp-", 3);
    await search().fill("grp-a");
    await until(async () => (await listed()) === 1, "un seul client affiché");

    await selbar().getByRole("button", { name: "Exporter" }).click();
    const saved = page.getByText(/^Enregistré : /);
    await saved.waitFor();
    const path = (await saved.innerText()).replace(/^Enregistré : /, "");
    assert.match(path, /\/clients-\d+\.csv$/);
    const text = readFileSync(path, "utf8").replace(/^\ufeff/, "");
    assert.ok(text.endsWith("\r\n"));
    const [head, ...lines] = text.slice(0, -2).split("\r\n");
    assert.equal(head, "ID;Prénom;Nom;E-mail;Société;Groupes;Newsletter;Commandes;CA TTC;Dernière commande;Client depuis");
    assert.deepEqual(lines.sort(), [
      c.a + ';Anne;Grp;grp-a@exemple.test;"Dupont; fils";Client, Professionnels;oui;0;0,00;—;05/03/2024',
      c.b + ';Bruno;Grp;grp-b@exemple.test;"Atelier\nNord";Client, Professionnels;non;0;0,00;—;05/03/2024',
      c.c + ";'=A1+1;Grp;grp-c@exemple.test;;Client;non;0;0,00;—;05/03/2024",
    ].sort());

    await selbar().getByRole("button", { name: "Copier les e-mails" }).click();
    const copied = () => page.evaluate(() => navigator.clipboard.readText());
    await until(async () => (await copied()).includes("grp-c"), "les e-mails copiés");
    assert.deepEqual((await copied()).split(", ").sort(), ["grp-a@exemple.test", "grp-b@exemple.test", "grp-c@exemple.test"]);
  });

  test("customers: the groups dialog's intentions, hints and count, then a run the shop keeps", RUNS, async () => {
    const page = await world();
    const c = await seeded(page);
    await selectFound(page, "grp-", 3);
    const seen = follow(page);
    await selbar().getByRole("button", { name: "Groupes…" }).click();
    const dialog = page.locator('[data-demo="customer-groups"]');
    await dialog.getByRole("heading", { name: "Groupes · 3 clients" }).waitFor();
    const apply = dialog.locator('[data-demo="bulk-apply"]');
    const hint = dialog.locator(".dlg-foot .muted");
    assert.equal(await hint.innerText(), "0 changement · annulable depuis le Journal");
    assert.equal(await apply.isDisabled(), true);

    const look = (name) =>
      dialog.locator("label.opt", { hasText: name }).evaluate((l) => {
        const box = l.querySelector("input");
        return [box.checked, box.indeterminate, l.className, l.querySelector(".muted").textContent];
      });
    // Per group: what it shows at first, then after each click, with the dialog's change count.
    const clicks = [
      ["Professionnels", [false, true, "opt", "2 / 3"], 0],
      ["Professionnels", [true, false, "opt add", "+ 1 · 2 déjà"], 1],
      ["Professionnels", [false, false, "opt rm", "− 1 · 1 par défaut, gardé"], 1],
      ["Professionnels", [false, true, "opt", "2 / 3"], 0],
      ["Client", [true, false, "opt", "3 / 3"], 0],
      ["Client", [false, false, "opt rm", "− 1 · 2 par défaut, gardés"], 1],
      ["Client", [true, false, "opt add", "+ 0 · 3 déjà"], 0],
      ["Client", [false, false, "opt rm", "− 1 · 2 par défaut, gardés"], 1],
    ];
    let last = null;
    for (const [name, shows, changes] of clicks) {
      if (last === name) await dialog.locator("label.opt", { hasText: name }).locator("input").click();
      last = name;
      assert.deepEqual([name, await look(name)], [name, shows]);
      assert.equal(await hint.innerText(), changes + " changement · annulable depuis le Journal");
    }
    await dialog.locator("label.opt", { hasText: "Professionnels" }).locator("input").click();
    await hint.filter({ hasText: "2 changements · annulable depuis le Journal" }).waitFor();
    await page.screenshot({ path: join(shots, "customers-groups-dialog.png") });

    await apply.click();
    await dialog.locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    const [asked] = seen.of("customers_groups_preview").map((r) => r.args);
    assert.deepEqual([asked.ids.sort(), asked.add, asked.remove], [[c.a, c.b, c.c].sort(), [4], [3]]);
    assert.deepEqual(
      await Promise.all([c.a, c.b, c.c].map(async (id) => (await customer(id)).groupIds)),
      [[4], [3, 4], [3, 4]],
    );
    await dialog.locator('[data-demo="bulk-done-close"]').click();
    // The listing is read again, through the sales copy, with the shop's new groups.
    await until(() => seen.of("customers_list").length > 0, "la liste relue");
    await until(async () => (await row("grp-a@exemple.test").locator("td:nth-child(4)").innerText()) === "Professionnels", "les groupes relus");
    seen.stop();
  });

  test("customers: the newsletter dialog runs under its plan's label, and offers nothing when nothing changes", RUNS, async () => {
    const page = await world();
    const c = await seeded(page);
    await selectFound(page, "grp-", 3);
    const dialog = page.locator('[data-demo="customer-newsletter"]');
    const apply = dialog.locator('[data-demo="bulk-apply"]');
    await selbar().getByRole("button", { name: "Newsletter : activer" }).click();
    await dialog.getByText("2 à modifier · 1 déjà dans cet état").waitFor();
    assert.equal(await apply.innerText(), "Newsletter activée : 2 clients");
    await apply.click();
    await dialog.locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    assert.deepEqual(await Promise.all([c.a, c.b, c.c].map(async (id) => (await customer(id)).newsletter)), [true, true, true]);
    await dialog.locator('[data-demo="bulk-done-close"]').click();

    await selbar().getByRole("button", { name: "Newsletter : activer" }).click();
    await dialog.getByText("0 à modifier · 3 déjà dans cet état").waitFor();
    assert.equal(await apply.isDisabled(), true);
    await dialog.getByRole("button", { name: "Annuler" }).click();
    await dialog.waitFor({ state: "detached" });
  });

  test("customers: a row opens the customer panel, whose order opens the order panel", PANELS, async () => {
    const page = await world();
    const c = await seeded(page);
    await find(page, "grp-a");
    const seen = follow(page);
    await row("grp-a@exemple.test").locator("td").nth(1).click();
    const panel = page.locator('[data-demo="customer-detail"]');
    const order = panel.locator("tr", { hasText: c.order.reference });
    await order.waitFor();
    await order.click();
    await page.getByRole("dialog", { name: "Commande " + c.order.reference, exact: true }).waitFor();
    assert.equal(await panel.count(), 0);
    assert.deepEqual(seen.of("orders_list").map((r) => r.args), [{ since: day(-90) }]);
    await page.getByRole("dialog", { name: "Commande " + c.order.reference, exact: true }).getByRole("button", { name: "Fermer" }).click();
    seen.stop();
  });

  // Orders of today with two products, the first one's two combinations: the customers
  // the by-product tab finds. Dated at noon of the page's today (a UTC date): the fake's own
  // clock is local, and just after local midnight its date is already the next one.
  let bought = null;
  async function boughtToday(page) {
    if (bought) return bought;
    const c = await seeded(page);
    const order = async (customerId, productId, attributeId, quantity) =>
      ctl(shop, "add", { entity: "order", values: { customerId, date: day(0) + " 12:00:00", lines: [{ productId, attributeId, quantity }] } });
    bought = {
      a: await order(c.a, 13, 2, 2),
      b: await order(c.b, 13, 3, 1),
      c: await order(c.c, 2, 0, 1),
    };
    return bought;
  }

  const tab = (page, name) => page.getByRole("tab", { name, exact: true }).click();
  const productField = () => current().getByPlaceholder("Nom, référence, EAN…");
  const found = () => current().locator(".bp-found button");
  const buyers = () => current().locator(".byproduct tbody tr");
  /** Chooses a product among the suggestions of a typed text. */
  async function choose(page, text, name) {
    await productField().fill(text);
    await found().filter({ hasText: name }).first().click();
    await until(async () => (await productField().inputValue()) === name, "le produit choisi");
  }
  const customersAsked = async () =>
    (await ctl(shop, "log")).entries.filter((e) => e.target.includes("vrk_customers?product=")).map((e) => e.target);

  test("customers by product: the search, the query sent, the combinations, another product and an empty answer", [...NEEDS, "catalog_query", "combinations_info", "customers_by_product"], async () => {
    const page = await world();
    await boughtToday(page);
    await tab(page, "Clients par produit");
    await page.getByText("Choisissez un produit du catalogue.").waitFor();
    const seen = follow(page);

    await productField().fill("Pichet");
    await until(async () => (await found().count()) > 0, "des produits proposés");
    assert.equal(await found().count(), 8);
    assert.deepEqual(seen.of("catalog_query").map((r) => r.args.query), [
      { search: "Pichet", active: null, quick: null, category: null, sort: null, desc: false, offset: 0, limit: 8 },
    ]);
    // Neither an empty text nor the chosen product's name asks anything.
    await productField().fill("");
    await found().first().waitFor({ state: "detached" });
    await productField().fill("Pichet d'Ard");
    await found().filter({ hasText: "Pichet d'Ardèche" }).waitFor();
    seen.clear();
    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await found().filter({ hasText: "Pichet d'Ardèche" }).click();
    await page.locator(".byproduct .kpi", { hasText: "Clients" }).filter({ hasText: "2" }).waitFor();
    await page.waitForTimeout(500);
    assert.equal(seen.of("catalog_query").length, 0);
    assert.equal(await found().count(), 0);
    assert.deepEqual(await customersAsked(), ["/api/vrk_customers?product=13&attribute=0&from=" + day(-182) + "&to=" + day(0) + "&valid=1"]);

    const combo = page.getByLabel("Déclinaison");
    assert.deepEqual(await combo.locator("option").allTextContents(), ["Toutes (2)", "Taille S · Couleur Rouge", "Taille S · Couleur Bleu"]);
    const figures = () => page.locator(".byproduct .kpi").evaluateAll((ks) => ks.map((k) => k.innerText.replace("\n", " ")));
    const subscribed = (await Promise.all([customer(bought.a.customerId), customer(bought.b.customerId)])).filter((x) => x.newsletter).length;
    assert.deepEqual(await figures(), ["Clients 2", "Commandes 2", "Quantité vendue 3", "Abonnés newsletter " + subscribed]);
    await page.screenshot({ path: join(shots, "customers-by-product.png") });

    await fetch(shop.url + "/__fake/log", { method: "DELETE" });
    await combo.selectOption({ label: "Taille S · Couleur Rouge" });
    await until(async () => (await buyers().count()) === 1, "le seul acheteur de la déclinaison");
    assert.match((await customersAsked())[0], /[?&]attribute=2&/);
    await buyers().first().getByRole("checkbox").check();
    const count = page.locator('[data-demo="bp-count"]');
    assert.equal(await count.innerText(), "1 client · 1 sélectionné");

    await choose(page, "Plateau émaillé", "Plateau émaillé");
    await until(async () => (await count.innerText()) === "1 client", "la sélection vidée");
    assert.deepEqual([await combo.inputValue(), await combo.isDisabled()], ["0", true]);
    assert.equal(await combo.locator("option").first().textContent(), "Toutes (0)");

    await choose(page, "Saladier", "Saladier « Été »");
    await page.getByText("Aucun client sur cette période.").waitFor();
    for (const name of ["Copier les e-mails", "Exporter CSV", "Ajouter au groupe…"])
      assert.equal(await page.locator(".byproduct").getByRole("button", { name }).isDisabled(), true);
    seen.stop();
  });

  test("customers by product: the export's name and bytes, the copy, and two rows put into a group", [...RUNS, "catalog_query", "combinations_info", "customers_by_product", "save_export"], async () => {
    const page = await world();
    const b = await boughtToday(page);
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await tab(page, "Clients par produit");
    await choose(page, "Pichet d'Ard", "Pichet d'Ardèche");
    await until(async () => (await buyers().count()) === 2, "les deux acheteurs");

    const scope = page.locator(".byproduct");
    await scope.getByRole("button", { name: "Exporter CSV" }).click();
    const saved = scope.getByText(/^Enregistré : /);
    await saved.waitFor();
    const path = (await saved.innerText()).replace(/^Enregistré : /, "");
    assert.match(path, /\/clients-REF-000013\.csv$/);
    const text = readFileSync(path, "utf8").replace(/^\ufeff/, "");
    const [head, ...lines] = text.split("\r\n");
    assert.equal(head, "Client;E-mail;Commandes;Quantité;Dernière commande;Date;Article");
    const long = (d) => d.slice(8, 10) + "/" + d.slice(5, 7) + "/" + d.slice(0, 4);
    assert.deepEqual(lines.sort(), [
      "",
      "Anne Grp;grp-a@exemple.test;1;2;" + b.a.reference + ";" + long(b.a.date) + ";Pichet d'Ardèche",
      "Bruno Grp;grp-b@exemple.test;1;1;" + b.b.reference + ";" + long(b.b.date) + ";Pichet d'Ardèche",
    ]);
    await scope.getByRole("button", { name: "Copier les e-mails" }).click();
    const copied = () => page.evaluate(() => navigator.clipboard.readText());
    await until(async () => (await copied()).startsWith("grp-") && !(await copied()).includes("grp-c"), "les e-mails copiés");
    assert.deepEqual((await copied()).split(", ").sort(), ["grp-a@exemple.test", "grp-b@exemple.test"]);

    for (const email of ["grp-a@exemple.test", "grp-b@exemple.test"])
      await buyers().filter({ has: page.getByRole("checkbox", { name: "Sélectionner " + email }) }).getByRole("checkbox").check();
    await scope.getByRole("button", { name: "Ajouter au groupe…" }).click();
    const dialog = page.locator('[data-demo="customer-groups"]');
    await dialog.getByRole("heading", { name: "Groupes · 2 clients" }).waitFor();
    await dialog.locator("label.opt", { hasText: "VIP 100% fidèles" }).locator("input").click();
    await dialog.locator('[data-demo="bulk-apply"]').click();
    await dialog.locator('[data-demo="bulk-done"]').waitFor({ timeout: 60_000 });
    for (const id of [b.a.customerId, b.b.customerId]) assert.ok((await customer(id)).groupIds.includes(5));
    await dialog.locator('[data-demo="bulk-done-close"]').click();
  });

  test("groups: create and undo, an unchanged save, a modification undone, a deletion, a refused name", [...NEEDS, "groups_list", "group_edit_preview", "bulk_apply", "undo_preview"], async () => {
    const page = await world();
    await seeded(page);
    await tab(page, "Groupes");
    const scope = page.locator(".groups");
    const groupRow = (name) => scope.locator("tbody tr", { has: page.locator("b", { hasText: new RegExp("^" + name + "$") }) });
    await groupRow("Professionnels").waitFor();
    const seen = follow(page);
    const message = scope.locator('[role="status"]');
    const group = (id) => ctl(shop, "state?entity=group&id=" + id);

    await scope.getByRole("button", { name: "+ Nouveau groupe" }).click();
    await scope.getByLabel("Nom").fill("Pros");
    await scope.getByRole("button", { name: "Créer" }).click();
    await message.filter({ hasText: "Groupe « Pros » créé." }).waitFor();
    await groupRow("Pros").waitFor();
    await message.getByRole("button", { name: "Annuler" }).click();
    await message.filter({ hasText: /^Annulé\.$/ }).waitFor();
    await groupRow("Pros").waitFor({ state: "detached" });

    seen.clear();
    await groupRow("Professionnels").getByRole("button", { name: "Modifier" }).click();
    await scope.getByText("Modifier « Professionnels »").waitFor();
    await scope.getByRole("button", { name: "Enregistrer" }).click();
    await message.filter({ hasText: "Aucun changement." }).waitFor();
    assert.equal(seen.of("group_edit_preview").length, 1);
    assert.equal(seen.of("bulk_apply").length, 0);

    await scope.getByLabel("Réduction (%)").fill("12.5");
    await page.screenshot({ path: join(shots, "customers-groups-tab.png") });
    await scope.getByRole("button", { name: "Enregistrer" }).click();
    await message.filter({ hasText: "Groupe modifié." }).waitFor();
    assert.equal(Number((await group(4)).reduction), 12.5);
    await message.getByRole("button", { name: "Annuler" }).click();
    await message.filter({ hasText: /^Annulé\.$/ }).waitFor();
    assert.equal(Number((await group(4)).reduction), 10);

    await groupRow("VIP 100% fidèles").getByRole("button", { name: "Supprimer" }).click();
    await scope.getByLabel("Groupe de remplacement").selectOption({ label: "Client" });
    await scope.getByRole("button", { name: "Supprimer le groupe" }).click();
    await message.filter({ hasText: "Groupe « VIP 100% fidèles » supprimé." }).waitFor();
    assert.equal(await message.getByRole("button").count(), 0);
    await groupRow("VIP 100% fidèles").waitFor({ state: "detached" });
    assert.equal(await groupRow("Client").getByRole("button", { name: "Supprimer" }).count(), 0);

    await scope.getByRole("button", { name: "+ Nouveau groupe" }).click();
    await scope.getByLabel("Nom").fill("A<b");
    await scope.getByRole("button", { name: "Créer" }).click();
    await scope.locator(".alert.err", { hasText: "nom : 1 à 32 caractères, sans < > = { } ; #" }).waitFor();
    seen.stop();
  });
}
