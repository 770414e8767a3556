import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../api/core";
import { MockTransport } from "../api/transport";
import type { StoredProfile } from "../api/types";
import { StartScreen, stepsDone } from "./StartScreen";
import { CHECK_FAILED } from "./UpdateCard";

const REQS = { scopes: ["product_read", "vrk_read"], webservice: [["products", ["get", "put"]]] };
const SAVED: StoredProfile = {
  id: "p1",
  kind: "webservice",
  name: "Boutique FR",
  url: "https://shop.example",
  clientId: "",
  station: "Poste 1",
  devInsecureTls: false,
  httpUser: null,
};
const step = (status: string, durationMs = 0) => ({ id: status, label: "Étape " + status, status, detail: null, durationMs });

let t: MockTransport;
function mount(profiles: StoredProfile[] = [], handlers: Record<string, () => unknown> = {}) {
  t = new MockTransport({ list_profiles: () => profiles, requirements: () => REQS, report_error: () => null, ...handlers });
  setTransport(t);
  const onOpen = vi.fn();
  render(<StartScreen onOpen={onOpen} />);
  return onOpen;
}
const input = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("start screen's steps", () => {
  it("ticks a step only once a test told it", () => {
    const t = (...steps: [string, string][]) => ({ steps: steps.map(([id, status]) => ({ id, label: id, status, detail: null, durationMs: 0 })) });
    const cases: [string, ReturnType<typeof t> | null, boolean[]][] = [
      ["nothing tested yet", null, [false, false, false, false]],
      ["the shop answers, the module found", t(["auth", "ok"], ["module", "ok"]), [true, true, true, false]],
      ["the shop answers, no module", t(["auth", "ok"], ["module", "warning"]), [false, true, true, false]],
      ["the key refused", t(["auth", "failed"], ["module", "skipped"]), [false, false, false, false]],
    ];
    for (const [what, test, done] of cases) expect([what, stepsDone(test as never)]).toEqual([what, done]);
  });
});

describe("start screen", () => {
  beforeEach(() => vi.useRealTimers());

  it("starts on a new Webservice profile when nothing is saved", async () => {
    mount();
    await screen.findByText("Aucune boutique enregistrée.");
    expect(input("URL de la boutique").value).toBe("https://");
    // The kind that works from 1.6 to 9; the Admin API card still says PrestaShop 9.
    expect((screen.getByLabelText(/· Webservice/, { selector: "input" }) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText("PrestaShop 9 · Admin API")).toBeTruthy();
    expect(document.querySelector(".step-head p")?.textContent).toMatch(/^Installez d'abord le module vrkbridge/);
    expect(document.querySelector(".stepper .on")?.textContent).toBe("2Client API");
    expect(document.querySelector(".prof.add")?.classList.contains("on")).toBe(true);
    expect(button("Enregistrer le profil").disabled).toBe(true);
    // The card checks at once; a failed check says so, and installing stays for later.
    await screen.findByText(CHECK_FAILED);
    expect(screen.getByText("v0.3.7")).toBeTruthy();
    expect(t.callsOf("update_check")).toHaveLength(1);
    expect(button("Vérifier").disabled).toBe(false);
  });

  it("opens on the profile opened last, else on the first, the empty form only behind its button", async () => {
    const other: StoredProfile = { ...SAVED, id: "p2", name: "Boutique BE", url: "https://be.example" };
    for (const [last, shown] of [
      ["p2", "Boutique BE"],
      [null, "Boutique FR"],
      ["gone", "Boutique FR"],
    ] as const) {
      mount([SAVED, other], { last_profile: () => last });
      expect(await screen.findByRole("heading", { level: 1, name: shown })).toBeTruthy();
      expect(document.querySelector(".prof.on .prof-name")?.textContent).toContain(shown);
      expect(document.querySelector(".prof.add")?.classList.contains("on")).toBe(false);
      fireEvent.click(button("+ Ajouter une boutique"));
      expect(screen.getByRole("heading", { level: 1, name: "Ajouter une boutique" })).toBeTruthy();
      cleanup();
    }
  });

  it("Vérifier shows the offered version, and no failure once a check has worked", async () => {
    mount();
    await screen.findByText(CHECK_FAILED);
    t.handlers.update_check = () => ({ current: "0.3.7", channel: "beta", version: "0.3.8", notes: null });
    fireEvent.click(button("Vérifier"));
    await screen.findByText("Kelvaro 0.3.8");
    expect(document.querySelector(".update-card.has-update")).toBeTruthy();
    expect(screen.getByText("canal bêta")).toBeTruthy();
    expect(screen.queryByText(CHECK_FAILED)).toBeNull();
    expect([button("Installer et redémarrer").disabled, button("Installer et redémarrer").title]).toEqual([false, ""]);
    // Installing ends the program: no answer comes, the button stays on its download.
    t.handlers.update_install = () => new Promise(() => {});
    fireEvent.click(button("Installer et redémarrer"));
    await waitFor(() => expect(button("Téléchargement…").disabled).toBe(true));
    expect(t.callsOf("update_install")).toHaveLength(1);
    t.handlers.update_check = () => ({ current: "0.3.7", channel: "stable", version: null, notes: null });
    fireEvent.click(button("Vérifier"));
    await screen.findByText("À jour.");
    expect(t.callsOf("update_check")).toHaveLength(3);
  });

  it("a build without an update server shows its version and why nothing is looked for, as no failure", async () => {
    mount([], {
      update_check: () => {
        throw { kind: "Validation", detail: "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré" };
      },
    });
    const why = await screen.findByText("Cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré.");
    expect([why.className, screen.getByText("v0.3.7").className]).toEqual(["muted", "mono"]);
    expect([screen.queryByText(CHECK_FAILED), document.querySelector(".update-card .side-error")]).toEqual([null, null]);
    expect([button("Vérifier").disabled, button("Vérifier").title]).toEqual([true, "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré"]);
  });

  it("switching to Webservice empties the secret and hides the client id", async () => {
    mount();
    fireEvent.click(screen.getByLabelText(/Admin API/, { selector: "input" }));
    fireEvent.change(input("Client secret (OAuth2)"), { target: { value: "s3cret" } });
    fireEvent.change(input("Nom du profil"), { target: { value: "FR" } });
    fireEvent.click(screen.getByLabelText(/Webservice/, { selector: "input" }));
    expect(input("Clé Webservice").value).toBe("");
    expect(screen.queryByLabelText("Client ID (OAuth2)")).toBeNull();
    expect(input("Nom du profil").value).toBe("FR");
    expect(input("URL de la boutique").value).toBe("https://");
  });

  it("a failed step blocks the save, a warning does not, and an edit forgets the test", async () => {
    mount();
    t.handlers.test_connection = () => ({ steps: [step("ok", 412), step("failed")] });
    fireEvent.click(button("Tester la connexion"));
    await screen.findByText("Échec");
    expect(screen.getByText("412 ms")).toBeTruthy();
    // No module step answered ok: "Module" stays unticked.
    expect(document.querySelector(".stepper .st")?.className).toBe("st");
    expect(document.querySelectorAll(".step .muted.mono")).toHaveLength(1);
    expect(button("Enregistrer le profil").disabled).toBe(true);

    t.handlers.test_connection = () => ({ steps: [step("ok"), step("warning"), step("skipped")] });
    fireEvent.keyDown(input("Nom du profil"), { key: "Enter" });
    await screen.findByText("Connexion utilisable");
    expect(document.querySelector(".stepper .on")?.textContent).toBe("3Vérification");
    expect(button("Enregistrer le profil").disabled).toBe(false);
    expect(t.callsOf("test_connection")[1].input).toMatchObject({ id: null, kind: "webservice", url: "https://" });

    fireEvent.change(input("Nom de ce poste"), { target: { value: "Atelier" } });
    expect(screen.queryByText("Connexion utilisable")).toBeNull();
    expect(button("Enregistrer le profil").disabled).toBe(true);
  });

  it("a shop without the module reads as a module to install: amber badge, Module not ticked, save offered", async () => {
    mount();
    const absent = { id: "module", label: "Module vrkbridge", status: "warning", detail: "Module vrkbridge absent", durationMs: 0 };
    t.handlers.test_connection = () => ({ steps: [step("ok"), absent] });
    fireEvent.click(button("Tester la connexion"));
    const badge = await screen.findByText("Module à installer");
    expect(badge.className).toBe("badge b-warn");
    expect(screen.queryByText("Connexion utilisable")).toBeNull();
    expect([...document.querySelectorAll(".stepper .st")].map((e) => e.className)).toEqual(["st", "st done", "st on", "st"]);
    expect(button("Enregistrer le profil").disabled).toBe(false);
    t.handlers.test_connection = () => ({ steps: [step("ok"), { ...absent, status: "ok", detail: null }] });
    fireEvent.click(button("Tester la connexion"));
    await screen.findByText("Connexion utilisable");
    expect(document.querySelector(".stepper .st")?.className).toBe("st done");
  });

  it("shows a refused test as its error text and keeps the previous answer", async () => {
    mount();
    t.handlers.test_connection = () => ({ steps: [step("ok")] });
    fireEvent.click(button("Tester la connexion"));
    await screen.findByText("Connexion utilisable");
    t.handlers.test_connection = () => Promise.reject({ kind: "Validation", detail: "client secret requis" });
    fireEvent.click(button("Tester la connexion"));
    await screen.findByText("Données invalides : client secret requis");
    expect(screen.getByText("Connexion utilisable")).toBeTruthy();
  });

  it("after saving a new profile, offers to open it and to transfer it", async () => {
    const onOpen = mount();
    t.handlers.test_connection = () => ({ steps: [step("ok")] });
    t.handlers.save_profile = () => SAVED;
    fireEvent.click(button("Tester la connexion"));
    await screen.findByText("Connexion utilisable");
    t.handlers.list_profiles = () => [SAVED];
    fireEvent.click(button("Enregistrer le profil"));
    await screen.findByText("Profil enregistré. Le secret est dans le trousseau.");
    expect(document.querySelector(".stepper .on")?.textContent).toBe("4Première synchro");
    await waitFor(() => expect(document.querySelector(".prof.on .prof-name")?.textContent).toBe("Boutique FRWebservice"));
    expect(screen.getByText("Transférer ce profil vers un autre poste")).toBeTruthy();
    fireEvent.click(button("Ouvrir la boutique →"));
    expect(onOpen).toHaveBeenCalledWith("p1");
  });

  it("opens a picked saved profile at once; its secret placeholder says it is stored", async () => {
    const onOpen = mount([SAVED]);
    fireEvent.click(await screen.findByRole("button", { name: /Boutique FR/ }));
    expect(input("Clé Webservice").placeholder).toBe("•••••••• enregistré");
    expect(screen.getByText("Laisser vide pour garder celui du trousseau.")).toBeTruthy();
    expect(screen.getByText("shop.example")).toBeTruthy();
    fireEvent.click(button("Ouvrir la boutique →"));
    expect(onOpen).toHaveBeenCalledWith("p1");
  });

  it("exports only with two equal passphrases of 8 characters", async () => {
    mount([SAVED]);
    fireEvent.click(await screen.findByRole("button", { name: /Boutique FR/ }));
    t.handlers.profile_export = () => "/home/u/Téléchargements/Kelvaro/Boutique-FR.kelvaro";
    const pass = input("Mot de passe (8 caractères au moins)");
    const again = input("Confirmation");
    fireEvent.change(pass, { target: { value: "1234567" } });
    fireEvent.change(again, { target: { value: "1234567" } });
    expect(button("Exporter").disabled).toBe(true);
    fireEvent.change(again, { target: { value: "12345678" } });
    expect(screen.getByText("Les deux mots de passe diffèrent.")).toBeTruthy();
    fireEvent.change(pass, { target: { value: "12345678" } });
    expect(button("Exporter").disabled).toBe(false);
    fireEvent.click(button("Exporter"));
    await screen.findByText("Profil exporté : /home/u/Téléchargements/Kelvaro/Boutique-FR.kelvaro");
    expect(t.callsOf("profile_export")).toEqual([{ id: "p1", passphrase: "12345678" }]);
    fireEvent.change(pass, { target: { value: "123456789" } });
    expect(screen.queryByText(/Profil exporté/)).toBeNull();
  });

  it("imports a file of up to 64 KiB and picks the imported profile", async () => {
    mount();
    const chooser = screen.getByTestId("import-file") as HTMLInputElement;
    const choose = async (size: number) => {
      const f = new File(["x".repeat(size)], "p.kelvaro");
      await act(async () => {
        fireEvent.change(chooser, { target: { files: [f] } });
      });
    };
    await choose(65_537);
    expect(screen.queryByPlaceholderText("Mot de passe du fichier")).toBeNull();
    await choose(65_536);
    const pass = await screen.findByPlaceholderText("Mot de passe du fichier");
    expect(button("Importer").disabled).toBe(true);
    t.handlers.profile_import = () => Promise.reject({ kind: "Validation", detail: "mot de passe incorrect, ou fichier modifié" });
    fireEvent.change(pass, { target: { value: "secret-du-fichier" } });
    fireEvent.click(button("Importer"));
    await screen.findByText("Données invalides : mot de passe incorrect, ou fichier modifié");
    t.handlers.profile_import = () => ({ ...SAVED, id: "p2", name: "Importée" });
    t.handlers.list_profiles = () => [{ ...SAVED, id: "p2", name: "Importée" }];
    fireEvent.click(button("Importer"));
    await screen.findByText(/Profil importé, secrets rangés dans le trousseau de ce poste/);
    expect(t.callsOf("profile_import")[1].content).toHaveLength(65_536);
    expect(screen.getByRole("heading", { name: "Importée" })).toBeTruthy();
    expect(screen.queryByPlaceholderText("Mot de passe du fichier")).toBeNull();
  });

  it("keeps the site password disabled while the user holds only blanks", async () => {
    mount();
    fireEvent.change(input("Protection du site (utilisateur)"), { target: { value: "   " } });
    expect(input("Protection du site (mot de passe)").disabled).toBe(true);
    fireEvent.change(input("Protection du site (utilisateur)"), { target: { value: " dev " } });
    expect(input("Protection du site (mot de passe)").disabled).toBe(false);
  });

  it("shows a failed list load under the list", async () => {
    t = new MockTransport({
      list_profiles: () => Promise.reject("profiles.json illisible : ligne 3"),
      requirements: () => REQS,
      report_error: () => null,
    });
    setTransport(t);
    render(<StartScreen onOpen={() => {}} />);
    await screen.findByText("profiles.json illisible : ligne 3");
    expect(document.querySelector(".side-error")?.textContent).toBe("profiles.json illisible : ligne 3");
  });
});
