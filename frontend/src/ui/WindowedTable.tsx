// A scrolling table that puts only the rows in view (and a few around them) into the
// page, so that previews of thousands of lines open and scroll without freezing it.
// Every row has the height of the first one drawn: cells stay on one line. The same
// window serves lists that are not tables (`WindowedList`).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";

const OVERSCAN = 12;
const FIRST_GUESS = 33;
/** Rows drawn while the box has no height yet (hidden, or not laid out). */
export const UNSIZED_ROWS = 60;

export interface WindowedTableProps<T> {
  items: readonly T[];
  /** The head row (a `tr`). */
  head: ReactNode;
  /** One body row (a `tr` with its key) for an item at its index in `items`. */
  row: (item: T, index: number) => ReactNode;
  columns: number;
  /** Extra classes of the scrolling box (`table-scroll` is always there). */
  className?: string;
  demo?: string;
  /** Shown under the table, inside the scrolling box. */
  after?: ReactNode;
}

/** The slice of rows to put into the page for a scroll position, `overscan` rows beyond each edge. */
export function rowSpan(
  count: number,
  scrollTop: number,
  boxHeight: number,
  rowHeight: number,
  overscan = OVERSCAN,
): [number, number] {
  const inView = boxHeight > 0 ? Math.ceil(boxHeight / rowHeight) + 1 : UNSIZED_ROWS;
  const start = Math.max(0, Math.min(count, Math.floor(scrollTop / rowHeight) - overscan));
  return [start, Math.min(count, start + inView + 2 * overscan)];
}

/** The scrolling box's state: its ref, its scroll handler and the slice of rows to draw. */
function useWindow(count: number, rowSelector: string, overscan = OVERSCAN) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [boxHeight, setBoxHeight] = useState(0);
  const [rowHeight, setRowHeight] = useState(FIRST_GUESS);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setBoxHeight(el.clientHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The rows' real height, once one is drawn. Watched rather than read here: reading it in
  // a layout effect forces the page's layout inside the task that drew the rows, which
  // on a list of thousands doubles that task.
  const watched = useRef<Element | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  useLayoutEffect(() => {
    const first = box.current?.querySelector(rowSelector) ?? null;
    if (typeof ResizeObserver === "undefined") {
      const h = first?.getBoundingClientRect().height ?? 0;
      if (h > 0 && Math.abs(h - rowHeight) > 0.25) setRowHeight(h);
      return;
    }
    if (first === watched.current) return;
    observer.current ??= new ResizeObserver((entries) => {
      const e = entries[entries.length - 1];
      const h = e.borderBoxSize?.[0]?.blockSize ?? e.target.getBoundingClientRect().height;
      if (h > 0) setRowHeight((old) => (Math.abs(h - old) > 0.25 ? h : old));
    });
    if (watched.current) observer.current.unobserve(watched.current);
    watched.current = first;
    if (first) observer.current.observe(first);
  });
  useEffect(
    () => () => {
      observer.current?.disconnect();
      observer.current = null;
      watched.current = null;
    },
    [],
  );

  const [start, end] = rowSpan(count, scrollTop, boxHeight, rowHeight, overscan);
  const onScroll = (e: React.UIEvent<HTMLDivElement>) => setScrollTop(e.currentTarget.scrollTop);
  return { box, onScroll, start, end, rowHeight };
}

export function WindowedTable<T>(p: WindowedTableProps<T>) {
  const { box, onScroll, start, end, rowHeight } = useWindow(p.items.length, "tbody > tr:not(.spacer)");
  const spacer = (rows: number, key: string) =>
    rows > 0 && (
      <tr key={key} className="spacer" aria-hidden="true" style={{ height: rows * rowHeight }}>
        <td colSpan={p.columns} />
      </tr>
    );
  return (
    <div
      ref={box}
      className={"table-scroll" + (p.className ? " " + p.className : "")}
      data-demo={p.demo}
      onScroll={onScroll}
    >
      <table className="t windowed" aria-rowcount={p.items.length + 1}>
        <thead>{p.head}</thead>
        <tbody>
          {spacer(start, "before")}
          {p.items.slice(start, end).map((item, i) => p.row(item, start + i))}
          {spacer(p.items.length - end, "after")}
        </tbody>
      </table>
      {p.after}
    </div>
  );
}

export interface WindowedListProps<T> {
  items: readonly T[];
  /** One row (an element with its key and the class `wrow`) for an item at its index. */
  row: (item: T, index: number) => ReactNode;
  /** Props of the scrolling box (its role, label and classes). */
  box?: React.HTMLAttributes<HTMLDivElement>;
  /** Shown after the rows, inside the scrolling box. */
  after?: ReactNode;
  /** Rows drawn beyond each edge of the view (12 unless told). */
  overscan?: number;
}

/** The same window over a list of rows that is not a table (a tree, a list box). */
export function WindowedList<T>(p: WindowedListProps<T>) {
  const { box, onScroll, start, end, rowHeight } = useWindow(p.items.length, ".wrow", p.overscan);
  const spacer = (rows: number) => rows > 0 && <div aria-hidden="true" style={{ height: rows * rowHeight }} />;
  return (
    <div ref={box} {...p.box} onScroll={onScroll}>
      {spacer(start)}
      {p.items.slice(start, end).map((item, i) => p.row(item, start + i))}
      {spacer(p.items.length - end)}
      {p.after}
    </div>
  );
}
