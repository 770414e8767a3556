import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../api/core";
import { MockTransport } from "../../api/transport";
import { resetPrefs } from "../../prefs";
import { COPY_FAILED } from "../../ui/clipboard";
import { MODULE_MISSING, SettingsScreen } from "./SettingsScreen";
import { ShippingPage } from "./ShippingPage";
import { listAnswer } from "../../api/testLists";

const INFO = {
  appVersion: "0.3.7",
  os: "linux",
  arch: "x86_64",
  dataDir: "/d",
  cacheBytes: 300,
  settingsBytes: 1_572_864,
  moduleBundled: null,
  shop: { url: "https://b.test", kind: "Webservice", station: "Caisse-7", moduleVersion: "0.20.1", apiVersion: 3, psVersion: "8.1", phpVersion: "8.2", capabilities: ["orders"], changeCursor: 1234, metaError: null, products: 1500, lastSyncAt: null },
};
const PROFILES = [
  { id: "p1", kind: "webservice", name: "Ma boutique", url: "https://b.test", clientId: "", station: "", devInsecureTls: true, httpUser: null },
  { id: "p2", kind: "admin_api", name: "Autre", url: "http://a.test", clientId: "c", station: "Caisse", devInsecureTls: false, httpUser: "u" },
];

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const t = new MockTransport({
    report_error: () => null,
    settings_info: () => INFO,
    list_profiles: () => PROFILES,
    prefs_get: () => null,
    orders_list: () => listAnswer({ states: [{ id: 2, name: "Payé", shipped: false }, { id: 4, name: "Expédié", shipped: true }] }),
    error_reports_get: () => ({ available: false, enabled: true }),
    update_set_channel: () => null,
    ...handlers,
  });
  setTransport(t);
  resetPrefs();
  const synced: boolean[] = [];
  const managed = { n: 0 };
  render(<SettingsScreen profileId="p1" onManageShops={() => managed.n++} onSynchronise={(f) => synced.push(f)} />);
  return { t, synced, managed };
}
const section = (name: string) => fireEvent.click(within(screen.getByRole("navigation", { name: "Sections de la configuration" })).getByRole("button", { name }));

afterEach(() => vi.unstubAllGlobals());

describe("Configuration screen", () => {
  it("tests the open profile with its secrets left in the keyring, and shows each step's mark and duration", async () => {
    const { t, managed } = mount({
      test_connection: () => ({
        steps: [
          { id: "a", label: "HTTPS", status: "warning", detail: "certificat non vérifié", durationMs: 142 },
          { id: "b", label: "Clé", status: "ok", detail: null, durationMs: 0 },
        ],
      }),
    });
    const tile = (await screen.findByText("Ma boutique")).closest(".tile")!;
    expect([tile.className, tile.textContent]).toEqual(["tile on", "Ma boutiqueb.testWebservice Ouverte"]);
    expect(screen.getByText("Autre").closest(".tile")!.textContent).toBe("Autrea.testAdmin API ");
    fireEvent.click(screen.getByRole("button", { name: "+ Ajouter ou modifier une boutique" }));
    expect(managed.n).toBe(1);
    screen.getByText("Tester la connexion · Ma boutique");
    fireEvent.click(screen.getByRole("button", { name: "Tester" }));
    await screen.findByRole("button", { name: "Relancer" });
    expect(t.callsOf("test_connection")[0].input).toEqual({ ...PROFILES[0], secret: null, httpUser: "", httpPassword: null });
    const lines = [...document.querySelectorAll(".check-line")].map((l) => [...l.children].map((c) => c.textContent));
    expect(lines).toEqual([
      ["!", "HTTPS · certificat non vérifié", "142 ms"],
      ["✓", "Clé", ""],
    ]);
    expect(document.querySelector(".check-line .badge")!.className).toBe("badge b-warn");
    // The profile names no station: the one the open shop runs under.
    expect(screen.getByText("Poste").nextElementSibling!.textContent).toBe("Caisse-7");
  });

  it("shows the module, synchronisation and data facts, and their flashes until the section changes", async () => {
    const { synced } = mount({ settings_backup: () => "/d/backup.db" });
    section("Module PrestaShop");
    await screen.findByText("0.20.1");
    expect(screen.getByText("Installé").className).toBe("badge b-ok");
    // No archive in the app: the button says why it cannot act, the figure says "aucun".
    const download = screen.getByRole("button", { name: "Télécharger le module (.zip)" }) as HTMLButtonElement;
    expect([download.disabled, download.title]).toEqual([true, MODULE_MISSING]);
    expect([screen.getByText(MODULE_MISSING).className, screen.getByText("Fourni avec l'app").nextElementSibling!.textContent]).toEqual(["small muted", "aucun"]);
    section("Synchronisation");
    const exact = (text: string) => screen.getByText((_, el) => el?.textContent === text && el.children.length === 0);
    exact("1\u202f500");
    exact("1\u202f234 · purge à 30 j");
    screen.getByText("jamais");
    fireEvent.click(screen.getByRole("button", { name: "Tout resynchroniser" }));
    section("Données");
    screen.getByText("1 Ko · jetable, reconstruit depuis la boutique");
    screen.getByText("1,5 Mo · journal, vues, profils d'import, réglages");
    fireEvent.click(screen.getByRole("button", { name: "Reconstruire le cache" }));
    expect(synced).toEqual([true, true]);
    fireEvent.click(screen.getByRole("button", { name: "Sauvegarder settings.db…" }));
    await screen.findByText("Sauvegarde : /d/backup.db");
    section("Diagnostic");
    expect(screen.queryByText(/^Sauvegarde/)).toBeNull();
  });

  it("edits this shop's preferences: the freshness field's floor, the state lists, a failed save and a saved one", async () => {
    let refuse = true;
    const { t } = mount({
      prefs_get: () => JSON.stringify({ staleHours: 6, keep: "x" }),
      prefs_set: () => {
        if (refuse) throw { kind: "Server", detail: "journal : disque plein" };
        return null;
      },
    });
    section("Préférences");
    const hours = screen.getByRole("spinbutton", { name: /Seuil de fraîcheur/ }) as HTMLInputElement;
    await waitFor(() => expect(hours.value).toBe("6"));
    fireEvent.change(hours, { target: { value: "0" } });
    expect(hours.value).toBe("1");
    fireEvent.change(hours, { target: { value: "100" } });
    const prepare = screen.getByRole("combobox", { name: "Statut à préparer (picking)" });
    await within(prepare).findByText("Payé");
    expect(within(prepare).queryByText("Expédié")).toBeNull();
    fireEvent.change(screen.getByRole("combobox", { name: "Statut après expédition" }), { target: { value: "4" } });
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await screen.findByText("Erreur de la boutique : journal : disque plein");
    expect(screen.queryByText("Préférences enregistrées pour cette boutique.")).toBeNull();
    refuse = false;
    fireEvent.click(screen.getByRole("button", { name: "Enregistrer" }));
    await screen.findByText("Préférences enregistrées pour cette boutique.");
    expect(JSON.parse(String(t.callsOf("prefs_set").at(-1)!.prefs))).toEqual({ staleHours: 100, prepareStateId: null, shippedStateId: 4, keep: "x" });
  });

  it("offers the report switch only when reports can go, and flashes a copy only once the clipboard took it", async () => {
    let release: () => void = () => {};
    let refuse = false;
    const writeText = vi.fn(() => (refuse ? Promise.reject(new DOMException("non", "NotAllowedError")) : new Promise<void>((r) => (release = r))));
    vi.stubGlobal("navigator", { ...navigator, clipboard: { writeText } });
    const { t } = mount({ error_reports_get: () => ({ available: true, enabled: true }), error_reports_set: () => null });
    section("Diagnostic");
    const box = (await screen.findByRole("checkbox", { name: "Envoyer les rapports d'erreur à l'éditeur" })) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(false));
    expect(t.callsOf("error_reports_set")).toEqual([{ enabled: false }]);
    await screen.findByText("vrkbridge 0.20.1 · api 3");

    fireEvent.click(screen.getByRole("button", { name: "Copier les infos" }));
    expect(String((writeText.mock.calls[0] as unknown[])[0]).split("\n")).toHaveLength(7);
    expect(screen.queryByText(/^Informations copiées/)).toBeNull();
    release();
    await screen.findByText("Informations copiées : collez-les dans votre demande de support.");
    section("Diagnostic");
    refuse = true;
    fireEvent.click(screen.getByRole("button", { name: "Copier les infos" }));
    const alert = await screen.findByRole("alert");
    expect([alert.textContent, alert.className]).toEqual([COPY_FAILED, "alert warn"]);
    expect((screen.getByRole("textbox", { name: "Texte à copier" }) as HTMLTextAreaElement).value.split("\n")[0]).toBe("Application : 0.3.7 · linux x86_64");
    expect(screen.queryByText(/^Informations copiées/)).toBeNull();
  });

  it("has no report switch when reports cannot go", async () => {
    mount();
    section("Diagnostic");
    await screen.findByText("vrkbridge 0.20.1 · api 3");
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("updates: the stored channel, an offer, a failed check keeping the last answer, and a channel change checking again", async () => {
    let answer: () => unknown = () => ({ current: "0.3.7", channel: "beta", version: null, notes: null });
    let release = () => {};
    const { t } = mount({
      update_check: () => {
        const value = answer();
        return new Promise((resolve) => (release = () => resolve(value)));
      },
    });
    section("Mises à jour");
    const channel = () => (screen.getByRole("combobox", { name: "Canal" }) as HTMLSelectElement).value;
    const verify = () => screen.getByRole("button", { name: /^(Vérifier maintenant|Vérification…)$/ }) as HTMLButtonElement;
    // Before the first answer.
    expect([screen.getByText("…").className, channel(), verify().textContent, verify().disabled]).toEqual(["mono", "stable", "Vérification…", true]);
    release();
    await screen.findByText("Kelvaro est à jour.");
    expect([screen.getByText("0.3.7").className, channel(), verify().disabled]).toEqual(["mono", "beta", false]);

    answer = () => ({ current: "0.3.7", channel: "beta", version: "0.3.8", notes: "Corrections du picking" });
    fireEvent.click(verify());
    release();
    const offer = (await screen.findByText("Version 0.3.8 disponible")).closest(".upd-new")!;
    expect(within(offer as HTMLElement).getByText("Corrections du picking").className).toBe("small");
    const install = within(offer as HTMLElement).getByRole("button", { name: "Installer et redémarrer" }) as HTMLButtonElement;
    expect([install.disabled, install.title]).toEqual([false, ""]);
    expect(screen.queryByText("Kelvaro est à jour.")).toBeNull();

    answer = () => {
      throw { kind: "Network", detail: "mises à jour : hors ligne" };
    };
    fireEvent.click(verify());
    release();
    const alert = await screen.findByText("Mises à jour : hors ligne");
    expect(alert.className).toBe("alert err");
    screen.getByText("Version 0.3.8 disponible");

    answer = () => ({ current: "0.3.7", channel: "stable", version: null, notes: null });
    fireEvent.change(screen.getByRole("combobox", { name: "Canal" }), { target: { value: "stable" } });
    await waitFor(() => expect(t.callsOf("update_check")).toHaveLength(4));
    release();
    await screen.findByText("Kelvaro est à jour.");
    expect(t.callsOf("update_set_channel")).toEqual([{ channel: "stable" }]);
    expect([channel(), screen.queryByText(/^Mises à jour :/)]).toEqual(["stable", null]);
  });

  it("a build without an update server: the installed version and why, no failure, nothing to check", async () => {
    const OFF = "cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré";
    mount({
      update_check: () => {
        throw { kind: "Validation", detail: OFF };
      },
    });
    section("Mises à jour");
    await screen.findByText("Cette version ne cherche pas de mises à jour : aucun serveur de mises à jour configuré.");
    await screen.findByText("0.3.7");
    const verify = screen.getByRole("button", { name: "Vérifier maintenant" }) as HTMLButtonElement;
    expect([verify.disabled, verify.title, document.querySelector(".alert"), screen.queryByText("Kelvaro est à jour."), screen.queryByText(/^Vérification automatique/)]).toEqual([true, OFF, null, null, null]);
  });

  it("the Affranchissement page leads to the tracking numbers", () => {
    const go = vi.fn();
    render(<ShippingPage onTracking={go} />);
    expect(screen.getByText("Bientôt").className).toBe("badge b-mute");
    expect(screen.getAllByRole("listitem")).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "Saisir des numéros de suivi" }));
    expect(go).toHaveBeenCalledTimes(1);
  });
});
