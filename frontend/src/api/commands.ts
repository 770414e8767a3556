// One wrapper per command use. Argument keys are the native side's names and
// their order is fixed; the wrapper's name is also the source of error reports.
import { call, callList, pastDate } from "./core";
import { customerRow, orderRow } from "./lists";
import type {
  CatalogStatus,
  ConnectionTest,
  ModuleStatus,
  ProfileInput,
  Requirements,
  StoredProfile,
  SyncAnswer,
  UpdateInfo,
  CategoryNode,
} from "./types";

type Id = number | string;
type Any = unknown;

export const cmd = {
  // Connection profiles and settings
  requirements: () => call<Requirements>("requirements"),
  listProfiles: () => call<StoredProfile[]>("list_profiles"),
  lastProfile: () => call<string | null>("last_profile"),
  testConnection: (input: ProfileInput) => call<ConnectionTest>("test_connection", { input }),
  saveProfile: (input: ProfileInput) => call<StoredProfile>("save_profile", { input }),
  profileExport: (id: string, passphrase: string) => call<string>("profile_export", { id, passphrase }),
  profileImport: (content: string, passphrase: string) =>
    call<StoredProfile>("profile_import", { content, passphrase }),
  moduleStatus: () => call<ModuleStatus>("module_status"),
  moduleZipSave: () => call<string>("module_zip_save"),
  showSavedFile: (path: string) => call<null>("show_saved_file", { path }),
  prefsGet: () => call<string | null>("prefs_get"),
  prefsSet: (prefs: string) => call<null>("prefs_set", { prefs }),
  settingsInfo: () => call("settings_info"),
  settingsBackup: () => call<string>("settings_backup"),

  // Catalog
  catalogOpen: (profileId: string) => call<CatalogStatus>("catalog_open", { profileId }),
  catalogSync: (full: boolean) => call<SyncAnswer>("catalog_sync", { full }),
  catalogQuery: (query: Any) => call("catalog_query", { query }),
  catalogSelection: (query: Any, ranges: [number, number][], hidden: Id[]) =>
    call("catalog_selection", { query, ranges, hidden }),
  catalogPositions: (query: Any, ids: Id[]) => call("catalog_positions", { query, ids }),
  categoryTree: (ids: Id[]) => call<CategoryNode[]>("category_tree", { ids }),
  productDetail: (id: Id) => call("product_detail", { id }),
  productTexts: (id: Id) => call("product_texts", { id }),
  cellsPreview: (edits: Any[]) => call("cells_preview", { edits }),

  // Sales synchronisation
  salesSync: (full: boolean) => call("sales_sync", { full }),

  // Plans, bulk apply, journal and saved views
  /** `ids` as a list, or as the text of `idRanges`. */
  pricePreview: (ids: Id[] | string, op: Any) => call("price_preview", { ids, op }),
  fieldPreview: (ids: Id[], op: Any) => call("field_preview", { ids, op }),
  categoryPreview: (ids: Id[], op: Any) => call("category_preview", { ids, op }),
  bulkApply: (planId: Id) => call("bulk_apply", { planId }),
  bulkCancel: () => call("bulk_cancel"),
  undoPreview: (actionId: Id) => call("undo_preview", { actionId }),
  journalList: () => call("journal_list"),
  journalDetail: (actionId: Id, kind: string) => call("journal_detail", { actionId, kind }),
  journalRetryPreview: (actionId: Id, force: boolean) => call("journal_retry_preview", { actionId, force }),
  journalExport: (actionId: Id, kind: string) => call("journal_export", { actionId, kind }),
  viewsGet: () => call<string | null>("views_get"),
  viewsSet: (views: string) => call("views_set", { views }),

  // Texts, extra fields and categories
  textsLanguages: () => call("texts_languages"),
  textsPreview: (ids: Id[], op: Any) => call("texts_preview", { ids, op }),
  extraFields: () => call("extra_fields"),
  extraPreview: (ids: Id[], field: Any, value: string, onlyIfEmpty: boolean) =>
    call("extra_preview", { ids, field, value, onlyIfEmpty }),
  categoriesList: () => call("categories_list"),
  categoryTexts: (id: Id) => call("category_texts", { id }),
  categoryTextsPreview: (id: Id, texts: Any) => call("category_texts_preview", { id, texts }),
  categoryImagePreview: (id: Id, data: string | null) => call("category_image_preview", { id, data }),
  categoryEditPreview: (edit: Any) => call("category_edit_preview", { edit }),

  // Combinations and duplication
  combinationsInfo: (productId: Id) => call("combinations_info", { productId }),
  combinationsGenerate: (productId: Id, values: Any, template: string, quantity: number, eanPrefix: string | null) =>
    call("combinations_generate", { productId, values, template, quantity, eanPrefix }),
  combinationsPlan: (productId: Id, drafts: Any[]) => call("combinations_plan", { productId, drafts }),
  combosGrid: (productIds: Id[]) => call("combos_grid", { productIds }),
  combosPreview: (productIds: Id[], comboIds: Id[], op: Any) => call("combos_preview", { productIds, comboIds, op }),
  combosImagesPreview: (productIds: Id[], comboIds: Id[], images: Any) =>
    call("combos_images_preview", { productIds, comboIds, images }),
  productsDuplicatePreview: (ids: Id[], nameSuffix: string, referenceSuffix: string, images: boolean) =>
    call("products_duplicate_preview", { ids, nameSuffix, referenceSuffix, images }),
  productsCopyImagesPreview: (ids: Id[], source: Id) => call("products_copy_images_preview", { ids, source }),

  // Prices and promotions
  promosOverview: () => call("promos_overview"),
  promoPreview: (ids: Id[], op: Any) => call("promo_preview", { ids, op }),
  campaignPrices: (label: string) => call("campaign_prices", { label }),
  campaignDeletePreview: (label: string) => call("campaign_delete_preview", { label }),
  campaignDatesPreview: (label: string, from: string, to: string) => call("campaign_dates_preview", { label, from, to }),
  campaignDuplicatePreview: (label: string, newLabel: string, from: string, to: string) =>
    call("campaign_duplicate_preview", { label, newLabel, from, to }),
  cartRules: () => call("cart_rules", { id: null }),
  cartRuleUsage: (id: Id) => call("cart_rules", { id }),
  cartRulesPurgePreview: (nowLocal: string) => call("cart_rules_purge_preview", { nowLocal }),

  // Orders and picking
  ordersList: (...a: [since?: string | null]) => callList("orders_list", { since: a.length ? a[0] : pastDate(90) }, orderRow),
  ordersListLive: () => call("orders_list_live"),
  orderLines: (ids: Id[]) => call("order_lines", { ids }),
  ordersStatePreview: (ids: Id[], stateId: Id, email: boolean, skipShipped: boolean) =>
    call("orders_state_preview", { ids, stateId, email, skipShipped }),
  ordersTrackingPreview: (
    text: string,
    shipState: Id | null,
    email: boolean,
    overwrite: boolean,
    lenient = false,
    refresh = false,
    orderId: Id | null = null,
  ) => call("orders_tracking_preview", { text, shipState, email, overwrite, lenient, refresh, orderId }),
  orderTrackingPlan: (id: Id, tracking: string) => call("order_tracking_plan", { id, tracking }),
  ordersLock: (ids: Id[], op: "take" | "refresh" | "release") => call("orders_lock", { ids, op }),
  ordersPdf: (ids: Id[], kind: string, mode: string, from: string | null = null, to: string | null = null) =>
    call("orders_pdf", { ids, kind, mode, from, to }),
  orderDetail: (id: Id) => call("order_detail", { id }),
  customerDetail: (id: Id) => call("customer_detail", { id }),

  // Customers and groups
  customersList: () => callList("customers_list", {}, customerRow),
  customersByProduct: (productId: Id, attributeId: Id | null, from: string, to: string, validOnly: boolean) =>
    call("customers_by_product", { productId, attributeId, from, to, validOnly }),
  customersGroupsPreview: (ids: Id[], add: Id[], remove: Id[]) => call("customers_groups_preview", { ids, add, remove }),
  customersNewsletterPreview: (ids: Id[], on: boolean) => call("customers_newsletter_preview", { ids, on }),
  groupsList: () => call("groups_list"),
  groupEditPreview: (edit: Any) => call("group_edit_preview", { edit }),

  // Import and export
  importOpen: (name: string, data: string) => call("import_open", { name, data }),
  importPreview: (options: Any) => call("import_preview", { options }),
  customerImportPreview: (mapping: Any) => call("customer_import_preview", { mapping }),
  importProfileSave: (name: string, mapping: Any, key: Any) => call("import_profile_save", { name, mapping, key }),
  importErrorsExport: (options: Any) => call("import_errors_export", { options }),
  catalogExport: (query: Any, ids: Id[], columns: string[]) => call<string>("catalog_export", { query, ids, columns }),
  saveExport: (name: string, content: string) => call<string>("save_export", { name, content }),

  // Accounting and reports
  accountingSettings: () => call("accounting_settings"),
  accountingSettingsSave: (settings: Any) => call("accounting_settings_save", { settings }),
  accountingPreview: (from: string, to: string, settings: Any) => call("accounting_preview", { from, to, settings }),
  accountingExport: (from: string, to: string, settings: Any, format: Any, what: Any) =>
    call("accounting_export", { from, to, settings, format, what }),
  reportSales: (from: string, to: string) => call("report_sales", { from, to }),
  reportStock: () => call("report_stock"),

  // Activity, updates and error reports
  activityOverview: () => call("activity_overview"),
  reportError: (kind: string, message: string, source: string) => call("report_error", { kind, message, source }),
  errorReportsGet: () => call("error_reports_get"),
  errorReportsSet: (enabled: boolean) => call("error_reports_set", { enabled }),
  updateCheck: () => call<UpdateInfo>("update_check"),
  updateSetChannel: (channel: "stable" | "beta") => call("update_set_channel", { channel }),
  updateInstall: () => call("update_install"),
};

export type Commands = typeof cmd;
