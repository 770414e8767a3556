/*
 * Asks one https endpoint for a release document and offers the release only when its version
 * ranks above the running one; a separate step fetches the file into a descriptor. build() comes
 * first: it checks the endpoint and the running version and sets up the client that check() uses.
 * check() hands the answer's body to read_release_document and compares versions. download() takes
 * a ReleaseDownload such as the one check() returns, with a client and limits of its own. Failures
 * of these three leave as updates_error values.
 */
#include "platform/updater.hpp"
#include "platform/updates_error.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/file_write.hpp"
#include "vrk/base/record.hpp"

namespace vrk::app::platform {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Json;

namespace {

struct TargetEntry {
  std::string url;
  std::string signature;
};

// The document as sent; unknown members are skipped.
struct ReleaseDocument {
  std::string version;
  std::optional<std::string> notes;
  Json pub_date;
  // Entries stay raw JSON so that only the wanted target's is read as a TargetEntry; one for
  // another target with missing members does not spoil the document.
  std::optional<std::map<std::string, Json>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// A request that got no whole answer; the client's own text stays in parentheses for support.
AppError no_answer(std::string_view what, const vrk::shop::HttpFailure& f, const std::atomic<bool>* cancel) {
  // The order decides the wording: a timeout is named as such even while the program ends. The
  // flag is read after the failure, so any other failure that finds it set is reported as the
  // interruption.
  if (f.timed_out) return updates_error("délai dépassé");
  if (cancel && cancel->load()) return updates_error("interrompu à la fermeture du programme");
  return updates_error(std::string(what) + " (" + f.text + ")");
}

}  // namespace

}  // namespace vrk::app::platform

namespace vrk::base {
// A specialisation must sit in a namespace enclosing its template and be declared before its first
// use, so vrk::app::platform is closed here and reopened for the code that calls read_record.
template <>
struct Members<app::platform::TargetEntry> {
  using T = app::platform::TargetEntry;
  static constexpr std::string_view name = "TargetEntry";
  static constexpr auto list =
      std::tuple{member("url", &T::url, Required), member("signature", &T::signature, Required)};
};
template <>
struct Members<app::platform::ReleaseDocument> {
  using T = app::platform::ReleaseDocument;
  static constexpr std::string_view name = "ReleaseDocument";
  static constexpr auto list =
      std::tuple{member("version", &T::version, Required),   member("notes", &T::notes, Optional),
                 member("pub_date", &T::pub_date, Optional), member("platforms", &T::platforms, Optional),
                 member("url", &T::url, Optional),           member("signature", &T::signature, Optional)};
};
}  // namespace vrk::base

namespace vrk::app::platform {

std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
#error "no update target for this architecture"
#endif
}

std::expected<Release, std::string> read_release_document(std::string_view body, std::string_view target) {
  auto doc = vrk::base::read_record<ReleaseDocument>(body);
  if (!doc) return std::unexpected("document de version illisible : " + doc.error().text());
  Release r;
  r.version = std::move(doc->version);
  r.notes = std::move(doc->notes);
  r.pub_date = std::move(doc->pub_date);
  const Json* entry = nullptr;
  if (doc->platforms)
    if (auto it = doc->platforms->find(std::string(target)); it != doc->platforms->end()) entry = &it->second;
  // An entry for the target settles the matter: if it cannot be read the document is refused,
  // without falling back to the top-level pair. That pair counts only when both its members are
  // present.
  if (entry) {
    auto download = vrk::base::read_record<TargetEntry>(*entry);
    if (!download)
      return std::unexpected("document de version illisible : platforms." + std::string(target) + " : " +
                             download.error().text());
    r.download = {std::move(download->url), std::move(download->signature)};
  } else if (doc->url && doc->signature) {
    r.download = {std::move(*doc->url), std::move(*doc->signature)};
  } else {
    return std::unexpected("le document de version ne propose aucun téléchargement pour " +
                           std::string(target));
  }
  return r;
}

vrk::base::Result<Updater> Updater::build(std::string endpoint, std::string_view running,
                                          const UpdaterSettings& settings) {
  // The endpoint as the URL parser reads it, its scheme lower-cased.
  std::string scheme;
  {
    CURLU* url = curl_url();
    if (!url) return fail(updates_error("mémoire insuffisante"));
    const CURLUcode parsed = curl_url_set(url, CURLUPART_URL, endpoint.c_str(), 0);
    char* part = nullptr;
    // If the scheme cannot be had, `scheme` stays empty and the https test below refuses the
    // endpoint.
    if (parsed == CURLUE_OK && curl_url_get(url, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    // The part is allocated by curl and already copied into `scheme`. Both frees come before the
    // error returns, so no path leaks them; curl_free accepts null.
    curl_free(part);
    curl_url_cleanup(url);
    if (parsed != CURLUE_OK)
      return fail(
          updates_error(std::string("adresse du serveur illisible (") + curl_url_strerror(parsed) + ")"));
  }
  if (scheme != "https")
    return fail(updates_error("l'adresse du serveur doit être en https, pas en " + scheme));
  // Parsed once here, so check() can compare against it without a failure case of its own.
  auto version = parse_semver(running);
  if (!version) return fail(updates_error("version installée : " + version.error()));

  vrk::shop::HttpSettings http;
  http.timeout = settings.check_timeout;
  http.connect_timeout = settings.connect_timeout;
  http.ca_file = settings.ca_file;
  http.max_body = release_document_max;
  auto client = vrk::shop::HttpClient::create(http);
  if (!client) return fail(updates_error(client.error().text()));

  // The object is filled only after each step that can fail, so no half-built Updater is handed
  // out; the private constructor leaves build() as the way to get one.
  Updater u;
  u.endpoint_ = std::move(endpoint);
  u.running_ = std::move(*version);
  u.settings_ = settings;
  u.client_ = std::move(*client);
  return u;
}

vrk::base::Result<std::optional<Release>> Updater::check() const {
  vrk::shop::HttpRequest request;
  request.url = endpoint_;
  request.headers = {{"Accept", "application/json"}};
  request.https_only = true;
  request.max_body = release_document_max;
  request.cancel = settings_.cancel;
  auto answer = client_->send(request);
  if (!answer) return fail(no_answer("serveur injoignable", answer.error(), settings_.cancel));
  const long status = answer->status;
  // 204 means no release and has no document to read, so it must leave before the 2xx statuses go
  // on to the parser.
  if (status == 204) return std::nullopt;
  // Redirects get their own message because they would otherwise look like a plain server error;
  // they count as failures, never as "no update".
  if (status >= 300 && status < 400)
    return fail(updates_error("le serveur a répondu " + std::to_string(status) +
                              " (les redirections ne sont pas suivies)"));
  if (status < 200 || status >= 300)
    return fail(updates_error("le serveur a répondu " + std::to_string(status)));
  // The target key joins system and architecture, for example "linux-x86_64".
  auto release = read_release_document(answer->body, "linux-" + std::string(update_arch()));
  if (!release) return fail(updates_error(release.error()));
  auto offered = parse_semver(release->version);
  if (!offered) return fail(updates_error("version proposée : " + offered.error()));
  // Equal versions give none. Build metadata counts in this order, so 1.2.0+2 is offered to a
  // running 1.2.0+1, while 1.2.0-rc.1 is not offered to 1.2.0.
  if (compare_semver(*offered, running_) <= 0) return std::nullopt;
  return std::optional<Release>(std::move(*release));
}

// Streams the body into `fd` chunk by chunk instead of holding it in memory. The descriptor stays
// the caller's: it is not closed here, and after a failure the chunks already written are not
// removed.
vrk::base::Result<void> Updater::download(const ReleaseDownload& release, int fd) const {
  // A client of its own: the download's limits are not the check's.
  vrk::shop::HttpSettings http;
  http.timeout = settings_.download_timeout;
  http.connect_timeout = settings_.connect_timeout;
  http.ca_file = settings_.ca_file;
  http.max_body = settings_.download_max;
  auto client = vrk::shop::HttpClient::create(http);
  if (!client) return fail(updates_error(client.error().text()));

  // Carries the error number out of the body callback, which can itself only answer true or false;
  // it outlives the request, so the lambda may hold it by reference.
  int write_error = 0;
  vrk::shop::HttpRequest request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.https_only = true;
  request.max_redirects = download_max_redirects;
  request.max_body = settings_.download_max;
  request.cancel = settings_.cancel;
  request.stall_timeout = settings_.stall_timeout;
  // Only a success's body reaches the file.
  request.read_body_if = [](const vrk::shop::HttpResponse& r) { return r.status >= 200 && r.status < 300; };
  request.on_body = [&](std::string_view chunk) {
    write_error = write_all(fd, chunk);
    return write_error == 0;
  };
  auto answer = (*client)->send(request);
  if (!answer) {
    const auto& f = answer.error();
    // Tested first because this failure comes from the disk, not the network: the callback
    // answered false, and write_error says why.
    if (f.refused_by_caller)
      return fail(updates_error(std::string("écriture du téléchargement impossible : ") +
                                std::strerror(write_error)));
    if (f.stalled) return fail(updates_error("le téléchargement ne progresse plus (" + f.text + ")"));
    return fail(no_answer("le téléchargement a échoué", f, settings_.cancel));
  }
  // An error status is still an answer, not a transport failure, so it has to be tested apart;
  // read_body_if has kept its body out of the file.
  if (answer->status < 200 || answer->status >= 300)
    return fail(updates_error("le serveur de téléchargement a répondu " + std::to_string(answer->status)));
  return {};
}

}  // namespace vrk::app::platform
