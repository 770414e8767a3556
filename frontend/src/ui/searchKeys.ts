// One lower-cased text per row of a loaded list, made once per list: a search then asks
// one `includes` per row instead of lower-casing every field at every keystroke.
const SEP = "\u0001"; // never typed into a search field: a match stays inside one field

export function searchKeys<T>(
  memo: WeakMap<readonly T[], string[]>,
  items: readonly T[],
  fields: (item: T) => readonly (string | null | undefined)[],
): string[] {
  let keys = memo.get(items);
  if (!keys) {
    keys = items.map((item) => fields(item).map((v) => v ?? "").join(SEP).toLowerCase());
    memo.set(items, keys);
  }
  return keys;
}
