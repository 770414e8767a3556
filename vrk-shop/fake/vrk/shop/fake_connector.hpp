/*
 * Declares a connector whose answers are public function members, one for each operation that does
 * not just forward to another. A test assigns the slots it needs, hands the object to the code
 * under test as a ShopConnector, then reads calls() to see what was asked. Slots are read without
 * a lock, so assign them before other threads use the connector. Only the call log is guarded by
 * the mutex.
 */
#pragma once
// An in-memory ShopConnector for unit tests of the layers above: each operation answers
// what the test put in its slot (an error naming the operation when nothing was), and
// every call is noted by operation name.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vrk/shop/connector.hpp"

namespace vrk::shop {

// Inherits walk_products_range and known_time_limit unchanged. A walk therefore reaches
// get_products_range for its pages and leaves those entries in the log, and the time limit is
// nothing.
class FakeConnector final : public ShopConnector {
public:
  // For operations whose answer does not depend on the arguments. Where a test may need to answer
  // by page or by id, the member is a std::function that takes them.
  template <class T>
  using Slot = std::function<base::Result<T>()>;

  // Answers, one per operation; the arguments of each call are in calls().
  Slot<records::ShopMeta> meta;
  // Serves get_products too, which passes 0 for before. For a walk, the slot has to look at
  // after_id and give a different page each time, or the same page comes back for each request.
  std::function<base::Result<records::ProductPage>(std::uint64_t after_id, std::uint64_t before,
                                                   std::uint32_t limit)>
      products_range;
  // Takes a vector by value, not the interface's span, so the slot may move it or store it.
  std::function<base::Result<records::ProductPage>(std::vector<std::uint64_t>)> products_by_ids;
  Slot<std::vector<records::CategoryRow>> categories;
  std::function<base::Result<records::Promos>(const PromoQuery&)> promos;
  std::function<base::Result<records::Combinations>(std::vector<std::uint64_t>)> combinations;
  // Serves get_orders alone; orders_range is not a fallback for it, so fill both if the code under
  // test uses both.
  Slot<records::OrdersPage> orders;
  std::function<base::Result<records::OrdersPage>(std::uint64_t after_id, std::uint64_t before,
                                                  std::uint32_t limit)>
      orders_range;
  std::function<base::Result<std::vector<records::OrderRow>>(std::vector<std::uint64_t>)> orders_by_ids;
  // The interface has a default for this lookup that answers an error. The fake overrides it, so
  // an empty slot gives the unprepared error and not that one.
  std::function<base::Result<std::vector<records::OrderRow>>(std::vector<std::string>)> orders_by_references;
  Slot<std::vector<records::OrderLine>> order_lines;
  Slot<records::OrderPdf> order_pdf;
  Slot<base::Json> order;
  Slot<records::PeriodData> accounting;
  Slot<base::Json> customer;
  Slot<base::Json> cart_rules;
  // get_customers runs the range form with no upper bound.
  std::function<base::Result<records::CustomersPage>(std::uint64_t after_id, std::uint64_t before,
                                                     std::uint32_t limit)>
      customers_range;
  std::function<base::Result<std::vector<records::CustomerRow>>(std::vector<std::uint64_t>)> customers_by_ids;
  Slot<base::Json> customers_query;
  std::function<base::Result<records::TextsData>(std::vector<std::uint64_t>)> texts;
  Slot<std::vector<records::GroupRow>> groups;
  std::function<base::Result<records::ProductFields>(std::vector<std::uint64_t>, std::vector<std::string>)>
      product_fields;
  Slot<std::vector<records::NamedRef>> manufacturers;
  Slot<base::Json> category_texts;
  // Gets the cursor, so a slot can return successive pages as the caller moves forward.
  std::function<base::Result<records::ChangesPage>(std::uint64_t cursor, std::uint32_t limit)> changes;
  // The request is passed by reference and belongs to the caller; copy it in the slot to inspect
  // it after the call.
  std::function<base::Result<records::BulkResponse>(const records::BulkRequest&)> bulk;
  // Returns a plain ConnectionTest, since this operation has no error form. Left empty, it yields
  // one failed step.
  std::function<ConnectionTest()> connection;

  // "get_products_range(12,0,50)", "post_bulk(product,3 rows)", … in call order.
  std::vector<std::string> calls() const;

  base::Result<records::ShopMeta> get_meta() const override;
  // Has no slot of its own; it runs get_products_range and appears in the log under that name.
  base::Result<records::ProductPage> get_products(std::uint64_t after_id,
                                                  std::uint32_t limit) const override;
  base::Result<records::ProductPage> get_products_range(std::uint64_t after_id, std::uint64_t before,
                                                        std::uint32_t limit) const override;
  base::Result<records::ProductPage> get_products_by_ids(Ids ids) const override;
  base::Result<std::vector<records::CategoryRow>> get_categories() const override;
  base::Result<records::Promos> get_promos(const PromoQuery& query) const override;
  base::Result<records::Combinations> get_combinations(Ids product_ids) const override;
  base::Result<records::OrdersPage> get_orders(std::uint64_t after_id, std::uint32_t limit,
                                               std::uint32_t days) const override;
  base::Result<records::OrdersPage> get_orders_range(std::uint64_t after_id, std::uint64_t before,
                                                     std::uint32_t limit) const override;
  base::Result<std::vector<records::OrderRow>> get_orders_by_ids(Ids ids) const override;
  base::Result<std::vector<records::OrderRow>> get_orders_by_references(
      std::span<const std::string> references) const override;
  base::Result<std::vector<records::OrderLine>> get_order_lines(Ids order_ids) const override;
  base::Result<records::OrderPdf> get_order_pdf(const PdfQuery& query) const override;
  base::Result<base::Json> get_order(std::uint64_t order_id) const override;
  base::Result<records::PeriodData> get_accounting(std::string_view from,
                                                   std::string_view to) const override;
  base::Result<base::Json> get_customer(std::uint64_t customer_id) const override;
  base::Result<base::Json> get_cart_rules(std::optional<std::uint64_t> id) const override;
  // Forwards to get_customers_range in the same way, so no entry named get_customers is ever
  // logged.
  base::Result<records::CustomersPage> get_customers(std::uint64_t after_id,
                                                     std::uint32_t limit) const override;
  base::Result<records::CustomersPage> get_customers_range(std::uint64_t after_id,
                                                           std::uint64_t before,
                                                           std::uint32_t limit) const override;
  base::Result<std::vector<records::CustomerRow>> get_customers_by_ids(Ids ids) const override;
  base::Result<base::Json> query_customers(std::string_view query) const override;
  base::Result<records::TextsData> get_texts(Ids product_ids) const override;
  base::Result<std::vector<records::GroupRow>> get_groups() const override;
  base::Result<records::ProductFields> get_product_fields(
      Ids product_ids, std::span<const std::string> keys) const override;
  base::Result<std::vector<records::NamedRef>> get_manufacturers() const override;
  base::Result<base::Json> get_category_texts(std::uint64_t category_id) const override;
  base::Result<records::ChangesPage> get_changes(std::uint64_t cursor,
                                                 std::uint32_t limit) const override;
  base::Result<records::BulkResponse> post_bulk(const records::BulkRequest& request) const override;
  ConnectionTest check_connection() const override;

private:
  // Every operation that does not forward calls this before its slot, so calls that end in an
  // error are logged as well.
  void note(std::string call) const;
  // Mutable so that const operations can lock it. It is not recursive and must not be held while a
  // slot runs, because a slot may call back into the connector.
  mutable std::mutex mutex_;
  // Grows for the life of the object, with no reset. With several threads, the order is the order
  // in which they took the lock.
  mutable std::vector<std::string> calls_;
};

}  // namespace vrk::shop
