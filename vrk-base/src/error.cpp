/*
 * Builds application errors and turns them into the forms that leave the program: a French
 * sentence for display, a debug text, and a JSON object with "kind" and "detail". Each form
 * switches on the kind, because the kind decides which payload counts: a row count for Conflict, a
 * required and an installed text for ModuleOutdated, a single message otherwise. Storage layers
 * reach the same path through layer_error, which puts the layer's prefix before the message and
 * hands it to AppError::server.
 */
#include "vrk/base/error.hpp"

#include "vrk/base/json.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::base {

// Texts are made valid UTF-8 here so that writing the page form can never fail.
AppError::AppError(Kind kind, std::string_view text) : kind_(kind), text_(utf8_sanitize(text)) {}

// The row count is the whole payload and the text stays empty, so every form has to read count()
// for this kind.
AppError AppError::conflict(std::uint64_t rows) {
  AppError e(Kind::Conflict, {});
  e.count_ = rows;
  return e;
}

AppError AppError::module_outdated(std::string_view required, std::string_view installed) {
  AppError e(Kind::ModuleOutdated, required);
  // The constructor cleaned only `required`. This text is set afterwards and needs its own pass,
  // or invalid bytes in it would make dump() throw.
  e.installed_ = utf8_sanitize(installed);
  return e;
}

std::string_view kind_name(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::Network: return "Network";
    case AppError::Kind::Auth: return "Auth";
    case AppError::Kind::Conflict: return "Conflict";
    case AppError::Kind::Validation: return "Validation";
    case AppError::Kind::ModuleOutdated: return "ModuleOutdated";
    case AppError::Kind::Server: return "Server";
    case AppError::Kind::ShopSetting:
      return "ShopSetting";
  }
  // Reached only for a value outside the enumerators. With no default label, a compiler can warn
  // when a new kind has no name here.
  return "Server";
}

std::string app_error_display(const AppError& e) {
  switch (e.kind()) {
    case AppError::Kind::Network: return "Boutique injoignable : " + e.text();
    case AppError::Kind::Auth: return "Accès refusé : " + e.text();
    case AppError::Kind::Conflict: return std::to_string(e.count()) + " lignes modifiées entre-temps";
    case AppError::Kind::Validation: return "Données invalides : " + e.text();
    case AppError::Kind::ModuleOutdated:
      // The comparison is exact: an absent module gets the install advice only if the error was
      // built with this very word.
      if (e.installed() == "aucun")
        return "Module " + e.required() + " absent : " + std::string(module_install_advice);
      return "Module " + e.required() + " requis (installé : " + e.installed() + ")";
    case AppError::Kind::Server: return "Erreur de la boutique : " + e.text();
    case AppError::Kind::ShopSetting:
      return "Réglage de la boutique : " + e.text();
  }
  return e.text();
}

namespace {
std::string debug_quoted(std::string_view s) {
  std::string out;
  append_debug_string(out, s);
  return out;
}
}  // namespace

std::string app_error_debug(const AppError& e) {
  const std::string name(kind_name(e.kind()));
  switch (e.kind()) {
    case AppError::Kind::Conflict: return name + "(" + std::to_string(e.count()) + ")";
    case AppError::Kind::ModuleOutdated:
      return name + " { required: " + debug_quoted(e.required()) + ", installed: " + debug_quoted(e.installed()) +
             " }";
    // A Network error with the text a"b gives Network("a\"b").
    default: return name + "(" + debug_quoted(e.text()) + ")";
  }
}

nlohmann::json app_error_value(const AppError& e) {
  nlohmann::json v = nlohmann::json::object();
  v["kind"] = std::string(kind_name(e.kind()));
  switch (e.kind()) {
    case AppError::Kind::Conflict: v["detail"] = e.count(); break;
    case AppError::Kind::ModuleOutdated:
      v["detail"] = {{"required", e.required()}, {"installed", e.installed()}};
      break;
    default: v["detail"] = e.text();
  }
  return v;
}

nlohmann::json app_error_to_invoke_error(AppError e) {
  try {
    nlohmann::json v = app_error_value(e);
    (void)v.dump();  // the serialiser's own failure, should one ever arise, is caught here
    return v;
  } catch (const std::exception& ex) {
    // The fallback is a bare JSON string, not an object, so a receiver has to accept both shapes.
    return nlohmann::json(utf8_sanitize(ex.what()));
  }
}

std::string_view layer_prefix(Layer layer) {
  switch (layer) {
    case Layer::Journal: return "journal : ";
    case Layer::SalesCache: return "cache des ventes : ";
    case Layer::CatalogCache: return "cache local : ";
    case Layer::Keyring: return "trousseau : ";
    case Layer::Updates: return "mises à jour : ";
  }
  // An unknown layer adds nothing, and layer_error then passes the message on unchanged.
  return "";
}

// Layer::Keyring with "locked" gives "trousseau : locked".
AppError layer_error(Layer layer, std::string_view message) {
  std::string text(layer_prefix(layer));
  text += message;
  return AppError::server(text);
}

}  // namespace vrk::base
