#pragma once
// The program's update client: one endpoint of the maker's update server, asked over HTTPS
// with certificate checks, no redirect followed; its release document and the version order.
// The download of an offered release goes through the same client.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/semver.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/shop/http_client.hpp"

namespace vrk::app::platform {

// The architecture the program is built for, as the update endpoint names it.
std::string_view update_arch();

struct UpdaterSettings {
  // The authorities the server's certificate is checked against instead of the system's.
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds check_timeout{30'000};
  // Set when the program ends: a request in flight is given up.
  const std::atomic<bool>* cancel = nullptr;
};

// The largest release document read.
inline constexpr std::size_t release_document_max = std::size_t{1} << 20;

struct ReleaseDownload {
  std::string url;
  std::string signature;
};

// What a release document offers for one target.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  vrk::base::Json pub_date;  // as sent, never checked
  ReleaseDownload download;
};

// The document read for `target` ("linux-x86_64"): `version` required, `notes` a text or
// null, the download from `platforms[target]` or else from the top-level `url` and
// `signature`. Answers why it cannot be read otherwise.
std::expected<Release, std::string> read_release_document(std::string_view body, std::string_view target);

class Updater {
 public:
  // Fails with Network "mises à jour : {}": an endpoint the URL parser refuses, one that is
  // not https, a running version that is not SemVer, a client that cannot be set up.
  static vrk::base::Result<Updater> build(std::string endpoint, std::string_view running,
                                          const UpdaterSettings& settings);

  // One GET of the endpoint: the release on offer when it is newer than the running
  // version, none for 204 or an equal or older one.
  vrk::base::Result<std::optional<Release>> check() const;

  const std::string& endpoint() const { return endpoint_; }
  const std::shared_ptr<vrk::shop::HttpClient>& client() const { return client_; }
  const UpdaterSettings& settings() const { return settings_; }

 private:
  Updater() = default;
  std::string endpoint_;
  SemVer running_;
  UpdaterSettings settings_;
  std::shared_ptr<vrk::shop::HttpClient> client_;
};

}  // namespace vrk::app::platform
