import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cmd } from "./commands";
import { setTransport } from "./core";
import { MockTransport } from "./transport";
import { useAction } from "./useAction";

let t: MockTransport;
beforeEach(() => {
  vi.useFakeTimers();
  t = new MockTransport({ report_error: () => null });
  setTransport(t);
});
afterEach(() => vi.useRealTimers());

describe("action hook", () => {
  it("drops a second run while the first is in flight, and marks slow at 300 ms", async () => {
    let release!: (v: string) => void;
    let starts = 0;
    const op = () => {
      starts++;
      return new Promise<string>((r) => (release = r));
    };
    const { result } = renderHook(() => useAction(op));
    let first!: Promise<string | undefined>;
    act(() => {
      first = result.current.run();
    });
    expect(result.current.running).toBe(true);
    let second: string | undefined = "pas appelé";
    await act(async () => {
      second = await result.current.run();
    });
    expect(second).toBeUndefined();
    expect(starts).toBe(1);
    expect(result.current.slow).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(result.current.slow).toBe(true);
    await act(async () => {
      release("ok");
      expect(await first).toBe("ok");
    });
    expect(result.current.running).toBe(false);
    expect(result.current.slow).toBe(false);
  });

  it("turns a failure into its text, reports Server failures under the wrapper's name, and clears it", async () => {
    t.handlers.bulk_apply = () => Promise.reject({ kind: "Server", detail: "HTTP 500" });
    t.handlers.catalog_open = () => Promise.reject({ kind: "Validation", detail: "profil introuvable" });
    const { result } = renderHook(() => ({ apply: useAction(cmd.bulkApply), open: useAction(cmd.catalogOpen) }));
    await act(async () => {
      expect(await result.current.apply.run(5)).toBeUndefined();
      expect(await result.current.open.run("p9")).toBeUndefined();
    });
    expect(result.current.apply.error).toBe("Erreur de la boutique : HTTP 500");
    expect(result.current.open.error).toBe("Données invalides : profil introuvable");
    expect(t.callsOf("report_error")).toEqual([
      { kind: "Server", message: "Erreur de la boutique : HTTP 500", source: "bulkApply" },
    ]);
    act(() => result.current.apply.clearError());
    expect(result.current.apply.error).toBeNull();
  });

  it("reports a script error with its stack, and an anonymous operation as action", async () => {
    const { result } = renderHook(() =>
      useAction(
        [
          async () => {
            throw new RangeError("trop loin");
          },
        ][0],
      ),
    );
    await act(async () => {
      await result.current.run();
    });
    expect(result.current.error).toBe("RangeError: trop loin");
    const [r] = t.callsOf("report_error");
    expect(r.kind).toBe("Unexpected");
    expect(r.source).toBe("action");
    expect(String(r.message)).toMatch(/^trop loin\nRangeError: trop loin/);
  });
});
