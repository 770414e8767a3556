// A big selection's ids as the native side also reads them: a text of ids and inclusive
// ranges "first-last" joined by commas. 50,000 consecutive ids are "1-50000" instead of
// 290 KB of JSON, so the request leaves and is read at once.

/** The ids, ascending, as runs of consecutive ids; a repeated id stays, as its own item. */
export function idRanges(ids: readonly number[]): string {
  const sorted = Float64Array.from(ids).sort();
  const parts: string[] = [];
  let i = 0;
  while (i < sorted.length) {
    const first = sorted[i];
    let last = first;
    while (i + 1 < sorted.length && sorted[i + 1] === last + 1) last = sorted[++i];
    parts.push(last === first ? String(first) : first + "-" + last);
    i++;
  }
  return parts.join(",");
}
