/*
 * Runs HTTP requests through libcurl and turns each outcome into a response or a described
 * failure. send borrows an easy handle from the pool, sets its options and blocks in
 * curl_easy_perform. Meanwhile libcurl calls on_header, on_body and on_progress, which share one
 * Transfer on send's stack. The flags they leave there tell send why a transfer ended, since
 * libcurl's code alone does not. Handles are reset on their way back to the pool, so every option
 * has to be set again for each request.
 */
#include "vrk/shop/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>

namespace vrk::shop {

using base::AppError;

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

CURLcode global_init_code() {
  // A static local is initialised once even under concurrent calls. The result is kept, so a
  // failed set-up stays failed for the life of the process.
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// What one transfer collects through the callbacks.
struct Transfer {
  // Borrowed from send's caller, as are the callbacks inside it; valid because send does not
  // return before the transfer has ended.
  const HttpRequest* request = nullptr;
  std::size_t max_body = 0;
  HttpResponse response;
  bool head_done = false;     // the final answer's head ended
  bool stopped = false;       // we ended the body on purpose (status not read)
  bool too_large = false;
  bool body_asked = false;    // read_body_if was asked
  // Never exceeds max_body, which on_body's subtraction relies on.
  std::size_t received = 0;   // body bytes taken
  bool refused = false;       // on_body gave the transfer up
  // The stall watch: when a byte last arrived, and whether the watch ended the transfer.
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
  bool stalled = false;
  curl_off_t uploaded = 0;  // request body bytes sent so far
  bool answer_begun = false;
};

// Called once for each header line, interim and redirect answers included. Returning anything but
// the full length would make libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t.last_byte = std::chrono::steady_clock::now();
  t.answer_begun = true;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100, 103) or the final one; start afresh.
    t.response.headers.clear();
    // With redirects followed, several heads pass through here. Resetting at each status line
    // leaves only the last answer's headers and lets read_body_if be asked about that answer.
    t.head_done = false;
    t.body_asked = false;
    const auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      // Reads digits up to the first other character: "HTTP/1.1 404 Not Found" goes 4, 40, 404. A
      // status line without a reason phrase works as well.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        status = status * 10 + (line[i] - '0');
    }
    t.response.status = status;
  } else if (line.empty()) {
    // Interim answers end with an empty line too; counting them would make a later failure look as
    // if the final head had arrived.
    if (t.response.status >= 200) t.head_done = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The split is at the first colon, so a value may hold colons of its own.
    const std::string_view name = line.substr(0, colon);
    t.response.headers.emplace_back(std::string(name), std::string(value));
  }
  return len;
}

// The checks run from status to read_body_if to cap, so a body nobody wants is not reported as too
// large. Each CURL_WRITEFUNC_ERROR ends the transfer, and the flag set beside it tells send
// whether that was intended, a breach of the cap or a refusal by the caller.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t.request->body_rule == BodyRule::Only200 && t.response.status != 200) {
    t.stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.request->read_body_if && !t.body_asked) {
    t.body_asked = true;
    t.stopped = !t.request->read_body_if(t.response);
  }
  if (t.stopped) return CURL_WRITEFUNC_ERROR;
  t.last_byte = std::chrono::steady_clock::now();
  // Written as a subtraction so that a sum cannot overflow. With a cap of 100 and 90 bytes
  // received, a chunk of 20 exceeds the 10 left and is refused whole.
  if (len > t.max_body - t.received) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.received += len;
  if (t.request->on_body) {
    if (!t.request->on_body(std::string_view(data, len))) {
      t.refused = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  // An announced length is taken in one allocation: an answer of megabytes otherwise grows
  // through a dozen copies. Never beyond the cap; a shorter or longer body still fits.
  if (t.response.body.empty()) {
    for (const auto& [name, value] : t.response.headers) {
      // Only the first Content-Length counts, and one that is not digits throughout reserves
      // nothing.
      if (!ascii_iequal(name, "content-length")) continue;
      std::size_t announced = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
      if (ec == std::errc() && end == value.data() + value.size())
        t.response.body.reserve(std::min(announced, t.max_body));
      break;
    }
  }
  t.response.body.append(data, len);
  return len;
}

// Installed only when the request has a cancel flag or a stall time-out. A return other than 0
// makes libcurl abort. The cancel flag is looked at first, so it also works while the shop is
// still preparing its answer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->cancel && t.request->cancel->load()) return 1;
  const auto now = std::chrono::steady_clock::now();
  if (t.request->stall_spares_work) {
    // Sent bytes count as activity only in this mode; otherwise just the answer's bytes, noted by
    // on_header and on_body, move last_byte.
    if (ulnow > t.uploaded) {
      t.uploaded = ulnow;
      t.last_byte = now;
    }
    // The whole request is out and the answer not begun: the shop works, the time-out bounds it.
    if (!t.answer_begun && (ulnow >= ultotal || t.request->method == HttpMethod::Get)) {
      // Moving last_byte along makes the watch start afresh when the answer begins. With a stall
      // limit of 60 s, a shop that works for 200 s and then answers is not cut.
      t.last_byte = now;
      return 0;
    }
  }
  if (t.request->stall_timeout && now - t.last_byte > *t.request->stall_timeout) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

// No byte of the request can have reached the shop: the connection was never made, or its
// TLS handshake failed, or libcurl wrote nothing of the request.
bool never_sent(CURL* h, CURLcode code) {
  // These codes arise before a request goes out on the connection being tried. An earlier hop of a
  // redirect may still have been sent, which send checks for itself.
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return true;
    default:
      break;
  }
  long request_size = 0;
  // If the size cannot be read, the request counts as sent, the cautious reading for a write that
  // might be repeated. The handle must not have been reset yet.
  return curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size) == CURLE_OK && request_size == 0;
}

// Owns the list, which libcurl does not copy: it must outlive curl_easy_perform.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& h) {
    curl_slist* next = curl_slist_append(list, h.c_str());
    // A failed append leaves the old list intact, so `list` keeps it and the destructor still
    // frees it.
    if (!next) return false;
    list = next;
    return true;
  }
};

}  // namespace

// The view points into this response's own headers and is valid only while they stay unchanged.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequal(k, name)) return std::string_view(v);
  return std::nullopt;
}

// A handle is either in `idle` or lent to a single caller, since an easy handle must not be used
// by two threads at once. The mutex guards both members.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<CURL*> idle;
  std::size_t created = 0;

  ~Pool() {
    for (CURL* h : idle) curl_easy_cleanup(h);
  }
  CURL* take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        // The handle returned last is taken first, as its connections are the likeliest to be
        // still open.
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // Created outside the lock, so other callers need not wait for it.
    CURL* h = curl_easy_init();
    if (h) {
      std::lock_guard lock(mutex);
      ++created;
    }
    return h;
  }
  void give_back(CURL* h) {
    // Reset keeps the handle's open connections, which is the point of the pool.
    curl_easy_reset(h);
    std::lock_guard lock(mutex);
    idle.push_back(h);
  }
};

HttpClient::HttpClient(HttpSettings settings)
    : settings_(settings), pool_(std::make_unique<Pool>()) {}

// Defaulted here rather than in the header because unique_ptr can only delete Pool where its
// definition is complete.
HttpClient::~HttpClient() = default;

base::Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpSettings settings) {
  if (const CURLcode code = global_init_code(); code != CURLE_OK)
    return base::fail(AppError::network(curl_easy_strerror(code)));
  // The constructor is private, out of reach of make_shared.
  std::shared_ptr<HttpClient> client(new HttpClient(settings));
  // Build one handle now, so a client that cannot make any fails here and not later.
  CURL* h = client->pool_->take();
  if (!h) return base::fail(AppError::network("failed to initialise the HTTP client"));
  client->pool_->give_back(h);
  return client;
}

std::size_t HttpClient::handles_created() const {
  std::lock_guard lock(pool_->mutex);
  return pool_->created;
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  CURL* h = pool_->take();
  auto unsent = [](std::string text) {
    HttpFailure f{HttpFailure::Stage::NoAnswer, std::move(text), 0};
    // HttpFailure starts with sent = true, so the ways out before the transfer have to clear it.
    f.sent = false;
    return std::unexpected(std::move(f));
  };
  if (!h) return unsent("failed to initialise the HTTP client");
  // Returns the handle on every way out. Declared before the transfer and the header list, it is
  // destroyed after them.
  struct Return {
    Pool& pool;
    CURL* h;
    ~Return() { pool.give_back(h); }
  } give_back{*pool_, h};

  Transfer t;
  t.request = &request;
  // The body grows as bytes arrive: an announced length reserves nothing.
  t.max_body = request.max_body.value_or(settings_.max_body);
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';

  HeaderList headers;
  // No "Expect: 100-continue": a POST goes out whole at once.
  bool ok = headers.add("Expect:");
  if (request.method == HttpMethod::Post && request.content_type)
    ok = ok && headers.add("Content-Type: " + *request.content_type);
  for (const auto& [name, value] : request.headers) {
    // A line break would start another header line. The length 3 is explicit because the set holds
    // a NUL, at which a plain literal would end.
    if (name.empty() || (name + value).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return unsent("invalid request header");
    ok = ok && headers.add(name + ": " + value);
  }
  if (!ok) return unsent("out of memory");

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time-outs, which is unfit for a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(request.timeout.value_or(settings_.timeout).count()));
  if (settings_.connect_timeout)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout->count()));
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // The first option checks the certificate's chain, the second, at 2, that it was issued for this
  // host; a development shop switches both off.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, settings_.insecure_tls ? 0L : 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, settings_.insecure_tls ? 0L : 2L);
  if (settings_.ca_file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, settings_.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (request.cancel || request.stall_timeout) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // Without this libcurl never calls the progress function, and neither cancelling nor the stall
    // watch would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  if (request.fresh_connection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  if (request.basic_user) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_user->c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_password.c_str());
  }
  if (request.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
    // Redirects get the same protocol list, so an https_only request cannot be led on to http.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  }
  if (request.method == HttpMethod::Post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so the body must stay in place until the
    // transfer ends. The explicit size lets it hold NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const auto started = std::chrono::steady_clock::now();
  const CURLcode code = curl_easy_perform(h);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  // Drop pointers into this frame before the handle goes back to the pool.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  // A body ended on purpose shows up as a write error but is a success: status and headers are
  // delivered, and any partial body is cleared.
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && t.stopped)) {
    if (t.stopped) t.response.body.clear();
    return std::move(t.response);
  }
  std::string text = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(code);
  if (t.too_large) text = "response body larger than " + std::to_string(t.max_body) + " bytes";
  // libcurl would report only an aborted callback. The seconds are rounded up: 1500 ms gives (1500
  // + 999) / 1000 = 2. The time-out is set here, since on_progress marks a stall only with one.
  if (t.stalled)
    text = "no data for " + std::to_string((request.stall_timeout->count() + 999) / 1000) + " s";
  const auto stage = t.head_done ? HttpFailure::Stage::Body : HttpFailure::Stage::NoAnswer;
  HttpFailure failure{stage, std::move(text), t.head_done ? t.response.status : 0,
                      code == CURLE_OPERATION_TIMEDOUT};
  failure.stalled = t.stalled;
  failure.refused_by_caller = t.refused;
  failure.bad_certificate = code == CURLE_PEER_FAILED_VERIFICATION;
  failure.elapsed = elapsed;
  // Any answer line proves that a request went out, whatever the final code: a redirect whose
  // target refuses the connection still counts as sent.
  failure.sent = t.head_done || t.answer_begun || !never_sent(h, code);
  return std::unexpected(std::move(failure));
}

}  // namespace vrk::shop
