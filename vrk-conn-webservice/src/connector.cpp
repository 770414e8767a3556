#include "vrk/conn_webservice/connector.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <system_error>
#include <thread>

#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/shop/requirements.hpp"

namespace vrk::conn_webservice {

using base::AppError;
using base::fail;
using base::Json;
using base::Result;
using shop::HttpFailure;

namespace {

std::string_view resource_name(std::string_view resource) {
  return resource.substr(0, resource.find('?'));
}

std::string http_status_text(long status, std::string_view name) {
  std::string text = "HTTP " + std::to_string(status) + " sur /api/";
  text += name;
  return text;
}

std::string unreadable(std::string_view name, std::string_view why) {
  std::string text(name);
  text += " illisible : ";
  text += why;
  return text;
}

std::optional<std::string> visible_header(const shop::HttpResponse& r, std::string_view name) {
  const auto v = r.header(name);
  if (!v) return std::nullopt;
  for (const char ch : *v) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return std::string(*v);
}

// A 200 answer whose member "error" is a text is the module refusing the request.
std::optional<AppError> module_refusal(std::string_view name, const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("error");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string text(name);
  text += " : ";
  text += it->get_ref<const std::string&>();
  return AppError::validation(text);
}

// PrestaShop's error codes when the body is its error document (XML, or JSON when JSON was
// asked); nothing for any other body (a plain text, a web server's page).
std::optional<std::vector<long>> platform_error_codes(std::string_view body) {
  const auto start = body.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  std::vector<long> codes;
  if (body[start] == '<') {
    if (body.find("<prestashop") == std::string_view::npos || body.find("<errors>") == std::string_view::npos)
      return std::nullopt;
    constexpr std::string_view open = "<code>", cdata = "<![CDATA[";
    for (auto at = body.find(open); at != std::string_view::npos; at = body.find(open, at + open.size())) {
      std::size_t p = at + open.size();
      if (body.substr(p).starts_with(cdata)) p += cdata.size();
      long v = 0;
      if (std::from_chars(body.data() + p, body.data() + body.size(), v).ec == std::errc())
        codes.push_back(v);
    }
    return codes;
  }
  auto value = base::parse_json_value_body(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("errors");
  if (it == value->end() || !it->is_array()) return std::nullopt;
  for (const auto& e : *it) {
    if (!e.is_object()) continue;
    const auto c = e.find("code");
    if (c != e.end() && c->is_number_integer()) codes.push_back(c->get<long>());
  }
  return codes;
}

bool has_code(const std::optional<std::vector<long>>& codes, long code) {
  return codes && std::ranges::find(*codes, code) != codes->end();
}

constexpr std::string_view key_not_passed_text =
    "la clé n'arrive pas à PrestaShop : l'hébergement ne lui transmet pas l'en-tête Authorization. Cochez "
    "« Activer le mode CGI pour PHP » dans Paramètres avancés › Webservice, ou ajoutez CGIPassAuth On sur "
    "le serveur";
constexpr std::string_view webservice_off_text =
    "le Webservice est désactivé : activez-le dans Paramètres avancés › Webservice";
constexpr std::string_view api_not_found_text =
    "/api/ introuvable : activez la réécriture d'URL (Apache : AllowOverride et mod_rewrite ; nginx : la "
    "règle /api/) ou régénérez le .htaccess";

// Statuses whose body carries the platform's verdict.
bool platform_status(long status) {
  return status == 400 || status == 401 || status == 405 || status == 413 || status == 503;
}

void read_verdict_bodies(shop::HttpRequest& req) {
  req.body_rule = shop::BodyRule::Always;
  req.read_body_if = [](const shop::HttpResponse& r) { return r.status == 200 || platform_status(r.status); };
}

std::string permission_text(std::string_view method, std::string_view name) {
  std::string text = "permission ";
  text += method;
  text += " sur ";
  text += name;
  text += " manquante pour cette clé";
  return text;
}

// What the platform's answer means the same way on every module resource: the module
// absent (an unknown resource), the key that did not reach PHP, a method the key lacks,
// the Webservice switched off.
std::optional<AppError> platform_refusal(long status, std::string_view body, std::string_view name,
                                         std::string_view method) {
  const auto codes = platform_error_codes(body);
  switch (status) {
    case 400:
      if (has_code(codes, 27) && name.starts_with("vrk_")) return shop::module_missing();
      break;
    case 401:
      if (!codes) return AppError::shop_setting(key_not_passed_text);
      break;
    case 405:
      return AppError::auth(permission_text(method, name));
    case 503:
      if (has_code(codes, 22)) return AppError::shop_setting(webservice_off_text);
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::string trimmed_base(std::string_view shop) {
  while (!shop.empty() && shop.back() == '/') shop.remove_suffix(1);
  return std::string(shop);
}

// A redirect names the address the shop wants; it is never followed.
AppError redirect_error(std::string_view base, long status, std::optional<std::string> location) {
  const std::string target = location.value_or("");
  const std::string origin = shop::url_origin(target);
  if (!origin.empty() && origin != shop::url_origin(base))
    return AppError::shop_setting("la boutique répond à " + origin + " : utilisez cette adresse");
  std::string text = "HTTP " + std::to_string(status) + " sur /api/";
  if (!target.empty()) {
    text += " : la boutique renvoie vers ";
    text += target.substr(0, std::min<std::size_t>(target.find('?'), 120));
  }
  text += " ; l'adresse doit être la racine de la boutique";
  return AppError::server(text);
}

// The index's refusals: a key too short, a key that did not arrive, a key refused, the
// Webservice switched off.
AppError index_refusal(long status, std::string_view body) {
  const auto codes = platform_error_codes(body);
  if (status == 401) {
    if (!codes) return AppError::shop_setting(key_not_passed_text);
    if (has_code(codes, 18)) return AppError::validation("la clé Webservice fait 32 caractères");
    return AppError::auth("clé Webservice invalide ou inactive");
  }
  if (status == 503 && (has_code(codes, 22) || !codes)) return AppError::shop_setting(webservice_off_text);
  return AppError::server("HTTP " + std::to_string(status) + " sur /api/");
}

// The last path segment of an address when it is one a keeper adds by mistake: "api", a
// language code ("fr"), the back office ("admin…").
std::optional<std::string_view> slip_segment(std::string_view base) {
  const std::string origin = shop::url_origin(base);
  if (origin.empty() || base.size() <= origin.size()) return std::nullopt;
  const auto slash = base.rfind('/');
  if (slash == std::string_view::npos || slash < origin.size()) return std::nullopt;
  const std::string_view seg = base.substr(slash + 1);
  const bool lang = seg.size() == 2 && std::islower(static_cast<unsigned char>(seg[0])) &&
                    std::islower(static_cast<unsigned char>(seg[1]));
  if (seg == "api" || lang || seg.starts_with("admin")) return seg;
  return std::nullopt;
}

}  // namespace

bool is_old_shop(const std::optional<std::string>& version) {
  return version && version->size() >= 3 &&
         (version->starts_with("1.6") || version->starts_with("1.5"));
}

WebserviceConnector::WebserviceConnector(std::string shop, std::string api_key,
                                         std::shared_ptr<shop::HttpClient> http)
    : shop_(std::move(shop)),
      api_key_(std::move(api_key)),
      api_key_known_(api_key_),
      http_(std::move(http)) {}

Result<std::unique_ptr<WebserviceConnector>> WebserviceConnector::create(
    std::string shop, std::string api_key, shop::HttpSettings settings) {
  VRK_TRY(http, shop::HttpClient::create(settings));
  return std::unique_ptr<WebserviceConnector>(
      new WebserviceConnector(std::move(shop), std::move(api_key), std::move(http)));
}

shop::HttpRequest WebserviceConnector::request_for(std::string url) const {
  shop::HttpRequest r;
  r.url = std::move(url);
  r.basic_user = api_key_;
  return r;
}

Result<std::string> WebserviceConnector::resolve_base_path(std::string_view resource) const {
  BasePath path = BasePath::Api;
  {
    std::unique_lock lock(cell_mutex_);
    if (cell_ == Cell::Probing) {
      const std::uint64_t seen = unanswered_probes_;
      cell_changed_.wait(lock, [&] { return cell_ != Cell::Probing || unanswered_probes_ != seen; });
      // Woken by a probe that got no answer: its error is this call's too. Guessing "/api/"
      // would send an old shop's request where it answers a false 404.
      if (cell_ != Cell::Filled) return fail(*unanswered_error_);
    }
    if (cell_ == Cell::Empty) {
      // Not chosen yet: this call probes, the others arriving meanwhile wait for it.
      cell_ = Cell::Probing;
      lock.unlock();
      auto probe = probe_webservice_index();
      lock.lock();
      if (!probe && probe.error().kind() == AppError::Kind::Network) {
        // No answer at all is no verdict on the shop: the next call probes again.
        cell_ = Cell::Empty;
        ++unanswered_probes_;
        unanswered_error_ = probe.error();
        cell_changed_.notify_all();
        return fail(std::move(probe.error()));
      }
      base_path_ = !probe                        ? BasePath::Api
                   : is_old_shop(probe->version) ? BasePath::FrontController
                   : probe->via_dispatcher       ? BasePath::Dispatcher
                                                 : BasePath::Api;
      cell_ = Cell::Filled;
      cell_changed_.notify_all();
    }
    path = base_path_;
  }
  std::string base = trimmed_base(shop_);
  const auto q = resource.find('?');
  const auto query_after = [&] {
    if (q != std::string_view::npos && q + 1 < resource.size()) {
      base += '&';
      base += resource.substr(q + 1);
    }
  };
  switch (path) {
    case BasePath::Api:
      base += "/api/";
      base += resource;
      break;
    case BasePath::FrontController:
      base += "/index.php?fc=module&module=vrkbridge&controller=api&resource=";
      base += resource.substr(0, q);
      query_after();
      break;
    case BasePath::Dispatcher:
      base += "/webservice/dispatcher.php?url=";
      base += resource.substr(0, q);
      query_after();
      break;
  }
  return base;
}

void WebserviceConnector::preset_base_path(BasePath path) const {
  std::lock_guard lock(cell_mutex_);
  if (cell_ != Cell::Empty) return;
  base_path_ = path;
  cell_ = Cell::Filled;
  cell_changed_.notify_all();
}

Result<ProbeResult> WebserviceConnector::probe_webservice_index() const {
  return probe_at(trimmed_base(shop_), nullptr);
}

Result<ProbeResult> WebserviceConnector::probe_at(std::string_view base, bool* bad_certificate) const {
  const auto send = [&](std::string url) {
    auto req = request_for(std::move(url));
    read_verdict_bodies(req);
    return http_->send(req);
  };
  const std::string url = std::string(base) + "/api/";
  auto answer = send(url);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer) {
    if (bad_certificate) *bad_certificate = answer.error().bad_certificate;
    return fail(shop::read_failure(url, answer.error()));
  }
  if (!answer && answer.error().status == 200) return fail(AppError::network(answer.error().text));
  const long status = answer ? answer->status : answer.error().status;
  if (status == 404) {
    // A server that ignores the shop's .htaccess still runs the Webservice's own file.
    auto via = send(std::string(base) + "/webservice/dispatcher.php?url=");
    if (via && via->status == 200) {
      if (auto index = parse_webservice_index(base::utf8_sanitize(via->body)))
        return ProbeResult{visible_header(*via, "psws-version"), std::move(*index), true};
    }
    return fail(AppError::shop_setting(api_not_found_text));
  }
  if (status >= 300 && status < 400)
    return fail(redirect_error(base, status, answer ? visible_header(*answer, "location") : std::nullopt));
  if (status != 200) return fail(index_refusal(status, answer ? std::string_view(answer->body) : ""));
  VRK_TRY(index, parse_webservice_index(base::utf8_sanitize(answer->body)));
  return ProbeResult{visible_header(*answer, "psws-version"), std::move(index)};
}

Result<records::ShopMeta> WebserviceConnector::fetch_shop_meta() const {
  VRK_TRY(url, resolve_base_path("vrk_meta?output_format=JSON"));
  auto req = request_for(std::move(url));
  read_verdict_bodies(req);
  auto answer = http_->send(req);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(shop::read_failure(req.url, answer.error()));
  const long status = answer ? answer->status : answer.error().status;
  if (status != 200)
    if (auto refusal =
            platform_refusal(status, answer ? std::string_view(answer->body) : "", "vrk_meta", "GET"))
      return fail(std::move(*refusal));
  if (status == 401) return fail(AppError::auth(permission_text("GET", "vrk_meta")));
  if (status != 200) return fail(AppError::server(http_status_text(status, "vrk_meta")));
  if (!answer) return fail(AppError::server(unreadable("vrk_meta", answer.error().text)));
  auto meta = records::parse_shop_meta_body(answer->body);
  if (!meta) return fail(AppError::server(unreadable("vrk_meta", shop::undecodable_body_text)));
  limits_.learn(*meta);
  return meta;
}

Result<std::string> WebserviceConnector::get_body(std::string_view resource) const {
  const std::string_view name = resource_name(resource);
  VRK_TRY(url, resolve_base_path(resource));
  auto req = request_for(std::move(url));
  read_verdict_bodies(req);
  // Order documents are the only answers that may be larger than a page.
  if (name == "vrk_order_pdf") req.max_body = shop::document_max_body;
  // Documents and a period's accounting are the shop's long work: as long as it may take.
  const bool work = name == "vrk_order_pdf" || name == "vrk_accounting";
  if (work) {
    req.timeout =
        http_->settings().work_timeout.value_or(shop::shop_work_wait(limits_.time_limit_or_assumed()));
    req.stall_timeout = shop::work_stall;
    req.stall_spares_work = true;
  }
  const auto started = std::chrono::steady_clock::now();
  auto answer = http_->send(req);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(work ? shop::request_failure(req.url, answer.error(), false)
                     : shop::read_failure(req.url, answer.error()));
  const long status = answer ? answer->status : answer.error().status;
  const std::string_view body = answer ? std::string_view(answer->body) : "";
  if (auto limit = shop::host_limit_refusal(status, body)) return fail(std::move(*limit));
  if (work && (status == 502 || status == 504))
    return fail(shop::gateway_timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
        false));
  if (status != 200)
    if (auto refusal = platform_refusal(status, body, name, "GET")) return fail(std::move(*refusal));
  if (status == 401) return fail(AppError::auth(permission_text("GET", name)));
  if (status != 200) return fail(AppError::server(http_status_text(status, name)));
  if (!answer) return fail(AppError::server(unreadable(name, answer.error().text)));
  if (name == "vrk_accounting" && limits_.complete_answers && shop::answer_cut(answer->body))
    return fail(shop::host_limit_error("mémoire ou de temps"));
  return std::move(answer->body);
}

namespace {

Result<Json> value_of_answer(std::string_view name, std::string_view body) {
  auto value = base::parse_json_value_body(body);
  if (!value) return fail(AppError::server(unreadable(name, shop::undecodable_body_text)));
  if (auto refusal = module_refusal(name, *value)) return fail(std::move(*refusal));
  return value;
}

// What one pass over an answer's bytes tells before it is read.
struct BodyScan {
  // Whether reading the record straight from the body gives what the value path gives. The
  // value path refuses ill-formed UTF-8 and nesting past the reader's budget anywhere in the
  // body, and refuses an answer whose (last) top-level member "error" is a text; the body
  // path checks the first two only in the members it reads. A key written with escapes
  // leaves the decision to the value path.
  bool agrees = false;
  // The first top-level "nextAfterId" and "hasMore" written plainly (digits, true or false);
  // a guess only, as a repeated member is read as its last.
  std::optional<std::uint64_t> next_after_id;
  std::optional<bool> has_more;
};

BodyScan scan_body(std::string_view body) {
  const std::size_t n = body.size();
  BodyScan out;
  int depth = 0;
  bool top_object = false, key_next = false, error_text = false, seen_next = false, seen_more = false;
  const auto skip_ws = [&](std::size_t j) {
    while (j < n && (body[j] == ' ' || body[j] == '\n' || body[j] == '\t' || body[j] == '\r')) ++j;
    return j;
  };
  // A value token ends where the member or the object does.
  const auto ends_at = [&](std::size_t j) {
    j = skip_ws(j);
    return j < n && (body[j] == ',' || body[j] == '}');
  };
  std::size_t i = 0;
  while (i < n) {
    const auto c = static_cast<unsigned char>(body[i]);
    if (c >= 0x80) {
      if (!base::utf8_next(body, i)) return out;
      continue;
    }
    if (c == '"') {
      const std::size_t start = ++i;
      bool escaped = false;
      while (i < n) {
        const auto d = static_cast<unsigned char>(body[i]);
        if (d == '"') break;
        if (d == '\\') {
          escaped = true;
          i += 2;
        } else if (d >= 0x80) {
          if (!base::utf8_next(body, i)) return out;
        } else {
          ++i;
        }
      }
      if (i > n) i = n;
      if (depth == 1 && top_object && key_next) {
        if (escaped) return out;
        std::size_t j = skip_ws(i + 1);
        if (j < n && body[j] == ':') {
          j = skip_ws(j + 1);
          const std::string_view key = body.substr(start, i - start);
          if (key == "error") {
            error_text = j < n && body[j] == '"';
          } else if (key == "nextAfterId" && !seen_next) {
            seen_next = true;
            std::uint64_t v = 0;
            const auto [end, ec] = std::from_chars(body.data() + j, body.data() + n, v);
            if (ec == std::errc() && ends_at(static_cast<std::size_t>(end - body.data())))
              out.next_after_id = v;
          } else if (key == "hasMore" && !seen_more) {
            seen_more = true;
            const std::string_view rest = body.substr(j);
            if (rest.starts_with("true") && ends_at(j + 4))
              out.has_more = true;
            else if (rest.starts_with("false") && ends_at(j + 5))
              out.has_more = false;
          }
        }
        key_next = false;
      }
    } else if (c == '{' || c == '[') {
      if (depth == 0 && c == '{') top_object = key_next = true;
      if (++depth >= base::JsonReader::nesting_budget) return out;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      key_next = true;
    }
    ++i;
  }
  out.agrees = !error_text;
  return out;
}

// From this size on an answer read straight from its text is scanned on a thread beside the
// reading (a busy month of accounting documents is megabytes).
constexpr std::size_t scan_beside_bytes = std::size_t{1} << 20;

// A page of products from its answer; `body_path` is the scan's verdict on reading it
// straight from the text.
// A large answer read straight from its body when that gives what the value path gives; the
// value path for everything else, and for its error texts.
template <class T>
Result<T> record_of_body(std::string_view name, std::string_view body, bool body_path,
                         Result<T> (*text_reader)(std::string_view), Result<T> (*value_reader)(const Json&)) {
  if (body_path && text_reader) {
    if (auto record = text_reader(body)) return record;
  }
  VRK_TRY(value, value_of_answer(name, body));
  auto record = value_reader(value);
  if (!record) return fail(AppError::server(unreadable(name, record.error().text())));
  return record;
}

Result<records::ProductPage> product_page_of(std::string_view name, std::string_view body, bool body_path) {
  return record_of_body(name, body, body_path, &records::parse_product_page_body, &records::product_page_from_value);
}

std::string products_range_resource(std::uint64_t after_id, std::uint64_t before, std::uint32_t limit) {
  return "vrk_products?after_id=" + std::to_string(after_id) + "&before=" + std::to_string(before) +
         "&limit=" + std::to_string(limit);
}

// Bodies asked one at a time on a thread the walk keeps, started at its first request (a
// thread started anew for each page waits its turn behind the machine's other work). Every
// body asked is waited for, so no request outlives the walk; without a thread, nothing is
// asked and the walk asks it itself.
class BodiesAhead {
public:
  explicit BodiesAhead(const WebserviceConnector& connector) : connector_(connector) {}
  BodiesAhead(const BodiesAhead&) = delete;
  BodiesAhead& operator=(const BodiesAhead&) = delete;
  ~BodiesAhead() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void ask(std::string resource) {
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { serve(); });
      } catch (const std::system_error&) {
        return;
      }
    }
    {
      std::lock_guard lock(mutex_);
      resource_ = std::move(resource);
    }
    asked_ = true;
    changed_.notify_all();
  }
  bool asked() const { return asked_; }
  Result<std::string> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answer_.has_value() || failure_; });
    asked_ = false;
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    return *std::exchange(answer_, std::nullopt);
  }
  void drop() {
    if (asked_) take();
  }

private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return quit_ || resource_; });
      if (!resource_) return;
      const std::string resource = *std::exchange(resource_, std::nullopt);
      lock.unlock();
      std::optional<Result<std::string>> answer;
      std::exception_ptr failure;
      try {
        answer = connector_.get_body(resource);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      answer_ = std::move(answer);
      failure_ = failure;
      changed_.notify_all();
    }
  }

  const WebserviceConnector& connector_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> resource_;
  std::optional<Result<std::string>> answer_;
  std::exception_ptr failure_;
  bool quit_ = false;
  bool asked_ = false;  // the walk's own: an answer is due
};

}  // namespace

Result<Json> WebserviceConnector::get_json(std::string_view resource) const {
  VRK_TRY(body, get_body(resource));
  return value_of_answer(resource_name(resource), body);
}

Result<records::ProductPage> WebserviceConnector::get_product_page(std::string_view resource) const {
  // Pages of 2,000 rows are the full copy's main cost: read them straight from the body when
  // that gives what the value path gives, and take the value path for everything else.
  VRK_TRY(body, get_body(resource));
  return product_page_of(resource_name(resource), body, scan_body(body).agrees);
}

template <class T>
Result<T> WebserviceConnector::get_record(std::string_view resource, Result<T> (*reader)(const Json&),
                                          Result<T> (*text_reader)(std::string_view)) const {
  VRK_TRY(body, get_body(resource));
  const std::string_view name = resource_name(resource);
  if (text_reader && body.size() >= scan_beside_bytes) {
    // A large body is read straight from its text while another thread scans it; the reading
    // counts only when the scan agrees, as when the scan comes first.
    bool agrees = false;
    std::jthread scan([&] { agrees = scan_body(body).agrees; });
    auto record = text_reader(body);
    scan.join();
    if (agrees && record) return record;
    return record_of_body(name, body, false, text_reader, reader);
  }
  return record_of_body(name, body, text_reader && scan_body(body).agrees, text_reader, reader);
}

// ---- reads ----

Result<records::ShopMeta> WebserviceConnector::get_meta() const { return fetch_shop_meta(); }

Result<records::ProductPage> WebserviceConnector::get_products(std::uint64_t after_id,
                                                               std::uint32_t limit) const {
  return get_products_range(after_id, 0, limit);
}

Result<records::ProductPage> WebserviceConnector::get_products_range(std::uint64_t after_id,
                                                                     std::uint64_t before,
                                                                     std::uint32_t limit) const {
  return get_product_page(products_range_resource(after_id, before, limit));
}

base::Status WebserviceConnector::walk_products_range(
    std::uint64_t after_id, std::uint64_t before, std::uint32_t limit,
    const shop::PageTake<records::ProductPage>& take) const {
  std::uint64_t after = after_id;
  BodiesAhead ahead(*this);
  Result<std::string> body = get_body(products_range_resource(after, before, limit));
  for (;;) {
    if (!body) return fail(body.error());
    const BodyScan scan = scan_body(*body);
    std::optional<std::uint64_t> guess;
    if (scan.agrees) guess = shop::next_page_after(scan, after);
    if (guess) ahead.ask(products_range_resource(*guess, before, limit));
    VRK_TRY(page, product_page_of("vrk_products", *body, scan.agrees));
    // The page read has the last word: a wrong guess costs a request, never a page.
    const auto next = shop::next_page_after(page, after);
    if (next != guess) ahead.drop();
    VRK_TRY(go_on, take(page));
    if (!go_on || !next) return {};
    after = *next;
    body = ahead.asked() ? ahead.take() : get_body(products_range_resource(after, before, limit));
  }
}

Result<records::ProductPage> WebserviceConnector::get_products_by_ids(shop::Ids ids) const {
  return get_product_page("vrk_products?ids=" + shop::join_ids(ids));
}

Result<std::vector<records::CategoryRow>> WebserviceConnector::get_categories() const {
  VRK_TRY(list, get_record("vrk_categories", &records::category_list_from_value));
  return std::move(list.items);
}

Result<records::Promos> WebserviceConnector::get_promos(const shop::PromoQuery& query) const {
  const std::string q = shop::module_query(query);
  return get_record(q.empty() ? std::string("vrk_promos") : "vrk_promos?" + q,
                    &records::promos_from_value);
}

Result<records::Combinations> WebserviceConnector::get_combinations(shop::Ids product_ids) const {
  return get_record("vrk_combinations?products=" + shop::join_ids(product_ids),
                    &records::combinations_from_value);
}

Result<records::OrdersPage> WebserviceConnector::get_orders(std::uint64_t after_id, std::uint32_t limit,
                                                            std::uint32_t days) const {
  return get_record("vrk_orders?after_id=" + std::to_string(after_id) + "&limit=" + std::to_string(limit) +
                        "&days=" + std::to_string(days),
                    &records::orders_page_from_value);
}

Result<records::OrdersPage> WebserviceConnector::get_orders_range(std::uint64_t after_id,
                                                                  std::uint64_t before,
                                                                  std::uint32_t limit) const {
  return get_record("vrk_orders?after_id=" + std::to_string(after_id) + "&before=" +
                        std::to_string(before) + "&limit=" + std::to_string(limit) + "&days=0",
                    &records::orders_page_from_value);
}

Result<std::vector<records::OrderRow>> WebserviceConnector::get_orders_by_ids(shop::Ids ids) const {
  VRK_TRY(page, get_record("vrk_orders?ids=" + shop::join_ids(ids), &records::orders_page_from_value));
  return std::move(page.items);
}

Result<std::vector<records::OrderRow>> WebserviceConnector::get_orders_by_references(
    std::span<const std::string> references) const {
  VRK_TRY(page, get_record("vrk_orders?references=" + shop::join_encoded(references),
                           &records::orders_page_from_value));
  return std::move(page.items);
}

Result<std::vector<records::OrderLine>> WebserviceConnector::get_order_lines(shop::Ids order_ids) const {
  VRK_TRY(lines,
          get_record("vrk_order_lines?ids=" + shop::join_ids(order_ids), &records::order_lines_from_value));
  return std::move(lines.items);
}

Result<records::OrderPdf> WebserviceConnector::get_order_pdf(const shop::PdfQuery& query) const {
  return get_record("vrk_order_pdf?" + shop::order_pdf_query(query), &records::order_pdf_from_value);
}

Result<Json> WebserviceConnector::get_order(std::uint64_t order_id) const {
  return get_json("vrk_order?id=" + std::to_string(order_id));
}

Result<records::PeriodData> WebserviceConnector::get_accounting(std::string_view from,
                                                                std::string_view to) const {
  // A busy month is megabytes of documents.
  return get_record("vrk_accounting?from=" + shop::percent_encode(from) + "&to=" + shop::percent_encode(to),
                    &records::period_data_from_value, &records::parse_period_data_body);
}

Result<Json> WebserviceConnector::get_customer(std::uint64_t customer_id) const {
  return get_json("vrk_customer?id=" + std::to_string(customer_id));
}

Result<Json> WebserviceConnector::get_cart_rules(std::optional<std::uint64_t> id) const {
  return get_json("vrk_cart_rules?id=" + std::to_string(id.value_or(0)));
}

Result<records::CustomersPage> WebserviceConnector::get_customers(std::uint64_t after_id,
                                                                  std::uint32_t limit) const {
  return get_customers_range(after_id, 0, limit);
}

namespace {

Result<records::CustomersPage> customers_page(Result<Json> value) {
  VRK_TRY(json, std::move(value));
  auto page = records::customers_page_from_value(json);
  if (!page) return fail(AppError::server("clients : " + page.error().text()));
  return page;
}

}  // namespace

Result<records::CustomersPage> WebserviceConnector::get_customers_range(std::uint64_t after_id,
                                                                        std::uint64_t before,
                                                                        std::uint32_t limit) const {
  return customers_page(get_json("vrk_customers?after_id=" + std::to_string(after_id) + "&before=" +
                                 std::to_string(before) + "&limit=" + std::to_string(limit)));
}

Result<std::vector<records::CustomerRow>> WebserviceConnector::get_customers_by_ids(shop::Ids ids) const {
  VRK_TRY(page, customers_page(get_json("vrk_customers?ids=" + shop::join_ids(ids))));
  return std::move(page.items);
}

Result<Json> WebserviceConnector::query_customers(std::string_view query) const {
  std::string resource = "vrk_customers?";
  resource += query;
  return get_json(resource);
}

Result<records::TextsData> WebserviceConnector::get_texts(shop::Ids product_ids) const {
  return get_record("vrk_texts?ids=" + shop::join_ids(product_ids), &records::texts_data_from_value);
}

Result<std::vector<records::GroupRow>> WebserviceConnector::get_groups() const {
  VRK_TRY(value, get_json("vrk_customers?groups=1"));
  return shop::read_member(std::move(value), "groups", "groupes", &records::visit_group_row_array);
}

Result<records::ProductFields> WebserviceConnector::get_product_fields(
    shop::Ids product_ids, std::span<const std::string> keys) const {
  VRK_TRY(value, get_json("vrk_products?ids=" + shop::join_ids(product_ids) +
                          "&fields=" + shop::join_encoded(keys)));
  return shop::read_member(std::move(value), "extra", "champs produit", &records::product_fields_from_value);
}

Result<std::vector<records::NamedRef>> WebserviceConnector::get_manufacturers() const {
  VRK_TRY(items, get_record("vrk_manufacturers", &records::items_from_value));
  return std::move(items.items);
}

Result<Json> WebserviceConnector::get_category_texts(std::uint64_t category_id) const {
  return get_json("vrk_texts?category=" + std::to_string(category_id));
}

Result<records::ChangesPage> WebserviceConnector::get_changes(std::uint64_t cursor,
                                                              std::uint32_t limit) const {
  return get_record("vrk_changes?cursor=" + std::to_string(cursor) +
                        "&limit=" + std::to_string(limit),
                    &records::changes_page_from_value);
}

// ---- bulk write ----

Result<records::BulkResponse> WebserviceConnector::post_bulk(const records::BulkRequest& request) const {
  auto url = resolve_base_path("vrk_bulk");
  // The shop's index asked first got no answer: the write itself never left.
  if (!url) return fail(url.error().with_delivery(AppError::Delivery::not_sent));
  auto req = request_for(std::move(*url));
  req.method = shop::HttpMethod::Post;
  req.content_type = "application/json";
  req.body = records::write_bulk_request(request);
  req.fresh_connection = true;  // a lost answer stays an unknown outcome, never a second write
  req.timeout =
      http_->settings().work_timeout.value_or(shop::shop_work_wait(limits_.time_limit_or_assumed()));
  req.stall_timeout = shop::work_stall;
  req.stall_spares_work = true;
  const auto started = std::chrono::steady_clock::now();
  auto answer = http_->send(req);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(shop::request_failure(req.url, answer.error(), true));
  const long status = answer ? answer->status : answer.error().status;
  if (auto limit = shop::host_limit_refusal(status, answer ? std::string_view(answer->body) : ""))
    return fail(std::move(*limit));
  // The host's gateway gave up on a request the shop got: as a time-out, the batch unknown.
  if (status == 502 || status == 504)
    return fail(shop::gateway_timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
        true));
  if (status == 200) {
    if (!answer)
      return fail(AppError::server("réponse de vrk_bulk illisible : " + answer.error().text));
    auto value = base::parse_json_value_body(answer->body);
    if (!value)
      return fail(AppError::server("réponse de vrk_bulk illisible : " +
                                   std::string(shop::undecodable_body_text)));
    if (auto refusal = module_refusal("vrk_bulk", *value)) return fail(std::move(*refusal));
    auto response = records::parse_bulk_response_body(answer->body);
    if (!response)
      return fail(AppError::server("réponse de vrk_bulk illisible : " +
                                   std::string(shop::undecodable_body_text)));
    return response;
  }
  std::string message;
  // The module's own refusal when it applied nothing: {"message", "applied": false, "retry"}.
  bool not_applied = false;
  if (answer) {
    if (auto value = base::parse_json_value_body(answer->body)) {
      const Json& m = base::member_or_null(*value, "message");
      if (m.is_string()) message = m.get<std::string>();
      const Json& applied = base::member_or_null(*value, "applied");
      not_applied = applied.is_boolean() && !applied.get<bool>();
    }
  }
  if (auto refusal =
          platform_refusal(status, answer ? std::string_view(answer->body) : "", "vrk_bulk", "POST"))
    return fail(std::move(*refusal));
  // Nothing of the batch was written: its rows stay to be sent, and the text says why.
  if (status == 503 && not_applied && !message.empty()) return fail(AppError::server(message));
  switch (status) {
    case 400:
      return fail(AppError::validation(message));
    case 413:
      // The server in front of the shop refuses the size with a page of its own.
      return fail(AppError::validation(message.empty() ? "requête trop grosse pour le serveur de la boutique"
                                                       : message));
    // The shop's access checks refuse before the module runs: nothing was applied.
    case 401:
    case 405: return fail(AppError::auth(permission_text("POST", "vrk_bulk")));
    case 403: return fail(AppError::auth(http_status_text(status, "vrk_bulk")));
    default: return fail(AppError::server(http_status_text(status, "vrk_bulk")));
  }
}

// ---- connection test ----

namespace {

shop::CheckStep version_step(const std::optional<std::string>& version) {
  using shop::StepStatus;
  shop::CheckStep step{"version", "Version", StepStatus::ok, std::nullopt, 0};
  if (!version) {
    step.status = StepStatus::warning;
    step.detail = "version non communiquée par la boutique";
    return step;
  }
  const std::string& v = *version;
  if (v.starts_with("1.7") || v.starts_with("8")) {
    step.detail = "PrestaShop " + v;
  } else if (v.starts_with("1.6")) {
    step.detail = "PrestaShop " + v + " (via le module)";
  } else if (v.starts_with("9")) {
    step.status = StepStatus::warning;
    step.detail = "PrestaShop " + v + " : préférez la connexion Admin API";
  } else {
    step.status = StepStatus::failed;
    step.detail = "PrestaShop " + v + " non supporté (1.6 minimum)";
  }
  return step;
}

}  // namespace

std::vector<std::string> missing_permissions(const std::vector<shop::PermissionRow>& rows,
                                             const WebserviceIndex& index) {
  std::vector<std::string> missing;
  for (const auto& row : rows)
    for (const auto method : row.methods)
      if (auto item = missing_permission_item(index, row.resource, method))
        missing.push_back(std::move(*item));
  return missing;
}

std::vector<std::string> filter_module_resources(std::vector<std::string> missing, bool old_shop) {
  if (!old_shop) return missing;
  std::erase_if(missing, [](const std::string& item) { return item.starts_with("vrk_"); });
  return missing;
}

std::optional<std::uint32_t> WebserviceConnector::known_time_limit() const {
  if (!limits_.known) return std::nullopt;
  return limits_.time_limit.load();
}

shop::ConnectionTest WebserviceConnector::check_connection() const {
  using shop::StepStatus;
  shop::ConnectionTest test;
  const auto started = shop::Clock::now();

  shop::CheckStep https{"https", "HTTPS", StepStatus::ok, std::nullopt, 0};
  if (!shop_.starts_with("https://")) {
    https.status = StepStatus::warning;
    https.detail = "HTTP en clair : la clé API circule sans chiffrement";
  } else if (http_->settings().insecure_tls) {
    https.status = StepStatus::warning;
    https.detail = "certificat TLS non vérifié (boutique de développement)";
  }
  https.duration_ms = shop::elapsed_ms(started);
  test.steps.push_back(std::move(https));

  const auto auth_started = shop::Clock::now();
  static constexpr std::string_view after_auth[] = {"version", "permissions", "module"};
  const auto auth_failed = [&](std::string detail) {
    shop::CheckStep step{"auth", "Webservice · clé API", StepStatus::failed, std::move(detail),
                         shop::elapsed_ms(auth_started)};
    test.steps.push_back(std::move(step));
    test.steps = shop::insert_step(std::move(test.steps), after_auth);
    return test;
  };
  // PrestaShop makes keys of 32 characters and refuses any other length unread.
  if (const auto n = base::utf8_count(api_key_); n != 32)
    return auth_failed(base::app_error_display(AppError::validation(
        "la clé Webservice fait 32 caractères (celle-ci en a " + std::to_string(n) + ")")));

  const std::string base = trimmed_base(shop_);
  bool bad_certificate = false;
  auto probe = probe_at(base, &bad_certificate);
  if (!probe && bad_certificate) {
    test.steps.back().status = StepStatus::failed;
    test.steps.back().detail = probe.error().text();
    static constexpr std::string_view rest[] = {"auth", "version", "permissions", "module"};
    test.steps = shop::insert_step(std::move(test.steps), rest);
    return test;
  }
  if (!probe) {
    // An address with one segment too many: the shop's root answers where it does not.
    if (const auto seg = slip_segment(base); seg && probe.error().kind() != AppError::Kind::Network) {
      const std::string root = base.substr(0, base.size() - seg->size() - 1);
      if (probe_at(root, nullptr))
        return auth_failed("adresse de la boutique : " + root + " (sans /" + std::string(*seg) + "/)");
    }
    return auth_failed(base::app_error_display(probe.error()));
  }
  test.steps.push_back(shop::make_step("auth", "Webservice · clé API acceptée", nullptr,
                                       StepStatus::failed, auth_started));

  test.steps.push_back(version_step(probe->version));

  const bool old = is_old_shop(probe->version);
  preset_base_path(old                     ? BasePath::FrontController
                   : probe->via_dispatcher ? BasePath::Dispatcher
                                           : BasePath::Api);

  // Without the module the index lists no vrk_ resource: the key can be given them only after.
  const bool module_listed = std::ranges::any_of(
      probe->index.resources, [](const auto& entry) { return entry.first.starts_with("vrk_"); });
  const auto missing =
      filter_module_resources(missing_permissions(shop::webservice_permissions(), probe->index), old);
  shop::CheckStep perms{"permissions", "Permissions de la clé", StepStatus::ok, std::nullopt, 0};
  if (!module_listed && !old) {
    perms.status = StepStatus::skipped;
    perms.detail = "les ressources vrk_* se cochent sur la clé une fois le module installé";
  } else if (!missing.empty()) {
    std::string detail = "manquantes : ";
    for (std::size_t i = 0; i < missing.size(); ++i) {
      if (i) detail += ", ";
      detail += missing[i];
    }
    perms.status = StepStatus::warning;
    perms.detail = std::move(detail);
  }
  test.steps.push_back(std::move(perms));

  const auto module_started = shop::Clock::now();
  Result<records::ShopMeta> meta = fail(shop::module_missing());
  const auto it = probe->index.resources.find("vrk_meta");
  if (it != probe->index.resources.end()) {
    const bool can_get = std::find(it->second.begin(), it->second.end(), "get") != it->second.end();
    meta = can_get ? fetch_shop_meta()
                   : Result<records::ShopMeta>(fail(AppError::auth(
                         "module installé, mais la clé n'a pas GET sur vrk_meta")));
  } else if (old) {
    meta = fetch_shop_meta();
    if (!meta && meta.error().kind() == AppError::Kind::Server) meta = fail(shop::module_missing());
  }
  test.steps.push_back(shop::shop_status_line(std::move(meta), module_started));
  return test;
}

}  // namespace vrk::conn_webservice
