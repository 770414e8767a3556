// The long lists (`customers_list`, `orders_list`) come as their rows' member names once
// ("columns") and each row as an array of values, one row per line of the answer's text.
// They are read here a slice of rows at a time, the page free to draw and take keys between
// slices, into the same objects as one JSON object per row would give.
import { unreadable, unwrap } from "./transport";

/** Rows read in one go: a slice of the longest lists stays well under a frame's budget. */
export const SLICE_ROWS = 4000;

export interface RowsAnswer {
  columns: string[];
  rows: unknown[][];
}

/** A task boundary: input and drawing may run before the next slice. */
export function pause(): Promise<void> {
  const g = globalThis as { scheduler?: { yield?: () => Promise<void> } };
  if (typeof g.scheduler?.yield === "function") return g.scheduler.yield();
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

function isRowsAnswer(v: unknown): v is RowsAnswer & Record<string, unknown> {
  if (!v || typeof v !== "object") return false;
  const a = v as Partial<RowsAnswer>;
  return Array.isArray(a.columns) && a.columns.every((c) => typeof c === "string") && Array.isArray(a.rows);
}

/** Each row as an object of the columns, appended to `out`; a row of another length is refused. */
function addObjects(out: Record<string, unknown>[], columns: string[], rows: unknown[]): void {
  const n = columns.length;
  for (const row of rows) {
    if (!Array.isArray(row) || row.length !== n) throw unreadable();
    const o: Record<string, unknown> = {};
    for (let k = 0; k < n; k++) o[columns[k]] = row[k];
    out.push(o);
  }
}

/**
 * The list answer of a reply (the envelope's text, or its value), its rows as objects under
 * `items` beside the answer's other members. An error envelope rejects with its error.
 */
export async function readList<T>(reply: unknown): Promise<T> {
  const text = typeof reply === "string" ? reply : null;
  // Only the rows break lines: the text less them is the answer with no row.
  const first = text === null ? -1 : text.indexOf("\n");
  const last = text === null ? -1 : text.lastIndexOf("\n");
  const head = unwrap(first < 0 ? reply : text!.slice(0, first) + text!.slice(last + 1));
  if (!isRowsAnswer(head)) throw unreadable();
  const { columns, rows, ...rest } = head;
  const items: Record<string, unknown>[] = [];
  if (first >= 0 && rows.length > 0) throw unreadable();
  if (first < 0) {
    for (let i = 0; i < rows.length; i += SLICE_ROWS) {
      if (i > 0) await pause();
      addObjects(items, columns, rows.slice(i, i + SLICE_ROWS));
    }
  } else {
    // Lines "[…]," end a row with a comma but the last, "[…]", which ends at `last`.
    for (let at = first + 1; at < last; ) {
      let end = at;
      for (let n = 0; n < SLICE_ROWS && end < last; n++) {
        const nl = text!.indexOf("\n", end);
        end = nl < 0 || nl >= last ? last : nl + 1;
      }
      const piece = end === last ? text!.slice(at, last) : text!.slice(at, end - 2);
      let slice: unknown[];
      try {
        slice = JSON.parse("[" + piece + "]") as unknown[];
      } catch {
        throw unreadable();
      }
      addObjects(items, columns, slice);
      at = end;
      if (end < last) await pause();
    }
  }
  return { items, ...rest } as T;
}
