// The one place where commands leave the page and events come in.
import { readList, type RowMaker } from "./lists";
import type { EventHandler, Transport } from "./transport";

let transport: Transport | null = null;

export function setTransport(t: Transport): void {
  transport = t;
}

function current(): Transport {
  if (!transport) throw new Error("transport non choisi");
  return transport;
}

// Busy counter: calls that have lasted over 300 ms and have not ended yet.
let busy = 0;
const busyListeners = new Set<(n: number) => void>();

export const BUSY_DELAY_MS = 300;

function setBusy(delta: number) {
  busy += delta;
  for (const l of [...busyListeners]) l(busy);
}

export function busyCount(): number {
  return busy;
}

export function onBusy(l: (n: number) => void): () => void {
  busyListeners.add(l);
  return () => {
    busyListeners.delete(l);
  };
}

async function counted<T>(args: Record<string, unknown>, send: (t: Transport, clean: Record<string, unknown>) => Promise<T>): Promise<T> {
  let counted = false;
  const timer = setTimeout(() => {
    counted = true;
    setBusy(1);
  }, BUSY_DELAY_MS);
  // Undefined members are left out, as JSON serialisation does.
  const clean: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) clean[k] = v;
  try {
    return await send(current(), clean);
  } finally {
    clearTimeout(timer);
    if (counted) setBusy(-1);
  }
}

export function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return counted(args, async (t, clean) => (await t.invoke(cmd, clean)) as T);
}

/** A list command: its rows read a slice at a time (see lists.ts), the call busy until then. */
export function callList<T = unknown>(cmd: string, args: Record<string, unknown>, maker: RowMaker): Promise<T> {
  return counted(args, async (t, clean) => readList<T>(await t.invokeRaw(cmd, clean), maker));
}

export function listen(event: string, handler: EventHandler): Promise<() => void> {
  return current().listen(event, handler);
}

export function appVersion(): Promise<string> {
  return current().version();
}

/** Thumbnail address; the profile id is encoded, the image id is not. */
export function thumbUrl(profileId: string, imageId: number): string {
  return current().thumbAddress(encodeURIComponent(profileId) + "/" + String(imageId));
}

/** The UTC calendar date N days back, as YYYY-MM-DD. */
export function pastDate(days: number): string {
  return new Date(Date.now() - days * 86_400_000).toISOString().slice(0, 10);
}

export interface GridColumn {
  id: string;
  width?: number;
  hidden?: boolean;
}

/** Moves a visible column; hidden columns keep their places. */
export function moveColumn<C extends GridColumn>(cols: C[], from: number, to: number): C[] {
  const visible = cols.filter((c) => !c.hidden);
  if (from < 0 || to < 0 || from >= visible.length || to >= visible.length || from === to) return cols;
  const moved = visible.slice();
  const [col] = moved.splice(from, 1);
  moved.splice(to, 0, col);
  let next = 0;
  return cols.map((c) => (c.hidden ? c : moved[next++]));
}
