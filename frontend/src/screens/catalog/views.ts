// Saved views of the catalog: the built-in ones, the modified rule, saving and the stored text.
import type { LayoutEntry } from "./columns";
import { EMPTY_FILTER, normalise, readFilter, type Filter } from "./filters";
import type { Quick, Sort } from "./query";

export interface View {
  search: string;
  active: boolean | null;
  quick: Quick | null;
  category: number | null;
  sort: Sort;
  adv: Filter;
  name: string;
  cols?: LayoutEntry[];
}

function builtIn(name: string, quick: Quick | null): View {
  return { search: "", active: null, quick, category: null, sort: { col: "id", desc: false }, adv: EMPTY_FILTER, name };
}

export const BUILT_IN: View[] = [
  builtIn("Tout le catalogue", null),
  builtIn("Stock à zéro", "stockZero"),
  builtIn("Sous le prix d'achat", "belowCost"),
  builtIn("Sans EAN", "noEan"),
];

export const ALL_VIEW = BUILT_IN[0].name;

export function isBuiltIn(name: string): boolean {
  return BUILT_IN.some((v) => v.name === name);
}

/** What of the screen a view captures. */
export interface ViewState {
  search: string;
  active: boolean | null;
  quick: Quick | null;
  category: number | null;
  sort: Sort;
  filter: Filter;
  cols: LayoutEntry[];
}

export function findView(saved: View[], name: string): View | undefined {
  return BUILT_IN.find((v) => v.name === name) ?? saved.find((v) => v.name === name);
}

export function isModified(saved: View[], name: string, s: ViewState): boolean {
  const v = findView(saved, name);
  if (!v) return true;
  const mine = JSON.stringify([s.search, s.active, s.quick, s.category, s.sort, normalise(s.filter)]);
  const theirs = JSON.stringify([v.search, v.active, v.quick, v.category, v.sort, normalise(v.adv ?? EMPTY_FILTER)]);
  if (mine !== theirs) return true;
  return v.cols !== undefined && JSON.stringify(v.cols) !== JSON.stringify(s.cols);
}

/** Saves the state under a name: any view of that name goes, the new one comes last. */
export function saveView(saved: View[], name: string, s: ViewState): View[] {
  const view: View = {
    search: s.search,
    active: s.active,
    quick: s.quick,
    category: s.category,
    sort: s.sort,
    adv: normalise(s.filter),
    name,
    cols: s.cols,
  };
  return [...saved.filter((v) => v.name !== name), view];
}

export function canSaveName(name: string): boolean {
  const t = name.trim();
  return t !== "" && !isBuiltIn(t);
}

/** Stored views read leniently; entries that are not views are dropped. */
export function readViews(list: unknown[]): View[] {
  const out: View[] = [];
  for (const v of list) {
    if (!v || typeof v !== "object") continue;
    const o = v as Record<string, unknown>;
    if (typeof o.name !== "string") continue;
    const sort = o.sort as { col?: unknown; desc?: unknown } | undefined;
    const view: View = {
      search: typeof o.search === "string" ? o.search : "",
      active: typeof o.active === "boolean" ? o.active : null,
      quick: typeof o.quick === "string" ? (o.quick as Quick) : null,
      category: typeof o.category === "number" ? o.category : null,
      sort: {
        col: typeof sort?.col === "string" ? sort.col : "id",
        desc: sort?.desc === true,
      },
      adv: readFilter(o.adv),
      name: o.name,
    };
    // Completed by the merge rule only when applied, so it is written back as it was stored.
    if (Array.isArray(o.cols)) view.cols = o.cols as LayoutEntry[];
    out.push(view);
  }
  return out;
}

export function storedText(saved: View[], cols: LayoutEntry[]): string {
  return JSON.stringify({ views: saved, cols });
}
