// French error texts of caught values and the automatic error reports.
import { cmd } from "./commands";

const LABELS: Record<string, string> = {
  Network: "Boutique injoignable",
  Auth: "Accès refusé",
  Conflict: "Lignes modifiées entre-temps",
  Validation: "Données invalides",
  ModuleOutdated: "Module à mettre à jour",
  Server: "Erreur de la boutique",
  ShopSetting: "Réglage de la boutique",
};

/** What the keeper does about a shop without the companion module. */
export const MODULE_INSTALL = "installez-le sur la boutique (Modules › Téléverser un module)";

function hasKind(v: unknown): v is { kind: unknown; detail?: unknown } {
  return typeof v === "object" && v !== null && "kind" in v;
}

// The update path's failures name the update server, not the shop.
const UPDATES = "mises à jour : ";

/** The native side's refusal of a plan without lines: nothing is wrong, there is nothing to do. */
export const NOTHING_TO_APPLY = "Rien à appliquer";
const NOTHING_DETAIL = "rien à appliquer";

export function errorText(v: unknown): string {
  if (hasKind(v)) {
    if (v.kind === "Validation" && v.detail === NOTHING_DETAIL) return NOTHING_TO_APPLY;
    const d = v.detail;
    if (v.kind === "Network" && typeof d === "string" && d.startsWith(UPDATES)) return "M" + d.slice(1);
    if (v.kind === "ModuleOutdated" && typeof d === "object" && d !== null && (d as { installed?: unknown }).installed === "aucun")
      return "Module " + String((d as { required?: unknown }).required) + " absent : " + MODULE_INSTALL;
    const label = LABELS[String(v.kind)] ?? String(v.kind);
    const detail =
      typeof d === "object" && d !== null ? String((d as { required?: unknown }).required) + " requis" : String(d);
    return label + " : " + detail;
  }
  if (v instanceof Error) return v.name + ": " + v.message;
  return String(v);
}

export const REPORT_LIMIT = 4000;

/** Sends Server and unexpected failures in the background; never throws. */
export function reportError(v: unknown, source: string): void {
  const kind = hasKind(v) ? String(v.kind) : "Unexpected";
  if (kind !== "Server" && kind !== "Unexpected") return;
  const message =
    kind === "Unexpected" && v instanceof Error ? v.message + "\n" + (v.stack ?? "") : errorText(v);
  try {
    cmd.reportError(kind, message.slice(0, REPORT_LIMIT), source).catch(() => {});
  } catch {
    // A report must never cause another report.
  }
}
