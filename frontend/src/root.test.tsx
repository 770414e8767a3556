import { act, render, screen, fireEvent } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setTransport } from "./api/core";
import { MockTransport } from "./api/transport";
import { ErrorBoundary, captureUnhandled } from "./root";
import { BusyIndicator } from "./ui/BusyIndicator";

function Boom(): never {
  throw new Error("rendu impossible");
}

describe("page root", () => {
  it("replaces the whole page by the crash screen and reports from écran", async () => {
    const t = new MockTransport({ report_error: () => null });
    setTransport(t);
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary>
        <BusyIndicator />
        <Boom />
      </ErrorBoundary>,
    );
    expect(screen.getByText("Un écran a rencontré une erreur")).toBeTruthy();
    expect(screen.getByText("rendu impossible").tagName).toBe("PRE");
    expect(screen.getByRole("button", { name: "Recharger" })).toBeTruthy();
    const [r] = t.callsOf("report_error");
    expect(r.kind).toBe("Unexpected");
    expect(r.source).toBe("écran");
    expect(String(r.message)).toMatch(/^rendu impossible\n.*Boom/s);
  });

  it("reports unhandled rejections and window errors as Unexpected, showing nothing", async () => {
    const t = new MockTransport({ report_error: () => null });
    setTransport(t);
    const target = new EventTarget() as unknown as Window;
    captureUnhandled(target);
    const rejection = (reason: unknown) => Object.assign(new Event("unhandledrejection"), { reason });
    await act(async () => {
      target.dispatchEvent(rejection("texte simple"));
      target.dispatchEvent(rejection({ kind: "Validation", detail: "x" }));
      target.dispatchEvent(Object.assign(new Event("error"), { error: null, message: "Script error." }));
    });
    const sent = t.callsOf("report_error");
    expect(sent.map((r) => [r.kind, r.source])).toEqual([
      ["Unexpected", "promesse"],
      ["Unexpected", "promesse"],
      ["Unexpected", "fenêtre"],
    ]);
    expect(String(sent[0].message)).toMatch(/^texte simple\n/);
    expect(String(sent[1].message)).toMatch(/^\[object Object\]\n/);
    expect(String(sent[2].message)).toMatch(/^Script error\.\n/);
    fireEvent.click(document.body);
  });
});

describe("page root switching", () => {
  it("mounts a fresh shell for every opening and brings the start screen back on close", async () => {
    const { PageRoot } = await import("./root");
    const profile = { id: "p1", kind: "webservice", name: "FR", url: "https://a", clientId: "", station: "", devInsecureTls: false, httpUser: null };
    let opened = 0;
    const t = new MockTransport({
      list_profiles: () => [profile],
      requirements: () => ({ scopes: [], webservice: [] }),
      catalog_open: () => ({ profileId: "p1", name: "FR " + ++opened, url: "", station: "", count: 1, lastSyncAt: null, needsFullSync: false }),
      catalog_sync: () => Promise.reject({ kind: "Network", detail: "hors ligne" }),
      module_status: () => ({ installed: null, bundled: null, capabilities: [], error: "module absent" }),
      category_tree: () => [],
      views_get: () => null,
      views_set: () => null,
      catalog_query: () => ({ total: 0, rows: [] }),
      prefs_get: () => null,
      report_error: () => null,
    });
    setTransport(t);
    render(<PageRoot />);
    const open = async () => {
      fireEvent.click(await screen.findByRole("button", { name: /FR/ }));
      fireEvent.click(screen.getByRole("button", { name: "Ouvrir la boutique →" }));
    };
    await open();
    await screen.findByText("FR 1");
    await screen.findByText("Boutique injoignable : hors ligne");
    await screen.findByText("Module vrkbridge");
    fireEvent.click(screen.getByTitle("Changer de boutique"));
    await screen.findByText("Choisir une boutique");
    await open();
    await screen.findByText("FR 2");
    expect(screen.queryByText("FR 1")).toBeNull();
    expect(t.callsOf("catalog_open")).toEqual([{ profileId: "p1" }, { profileId: "p1" }]);
  });
});
