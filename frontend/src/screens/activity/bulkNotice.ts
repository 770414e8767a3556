// When the keeper last saw the outcome of a bulk run (its result closed, the Journal
// opened): the pill's "Envoi interrompu" is about a run that ended after that.
import { useSyncExternalStore } from "react";

let seenAt = 0;
const listeners = new Set<() => void>();

/** The outcome of the runs ended so far has been seen. */
export function bulkOutcomeSeen(nowMs = Date.now()): void {
  seenAt = Math.max(seenAt, nowMs);
  listeners.forEach((l) => l());
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

/** Milliseconds of the last bulkOutcomeSeen, 0 before any. */
export function useBulkSeenAt(): number {
  return useSyncExternalStore(subscribe, () => seenAt);
}
