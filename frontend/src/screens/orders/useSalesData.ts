// Keeps the local sales copy current for a screen: its own synchronisation, and a
// reload when a sales synchronisation started elsewhere ends.
import { useCallback, useRef, useState } from "react";
import { cmd } from "../../api/commands";
import type { SyncProgress } from "../../api/types";
import { useAction } from "../../api/useAction";
import { useEvent } from "../../api/useEvent";
import { frCount } from "../bulk/format";
import type { Activity } from "../activity/rules";

export interface SalesData {
  run: () => Promise<void>;
  /** The screen's own load, then the synchronisation (which loads again when it succeeds). */
  refresh: () => Promise<void>;
  running: boolean;
  error: string | null;
  label: string | null;
}

const syncSales = () => cmd.salesSync(false);

export function useSalesData(reload: () => Promise<unknown> | void): SalesData {
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  const sync = useAction(syncSales);
  const own = useRef(false);
  const reloadRef = useRef(reload);
  reloadRef.current = reload;

  useEvent("sales-progress", (p) => setProgress(p as SyncProgress));
  // The hook's own run reloads once, by itself.
  useSalesSynced(() => {
    if (!own.current) void reloadRef.current();
  });

  const run = async () => {
    if (own.current) return;
    own.current = true;
    try {
      const report = await sync.run();
      setProgress(null);
      if (report !== undefined) await reloadRef.current();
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

/** Calls `onSynced` once for each sales synchronisation that ends without error. */
export function useSalesSynced(onSynced: () => void): void {
  const noted = useRef<number | null | undefined>(undefined);
  const ref = useRef(onSynced);
  ref.current = onSynced;
  useEvent("activity", (payload) => {
    const sales = (payload as Activity[]).find((a) => a.kind === "sales");
    if (!sales || sales.running || sales.error || sales.finishedAt === noted.current) return;
    noted.current = sales.finishedAt;
    ref.current();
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
