import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { setTransport } from "../api/core";
import { MockTransport } from "../api/transport";
import type { CatalogStatus } from "../api/types";
import { resetPrefs } from "../prefs";
import { Shell } from "./Shell";
import { listAnswer } from "../api/testLists";

const STATUS: CatalogStatus = {
  profileId: "p1",
  name: "Boutique FR",
  url: "http://127.0.0.1:1",
  station: "",
  count: 12480,
  lastSyncAt: null,
  needsFullSync: false,
};

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function mount(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
  resetPrefs();
  const t = new MockTransport({
    report_error: () => null,
    prefs_get: () => null,
    views_get: () => null,
    category_tree: () => [],
    views_set: () => null,
    catalog_query: () => ({ total: 0, rows: [] }),
    ...handlers,
  });
  setTransport(t);
  const closed = { n: 0 };
  render(<Shell profileId="p1" onClose={() => closed.n++} />);
  return { t, closed };
}
const nav = (demo: string) => document.querySelector(`[data-demo="${demo}"]`) as HTMLAnchorElement;

describe("application shell", () => {
  it("opens the shop before anything else and greys what the module lacks", async () => {
    const sync = deferred<unknown>();
    const { t } = mount({
      catalog_open: () => STATUS,
      module_status: () => ({ installed: "0.19.0", bundled: "0.20.0", capabilities: ["import", "orders"], error: null }),
      catalog_sync: () => sync.promise,
      orders_list: () => listAnswer({ items: [], states: [], carriers: [], station: "", cachedAt: null }),
    });
    await screen.findByText("Boutique FR");
    expect(t.calls[0].cmd).toBe("catalog_open");
    expect(t.calls[0].args).toEqual({ profileId: "p1" });
    await screen.findByText("Module vrkbridge 0.19.0");
    const hint = "Nécessite la mise à jour du module vrkbridge (fourni : 0.20.0)";
    for (const d of ["nav-promotions", "nav-clients"]) {
      expect(nav(d).classList.contains("off")).toBe(true);
      expect(nav(d).title).toBe(hint);
    }
    expect(nav("nav-import").classList.contains("off")).toBe(false);
    expect(nav("nav-commandes").classList.contains("off")).toBe(false);
    expect(nav("nav-picking").classList.contains("off")).toBe(false);
    expect(nav("nav-catalogue").textContent).toBe("Catalogue12\u202f480");
    expect(screen.getByText("Poste · v0.3.7")).toBeTruthy();

    // A greyed item ignores the click; a live one switches the screen.
    fireEvent.click(nav("nav-clients"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Catalogue");
    fireEvent.click(nav("nav-journal"));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Journal");
    // "Picking" covers the shell and closes back onto the screen it covered.
    fireEvent.click(nav("nav-picking"));
    await screen.findByText("Aucune commande à ce statut.");
    expect(t.callsOf("orders_list")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "← Commandes" }));
    expect(screen.queryByText("Nouvelle session de picking")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Journal");

    // While the opening synchronisation runs both buttons are off.
    expect((screen.getByRole("button", { name: "Synchroniser" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Synchronisation…")).toBeTruthy();
    expect(t.callsOf("category_tree")).toHaveLength(0);
    await act(async () => sync.resolve({ info: { ...STATUS, lastSyncAt: null }, report: { mismatch: [12482, 12480], fullReason: null, upserted: 0 } }));
    await screen.findByText("Écart détecté");
    expect(t.callsOf("category_tree")).toEqual([{ ids: [] }]);
    expect(t.callsOf("catalog_sync")).toEqual([{ full: false }]);
    expect(screen.getByText("Jamais synchronisé").classList.contains("stale")).toBe(true);
    // The preferences are read only once the shop is open.
    expect(t.calls.findIndex((c) => c.cmd === "prefs_get")).toBeGreaterThan(0);
  });

  it("stops after a failed opening and shows its text", async () => {
    const { t, closed } = mount({
      catalog_open: () => Promise.reject({ kind: "Validation", detail: "profil introuvable" }),
    });
    await screen.findByText("Données invalides : profil introuvable");
    expect(t.calls.filter((c) => c.cmd !== "report_error").map((c) => c.cmd)).toEqual(["catalog_open"]);
    expect(screen.getByText("…")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Changer de boutique"));
    expect(closed.n).toBe(1);
  });

  it("shows the first synchronisation with its progress, then the full-copy banner", async () => {
    const sync = deferred<unknown>();
    const { t } = mount({
      catalog_open: () => ({ ...STATUS, count: 0, needsFullSync: true }),
      module_status: () => Promise.reject({ kind: "Network", detail: "délai dépassé" }),
      catalog_sync: () => sync.promise,
    });
    await screen.findByText("Première synchronisation");
    expect(screen.getByText("Connexion…")).toBeTruthy();
    expect((document.querySelector(".first-sync .bar > i") as HTMLElement).style.width).toBe("3%");
    await waitFor(() => expect(t.listenerCount("sync-progress")).toBe(1));
    act(() => t.emit("sync-progress", { mode: "full", done: 2500, total: 10000 }));
    expect(document.querySelector(".first-sync .mono")?.textContent).toBe("2\u202f500 / 10\u202f000 produits");
    expect((document.querySelector(".first-sync .bar > i") as HTMLElement).style.width).toBe("25%");
    await act(async () =>
      sync.resolve({
        info: { ...STATUS, count: 10000, lastSyncAt: Math.floor(Date.now() / 1000) },
        report: { mismatch: null, fullReason: "première copie du catalogue", upserted: 10000 },
      }),
    );
    await waitFor(() =>
      expect(document.querySelector(".banner.info")?.textContent).toBe("Première copie du catalogue : 10\u202f000 produits.✕"),
    );
    expect(screen.queryByText("Première synchronisation")).toBeNull();
    // Module status unknown: nothing is greyed.
    expect(document.querySelectorAll(".nav.off")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(screen.queryByText(/Synchronisation complète/)).toBeNull();
  });

  it("closes the full-copy banner on the next change of screen", async () => {
    mount({
      catalog_open: () => ({ ...STATUS, count: 0, needsFullSync: true }),
      module_status: () => Promise.reject({ kind: "Network", detail: "délai dépassé" }),
      catalog_sync: () => ({ info: { ...STATUS, count: 3, lastSyncAt: Math.floor(Date.now() / 1000) }, report: { mismatch: null, fullReason: "premier chargement", upserted: 1 } }),
    });
    await waitFor(() => expect(document.querySelector(".banner.info")?.textContent).toBe("Synchronisation complète : premier chargement · 1 produit chargé.✕"));
    fireEvent.click(document.querySelector('[data-demo="nav-journal"]')!);
    await waitFor(() => expect(document.querySelector(".banner.info")).toBeNull());
  });

  it("a shop without the module gets one banner, no synchronisation and no error report", async () => {
    const { t } = mount({
      catalog_open: () => STATUS,
      module_status: () => ({ installed: null, bundled: null, capabilities: [], error: "Module vrkbridge absent", missing: true }),
      catalog_sync: () => Promise.reject({ kind: "ModuleOutdated", detail: { required: "vrkbridge", installed: "aucun" } }),
    });
    await screen.findByText("Module vrkbridge absent");
    expect(document.querySelectorAll(".banner")).toHaveLength(1);
    expect(document.querySelector(".banner")?.textContent).toContain("installez-le sur la boutique (Modules › Téléverser un module)");
    // This build carries no archive: no download button.
    expect(screen.queryByText("Télécharger le module (.zip)")).toBeNull();
    await act(async () => {});
    expect(t.callsOf("catalog_sync")).toHaveLength(0);
    expect(t.callsOf("report_error")).toHaveLength(0);
    // Synchronising cannot act: the buttons say why.
    const sync = screen.getByRole("button", { name: "Synchroniser" }) as HTMLButtonElement;
    expect([sync.disabled, sync.title]).toEqual([true, "Rien à synchroniser tant que le module vrkbridge n'est pas installé sur la boutique"]);
  });

  it("shows an update banner per event until Plus tard", async () => {
    const { t } = mount({ catalog_open: () => STATUS, module_status: () => ({ installed: "1", bundled: "1", capabilities: [], error: null }), catalog_sync: () => new Promise(() => {}) });
    await screen.findByText("Boutique FR");
    await waitFor(() => expect(t.listenerCount("update-available")).toBe(1));
    act(() => t.emit("update-available", { current: "0.3.7", channel: "stable", version: "0.4.0", notes: null }));
    expect(screen.getByText("0.4.0")).toBeTruthy();
    const install = screen.getByRole("button", { name: "Installer et redémarrer" }) as HTMLButtonElement;
    expect([install.disabled, install.title]).toEqual([false, ""]);
    // A failed installation is told in the banner, which stays.
    t.handlers.update_install = () => {
      throw { kind: "Network", detail: "mises à jour : hors ligne" };
    };
    fireEvent.click(install);
    await screen.findByText(/· Mises à jour : hors ligne/);
    expect(t.callsOf("update_install")).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Plus tard" }));
    expect(screen.queryByText("0.4.0")).toBeNull();
    act(() => t.emit("update-available", { current: "0.3.7", channel: "stable", version: "0.4.0", notes: null }));
    expect(screen.getByText("0.4.0")).toBeTruthy();
  });
});
