// Orders and articles in walking order of the shelves: locations compared with the French
// collation, what has no location after everything that has one.

const FRENCH = new Intl.Collator("fr");

/** The order of two locations; an empty one comes after any other. */
export function compareLocations(a: string, b: string): number {
  if (a === "" || b === "") return Number(a === "") - Number(b === "");
  return FRENCH.compare(a, b);
}

/** Each order's smallest non-empty location among its lines, by plain text comparison. */
export function firstLocations(lines: { orderId: number; location: string }[]): Map<number, string> {
  const first = new Map<number, string>();
  for (const l of lines) {
    if (l.location === "") continue;
    const known = first.get(l.orderId);
    if (known === undefined || l.location < known) first.set(l.orderId, l.location);
  }
  return first;
}

/** The order ids by their first location, then by number. */
export function byLocation(ids: number[], lines: { orderId: number; location: string }[]): number[] {
  const first = firstLocations(lines);
  return [...ids].sort((a, b) => compareLocations(first.get(a) ?? "", first.get(b) ?? "") || a - b);
}
