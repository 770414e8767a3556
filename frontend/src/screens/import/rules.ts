// What the Import / export screen computes: the open file per mode, the column states,
// profiles, notes, the preview's wording and value rule, and the CSV texts it builds.
import { csvAmount, csvCell, csvText } from "../../csv";
import { frCount, plural } from "../../ui/format";
import { ordersCsvOf, type NamedRef, type OrdersListing } from "../orders/rules";

export type Mode = "products" | "customers";
export type MatchKey = "reference" | "ean13";
export type Step = "file" | "map" | "preview" | "run";
export type RowAction = "update" | "create" | "unchanged" | "missing" | "error";
export type LineFilter = "all" | "update" | "create" | "error";

export interface ImportProfile {
  name: string;
  columns: Record<string, string | null>;
  key: MatchKey;
}

/** The answer of `import_open`. */
export interface OpenFile {
  name: string;
  rows: number;
  headers: string[];
  samples: string[][];
  encoding: string;
  separator: string | null;
  fields: [string, string][];
  mapping: (string | null)[];
  key: MatchKey;
  profile: string | null;
  profiles: ImportProfile[];
  customerFields: [string, string][];
  customerMapping: (string | null)[];
  /** Cells holding a formula saved without its value: their rows are refused. */
  valuelessFormulas?: number;
}

export interface PlanLine {
  line: number;
  key: string;
  name: string;
  // Customer lines have none.
  productId?: number | null;
  action: RowAction;
  diffs: { field: string; before: string; after: string }[];
  detail: string;
}

export interface ImportPlan {
  planId: number;
  label: string;
  counts: Record<RowAction, number>;
  sent: number;
  lines: PlanLine[];
  /** Products the plan would leave priced under their purchase price. */
  belowCost?: number;
  /** Products whose name the plan changes. */
  renames?: number;
}

/** The largest file read, in bytes (50 MiB). */
export const MAX_FILE_BYTES = 52_428_800;
export const TOO_BIG = "fichier de plus de 50 Mo : découpez-le";

/** The base64 payload of a data URL: what follows its first comma. */
export function payloadOf(dataUrl: string): string {
  return dataUrl.slice(dataUrl.indexOf(",") + 1);
}

/** The open file as the screen keeps it in a mode: customer fields, no profiles. */
export function forMode(file: OpenFile, mode: Mode): OpenFile {
  if (mode === "products") return file;
  return { ...file, fields: file.customerFields, mapping: file.customerMapping, profiles: [], profile: null };
}

export function keyField(mode: Mode, key: MatchKey): string {
  return mode === "customers" ? "email" : key;
}

export const labelOf = (fields: [string, string][], key: string): string =>
  fields.find(([k]) => k === key)?.[1] ?? key;

export type ColumnState = "dup" | "key" | "mapped" | "ignored";

export const STATE_BADGES: Record<ColumnState, [string, string]> = {
  dup: ["En double", "b-err"],
  key: ["Clé", "b-info"],
  mapped: ["Mappée", "b-ok"],
  ignored: ["Ignorée", "b-mute"],
};

/** Per column: a field already chosen by an earlier column is a duplicate. */
export function columnStates(mapping: readonly (string | null)[], key: string): ColumnState[] {
  const seen = new Set<string>();
  return mapping.map((f) => {
    if (f === null) return "ignored";
    if (seen.has(f)) return "dup";
    seen.add(f);
    return f === key ? "key" : "mapped";
  });
}

/** The preview may start once the key column is mapped and no field is chosen twice. */
export function previewReady(mapping: readonly (string | null)[], key: string): boolean {
  const states = columnStates(mapping, key);
  return states.includes("key") && !states.includes("dup");
}

/** A profile sets the columns whose header it knows; the others keep their field. */
export function applyProfile(headers: readonly string[], mapping: readonly (string | null)[], p: ImportProfile): (string | null)[] {
  return mapping.map((f, i) => (Object.hasOwn(p.columns, headers[i]) ? p.columns[headers[i]] : f));
}

/** The columns card's footer lines. */
export function footNotes(mode: Mode, mapping: readonly (string | null)[], key: string, fields: [string, string][]): string[] {
  const has = (...keys: string[]) => keys.some((k) => mapping.includes(k));
  const keyed = has(key);
  const notes = [
    keyed
      ? "Seules les colonnes mappées sont lues ; une cellule vide ne modifie rien."
      : "Choisissez la colonne « " + labelOf(fields, key) + " » (clé de rapprochement).",
  ];
  if (has("categories", "defaultCategory"))
    notes.push(
      "Catégories : nom, chemin (Femme > Robes) ou numéro, séparés par | ou virgule. La liste remplace les catégories du produit.",
    );
  if (has("images"))
    notes.push("Images : URL http(s) séparées par | ou virgule, ajoutées au produit ; une URL déjà importée est ignorée.");
  if (mode === "products" && keyed)
    notes.push("Une ligne sans produit correspondant est cherchée parmi les déclinaisons (stock, prix, EAN, référence).");
  if (has("parentReference", "attributes"))
    notes.push("Déclinaison à créer : référence du produit parent et attributs « Taille: M | Couleur: Rouge » (valeurs existantes).");
  return notes;
}

const STEP_LABELS: [Step, string][] = [
  ["file", "1 Fichier"],
  ["map", "2 Mapping"],
  ["preview", "3 Aperçu"],
  ["run", "4 Exécution"],
];

/** The steps bar's badges: the current one dark, the earlier ones ticked, and the last one too once run. */
export function stepBadges(current: Step, ran = false): { text: string; cls: string }[] {
  const at = ran ? STEP_LABELS.length : STEP_LABELS.findIndex(([s]) => s === current);
  return STEP_LABELS.map(([, label], i) =>
    i === at ? { text: label, cls: "b-dark" } : i < at ? { text: "✓ " + label, cls: "b-ok" } : { text: label, cls: "b-mute" },
  );
}

export function stepsLine(mode: Mode, fileName: string | null, profileName: string): string {
  let text = "Import CSV · " + (mode === "products" ? "produits" : "clients");
  if (fileName !== null) {
    text += " · " + fileName;
    if (profileName !== "") text += " · profil " + profileName;
  }
  return text;
}

export const ACTIONS: Record<RowAction, [string, string]> = {
  update: ["Mise à jour", "b-info"],
  create: ["Création", "b-ok"],
  unchanged: ["Inchangé", "b-mute"],
  missing: ["Absent", "b-warn"],
  error: ["Erreur", "b-err"],
};

const DECIMAL_FIELDS = new Set(["wholesalePrice", "price", "priceTtc", "weight"]);
const TWO_TO_THREE = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 3 });

/** A diff value as shown: "—" when empty, decimals in French, booleans in words. */
export function diffValue(field: string, text: string): string {
  if (text === "") return "—";
  if (DECIMAL_FIELDS.has(field) && text.trim() !== "" && Number.isFinite(Number(text))) return TWO_TO_THREE.format(Number(text));
  if (text === "true") return "Oui";
  if (text === "false") return "Non";
  return text;
}

export const batches = (sent: number): number => Math.max(1, Math.ceil(sent / 50));

/** The preview footer's note: ignored lines in error, batches, where to undo. */
export function footText(errors: number, sent: number): string {
  const ignored = errors > 0 ? frCount(errors) + " " + plural(errors, "ligne") + " en erreur " + plural(errors, "ignorée") + " · " : "";
  return ignored + batches(sent) + (sent > 50 ? " lots" : " lot") + " · annulable depuis le Journal";
}

export function applyText(plan: ImportPlan, create: boolean): string {
  const u = plan.counts.update;
  let text = "Appliquer " + frCount(u) + " " + plural(u, "mise") + " à jour";
  const c = plan.counts.create;
  if (create && c > 0) text += " et " + frCount(c) + " " + plural(c, "création");
  return text;
}

/** Under the lines table when the answer holds fewer lines than the file has rows. */
export function shownLinesText(plan: ImportPlan): string | null {
  const c = plan.counts;
  const rows = c.update + c.create + c.unchanged + c.missing + c.error;
  if (plan.lines.length >= rows) return null;
  return frCount(plan.lines.length) + " lignes affichées sur " + frCount(rows) + " : les erreurs d'abord.";
}

/** The lines a chip shows, in the answer's order. */
export function filteredLines(lines: readonly PlanLine[], filter: LineFilter): readonly PlanLine[] {
  return filter === "all" ? lines : lines.filter((l) => l.action === filter);
}

/** The customer errors file's name: the file's name without extension, ASCII-safe. */
export function errorsFileName(fileName: string | null): string {
  if (fileName === null) return "clients-erreurs.csv";
  const dot = fileName.lastIndexOf(".");
  const base = dot >= 0 ? fileName.slice(0, dot) : fileName;
  return base.replace(/[^A-Za-z0-9_.-]/gu, "_") + "-erreurs.csv";
}

/** The customer lines in error or without match; lines joined by CRLF, none after the last. */
export function customerErrorsCsv(lines: readonly PlanLine[]): string {
  const out = ["Ligne;E-mail;Motif"];
  for (const l of lines)
    if (l.action === "error" || l.action === "missing") out.push([l.line, l.key, l.detail].map(csvCell).join(";"));
  return out.join("\r\n");
}

// Export tab

export type ProductFilter = "all" | "active" | "inactive";

export const CATALOG_COLUMNS: [string, string][] = [
  ["id", "ID"],
  ["reference", "Référence"],
  ["name", "Nom"],
  ["category", "Catégorie par défaut"],
  ["price", "Prix HT"],
  ["priceTtc", "Prix TTC"],
  ["wholesalePrice", "Prix d'achat HT"],
  ["margin", "Marge %"],
  ["quantity", "Stock"],
  ["ean13", "EAN13"],
  ["active", "Actif"],
];

/** The ticked columns in the table's order, whatever the order they were ticked in. */
export function exportColumns(ticked: ReadonlySet<string>): string[] {
  return CATALOG_COLUMNS.map(([k]) => k).filter((k) => ticked.has(k));
}

/** Every product of the cache matching the filter, in id order. */
export function catalogQuery(filter: ProductFilter) {
  return {
    search: "",
    active: filter === "all" ? null : filter === "active",
    quick: null,
    category: null,
    sort: "id",
    desc: false,
    offset: 0,
    limit: 0,
  };
}

export interface CustomerRow {
  id: number;
  firstname: string;
  lastname: string;
  email: string;
  company: string;
  active: boolean;
  guest: boolean;
  newsletter: boolean;
  defaultGroupId: number;
  groupIds: number[];
  orders: number;
  spent: string;
  lastOrder: string;
  since: string;
}

export interface CustomersListing {
  items: CustomerRow[];
  groups: NamedRef[];
  cachedAt: number | null;
}

/** Group names joined by ", ", the id where the listing has no such group. */
export function groupNames(ids: number[], groups: ReadonlyMap<number, string>): string {
  return ids.map((id) => groups.get(id) ?? String(id)).join(", ");
}

const yesNo = (b: boolean) => (b ? "oui" : "non");

export function customersCsv(listing: CustomersListing): string {
  const groups = new Map(listing.groups.map((g) => [g.id, g.name]));
  const lines: unknown[][] = [
    ["ID", "Prénom", "Nom", "E-mail", "Société", "Groupes", "Newsletter", "Actif", "Commandes", "CA TTC", "Dernière commande", "Client depuis"],
  ];
  for (const c of listing.items)
    lines.push([
      c.id,
      c.firstname,
      c.lastname,
      c.email,
      c.company,
      groupNames(c.groupIds, groups),
      yesNo(c.newsletter),
      yesNo(c.active),
      c.orders,
      csvAmount(c.spent),
      c.lastOrder.slice(0, 10),
      c.since.slice(0, 10),
    ]);
  return csvText(lines);
}

/** A period is exportable when both dates are set and the first does not sort after the second. */
export const periodOk = (from: string, to: string): boolean => from !== "" && to !== "" && from <= to;

/** The orders dated within the period (both days included), by id ascending. */
export function periodOrdersCsv(listing: OrdersListing, from: string, to: string): string {
  const kept = listing.items.filter((o) => {
    const day = o.date.slice(0, 10);
    return day >= from && day <= to;
  });
  return ordersCsvOf(
    listing,
    kept.sort((a, b) => a.id - b.id),
  );
}
