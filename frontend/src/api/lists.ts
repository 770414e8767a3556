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

/**
 * The list answer of a reply (the envelope's text, or its value), its rows as objects under
 * `items` beside the answer's other members. An error envelope rejects with its error.
 */
export async function readList<T>(reply: unknown, maker?: RowMaker): Promise<T> {
  const text = typeof reply === "string" ? reply : null;
  // Only the rows break lines: the text less them is the answer with no row.
  const first = text === null ? -1 : text.indexOf("\n");
  const last = text === null ? -1 : text.lastIndexOf("\n");
  const head = unwrap(first < 0 ? reply : text!.slice(0, first) + text!.slice(last + 1));
  if (!isRowsAnswer(head)) throw unreadable();
  const { columns, rows, ...rest } = head;
  const at = (name: string) => {
    const i = columns.indexOf(name);
    if (i < 0) throw unreadable();
    return i;
  };
  // Made at the first row: an answer with no row needs no columns.
  let made: ((row: unknown[]) => object) | null = null;
  const make = (row: unknown[]) => (made ??= maker ? maker(at) : anyRow(columns))(row);
  const width = columns.length;
  const items: object[] = [];
  if (first >= 0 && rows.length > 0) throw unreadable();
  if (first < 0) {
    for (let i = 0; i < rows.length; i += SLICE_ROWS) {
      if (i > 0) await pause();
      addObjects(items, width, make, rows.slice(i, i + SLICE_ROWS));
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
      addObjects(items, width, make, slice);
      at = end;
      if (end < last) await pause();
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
