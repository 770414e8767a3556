import { describe, expect, it } from "vitest";
import { moduleBanner } from "../shellRules";
import { compareVersions, dateText, diagnosticText, moduleBadge, sizeText, staleHoursOf, stepMark, type SettingsInfo } from "./rules";

describe("configuration rules", () => {
  it("gives the module's badge by the version order, apart from the shell's banner", () => {
    const cases: [string | null, string | null, string, string, boolean][] = [
      // installed, shipped, badge, class, shell banner shown
      ["0.20.1", "0.21.0", "Mise à jour conseillée", "b-warn", true],
      ["0.21", "0.21.0", "À jour", "b-ok", false],
      ["0.22.0", "0.21.0", "Plus récent que l'app", "b-info", false],
      ["0.21.0", null, "Installé", "b-ok", false],
      [null, "0.21.0", "Non détecté", "b-err", false],
      // A part that is no number decides nothing here, and hides the banner there.
      ["0.21-dev.0", "0.21.1", "Mise à jour conseillée", "b-warn", false],
    ];
    for (const [installed, shipped, badge, cls, banner] of cases) {
      const shown = moduleBanner({ installed, bundled: shipped, capabilities: [], error: null }) !== null;
      expect([installed, shipped, moduleBadge(installed, shipped), shown]).toEqual([installed, shipped, [badge, cls], banner]);
    }
    expect([compareVersions("1.10", "1.9"), compareVersions("2", "2.0.0"), compareVersions("1.x.3", "1.y.2")]).toEqual([1, 0, 1]);
  });

  it("writes sizes, dates, step marks and the freshness field's value", () => {
    const sizes: [number | undefined, string][] = [
      [1_572_864, "1,5 Mo"],
      [1_048_576, "1 Mo"],
      [1_048_575, "1024 Ko"],
      [300, "1 Ko"],
      [0, "1 Ko"],
      [undefined, "1 Ko"],
      [1536, "2 Ko"],
    ];
    for (const [b, text] of sizes) expect([b, sizeText(b)]).toEqual([b, text]);
    expect([dateText(0), dateText(null), dateText(undefined)]).toEqual(["jamais", "jamais", "jamais"]);
    expect(dateText(1_780_000_000)).toMatch(/^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);
    expect(["ok", "warning", "failed", "skipped", "odd"].map(stepMark)).toEqual([
      ["✓", "b-ok"],
      ["!", "b-warn"],
      ["✕", "b-err"],
      ["–", "b-mute"],
      ["?", "b-mute"],
    ]);
    const typed: [string, number][] = [
      ["0", 1],
      ["", 1],
      ["abc", 1],
      ["-3", 1],
      ["12", 12],
      ["100", 100],
    ];
    for (const [text, stored] of typed) expect([text, staleHoursOf(text)]).toEqual([text, stored]);
  });

  it("writes the seven diagnostic lines, with ? for the missing versions", () => {
    const full: SettingsInfo = {
      appVersion: "0.3.7",
      os: "linux",
      arch: "x86_64",
      dataDir: "/home/u/.local/share/kelvaro",
      cacheBytes: 1_572_864,
      settingsBytes: 4096,
      moduleBundled: { version: "0.21.0", sha256: "ab", bytes: 1000 },
      shop: {
        url: "https://boutique.test",
        kind: "Webservice",
        station: "Caisse",
        moduleVersion: "0.20.1",
        apiVersion: 3,
        psVersion: "8.1.2",
        phpVersion: "8.2",
        capabilities: ["orders", "promos"],
        changeCursor: 12,
        products: 1500,
        lastSyncAt: 0,
      },
    };
    expect(diagnosticText(full).split("\n")).toEqual([
      "Application : 0.3.7 · linux x86_64",
      "Module : 0.20.1 (fourni : 0.21.0) · api 3",
      "PrestaShop : 8.1.2 · PHP 8.2",
      "Boutique : https://boutique.test · Webservice · poste Caisse",
      "Cache : 1\u202f500 produits · 1,5 Mo · dernière synchro jamais",
      "Capacités : orders, promos",
      "Données : /home/u/.local/share/kelvaro",
    ]);
    const bare: SettingsInfo = { appVersion: "0.3.7", os: "linux", arch: "x86_64", dataDir: "/d", cacheBytes: 0, moduleBundled: null, shop: { url: "u", moduleVersion: null, apiVersion: null, psVersion: null, phpVersion: null } };
    expect(diagnosticText(bare).split("\n").slice(1, 5)).toEqual([
      "Module : ? (fourni : ?) · api ?",
      "PrestaShop : ? · PHP ?",
      "Boutique : u ·  · poste ",
      "Cache : 0 produit · 1 Ko · dernière synchro jamais",
    ]);
    expect(diagnosticText(null).split("\n")).toHaveLength(7);
  });
});
