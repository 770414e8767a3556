#include "vrk/conn_ps9/connector.hpp"

#include "vrk/records/meta.hpp"

namespace vrk::conn_ps9 {

using base::AppError;
using base::fail;
using base::Json;
using base::Result;
using shop::HttpFailure;

AppError map_transport_error(const HttpFailure& failure) {
  if (failure.timed_out) return AppError::network("délai dépassé");
  return AppError::network(failure.text);
}

namespace {

// The operations the next steps of this transport bring; until then they say so.
AppError not_built(std::string_view operation) {
  std::string text(operation);
  text += " : pas encore disponible sur l'Admin API";
  return AppError::server(std::move(text));
}

std::string status_text(long status, std::string_view path) {
  std::string text = "HTTP " + std::to_string(status) + " sur /admin-api/";
  text += path;
  return text;
}

}  // namespace

AdminApiConnector::AdminApiConnector(std::string shop, std::string client_id, std::string client_secret,
                                     std::shared_ptr<shop::HttpClient> http, AdminApiOptions options)
    : shop_(std::move(shop)),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      http_(std::move(http)),
      options_(std::move(options)) {}

Result<std::unique_ptr<AdminApiConnector>> AdminApiConnector::create(std::string shop, std::string client_id,
                                                                     std::string client_secret,
                                                                     bool insecure_tls,
                                                                     AdminApiOptions options) {
  shop::HttpSettings settings;
  settings.insecure_tls = insecure_tls;
  settings.timeout = options.timeout;
  auto http = shop::HttpClient::create(settings);
  if (!http) return fail(http.error());
  return std::unique_ptr<AdminApiConnector>(new AdminApiConnector(
      std::move(shop), std::move(client_id), std::move(client_secret), std::move(*http), std::move(options)));
}

std::string AdminApiConnector::url_of(std::string_view path) const {
  std::string url = shop_;
  while (!url.empty() && url.back() == '/') url.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  url += "/admin-api/";
  url += path;
  return url;
}

std::expected<shop::HttpResponse, HttpFailure> AdminApiConnector::send_get(std::string_view path,
                                                                           const std::string& token) const {
  shop::HttpRequest req;
  req.url = url_of(path);
  req.headers.emplace_back("Authorization", "Bearer " + token);
  req.body_rule = shop::BodyRule::Only200;
  return http_->send(req);
}

Result<std::string> AdminApiConnector::get_body(std::string_view path) const {
  auto token = cached_token();
  if (!token) return fail(std::move(token.error()));
  auto answer = send_get(path, *token);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(map_transport_error(answer.error()));
  const long status = answer ? answer->status : answer.error().status;
  if (status == 200) {
    if (answer) return std::move(answer->body);
    std::string text(path);
    text += " illisible : ";
    text += answer.error().text;
    return fail(AppError::server(std::move(text)));
  }
  if (status == 403) return fail(AppError::auth("scope vrk_read manquant"));
  if (status == 404) return fail(shop::module_missing());
  return fail(AppError::server(status_text(status, path)));
}

Result<Json> AdminApiConnector::get_json(std::string_view path) const {
  return get_json<Json>(path, base::parse_json_value_body);
}

Result<records::ShopMeta> AdminApiConnector::fetch_shop_meta(const std::string& token) const {
  auto answer = send_get("vrk/meta", token);
  if (!answer && answer.error().stage == HttpFailure::Stage::NoAnswer)
    return fail(map_transport_error(answer.error()));
  const long status = answer ? answer->status : answer.error().status;
  if (status == 403) return fail(AppError::auth("scope vrk_read manquant pour lire /vrk/meta"));
  if (status == 404) return fail(shop::module_missing());
  if (status != 200) return fail(AppError::server(status_text(status, "vrk/meta")));
  if (!answer) return fail(AppError::server("/vrk/meta illisible : " + answer.error().text));
  auto meta = records::parse_shop_meta_body(answer->body);
  if (!meta)
    return fail(AppError::server("/vrk/meta illisible : " + std::string(shop::undecodable_body_text)));
  return meta;
}

Result<records::ShopMeta> AdminApiConnector::get_meta() const {
  auto token = cached_token();
  if (!token) return fail(std::move(token.error()));
  return fetch_shop_meta(*token);
}

// ---- operations still to come ----

Result<records::ProductPage> AdminApiConnector::get_products(std::uint64_t, std::uint32_t) const {
  return fail(not_built("get_products"));
}
Result<records::ProductPage> AdminApiConnector::get_products_range(std::uint64_t, std::uint64_t,
                                                                   std::uint32_t) const {
  return fail(not_built("get_products_range"));
}
Result<records::ProductPage> AdminApiConnector::get_products_by_ids(shop::Ids) const {
  return fail(not_built("get_products_by_ids"));
}
Result<std::vector<records::CategoryRow>> AdminApiConnector::get_categories() const {
  return fail(not_built("get_categories"));
}
Result<records::Promos> AdminApiConnector::get_promos(const shop::PromoQuery&) const {
  return fail(not_built("get_promos"));
}
Result<records::Combinations> AdminApiConnector::get_combinations(shop::Ids) const {
  return fail(not_built("get_combinations"));
}
Result<records::OrdersPage> AdminApiConnector::get_orders(std::uint64_t, std::uint32_t, std::uint32_t) const {
  return fail(not_built("get_orders"));
}
Result<records::OrdersPage> AdminApiConnector::get_orders_range(std::uint64_t, std::uint64_t,
                                                                std::uint32_t) const {
  return fail(not_built("get_orders_range"));
}
Result<std::vector<records::OrderRow>> AdminApiConnector::get_orders_by_ids(shop::Ids) const {
  return fail(not_built("get_orders_by_ids"));
}
Result<std::vector<records::OrderLine>> AdminApiConnector::get_order_lines(shop::Ids) const {
  return fail(not_built("get_order_lines"));
}
Result<records::OrderPdf> AdminApiConnector::get_order_pdf(const shop::PdfQuery&) const {
  return fail(not_built("get_order_pdf"));
}
Result<Json> AdminApiConnector::get_order(std::uint64_t) const {
  return fail(not_built("get_order"));
}
Result<records::PeriodData> AdminApiConnector::get_accounting(std::string_view, std::string_view) const {
  return fail(not_built("get_accounting"));
}
Result<Json> AdminApiConnector::get_customer(std::uint64_t) const {
  return fail(not_built("get_customer"));
}
Result<Json> AdminApiConnector::get_cart_rules(std::optional<std::uint64_t>) const {
  return fail(not_built("get_cart_rules"));
}
Result<records::CustomersPage> AdminApiConnector::get_customers(std::uint64_t, std::uint32_t) const {
  return fail(not_built("get_customers"));
}
Result<records::CustomersPage> AdminApiConnector::get_customers_range(std::uint64_t, std::uint64_t,
                                                                      std::uint32_t) const {
  return fail(not_built("get_customers_range"));
}
Result<std::vector<records::CustomerRow>> AdminApiConnector::get_customers_by_ids(shop::Ids) const {
  return fail(not_built("get_customers_by_ids"));
}
Result<Json> AdminApiConnector::query_customers(std::string_view) const {
  return fail(not_built("query_customers"));
}
Result<records::TextsData> AdminApiConnector::get_texts(shop::Ids) const {
  return fail(not_built("get_texts"));
}
Result<std::vector<records::GroupRow>> AdminApiConnector::get_groups() const {
  return fail(not_built("get_groups"));
}
Result<records::ProductFields> AdminApiConnector::get_product_fields(shop::Ids,
                                                                     std::span<const std::string>) const {
  return fail(not_built("get_product_fields"));
}
Result<std::vector<records::NamedRef>> AdminApiConnector::get_manufacturers() const {
  return fail(not_built("get_manufacturers"));
}
Result<Json> AdminApiConnector::get_category_texts(std::uint64_t) const {
  return fail(not_built("get_category_texts"));
}
Result<records::ChangesPage> AdminApiConnector::get_changes(std::uint64_t, std::uint32_t) const {
  return fail(not_built("get_changes"));
}
Result<records::BulkResponse> AdminApiConnector::post_bulk(const records::BulkRequest&) const {
  return fail(not_built("post_bulk"));
}

shop::ConnectionTest AdminApiConnector::check_connection() const {
  const auto started = shop::Clock::now();
  const AppError error = not_built("check_connection");
  return shop::ConnectionTest{
      {shop::make_step("admin_api", "Admin API", &error, shop::StepStatus::failed, started)}};
}

}  // namespace vrk::conn_ps9
