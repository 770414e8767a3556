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
