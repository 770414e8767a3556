// The catalog screen's state. It lives in the shell so that rows, filters, scroll and
// selection survive a visit to another screen.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CompactSelection, type GridSelection } from "@glideapps/glide-data-grid";
import { cmd } from "../../api/commands";
import { moveColumn } from "../../api/core";
import { defaultLayout, mergeLayout, resizeColumn, toggleColumn, type GridRow, type LayoutEntry } from "./columns";
import { EMPTY_FILTER, count as filterCount, type Filter } from "./filters";
import { buildQuery, joinRanges, queryKey, rowWindow, toRanges, type GridQuery, type Quick, type Sort } from "./query";
import { ALL_VIEW, findView, isModified, saveView, storedText, readViews, type View } from "./views";

export const SEARCH_PAUSE_MS = 250;
export const FILTER_PAUSE_MS = 300;

export interface SelectionStats {
  count: number;
  sumPrice: string;
  avgPrice: string;
  sumStock: number;
}

export interface CatalogSelection {
  ids: number[];
  hidden: number[];
  stats: SelectionStats;
}

interface GridPage {
  total: number;
  rows: GridRow[];
}

interface Positions {
  positions: number[];
  hidden: number[];
}

export const NO_SELECTION: GridSelection = { columns: CompactSelection.empty(), rows: CompactSelection.empty() };

function rowsSelection(ranges: [number, number][]): GridSelection {
  let rows = CompactSelection.empty();
  for (const r of ranges) rows = rows.add(r);
  return { columns: CompactSelection.empty(), rows };
}

/** What the state asks of the grid component beyond its props. */
export interface GridHandle {
  scrollTop(): void;
}

export function useCatalog(ready: boolean) {
  // What the query is built from.
  const [searchText, setSearchText] = useState("");
  const [search, setSearch] = useState("");
  const [active, setActive] = useState<boolean | null>(null);
  const [quick, setQuick] = useState<Quick | null>(null);
  const [category, setCategory] = useState<number | null>(null);
  const [edited, setEdited] = useState<Filter>(EMPTY_FILTER);
  const [applied, setApplied] = useState<Filter>(EMPTY_FILTER);
  const [sort, setSort] = useState<Sort>({ col: "id", desc: false });
  const [panelOpen, setPanelOpen] = useState(false);

  // Rows.
  const cache = useRef(new Map<number, GridRow>());
  const [total, setTotal] = useState(0);
  const [painted, setPainted] = useState(0);
  const region = useRef({ y: 0, h: 40 });
  const grid = useRef<GridHandle | null>(null);

  // Selections.
  const [gridSelection, setGridSelection] = useState<GridSelection>(NO_SELECTION);
  const [selection, setSelection] = useState<CatalogSelection | null>(null);
  const [selecting, setSelecting] = useState(false);
  const selectionRef = useRef<CatalogSelection | null>(null);
  selectionRef.current = selection;
  const selectionSeq = useRef(0);

  // Views and column layout.
  const [saved, setSaved] = useState<View[]>([]);
  const [current, setCurrent] = useState(ALL_VIEW);
  const [layout, setLayout] = useState<LayoutEntry[]>(defaultLayout);
  const [viewsRead, setViewsRead] = useState(false);
  const resizing = useRef(false);

  const query = useMemo(
    () => buildQuery({ search, active, quick, category, filter: applied, sort }),
    [search, active, quick, category, applied, sort],
  );
  const key = queryKey(query);
  const keyRef = useRef(key);
  const queryRef = useRef<GridQuery>(query);
  const readyRef = useRef(ready);
  readyRef.current = ready;

  // The pauses before typed text reaches the query.
  useEffect(() => {
    if (searchText === search) return;
    const t = setTimeout(() => setSearch(searchText), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [searchText, search]);
  useEffect(() => {
    if (edited === applied) return;
    const t = setTimeout(() => setApplied(edited), FILTER_PAUSE_MS);
    return () => clearTimeout(t);
  }, [edited, applied]);

  /** Enter in the search box: the typed text reaches the query without its pause. */
  const searchNow = useCallback(() => setSearch(searchText), [searchText]);

  // Rows are drawn from the cache; a new count makes the grid draw its visible cells again.
  const redraw = useCallback(() => setPainted((n) => n + 1), []);

  const read = useCallback(
    (y: number, h: number) => {
      if (!readyRef.current) return;
      const asked = keyRef.current;
      const win = rowWindow(y, h);
      void cmd.catalogQuery({ ...queryRef.current, ...win }).then((answer) => {
        if (keyRef.current !== asked) return;
        const page = answer as GridPage;
        page.rows.forEach((row, i) => cache.current.set(win.offset + i, row));
        setTotal(page.total);
        redraw();
      });
    },
    [redraw],
  );

  /**
   * Puts the product selection back on the rows that show it under the current query;
   * with `restate`, also asks the selection again, for its figures after a change.
   */
  const replace = useCallback((restate = false) => {
    const sel = selectionRef.current;
    if (!sel) {
      setGridSelection(NO_SELECTION);
      return;
    }
    const asked = keyRef.current;
    const seq = selectionSeq.current;
    void cmd.catalogPositions(queryRef.current, sel.ids).then(async (answer) => {
      if (keyRef.current !== asked || seq !== selectionSeq.current) return;
      const p = answer as Positions;
      const ranges = toRanges(p.positions);
      setGridSelection(rowsSelection(ranges));
      setSelection((s) => (s ? { ...s, hidden: p.hidden } : s));
      if (!restate || (ranges.length === 0 && p.hidden.length === 0)) return;
      const fresh = (await cmd.catalogSelection(queryRef.current, ranges, p.hidden)) as CatalogSelection;
      if (keyRef.current === asked && seq === selectionSeq.current) setSelection(fresh);
    });
  }, []);

  // A new query: fresh rows from the top and the selection placed again.
  useEffect(() => {
    keyRef.current = key;
    queryRef.current = query;
    cache.current.clear();
    if (!ready) return;
    region.current = { y: 0, h: region.current.h };
    grid.current?.scrollTop();
    read(0, region.current.h);
    replace();
    redraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, ready]);

  // After a run, an undo, a retry or a synchronisation: rows and selection figures read again.
  const reload = useCallback(() => {
    cache.current.clear();
    redraw();
    read(region.current.y, region.current.h);
    if (selectionRef.current) replace(true);
  }, [read, redraw, replace]);

  /** The grid's visible rows changed. */
  const onRegion = useCallback(
    (y: number, h: number, rows: number) => {
      const last = region.current;
      // A hidden grid (another screen shown) sees no row: nothing to ask.
      if (h === 0 || (y === last.y && h === last.h)) return;
      // Fewer rows than fit on screen: the grid cuts its region at the last row, the view is the same.
      if (y === last.y && h < last.h && y + h === rows) return;
      region.current = { y, h };
      read(y, h);
    },
    [read],
  );

  /** Computes the product selection for a grid selection; resolves with it (or null when none). */
  const select = useCallback(async (next: GridSelection): Promise<CatalogSelection | null> => {
    setGridSelection(next);
    const hidden = selectionRef.current?.hidden ?? [];
    const ranges = joinRanges(next.rows.items);
    const seq = ++selectionSeq.current;
    if (ranges.length === 0 && hidden.length === 0) {
      setSelection(null);
      setSelecting(false);
      return null;
    }
    const asked = keyRef.current;
    setSelecting(true);
    try {
      const answer = (await cmd.catalogSelection(queryRef.current, ranges, hidden)) as CatalogSelection;
      if (keyRef.current !== asked || seq !== selectionSeq.current) return null;
      setSelection(answer);
      return answer;
    } finally {
      if (seq === selectionSeq.current) setSelecting(false);
    }
  }, []);

  const onGridSelection = useCallback((next: GridSelection) => void select(next), [select]);

  const clearSelection = useCallback(() => {
    selectionSeq.current++;
    setSelecting(false);
    setGridSelection(NO_SELECTION);
    setSelection(null);
  }, []);

  /** Rows y..y+h-1: from the cache when all are there, else one read that leaves the cache alone. */
  const block = useCallback(async (y: number, h: number): Promise<GridRow[]> => {
    const rows: GridRow[] = [];
    for (let p = y; p < y + h; p++) {
      const r = cache.current.get(p);
      if (!r) {
        const page = (await cmd.catalogQuery({ ...queryRef.current, offset: y, limit: h })) as GridPage;
        return page.rows;
      }
      rows.push(r);
    }
    return rows;
  }, []);

  // ---- views and layout

  const viewState = { search: searchText, active, quick, category, sort, filter: edited, cols: layout };
  const modified = isModified(saved, current, viewState);

  function applyView(name: string) {
    const v = findView(saved, name);
    if (!v) return;
    setCurrent(name);
    setSearchText(v.search);
    setActive(v.active);
    setQuick(v.quick);
    setCategory(v.category);
    const adv = v.adv ?? EMPTY_FILTER;
    setEdited(adv);
    if (adv.conditions.length > 0) setPanelOpen(true);
    setSort(v.sort);
    if (v.cols) setLayout(mergeLayout(v.cols));
  }

  function saveAs(name: string) {
    setSaved((list) => saveView(list, name, viewState));
    setCurrent(name);
  }

  function deleteView(name: string) {
    setSaved((list) => list.filter((v) => v.name !== name));
    if (name === current) applyView(ALL_VIEW);
  }

  /** Hands over what the shell read with views_get. */
  const loadViews = useCallback((stored: { views: unknown[]; cols?: unknown }) => {
    setSaved(readViews(stored.views));
    setLayout(mergeLayout(stored.cols));
    setViewsRead(true);
  }, []);

  // Every change of the views or the layout is written back, once they have been read.
  useEffect(() => {
    if (!viewsRead || resizing.current) return;
    cmd.viewsSet(storedText(saved, layout)).catch(() => {});
  }, [saved, layout, viewsRead]);

  const columnOps = {
    toggle: (id: string) => setLayout((l) => toggleColumn(l, id)),
    reset: () => setLayout(defaultLayout()),
    resize: (id: string, width: number) => {
      resizing.current = true;
      setLayout((l) => resizeColumn(l, id, width));
    },
    resizeEnd: () => {
      resizing.current = false;
      setLayout((l) => l.slice());
    },
    move: (from: number, to: number) => setLayout((l) => moveColumn(l, from, to)),
  };

  // ---- filters

  // Opening the panel adds no condition by itself: an empty row would only be noise.
  const togglePanel = () => setPanelOpen(!panelOpen);

  function sortBy(col: string, desc?: boolean) {
    setSort((s) => (desc !== undefined ? { col, desc } : s.col === col ? { col, desc: !s.desc } : { col, desc: false }));
  }

  return {
    // query
    searchText,
    setSearchText,
    searchNow,
    active,
    setActive,
    quick,
    category,
    setCategory,
    edited,
    setEdited,
    applied,
    filterCount: filterCount(edited),
    panelOpen,
    setPanelOpen,
    togglePanel,
    sort,
    sortBy,
    query,
    key,
    // rows
    cache: cache.current,
    total,
    painted,
    grid,
    onRegion,
    reload,
    block,
    // selection
    gridSelection,
    setGridSelection,
    onGridSelection,
    select,
    selection,
    selecting,
    clearSelection,
    // views and layout
    saved,
    current,
    modified,
    applyView,
    saveAs,
    deleteView,
    loadViews,
    layout,
    columnOps,
  };
}

export type CatalogState = ReturnType<typeof useCatalog>;
