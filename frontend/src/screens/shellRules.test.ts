import { describe, expect, it } from "vitest";
import { capabilityHint, freshness, fullCopyText, hasCapability, moduleBanner, olderVersion, parseViews } from "./shellRules";

describe("shell rules", () => {
  it.each([
    ["0.19.0", "0.20.0", true],
    ["0.9.0", "0.10.0", true],
    ["0.20.0", "0.20.0", false],
    ["0.21.0", "0.20.0", false],
    ["1.2", "1.2.1", true],
    ["1.2.0", "1.2", false],
    ["1.x", "1.2", false],
    ["1.x", "2.0", true],
  ])("%s older than %s: %s", (a, b, older) => {
    expect(olderVersion(a, b)).toBe(older);
  });

  it("module banner and capability gate", () => {
    const outdated = { installed: "0.19.0", bundled: "0.20.0", capabilities: ["orders"], error: null };
    expect(moduleBanner(outdated)).toEqual({
      kind: "warn",
      head: "Module vrkbridge 0.19.0",
      text: " : la version 0.20.0 est fournie avec l'app. Les fonctions qu'elle apporte restent grisées jusqu'à la mise à jour.",
    });
    expect(moduleBanner({ ...outdated, installed: "0.20.0" })).toBeNull();
    expect(moduleBanner({ ...outdated, capabilities: [], error: "HTTP 404" })).toEqual({
      kind: "err",
      head: "Module vrkbridge",
      text: " : HTTP 404",
    });
    expect(moduleBanner(null)).toBeNull();
    expect(hasCapability(null, "promos")).toBe(true);
    expect(hasCapability(outdated, "orders")).toBe(true);
    expect(hasCapability(outdated, "promos")).toBe(false);
    expect(capabilityHint(outdated)).toBe("Nécessite la mise à jour du module vrkbridge (fourni : 0.20.0)");
    expect(capabilityHint({ ...outdated, bundled: null })).toBe(
      "Mettez à jour le module vrkbridge de la boutique (version installée : 0.19.0)",
    );
    expect(capabilityHint({ ...outdated, bundled: null, installed: null })).toBe(
      "Mettez à jour le module vrkbridge de la boutique (version installée : aucune)",
    );
    // While the status is unknown nothing is greyed; the text is never shown.
    expect(capabilityHint(null)).toBe("Nécessite la mise à jour du module vrkbridge (fourni : ?)");
  });

  it("freshness: never synchronised, and stale after staleHours", () => {
    const now = Date.UTC(2026, 5, 1, 12, 0, 0);
    const fiveHoursAgo = now / 1000 - 5 * 3600;
    expect(freshness(null, 4, now)).toEqual({ label: "Jamais synchronisé", stale: true });
    const f = freshness(fiveHoursAgo, 4, now);
    expect(f.label).toMatch(/^Données du \d\d\/\d\d à \d\d:\d\d$/);
    expect(f.stale).toBe(true);
    expect(freshness(fiveHoursAgo, 6, now).stale).toBe(false);
  });

  it("reads the stored views or refuses them", () => {
    expect(parseViews(null)).toEqual({ views: [] });
    expect(parseViews('{"views":[{"name":"a"}],"cols":[]}')).toEqual({ views: [{ name: "a" }], cols: [] });
    expect(parseViews("pas du json")).toBeNull();
  });
});

describe("the banner after a full copy", () => {
  it("says a first copy is one, and gives any other copy's reason", () => {
    expect(fullCopyText("première copie du catalogue", 50000)).toBe("Première copie du catalogue : 50\u202f000 produits.");
    expect(fullCopyText("première copie du catalogue", 1)).toBe("Première copie du catalogue : 1 produit.");
    expect(fullCopyText("resynchronisation demandée", 2)).toBe("Synchronisation complète : resynchronisation demandée · 2 produits chargés.");
  });
});
