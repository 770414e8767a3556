/*
 * Checks the texts an AppError gives for each of its kinds: the French message for display, the
 * compact JSON for the page and the debug form. Each table row builds one error through its
 * factory function and passes it to all the converters, so their outputs are checked from the same
 * value. Two further tests fix the numbering of the kinds and the prefixes that layer_error puts
 * before a message.
 */
#include <gtest/gtest.h>

#include "vrk/base/error.hpp"

using vrk::base::AppError;
using vrk::base::Layer;

namespace {

// One error with the exact texts expected of it.
struct ErrorCase {
  // Only labels a failure; it plays no part in the checks.
  const char* name;
  AppError error;
  std::string display;
  std::string page;  // compact page form
  std::string debug;
};

TEST(AppErrorTest, TextsAndPageForms) {
  // The detail takes its shape from the kind: a string for most, a bare number for Conflict up to
  // the largest 64-bit value, an object with two versions for ModuleOutdated. In the invalid UTF-8
  // row the bytes FF and FE each become one U+FFFD, in all three forms.
  const ErrorCase cases[] = {
      {"network", AppError::network("délai dépassé"), "Boutique injoignable : délai dépassé",
       R"({"detail":"délai dépassé","kind":"Network"})", R"(Network("délai dépassé"))"},
      {"auth", AppError::auth("clé refusée"), "Accès refusé : clé refusée",
       R"({"detail":"clé refusée","kind":"Auth"})", R"(Auth("clé refusée"))"},
      {"conflict", AppError::conflict(3), "3 lignes modifiées entre-temps",
       R"({"detail":3,"kind":"Conflict"})", "Conflict(3)"},
      {"conflict zero", AppError::conflict(0), "0 lignes modifiées entre-temps",
       R"({"detail":0,"kind":"Conflict"})", "Conflict(0)"},
      {"conflict max", AppError::conflict(UINT64_MAX), "18446744073709551615 lignes modifiées entre-temps",
       R"({"detail":18446744073709551615,"kind":"Conflict"})", "Conflict(18446744073709551615)"},
      {"validation", AppError::validation("aucune boutique ouverte"),
       "Données invalides : aucune boutique ouverte",
       R"({"detail":"aucune boutique ouverte","kind":"Validation"})",
       R"(Validation("aucune boutique ouverte"))"},
      {"validation empty", AppError::validation(""), "Données invalides : ",
       R"({"detail":"","kind":"Validation"})", R"(Validation(""))"},
      {"module", AppError::module_outdated("1.4.0", "1.2.0"), "Module 1.4.0 requis (installé : 1.2.0)",
       R"({"detail":{"installed":"1.2.0","required":"1.4.0"},"kind":"ModuleOutdated"})",
       R"(ModuleOutdated { required: "1.4.0", installed: "1.2.0" })"},
      {"module empty installed", AppError::module_outdated("1.4.0", ""), "Module 1.4.0 requis (installé : )",
       R"({"detail":{"installed":"","required":"1.4.0"},"kind":"ModuleOutdated"})",
       R"(ModuleOutdated { required: "1.4.0", installed: "" })"},
      {"server", AppError::server("journal : disk I/O error"),
       "Erreur de la boutique : journal : disk I/O error",
       R"({"detail":"journal : disk I/O error","kind":"Server"})",
       R"(Server("journal : disk I/O error"))"},
      {"escapes", AppError::server("a \"b\" \\ c\nd"), "Erreur de la boutique : a \"b\" \\ c\nd",
       R"({"detail":"a \"b\" \\ c\nd","kind":"Server"})", R"(Server("a \"b\" \\ c\nd"))"},
      {"invalid utf8 replaced", AppError::network("bad \xff\xfe byte"),
       "Boutique injoignable : bad \xEF\xBF\xBD\xEF\xBF\xBD byte",
       "{\"detail\":\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\",\"kind\":\"Network\"}",
       "Network(\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\")"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to each failure below, since the five checks share the same lines for
    // all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vrk::base::app_error_display(c.error), c.display);
    EXPECT_EQ(vrk::base::app_error_value(c.error).dump(), c.page);
    // The synchronous and asynchronous conversions must both give the same JSON as
    // app_error_value.
    EXPECT_EQ(vrk::base::app_error_to_invoke_error(c.error).dump(), c.page);
    EXPECT_EQ(vrk::base::app_error_to_invoke_error_async(c.error).dump(), c.page);
    EXPECT_EQ(vrk::base::app_error_debug(c.error), c.debug);
  }
}

// Fixes the first and last numbers, so a kind added or removed between them shows up here.
TEST(AppErrorTest, VariantIndexOrder) {
  EXPECT_EQ(static_cast<int>(AppError::Kind::Network), 0);
  EXPECT_EQ(static_cast<int>(AppError::Kind::Server), 5);
}

// The same message goes through each layer listed; only the prefix changes and the kind stays
// Server.
TEST(AppErrorTest, LayerPrefixes) {
  const std::pair<Layer, std::string> cases[] = {
      {Layer::Journal, "journal : file is not a database"},
      {Layer::SalesCache, "cache des ventes : file is not a database"},
      {Layer::CatalogCache, "cache local : file is not a database"},
      {Layer::Keyring, "trousseau : file is not a database"},
      {Layer::Updates, "mises à jour : file is not a database"},
  };
  for (const auto& [layer, text] : cases) {
    const auto e = vrk::base::layer_error(layer, "file is not a database");
    EXPECT_EQ(e.kind(), AppError::Kind::Server);
    EXPECT_EQ(e.text(), text);
  }
}

}  // namespace
