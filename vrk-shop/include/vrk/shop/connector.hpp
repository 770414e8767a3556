#pragma once
// The one interface through which everything talks to a shop. Both transports implement
// it; callers never know which one they hold.
//
// Every operation is a blocking call that makes exactly one request (a walk, one per page)
// and returns its record or an AppError; callers run them from worker tasks. A connector is
// shared between tasks and every operation may run concurrently with any other on the same
// connector.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/records/accounting.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/records/category.hpp"
#include "vrk/records/change.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/records/customers.hpp"
#include "vrk/records/fields.hpp"
#include "vrk/records/meta.hpp"
#include "vrk/records/named_ref.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/records/product.hpp"
#include "vrk/records/promo.hpp"
#include "vrk/records/texts.hpp"
#include "vrk/shop/helpers.hpp"
#include "vrk/shop/page_walk.hpp"

namespace vrk::shop {

using Ids = std::span<const std::uint64_t>;

// Declaration order is the interface's fixed order; both transports follow it.
class ShopConnector {
public:
  virtual ~ShopConnector() = default;

  virtual base::Result<records::ShopMeta> get_meta() const = 0;
  virtual base::Result<records::ProductPage> get_products(std::uint64_t after_id,
                                                          std::uint32_t limit) const = 0;
  virtual base::Result<records::ProductPage> get_products_range(std::uint64_t after_id,
                                                                std::uint64_t before,
                                                                std::uint32_t limit) const = 0;
  // The pages of get_products_range from `after_id` up to `before`, handed to `take` in
  // order, the same pages as asking them one by one. Every request it made has ended when
  // it returns.
  virtual base::Status walk_products_range(std::uint64_t after_id, std::uint64_t before, std::uint32_t limit,
                                           const PageTake<records::ProductPage>& take) const {
    return walk_pages(
        after_id, [&](std::uint64_t after) { return get_products_range(after, before, limit); }, take);
  }
  virtual base::Result<records::ProductPage> get_products_by_ids(Ids ids) const = 0;
  virtual base::Result<std::vector<records::CategoryRow>> get_categories() const = 0;
  virtual base::Result<records::Promos> get_promos(const PromoQuery& query) const = 0;
  virtual base::Result<records::Combinations> get_combinations(Ids product_ids) const = 0;
  virtual base::Result<records::OrdersPage> get_orders(std::uint64_t after_id, std::uint32_t limit,
                                                       std::uint32_t days) const = 0;
  virtual base::Result<records::OrdersPage> get_orders_range(std::uint64_t after_id,
                                                             std::uint64_t before,
                                                             std::uint32_t limit) const = 0;
  virtual base::Result<std::vector<records::OrderRow>> get_orders_by_ids(Ids ids) const = 0;
  // The orders of these references, whatever their age (several orders may share one). A
  // module that does not know the parameter answers other orders: callers keep only those
  // of the references asked. A connector without the lookup says so.
  virtual base::Result<std::vector<records::OrderRow>> get_orders_by_references(
      std::span<const std::string> references) const {
    (void)references;
    return base::fail(base::AppError::validation("recherche de commandes par référence indisponible"));
  }
  virtual base::Result<std::vector<records::OrderLine>> get_order_lines(Ids order_ids) const = 0;
  virtual base::Result<records::OrderPdf> get_order_pdf(const PdfQuery& query) const = 0;
  virtual base::Result<base::Json> get_order(std::uint64_t order_id) const = 0;
  virtual base::Result<records::PeriodData> get_accounting(std::string_view from,
                                                           std::string_view to) const = 0;
  virtual base::Result<base::Json> get_customer(std::uint64_t customer_id) const = 0;
  virtual base::Result<base::Json> get_cart_rules(std::optional<std::uint64_t> id) const = 0;
  virtual base::Result<records::CustomersPage> get_customers(std::uint64_t after_id,
                                                             std::uint32_t limit) const = 0;
  virtual base::Result<records::CustomersPage> get_customers_range(std::uint64_t after_id,
                                                                   std::uint64_t before,
                                                                   std::uint32_t limit) const = 0;
  virtual base::Result<std::vector<records::CustomerRow>> get_customers_by_ids(Ids ids) const = 0;
  // The query text is inserted as given; its caller encodes each of its values.
  virtual base::Result<base::Json> query_customers(std::string_view query) const = 0;
  virtual base::Result<records::TextsData> get_texts(Ids product_ids) const = 0;
  virtual base::Result<std::vector<records::GroupRow>> get_groups() const = 0;
  virtual base::Result<records::ProductFields> get_product_fields(
      Ids product_ids, std::span<const std::string> keys) const = 0;
  virtual base::Result<std::vector<records::NamedRef>> get_manufacturers() const = 0;
  virtual base::Result<base::Json> get_category_texts(std::uint64_t category_id) const = 0;
  virtual base::Result<records::ChangesPage> get_changes(std::uint64_t cursor,
                                                         std::uint32_t limit) const = 0;
  virtual base::Result<records::BulkResponse> post_bulk(const records::BulkRequest& request) const = 0;
  // Never an error: every problem is a step.
  virtual ConnectionTest check_connection() const = 0;

  // The module's time limit per request as the latest vrk_meta read told it (0: none);
  // nothing before a vrk_meta was read.
  virtual std::optional<std::uint32_t> known_time_limit() const { return std::nullopt; }
};

}  // namespace vrk::shop
