/*
 * Completes Sentry events and posts them, one at a time, from a background thread. capture works
 * on the caller's thread and leaves the serialised event in the Sender's queue; run takes it from
 * there, wraps it in an envelope and hands it to post, which drives libcurl. One mutex guards the
 * state both threads share and one condition variable announces its changes. The thread must be
 * joined before its object goes, so the destructor calls close. A process-wide slot holds the
 * client that reporters fetch.
 */
#include "platform/report_client.hpp"

#include <curl/curl.h>
#include <cxxabi.h>
#include <sys/utsname.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/report_stack.hpp"
#include "version.hpp"

namespace vrk::app::platform {

namespace {

using Clock = std::chrono::steady_clock;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool digit_char(char c) {
  return c >= '0' && c <= '9';
}

// An empty text fails too, so an empty host name, project or header value is refused without a
// check of its own.
bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s)
    if (!pred(c)) return false;
  return !s.empty();
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit_char(c) || c == '.' || c == '-';
}

// The host without its port, or none when the text is not a host with an optional port.
std::optional<std::string_view> host_name(std::string_view host) {
  std::string_view name = host, port;
  if (host.starts_with('[')) {
    // An IPv6 address holds colons itself, so the port is looked for only after the bracket:
    // "[::1]:8080" gives the name "[::1]", brackets kept, and the port "8080".
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = host.substr(0, close + 1);
    for (char c : name.substr(1, name.size() - 2))
      if (!is_hex(c) && c != ':') return std::nullopt;
    if (name.size() == 2) return std::nullopt;
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return std::nullopt;
      port = host.substr(close + 2);
      if (port.empty()) return std::nullopt;
    }
  } else {
    if (const auto colon = host.find(':'); colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (!all_of(name, is_name_char)) return std::nullopt;
  }
  // At most five digits reach stoi, so it cannot overflow; 65536 still fails on the range. An
  // empty port here means that none was written, as a bare colon was refused above.
  if (!port.empty() && (port.size() > 5 || !all_of(port, digit_char) || std::stoi(std::string(port)) > 65535))
    return std::nullopt;
  return name;
}

std::string utc_text(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

// Two 64-bit draws make the 32 hexadecimal digits of an id. The generator is shared by the
// reporting threads, hence the lock around both draws.
std::string new_event_id() {
  static std::mutex mutex;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mutex);
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                static_cast<unsigned long long>(gen()));
  return buf;
}

// A value of /etc/os-release, quotes removed.
std::string os_release_value(std::string_view line) {
  std::string value(line);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// Never the node name: the machine stays unnamed.
Json os_contexts() {
  Json os = Json::object();
  struct utsname u {};
  // The kernel's name is a fallback that NAME from os-release replaces. If uname fails, the zeroed
  // struct leaves the machine field empty and no device context is added.
  if (::uname(&u) == 0) {
    os["name"] = u.sysname;
    os["kernel_version"] = u.release;
  }
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("NAME="))
      os["name"] = os_release_value(std::string_view(line).substr(5));
    else if (line.starts_with("VERSION_ID="))
      os["version"] = os_release_value(std::string_view(line).substr(11));
    else if (line.starts_with("PRETTY_NAME="))
      os["raw_description"] = os_release_value(std::string_view(line).substr(12));
  }
  Json contexts = {{"os", os}};
  if (u.machine[0] != '\0') contexts["device"] = {{"arch", u.machine}};
  return contexts;
}

// Invalid UTF-8 is replaced, where the default handler would throw: a report may carry bytes from
// anywhere and must still be sent.
std::string dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Seconds of a Retry-After header; a date or anything else waits a minute.
std::chrono::seconds retry_after(const std::optional<std::string>& header) {
  // Six digits at most keep stoi within range. "120" waits 120 seconds; an empty or absent value
  // gets the minute.
  if (header && all_of(*header, digit_char) && header->size() < 7)
    return std::chrono::seconds(std::stoi(*header));
  return std::chrono::seconds(60);
}

// An event ready to send. The id is kept beside the serialised payload because the envelope's
// first line needs it, which saves parsing the payload again.
struct QueuedEvent {
  std::string event_id;
  std::string payload;
};

}  // namespace

std::string ReportDsn::envelope_url() const {
  return scheme + "://" + host + "/api/" + project + "/envelope/";
}

std::optional<ReportDsn> parse_report_dsn(std::string_view text) {
  ReportDsn dsn;
  std::string_view rest = text;
  if (rest.starts_with("https://")) {
    dsn.scheme = "https";
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    dsn.scheme = "http";
    rest.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  const auto at = rest.find('@');
  // The first @ must stand at index 32, right after the key; dropping 33 characters then removes
  // both.
  if (at != 32 || !all_of(rest.substr(0, 32), is_hex)) return std::nullopt;
  dsn.public_key = std::string(rest.substr(0, 32));
  rest.remove_prefix(33);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto name = host_name(rest.substr(0, slash));
  if (!name) return std::nullopt;
  // Plain HTTP carries reports only to this machine (a local test server).
  if (dsn.scheme == "http" && *name != "127.0.0.1" && *name != "localhost" && *name != "[::1]")
    return std::nullopt;
  dsn.host = std::string(rest.substr(0, slash));
  // Everything after the first slash must be digits, so a path prefix, a trailing slash or a query
  // makes the whole DSN invalid.
  dsn.project = std::string(rest.substr(slash + 1));
  if (!all_of(dsn.project, digit_char)) return std::nullopt;
  return dsn;
}

// The queue and the thread that empties it, with its own libcurl handles: a multi handle,
// so that closing can wake a request that waits on a silent server.
struct ReportClient::Sender {
  Sender(const ReportClientOptions& o)
      : url(o.dsn.envelope_url()),
        auth("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=kelvaro.native/" +
             std::string(program_version()) + ", sentry_key=" + o.dsn.public_key),
        dsn_text(o.dsn.scheme + "://" + o.dsn.public_key + "@" + o.dsn.host + "/" + o.dsn.project),
        timeout(o.request_timeout),
        queue_limit(o.queue_limit),
        max_breadcrumbs(o.max_breadcrumbs) {
    // A function-local static, so libcurl's global set-up runs once however many clients are made.
    // If it fails, both handles stay null and post answers status 0 without trying.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init == CURLE_OK) {
      multi = curl_multi_init();
      easy = curl_easy_init();
    }
  }
  ~Sender() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  const std::string url, auth, dsn_text;
  const std::chrono::milliseconds timeout;
  const std::size_t queue_limit, max_breadcrumbs;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  // Guards queue, sending, stopping, paused_until and breadcrumbs. The libcurl handles are outside
  // it: only the sending thread uses them, apart from the wake-up in close.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedEvent> queue;
  bool sending = false;
  bool stopping = false;
  // Atomic because post reads it during a transfer, when the mutex is not held.
  std::atomic<bool> cut{false};
  Clock::time_point paused_until{};
  std::deque<Json> breadcrumbs;

  struct Answer {
    long status = 0;
    std::optional<std::string> retry_after;
  };

  // libcurl calls this once per header line. Header names are compared in lower case since their
  // case is free. Returning less than size * n would make libcurl abort the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& a = *static_cast<Answer*>(user);
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A status line starts a new response, so a Retry-After from an interim one before it must not
    // count.
    if (line.starts_with("HTTP/")) a.retry_after.reset();
    constexpr std::string_view name = "retry-after:";
    if (line.size() > name.size()) {
      std::string head(line.substr(0, name.size()));
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (head == name) {
        std::string_view v = line.substr(name.size());
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        a.retry_after = std::string(v);
      }
    }
    return size * n;
  }
  // The body is discarded; without a callback libcurl would write it to standard output. The full
  // count tells libcurl to carry on.
  static std::size_t on_body(char*, std::size_t size, std::size_t n, void*) { return size * n; }

  // The answer's status, or 0 when none came (refused, timed out, cut short).
  Answer post(const std::string& body) {
    Answer a;
    if (!multi || !easy) return a;
    curl_slist* headers = nullptr;
    // The bare "Expect:" stops libcurl from adding that header itself and waiting for a 100
    // Continue before it sends a larger body.
    for (const std::string& h :
         {std::string("Content-Type: application/x-sentry-envelope"), auth, std::string("Expect:")})
      if (curl_slist* next = curl_slist_append(headers, h.c_str())) headers = next;
    // Clears the options of the previous request, including its pointer to an Answer that no
    // longer exists, while live connections stay open for reuse.
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for time-outs, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // Connecting gets at most 5 seconds of the whole: a 10000 ms time-out allows 5000, a 2000 ms
    // one allows 2000.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long>(timeout.count(), 5000)));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must live until the transfer ends; run's
    // temporary lasts for the whole call.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_multi_add_handle(multi, easy);
    int running = 1;
    // Stays in place when the loop ends early, so a request cut short or a multi error reports
    // status 0.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    while (!cut) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(multi, &left))
          if (m->msg == CURLMSG_DONE) result = m->data.result;
        break;
      }
      // Sleeps until there is socket activity, a second has passed or curl_multi_wakeup is called.
      // A wake-up sent just before this call is remembered, so close cannot miss it.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    long status = 0;
    if (result == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // The order matters: the easy handle leaves the multi handle, then lets go of the header list,
    // and only then is the list freed.
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    a.status = status;
    return a;
  }

  // Three lines: envelope header, item header, payload. The length counts the payload's bytes
  // without the final newline, and sent_at is the time of sending, which may be well after the
  // event's own timestamp.
  std::string envelope(const QueuedEvent& e) const {
    const Json head = {
        {"event_id", e.event_id}, {"dsn", dsn_text}, {"sent_at", utc_text(std::chrono::system_clock::now())}};
    const Json item = {{"type", "event"}, {"length", e.payload.size()}, {"content_type", "application/json"}};
    return dump(head) + "\n" + dump(item) + "\n" + e.payload + "\n";
  }

  // The mutex is held except during post, so a slow server blocks neither capture nor flush.
  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      // Only stopping ends this wait early; new events just queue up meanwhile. Going round the
      // loop checks everything again before an event is taken.
      if (Clock::now() < paused_until) {
        // The server asked for a pause: what is queued waits for its end.
        changed.wait_until(lock, paused_until, [&] { return stopping; });
        continue;
      }
      QueuedEvent next = std::move(queue.front());
      queue.pop_front();
      // Set under the same lock as the pop, so flush never sees an empty queue while the last
      // event is still on its way.
      sending = true;
      lock.unlock();
      const Answer a = post(envelope(next));
      lock.lock();
      sending = false;
      // An event the server did not take (refused, rate-limited, failed) is lost.
      if (a.status == 429) paused_until = Clock::now() + retry_after(a.retry_after);
      // Wakes flush, which may be waiting for this request to finish.
      changed.notify_all();
    }
  }
};

// Relies on the members' declaration order: options_ is filled before the Sender reads it, and the
// thread starts last. The thread holds its own reference to the Sender, so the state lives as long
// as run does.
ReportClient::ReportClient(ReportClientOptions options)
    : options_(std::move(options)), contexts_(os_contexts()), sender_(std::make_shared<Sender>(options_)) {
  thread_ = std::thread([s = sender_] { s->run(); });
}

ReportClient::~ReportClient() {
  close();
}

void ReportClient::add_breadcrumb(std::string category, std::string message) {
  Json crumb = {{"timestamp", utc_text(std::chrono::system_clock::now())},
                {"type", "default"},
                {"category", std::move(category)},
                {"message", std::move(message)}};
  // The entry is built before the lock is taken, to hold it briefly. With the default limit of
  // 100, the 101st entry pushes out the first.
  std::lock_guard lock(sender_->mutex);
  sender_->breadcrumbs.push_back(std::move(crumb));
  while (sender_->breadcrumbs.size() > sender_->max_breadcrumbs) sender_->breadcrumbs.pop_front();
}

// Anything but a JSON object is ignored. Steps run in this order: defaults, contexts, breadcrumbs,
// stack, filter, serialising, queueing. The filter therefore sees the event complete, and what it
// changes is what gets sent.
void ReportClient::capture(Json event) {
  if (!event.is_object()) return;
  auto fill = [&](const char* key, Json value) {
    if (!event.contains(key)) event[key] = std::move(value);
  };
  fill("event_id", new_event_id());
  fill("timestamp", utc_text(std::chrono::system_clock::now()));
  fill("platform", "native");
  fill("level", "error");
  fill("release", options_.release);
  fill("environment", options_.environment);
  event["sdk"] = {{"name", "kelvaro.native"}, {"version", std::string(program_version())}};
  Json contexts = contexts_;
  // An event's own context replaces the machine's context of the same name as a whole; the fields
  // inside are not merged.
  if (event.contains("contexts") && event["contexts"].is_object())
    for (auto& [k, v] : event["contexts"].items()) contexts[k] = v;
  event["contexts"] = std::move(contexts);
  if (!event.contains("breadcrumbs")) {
    Json crumbs = Json::array();
    {
      std::lock_guard lock(sender_->mutex);
      for (const auto& c : sender_->breadcrumbs) crumbs.push_back(c);
    }
    event["breadcrumbs"] = {{"values", std::move(crumbs)}};
  }
  // An event without a stack of its own gets the reporting thread's.
  Json* exception = nullptr;
  // When an event lists several exceptions, only the last is checked for a stack and given one.
  if (auto ex = event.find("exception");
      ex != event.end() && ex->contains("values") && !(*ex)["values"].empty())
    exception = &(*ex)["values"].back();
  const bool has_stack = exception ? exception->contains("stacktrace") : event.contains("threads");
  if (!has_stack) {
    Json images = Json::array();
    // The 1 leaves out capture's own frame, so the stack starts at its caller.
    Json stack = stack_json(current_stack(1), images);
    if (exception)
      (*exception)["stacktrace"] = std::move(stack);
    else
      event["threads"] = {
          {"values", Json::array({{{"id", 0}, {"current", true}, {"stacktrace", std::move(stack)}}})}};
    event["debug_meta"] = {{"images", std::move(images)}};
  }
  // Runs with no lock held, so the filter may itself add a breadcrumb without deadlock.
  if (options_.before_send) {
    auto kept = options_.before_send(std::move(event));
    if (!kept) return;
    event = std::move(*kept);
  }
  QueuedEvent queued{event.value("event_id", std::string()), dump(event)};
  std::lock_guard lock(sender_->mutex);
  // A full queue drops the new event and keeps the older ones. With a limit of 30, thirty may wait
  // while another is being sent, since that one has already left the queue.
  if (sender_->stopping || sender_->queue.size() >= sender_->queue_limit) return;
  sender_->queue.push_back(std::move(queued));
  sender_->changed.notify_all();
}

bool ReportClient::flush(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(sender_->mutex);
  // The wait also ends on stopping or on a long pause, so emptiness is tested again after it. With
  // an event queued, a 60-second pause and a 2-second time-out, the answer is false at once.
  return sender_->changed.wait_until(lock, deadline,
                                     [&] {
                                       // Nothing will go before a pause that outlasts the wait.
                                       return (sender_->queue.empty() && !sender_->sending) ||
                                              sender_->stopping ||
                                              (!sender_->sending && sender_->paused_until > deadline);
                                     }) &&
         sender_->queue.empty() && !sender_->sending;
}

void ReportClient::close() {
  // After the first close the thread is no longer joinable, so a later call, such as the
  // destructor's, does nothing.
  if (!thread_.joinable()) return;
  flush(options_.shutdown_timeout);
  {
    std::lock_guard lock(sender_->mutex);
    // Set under the lock so that run cannot check the flag, miss the change and then go to sleep.
    // Clearing the queue drops what the flush could not send.
    sender_->stopping = true;
    sender_->queue.clear();
  }
  // Must come before the wake-up: otherwise post could wake, find nothing changed and poll again
  // for up to a second, holding up the join.
  sender_->cut = true;
  if (sender_->multi) curl_multi_wakeup(sender_->multi);
  sender_->changed.notify_all();
  thread_.join();
}

Json message_event(std::string text, std::string_view level, Json tags) {
  return {{"level", level}, {"message", {{"formatted", std::move(text)}}}, {"tags", std::move(tags)}};
}

// No stack is set here, so capture adds that of the thread calling it. Json::array is spelt out
// because the server's "values" must be a list even with one entry.
Json exception_event(std::string type, std::string value, std::string_view level) {
  return {
      {"level", level},
      {"exception", {{"values", Json::array({{{"type", std::move(type)}, {"value", std::move(value)}}})}}}};
}

std::string demangled_name(const char* mangled) {
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // A name that cannot be demangled is returned as it came; "i" becomes "int". The demangler
  // allocates its result with malloc, hence the free, which accepts null.
  std::string out = status == 0 && name ? name : mangled;
  std::free(name);
  return out;
}

namespace {
// Guards the slot only, never the client's own work.
std::mutex slot_mutex;
std::shared_ptr<ReportClient> slot;
}  // namespace

std::shared_ptr<ReportClient> report_client() {
  std::lock_guard lock(slot_mutex);
  // Returns a copy of the pointer, so the caller's client stays alive even if another thread
  // replaces it meanwhile.
  return slot;
}

std::shared_ptr<ReportClient> install_report_client(std::shared_ptr<ReportClient> client) {
  std::lock_guard lock(slot_mutex);
  // The old client goes back to the caller instead of being released here: its destructor may
  // flush for seconds, which must not happen under the slot's lock.
  std::swap(slot, client);
  return client;
}

}  // namespace vrk::app::platform
