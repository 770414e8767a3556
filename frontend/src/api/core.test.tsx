import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BusyIndicator } from "../ui/BusyIndicator";
import { busyCount, call, moveColumn, pastDate, setTransport, thumbUrl } from "./core";
import { MockTransport } from "./transport";

function delayed(ms: number) {
  return () => new Promise((resolve) => setTimeout(() => resolve("fait"), ms));
}

describe("busy counter", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ignores a call of 250 ms and counts one of 400 ms from 300 ms until it ends", async () => {
    setTransport(new MockTransport({ quick: delayed(250), slow: delayed(400) }));
    render(<BusyIndicator />);
    const quick = call("quick");
    await act(() => vi.advanceTimersByTimeAsync(250));
    await expect(quick).resolves.toBe("fait");
    expect(busyCount()).toBe(0);
    expect(screen.queryByRole("status")).toBeNull();

    const slow = call("slow");
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(busyCount()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(busyCount()).toBe(1);
    expect(screen.getByRole("status").textContent).toBe("Chargement…");
    await act(() => vi.advanceTimersByTimeAsync(100));
    await expect(slow).resolves.toBe("fait");
    expect(busyCount()).toBe(0);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("counts overlapping slow calls and releases the count of a rejected call", async () => {
    const t = new MockTransport({
      a: delayed(500),
      b: () => new Promise((_, reject) => setTimeout(() => reject({ kind: "Server", detail: "x" }), 800)),
    });
    setTransport(t);
    render(<BusyIndicator />);
    const a = call("a");
    const b = call("b").catch((e) => e);
    await act(() => vi.advanceTimersByTimeAsync(350));
    expect(screen.getByRole("status").textContent).toBe("Chargement… (2)");
    await act(() => vi.advanceTimersByTimeAsync(200));
    await a;
    expect(screen.getByRole("status").textContent).toBe("Chargement…");
    await act(() => vi.advanceTimersByTimeAsync(300));
    expect(await b).toEqual({ kind: "Server", detail: "x" });
    expect(busyCount()).toBe(0);
  });
});

describe("command call", () => {
  it("sends an empty object without arguments and leaves undefined members out", async () => {
    const t = new MockTransport({ x: () => null });
    setTransport(t);
    await call("x");
    await call("x", { a: undefined, b: null, c: 0 });
    expect(t.callsOf("x")).toEqual([{}, { b: null, c: 0 }]);
  });

  it("hands the rejection on unchanged", async () => {
    const err = { kind: "Conflict", detail: 3 };
    setTransport(new MockTransport({ x: () => Promise.reject(err) }));
    await expect(call("x")).rejects.toBe(err);
  });
});

describe("small helpers", () => {
  it("builds thumbnail addresses with an encoded profile id", () => {
    setTransport(new MockTransport());
    expect(thumbUrl("p1", 42)).toBe("vrk-thumb://localhost/p1/42");
    expect(thumbUrl("a b/c", 7)).toBe("vrk-thumb://localhost/a%20b%2Fc/7");
    expect(thumbUrl("é!~*'()-_.", 1)).toBe("vrk-thumb://localhost/%C3%A9!~*'()-_./1");
  });

  it("takes the past date from the UTC calendar", () => {
    vi.useFakeTimers();
    // 00:30 in Paris on 1 April is still 31 March in UTC.
    vi.setSystemTime(new Date("2026-03-31T22:30:00Z"));
    expect(pastDate(0)).toBe("2026-03-31");
    expect(pastDate(90)).toBe("2025-12-31");
    vi.useRealTimers();
  });

  const cols = [
    { id: "a" },
    { id: "h1", hidden: true },
    { id: "b" },
    { id: "c" },
    { id: "h2", hidden: true },
  ];
  it.each([
    [0, 2, ["b", "h1", "c", "a", "h2"]],
    [2, 0, ["c", "h1", "a", "b", "h2"]],
    [1, 1, ["a", "h1", "b", "c", "h2"]],
    [0, 3, ["a", "h1", "b", "c", "h2"]],
    [-1, 0, ["a", "h1", "b", "c", "h2"]],
  ])("moves visible column %i to %i, hidden ones stay", (from, to, ids) => {
    const moved = moveColumn(cols, from, to);
    expect(moved.map((c) => c.id)).toEqual(ids);
    if (from === to || to >= 3 || from < 0) expect(moved).toBe(cols);
  });
});
