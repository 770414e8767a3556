// The catalog screen: views bar, filter panel, selection bar, grid, status footer and menus.
import { SavedFile } from "../../ui/SavedFile";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { CompactSelection, type GridSelection } from "@glideapps/glide-data-grid";
import { cmd } from "../../api/commands";
import { LATER_HINT } from "../../api/later";
import { useAction } from "../../api/useAction";
import type { CategoryNode, ModuleStatus, SyncProgress } from "../../api/types";
import { capabilityHint, frCount, hasCapability } from "../shellRules";
import { CatalogGrid, type Point } from "./CatalogGrid";
import {
  canClear,
  cellMenuHead,
  clearValues,
  copyText,
  editsFrom,
  fillDownValues,
  menuPasteValues,
  modifyKind,
  modifyLabel,
  parseClipboard,
  rangeStats,
  seriesValues,
  statsText,
  type CellRange,
  type Values,
} from "./cells";
import { COLUMN_BY_ID, COLUMN_TITLES, frAtLeast2, type GridRow } from "./columns";
import { categoryOptions } from "./filters";
import { FilterPanel } from "./FilterPanel";
import { dialogBuilt, useBulkFlow, type DialogKind } from "../bulk/BulkFlow";
import { ColumnMenu, ContextMenu, MenuList, placeMenu, Veil, type MenuEntry, type MenuItem } from "./Menus";
import type { CatalogState } from "./useCatalog";
import { BUILT_IN, canSaveName } from "./views";

const s = (n: number) => (n > 1 ? "s" : "");

/** Search box and active filter, shown in the shell's top bar on this screen only. */
export function CatalogTopBar({ c }: { c: CatalogState }) {
  const choices: [string, boolean | null][] = [
    ["Tous", null],
    ["Actifs", true],
    ["Inactifs", false],
  ];
  return (
    <>
      <label className="search">
        <span className="sr-only">Rechercher</span>
        <input
          type="search"
          data-demo="catalog-search"
          placeholder="Nom, référence, EAN…"
          value={c.searchText}
          onChange={(e) => c.setSearchText(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && c.searchNow()}
        />
      </label>
      <div className="seg-mini" role="group" aria-label="Filtre actif">
        {choices.map(([label, v]) => (
          <button
            key={label}
            className={c.active === v ? "on" : ""}
            data-demo="catalog-active"
            data-value={String(v)}
            onClick={() => c.setActive(v)}
          >
            {label}
          </button>
        ))}
      </div>
    </>
  );
}

interface BulkButton {
  label: string;
  cap: string;
  kind: DialogKind;
  demo: string;
}

const BULK: BulkButton[] = [
  { label: "Prix…", cap: "bulk.price", kind: "price", demo: "bulk-price" },
  { label: "Activer / désactiver", cap: "bulk.active", kind: "active", demo: "bulk-active" },
  { label: "Stock…", cap: "bulk.stock", kind: "stock", demo: "bulk-stock" },
  { label: "Catégories…", cap: "bulk.categories", kind: "categories", demo: "bulk-categories" },
  { label: "Affecter une valeur…", cap: "bulk.fields", kind: "value", demo: "bulk-value" },
  { label: "Autres champs…", cap: "bulk.extra", kind: "extra", demo: "bulk-extra" },
  { label: "Campagne…", cap: "promos", kind: "promo", demo: "bulk-promo" },
  { label: "Déclinaisons…", cap: "combinations", kind: "combos", demo: "bulk-combos" },
  { label: "Textes / SEO…", cap: "texts", kind: "texts", demo: "bulk-texts" },
  { label: "Dupliquer…", cap: "products.duplicate", kind: "duplicate", demo: "bulk-duplicate" },
];

const SUB: { label: string; hint?: string; kind: DialogKind; cap: string }[] = [
  { label: "Prix…", hint: "% · € · arrondi", kind: "price", cap: "bulk.price" },
  { label: "Activer / désactiver…", kind: "active", cap: "bulk.active" },
  { label: "Stock…", hint: "fixer · ajuster", kind: "stock", cap: "bulk.stock" },
  { label: "Catégories…", hint: "ajouter · retirer", kind: "categories", cap: "bulk.categories" },
  { label: "Textes et SEO…", hint: "modèle · remplacer", kind: "texts", cap: "texts" },
  { label: "Affecter une valeur à un champ…", hint: "réf. · EAN · poids", kind: "value", cap: "bulk.fields" },
  { label: "Autres champs…", hint: "visibilité · dimensions · taxe", kind: "extra", cap: "bulk.extra" },
  { label: "Campagne de prix spécifiques…", hint: "−% · dates", kind: "promo", cap: "promos" },
];

type Menu =
  | { kind: "row"; at: { left: number; top: number } }
  | { kind: "cell"; at: { left: number; top: number }; range: CellRange }
  | { kind: "cols"; at: { left: number; top: number } };

export interface CatalogScreenProps {
  c: CatalogState;
  profileId: string;
  module: ModuleStatus | null;
  cached: number | null;
  tree: CategoryNode[];
  sync: SyncProgress | null;
}

function rowsOf(y: number, h: number): GridSelection {
  return { columns: CompactSelection.empty(), rows: CompactSelection.fromSingleSelection([y, y + h]) };
}

/**
 * Room kept below the grid's last row for the floating selection bar (three lines at
 * most), whether it shows or not: a change of that room would change the grid.
 */
const BAR_ROOM = 128;
/** The bulk actions shown on the selection bar itself; the others are under "Plus". */
const BAR_BUTTONS = 5;

export function CatalogScreen({ c, profileId, module, cached, tree, sync }: CatalogScreenProps) {
  const flow = useBulkFlow();
  const [menu, setMenu] = useState<Menu | null>(null);
  const [naming, setNaming] = useState<string | null>(null);
  // The selection bar's menu of its other actions.
  const [more, setMore] = useState(false);
  const categories = useMemo(() => categoryOptions(tree), [tree]);
  const shown = useMemo(() => c.layout.filter((e) => !e.hidden).map((e) => e.id), [c.layout]);
  const exporter = useAction(cmd.catalogExport);
  const [exported, setExported] = useState<string | null>(null);
  // The grid's query from its first row, the given ids (none: every row) and the visible columns but the photo.
  async function exportCsv(ids: number[]) {
    setExported(null);
    const path = await exporter.run({ ...c.query, offset: 0, limit: 0 }, ids, shown.filter((id) => id !== "imageId"));
    if (typeof path === "string") setExported(path);
  }

  // Every applied change elsewhere reloads the rows and places the selection again.
  const revision = useRef(flow.revision);
  useEffect(() => {
    if (revision.current === flow.revision) return;
    revision.current = flow.revision;
    c.reload();
  }, [flow.revision, c]);

  const sel = c.selection;
  const hint = capabilityHint(module);
  function gate(kind: DialogKind, cap: string | null): { disabled: boolean; title?: string } {
    if (cap && !hasCapability(module, cap)) return { disabled: true, title: hint };
    if (!dialogBuilt(kind)) return { disabled: true, title: LATER_HINT };
    return { disabled: false };
  }
  function open(kind: DialogKind) {
    if (sel && sel.ids.length > 0) flow.start({ kind, ids: sel.ids, ...(sel.hidden.length > 0 ? { hidden: sel.hidden.length } : {}) });
  }

  // The cell range counts only while no row is selected by its number.
  const range: CellRange | undefined = c.gridSelection.rows.length === 0 ? c.gridSelection.current?.range : undefined;
  const rangeActive = !!range && (range.width * range.height > 1 || menu?.kind === "cell");
  const firstCol = range ? shown[range.x] : undefined;
  const titleOf = (col: string | undefined) => (col ? COLUMN_BY_ID.get(col)?.title ?? col : "");
  const { cache } = c;
  const row = useCallback((pos: number): GridRow | undefined => cache.get(pos), [cache]);

  function openEdits(title: string, rows: (GridRow | undefined)[], x: number, values: Values) {
    const edits = editsFrom(rows, shown, x, values);
    if (edits.length > 0) flow.start({ kind: "cells", title, edits, labels: COLUMN_TITLES });
  }
  async function fromBlock(r: CellRange, title: string, make: (rows: GridRow[]) => Values | null) {
    const rows = await c.block(r.y, r.height);
    const values = make(rows);
    if (values) openEdits(title + " « " + titleOf(shown[r.x]) + " »", rows, r.x, values);
  }
  async function menuPaste(r: CellRange) {
    const values = menuPasteValues(r, parseClipboard(await navigator.clipboard.readText()));
    const rows = await c.block(r.y, values.length);
    openEdits("Coller dans « " + titleOf(shown[r.x]) + " »", rows, r.x, values);
  }
  async function copy(r: CellRange) {
    const rows = await c.block(r.y, r.height);
    await navigator.clipboard.writeText(copyText(rows, r, shown));
  }
  const fillDown = (r: CellRange) => fromBlock(r, "Recopier vers le bas", (rows) => fillDownValues(rows, r, shown));
  const series = (r: CellRange) => fromBlock(r, "Incrémenter", (rows) => seriesValues(rows, r, shown));
  const clear = (r: CellRange) => fromBlock(r, "Effacer", () => clearValues(r));
  async function modify(r: CellRange) {
    const kind = modifyKind(shown[r.x]) as DialogKind | null;
    const chosen = await c.select(rowsOf(r.y, r.height));
    if (kind && chosen && dialogBuilt(kind)) flow.start({ kind, ids: chosen.ids });
  }

  function onKeyDown(e: React.KeyboardEvent) {
    const mod = e.ctrlKey || e.metaKey;
    const k = e.key.toLowerCase();
    if (mod && k === "d" && range && rangeActive) {
      e.preventDefault();
      void fillDown(range);
    } else if (mod && k === "e" && range && rangeActive) {
      e.preventDefault();
      void modify(range);
    } else if (e.key === "Backspace" && range && canClear(firstCol)) {
      e.preventDefault();
      void clear(range);
    }
  }

  function onCellMenu(col: number, pos: number, at: Point) {
    const inside = !!range && col >= range.x && col < range.x + range.width && pos >= range.y && pos < range.y + range.height;
    if (inside && range) {
      setMenu({ kind: "cell", at: placeMenu(at.x, at.y, 360, 460), range });
      return;
    }
    // The grid moves its current cell to the clicked one right after this call; the row comes after it.
    if (!c.gridSelection.rows.hasIndex(pos)) setTimeout(() => void c.select(rowsOf(pos, 1)), 0);
    setMenu({ kind: "row", at: placeMenu(at.x, at.y, 820, 420) });
  }

  function onPaste(col: number, pos: number, values: string[][]) {
    if (c.gridSelection.rows.length > 0) return;
    void (async () => {
      const rows = await c.block(pos, values.length);
      openEdits("Coller dans « " + titleOf(shown[col]) + " »", rows, col, values);
    })();
  }

  function rowMenu(): MenuEntry[] {
    const none = !sel;
    const item = (label: string, kind: DialogKind, cap: string | null, hint?: string, extra: Partial<MenuItem> = {}) => {
      const g = gate(kind, cap);
      return { label, hint, disabled: none || g.disabled, title: g.title, onPick: () => open(kind), ...extra };
    };
    const one = sel?.ids.length === 1;
    const combos = gate("combinations", null);
    return [
      {
        label: "Modifier en masse ",
        hint: "▸",
        sub: SUB.map((x) => item(x.label, x.kind, x.cap, x.hint)),
      },
      {
        label: "Déclinaisons…",
        hint: "générer",
        demo: "menu-combinations",
        disabled: !one || combos.disabled,
        title: !one ? "Un seul produit à la fois" : combos.title,
        onPick: () => open("combinations"),
      },
      item("Déclinaisons en masse…", "combos", "combinations", "stock · prix · réf."),
      item("Dupliquer…", "duplicate", "products.duplicate", "copies désactivées"),
      item("Copier les images d'un produit…", "copyImages", "products.duplicate"),
      {
        label: "Exporter la sélection (CSV)",
        disabled: none || exporter.running,
        onPick: () => sel && void exportCsv(sel.ids),
      },
      "sep",
      { label: "Vider la sélection", hint: "Échap", onPick: c.clearSelection },
    ];
  }

  function cellMenu(r: CellRange): MenuEntry[] {
    const first = shown[r.x];
    const two = r.height >= 2;
    const sortable = !!COLUMN_BY_ID.get(first)?.sortable;
    return [
      { label: "Copier", hint: "Ctrl+C", onPick: () => void copy(r) },
      { label: "Coller", hint: "Ctrl+V", onPick: () => void menuPaste(r) },
      { label: "Recopier vers le bas", hint: "Ctrl+D", disabled: !two, onPick: () => void fillDown(r) },
      { label: "Incrémenter la série", disabled: !two, onPick: () => void series(r) },
      "sep",
      { label: modifyLabel(r, shown) + " ", hint: "Ctrl+E", className: "hot-plain", onPick: () => void modify(r) },
      { label: "Effacer", hint: "⌫", disabled: !canClear(first), onPick: () => void clear(r) },
      "sep",
      { label: "Trier croissant", disabled: !sortable, onPick: () => c.sortBy(first, false) },
      { label: "Trier décroissant", disabled: !sortable, onPick: () => c.sortBy(first, true) },
      { label: "Masquer la colonne", onPick: () => c.columnOps.toggle(first) },
    ];
  }

  const stats = rangeActive && range ? statsText(rangeStats(range, shown, row)) : null;
  const hiddenCount = sel?.hidden.length ?? 0;

  return (
    <>
      {exporter.error && <div className="banner err">{exporter.error}</div>}
      {exported && (
        <div className="banner info" data-demo="catalog-exported">
          <SavedFile className="row2 tight" label="Enregistré : " path={exported} />
          <button className="btn ghost sm" aria-label="Fermer" onClick={() => setExported(null)}>
            ✕
          </button>
        </div>
      )}
      <div className="viewbar" role="group" aria-label="Vues">
        {[...BUILT_IN, ...c.saved].map((v, i) => {
          const on = v.name === c.current;
          const custom = i >= BUILT_IN.length;
          return (
            <div key={v.name} className={"vtab" + (on ? " on" : "")}>
              <button aria-pressed={on} className="linkish plain" onClick={() => c.applyView(v.name)}>
                {v.name}
              </button>
              {on && c.modified && (
                <span className="mod" title="Modifiée">
                  •
                </span>
              )}
              {custom && (
                <button className="x btn ghost sm" aria-label={"Supprimer la vue " + v.name} onClick={() => c.deleteView(v.name)}>
                  ✕
                </button>
              )}
            </div>
          );
        })}
        {naming === null ? (
          <>
            {c.modified && c.saved.some((v) => v.name === c.current) && (
              <button className="btn sm" onClick={() => c.saveAs(c.current)}>
                Mettre à jour la vue
              </button>
            )}
            <button className="btn sm ghost" onClick={() => setNaming("")}>
              + Enregistrer la vue
            </button>
          </>
        ) : (
          <form
            className="row2 tight"
            onSubmit={(e) => {
              e.preventDefault();
              if (!canSaveName(naming)) return;
              c.saveAs(naming.trim());
              setNaming(null);
            }}
          >
            <input
              className="vname"
              autoFocus
              placeholder="Nom de la vue"
              value={naming}
              onChange={(e) => setNaming(e.target.value)}
              onKeyDown={(e) => e.key === "Escape" && setNaming(null)}
            />
            <button className="btn pri sm" type="submit" disabled={!canSaveName(naming)}>
              Enregistrer
            </button>
            <button className="btn sm" type="button" onClick={() => setNaming(null)}>
              Annuler
            </button>
          </form>
        )}
        <span className="grow" />
        <select
          className="vsel"
          aria-label="Catégorie"
          data-demo="catalog-category"
          value={c.category === null ? "" : String(c.category)}
          onChange={(e) => c.setCategory(e.target.value === "" ? null : Number(e.target.value))}
        >
          <option value="">Toutes les catégories</option>
          {categories.map((o) => (
            <option key={o.id} value={o.id}>
              {o.label}
            </option>
          ))}
        </select>
        <button className={"btn sm" + (c.filterCount > 0 ? " on" : "")} data-demo="catalog-filters" onClick={c.togglePanel}>
          {"Filtres" + (c.filterCount > 0 ? " · " + c.filterCount : "")}
        </button>
        <button
          className="btn sm"
          onClick={(e) => {
            const b = e.currentTarget.getBoundingClientRect();
            setMenu({ kind: "cols", at: { left: b.right - 240, top: b.bottom + 4 } });
          }}
        >
          Colonnes
        </button>
        <button
          className="btn sm"
          data-demo="catalog-export"
          disabled={exporter.running}
          title="Tous les produits du filtre, colonnes visibles"
          onClick={() => void exportCsv([])}
        >
          Exporter la vue
        </button>
      </div>

      {c.panelOpen && (
        <FilterPanel value={c.edited} onChange={c.setEdited} categories={categories} onClose={() => c.setPanelOpen(false)} />
      )}

      {/* The selection bar floats over the grid's foot: the grid never moves when it comes or goes. */}
      <div className="grid-area">
        <div
          className="grid-wrap"
          data-demo="catalog-grid"
          onKeyDown={onKeyDown}
          // A Shift-click extends the grid's selection, not the page's text selection.
          onMouseDown={(e) => e.shiftKey && e.preventDefault()}
        >
          <CatalogGrid
            profileId={profileId}
            rows={c.total}
            row={row}
            painted={c.painted}
            layout={c.layout}
            sort={c.sort}
            selection={c.gridSelection}
            handle={c.grid}
            onRegion={c.onRegion}
            onSelection={c.onGridSelection}
            onActivate={(col, pos) => {
              const r = c.cache.get(pos);
              if (r && col !== "imageId") flow.openDetail(r.id);
            }}
            onHeaderClick={(col) => COLUMN_BY_ID.get(col)?.sortable && c.sortBy(col)}
            onHeaderMenu={(at) => setMenu({ kind: "cols", at: { left: at.x, top: at.y } })}
            onCellMenu={onCellMenu}
            onPaste={onPaste}
            onResize={c.columnOps.resize}
            onResizeEnd={c.columnOps.resizeEnd}
            onMove={c.columnOps.move}
            bottomSpace={BAR_ROOM}
          />
        </div>
        {sel && (
          <div className="selbar" data-demo="selbar">
            <b data-demo="selbar-count">
              {frCount(sel.stats.count)} sélectionné{s(sel.stats.count)}
            </b>
            <span className="on-dark-muted">
              sur {frCount(c.total)} filtrés
              {hiddenCount > 0 && (
                <>
                  {" · dont "}
                  {frCount(hiddenCount)}
                  {" masqué" + s(hiddenCount) + " par le filtre"}
                </>
              )}
            </span>
            <span className="grow" />
            {BULK.slice(0, BAR_BUTTONS).map((b) => {
              const g = gate(b.kind, b.cap);
              return (
                <button key={b.demo} className="btn dk sm" data-demo={b.demo} disabled={g.disabled} title={g.title} onClick={() => open(b.kind)}>
                  {b.label}
                </button>
              );
            })}
            {/* The other actions in a menu, so that the bar keeps one line at 1280 px. */}
            <span className="selbar-more">
              <button
                className="btn dk sm"
                data-demo="selbar-more"
                aria-haspopup="menu"
                aria-expanded={more}
                onClick={() => setMore((m) => !m)}
              >
                Plus ▾
              </button>
              {more && (
                <Veil onClose={() => setMore(false)}>
                  <MenuList className="up" label="Autres actions" onClose={() => setMore(false)}>
                    {BULK.slice(BAR_BUTTONS).map((b) => {
                      const g = gate(b.kind, b.cap);
                      return (
                        <button
                          key={b.demo}
                          role="menuitem"
                          className="mi"
                          data-demo={b.demo}
                          disabled={g.disabled}
                          title={g.title}
                          onClick={() => {
                            setMore(false);
                            open(b.kind);
                          }}
                        >
                          {b.label}
                        </button>
                      );
                    })}
                    <div className="sep" />
                    <button
                      role="menuitem"
                      className="mi"
                      data-demo="selbar-export"
                      disabled={exporter.running}
                      onClick={() => {
                        setMore(false);
                        void exportCsv(sel.ids);
                      }}
                    >
                      Exporter (CSV)
                    </button>
                  </MenuList>
                </Veil>
              )}
            </span>
            <button className="btn dk sm" onClick={c.clearSelection}>
              Tout désélectionner
            </button>
          </div>
        )}
      </div>

      <div className="status">
        <span data-demo="catalog-count">
          {frCount(c.total)} ligne{s(c.total)}
        </span>
        {sel && (
          <>
            <span>
              Nombre : <b>{frCount(sel.stats.count)}</b>
            </span>
            <span>
              Σ prix HT : <b>{frAtLeast2(sel.stats.sumPrice)}</b>
            </span>
            <span>
              Moyenne : <b>{frAtLeast2(sel.stats.avgPrice)}</b>
            </span>
            <span>
              Σ stock : <b>{frCount(sel.stats.sumStock)}</b>
            </span>
          </>
        )}
        {cached !== null && c.total !== cached && <span>sur {frCount(cached)} en cache</span>}
        <span className="grow" />
        {sync && (
          <span>
            {sync.mode === "full" ? "Synchro complète" : "Synchro"} {frCount(sync.done)}/{frCount(sync.total)}
          </span>
        )}
        {stats?.map(([label, value]) => (
          <span key={label}>
            {label}
            <b>{value}</b>
          </span>
        ))}
        <span className="mono">
          {range && range.width * range.height > 1 ? "Ctrl+C · Ctrl+V · Ctrl+D recopier · clic droit" : "Ctrl+C · sélection par numéros de ligne"}
        </span>
      </div>

      {menu?.kind === "row" && (
        <ContextMenu
          at={menu.at}
          head={c.selecting || !sel ? "…" : frCount(sel.stats.count) + " ligne" + s(sel.stats.count) + " sélectionnée" + s(sel.stats.count)}
          entries={rowMenu()}
          onClose={() => setMenu(null)}
        />
      )}
      {menu?.kind === "cell" && (
        <ContextMenu at={menu.at} head={cellMenuHead(menu.range, shown)} entries={cellMenu(menu.range)} onClose={() => setMenu(null)} />
      )}
      {menu?.kind === "cols" && (
        <ColumnMenu
          at={menu.at}
          layout={c.layout}
          onToggle={c.columnOps.toggle}
          onReset={c.columnOps.reset}
          onClose={() => setMenu(null)}
        />
      )}
    </>
  );
}
