// What the Configuration screen computes: sizes, dates, the module's badge, the test
// steps' marks, the freshness field and the diagnostic text.
import { countOf, shortDateTime } from "../../ui/format";

export interface ShopInfo {
  url?: string;
  kind?: string;
  station?: string;
  moduleVersion?: string | null;
  apiVersion?: number | null;
  psVersion?: string | null;
  phpVersion?: string | null;
  capabilities?: string[];
  changeCursor?: number | null;
  metaError?: string | null;
  products?: number;
  lastSyncAt?: number | null;
}

export interface SettingsInfo {
  appVersion?: string;
  os?: string;
  arch?: string;
  dataDir?: string;
  cacheBytes?: number;
  settingsBytes?: number;
  moduleBundled?: { version?: string; sha256?: string; bytes?: number } | null;
  shop?: ShopInfo | null;
}

const ONE_DECIMAL = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 1 });
const MIB = 1_048_576;

/** "1,5 Mo" from a mebibyte on, else "{n} Ko" with 1 Ko at the least. */
export function sizeText(bytes: number | null | undefined): string {
  const b = bytes ?? 0;
  if (b >= MIB) return ONE_DECIMAL.format(b / MIB) + " Mo";
  return Math.max(1, Math.round(b / 1024)) + " Ko";
}

/** Unix seconds as a short French date and time; "jamais" without any. */
export function dateText(seconds: number | null | undefined): string {
  return seconds ? shortDateTime(seconds) : "jamais";
}

/** Dotted versions part by part, a missing part 0; a part that is no number decides nothing. */
export function compareVersions(a: string, b: string): number {
  const x = a.split(".");
  const y = b.split(".");
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = Number(x[i] ?? "0");
    const q = Number(y[i] ?? "0");
    if (!Number.isFinite(p) || !Number.isFinite(q) || p === q) continue;
    return p < q ? -1 : 1;
  }
  return 0;
}

/** The installed module against the shipped one: text and badge class. */
export function moduleBadge(installed: string | null | undefined, shipped: string | null | undefined): [string, string] {
  if (!installed) return ["Non détecté", "b-err"];
  if (!shipped) return ["Installé", "b-ok"];
  const c = compareVersions(installed, shipped);
  if (c < 0) return ["Mise à jour conseillée", "b-warn"];
  if (c > 0) return ["Plus récent que l'app", "b-info"];
  return ["À jour", "b-ok"];
}

const MARKS: Record<string, [string, string]> = {
  ok: ["✓", "b-ok"],
  warning: ["!", "b-warn"],
  failed: ["✕", "b-err"],
  skipped: ["–", "b-mute"],
};

export function stepMark(status: string): [string, string] {
  return MARKS[status] ?? ["?", "b-mute"];
}

/** What the freshness field stores for the text typed: 1 at the least, 1 for no number. */
export function staleHoursOf(text: string): number {
  const n = Number(text);
  return text.trim() !== "" && Number.isFinite(n) ? Math.max(1, n) : 1;
}

export const withoutScheme = (url: string) => url.replace(/^https?:\/\//, "");

/** A value, or "?" when it is missing. */
export const known = (v: unknown) => (v === null || v === undefined || v === "" ? "?" : String(v));

/** The seven lines a support request is given. */
export function diagnosticText(info: SettingsInfo | null): string {
  const i = info ?? {};
  const s = i.shop ?? {};
  return [
    "Application : " + known(i.appVersion) + " · " + (i.os ?? "") + " " + (i.arch ?? ""),
    "Module : " + known(s.moduleVersion) + " (fourni : " + known(i.moduleBundled?.version) + ") · api " + known(s.apiVersion),
    "PrestaShop : " + known(s.psVersion) + " · PHP " + known(s.phpVersion),
    "Boutique : " + (s.url ?? "") + " · " + (s.kind ?? "") + " · poste " + (s.station ?? ""),
    "Cache : " + countOf(s.products ?? 0, "produit") + " · " + sizeText(i.cacheBytes) + " · dernière synchro " + dateText(s.lastSyncAt),
    "Capacités : " + (s.capabilities ?? []).join(", "),
    "Données : " + (i.dataDir ?? ""),
  ].join("\n");
}
