// The two ways the page reaches the native side, picked once at start, plus the
// in-memory double the unit tests install.

export type EventHandler = (event: { payload: unknown }) => void;

export interface Transport {
  /** Resolves with the command's value, rejects with the error as received. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /**
   * The reply as it comes (the envelope's text, its text in pieces as they arrive, or its
   * value), for a reading of its own.
   */
  invokeRaw(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
  version(): Promise<string>;
  /** Address of a thumbnail, given "{encoded profile id}/{image id}". */
  thumbAddress(path: string): string;
}

type Envelope = { ok?: unknown; err?: unknown };

export const unreadable = () => "réponse du programme illisible";

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    throw unreadable();
  }
}

/** The value of an envelope (its text or its value); its error is thrown as received. */
export function unwrap(reply: unknown): unknown {
  const env = (typeof reply === "string" ? parsed(reply) : reply) as Envelope | null;
  if (env && typeof env === "object" && "err" in env) throw env.err;
  if (env && typeof env === "object" && "ok" in env) return env.ok;
  throw unreadable();
}

/** Listeners by event name, shared by both transports' event dispatch. */
class Listeners {
  private map = new Map<string, Set<EventHandler>>();
  add(name: string, h: EventHandler): () => void {
    let set = this.map.get(name);
    if (!set) this.map.set(name, (set = new Set()));
    set.add(h);
    return () => {
      set.delete(h);
    };
  }
  count(name: string): number {
    return this.map.get(name)?.size ?? 0;
  }
  emit(name: string, payload: unknown): void {
    for (const h of [...(this.map.get(name) ?? [])]) {
      try {
        h({ payload });
      } catch (e) {
        // One failing handler must not starve the others.
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

interface KelvaroGlobal {
  version?: string;
  transport?: string;
  emit?: (name: string, payload: unknown) => void;
  listeners?: Record<string, unknown>;
}

interface WebkitHandler {
  postMessage(msg: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __kelvaro?: KelvaroGlobal;
    webkit?: { messageHandlers?: { kelvaro?: WebkitHandler } };
  }
}

export function windowTransport(handler: WebkitHandler): Transport {
  const listeners = new Listeners();
  const g: KelvaroGlobal = (window.__kelvaro ??= {});
  // The native side evaluates __kelvaro.emit(name, payload); route it here.
  g.emit = (name, payload) => listeners.emit(name, payload);
  return {
    async invoke(cmd, args) {
      return unwrap(await handler.postMessage({ cmd, args }));
    },
    invokeRaw(cmd, args) {
      return handler.postMessage({ cmd, args });
    },
    async listen(name, h) {
      return listeners.add(name, h);
    },
    async version() {
      const v = window.__kelvaro?.version;
      if (typeof v !== "string") throw "version du programme inconnue";
      return v;
    },
    thumbAddress(path) {
      return (navigator.userAgent.includes("Windows") ? "http://vrk-thumb.localhost/" : "vrk-thumb://localhost/") + path;
    },
  };
}

const TOKEN_KEY = "kelvaro-token";

/** The bridge token: from the address on first load, then from the session. */
export function serveToken(): string {
  const fromUrl = new URLSearchParams(window.location.search).get("token");
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl);
    return fromUrl;
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? "";
}

/**
 * The body's text decoded piece by piece as it arrives: a list of many megabytes is not
 * decoded in one task when its last byte comes, and can be read while the rest travels.
 */
async function* bodyPieces(res: Response): AsyncIterable<string> {
  const reader = res.body?.getReader();
  if (!reader) {
    yield await res.text();
    return;
  }
  const decoder = new TextDecoder();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    const piece = decoder.decode(value, { stream: true });
    if (piece) yield piece;
  }
  const end = decoder.decode();
  if (end) yield end;
}

async function bodyText(res: Response): Promise<string> {
  const parts: string[] = [];
  for await (const piece of bodyPieces(res)) parts.push(piece);
  return parts.join("");
}

export function serveTransport(token: string): Transport {
  const listeners = new Listeners();
  let source: EventSource | null = null;
  const attached = new Set<string>();
  const q = "token=" + encodeURIComponent(token);
  const headers = { "Content-Type": "application/json", "X-Kelvaro-Token": token };
  function attach(name: string) {
    source ??= new EventSource("/events?" + q);
    if (attached.has(name)) return;
    attached.add(name);
    source.addEventListener(name, (ev) => {
      let payload: unknown = null;
      try {
        payload = JSON.parse((ev as MessageEvent).data);
      } catch {
        return;
      }
      listeners.emit(name, payload);
    });
  }
  async function post(cmd: string, args: Record<string, unknown>): Promise<Response> {
    const res = await fetch("/ipc/" + encodeURIComponent(cmd), {
      method: "POST",
      headers,
      body: JSON.stringify(args),
    });
    if (!res.ok) throw "pont local : HTTP " + res.status;
    return res;
  }
  return {
    async invoke(cmd, args) {
      return unwrap(await bodyText(await post(cmd, args)));
    },
    async invokeRaw(cmd, args) {
      return { pieces: bodyPieces(await post(cmd, args)) };
    },
    async listen(name, h) {
      attach(name);
      return listeners.add(name, h);
    },
    async version() {
      const res = await fetch("/version", { headers });
      if (!res.ok) throw "pont local : HTTP " + res.status;
      const body = (await res.json()) as { version?: unknown };
      if (typeof body.version !== "string") throw "version du programme inconnue";
      return body.version;
    },
    thumbAddress(path) {
      // Image elements cannot send the header.
      return "/vrk-thumb/" + path + "?" + q;
    },
  };
}

export type MockHandler = (args: Record<string, unknown>) => unknown;

/** In-memory double: handlers per command; an unknown command rejects naming it. */
export class MockTransport implements Transport {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers: Record<string, MockHandler> = {};
  versionText = "0.3.7";
  private listeners = new Listeners();
  constructor(handlers: Record<string, MockHandler> = {}) {
    this.handlers = handlers;
  }
  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const h = this.handlers[cmd];
    if (!h) throw cmd + " : pas encore disponible";
    return await h(args);
  }
  /** The envelope of `invoke`'s value; its rejection as it is. */
  async invokeRaw(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return { ok: await this.invoke(cmd, args) };
  }
  async listen(name: string, h: EventHandler): Promise<() => void> {
    return this.listeners.add(name, h);
  }
  async version(): Promise<string> {
    return this.versionText;
  }
  thumbAddress(path: string): string {
    return "vrk-thumb://localhost/" + path;
  }
  emit(name: string, payload: unknown): void {
    this.listeners.emit(name, payload);
  }
  listenerCount(name: string): number {
    return this.listeners.count(name);
  }
  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
}

export function detectTransport(): Transport {
  const h = window.webkit?.messageHandlers?.kelvaro;
  return h ? windowTransport(h) : serveTransport(serveToken());
}
