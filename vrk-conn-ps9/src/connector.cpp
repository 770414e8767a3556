/*
 * Talks to a shop's /admin-api/ with a bearer token: reads of the module's vrk/ paths, one bulk
 * write and a connection test in steps. A read builds its path, get_body takes the cached token,
 * sends through send_get and turns the status into a body or an error, and get_json or get_data
 * then makes the result out of the body. post_bulk and check_connection build their own requests,
 * because they report failures in another way. A 401 from a vrk/ path drops the token from the
 * shared cell, so the next call asks for a new one. fetch_shop_meta hands each meta it could parse
 * to limits_, which the waits for slow requests and the test for cut accounting answers consult.
 */
#include "vrk/conn_ps9/connector.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/records/meta.hpp"

namespace vrk::conn_ps9 {

using base::AppError;
using base::fail;
using base::Json;
using base::Result;
using shop::HttpFailure;

// A time-out gets a fixed text without the address; other failures are worded from the URL. The
// callers here pass only failures of the stage NoAnswer, while request_token passes whatever
// failure its send returns.
AppError map_transport_error(const HttpFailure& failure, std::string_view url) {
  if (failure.timed_out) return AppError::network("délai dépassé");
  return shop::no_answer_error(url, failure);
}

namespace {

// Example: 500 with "vrk/meta" gives "HTTP 500 sur /admin-api/vrk/meta". The path is added as it
// is, its query included, and the shop's own address stays out.
std::string status_text(long status, std::string_view path) {
  std::string text = "HTTP " + std::to_string(status) + " sur /admin-api/";
  text += path;
  return text;
}

}  // namespace

// The token is dropped before the error is built, so a caller who tries again gets a fresh token
// instead of the refused one until its expiry. Nothing is sent again here.
AppError AdminApiConnector::refused_token(std::string_view path, const std::string& token) const {
  drop_token(token);
  return AppError::server(status_text(401, path) + " : jeton refusé par la boutique, réessayez");
}

// client_secret_known_ is built from the member, since the parameter has been moved from by then.
// Members are set up in the order of their declaration, so client_secret_ must stay declared ahead
// of it in the class.
AdminApiConnector::AdminApiConnector(std::string shop, std::string client_id, std::string client_secret,
                                     std::shared_ptr<shop::HttpClient> http, AdminApiOptions options)
    : shop_(std::move(shop)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      client_secret_known_(client_secret_),
      http_(std::move(http)),
      options_(std::move(options)) {}

// The HTTP client is made first: if that fails, its error is returned and no connector exists.
Result<std::unique_ptr<AdminApiConnector>> AdminApiConnector::create(std::string shop, std::string client_id,
                                                                     std::string client_secret,
                                                                     bool insecure_tls,
                                                                     AdminApiOptions options) {
  shop::HttpSettings settings;
  settings.insecure_tls = insecure_tls;
  // Read before options is moved into the connector below. Slow reads and the bulk write set a
  // longer-lived wait of their own on the request.
  settings.timeout = options.timeout;
  VRK_TRY(http, shop::HttpClient::create(settings));
  return std::unique_ptr<AdminApiConnector>(new AdminApiConnector(
      std::move(shop), std::move(client_id), std::move(client_secret), std::move(http), std::move(options)));
}

// Slashes at the joint are trimmed on both sides, so a shop ending in "//" and a path "/vrk/meta"
// still give one slash on each side of admin-api. The path's query is not encoded here: callers
// bring it ready.
std::string AdminApiConnector::url_of(std::string_view path) const {
  std::string url = shop_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  url += "/admin-api/";
  url += path;
  return url;
}

// The token is a parameter and not looked up here, so that the caller can tie a 401 to the very
// token that was sent and drop that one alone.
std::expected<shop::HttpResponse, HttpFailure> AdminApiConnector::send_get(std::string_view path,
                                                                           const std::string& token) const {
  shop::HttpRequest req;
  req.url = url_of(path);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  // Enough for ordinary reads, since their refusals are worded from the status alone.
  req.body_rule = shop::BodyRule::Only200;
  // Order documents are the only answers that may be larger than a page.
  if (path.starts_with("vrk/order-pdf?")) req.max_body = shop::document_max_body;
  // These answers are the fruit of long work in the shop, so the wait follows the shop's time
  // limit, or an assumed one as long as no real one is known.
  if (is_work(path)) {
    req.timeout = shop::shop_work_wait(limits_.time_limit_or_assumed());
    req.stall_timeout = shop::work_stall;
    req.stall_spares_work = true;
    // The module's refusal of a request too large for its host is read, not only a 200.
    req.body_rule = shop::BodyRule::Always;
  }
  return http_->send(req);
}

// The '?' ends the match at the exact path: "vrk/order-pdf?id=3" is work, "vrk/orders?ids=3" is
// not. The path must come without a leading slash; url_of would accept one, but this test would no
// longer match.
bool AdminApiConnector::is_work(std::string_view path) {
  return path.starts_with("vrk/order-pdf?") || path.starts_with("vrk/accounting?");
}

// The checks go from the least to the most certain answer: no answer at all, a limit of the host,
// a gateway time-out, a 200, then the plain refusals. The status comes from the answer or from the
// failure, because a request can fail after its status has arrived.
Result<std::string> AdminApiConnector::get_body(std::string_view path) const {
  VRK_TRY(token, cached_token());
  const bool work = is_work(path);
  // Taken before the send, so the gateway error can say how long the request had been running.
  const auto started = std::chrono::steady_clock::now();
  auto answer = send_get(path, token);
  // A failure of another stage still carries a status and goes on to the checks below.
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer) {
    if (work) return fail(shop::request_failure(url_of(path), answer.error(), false));
    // An error is marked not_sent only when the failure says that the request did not leave;
    // otherwise it goes out without that mark.
    const AppError e = map_transport_error(answer.error(), url_of(path));
    return fail(answer.error().sent ? e : e.with_delivery(AppError::Delivery::not_sent));
  }
  const long status = answer ? answer->status : answer.error().status;
  // Asked ahead of the plain statuses, so a refusal by the host is named as a limit and not as a
  // bare HTTP error. Without an answer there is only the status to judge by, hence the empty text.
  if (auto limit = shop::host_limit_refusal(status, answer ? std::string_view(answer->body) : ""))
    return fail(std::move(*limit));
  // Only for work: on the other reads a 502 or 504 ends in the general server error at the bottom.
  if (work && (status == 502 || status == 504))
    return fail(shop::gateway_timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
        false));
  if (status == 200) {
    if (answer) {
      // A status of 200 is sent before the work is over, so the host can still cut the body short.
      // The test counts only when limits_.complete_answers is set; otherwise the body goes to the
      // parser as it came.
      if (path.starts_with("vrk/accounting?") && limits_.complete_answers && shop::answer_cut(answer->body))
        return fail(shop::host_limit_error("mémoire ou de temps"));
      return std::move(answer->body);
    }
    // The status was 200 but the body could not be had, so the failure's own text is joined to the
    // path.
    std::string text(path);
    text += " illisible : ";
    text += answer.error().text;
    return fail(AppError::server(std::move(text)));
  }
  if (status == 403) return fail(AppError::auth("scope vrk_read manquant"));
  if (status == 404) return fail(shop::module_missing());
  if (status == 401) return fail(refused_token(path, token));
  return fail(AppError::server(status_text(status, path)));
}

// For callers that pick a member out of the answer themselves; reads with a typed body pass their
// own parser.
Result<Json> AdminApiConnector::get_json(std::string_view path) const {
  return get_json<Json>(path, base::parse_json_value_body);
}

// Takes the token from its caller because there are two sources: get_meta passes the cached one,
// check_connection the one it has just obtained, which is not in the cell.
Result<records::ShopMeta> AdminApiConnector::fetch_shop_meta(const std::string& token) const {
  auto answer = send_get("vrk/meta", token);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(map_transport_error(answer.error(), url_of("vrk/meta")));
  const long status = answer ? answer->status : answer.error().status;
  if (status == 403) return fail(AppError::auth("scope vrk_read manquant pour lire /vrk/meta"));
  if (status == 404) return fail(shop::module_missing());
  if (status == 401) return fail(refused_token("vrk/meta", token));
  if (status != 200) return fail(AppError::server(status_text(status, "vrk/meta")));
  // The status is 200 at this point, so a failure means a body that could not be read, not a
  // refusal.
  if (!answer) return fail(AppError::server("/vrk/meta illisible : " + answer.error().text));
  auto meta = records::parse_shop_meta_body(answer->body);
  if (!meta)
    return fail(AppError::server("/vrk/meta illisible : " + std::string(shop::undecodable_body_text)));
  // Learned only from a meta that parsed, so a broken answer leaves the earlier limits in place.
  limits_.learn(*meta);
  return meta;
}

// The scopes are settled after the fetch because they are filed under the versions the meta
// carries. check_connection calls fetch_shop_meta directly and so leaves that record alone.
Result<records::ShopMeta> AdminApiConnector::get_meta() const {
  VRK_TRY(token, cached_token());
  VRK_TRY(meta, fetch_shop_meta(token));
  settle_unknown_scopes(meta);
  return meta;
}

// ---- catalog reads ----

namespace {

// Decimal digits need no percent-encoding, so the paths below take the result as it is.
std::string num(std::uint64_t n) { return std::to_string(n); }

}  // namespace

// A range whose before is 0, the value used here for a read without an upper bound.
Result<records::ProductPage> AdminApiConnector::get_products(std::uint64_t after_id, std::uint32_t limit) const {
  return get_products_range(after_id, 0, limit);
}

Result<records::ProductPage> AdminApiConnector::get_products_range(std::uint64_t after_id, std::uint64_t before,
                                                                   std::uint32_t limit) const {
  return get_json("vrk/products?afterId=" + num(after_id) + "&before=" + num(before) + "&limit=" + num(limit),
                  records::parse_product_page_body);
}

// Asks for the next page while take works on the current one, so waiting and processing overlap.
// With pages A, B and C: A is read, B is asked, take gets A, B is awaited, C is asked, take gets
// B. At most one page is under way ahead, and take runs on the calling thread, one page at a time
// and in order.
base::Status AdminApiConnector::walk_products_range(std::uint64_t after_id, std::uint64_t before,
                                                    std::uint32_t limit,
                                                    const shop::PageTake<records::ProductPage>& take) const {
  std::uint64_t after = after_id;
  Result<records::ProductPage> page = get_products_range(after, before, limit);
  for (;;) {
    // Also the way out for a page that failed while it was read ahead; the pages before it have
    // been taken by then.
    if (!page) return fail(page.error());
    // Worked out before take gets the page, as the request ahead needs it.
    const auto next = shop::next_page_after(*page, after);
    // Without a thread the next page is asked by the wait below, once this one is taken; one
    // that is not needed then is never asked.
    std::future<Result<records::ProductPage>> ahead;
    // The task holds copies of its numbers and only the pointer to the connector, so the connector
    // has to outlive it.
    if (next)
      ahead = base::start_task_once([this, n = *next, before, limit] { return get_products_range(n, before, limit); });
    // When take stops the walk, the page asked ahead may already be on its way; its result is
    // dropped unread.
    auto go_on = take(*page);
    // Three ways out: take failed, take answered false, or there is no further page. Only the
    // first is an error; an early stop returns the same success as the natural end.
    if (!go_on || !*go_on || !next) {
      if (!go_on) return fail(go_on.error());
      return {};
    }
    after = *next;
    // next holds a value here, so the task was started above and there is a result to wait for.
    page = ahead.get();
  }
}

// An empty list is not caught here: the request is sent all the same.
Result<records::ProductPage> AdminApiConnector::get_products_by_ids(shop::Ids ids) const {
  return get_json("vrk/products?ids=" + shop::join_ids(ids), records::parse_product_page_body);
}

Result<std::vector<records::CategoryRow>> AdminApiConnector::get_categories() const {
  VRK_TRY(list, get_json("vrk/categories", records::parse_category_list_body));
  // The items are a member of a local, which a plain return would copy; the move has to be written
  // out.
  return std::move(list.items);
}

Result<records::Promos> AdminApiConnector::get_promos(const shop::PromoQuery& query) const {
  // With no filter the path stays bare, without a dangling '?'.
  const std::string q = shop::module_query(query);
  return get_json(q.empty() ? std::string("vrk/promos") : "vrk/promos?" + q, records::parse_promos_body);
}

Result<records::Combinations> AdminApiConnector::get_combinations(shop::Ids product_ids) const {
  return get_json("vrk/combinations?products=" + shop::join_ids(product_ids), records::parse_combinations_body);
}

// ---- sales reads ----

Result<records::OrdersPage> AdminApiConnector::get_orders(std::uint64_t after_id, std::uint32_t limit,
                                                          std::uint32_t days) const {
  return get_json("vrk/orders?afterId=" + num(after_id) + "&limit=" + num(limit) + "&days=" + num(days),
                  records::parse_orders_page_body);
}

Result<records::OrdersPage> AdminApiConnector::get_orders_range(std::uint64_t after_id, std::uint64_t before,
                                                                std::uint32_t limit) const {
  // This read has no number of days to offer, so it sends days=0 beside the bounds on the ids.
  return get_json(
      "vrk/orders?afterId=" + num(after_id) + "&before=" + num(before) + "&limit=" + num(limit) + "&days=0",
      records::parse_orders_page_body);
}

Result<std::vector<records::OrderRow>> AdminApiConnector::get_orders_by_ids(shop::Ids ids) const {
  VRK_TRY(page, get_json("vrk/orders?ids=" + shop::join_ids(ids), records::parse_orders_page_body));
  // The answer has the form of a page, but for a list of ids only the rows matter and the rest of
  // the page is dropped.
  return std::move(page.items);
}

Result<std::vector<records::OrderRow>> AdminApiConnector::get_orders_by_references(
    std::span<const std::string> references) const {
  // References are free text, so they are joined encoded, where ids go through join_ids.
  VRK_TRY(page, get_json("vrk/orders?references=" + shop::join_encoded(references),
                         records::parse_orders_page_body));
  return std::move(page.items);
}

Result<std::vector<records::OrderLine>> AdminApiConnector::get_order_lines(shop::Ids order_ids) const {
  VRK_TRY(lines,
          get_json("vrk/order-lines?ids=" + shop::join_ids(order_ids), records::parse_order_lines_body));
  return std::move(lines.items);
}

Result<records::OrderPdf> AdminApiConnector::get_order_pdf(const shop::PdfQuery& query) const {
  // The start of this path is what is_work and the larger max_body in send_get look for, so it
  // must change together with them.
  return get_json("vrk/order-pdf?" + shop::order_pdf_query(query), records::parse_order_pdf_body);
}

Result<Json> AdminApiConnector::get_order(std::uint64_t order_id) const {
  return get_data("vrk/order?id=" + num(order_id));
}

// The period sits under "data", so the body is first read as a plain value and read_member then
// converts that member. The path's start gives this read the long wait and the test for a cut
// answer.
Result<records::PeriodData> AdminApiConnector::get_accounting(std::string_view from, std::string_view to) const {
  VRK_TRY(value,
          get_json("vrk/accounting?from=" + shop::percent_encode(from) + "&to=" + shop::percent_encode(to)));
  return shop::read_member(std::move(value), "data", "comptabilité", &records::period_data_from_value);
}

Result<Json> AdminApiConnector::get_customer(std::uint64_t customer_id) const {
  return get_data("vrk/customer?id=" + num(customer_id));
}

Result<Json> AdminApiConnector::get_cart_rules(std::optional<std::uint64_t> id) const {
  // No id is sent as id=0, so passing 0 and passing nothing make the same request.
  return get_data("vrk/cart-rules?id=" + num(id.value_or(0)));
}

Result<records::CustomersPage> AdminApiConnector::get_customers(std::uint64_t after_id,
                                                                std::uint32_t limit) const {
  return get_customers_range(after_id, 0, limit);
}

// Shared by the range and by-id reads, whose answers both hold the page under "data".
Result<records::CustomersPage> AdminApiConnector::customers_page(std::string_view path) const {
  VRK_TRY(value, get_json(path));
  return shop::read_member(std::move(value), "data", "clients", &records::customers_page_from_value);
}

Result<records::CustomersPage> AdminApiConnector::get_customers_range(std::uint64_t after_id, std::uint64_t before,
                                                                      std::uint32_t limit) const {
  return customers_page("vrk/customers?afterId=" + num(after_id) + "&before=" + num(before) +
                        "&limit=" + num(limit));
}

Result<std::vector<records::CustomerRow>> AdminApiConnector::get_customers_by_ids(shop::Ids ids) const {
  VRK_TRY(page, customers_page("vrk/customers?ids=" + shop::join_ids(ids)));
  return std::move(page.items);
}

// The query is added as it is: the caller brings it encoded and without a '?' of its own. The
// result stays untyped JSON.
Result<Json> AdminApiConnector::query_customers(std::string_view query) const {
  std::string path = "vrk/customers?";
  path += query;
  return get_data(path);
}

// ---- catalog reads, continued in the interface's order ----

Result<records::TextsData> AdminApiConnector::get_texts(shop::Ids product_ids) const {
  VRK_TRY(value, get_json("vrk/texts?ids=" + shop::join_ids(product_ids)));
  return shop::read_member(std::move(value), "data", "textes", &records::texts_data_from_value);
}

Result<std::vector<records::GroupRow>> AdminApiConnector::get_groups() const {
  // Two levels are opened in turn: "data" first, then "groups" inside it, whose elements become
  // the rows.
  VRK_TRY(value, get_json("vrk/customers?groups=1"));
  VRK_TRY(data, shop::take_member(std::move(value), "data", "groupes"));
  return shop::read_member(std::move(data), "groups", "groupes", &records::visit_group_row_array);
}

Result<records::ProductFields> AdminApiConnector::get_product_fields(shop::Ids product_ids,
                                                                     std::span<const std::string> keys) const {
  // The path of get_products_by_ids with a list of fields added; from this answer only the member
  // "extra" is read.
  VRK_TRY(value, get_json("vrk/products?ids=" + shop::join_ids(product_ids) +
                          "&fields=" + shop::join_encoded(keys)));
  return shop::read_member(std::move(value), "extra", "champs produit", &records::product_fields_from_value);
}

Result<std::vector<records::NamedRef>> AdminApiConnector::get_manufacturers() const {
  VRK_TRY(items, get_json("vrk/manufacturers", records::parse_items_body));
  return std::move(items.items);
}

Result<Json> AdminApiConnector::get_category_texts(std::uint64_t category_id) const {
  return get_data("vrk/texts?category=" + num(category_id));
}

Result<records::ChangesPage> AdminApiConnector::get_changes(std::uint64_t cursor, std::uint32_t limit) const {
  return get_json("vrk/changes?cursor=" + num(cursor) + "&limit=" + num(limit), records::parse_changes_page_body);
}

// The common end of the untyped reads, such as get_order and get_customer: the caller receives the
// content of "data" as JSON and interprets it.
Result<Json> AdminApiConnector::get_data(std::string_view path) const {
  VRK_TRY(value, get_json(path));
  // No wrapper text of its own: the path names the read.
  return shop::take_member(std::move(value), "data", path);
}

// ---- bulk write ----

namespace {

// The member `detail` of a refusal's body, when the body is an object holding it as a text.
std::optional<std::string> refusal_detail(std::string_view body) {
  // A body that is no JSON, an array, or an object whose detail is a number gives nothing, and
  // post_bulk falls back on the bare status.
  auto value = base::parse_json_value_body(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("detail");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Sends the batch once and never repeats it, since a second send could apply it twice. The error
// tells the caller what became of it: marked not_sent without a token, an access refusal when the
// shop turned it away, and an unknown outcome after a lost answer or a gateway time-out.
Result<records::BulkResponse> AdminApiConnector::post_bulk(const records::BulkRequest& request) const {
  auto got = cached_token();
  // No token, no write: the request itself never left.
  if (!got) return fail(got.error().with_delivery(AppError::Delivery::not_sent));
  // Kept for the 401 branch, where exactly this token has to leave the cell.
  const std::string token = std::move(*got);
  shop::HttpRequest req;
  req.method = shop::HttpMethod::Post;
  req.url = url_of("vrk/bulk");
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.content_type = "application/json";
  req.body = records::write_bulk_request(request);
  req.fresh_connection = true;  // a lost answer stays an unknown outcome, never a second write
  // A batch can occupy the shop as long as its time limit allows, so the write waits like the slow
  // reads in send_get.
  req.timeout = shop::shop_work_wait(limits_.time_limit_or_assumed());
  req.stall_timeout = shop::work_stall;
  req.stall_spares_work = true;
  const auto started = std::chrono::steady_clock::now();
  auto answer = http_->send(req);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(shop::request_failure(req.url, answer.error(), true));
  const long status = answer ? answer->status : answer.error().status;
  // Comes before the status branches, so a limit of the host is not taken for the module's own
  // refusal.
  if (auto limit = shop::host_limit_refusal(status, answer ? std::string_view(answer->body) : ""))
    return fail(std::move(*limit));
  // The host's gateway gave up on a request the shop got: as a time-out, the batch unknown.
  if (status == 502 || status == 504)
    return fail(shop::gateway_timeout(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
        true));
  if (status == 200) {
    // The shop may have applied the batch although its answer cannot be read, so the text calls
    // the answer unreadable and does not say that the write failed.
    if (!answer) return fail(AppError::server("réponse de /vrk/bulk illisible : " + answer.error().text));
    auto response = records::parse_bulk_response_body(answer->body);
    if (!response)
      return fail(AppError::server("réponse de /vrk/bulk illisible : " + std::string(shop::undecodable_body_text)));
    return response;
  }
  if (status == 403) return fail(AppError::auth("scope vrk_write manquant"));
  if (status == 404) return fail(shop::module_missing());
  // Refused before the module ran: an access refusal, so the run knows nothing was applied.
  // Not sent again all the same.
  if (status == 401) return fail(AppError::auth(refused_token("vrk/bulk", token).text()));
  if (status == 405)
    return fail(AppError::auth(status_text(405, "vrk/bulk") + " : méthode refusée par la boutique"));
  // A refusal's detail is the shop's text: the secret never goes out in it.
  if (auto detail = answer ? refusal_detail(answer->body) : std::nullopt) {
    // 400 and 413 are about the request itself and become validation errors; a detail that comes
    // with another status, such as 500, stays a server error.
    if (status == 400 || status == 413) return fail(AppError::validation(masked(*detail)));
    return fail(AppError::server(masked(*detail)));
  }
  // Reached when there is no answer to read or its body holds no usable detail.
  return fail(AppError::server(status_text(status, "vrk/bulk")));
}

// ---- connection test ----

std::optional<std::uint32_t> AdminApiConnector::known_time_limit() const {
  // Nothing until a limit is known, so the caller can tell a learned limit from the assumed one
  // that requests use in the meantime.
  if (!limits_.known) return std::nullopt;
  return limits_.time_limit.load();
}

// Runs five steps in order: https, oauth, api, module, scopes. The later ones need the first two,
// so a failure there hands the remaining names to insert_step and ends the test; a failure of api
// or module does not stop the steps after it. The token is asked for anew and stays out of the
// cell, so the test judges the credentials as they are now.
shop::ConnectionTest AdminApiConnector::check_connection() const {
  using shop::StepStatus;
  std::vector<shop::CheckStep> steps;
  const auto started = shop::Clock::now();

  std::optional<AppError> https_error;
  bool bad_certificate = false;
  if (!shop_.starts_with("https://")) {
    https_error = AppError::shop_setting("l'URL doit commencer par https:// (exigé par l'Admin API)");
  } else {
    shop::HttpRequest req;
    req.url = shop_;
    // The content of the page does not matter, so its body is declined; whatever status comes back
    // shows that the shop can be reached.
    req.read_body_if = [](const shop::HttpResponse&) { return false; };
    auto answer = http_->send(req);
    if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer) {
      https_error = map_transport_error(answer.error(), shop_);
      bad_certificate = answer.error().bad_certificate;
    }
  }
  steps.push_back(shop::make_step("https", "HTTPS", https_error ? &*https_error : nullptr, StepStatus::failed,
                                  started));
  // bad_certificate is set only together with https_error, so there is a value to dereference.
  if (bad_certificate) steps.back().detail = https_error->text();
  if (https_error) {
    static constexpr std::string_view rest[] = {"oauth", "api", "module", "scopes"};
    return {shop::insert_step(std::move(steps), rest)};
  }
  // The Webservice test's own words: the address is right, the certificate is not checked.
  if (http_->settings().insecure_tls) {
    // back() is still the https step here, so this has to stay ahead of the next push_back.
    steps.back().status = StepStatus::warning;
    steps.back().detail = "certificat TLS non vérifié (boutique de développement)";
  }

  const auto oauth_started = shop::Clock::now();
  // No scopes are left out, so those noted earlier as unknown are asked for again and can appear
  // in the report.
  auto grant = request_token();
  if (!grant) {
    steps.push_back(shop::make_step("oauth", "OAuth2", &grant.error(), StepStatus::failed, oauth_started));
    static constexpr std::string_view rest[] = {"api", "module", "scopes"};
    return {shop::insert_step(std::move(steps), rest)};
  }
  // failed is the status for the case of an error, and the null pointer says there is none.
  steps.push_back(
      shop::make_step("oauth", "OAuth2 · jeton Bearer obtenu", nullptr, StepStatus::failed, oauth_started));
  steps.back().detail = "expire dans " + std::to_string(grant->expires_in) + " s";
  const auto among = [](const std::vector<std::string>& list, std::string_view scope) {
    return std::ranges::find(list, scope) != list.end();
  };

  const auto api_started = shop::Clock::now();
  std::optional<AppError> api_error;
  {
    shop::HttpRequest req;
    // A read of the Admin API's own products and not of a vrk/ path, so this step can succeed
    // where the module does not answer.
    req.url = url_of("products?limit=1");
    req.headers.emplace_back("Authorization", "Bearer " + grant->access_token);
    req.read_body_if = [](const shop::HttpResponse&) { return false; };
    auto answer = http_->send(req);
    if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer) {
      api_error = map_transport_error(answer.error(), url_of("products?limit=1"));
    } else {
      const long status = answer ? answer->status : answer.error().status;
      // The grant explains the 403: a refused scope is one the client lacks, an unknown one the
      // shop does not declare. A 403 with product_read in neither list is shown as a bare status.
      if (status == 403 && among(grant->refused_scopes, "product_read"))
        api_error = AppError::auth("scope product_read manquant");
      else if (status == 403 && among(grant->unknown_scopes, "product_read"))
        api_error = AppError::auth("scope product_read inconnu de cette boutique");
      else if (status != 200)
        api_error = AppError::server(status_text(status, "products"));
    }
  }
  steps.push_back(shop::make_step("api", "Admin API · lecture des produits", api_error ? &*api_error : nullptr,
                                  StepStatus::failed, api_started));

  const auto module_started = shop::Clock::now();
  // The result goes in whole, error included, so a missing module shows in this step and the
  // scopes are still reported.
  steps.push_back(shop::shop_status_line(fetch_shop_meta(grant->access_token), module_started));

  // A scope the shop does not declare is nothing the keeper can tick: a note, no warning.
  shop::CheckStep scopes{"scopes", "Scopes", StepStatus::ok, std::nullopt, 0};
  // An empty report means that no scope was refused or unknown; the step then keeps ok and has no
  // detail.
  if (const std::string report = scope_report(*grant, client_id_); !report.empty()) {
    if (!grant->refused_scopes.empty()) scopes.status = StepStatus::warning;
    scopes.detail = report;
  }
  steps.push_back(std::move(scopes));
  return {std::move(steps)};
}

}  // namespace vrk::conn_ps9
