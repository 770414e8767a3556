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

/**
 * Makes the row objects of one list, given where each member sits among the columns (an
 * absent member is refused). A maker writing its object literally builds rows several
 * times faster than one setting members by name in a loop.
 */
export type RowMaker = (at: (name: string) => number) => (row: unknown[]) => object;

/** Every column as a member, for a list with no maker of its own. */
const anyRow = (columns: string[]) => (row: unknown[]) => {
  const o: Record<string, unknown> = {};
  for (let k = 0; k < columns.length; k++) o[columns[k]] = row[k];
  return o;
};

/** Each row made into an object, appended to `out`; a row of another length is refused. */
function addObjects(out: object[], width: number, make: (row: unknown[]) => object, rows: unknown[]): void {
  for (const row of rows) {
    if (!Array.isArray(row) || row.length !== width) throw unreadable();
    out.push(make(row));
  }
}

/** A reply's text in pieces as they arrive (cut anywhere, even inside a value). */
export interface TextPieces {
  pieces: AsyncIterable<string>;
}

function isPieces(v: unknown): v is TextPieces {
  return !!v && typeof v === "object" && "pieces" in v && typeof (v as TextPieces).pieces?.[Symbol.asyncIterator] === "function";
}

async function* onePiece(text: string): AsyncIterable<string> {
  yield text;
}

/**
 * The list answer of a reply (the envelope's text, its pieces as they come, or its value),
 * its rows as objects under `items` beside the answer's other members. An error envelope
 * rejects with its error.
 */
export async function readList<T>(reply: unknown, maker?: RowMaker): Promise<T> {
  if (typeof reply !== "string" && !isPieces(reply)) return readValue<T>(reply, maker);
  const pieces = typeof reply === "string" ? onePiece(reply) : reply.pieces;
  // The text reads "{head}\n[row],\n…[row]\n]{tail}": only the rows break lines, and the
  // head and tail together are the answer with no row. With no row, no line breaks.
  let head: string | null = null;
  let make: ((row: unknown[]) => object) | null = null;
  let width = 0;
  let pending = "";
  let tail = null as string | null;
  const items: object[] = [];
  // Rows read since the last pause: pieces already received come without a task between
  // them, so the pauses are counted in rows, not in pieces.
  let unpaused = 0;
  // The complete lines of `pending`, a slice of rows at a time, up to the rows' end.
  const rowsOf = async (last: boolean) => {
    let at = 0;
    for (;;) {
      if (pending.startsWith("]", at)) {
        tail = pending.slice(at);
        pending = "";
        return;
      }
      let end = at;
      let n = 0;
      for (; n < SLICE_ROWS - unpaused; n++) {
        const nl = pending.indexOf("\n", end);
        if (nl < 0) break;
        end = nl + 1;
      }
      if (end === at) {
        if (last && at < pending.length) throw unreadable();
        pending = pending.slice(at);
        return;
      }
      // Each line a row followed by "," but the last row's, whose next line is "]".
      const cut = pending.charCodeAt(end - 2) === 44 ? end - 2 : end - 1;
      let slice: unknown[];
      try {
        slice = JSON.parse("[" + pending.slice(at, cut) + "]") as unknown[];
      } catch {
        throw unreadable();
      }
      if (!make) {
        const columns = headColumns(head!);
        const at = (name: string) => {
          const i = columns.indexOf(name);
          if (i < 0) throw unreadable();
          return i;
        };
        make = maker ? maker(at) : anyRow(columns);
        width = columns.length;
      }
      addObjects(items, width, make, slice);
      at = end;
      unpaused += n;
      if (unpaused >= SLICE_ROWS) {
        await pause();
        unpaused = 0;
      }
    }
  };
  for await (const piece of pieces) {
    if (tail !== null) {
      tail += piece;
      continue;
    }
    pending += piece;
    if (head === null) {
      const nl = pending.indexOf("\n");
      if (nl < 0) continue;
      head = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
    }
    await rowsOf(false);
  }
  if (head === null) return readValue<T>(pending, maker);
  if (tail === null) await rowsOf(true);
  if (tail === null) throw unreadable();
  const answer = unwrap(head + tail);
  if (!isRowsAnswer(answer) || answer.rows.length > 0) throw unreadable();
  const { columns, rows: _none, ...rest } = answer;
  if (items.length > 0 && columns.length !== width) throw unreadable();
  return { items, ...rest } as T;
}

/** The columns of an answer's head, "{"ok":{"columns":[…],"rows":[", before its rows. */
function headColumns(head: string): string[] {
  let v: unknown;
  try {
    v = JSON.parse(head + "]}}");
  } catch {
    throw unreadable();
  }
  const ok = (v as { ok?: unknown } | null)?.ok;
  if (!isRowsAnswer(ok)) throw unreadable();
  return ok.columns;
}

/** An answer already parsed (or a text with no row): its rows made a slice at a time. */
async function readValue<T>(reply: unknown, maker?: RowMaker): Promise<T> {
  const head = unwrap(reply);
  if (!isRowsAnswer(head)) throw unreadable();
  const { columns, rows, ...rest } = head;
  const at = (name: string) => {
    const i = columns.indexOf(name);
    if (i < 0) throw unreadable();
    return i;
  };
  const items: object[] = [];
  if (rows.length > 0) {
    const make = maker ? maker(at) : anyRow(columns);
    for (let i = 0; i < rows.length; i += SLICE_ROWS) {
      if (i > 0) await pause();
      addObjects(items, columns.length, make, rows.slice(i, i + SLICE_ROWS));
    }
  }
  return { items, ...rest } as T;
}

/** The rows of `orders_list`. */
export const orderRow: RowMaker = (at) => {
  const [id, reference, customerId, date, stateId, totalPaid, payment, carrierId] = [
    at("id"), at("reference"), at("customerId"), at("date"), at("stateId"), at("totalPaid"), at("payment"), at("carrierId"),
  ];
  const [firstname, lastname, email, country, tracking, items, hasInvoice, hasDelivery, lockedBy] = [
    at("firstname"), at("lastname"), at("email"), at("country"), at("tracking"), at("items"), at("hasInvoice"), at("hasDelivery"), at("lockedBy"),
  ];
  return (r) => ({
    id: r[id],
    reference: r[reference],
    customerId: r[customerId],
    date: r[date],
    stateId: r[stateId],
    totalPaid: r[totalPaid],
    payment: r[payment],
    carrierId: r[carrierId],
    firstname: r[firstname],
    lastname: r[lastname],
    email: r[email],
    country: r[country],
    tracking: r[tracking],
    items: r[items],
    hasInvoice: r[hasInvoice],
    hasDelivery: r[hasDelivery],
    lockedBy: r[lockedBy],
  });
};

/** The rows of `customers_list`. */
export const customerRow: RowMaker = (at) => {
  const [id, firstname, lastname, email, company, active, guest] = [
    at("id"), at("firstname"), at("lastname"), at("email"), at("company"), at("active"), at("guest"),
  ];
  const [newsletter, defaultGroupId, groupIds, orders, spent, lastOrder, since] = [
    at("newsletter"), at("defaultGroupId"), at("groupIds"), at("orders"), at("spent"), at("lastOrder"), at("since"),
  ];
  return (r) => ({
    id: r[id],
    firstname: r[firstname],
    lastname: r[lastname],
    email: r[email],
    company: r[company],
    active: r[active],
    guest: r[guest],
    newsletter: r[newsletter],
    defaultGroupId: r[defaultGroupId],
    groupIds: r[groupIds],
    orders: r[orders],
    spent: r[spent],
    lastOrder: r[lastOrder],
    since: r[since],
  });
};
