// Pure rules of the application shell.
import { MODULE_INSTALL } from "../api/errors";
import type { ModuleStatus } from "../api/types";

/** True when `installed` is an older dotted version than `bundled`. */
export function olderVersion(installed: string, bundled: string): boolean {
  const a = installed.split(".");
  const b = bundled.split(".");
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = i < a.length ? a[i] : "0";
    const y = i < b.length ? b[i] : "0";
    if (!/^\d+$/.test(x) || !/^\d+$/.test(y)) return false;
    const d = Number(x) - Number(y);
    if (d !== 0) return d < 0;
  }
  return false;
}

/** A capability counts as present while the module status is unknown. */
export function hasCapability(module: ModuleStatus | null, name: string): boolean {
  return module === null || (module.capabilities ?? []).includes(name);
}

/** The greyed feature's tooltip; without a shipped archive it says what to do in the shop. */
export function capabilityHint(module: ModuleStatus | null): string {
  if (module && !module.bundled)
    return "Mettez à jour le module vrkbridge de la boutique (version installée : " + (module.installed ?? "aucune") + ")";
  return "Nécessite la mise à jour du module vrkbridge (fourni : " + (module?.bundled ?? "?") + ")";
}

export function moduleBanner(m: ModuleStatus | null): { kind: "err" | "warn"; head: string; text: string } | null {
  if (!m) return null;
  if (m.missing)
    return {
      kind: "warn",
      head: "Module vrkbridge absent",
      text: " : " + MODULE_INSTALL + ", puis rouvrez la boutique. Rien n'est synchronisé d'ici là.",
    };
  if (m.error) return { kind: "err", head: "Module vrkbridge", text: " : " + m.error };
  if (m.installed && m.bundled && olderVersion(m.installed, m.bundled))
    return {
      kind: "warn",
      head: "Module vrkbridge " + m.installed,
      text:
        " : la version " +
        m.bundled +
        " est fournie avec l'app. Les fonctions qu'elle apporte restent grisées jusqu'à la mise à jour.",
    };
  return null;
}

export function freshness(
  lastSyncAt: number | null | undefined,
  staleHours: number,
  nowMs: number,
): { label: string; stale: boolean } {
  if (lastSyncAt === null || lastSyncAt === undefined) return { label: "Jamais synchronisé", stale: true };
  const d = new Date(lastSyncAt * 1000);
  const day = dayText(d, nowMs);
  const time = d.toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });
  return { label: "Données du " + day + " à " + time, stale: nowMs / 1000 - lastSyncAt > staleHours * 3600 };
}

/** "DD/MM", with "/YYYY" when the day is of another year than now. */
export function dayText(d: Date, nowMs: number): string {
  const other = d.getFullYear() !== new Date(nowMs).getFullYear();
  return d.toLocaleDateString("fr-FR", { day: "2-digit", month: "2-digit", ...(other ? { year: "numeric" } : {}) });
}

// One formatter for every count: toLocaleString builds one per call.
const FR_COUNT = new Intl.NumberFormat("fr-FR");

export function frCount(n: number): string {
  return FR_COUNT.format(n);
}

/** Parses the stored views text; null when it cannot be read. */
export function parseViews(text: string | null): { views: unknown[]; cols?: unknown } | null {
  try {
    const v: unknown = JSON.parse(text ?? "{}");
    if (!v || typeof v !== "object" || Array.isArray(v)) return null;
    const o = v as { views?: unknown; cols?: unknown };
    return { views: Array.isArray(o.views) ? o.views : [], ...(o.cols !== undefined ? { cols: o.cols } : {}) };
  } catch {
    return null;
  }
}

/** The native reason of the very first copy of a catalog. */
export const FIRST_COPY_REASON = "première copie du catalogue";

/** The banner after a full copy: a first copy says so, any other gives its reason. */
export function fullCopyText(reason: string, upserted: number): string {
  const products = frCount(upserted) + " " + (upserted > 1 ? "produits" : "produit");
  if (reason === FIRST_COPY_REASON) return "Première copie du catalogue : " + products + ".";
  return "Synchronisation complète : " + reason + " · " + products + " " + (upserted > 1 ? "chargés" : "chargé") + ".";
}
