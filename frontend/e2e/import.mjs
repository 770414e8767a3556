// End-to-end runs of the Import / export screen against the fake shop: a 50 MiB file
// through the bridge, the mapping step, the product preview and run with undo, the
// errors files, and the export tab's files read back from the Downloads folder.
import assert from "node:assert/strict";
import { appendFileSync, existsSync, openSync, readFileSync, rmSync, writeSync, closeSync } from "node:fs";
import { join } from "node:path";
import { execFileSync } from "node:child_process";
import { api, ctl, follow, OPEN, until as untilOn, undoRun } from "./helpers.mjs";

const IMPORT = [...OPEN, "import_open"];
const MAPPING = [...IMPORT, "import_profile_save"];
const PREVIEW = [...IMPORT, "import_preview", "bulk_apply", "undo_preview"];
const ERRORS = [...IMPORT, "import_preview", "customer_import_preview", "import_errors_export", "save_export"];
const EXPORT = [...OPEN, "catalog_export", "customers_list", "orders_list", "save_export"];

const MIB50 = 52_428_800;
// A one-sheet workbook around the <sheetData> rows read on stdin, written to stdout.
const XLSX_WRITER = `
import io, sys, zipfile
rows = sys.stdin.read()
main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
rels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
out = io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/></Types>')
    z.writestr("_rels/.rels", f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rels}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
    z.writestr("xl/workbook.xml", f'<workbook xmlns="{main}" xmlns:r="{rels}"><sheets><sheet name="Feuil1" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{pkg}"><Relationship Id="rId1" Type="{rels}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
    z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{main}"><sheetData>{rows}</sheetData></worksheet>')
sys.stdout.buffer.write(out.getvalue())
`;
const DOWNLOADS = () => join(process.env.HOME, "Downloads", "Kelvaro");

export function register({ test, fakeShop, openShop, shots, page: current }) {
  const until = (fn, what) => untilOn(current(), fn, what);
  const field = (header) => current().getByLabel("Champ pour " + header, { exact: true });
  const fields = (headers) => Promise.all(headers.map((h) => field(h).inputValue()));
  const states = () => current().locator(".import-cols tbody tr td:nth-child(4)").allInnerTexts();
  const preview = () => current().locator('[data-demo="import-preview"]');
  const figure = (label) => current().locator(".kpi", { has: current().getByText(label, { exact: true }) }).innerText();

  let shop = null;
  /** One shop for the group, opened once, on the Import / export screen. */
  async function importScreen() {
    const page = current();
    if (!shop) {
      shop = await fakeShop(["--products", "300", "--latency", "0", "--seed", "41"]);
      await openShop(shop, "Import export");
    }
    await page.locator('[data-demo="nav-import"]').click();
    // Each visit starts over at the file step, whatever the last case left.
    await page.locator('[data-demo="import-tab"][data-value="export"]').click();
    await page.locator('[data-demo="import-tab"][data-value="import"]').click();
    await page.locator('[data-demo="import-drop"]').waitFor();
    return page;
  }

  /** A file dropped on the drop zone as the browser would deliver it. */
  async function dropFile(page, name, text) {
    const transfer = await page.evaluateHandle(
      ([n, t]) => {
        const dt = new DataTransfer();
        dt.items.add(new File([t], n, { type: "text/csv" }));
        return dt;
      },
      [name, text],
    );
    await page.locator('[data-demo="import-drop"]').dispatchEvent("drop", { dataTransfer: transfer });
  }
  const choose = (page, name, text) =>
    page.locator('input[type="file"]').setInputFiles({ name, mimeType: "text/csv", buffer: Buffer.from(text) });
  const mapped = (page) => page.getByText("Colonnes du fichier → champs PrestaShop").waitFor();

  test("import: a file of exactly 50 MiB reaches import_open through the bridge; one byte more is refused in the page", IMPORT, async () => {
    const page = await importScreen();
    // Lines of about 1 kB, the last one longer to end at the exact size.
    const path = join(process.env.HOME, "grand.csv");
    const fd = openSync(path, "w");
    let size = writeSync(fd, "Référence;Nom\n");
    let rows = 0;
    const chunk = [];
    while (size < MIB50) {
      const start = "R" + rows++ + ";";
      const room = MIB50 - size;
      const line = start + "x".repeat(room <= 2000 ? room - start.length - 1 : 1000) + "\n";
      chunk.push(line);
      size += line.length;
      if (chunk.length === 4096 || size >= MIB50) writeSync(fd, chunk.splice(0).join(""));
    }
    closeSync(fd);
    let opened = 0;
    const count = (r) => r.url().endsWith("/ipc/import_open") && opened++;
    page.on("request", count);
    try {
      assert.equal(readFileSync(path).length, MIB50);
      await page.locator('input[type="file"]').setInputFiles(path);
      // About 70 MB of base64 read, sent and decoded: slow on a busy machine, so no wait of its
      // own; the case's limit still ends a hang.
      await page.getByText("Colonnes du fichier → champs PrestaShop").waitFor({ timeout: 0 });
      // The native side read every line of the file: its count and first samples come back.
      assert.equal(opened, 1);
      assert.equal(await page.locator(".kv").innerText(), ["Lignes", rows.toLocaleString("fr-FR"), "Encodage détecté", "UTF-8", "Séparateur", ";", "En-tête", "ligne 1"].join("\n"));
      assert.equal(await page.locator(".import-cols tbody tr").first().locator("td").nth(1).innerText(), "R0 · R1 · R2");

      appendFileSync(path, "x");
      await page.locator('input[type="file"]').setInputFiles(path);
      await page.locator(".import-side .alert.err", { hasText: "fichier de plus de 50 Mo : découpez-le" }).waitFor();
      assert.equal(opened, 1);
      assert.equal(await page.locator(".import-side .mono").first().innerText(), "grand.csv");
    } finally {
      page.off("request", count);
      rmSync(path, { force: true });
    }
  });

  const SUPPLIER = ["Référence", "Code barre", "Désignation", "Prix HT", "Qté"];
  const supplierCsv = () =>
    SUPPLIER.join(";") + "\n" + ["REF-A;3760000000011;Robe lin;19,90;4", "REF-B;;Jupe;;", "REF-C;3760000000028;Top;9,5;12", "REF-D;3760000000035;Gilet;30;0"].join("\n") + "\n";

  test("import: a dropped supplier file is mapped, duplicates and a missing key block the preview, a profile sets the columns it knows", MAPPING, async () => {
    const page = await importScreen();
    await dropFile(page, "fournisseur.csv", supplierCsv());
    await mapped(page);
    assert.deepEqual(await fields(SUPPLIER), ["reference", "ean13", "name", "price", "quantity"]);
    assert.deepEqual(await page.locator(".import-cols tbody tr td:nth-child(2)").allInnerTexts(), [
      "REF-A · REF-B · REF-C",
      "3760000000011 · 3760000000028 · 3760000000035",
      "Robe lin · Jupe · Top",
      "19,90 · 9,5 · 30",
      "4 · 12 · 0",
    ]);
    assert.deepEqual(await states(), ["Clé", "Mappée", "Mappée", "Mappée", "Mappée"]);

    await field("Qté").selectOption("price");
    assert.deepEqual(await states(), ["Clé", "Mappée", "Mappée", "Mappée", "En double"]);
    assert.equal(await page.locator(".import-cols tbody tr.bad").count(), 1);
    assert.equal(await preview().isDisabled(), true);
    await field("Qté").selectOption("quantity");
    assert.equal(await preview().isDisabled(), false);

    await field("Code barre").selectOption({ label: "Ignorer cette colonne" });
    await page.getByLabel("EAN13", { exact: true }).check();
    await page.locator('[data-demo="import-notes"]').getByText("Choisissez la colonne « EAN13 » (clé de rapprochement).").waitFor();
    assert.equal(await preview().isDisabled(), true);
    await page.getByLabel("Référence produit").check();
    assert.equal((await states())[0], "Clé");

    // A profile saved from a shorter file of the same supplier knows 3 of the 5 headers.
    await page.getByRole("button", { name: "Annuler" }).click();
    await dropFile(page, "fournisseur-court.csv", "Référence;Code barre;Prix HT\nREF-A;3760000000011;12\n");
    await mapped(page);
    await field("Prix HT").selectOption("wholesalePrice");
    await page.getByPlaceholder("Nom du profil").fill("Fournisseur A");
    await page.getByRole("button", { name: "Enregistrer le profil" }).click();
    await page.getByText("Profil « Fournisseur A » enregistré.").waitFor();

    // Opened again, the 5-column file gets the profile on its 3 headers and suggestions on the 2 others.
    await page.getByRole("button", { name: "Annuler" }).click();
    await dropFile(page, "fournisseur.csv", supplierCsv());
    await mapped(page);
    assert.deepEqual(await fields(SUPPLIER), ["reference", "ean13", "name", "wholesalePrice", "quantity"]);
    await page.getByText("Appliqué automatiquement : 5 colonnes reconnues sur 5.").waitFor();
    await page.getByText("Import CSV · produits · fournisseur.csv · profil Fournisseur A").waitFor();
    await field("Référence").selectOption({ label: "Ignorer cette colonne" });
    await field("Code barre").selectOption({ label: "Ignorer cette colonne" });
    await field("Désignation").selectOption("weight");
    await field("Prix HT").selectOption("price");
    await field("Qté").selectOption("quantityAdd");
    const profile = page.getByLabel("Profil de mapping");
    await profile.selectOption({ label: "— Aucun —" });
    assert.equal(await page.getByPlaceholder("Nom du profil").inputValue(), "");
    await profile.selectOption("Fournisseur A");
    assert.deepEqual(await fields(SUPPLIER), ["reference", "ean13", "weight", "wholesalePrice", "quantityAdd"]);
    await page.getByText("Appliqué automatiquement : 5 colonnes reconnues sur 5.").waitFor();
    await page.screenshot({ path: join(shots, "import-mapping.png") });
  });

  test("import: 4 lines without match, creation asked again, 50 then 51 sent, applied to the shop and undone", PREVIEW, async () => {
    const page = await importScreen();
    const items = (await api(shop, "vrk_products?after_id=0&before=0&limit=400")).items.filter((p) => p.reference !== "").slice(0, 50);
    assert.equal(items.length, 50);
    // The shop's own rows, one request at a time.
    const prices = async () => {
      const out = [];
      for (const p of items) out.push(Number((await ctl(shop, "state?entity=product&id=" + p.id)).price));
      return out;
    };
    const before = await prices();
    const newPrice = (i) => (before[i] + 1.25).toFixed(2);
    // One line may be created (it has a name), three may not.
    const text =
      "Réf;Prix;Nom\n" +
      items.map((p, i) => p.reference + ";" + newPrice(i).replace(".", ",") + ";").join("\n") +
      "\nNOUV-1;12,50;Produit importé\nNOUV-2;3;\nNOUV-3;4;\nNOUV-4;5;\n";
    const seen = follow(page);
    try {
      await choose(page, "tarif.csv", text);
      await mapped(page);
      assert.deepEqual(await fields(["Réf", "Prix", "Nom"]), ["reference", "price", "name"]);
      await preview().click();
      await page.getByText("si cochée").waitFor();
      assert.equal(await figure("À créer"), "À créer\n4\nsi cochée");
      assert.equal(await figure("À mettre à jour"), "À mettre à jour\n50");
      assert.equal(await page.locator(".alert.warn").innerText(), "4 lignes sans correspondance dans la boutique");
      await page.getByText("1 lot · annulable depuis le Journal").waitFor();
      assert.deepEqual(seen.of("import_preview").map((r) => r.args.options.create), [false]);

      await page.getByLabel("Créer les absents (4 : produits désactivés, déclinaisons)").check();
      await page.getByText("3 lignes en erreur ignorées · 2 lots · annulable depuis le Journal").waitFor();
      assert.deepEqual(seen.of("import_preview").map((r) => r.args.options.create), [false, true]);
      assert.equal(await figure("À créer"), "À créer\n1");
      assert.equal(await page.locator(".alert.warn").count(), 0);
      assert.deepEqual(await page.locator(".alerts .alert.err b").allInnerTexts(), ["Ligne 53", "Ligne 54"]);
      const run = page.locator('[data-demo="import-run"]');
      assert.equal(await run.innerText(), "Appliquer 50 mises à jour et 1 création");
      await page.getByRole("button", { name: "Erreurs (3)" }).click();
      assert.equal(await page.locator(".import-preview tbody tr.bad").count(), 3);
      await page.getByRole("button", { name: /^Toutes · erreurs en tête \(54\)$/ }).click();
      await page.screenshot({ path: join(shots, "import-preview.png") });
      // On a 1280 px window the reasons of the error rows stay in view, with no sideways scrolling.
      await page.setViewportSize({ width: 1280, height: 800 });
      try {
        const fits = await page.locator(".import-preview > .table-scroll").evaluate((box) => ({
          scrolls: box.scrollWidth > box.clientWidth,
          reasons: [...box.querySelectorAll("tr.bad td:last-child")].map((td) => td.getBoundingClientRect().right <= window.innerWidth && td.textContent !== ""),
        }));
        assert.deepEqual(fits, { scrolls: false, reasons: [true, true, true] });
        await page.screenshot({ path: join(shots, "import-preview-1280.png") });
      } finally {
        await page.setViewportSize({ width: 1440, height: 900 });
      }

      await run.click();
      await page.locator('[data-demo="bulk-done"]').getByText("51 OK").waitFor({ timeout: 60_000 });
      assert.deepEqual(await prices(), items.map((_, i) => Number(newPrice(i))));
      const created = async () => (await api(shop, "vrk_products?after_id=0&before=0&limit=1000")).items.filter((p) => p.reference.startsWith("NOUV-"));
      const made = await created();
      assert.deepEqual(made.map((p) => [p.reference, p.name, p.active]), [["NOUV-1", "Produit importé", false]]);

      // 51 lines: the undo first says what it rewrites.
      await page.locator('[data-demo="bulk-undo"]').waitFor();
      await undoRun(page, join(shots, "import-undo-confirm.png"));
      await page.locator('[data-demo="bulk-done"]').getByText(/^Annuler/).waitFor({ timeout: 60_000 });
      assert.deepEqual(await prices(), before);
      assert.deepEqual(await created(), []);
      await page.locator('[data-demo="bulk-done-close"]').click();
      await page.locator('[data-demo="import-drop"]').waitFor();
    } finally {
      seen.stop();
    }
  });

  test("import: a price list whose prices are formulas saved without their values says so, and its preview refuses those rows by their sheet row", [...IMPORT, "import_preview"], async () => {
    const page = await importScreen();
    const items = (await api(shop, "vrk_products?after_id=0&before=0&limit=400")).items.filter((p) => p.reference !== "").slice(0, 3);
    // As openpyxl writes formulas: no value stored; rows 2 and 4 left blank.
    const cell = (ref, text) => `<c r="${ref}" t="inlineStr"><is><t>${text}</t></is></c>`;
    let rows = `<row r="1">${cell("A1", "Réf")}${cell("B1", "Prix HT")}${cell("C1", "Achat")}</row>`;
    items.forEach((p, i) => {
      const r = 2 * i + 3;
      const price = i < 2 ? `<c r="B${r}"><f>C${r}*1.5</f><v></v></c>` : `<c r="B${r}"><v>99</v></c>`;
      rows += `<row r="${r}">${cell("A" + r, p.reference)}${price}<c r="C${r}"><v>10</v></c></row>`;
    });
    const book = execFileSync("python3", ["-c", XLSX_WRITER], { input: rows });
    await page.locator('input[type="file"]').setInputFiles({ name: "tarif.xlsx", mimeType: "application/octet-stream", buffer: book });
    await mapped(page);
    const said = "2 formules sans valeur enregistrée : ouvrez le fichier dans votre tableur et enregistrez-le";
    assert.equal(await page.locator(".import-side .alert.warn").innerText(), said);
    await page.screenshot({ path: join(shots, "import-formulas.png") });
    await page.setViewportSize({ width: 1280, height: 800 });
    try {
      await page.screenshot({ path: join(shots, "import-formulas-1280.png") });
    } finally {
      await page.setViewportSize({ width: 1440, height: 900 });
    }
    assert.deepEqual(await fields(["Réf", "Prix HT", "Achat"]), ["reference", "price", "wholesalePrice"]);
    await field("Achat").selectOption({ label: "Ignorer cette colonne" });
    await preview().click();
    await until(async () => (await page.locator(".alerts .alert.err b").count()) === 2, "the two refused rows");
    assert.deepEqual(await page.locator(".alerts .alert.err b").allInnerTexts(), ["Ligne 3", "Ligne 5"]);
    assert.equal(await figure("À mettre à jour"), "À mettre à jour\n1");
    await page.getByText("formule sans valeur enregistrée : ouvrez le fichier dans votre tableur et enregistrez-le").first().waitFor();
    await page.screenshot({ path: join(shots, "import-formulas-preview.png") });
  });

  test("import: a file of 3,500 lines answers its 3,000 first lines, errors first, says so, and ticking the creation keeps the file", PREVIEW, async () => {
    const page = await importScreen();
    // 3,500 unknown references, every 500th with an unreadable price.
    const rows = Array.from({ length: 3500 }, (_, i) => "LOT-" + i + ";" + (i % 500 === 499 ? "abc" : "2,50") + ";Vis " + i);
    const seen = follow(page);
    try {
      await choose(page, "gros.csv", "Réf;Prix;Nom\n" + rows.join("\n") + "\n");
      await mapped(page);
      await preview().click();
      await page.getByText("si cochée").waitFor();
      assert.equal(await figure("À créer"), "À créer\n3493\nsi cochée");
      assert.equal(await figure("Erreurs"), "Erreurs\n7");
      const note = page.locator(".import-preview").getByText(/lignes affichées sur/);
      assert.equal(await note.innerText(), "3\u202f000 lignes affichées sur 3\u202f500 : les erreurs d'abord.");
      const firstLines = () => page.locator(".import-preview tbody tr:not(.spacer) td:first-child").allInnerTexts();
      assert.deepEqual((await firstLines()).slice(0, 8), ["501", "1001", "1501", "2001", "2501", "3001", "3501", "2"]);

      await page.getByLabel("Créer les absents (3493 : produits désactivés, déclinaisons)").check();
      await page.getByText("Appliquer 0 mise à jour et 3\u202f493 créations").waitFor();
      // The held file is planned again: the page never sends it a second time.
      assert.deepEqual(seen.of("import_open").length, 1);
      assert.deepEqual(seen.of("import_preview").map((r) => r.args.options.create), [false, true]);
      assert.equal(await note.innerText(), "3\u202f000 lignes affichées sur 3\u202f500 : les erreurs d'abord.");
      await page.screenshot({ path: join(shots, "import-preview-3000.png") });
      await page.getByRole("button", { name: "Retour au mapping" }).click();
    } finally {
      seen.stop();
    }
  });

  test("import: a customer file's errors are written by the page, the product errors by the program", ERRORS, async () => {
    const page = await importScreen();
    const [a, b] = (await api(shop, "vrk_customers?after_id=0&before=0&limit=2")).items;
    await page.getByLabel("Clients", { exact: true }).check();
    await choose(page, "clients été.csv", ["E-mail;Groupes;Newsletter", a.email + ";;oui", "=inconnu@exemple.test;;", b.email + ";;peut-être", a.email + ";;non", ""].join("\r\n"));
    await mapped(page);
    assert.deepEqual(await fields(["E-mail", "Groupes", "Newsletter"]), ["email", "groups", "newsletter"]);
    assert.equal(await page.getByText("Profil de mapping").count(), 0);
    await preview().click();
    await page.getByText("aucun compte créé").waitFor();
    const saved = page.waitForResponse((r) => r.url().endsWith("/ipc/save_export"));
    await page.getByRole("button", { name: "Exporter les erreurs (CSV)" }).click();
    const path = (await (await saved).json()).ok;
    assert.equal(path, join(DOWNLOADS(), "clients__t_-erreurs.csv"));
    assert.equal(
      readFileSync(path, "utf8"),
      "\uFEFFLigne;E-mail;Motif\r\n" +
        "4;" + b.email + ";Newsletter « peut-être » : oui ou non attendu\r\n" +
        "5;" + a.email + ";E-mail en double (aussi ligne 2)\r\n" +
        "3;'=inconnu@exemple.test;E-mail absent de la boutique (aucun compte n'est créé)",
    );

    await page.getByRole("button", { name: "Retour au mapping" }).click();
    await page.getByRole("button", { name: "Annuler" }).click();
    await page.getByLabel("Produits", { exact: true }).check();
    await choose(page, "réassort.csv", "Référence;Prix HT\nINCONNU-9;5\n");
    await mapped(page);
    await preview().click();
    await page.getByText("1 ligne sans correspondance dans la boutique").waitFor();
    const written = page.waitForResponse((r) => r.url().endsWith("/ipc/import_errors_export"));
    await page.getByRole("button", { name: "Exporter les erreurs (CSV)" }).click();
    const native = (await (await written).json()).ok;
    assert.equal(native, join(DOWNLOADS(), "réassort-erreurs.csv"));
    assert.ok(existsSync(native));
    assert.match(readFileSync(native, "utf8"), /^\uFEFFLigne;Motif;Référence;Prix HT\r\n2;[^;]+;INCONNU-9;5\r\n$/);
  });

  test("export: the catalog columns sent, the period guarded, the customers and orders files as written", EXPORT, async () => {
    const page = await importScreen();
    const today = new Date().toISOString().slice(0, 10);
    const yesterday = new Date(Date.now() - 86_400_000).toISOString().slice(0, 10);
    const client = await ctl(shop, "add", {
      entity: "customer",
      values: { firstname: "=A1", lastname: "Export", email: "export@exemple.test", company: "Dupont; fils\nSARL", since: "2026-01-02 10:00:00" },
    });
    const first = await ctl(shop, "add", { entity: "order", values: { customerId: client.id, date: today + " 12:00:00", totalPaid: "-12.500000", carrierId: 999, stateId: 99 } });
    const second = await ctl(shop, "add", { entity: "order", values: { customerId: client.id, date: today + " 08:00:00" } });
    await ctl(shop, "add", { entity: "order", values: { customerId: client.id, date: yesterday + " 12:00:00" } });
    const seen = follow(page);
    try {
      await page.locator('[data-demo="import-tab"][data-value="export"]').click();
      await page.getByLabel("EAN13", { exact: true }).uncheck();
      await page.getByRole("button", { name: "Exporter le catalogue (CSV)" }).click();
      await page.locator(".export .alert.ok .saved-path", { hasText: /catalogue-\d+\.csv$/ }).waitFor();
      assert.deepEqual(seen.of("catalog_export").map((r) => r.args), [
        {
          query: { search: "", active: null, quick: null, category: null, sort: "id", desc: false, offset: 0, limit: 0 },
          ids: [],
          columns: ["id", "reference", "name", "category", "price", "priceTtc", "wholesalePrice", "margin", "quantity", "active"],
        },
      ]);

      const [from, to] = [page.getByLabel("Du", { exact: true }), page.getByLabel("Au", { exact: true })];
      const orders = page.getByRole("button", { name: "Exporter les commandes (CSV)" });
      await from.fill(today);
      await to.fill(yesterday);
      assert.equal(await orders.isDisabled(), true);
      await to.fill(today);
      await orders.click();
      const ordersFile = join(DOWNLOADS(), "commandes-" + today + "-au-" + today + ".csv");
      await page.locator(".export .alert.ok").getByText(ordersFile).waitFor();
      assert.deepEqual(seen.of("orders_list").map((r) => r.args), [{ since: today }]);
      const orderLines = readFileSync(ordersFile, "utf8").split("\r\n");
      assert.equal(orderLines[0], "\uFEFFN°;Référence;Date;Client;E-mail;Pays;Articles;Total TTC;Paiement;Statut;Transporteur;Suivi;Facture");
      assert.deepEqual(orderLines.slice(1, -1).map((l) => l.split(";")[0]), [String(first.id), String(second.id)]);
      assert.deepEqual(orderLines[1].split(";").slice(3, 11), ["'=A1 Export", "export@exemple.test", "France", "1", "-12,50", "Carte bancaire", "99", ""]);
      assert.equal(orderLines.at(-1), "");

      await page.getByRole("button", { name: "Exporter les clients (CSV)" }).click();
      const customersFile = join(DOWNLOADS(), "clients-" + today + ".csv");
      await page.locator(".export .alert.ok").getByText(customersFile).waitFor();
      const customerLines = readFileSync(customersFile, "utf8").split("\r\n");
      assert.equal(customerLines[0], "\uFEFFID;Prénom;Nom;E-mail;Société;Groupes;Newsletter;Actif;Commandes;CA TTC;Dernière commande;Client depuis");
      const mine = customerLines.find((l) => l.startsWith(client.id + ";"));
      assert.equal(mine, client.id + ";'=A1;Export;export@exemple.test;\"Dupont; fils SARL\";Client;non;oui;0;0,00;;2026-01-02");
      assert.equal(customerLines.at(-1), "");
      await page.screenshot({ path: join(shots, "import-export-tab.png") });
    } finally {
      seen.stop();
    }
  });
}
