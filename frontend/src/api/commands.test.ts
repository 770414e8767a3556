import { beforeEach, describe, expect, it, vi } from "vitest";
import { cmd } from "./commands";
import { setTransport } from "./core";
import { MockTransport } from "./transport";

// wrapper, command, keys in order
const CATALOGUE: [string, string, string[]][] = [
  ["requirements", "requirements", []],
  ["listProfiles", "list_profiles", []],
  ["lastProfile", "last_profile", []],
  ["testConnection", "test_connection", ["input"]],
  ["saveProfile", "save_profile", ["input"]],
  ["profileExport", "profile_export", ["id", "passphrase"]],
  ["profileImport", "profile_import", ["content", "passphrase"]],
  ["moduleStatus", "module_status", []],
  ["moduleZipSave", "module_zip_save", []],
  ["showSavedFile", "show_saved_file", ["path"]],
  ["prefsGet", "prefs_get", []],
  ["prefsSet", "prefs_set", ["prefs"]],
  ["settingsInfo", "settings_info", []],
  ["settingsBackup", "settings_backup", []],
  ["catalogOpen", "catalog_open", ["profileId"]],
  ["catalogSync", "catalog_sync", ["full"]],
  ["catalogQuery", "catalog_query", ["query"]],
  ["catalogSelection", "catalog_selection", ["query", "ranges", "hidden"]],
  ["catalogPositions", "catalog_positions", ["query", "ids"]],
  ["categoryTree", "category_tree", ["ids"]],
  ["productDetail", "product_detail", ["id"]],
  ["productTexts", "product_texts", ["id"]],
  ["cellsPreview", "cells_preview", ["edits"]],
  ["salesSync", "sales_sync", ["full"]],
  ["pricePreview", "price_preview", ["ids", "op"]],
  ["fieldPreview", "field_preview", ["ids", "op"]],
  ["categoryPreview", "category_preview", ["ids", "op"]],
  ["bulkApply", "bulk_apply", ["planId"]],
  ["bulkCancel", "bulk_cancel", []],
  ["undoPreview", "undo_preview", ["actionId"]],
  ["journalList", "journal_list", []],
  ["journalDetail", "journal_detail", ["actionId", "kind"]],
  ["journalRetryPreview", "journal_retry_preview", ["actionId", "force"]],
  ["journalExport", "journal_export", ["actionId", "kind"]],
  ["viewsGet", "views_get", []],
  ["viewsSet", "views_set", ["views"]],
  ["textsLanguages", "texts_languages", []],
  ["textsPreview", "texts_preview", ["ids", "op"]],
  ["extraFields", "extra_fields", []],
  ["extraPreview", "extra_preview", ["ids", "field", "value", "onlyIfEmpty"]],
  ["categoriesList", "categories_list", []],
  ["categoryTexts", "category_texts", ["id"]],
  ["categoryTextsPreview", "category_texts_preview", ["id", "texts"]],
  ["categoryImagePreview", "category_image_preview", ["id", "data"]],
  ["categoryEditPreview", "category_edit_preview", ["edit"]],
  ["combinationsInfo", "combinations_info", ["productId"]],
  ["combinationsGenerate", "combinations_generate", ["productId", "values", "template", "quantity", "eanPrefix"]],
  ["combinationsPlan", "combinations_plan", ["productId", "drafts"]],
  ["combosGrid", "combos_grid", ["productIds"]],
  ["combosPreview", "combos_preview", ["productIds", "comboIds", "op"]],
  ["combosImagesPreview", "combos_images_preview", ["productIds", "comboIds", "images"]],
  ["productsDuplicatePreview", "products_duplicate_preview", ["ids", "nameSuffix", "referenceSuffix", "images"]],
  ["productsCopyImagesPreview", "products_copy_images_preview", ["ids", "source"]],
  ["promosOverview", "promos_overview", []],
  ["promoPreview", "promo_preview", ["ids", "op"]],
  ["campaignPrices", "campaign_prices", ["label"]],
  ["campaignDeletePreview", "campaign_delete_preview", ["label"]],
  ["campaignDatesPreview", "campaign_dates_preview", ["label", "from", "to"]],
  ["campaignDuplicatePreview", "campaign_duplicate_preview", ["label", "newLabel", "from", "to"]],
  ["cartRules", "cart_rules", ["id"]],
  ["cartRuleUsage", "cart_rules", ["id"]],
  ["cartRulesPurgePreview", "cart_rules_purge_preview", ["nowLocal"]],
  ["ordersList", "orders_list", ["since"]],
  ["ordersListLive", "orders_list_live", []],
  ["orderLines", "order_lines", ["ids"]],
  ["ordersStatePreview", "orders_state_preview", ["ids", "stateId", "email", "skipShipped"]],
  ["ordersTrackingPreview", "orders_tracking_preview", ["text", "shipState", "email", "overwrite", "lenient", "refresh", "orderId"]],
  ["orderTrackingPlan", "order_tracking_plan", ["id", "tracking"]],
  ["ordersLock", "orders_lock", ["ids", "op"]],
  ["ordersPdf", "orders_pdf", ["ids", "kind", "mode", "from", "to"]],
  ["orderDetail", "order_detail", ["id"]],
  ["customerDetail", "customer_detail", ["id"]],
  ["customersList", "customers_list", []],
  ["customersByProduct", "customers_by_product", ["productId", "attributeId", "from", "to", "validOnly"]],
  ["customersGroupsPreview", "customers_groups_preview", ["ids", "add", "remove"]],
  ["customersNewsletterPreview", "customers_newsletter_preview", ["ids", "on"]],
  ["groupsList", "groups_list", []],
  ["groupEditPreview", "group_edit_preview", ["edit"]],
  ["importOpen", "import_open", ["name", "data"]],
  ["importPreview", "import_preview", ["options"]],
  ["customerImportPreview", "customer_import_preview", ["mapping"]],
  ["importProfileSave", "import_profile_save", ["name", "mapping", "key"]],
  ["importErrorsExport", "import_errors_export", ["options"]],
  ["catalogExport", "catalog_export", ["query", "ids", "columns"]],
  ["saveExport", "save_export", ["name", "content"]],
  ["accountingSettings", "accounting_settings", []],
  ["accountingSettingsSave", "accounting_settings_save", ["settings"]],
  ["accountingPreview", "accounting_preview", ["from", "to", "settings"]],
  ["accountingExport", "accounting_export", ["from", "to", "settings", "format", "what"]],
  ["reportSales", "report_sales", ["from", "to"]],
  ["reportStock", "report_stock", []],
  ["activityOverview", "activity_overview", []],
  ["reportError", "report_error", ["kind", "message", "source"]],
  ["errorReportsGet", "error_reports_get", []],
  ["errorReportsSet", "error_reports_set", ["enabled"]],
  ["updateCheck", "update_check", []],
  ["updateSetChannel", "update_set_channel", ["channel"]],
  ["updateInstall", "update_install", []],
];

let mock: MockTransport;
beforeEach(() => {
  mock = new MockTransport();
  mock.invoke = async (c, args) => {
    mock.calls.push({ cmd: c, args });
    // The list commands' wrappers read their answer's rows.
    return c === "orders_list" || c === "customers_list" ? { columns: [], rows: [] } : null;
  };
  setTransport(mock);
});

describe("command catalogue", () => {
  it("holds exactly the 97 wrappers, each named after its key", () => {
    expect(Object.keys(cmd)).toEqual(CATALOGUE.map((r) => r[0]));
    for (const [name, fn] of Object.entries(cmd)) expect(fn.name).toBe(name);
  });

  it.each(CATALOGUE)("%s calls %s with its keys in order", async (wrapper, command, keys) => {
    const args = keys.map((k, i) => `${k}-${i}`);
    await (cmd as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>)[wrapper](...args);
    expect(mock.calls).toHaveLength(1);
    expect(mock.calls[0].cmd).toBe(command);
    const sent = mock.calls[0].args;
    expect(Object.keys(sent)).toEqual(keys);
    if (wrapper !== "cartRules") keys.forEach((k, i) => expect(sent[k]).toBe(`${k}-${i}`));
  });

  it("fills the defaults of the wrappers that have them", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2026-03-31T10:00:00Z"));
    try {
      await cmd.cartRules();
      await cmd.cartRuleUsage(7);
      await cmd.ordersList();
      await cmd.ordersList(null);
      await cmd.ordersPdf([1], "invoice", "open");
      await cmd.ordersTrackingPreview("x", 4, true, false);
      await cmd.bulkCancel();
    } finally {
      vi.useRealTimers();
    }
    expect(mock.calls.map((c) => c.args)).toEqual([
      { id: null },
      { id: 7 },
      { since: "2025-12-31" },
      { since: null },
      { ids: [1], kind: "invoice", mode: "open", from: null, to: null },
      { text: "x", shipState: 4, email: true, overwrite: false, lenient: false, refresh: false, orderId: null },
      {},
    ]);
  });

  it("sends plan ids back exactly as received", async () => {
    const big = 2 ** 53 - 1;
    await cmd.bulkApply(big);
    expect(mock.calls[0].args).toEqual({ planId: 9007199254740991 });
  });
});
