// The grid query, its key, and row positions as [start, end) ranges.
import type { Filter } from "./filters";

export type Quick = "stockZero" | "belowCost" | "noEan";

export interface Sort {
  col: string;
  desc: boolean;
}

export interface GridQuery {
  search: string;
  active: boolean | null;
  quick: Quick | null;
  category: number | null;
  conditions: Filter["conditions"];
  any: boolean;
  sort: string;
  desc: boolean;
  offset: number;
  limit: number;
}

export interface QueryInputs {
  search: string;
  active: boolean | null;
  quick: Quick | null;
  category: number | null;
  filter: Filter;
  sort: Sort;
}

/** The query the screen keeps; members in the native record's order. */
export function buildQuery(q: QueryInputs): GridQuery {
  return {
    search: q.search.trim(),
    active: q.active,
    quick: q.quick,
    category: q.category,
    conditions: q.filter.conditions,
    any: q.filter.any,
    sort: q.sort.col,
    desc: q.sort.desc,
    offset: 0,
    limit: 0,
  };
}

export function queryKey(q: GridQuery): string {
  return JSON.stringify({ ...q, offset: 0, limit: 0 });
}

export const MARGIN_ROWS = 60;

/** The row window asked for a visible region: the visible rows and 60 on either side. */
export function rowWindow(y: number, h: number): { offset: number; limit: number } {
  return { offset: Math.max(0, y - MARGIN_ROWS), limit: h + 2 * MARGIN_ROWS };
}

/** Consecutive positions joined into [start, end) ranges, in ascending order. */
export function toRanges(positions: Iterable<number>): [number, number][] {
  const sorted = [...new Set(positions)].sort((a, b) => a - b);
  const out: [number, number][] = [];
  for (const p of sorted) {
    const last = out[out.length - 1];
    if (last && last[1] === p) last[1] = p + 1;
    else out.push([p, p + 1]);
  }
  return out;
}

/** Ranges that may overlap or touch, joined and sorted. */
export function joinRanges(ranges: readonly (readonly [number, number])[]): [number, number][] {
  const sorted = ranges.filter(([a, b]) => b > a).map(([a, b]) => [a, b] as [number, number]);
  sorted.sort((x, y) => x[0] - y[0]);
  const out: [number, number][] = [];
  for (const r of sorted) {
    const last = out[out.length - 1];
    if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else out.push(r);
  }
  return out;
}
