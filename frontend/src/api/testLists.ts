// A list command's answer for the screens' tests, from the objects a screen reads: every
// member name met once under "columns", each row as its values in that order.
export function listAnswer(listing: object) {
  const { items = [], ...rest } = listing as { items?: readonly object[] };
  const columns = [...new Set(items.flatMap((o) => Object.keys(o)))];
  const rows = items.map((o) => columns.map((c) => (o as Record<string, unknown>)[c] ?? null));
  return { columns, rows, ...rest };
}
