// Pure rules of the activity centre.
import { dayText } from "../shellRules";

export interface Activity {
  kind: string;
  label: string;
  running: boolean;
  full: boolean;
  done: number;
  total: number;
  startedAt: number;
  finishedAt: number | null;
  summary: string | null;
  error: string | null;
}

export interface ActivityOverview {
  activities: Activity[];
  products: number;
  catalogSyncedAt: number | null;
  sales: { orders: number; customers: number; syncedAt: number | null } | null;
}

export const KIND_LABELS: Record<string, string> = { catalog: "Catalogue", sales: "Ventes", bulk: "Opération" };

export function recordOf(list: Activity[], kind: string): Activity | undefined {
  return list.find((a) => a.kind === kind);
}

/** A synchronisation (catalog or sales) ended in failure. */
export function failed(list: Activity[]): boolean {
  return list.some((a) => a.kind !== "bulk" && !a.running && !!a.error);
}

/** The last bulk run stopped early and ended after `seenAt` (ms), when its outcome was last seen. */
export function bulkStopped(list: Activity[], seenAt: number): boolean {
  const b = recordOf(list, "bulk");
  return !!b && !b.running && !!b.error && (b.finishedAt ?? 0) > seenAt;
}

export function percent(a: Activity): number | null {
  if (a.total <= 0) return null;
  return Math.min(100, Math.round((100 * a.done) / a.total));
}

/** The oldest of the catalog's and the sales' synchronisation times. */
export function freshnessTime(o: ActivityOverview | null): number | null {
  if (!o) return null;
  const times = [o.catalogSyncedAt ?? 0];
  if (o.sales && o.sales.syncedAt !== null) times.push(o.sales.syncedAt);
  return Math.min(...times);
}

export function relativeTime(t: number | null | undefined, nowMs: number): string {
  if (!t) return "jamais";
  const r = Math.max(0, Math.round(nowMs / 1000 - t));
  if (r < 60) return "à l'instant";
  if (r < 3600) return "il y a " + Math.floor(r / 60) + " min";
  if (r < 86400) return "il y a " + Math.floor(r / 3600) + " h";
  return dayText(new Date(t * 1000), nowMs);
}

export function duration(d: number): string {
  return d < 60 ? d + " s" : Math.floor(d / 60) + " min " + (d % 60) + " s";
}

export function pillText(list: Activity[], o: ActivityOverview | null, nowMs: number, bulkSeenAt = 0): string {
  const running = list.filter((a) => a.running);
  if (running.length) {
    const first = running[0];
    const p = percent(first);
    return (
      (KIND_LABELS[first.kind] ?? first.kind) +
      (p === null ? "…" : " " + p + " %") +
      (running.length > 1 ? " +" + (running.length - 1) : "")
    );
  }
  if (failed(list)) return "Échec de synchro";
  if (bulkStopped(list, bulkSeenAt)) return "Envoi interrompu";
  return "À jour · " + relativeTime(freshnessTime(o), nowMs);
}

/** The finish line of a record, or null while it runs or has not finished. */
export function finishLine(a: Activity): { error: boolean; text: string } | null {
  if (a.running || !a.finishedAt) return null;
  if (a.error) return { error: true, text: "Échec : " + a.error };
  const d = Math.max(1, Math.round((a.finishedAt - a.startedAt) / 1000));
  return { error: false, text: (a.summary ?? "") + " · " + duration(d) };
}
