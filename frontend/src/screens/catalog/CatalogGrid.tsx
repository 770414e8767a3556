// The canvas grid: draws the cached rows, reports what is visible and hands every
// gesture to the screen. It never changes a value itself.
import { useCallback, useImperativeHandle, useMemo, useRef } from "react";
import {
  DataEditor,
  GridCellKind,
  type CellClickedEventArgs,
  type DataEditorRef,
  type GridCell,
  type GridColumn,
  type GridSelection,
  type HeaderClickedEventArgs,
  type Item,
  type OverlayImageEditorProps,
  type Theme,
} from "@glideapps/glide-data-grid";
import "@glideapps/glide-data-grid/dist/index.css";
import { thumbUrl } from "../../api/core";
import { COLUMN_BY_ID, displayCell, type GridRow, type LayoutEntry } from "./columns";
import type { GridHandle } from "./useCatalog";
import type { Sort } from "./query";

export const GRID_THEME: Partial<Theme> = {
  accentColor: "#0E6B63",
  accentLight: "rgba(14, 107, 99, 0.12)",
  textDark: "#1C1E21",
  textMedium: "#5E6168",
  textLight: "#8A8D93",
  textHeader: "#5E6168",
  bgHeader: "#F7F5F1",
  bgHeaderHovered: "#EFECE6",
  borderColor: "#EDEAE4",
  horizontalBorderColor: "#EDEAE4",
  fontFamily: "'IBM Plex Sans', system-ui, sans-serif",
  baseFontStyle: "12.5px",
  headerFontStyle: "500 11.5px",
};

const LOADING: GridCell = { kind: GridCellKind.Loading, allowOverlay: false };

/** The grid's enlarged view of a product photo: the one image, larger. */
function PhotoView({ urls }: OverlayImageEditorProps) {
  const url = urls.find((u) => u !== "");
  return url ? (
    <div className="photo-view">
      <img src={url} alt="" draggable={false} />
    </div>
  ) : null;
}

export interface Point {
  x: number;
  y: number;
}

export interface CatalogGridProps {
  profileId: string;
  rows: number;
  row: (pos: number) => GridRow | undefined;
  painted: number;
  layout: LayoutEntry[];
  sort: Sort;
  selection: GridSelection;
  handle: React.RefObject<GridHandle | null>;
  onRegion: (y: number, h: number, rows: number) => void;
  onSelection: (s: GridSelection) => void;
  onActivate: (col: string, pos: number) => void;
  onHeaderClick: (col: string) => void;
  onHeaderMenu: (at: Point) => void;
  onCellMenu: (col: number, pos: number, at: Point) => void;
  onPaste: (col: number, pos: number, values: string[][]) => void;
  onResize: (col: string, width: number) => void;
  onResizeEnd: () => void;
  onMove: (from: number, to: number) => void;
  /** Room below the last row, so that it can be scrolled above what floats over the grid. */
  bottomSpace?: number;
}

function pointer(e: CellClickedEventArgs | HeaderClickedEventArgs): Point {
  return { x: e.bounds.x + e.localEventX, y: e.bounds.y + e.localEventY };
}

export function CatalogGrid(p: CatalogGridProps) {
  const ref = useRef<DataEditorRef>(null);
  const shown = useMemo(() => p.layout.filter((e) => !e.hidden), [p.layout]);
  const rowsRef = useRef(p.rows);
  rowsRef.current = p.rows;

  useImperativeHandle(
    p.handle,
    () => ({ scrollTop: () => ref.current?.scrollTo(0, 0, "vertical") }),
    [],
  );

  const columns: GridColumn[] = useMemo(
    () =>
      shown.map((e) => {
        const def = COLUMN_BY_ID.get(e.id)!;
        const arrow = p.sort.col === e.id ? (p.sort.desc ? " ↓" : " ↑") : "";
        return { id: e.id, title: def.title + arrow, width: e.width };
      }),
    [shown, p.sort],
  );

  const { row, profileId } = p;
  const getCellContent = useCallback(
    ([col, pos]: Item): GridCell => {
      const r = row(pos);
      if (!r) return LOADING;
      const id = shown[col]?.id;
      if (id === "imageId") {
        return r.imageId
          ? {
              kind: GridCellKind.Image,
              data: [thumbUrl(profileId, r.imageId)],
              allowOverlay: true,
              readonly: true,
              // One click opens the grid's enlarged view of the photo.
              activationBehaviorOverride: "single-click",
            }
          : { kind: GridCellKind.Image, data: [], allowOverlay: false, readonly: true };
      }
      const s = displayCell(r, id);
      return {
        kind: GridCellKind.Text,
        data: s.text,
        displayData: s.text,
        allowOverlay: false,
        readonly: true,
        contentAlign: s.right ? "right" : undefined,
        themeOverride: s.colour ? { textDark: s.colour } : undefined,
      };
    },
    // A new answer of rows redraws every visible cell.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [row, shown, profileId, p.painted],
  );

  return (
    <DataEditor
      ref={ref}
      width="100%"
      height="100%"
      columns={columns}
      rows={p.rows}
      getCellContent={getCellContent}
      getCellsForSelection={true}
      imageEditorOverride={PhotoView}
      theme={GRID_THEME}
      rowHeight={34}
      headerHeight={34}
      smoothScrollY={true}
      rowMarkers="clickable-number"
      rowSelect="multi"
      columnSelect="none"
      rangeSelect="rect"
      gridSelection={p.selection}
      onGridSelectionChange={p.onSelection}
      editOnType={false}
      keybindings={{ delete: false, downFill: false, rightFill: false, search: false }}
      onVisibleRegionChanged={(r) => p.onRegion(r.y, r.height, rowsRef.current)}
      onCellActivated={([col, pos]) => p.onActivate(shown[col]?.id, pos)}
      onHeaderClicked={(col) => p.onHeaderClick(shown[col]?.id)}
      onHeaderContextMenu={(_col, e) => {
        e.preventDefault();
        p.onHeaderMenu(pointer(e));
      }}
      onCellContextMenu={([col, pos], e) => {
        e.preventDefault();
        p.onCellMenu(col, pos, pointer(e));
      }}
      onPaste={(target, values) => {
        p.onPaste(target[0], target[1], values.map((line) => [...line]));
        return false;
      }}
      onColumnResize={(col, width) => p.onResize(String(col.id), width)}
      onColumnResizeEnd={() => p.onResizeEnd()}
      onColumnMoved={(from, to) => p.onMove(from, to)}
      // Scroll room only: the grid's padding would take the room from its canvas instead, leaving
      // a band with no rows at the foot of the box.
      overscrollY={p.bottomSpace}
    />
  );
}
