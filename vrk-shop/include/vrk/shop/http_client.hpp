#pragma once
// The one HTTP client of the program, over libcurl. Redirects are followed only when a
// request asks for it, every request has an overall time-out, certificates are checked
// unless the profile is a development shop. Easy handles are kept in a pool: one per concurrent caller, reused so
// their connections to the shop stay open.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrk/base/error.hpp"

namespace vrk::shop {

// The largest answer the order documents may send; every other answer keeps the
// client's own cap.
inline constexpr std::size_t document_max_body = std::size_t{512} << 20;

struct HttpSettings {
  bool insecure_tls = false;
  std::chrono::milliseconds timeout{20000};
  // The connection (TLS handshake included) within the overall time-out; none: only that one.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Certificates are checked against this file's authorities alone instead of the system's.
  std::optional<std::string> ca_file;
  // Pages and answers; a body past it is not read.
  std::size_t max_body = std::size_t{64} << 20;
  // The wait of a write or document request when set (tests), instead of the module's time
  // limit and its margin.
  std::optional<std::chrono::milliseconds> work_timeout;
};

enum class HttpMethod : std::uint8_t { Get, Post };

enum class BodyRule : std::uint8_t {
  Always,    // read the body whatever the status
  Only200,   // a non-200 answer's body is not read
};

struct HttpResponse;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Basic authentication: this user with `basic_password` (empty when none).
  std::optional<std::string> basic_user;
  std::string basic_password;
  std::optional<std::string> content_type;  // POST only
  // Headers of the caller's own ("Authorization: Bearer …"), sent as given; a name or value
  // holding a line break or NUL fails the request before anything is sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  BodyRule body_rule = BodyRule::Always;
  // Redirects to follow (http and https only); 0 answers the redirect itself.
  long max_redirects = 0;
  // Asked once the final answer's head has arrived: false leaves the body unread (and
  // the answer with an empty body).
  std::function<bool(const HttpResponse&)> read_body_if;
  // On a connection of its own, never one kept from an earlier request: libcurl sends a
  // request again by itself when a reused connection dies before the first answer byte,
  // and a write the shop applied before dropping it must not reach it twice.
  bool fresh_connection = false;
  // This request's body cap instead of the client's (document_max_body for documents).
  std::optional<std::size_t> max_body;
  // An http URL (or redirect) fails before anything is sent.
  bool https_only = false;
  // Looked at while the transfer runs (about once a second when nothing arrives): once
  // true, the transfer is given up.
  const std::atomic<bool>* cancel = nullptr;
  // The body goes to this, chunk by chunk, instead of into the answer (whose body stays
  // empty); false gives the transfer up. The body cap counts every byte handed over.
  std::function<bool(std::string_view chunk)> on_body;
  // Given up when no byte of the answer arrives for this long (looked at about once a second).
  std::optional<std::chrono::milliseconds> stall_timeout;
  // With a stall watch: the wait between the request's last byte and the answer's first is
  // the shop at work, not a stall; the watch covers the sending and the answer's arrival.
  bool stall_spares_work = false;
  // This request's overall time-out instead of the client's.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, in order
  std::string body;
  // The first header of that name (compared without regard to case), raw bytes.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Stage : std::uint8_t {
    NoAnswer,  // nothing or no complete answer head arrived
    Body,      // the head arrived; the body could not be read whole
  };
  Stage stage = Stage::NoAnswer;
  std::string text;    // the client's own description
  long status = 0;     // the status when the head arrived
  bool timed_out = false;  // the request's time-out ended it
  bool stalled = false;    // the stall time-out ended it
  bool refused_by_caller = false;  // on_body gave it up
  bool bad_certificate = false;    // the server's certificate was not trusted
  // Whether any byte of the request went out: false when no connection was made (refused,
  // no such host, TLS failure), so the shop cannot have seen the request.
  bool sent = true;
  std::chrono::milliseconds elapsed{0};  // from the start of the transfer to its end
};

// The client's text for a body that does not decode as what was asked.
inline constexpr std::string_view undecodable_body_text = "error decoding response body";

class HttpClient {
public:
  // Fails with Network and the client's text when libcurl cannot be set up.
  static base::Result<std::shared_ptr<HttpClient>> create(HttpSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Safe for concurrent calls.
  std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  const HttpSettings& settings() const { return settings_; }
  // Easy handles created so far (the pool's high-water mark).
  std::size_t handles_created() const;

  struct Pool;

private:
  explicit HttpClient(HttpSettings settings);
  HttpSettings settings_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace vrk::shop
