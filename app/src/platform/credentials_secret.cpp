// Credential store over the Secret Service (gnome-keyring, KWallet…) through libsecret.
#include <libsecret/secret.h>
#include <sodium.h>

#include "platform/credentials.hpp"

namespace vrk::app {
namespace {

// The attribute names here must match the ones read, write and remove pass to libsecret. The entry
// with a null name ends the list. The static keeps the schema alive between calls, since only its
// address is handed out.
const SecretSchema* schema() {
  // DONT_MATCH_NAME: entries are found by their attributes alone.
  static const SecretSchema s = {
      "com.tarnwick.vrkbridge.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of the error and frees it, so a caller must not touch it afterwards. libsecret
// leaves it null when nothing went wrong but nothing was found either; the fallback text then
// serves.
std::string take_message(GError* error, std::string_view fallback) {
  if (!error) return std::string(fallback);
  std::string text = error->message ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

}  // namespace

StoreResult<void> SecretServiceStore::open(std::string_view, std::string_view) {
  GError* error = nullptr;
  // Reaching the service is the whole check, so neither argument is used. The call returns a
  // reference that must be released.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::unexpected(take_message(error, "service de secrets injoignable"));
  g_object_unref(service);
  return {};
}

StoreResult<std::string> SecretServiceStore::read(std::string_view service,
                                                  std::string_view account) {
  // A string_view need not end in NUL, and libsecret reads C strings, hence the copies. The null
  // after the last attribute ends the variable argument list.
  const std::string s(service), a(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                              "account", a.c_str(), nullptr);
  if (!secret) return std::unexpected(take_message(error, "aucun secret pour cette entrée"));
  std::string out(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return out;
}

StoreResult<void> SecretServiceStore::write(std::string_view service, std::string_view account,
                                            std::string_view secret) {
  // The label is what keyring managers display: account "a" under service "s" gives "a.s". Lookups
  // go by the attributes, not by it.
  const std::string s(service), a(account), label = a + "." + s;
  std::string value(secret);
  GError* error = nullptr;
  const gboolean ok =
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                 nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                 nullptr);
  // Wiped before the result is looked at, so the copy made here is cleared on failure as well as
  // on success.
  sodium_memzero(value.data(), value.size());
  if (!ok) return std::unexpected(take_message(error, "écriture refusée par le trousseau"));
  return {};
}

StoreResult<void> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                      s.c_str(), "account", a.c_str(), nullptr);
  // False means either a fault or that no entry matched; only the first sets error, so
  // take_message tells them apart.
  if (!removed) return std::unexpected(take_message(error, "aucun secret pour cette entrée"));
  return {};
}

}  // namespace vrk::app
