// Shapes of what the native side answers, as far as the page reads them.

export type ProfileKind = "admin_api" | "webservice";

export interface ProfileInput {
  id: string | null;
  kind: ProfileKind;
  name: string;
  url: string;
  clientId: string;
  secret: string;
  station: string;
  devInsecureTls: boolean;
  httpUser: string;
  httpPassword: string;
  [other: string]: unknown;
}

export interface StoredProfile {
  id: string;
  kind: ProfileKind;
  name: string;
  url: string;
  clientId: string;
  station: string;
  devInsecureTls: boolean;
  httpUser: string | null;
  [other: string]: unknown;
}

export interface Requirements {
  scopes: string[];
  webservice: [string, string[]][];
}

export type StepStatus = "ok" | "warning" | "failed" | "skipped";

export interface TestStep {
  id: string;
  label: string;
  status: StepStatus;
  detail: string | null;
  durationMs: number;
}

export interface ConnectionTest {
  steps: TestStep[];
}

export interface CatalogStatus {
  profileId: string;
  name: string;
  url: string;
  station: string;
  count: number;
  lastSyncAt: number | null;
  needsFullSync: boolean;
}

export interface SyncReport {
  mismatch: [number, number] | null;
  fullReason: string | null;
  upserted: number;
  [other: string]: unknown;
}

export interface SyncAnswer {
  info: CatalogStatus;
  report: SyncReport;
}

export interface SyncProgress {
  mode: "full" | "delta";
  done: number;
  total: number;
  /** A sales copy: the rows being copied and how far within them. */
  part?: "orders" | "customers";
  partDone?: number;
  partTotal?: number;
}

export interface ModuleStatus {
  installed: string | null;
  bundled: string | null;
  capabilities: string[];
  error: string | null;
  /** The shop has no companion module. */
  missing?: boolean;
}

export interface UpdateInfo {
  current: string;
  channel: string;
  version: string | null;
  notes?: string | null;
}

export interface CategoryNode {
  id: number;
  parentId: number;
  name: string;
  depth: number;
  position: number;
  isRoot: boolean;
  [other: string]: unknown;
}

/** One product row of the catalog grid. */
export interface GridRow {
  id: number;
  reference: string;
  name: string;
  category: string;
  price: string;
  priceTtc: string;
  wholesalePrice: string;
  margin: string | null;
  quantity: number;
  ean13: string;
  active: boolean;
  imageId: number;
  /** In no category: the shop answers the product's page with 403. */
  noCategory?: boolean;
}
