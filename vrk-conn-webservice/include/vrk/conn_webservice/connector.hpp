#pragma once
// The shop connector over the shop's Webservice API and the companion module vrkbridge.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/known_secrets.hpp"
#include "vrk/conn_webservice/index.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/shop/http_client.hpp"

namespace vrk::conn_webservice {

struct ProbeResult {
  std::optional<std::string> version;  // the "psws-version" header
  WebserviceIndex index;
  bool via_dispatcher = false;  // "/api/" answered 404, "webservice/dispatcher.php" the index
};

// True for a version text of at least three bytes beginning "1.6" or "1.5".
bool is_old_shop(const std::optional<std::string>& version);

class WebserviceConnector final : public shop::ShopConnector {
public:
  // `shop` is already cleaned (no spaces around, no trailing "/"). Fails with Network and
  // the HTTP client's text when the client cannot be built.
  static base::Result<std::unique_ptr<WebserviceConnector>> create(std::string shop,
                                                                   std::string api_key,
                                                                   shop::HttpSettings settings);

  // The core, shared by every operation. The URL of a resource; fails only with the Network
  // error of an index probe that got no answer (the path is then unknown).
  base::Result<std::string> resolve_base_path(std::string_view resource) const;
  // Where requests go: under "/api/", through the module's front controller (1.5 and 1.6),
  // or through "webservice/dispatcher.php" (a server that ignores the shop's .htaccess).
  enum class BasePath : std::uint8_t { Api, FrontController, Dispatcher };
  void preset_base_path(BasePath path) const;
  void preset_base_path(bool via_front_controller) const {
    preset_base_path(via_front_controller ? BasePath::FrontController : BasePath::Api);
  }
  base::Result<ProbeResult> probe_webservice_index() const;
  base::Result<records::ShopMeta> fetch_shop_meta() const;
  base::Result<base::Json> get_json(std::string_view resource) const;
  // The typed GET's request and status check; the body of a 200 answer.
  base::Result<std::string> get_body(std::string_view resource) const;
  base::Result<records::ProductPage> get_product_page(std::string_view resource) const;
  template <class T>
  base::Result<T> get_record(std::string_view resource,
                             base::Result<T> (*reader)(const base::Json&),
                             base::Result<T> (*text_reader)(std::string_view) = nullptr) const;

  const std::string& shop() const { return shop_; }
  const shop::HttpClient& http() const { return *http_; }

  base::Result<records::ShopMeta> get_meta() const override;
  base::Result<records::ProductPage> get_products(std::uint64_t after_id,
                                                  std::uint32_t limit) const override;
  base::Result<records::ProductPage> get_products_range(std::uint64_t after_id, std::uint64_t before,
                                                        std::uint32_t limit) const override;
  // Asks the next page, from the cursor a scan of the answer shows, while reading this one.
  base::Status walk_products_range(std::uint64_t after_id, std::uint64_t before, std::uint32_t limit,
                                   const shop::PageTake<records::ProductPage>& take) const override;
  base::Result<records::ProductPage> get_products_by_ids(shop::Ids ids) const override;
  base::Result<std::vector<records::CategoryRow>> get_categories() const override;
  base::Result<records::Promos> get_promos(const shop::PromoQuery& query) const override;
  base::Result<records::Combinations> get_combinations(shop::Ids product_ids) const override;
  base::Result<records::OrdersPage> get_orders(std::uint64_t after_id, std::uint32_t limit,
                                               std::uint32_t days) const override;
  base::Result<records::OrdersPage> get_orders_range(std::uint64_t after_id, std::uint64_t before,
                                                     std::uint32_t limit) const override;
  base::Result<std::vector<records::OrderRow>> get_orders_by_ids(shop::Ids ids) const override;
  base::Result<std::vector<records::OrderRow>> get_orders_by_references(
      std::span<const std::string> references) const override;
  base::Result<std::vector<records::OrderLine>> get_order_lines(shop::Ids order_ids) const override;
  base::Result<records::OrderPdf> get_order_pdf(const shop::PdfQuery& query) const override;
  base::Result<base::Json> get_order(std::uint64_t order_id) const override;
  base::Result<records::PeriodData> get_accounting(std::string_view from,
                                                   std::string_view to) const override;
  base::Result<base::Json> get_customer(std::uint64_t customer_id) const override;
  base::Result<base::Json> get_cart_rules(std::optional<std::uint64_t> id) const override;
  base::Result<records::CustomersPage> get_customers(std::uint64_t after_id,
                                                     std::uint32_t limit) const override;
  base::Result<records::CustomersPage> get_customers_range(std::uint64_t after_id,
                                                           std::uint64_t before,
                                                           std::uint32_t limit) const override;
  base::Result<std::vector<records::CustomerRow>> get_customers_by_ids(shop::Ids ids) const override;
  base::Result<base::Json> query_customers(std::string_view query) const override;
  base::Result<records::TextsData> get_texts(shop::Ids product_ids) const override;
  base::Result<std::vector<records::GroupRow>> get_groups() const override;
  base::Result<records::ProductFields> get_product_fields(
      shop::Ids product_ids, std::span<const std::string> keys) const override;
  base::Result<std::vector<records::NamedRef>> get_manufacturers() const override;
  base::Result<base::Json> get_category_texts(std::uint64_t category_id) const override;
  base::Result<records::ChangesPage> get_changes(std::uint64_t cursor,
                                                 std::uint32_t limit) const override;
  base::Result<records::BulkResponse> post_bulk(const records::BulkRequest& request) const override;
  shop::ConnectionTest check_connection() const override;
  std::optional<std::uint32_t> known_time_limit() const override;

private:
  WebserviceConnector(std::string shop, std::string api_key, std::shared_ptr<shop::HttpClient> http);
  shop::HttpRequest request_for(std::string url) const;
  // The index probe at this address (no trailing "/"); `bad_certificate`, when given, tells
  // whether an answer that did not come was refused for its certificate.
  base::Result<ProbeResult> probe_at(std::string_view base, bool* bad_certificate) const;

  std::string shop_;
  std::string api_key_;
  base::KnownSecret api_key_known_;  // out of every error report while the connector lives
  std::shared_ptr<shop::HttpClient> http_;

  // The once-only base-path choice: empty, being probed, or filled for good.
  enum class Cell : std::uint8_t { Empty, Probing, Filled };
  mutable shop::HostLimits limits_;
  mutable std::mutex cell_mutex_;
  mutable std::condition_variable cell_changed_;
  mutable Cell cell_ = Cell::Empty;
  mutable BasePath base_path_ = BasePath::Api;
  mutable std::uint64_t unanswered_probes_ = 0;
  mutable std::optional<base::AppError> unanswered_error_;  // of the latest such probe
};

}  // namespace vrk::conn_webservice
