#pragma once
// A small client of the Sentry envelope protocol over libcurl. Events are finished and
// filtered on the thread that reports them, then queued; one thread of the client's own
// sends them, so no caller ever waits on the error-tracking server.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vrk/base/json.hpp"

namespace vrk::app::platform {

using Json = vrk::base::Json;

// {scheme}://{public key}@{host}/{project}: https, or http to this machine only; a key of
// 32 hexadecimal digits, a host (with a port or not) and a project number.
struct ReportDsn {
  std::string scheme;
  std::string public_key;
  std::string host;
  std::string project;
  std::string envelope_url() const;
};
std::optional<ReportDsn> parse_report_dsn(std::string_view text);

struct ReportClientOptions {
  ReportDsn dsn;
  std::string release;
  std::string environment = "production";
  // Runs on the reporting thread just before an event is queued; none drops the event.
  std::function<std::optional<Json>(Json)> before_send;
  // What closing waits at most for queued events.
  std::chrono::milliseconds shutdown_timeout{2000};
  std::chrono::milliseconds request_timeout{10000};
  std::size_t queue_limit = 30;
  std::size_t max_breadcrumbs = 100;
};

class ReportClient {
public:
  explicit ReportClient(ReportClientOptions options);
  ~ReportClient();
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Fills in what the event lacks (id, time, release, environment, contexts, breadcrumbs,
  // the reporting thread's stack), filters it and queues it. A full queue drops it.
  void capture(Json event);
  // Kept in order, the oldest dropped past the limit.
  void add_breadcrumb(std::string category, std::string message);
  // Waits until nothing is queued or being sent, or the time is out; true when emptied.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes within the shutdown time-out, then stops the sender, cutting a request short.
  // Later events are dropped.
  void close();

  const ReportClientOptions& options() const { return options_; }

private:
  struct Sender;
  ReportClientOptions options_;
  Json contexts_;
  std::shared_ptr<Sender> sender_;
  std::thread thread_;
};

// A message event at `level` with these tags.
Json message_event(std::string text, std::string_view level, Json tags = Json::object());
// An event of one exception.
Json exception_event(std::string type, std::string value, std::string_view level = "error");
// The readable name of a thrown object's type.
std::string demangled_name(const char* mangled);

// The process-wide client every report goes to, or none.
std::shared_ptr<ReportClient> report_client();
// Installs `client` (none uninstalls); answers the client installed before.
std::shared_ptr<ReportClient> install_report_client(std::shared_ptr<ReportClient> client);

}  // namespace vrk::app::platform
