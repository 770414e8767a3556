import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "./api/core";
import { MockTransport } from "./api/transport";
import { DEFAULT_PREFS, loadPrefs, resetPrefs, savePrefs, shippedState, useShopPrefs } from "./prefs";

let t: MockTransport;
beforeEach(() => {
  t = new MockTransport();
  setTransport(t);
  resetPrefs();
});

describe("shop preferences store", () => {
  it.each([
    ["nothing stored", null, { staleHours: 4, prepareStateId: null, shippedStateId: null }],
    ["only staleHours", '{"staleHours":12}', { staleHours: 12, prepareStateId: null, shippedStateId: null }],
    ["unknown member kept", '{"shippedStateId":5,"x":[1]}', { staleHours: 4, prepareStateId: null, shippedStateId: 5, x: [1] }],
    ["not JSON", "{staleHours", DEFAULT_PREFS],
    ["not an object", "[1,2]", DEFAULT_PREFS],
  ])("%s", async (_, stored, expected) => {
    t.handlers.prefs_get = () => stored;
    expect(await loadPrefs()).toEqual(expected);
  });

  it("falls back to the defaults when the command fails, and caches them", async () => {
    t.handlers.prefs_get = () => Promise.reject({ kind: "Validation", detail: "aucune boutique ouverte" });
    expect(await loadPrefs()).toEqual(DEFAULT_PREFS);
    t.handlers.prefs_get = () => '{"staleHours":9}';
    expect((await loadPrefs()).staleHours).toBe(4);
    expect(t.callsOf("prefs_get")).toHaveLength(1);
  });

  function Show({ tag }: { tag: string }) {
    const p = useShopPrefs();
    return <span data-testid={tag}>{p.staleHours}</span>;
  }

  it("hands a save to every mounted consumer; a failed save changes nothing", async () => {
    t.handlers.prefs_get = () => '{"staleHours":6}';
    t.handlers.prefs_set = () => null;
    render(
      <>
        <Show tag="a" />
        <Show tag="b" />
      </>,
    );
    await screen.findByText("6", { selector: "[data-testid=a]" });
    await act(() => savePrefs({ ...DEFAULT_PREFS, staleHours: 10 }));
    expect(screen.getByTestId("a").textContent).toBe("10");
    expect(screen.getByTestId("b").textContent).toBe("10");
    expect(t.callsOf("prefs_set")).toEqual([{ prefs: '{"staleHours":10,"prepareStateId":null,"shippedStateId":null}' }]);
    t.handlers.prefs_set = () => Promise.reject({ kind: "Server", detail: "journal : disque plein" });
    await expect(savePrefs({ ...DEFAULT_PREFS, staleHours: 20 })).rejects.toEqual({
      kind: "Server",
      detail: "journal : disque plein",
    });
    expect(screen.getByTestId("a").textContent).toBe("10");
  });

  it("gives mounted consumers the next shop's preferences after a reset", async () => {
    t.handlers.prefs_get = () => '{"staleHours":6}';
    render(<Show tag="a" />);
    await screen.findByText("6");
    t.handlers.prefs_get = () => '{"staleHours":48}';
    act(() => resetPrefs());
    await screen.findByText("48");
  });

  const states = [
    { id: 1, shipped: false, delivery: false },
    { id: 2, shipped: true, delivery: true },
    { id: 3, shipped: true, delivery: false },
  ];
  it.each([
    ["the chosen state", 2, states, 2],
    ["a vanished choice falls back to automatic", 99, states, 3],
    ["shipped and not delivery before a delivery state", null, states, 3],
    ["only a delivery state is shipped", null, states.slice(0, 2), 2],
    ["no shipped state", null, states.slice(0, 1), null],
  ])("shipped state: %s", (_, chosen, list, id) => {
    expect(shippedState(list, { ...DEFAULT_PREFS, shippedStateId: chosen })?.id ?? null).toBe(id);
  });
});
