// jsdom has no canvas: unit tests swap the grid for this stand-in, which shows the
// loaded rows as text and lets a test drive the grid's callbacks.
import type { CatalogGridProps } from "./CatalogGrid";
import { displayCell } from "./columns";

let last: CatalogGridProps | null = null;

/** The props the screen last gave the grid. */
export function gridProps(): CatalogGridProps {
  if (!last) throw new Error("grille non montée");
  return last;
}

export function CatalogGrid(p: CatalogGridProps) {
  last = p;
  const shown = p.layout.filter((e) => !e.hidden);
  const lines = [];
  for (let pos = 0; pos < Math.min(p.rows, 50); pos++) {
    const r = p.row(pos);
    lines.push(
      <div key={pos} data-pos={pos} className={p.selection.rows.hasIndex(pos) ? "sel" : undefined}>
        {r ? shown.map((e) => (e.id === "imageId" ? "" : displayCell(r, e.id).text)).join("|") : "…"}
      </div>,
    );
  }
  return (
    <div data-testid="grid" data-rows={p.rows} data-painted={p.painted}>
      {lines}
    </div>
  );
}
