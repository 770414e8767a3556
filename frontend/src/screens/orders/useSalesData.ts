// Keeps the local sales copy current for a screen: its own synchronisation, and a
// reload when a sales synchronisation started elsewhere ends.
import { useCallback, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import type { SyncProgress } from "../../api/types";
import { useAction } from "../../api/useAction";
import { useEvent } from "../../api/useEvent";
import { frCount } from "../../ui/format";
import type { Activity } from "../activity/rules";

export interface SalesData {
  run: () => Promise<void>;
  /** The screen's own load, then the synchronisation (which loads again when it succeeds). */
  refresh: () => Promise<void>;
  running: boolean;
  error: string | null;
  label: string | null;
}

/** What `sales_sync` answers: null when the module has no sales change feed (the lists are read live). */
export interface SalesSyncReport {
  mode: "delta" | "full";
  orders: number;
  customers: number;
  changed: number;
}

const syncSales = () => cmd.salesSync(false) as Promise<SalesSyncReport | null>;

/** Whether a synchronisation changed the local copy, so that a list read before it is old. */
export function copyChanged(report: SalesSyncReport | null): boolean {
  return report !== null && (report.mode === "full" || report.changed > 0);
}

/**
 * `reload` reads the screen's list; `current`, when given, is told that a synchronisation found
 * nothing new, so that the list read before it stays and only its freshness moves on.
 */
export function useSalesData(reload: () => Promise<unknown> | void, current?: () => void): SalesData {
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const sync = useAction(syncSales);
  const own = useRef(false);
  // The ends of this hook's own runs still to come in the activity feed: they are not another
  // screen's synchronisation, and the run itself decides whether to read again.
  const ownEnds = useRef(0);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const currentRef = useRef(current);
  currentRef.current = current;

  useEvent("sales-progress", (p) => setProgress(p as SyncProgress));
  useSalesEnded((sales) => {
    if (ownEnds.current > 0) {
      ownEnds.current--;
      return;
    }
    if (!sales.error && !own.current) void reloadRef.current();
  });

  const run = async () => {
    if (own.current) return;
    own.current = true;
    ownEnds.current++;
    try {
      const report = await sync.run();
      setProgress(null);
      // A failed run's end, if it began, is a failure; without a sales feed none begins.
      if (report === undefined || report === null) ownEnds.current = 0;
      if (report === undefined) return;
      if (copyChanged(report)) await reloadRef.current();
      else currentRef.current?.();
    } finally {
      own.current = false;
    }
  };

  const label = sync.running
    ? progress
      ? progress.part
        ? "Copie locale… " +
          (progress.part === "orders" ? "commandes " : "clients ") +
          frCount(progress.partDone ?? 0) +
          " / " +
          frCount(progress.partTotal ?? 0)
        : "Copie locale… " + frCount(progress.done) + " / " + frCount(progress.total)
      : "Synchronisation…"
    : null;
  const refresh = async () => {
    await reloadRef.current();
    await run();
  };
  return { run, refresh, running: sync.running, error: sync.error, label };
}

/** Calls `onEnded` once for each sales synchronisation that ends, with or without error. */
function useSalesEnded(onEnded: (sales: Activity) => void): void {
  const noted = useRef<number | null | undefined>(undefined);
  const ref = useRef(onEnded);
  ref.current = onEnded;
  const seen = useRef(false);
  useEvent("activity", (payload) => {
    const sales = (payload as Activity[]).find((a) => a.kind === "sales");
    const first = !seen.current;
    seen.current = true;
    if (!sales || sales.running || sales.finishedAt === noted.current) return;
    noted.current = sales.finishedAt;
    // A run that had ended before the first list this screen saw is not news to it.
    if (!first) ref.current(sales);
  });
}

/** Calls `onSynced` once for each sales synchronisation that ends without error. */
export function useSalesSynced(onSynced: () => void): void {
  useSalesEnded((sales) => {
    if (!sales.error) onSynced();
  });
}

/** A load that, asked while it runs, is made once more when that run ends. */
export function useQueuedLoad(once: () => Promise<void>): () => Promise<void> {
  const ref = useRef(once);
  ref.current = once;
  const loading = useRef(false);
  const again = useRef(false);
  return useCallback(async () => {
    if (loading.current) {
      again.current = true;
      return;
    }
    loading.current = true;
    try {
      do {
        again.current = false;
        await ref.current();
      } while (again.current);
    } finally {
      loading.current = false;
    }
  }, []);
}
