import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport, type MockHandler } from "../../api/transport";
import { BulkFlowProvider, useBulkFlow } from "../bulk/BulkFlow";
import { ImportExportScreen } from "./ImportExportScreen";
import type { ImportPlan, OpenFile, PlanLine } from "./rules";
import { listAnswer } from "../../api/testLists";

function Revision() {
  return <span data-testid="rev">{useBulkFlow().revision}</span>;
}

function mount(handlers: Record<string, MockHandler>): MockTransport {
  const t = new MockTransport({ report_error: () => null, ...handlers });
  setTransport(t);
  render(
    <BulkFlowProvider profileId="p1">
      <Revision />
      <ImportExportScreen />
    </BulkFlowProvider>,
  );
  return t;
}

const OPENED: OpenFile = {
  name: "tarif été.csv",
  rows: 1234,
  headers: ["Réf", "EAN", "Prix", "Prix2", "Nom"],
  samples: [["A1", "A2"], [], ["9.90"], ["8"], ["Robe"]],
  encoding: "Windows-1252",
  separator: ";",
  fields: [
    ["reference", "Référence"],
    ["ean13", "EAN13"],
    ["name", "Nom"],
    ["wholesalePrice", "Prix d'achat HT"],
    ["price", "Prix de vente HT"],
    ["weight", "Poids"],
  ],
  mapping: ["reference", null, "price", null, "name"],
  key: "reference",
  profile: null,
  profiles: [{ name: "Grossiste", columns: { Réf: "reference", Prix: "wholesalePrice", Nom: null, Autre: "weight" }, key: "reference" }],
  customerFields: [
    ["email", "E-mail"],
    ["groups", "Groupes (ajoutés)"],
    ["newsletter", "Newsletter"],
  ],
  customerMapping: ["email", null, null, null, "groups"],
  valuelessFormulas: 0,
};

const line = (n: number, action: PlanLine["action"], extra: Partial<PlanLine> = {}): PlanLine => ({
  line: n,
  key: "R" + n,
  name: "Produit " + n,
  productId: n,
  action,
  diffs: [],
  detail: action === "error" ? "Prix illisible " + n : "",
  ...extra,
});

function plan(planId: number, counts: Partial<ImportPlan["counts"]>, sent: number, lines: PlanLine[]): ImportPlan {
  return { planId, label: "Import", counts: { update: 0, create: 0, unchanged: 0, missing: 0, error: 0, ...counts }, sent, lines };
}

const fileOf = (text: string, name: string, size?: number) => {
  const f = new File([text], name, { type: "text/csv" });
  if (size !== undefined) Object.defineProperty(f, "size", { value: size });
  return f;
};
const chooser = () => document.querySelector<HTMLInputElement>('input[type="file"]')!;
const field = (header: string) => screen.getByLabelText<HTMLSelectElement>("Champ pour " + header);
const states = () => screen.getAllByRole("row").slice(1).map((r) => within(r).getAllByRole("cell")[3].textContent);
const previewButton = () => screen.getByRole("button", { name: "Aperçu de l'import" });

async function openMapping(t: MockTransport) {
  fireEvent.change(chooser(), { target: { files: [fileOf("a;b", "tarif été.csv")] } });
  await screen.findByText("Colonnes du fichier → champs PrestaShop");
  return t;
}

describe("import tab", () => {
  it("refuses a file above 50 MiB in the page and sends one of exactly 50 MiB as base64", async () => {
    const t = mount({ import_open: () => OPENED });
    const drop = document.querySelector('[data-demo="import-drop"]')!;
    fireEvent.drop(drop, { dataTransfer: { files: [fileOf("x", "gros.csv", 52_428_801)] } });
    await screen.findByText("fichier de plus de 50 Mo : découpez-le");
    expect(t.callsOf("import_open")).toEqual([]);

    fireEvent.drop(drop, { dataTransfer: { files: [fileOf("Réf;Nom\n", "juste.csv", 52_428_800)] } });
    await screen.findByText("Colonnes du fichier → champs PrestaShop");
    expect(t.callsOf("import_open")).toEqual([{ name: "juste.csv", data: btoa(String.fromCharCode(...new TextEncoder().encode("Réf;Nom\n"))) }]);
    expect(screen.getByText("Import CSV · produits · tarif été.csv")).toBeTruthy();
    expect(document.querySelector(".kv")!.textContent).toBe("Lignes1\u202f234Encodage détectéWindows-1252Séparateur;En-têteligne 1");
    expect(screen.getByText("A1 · A2")).toBeTruthy();

    // A refusal of "Changer" shows in the file card; the file stays open.
    fireEvent.change(chooser(), { target: { files: [fileOf("x", "autre.csv", 52_428_801)] } });
    expect(await screen.findByText("fichier de plus de 50 Mo : découpez-le")).toBeTruthy();
    expect(screen.getByText("tarif été.csv")).toBeTruthy();
  });

  it("says how many formulas the file holds without their values, and nothing when there is none", async () => {
    const warning = () => document.querySelector(".import-side .alert.warn")?.textContent ?? null;
    for (const [count, text] of [
      [0, null],
      [1, "1 formule sans valeur enregistrée : ouvrez le fichier dans votre tableur et enregistrez-le"],
      [1500, "1\u202f500 formules sans valeur enregistrée : ouvrez le fichier dans votre tableur et enregistrez-le"],
    ] as const) {
      document.body.innerHTML = "";
      await openMapping(mount({ import_open: () => ({ ...OPENED, valuelessFormulas: count }) }));
      expect(warning()).toBe(text);
    }
  });

  it("marks duplicates and the missing key, and applies a profile to the headers it knows", async () => {
    const saved = [{ name: "Nouveau", columns: { Réf: "reference" }, key: "ean13" }];
    const t = await openMapping(mount({ import_open: () => OPENED, import_profile_save: () => saved }));
    expect(states()).toEqual(["Clé", "Ignorée", "Mappée", "Ignorée", "Mappée"]);
    expect(previewButton().hasAttribute("disabled")).toBe(false);

    fireEvent.change(field("Prix2"), { target: { value: "price" } });
    expect(states()).toEqual(["Clé", "Ignorée", "Mappée", "En double", "Mappée"]);
    expect(previewButton().hasAttribute("disabled")).toBe(true);
    fireEvent.change(field("Prix2"), { target: { value: "wholesalePrice" } });
    expect(previewButton().hasAttribute("disabled")).toBe(false);

    fireEvent.click(screen.getByLabelText("EAN13"));
    expect(screen.getByText("Choisissez la colonne « EAN13 » (clé de rapprochement).")).toBeTruthy();
    expect(states()[0]).toBe("Mappée");
    expect(previewButton().hasAttribute("disabled")).toBe(true);
    expect(within(field("Réf")).getByRole("option", { name: "EAN13 (clé)" })).toBeTruthy();

    // The profile knows Réf, Prix and Nom: those change, EAN and Prix2 keep theirs.
    fireEvent.change(screen.getByLabelText("Profil de mapping"), { target: { value: "Grossiste" } });
    expect([0, 1, 2, 3, 4].map((i) => field(OPENED.headers[i]).value)).toEqual(["reference", "", "wholesalePrice", "wholesalePrice", ""]);
    expect(screen.getByText("Import CSV · produits · tarif été.csv · profil Grossiste")).toBeTruthy();
    expect(states()).toEqual(["Clé", "Ignorée", "Mappée", "En double", "Ignorée"]);

    fireEvent.change(screen.getByLabelText("Nom du profil"), { target: { value: "  Nouveau " } });
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer le profil" }));
    await screen.findByText("Profil « Nouveau » enregistré.");
    expect(t.callsOf("import_profile_save")).toEqual([
      { name: "Nouveau", mapping: ["reference", null, "wholesalePrice", "wholesalePrice", null], key: "reference" },
    ]);
    // The answer is the new list: "Grossiste" is gone from the choice.
    expect(within(screen.getByLabelText("Profil de mapping")).getAllByRole("option").map((o) => o.textContent)).toEqual(["— Aucun —", "Nouveau"]);
  });

  it("previews, previews again with creation, runs, undoes and starts over", async () => {
    const errors = [line(3, "error"), line(4, "error"), line(5, "error")];
    const missing = [6, 7, 8, 9].map((n) => line(n, "missing", { detail: "Référence absente de la boutique" }));
    const updates = [line(10, "update", { diffs: [{ field: "weight", before: "0.5", after: "" }] }), line(11, "unchanged")];
    const first = plan(1, { update: 50, missing: 4, error: 3, unchanged: 1 }, 50, [...errors, ...missing, ...updates]);
    const second = plan(2, { update: 50, create: 1, error: 3, unchanged: 1 }, 51, [...errors, line(6, "create"), ...updates]);
    let undone = false;
    const t = await openMapping(
      mount({
        import_open: () => OPENED,
        import_preview: (a) => ((a.options as { create: boolean }).create ? second : first),
        bulk_apply: (a) =>
          a.planId === 9
            ? ((undone = true), { actionId: 8, label: "Annuler : Import", report: { ok: 51, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } })
            : { actionId: 7, label: "Import", report: { ok: 51, conflicts: 0, errors: 0, notSent: 0, stopped: null, problems: [] } },
        undo_preview: () => ({ planId: 9, label: "Annuler", lines: 51 }),
      }),
    );
    fireEvent.click(previewButton());
    await screen.findByText("si cochée");
    expect(t.callsOf("import_preview")).toEqual([{ options: { mapping: OPENED.mapping, key: "reference", create: false } }]);
    const figure = (label: string) => screen.getByText(label, { selector: ".kpi > div" }).parentElement!.textContent;
    expect([figure("À mettre à jour"), figure("À créer"), figure("Inchangés"), figure("Erreurs")]).toEqual([
      "À mettre à jour50",
      "À créer4si cochée",
      "Inchangés1",
      "Erreurs3",
    ]);
    expect(screen.getAllByText(/^Prix illisible/, { selector: ".alert" }).map((a) => a.textContent)).toEqual([
      "Ligne 3 Prix illisible 3",
      "Ligne 4 Prix illisible 4",
    ]);
    expect(document.querySelector(".alert.warn")!.textContent).toBe("4 lignes sans correspondance dans la boutique");
    expect(screen.getByText(/lot · annulable/).textContent).toBe("3 lignes en erreur ignorées · 1 lot · annulable depuis le Journal");
    // A weight from 0.5 to nothing: "0,50" struck through, then "—".
    const diff = document.querySelector(".diff")!;
    expect([diff.querySelector("s")!.textContent, diff.querySelector("b")!.textContent]).toEqual(["0,50", "—"]);
    // The answer holds 9 of the file's 58 lines.
    const shownNote = () => screen.queryByText(/lignes affichées sur/)?.textContent ?? null;
    expect(shownNote()).toBe("9 lignes affichées sur 58 : les erreurs d'abord.");

    fireEvent.click(screen.getByLabelText(/^Créer les absents \(4 :/));
    await screen.findByText("Appliquer 50 mises à jour et 1 création");
    expect(t.callsOf("import_preview").at(-1)).toEqual({ options: { mapping: OPENED.mapping, key: "reference", create: true } });
    expect(figure("À créer")).toBe("À créer1");
    expect(shownNote()).toBe("6 lignes affichées sur 55 : les erreurs d'abord.");
    expect(document.querySelector(".alert.warn")).toBeNull();
    expect(screen.getByText(/lots · annulable/).textContent).toBe("3 lignes en erreur ignorées · 2 lots · annulable depuis le Journal");
    fireEvent.click(screen.getByRole("button", { name: "Erreurs (3)" }));
    expect(screen.getAllByRole("row").slice(1).map((r) => r.className)).toEqual(["bad", "bad", "bad"]);

    fireEvent.click(screen.getByRole("button", { name: "Appliquer 50 mises à jour et 1 création" }));
    await screen.findByText("Opération terminée");
    expect(t.callsOf("bulk_apply")).toEqual([{ planId: 2 }]);
    expect(screen.getByTestId("rev").textContent).toBe("1");
    // Run: every step ticked, the last one too.
    expect(screen.getByText("✓ 4 Exécution").className).toBe("badge b-ok");
    fireEvent.click(screen.getByRole("button", { name: "Annuler l'opération" }));
    // 51 lines: the undo says what it rewrites and waits for the yes.
    const ask = await screen.findByRole("group", { name: "Confirmer l'annulation" });
    expect(ask.textContent).toContain("51 valeurs réécrites");
    expect(undone).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Confirmer : rétablir 51 valeurs" }));
    await waitFor(() => expect(undone).toBe(true));
    await waitFor(() => expect(screen.getByTestId("rev").textContent).toBe("2"));
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(screen.getByText("Déposez un fichier CSV ou XLSX")).toBeTruthy();
    expect(screen.getByText("Import CSV · produits")).toBeTruthy();
  });

  it("imports customers by e-mail and writes their errors file in the page", async () => {
    const lines: PlanLine[] = [
      { line: 2, key: "=x@y", name: "", action: "missing", diffs: [], detail: "E-mail absent de la boutique (aucun compte n'est créé)" },
      { line: 3, key: "a@b.fr", name: "Léa", action: "update", diffs: [{ field: "newsletter", before: "false", after: "true" }], detail: "1 champ" },
    ];
    const t = mount({
      import_open: () => OPENED,
      customer_import_preview: () => plan(5, { update: 1, missing: 1 }, 1, lines),
      save_export: () => "/home/u/Téléchargements/Kelvaro/clients__t_-erreurs.csv",
    });
    fireEvent.click(screen.getByLabelText("Clients"));
    screen.getByText("Clients existants, retrouvés par e-mail : groupes ajoutés, newsletter. Aucun compte n'est créé.");
    await openMapping(t);
    expect(screen.queryByText("Profil de mapping")).toBeNull();
    expect(screen.getByText("E-mail du client")).toBeTruthy();
    expect(states()).toEqual(["Clé", "Ignorée", "Ignorée", "Ignorée", "Mappée"]);
    expect(screen.getByText("Import CSV · clients · tarif été.csv")).toBeTruthy();
    fireEvent.click(previewButton());
    await screen.findByText("aucun compte créé");
    expect(t.callsOf("customer_import_preview")).toEqual([{ mapping: OPENED.customerMapping }]);
    expect(screen.queryByLabelText(/Créer les absents/)).toBeNull();
    expect(screen.queryByRole("button", { name: /^Créations/ })).toBeNull();
    expect(document.querySelector(".alert.warn")!.textContent).toBe("1 ligne sans correspondance dans la boutique : aucun compte n'est créé");
    expect(screen.getByText("Newsletter").parentElement!.textContent).toBe("Newsletter Non Oui");
    // Every line of the file is in the answer: no note under the table.
    expect(screen.queryByText(/lignes affichées sur/)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Exporter les erreurs (CSV)" }));
    await waitFor(() => expect(t.callsOf("save_export")).toHaveLength(1));
    expect(t.callsOf("save_export")[0]).toEqual({
      name: "tarif__t_-erreurs.csv",
      content: "Ligne;E-mail;Motif\r\n2;'=x@y;E-mail absent de la boutique (aucun compte n'est créé)",
    });
    expect(t.callsOf("import_errors_export")).toEqual([]);
  });

  it("shows a failed preview alone and goes back to the mapping", async () => {
    const t = await openMapping(mount({ import_open: () => OPENED, import_preview: () => Promise.reject({ kind: "Validation", detail: "mapping incomplet" }) }));
    fireEvent.click(previewButton());
    await screen.findByText("Données invalides : mapping incomplet");
    expect(document.querySelector(".kpis")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retour au mapping" }));
    expect(previewButton()).toBeTruthy();
    expect(t.callsOf("import_preview")).toHaveLength(1);
  });
});

describe("export tab", () => {
  it("sends the ticked catalog columns in order, guards the period and shows the last path or error", async () => {
    const t = mount({
      catalog_export: () => "/home/u/Downloads/Kelvaro/catalogue-1.csv",
      customers_list: () => Promise.reject({ kind: "Network", detail: "délai dépassé" }),
      orders_list: () => listAnswer({ items: [], states: [], carriers: [], station: "", cachedAt: null }),
      save_export: (a) => "/home/u/Downloads/Kelvaro/" + a.name,
    });
    fireEvent.click(screen.getByRole("tab", { name: "Export" }));
    fireEvent.click(screen.getByLabelText("EAN13"));
    fireEvent.click(screen.getByRole("button", { name: "Inactifs" }));
    fireEvent.click(screen.getByRole("button", { name: "Exporter le catalogue (CSV)" }));
    await screen.findByText("Enregistré : /home/u/Downloads/Kelvaro/catalogue-1.csv");
    expect(t.callsOf("catalog_export")).toEqual([
      {
        query: { search: "", active: false, quick: null, category: null, sort: "id", desc: false, offset: 0, limit: 0 },
        ids: [],
        columns: ["id", "reference", "name", "category", "price", "priceTtc", "wholesalePrice", "margin", "quantity", "active"],
      },
    ]);

    // A failed export hides the last path.
    fireEvent.click(screen.getByRole("button", { name: "Exporter les clients (CSV)" }));
    await screen.findByText("Boutique injoignable : délai dépassé");
    expect(screen.queryByText(/^Enregistré/)).toBeNull();

    const [from, to] = document.querySelectorAll<HTMLInputElement>("input.date-field");
    const orders = screen.getByRole("button", { name: "Exporter les commandes (CSV)" });
    fireEvent.change(from, { target: { value: "2026-03-02" } });
    fireEvent.change(to, { target: { value: "2026-03-01" } });
    expect(orders.hasAttribute("disabled")).toBe(true);
    fireEvent.change(to, { target: { value: "2026-03-02" } });
    fireEvent.click(orders);
    await screen.findByText("Enregistré : /home/u/Downloads/Kelvaro/commandes-2026-03-02-au-2026-03-02.csv");
    expect(t.callsOf("orders_list")).toEqual([{ since: "2026-03-02" }]);
    // The customers' error still shows above, as the first in precedence after the catalog's.
    expect(screen.getByText("Boutique injoignable : délai dépassé")).toBeTruthy();

    for (const box of screen.getAllByRole("checkbox")) if ((box as HTMLInputElement).checked) fireEvent.click(box);
    expect(screen.getByRole("button", { name: "Exporter le catalogue (CSV)" }).hasAttribute("disabled")).toBe(true);
  });
});
