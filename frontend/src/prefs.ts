// Per-shop preferences, stored natively; one cached copy shared by every screen.
import { useEffect, useState } from "react";
import { cmd } from "./api/commands";

export interface ShopPrefs {
  staleHours: number;
  prepareStateId: number | null;
  shippedStateId: number | null;
  [other: string]: unknown;
}

export const DEFAULT_PREFS: ShopPrefs = { staleHours: 4, prepareStateId: null, shippedStateId: null };

let cached: ShopPrefs | null = null;
let loading: Promise<ShopPrefs> | null = null;
let generation = 0;
const consumers = new Set<(p: ShopPrefs) => void>();

function tell(p: ShopPrefs) {
  for (const c of [...consumers]) c(p);
}

export function loadPrefs(): Promise<ShopPrefs> {
  if (cached) return Promise.resolve(cached);
  if (loading) return loading;
  const gen = generation;
  const p = (async () => {
    let prefs: ShopPrefs;
    try {
      const text = await cmd.prefsGet();
      const stored: unknown = JSON.parse(text ?? "{}");
      prefs =
        stored && typeof stored === "object" && !Array.isArray(stored)
          ? { ...DEFAULT_PREFS, ...(stored as object) }
          : { ...DEFAULT_PREFS };
    } catch {
      prefs = { ...DEFAULT_PREFS };
    }
    // A reset while this load ran makes its answer belong to another shop.
    if (gen === generation) {
      cached = prefs;
      loading = null;
    }
    return prefs;
  })();
  loading = p;
  return p;
}

export async function savePrefs(prefs: ShopPrefs): Promise<void> {
  await cmd.prefsSet(JSON.stringify(prefs));
  cached = prefs;
  tell(prefs);
}

/** Drops the cached copy and hands the open shop's preferences to every mounted consumer. */
export function resetPrefs(): void {
  cached = null;
  loading = null;
  generation++;
  const gen = generation;
  if (consumers.size > 0) void loadPrefs().then((p) => gen === generation && tell(p));
}

export function useShopPrefs(): ShopPrefs {
  const [prefs, setPrefs] = useState<ShopPrefs>(() => cached ?? DEFAULT_PREFS);
  useEffect(() => {
    let live = true;
    const consumer = (p: ShopPrefs) => live && setPrefs(p);
    consumers.add(consumer);
    const gen = generation;
    void loadPrefs().then((p) => live && gen === generation && setPrefs(p));
    return () => {
      live = false;
      consumers.delete(consumer);
    };
  }, []);
  return prefs;
}

export interface OrderStateLike {
  id: number;
  shipped?: boolean;
  delivery?: boolean;
}

/** The state an order takes when shipped, or null when the shop has none. */
export function shippedState<S extends OrderStateLike>(states: S[], prefs: ShopPrefs): S | null {
  if (prefs.shippedStateId !== null) {
    const chosen = states.find((s) => s.id === prefs.shippedStateId);
    if (chosen) return chosen;
  }
  return states.find((s) => s.shipped && !s.delivery) ?? states.find((s) => s.shipped) ?? null;
}
