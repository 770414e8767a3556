// The activity centre: a status pill in the sidebar and the panel it opens, with
// the catalog, the sales copy and the last bulk operation.
import { useEffect, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import { useEvent } from "../../api/useEvent";
import { countOf, frCount } from "../../ui/format";
import { useBulkSeenAt } from "./bulkNotice";
import {
  bulkStopped,
  failed,
  finishLine,
  percent,
  pillText,
  recordOf,
  relativeTime,
  type Activity,
  type ActivityOverview,
} from "./rules";

export function ActivityCentre({ onCatalogSync }: { onCatalogSync: (full: boolean) => void }) {
  const [overview, setOverview] = useState<ActivityOverview | null>(null);
  const [list, setList] = useState<Activity[]>([]);
  const [open, setOpen] = useState(false);
  const [, setTick] = useState(0);
  const wasRunning = useRef(false);
  const bulkSeenAt = useBulkSeenAt();
  const root = useRef<HTMLDivElement>(null);

  const fetchOverview = () => {
    (cmd.activityOverview() as Promise<ActivityOverview>).then(
      (o) => {
        setOverview(o);
        setList(o.activities);
      },
      () => {},
    );
  };

  useEffect(() => {
    fetchOverview();
    const t = setInterval(() => setTick((n) => n + 1), 30_000);
    return () => clearInterval(t);
  }, []);

  useEvent("activity", (payload) => {
    const next = (payload as Activity[]) ?? [];
    setList(next);
    const running = next.some((a) => a.running);
    // The end of a period of activity brings new counts and times.
    if (wasRunning.current && !running) fetchOverview();
    wasRunning.current = running;
  });

  useEffect(() => {
    if (!open) return;
    const down = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", down);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", down);
      document.removeEventListener("keydown", key);
    };
  }, [open]);

  const now = Date.now();
  const anyRunning = list.some((a) => a.running);
  const catalog = recordOf(list, "catalog");
  const sales = recordOf(list, "sales");
  const bulk = recordOf(list, "bulk");

  return (
    <div className="sc" ref={root}>
      <button
        className={
          "sc-pill" +
          (anyRunning ? "" : failed(list) ? " err" : bulkStopped(list, bulkSeenAt) ? " warn" : "")
        }
        aria-expanded={open}
        aria-haspopup="dialog"
        data-demo="sync-center"
        onClick={() => {
          if (!open) fetchOverview();
          setOpen(!open);
        }}
      >
        {anyRunning ? <span className="spinner" /> : <span className="dot" />}
        <span className="ellipsis">{pillText(list, overview, now, bulkSeenAt)}</span>
      </button>
      {open && (
        <section className="sc-panel" role="dialog" aria-label="Synchronisation">
          <div>
            <b>Synchronisation</b>
            <div className="small muted">Les écrans lisent le cache local ; une synchro ne relit que les changements.</div>
          </div>
          <div className="sc-row">
            <span className="sc-title">Catalogue</span>
            <span className="small muted">
              {overview ? countOf(overview.products, "produit") + " · " + relativeTime(overview.catalogSyncedAt, now) : "…"}
            </span>
            {catalog && <State a={catalog} />}
            <div className="sc-actions">
              <button
                className="btn sm"
                data-demo="sc-catalog-sync"
                disabled={!!catalog?.running}
                onClick={() => onCatalogSync(false)}
              >
                Synchroniser
              </button>
              <button
                className="btn sm ghost"
                data-demo="sc-catalog-full"
                disabled={!!catalog?.running}
                onClick={() => onCatalogSync(true)}
              >
                Tout resynchroniser
              </button>
            </div>
          </div>
          <div className="sc-row">
            <span className="sc-title">Commandes et clients</span>
            <span className="small muted">
              {!overview
                ? "…"
                : overview.sales
                  ? frCount(overview.sales.orders) +
                    " commandes · " +
                    frCount(overview.sales.customers) +
                    " clients · " +
                    relativeTime(overview.sales.syncedAt, now)
                  : "Lecture directe (module à mettre à jour)"}
            </span>
            {sales && <State a={sales} />}
            {overview?.sales && (
              <div className="sc-actions">
                <button
                  className="btn sm"
                  data-demo="sc-sales-sync"
                  disabled={!!sales?.running}
                  onClick={() => void cmd.salesSync(false).catch(() => {})}
                >
                  Synchroniser
                </button>
                <button
                  className="btn sm ghost"
                  data-demo="sc-sales-full"
                  disabled={!!sales?.running}
                  onClick={() => void cmd.salesSync(true).catch(() => {})}
                >
                  Tout resynchroniser
                </button>
              </div>
            )}
          </div>
          {bulk && (
            <div className="sc-row">
              <span className="sc-title">{bulk.running ? "Opération en cours" : "Dernière opération"}</span>
              <span className="ellipsis wide">{bulk.label}</span>
              <State a={bulk} />
            </div>
          )}
        </section>
      )}
    </div>
  );
}

function State({ a }: { a: Activity }) {
  if (a.running) {
    const p = percent(a);
    return (
      <div className="row2 tight">
        <div
          className="sc-progress grow"
          role="progressbar"
          aria-valuenow={p ?? undefined}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-label={a.label}
        >
          <i style={{ width: (p ?? 3) + "%" }} />
        </div>
        <span className="small mono">{a.total > 0 ? frCount(a.done) + " / " + frCount(a.total) : "Connexion…"}</span>
      </div>
    );
  }
  const f = finishLine(a);
  if (!f) return null;
  return <span className={f.error ? "sc-err small" : "small muted"}>{f.text}</span>;
}
