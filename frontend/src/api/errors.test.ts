import { beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "./core";
import { REPORT_LIMIT, errorText, reportError } from "./errors";
import { MockTransport } from "./transport";

describe("error text", () => {
  it.each([
    [{ kind: "Network", detail: "délai dépassé" }, "Boutique injoignable : délai dépassé"],
    // The update server is not the shop.
    [{ kind: "Network", detail: "mises à jour : le serveur a répondu 500" }, "Mises à jour : le serveur a répondu 500"],
    [{ kind: "Auth", detail: "clé refusée" }, "Accès refusé : clé refusée"],
    [{ kind: "Conflict", detail: 3 }, "Lignes modifiées entre-temps : 3"],
    [{ kind: "Validation", detail: "aucune boutique ouverte" }, "Données invalides : aucune boutique ouverte"],
    [{ kind: "Validation", detail: "rien à appliquer" }, "Rien à appliquer"],
    [{ kind: "ModuleOutdated", detail: { required: "vrkbridge 0.20", installed: "0.19" } }, "Module à mettre à jour : vrkbridge 0.20 requis"],
    [{ kind: "ModuleOutdated", detail: { required: "vrkbridge", installed: "aucun" } }, "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)"],
    [{ kind: "Server", detail: "HTTP 500" }, "Erreur de la boutique : HTTP 500"],
    [{ kind: "ShopSetting", detail: "le Webservice est désactivé" }, "Réglage de la boutique : le Webservice est désactivé"],
    ["invalid args `input` for command `save_profile`", "invalid args `input` for command `save_profile`"],
    [new TypeError("x is undefined"), "TypeError: x is undefined"],
  ])("%j reads %s", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("error report", () => {
  let t: MockTransport;
  beforeEach(() => {
    t = new MockTransport({ report_error: () => null });
    setTransport(t);
  });

  it("reports only Server and unexpected failures", async () => {
    for (const kind of ["Network", "Auth", "Conflict", "Validation", "ModuleOutdated", "ShopSetting"])
      reportError({ kind, detail: "d" }, "catalogOpen");
    reportError({ kind: "Server", detail: "HTTP 500" }, "bulkApply");
    reportError("fichier de plus de 50 Mo : découpez-le", "importOpen");
    const e = new Error("boum");
    e.stack = "at here";
    reportError(e, "action");
    await Promise.resolve();
    expect(t.callsOf("report_error")).toEqual([
      { kind: "Server", message: "Erreur de la boutique : HTTP 500", source: "bulkApply" },
      { kind: "Unexpected", message: "fichier de plus de 50 Mo : découpez-le", source: "importOpen" },
      { kind: "Unexpected", message: "boum\nat here", source: "action" },
    ]);
  });

  it("cuts the message to its first 4,000 characters", async () => {
    reportError("x".repeat(10_000), "écran");
    await Promise.resolve();
    const [sent] = t.callsOf("report_error");
    expect(sent.message).toHaveLength(REPORT_LIMIT);
    expect(REPORT_LIMIT).toBe(4000);
  });

  it("swallows a failing report", async () => {
    t.handlers.report_error = () => Promise.reject({ kind: "Server", detail: "non" });
    expect(() => reportError("x", "y")).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    expect(t.callsOf("report_error")).toHaveLength(1);
  });
});
