// One folded text per row of a loaded list, made once per list: a search then asks
// one `includes` per row instead of lower-casing every field at every keystroke. A list
// just read has its keys made ahead, a slice per task, so the first keystroke finds them.
import { pause } from "../api/lists";

const SEP = "\u0001"; // never typed into a search field: a match stays inside one field
const SLICE = 5000;

/** Lower case without accents, as the catalog's search reads a text: "Élodie" finds "elodie". */
export function foldSearch(text: string): string {
  const lower = text.toLowerCase();
  return /[^\u0000-\u007f]/.test(lower) ? lower.normalize("NFD").replace(/\p{M}/gu, "") : lower;
}

type Fields<T> = (item: T) => readonly (string | null | undefined)[];

/** Keys begun ahead and not finished yet, with the count made so far. */
const begun = new WeakMap<readonly unknown[], { keys: string[]; done: number }>();

// Joined by hand: no array made per row beside the fields'.
function keyOf<T>(fields: Fields<T>, item: T): string {
  const f = fields(item);
  let key = f[0] ?? "";
  for (let i = 1; i < f.length; i++) key += SEP + (f[i] ?? "");
  return foldSearch(key);
}

export function searchKeys<T>(memo: WeakMap<readonly T[], string[]>, items: readonly T[], fields: Fields<T>): string[] {
  let keys = memo.get(items);
  if (!keys) {
    const part = begun.get(items);
    keys = part ? part.keys : new Array<string>(items.length);
    for (let i = part ? part.done : 0; i < items.length; i++) keys[i] = keyOf(fields, items[i]);
    begun.delete(items);
    memo.set(items, keys);
  }
  return keys;
}

/** Makes the keys of `items` a slice per task, unless a search made them first. */
export async function searchKeysAhead<T>(memo: WeakMap<readonly T[], string[]>, items: readonly T[], fields: Fields<T>): Promise<void> {
  if (memo.has(items) || begun.has(items)) return;
  const part = { keys: new Array<string>(items.length), done: 0 };
  begun.set(items, part);
  while (part.done < items.length) {
    await pause();
    if (memo.has(items)) return;
    const end = Math.min(items.length, part.done + SLICE);
    for (let i = part.done; i < end; i++) part.keys[i] = keyOf(fields, items[i]);
    part.done = end;
  }
  begun.delete(items);
  memo.set(items, part.keys);
}
