import { afterEach, describe, expect, it, vi } from "vitest";
import { detectTransport, serveToken, serveTransport, windowTransport } from "./transport";

/** The text of a reply given in pieces. */
async function joined(reply: Promise<unknown>): Promise<string> {
  const parts: string[] = [];
  for await (const piece of ((await reply) as { pieces: AsyncIterable<string> }).pieces) parts.push(piece);
  return parts.join("");
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  delete window.__kelvaro;
  delete window.webkit;
  sessionStorage.clear();
});

describe("window transport", () => {
  it("turns the reply envelope into an answer or a rejection", async () => {
    const replies: unknown[] = [{ ok: [1, 2] }, { err: { kind: "Auth", detail: "clé refusée" } }, '{"ok":null}', {
      err: "invalid args `x` for command `y`",
    }];
    const posted: unknown[] = [];
    const t = windowTransport({ postMessage: async (m) => (posted.push(m), replies.shift()) });
    await expect(t.invoke("list_profiles", {})).resolves.toEqual([1, 2]);
    await expect(t.invoke("catalog_open", { profileId: "p1" })).rejects.toEqual({ kind: "Auth", detail: "clé refusée" });
    await expect(t.invoke("prefs_get", {})).resolves.toBeNull();
    await expect(t.invoke("y", {})).rejects.toBe("invalid args `x` for command `y`");
    expect(posted[1]).toEqual({ cmd: "catalog_open", args: { profileId: "p1" } });
    // A list reads the reply itself; a text that is no envelope is named as such.
    const raw = windowTransport({ postMessage: async () => '{"ok":{"columns":[],"rows":[]}}' });
    await expect(raw.invokeRaw("orders_list", {})).resolves.toBe('{"ok":{"columns":[],"rows":[]}}');
    const broken = windowTransport({ postMessage: async () => '{"ok":' });
    await expect(broken.invoke("orders_list", {})).rejects.toBe("réponse du programme illisible");
  });

  it("receives the native side's emit calls and reads the injected version", async () => {
    window.__kelvaro = { version: "0.3.7", transport: "window", listeners: {}, emit() {} };
    const t = windowTransport({ postMessage: async () => ({ ok: null }) });
    const got: unknown[] = [];
    const off = await t.listen("sync-progress", (e) => got.push(e.payload));
    window.__kelvaro.emit!("sync-progress", { done: 1, total: 2 });
    window.__kelvaro.emit!("activity", []);
    off();
    window.__kelvaro.emit!("sync-progress", { done: 2, total: 2 });
    expect(got).toEqual([{ done: 1, total: 2 }]);
    await expect(t.version()).resolves.toBe("0.3.7");
    expect(t.thumbAddress("p1/42")).toBe("vrk-thumb://localhost/p1/42");
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Windows NT 10.0)");
    expect(t.thumbAddress("p1/42")).toBe("http://vrk-thumb.localhost/p1/42");
  });

  it("is chosen when the message handler exists", () => {
    window.webkit = { messageHandlers: { kelvaro: { postMessage: async () => ({ ok: 1 }) } } };
    expect(detectTransport().thumbAddress("p/1")).toBe("vrk-thumb://localhost/p/1");
  });
});

describe("serve transport", () => {
  it("keeps the token of the address and sends it with every call", async () => {
    window.history.replaceState(null, "", "/?token=abc123");
    expect(serveToken()).toBe("abc123");
    window.history.replaceState(null, "", "/");
    expect(serveToken()).toBe("abc123");

    const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
      if (url === "/version") return new Response('{"version":"0.3.7"}');
      if (url === "/ipc/refused") return new Response("", { status: 401 });
      if (url === "/ipc/customers_list") {
        // A body in pieces that cut a character in two.
        const bytes = new TextEncoder().encode('{"ok":"Hélène"}');
        const cut = bytes.indexOf(0xc3) + 1;
        const body = new ReadableStream({
          start(c) {
            c.enqueue(bytes.slice(0, cut));
            c.enqueue(bytes.slice(cut));
            c.close();
          },
        });
        return new Response(body);
      }
      return new Response(JSON.stringify({ ok: { echo: JSON.parse(String(init?.body)) } }));
    });
    vi.stubGlobal("fetch", fetchMock);
    const t = serveTransport("abc123");
    await expect(t.invoke("catalog_sync", { full: true })).resolves.toEqual({ echo: { full: true } });
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("/ipc/catalog_sync");
    expect(init?.method).toBe("POST");
    expect((init?.headers as Record<string, string>)["X-Kelvaro-Token"]).toBe("abc123");
    await expect(t.invoke("refused", {})).rejects.toBe("pont local : HTTP 401");
    await expect(joined(t.invokeRaw("orders_list", { since: null }))).resolves.toBe('{"ok":{"echo":{"since":null}}}');
    await expect(t.invokeRaw("refused", {})).rejects.toBe("pont local : HTTP 401");
    await expect(joined(t.invokeRaw("customers_list", {}))).resolves.toBe('{"ok":"Hélène"}');
    await expect(t.version()).resolves.toBe("0.3.7");
    expect(t.thumbAddress("p%201/42")).toBe("/vrk-thumb/p%201/42?token=abc123");
  });

  it("delivers server-sent events by name from one stream", async () => {
    const sources: { url: string; handlers: Record<string, (e: MessageEvent) => void> }[] = [];
    class FakeSource {
      handlers: Record<string, (e: MessageEvent) => void> = {};
      constructor(public url: string) {
        sources.push(this);
      }
      addEventListener(name: string, h: (e: MessageEvent) => void) {
        this.handlers[name] = h;
      }
    }
    vi.stubGlobal("EventSource", FakeSource);
    const t = serveTransport("tok en");
    const got: unknown[] = [];
    await t.listen("activity", (e) => got.push(e.payload));
    await t.listen("update-available", (e) => got.push(e.payload));
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe("/events?token=tok%20en");
    sources[0].handlers["activity"](new MessageEvent("activity", { data: "[]" }));
    sources[0].handlers["update-available"](new MessageEvent("update-available", { data: '{"version":"0.4.0"}' }));
    expect(got).toEqual([[], { version: "0.4.0" }]);
  });
});
