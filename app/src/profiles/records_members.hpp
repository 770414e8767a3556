/*
 * Ties each profile field to its JSON key and to a mark such as Required or Default, as
 * compile-time tables for the record reader and writer. The tables specialise templates of
 * vrk::base, so code that reads or writes a record must include them, as records.cpp does.
 * Renaming a field breaks the build here, but changing a key compiles and silently changes the
 * format.
 */
#pragma once
// Member tables of the profile records: both reading paths and the writer follow them.

#include "profiles/records.hpp"
#include "vrk/base/record.hpp"

template <>
struct vrk::base::EnumTexts<vrk::app::ConnectionKind> {
  static constexpr std::array list = {
      std::pair{vrk::app::ConnectionKind::AdminApi, std::string_view("admin_api")},
      std::pair{vrk::app::ConnectionKind::Webservice, std::string_view("webservice")}};
};

// There is no demo entry, so a caller cannot set that flag; store_profile carries it over from the
// stored record.
template <>
struct vrk::base::Members<vrk::app::ProfileInput> {
  using P = vrk::app::ProfileInput;
  static constexpr std::string_view name = "ProfileInput";
  static constexpr auto list = std::tuple{
      member("id", &P::id, DefaultInObject),
      member("kind", &P::kind, Required),
      member("name", &P::name, Required),
      member("url", &P::url, Required),
      member("clientId", &P::client_id, Default),
      member("secret", &P::secret, DefaultInObject),
      member("station", &P::station, Required),
      member("devInsecureTls", &P::dev_insecure_tls, Required),
      member("httpUser", &P::http_user, Default),
      member("httpPassword", &P::http_password, Optional)};
};

// These are the keys of profiles.json on disk, so a changed key no longer matches files already
// written. The kind is marked Default here but Required in ProfileInput; its initialiser is
// AdminApi.
template <>
struct vrk::base::Members<vrk::app::StoredProfile> {
  using P = vrk::app::StoredProfile;
  static constexpr std::string_view name = "StoredProfile";
  static constexpr auto list = std::tuple{
      member("id", &P::id, Required),
      member("kind", &P::kind, Default),
      member("name", &P::name, Required),
      member("url", &P::url, Required),
      member("clientId", &P::client_id, Required),
      member("station", &P::station, Required),
      member("devInsecureTls", &P::dev_insecure_tls, Required),
      member("httpUser", &P::http_user, Default),
      member("demo", &P::demo, Default, SkipEmpty)};
};

// This is the text inside the encryption, so its keys must keep matching files exported earlier.
template <>
struct vrk::base::Members<vrk::app::Portable> {
  using P = vrk::app::Portable;
  static constexpr std::string_view name = "Portable";
  static constexpr auto list = std::tuple{
      member("kind", &P::kind, Required),
      member("name", &P::name, Required),
      member("url", &P::url, Required),
      member("clientId", &P::client_id, Required),
      member("devInsecureTls", &P::dev_insecure_tls, Required),
      member("httpUser", &P::http_user, Required),
      member("secret", &P::secret, Required),
      member("httpPassword", &P::http_password, DefaultInObject)};
};

// The outer, unencrypted layer; salt, nonce and data are base64 texts that decrypt_profile_file
// decodes itself.
template <>
struct vrk::base::Members<vrk::app::Envelope> {
  using E = vrk::app::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto list = std::tuple{
      member("format", &E::format, Required),
      member("version", &E::version, Required),
      member("salt", &E::salt, Required),
      member("nonce", &E::nonce, Required),
      member("data", &E::data, Required)};
};
