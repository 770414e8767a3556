/*
 * Answers shop operations from functions that a test supplies, without any request. An operation
 * first writes its name and arguments to the call log through note(), then lets answer() run the
 * matching slot or return an error if the slot is empty. The two short page forms log nothing
 * themselves and go through their range forms. The log is the only state changed here, and the
 * mutex covers it alone, so slots run with the lock released.
 */
#include "vrk/shop/fake_connector.hpp"

namespace vrk::shop {

using base::Json;
using base::Result;

namespace {

// The operation's name ends the message, so a failing test shows which slot it forgot to fill.
base::AppError unprepared(std::string_view operation) {
  std::string text = "FakeConnector : aucune réponse préparée pour ";
  text += operation;
  return base::AppError::server(text);
}

// The return type is taken from the slot itself, so one template serves every slot that returns a
// Result. The error from base::fail must convert to that type, which is why check_connection
// cannot use it.
template <class F, class... A>
auto answer(const F& slot, std::string_view operation, A&&... args)
    -> decltype(slot(std::forward<A>(args)...)) {
  // Calling an empty std::function throws std::bad_function_call; this check turns a forgotten
  // slot into an ordinary error result instead.
  if (!slot) return base::fail(unprepared(operation));
  return slot(std::forward<A>(args)...);
}

// Short name for the log strings below; 32-bit limits and sizes widen to 64 bits on the way in.
std::string n(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// Const because the interface's operations are const; the mutex and the list are mutable for this.
// The lock ends with this function, before the slot runs, so a slot may itself call calls()
// without deadlock and will find its own call already listed.
void FakeConnector::note(std::string call) const {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

// Returns a copy made under the lock, so the caller's list does not change while other threads go
// on adding calls.
std::vector<std::string> FakeConnector::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Result<records::ShopMeta> FakeConnector::get_meta() const {
  note("get_meta()");
  return answer(meta, "get_meta");
}
Result<records::ProductPage> FakeConnector::get_products(std::uint64_t after_id,
                                                         std::uint32_t limit) const {
  // The short form runs the range form, as the real transports do.
  return get_products_range(after_id, 0, limit);
}
// A before of 0 stands for no upper bound, as passed by the short form. So get_products(12, 50) is
// logged as "get_products_range(12,0,50)" and is answered by products_range; a test must look for
// that name.
Result<records::ProductPage> FakeConnector::get_products_range(std::uint64_t after_id,
                                                               std::uint64_t before,
                                                               std::uint32_t limit) const {
  note("get_products_range(" + n(after_id) + "," + n(before) + "," + n(limit) + ")");
  return answer(products_range, "get_products_range", after_id, before, limit);
}
// Ids is a span that owns nothing. The slot gets a vector of its own, so it can keep the ids after
// the caller's storage is gone.
Result<records::ProductPage> FakeConnector::get_products_by_ids(Ids ids) const {
  note("get_products_by_ids(" + join_ids(ids) + ")");
  return answer(products_by_ids, "get_products_by_ids", std::vector<std::uint64_t>(ids.begin(), ids.end()));
}
Result<std::vector<records::CategoryRow>> FakeConnector::get_categories() const {
  note("get_categories()");
  return answer(categories, "get_categories");
}
// The log holds the query in its text form, while the slot receives the PromoQuery itself and can
// decide on its members.
Result<records::Promos> FakeConnector::get_promos(const PromoQuery& query) const {
  note("get_promos(" + module_query(query) + ")");
  return answer(promos, "get_promos", query);
}
Result<records::Combinations> FakeConnector::get_combinations(Ids product_ids) const {
  note("get_combinations(" + join_ids(product_ids) + ")");
  return answer(combinations, "get_combinations",
                std::vector<std::uint64_t>(product_ids.begin(), product_ids.end()));
}
// Unlike get_products, this does not go through the range form: it has its own slot and its own
// log name, because days has no place in a range. The slot sees no arguments, so a test checks
// them in calls().
Result<records::OrdersPage> FakeConnector::get_orders(std::uint64_t after_id, std::uint32_t limit,
                                                      std::uint32_t days) const {
  note("get_orders(" + n(after_id) + "," + n(limit) + "," + n(days) + ")");
  return answer(orders, "get_orders");
}
Result<records::OrdersPage> FakeConnector::get_orders_range(std::uint64_t after_id,
                                                            std::uint64_t before,
                                                            std::uint32_t limit) const {
  note("get_orders_range(" + n(after_id) + "," + n(before) + "," + n(limit) + ")");
  return answer(orders_range, "get_orders_range", after_id, before, limit);
}
Result<std::vector<records::OrderRow>> FakeConnector::get_orders_by_references(
    std::span<const std::string> references) const {
  std::string joined;
  // The comma goes in only once there is text before it, so "A" and "B" give "A,B" with none at
  // the start.
  for (const auto& r : references) joined += (joined.empty() ? "" : ",") + r;
  note("get_orders_by_references(" + joined + ")");
  return answer(orders_by_references, "get_orders_by_references",
                std::vector<std::string>(references.begin(), references.end()));
}

Result<std::vector<records::OrderRow>> FakeConnector::get_orders_by_ids(Ids ids) const {
  note("get_orders_by_ids(" + join_ids(ids) + ")");
  return answer(orders_by_ids, "get_orders_by_ids", std::vector<std::uint64_t>(ids.begin(), ids.end()));
}
Result<std::vector<records::OrderLine>> FakeConnector::get_order_lines(Ids order_ids) const {
  note("get_order_lines(" + join_ids(order_ids) + ")");
  return answer(order_lines, "get_order_lines");
}
Result<records::OrderPdf> FakeConnector::get_order_pdf(const PdfQuery& query) const {
  note("get_order_pdf(" + order_pdf_query(query) + ")");
  return answer(order_pdf, "get_order_pdf");
}
Result<Json> FakeConnector::get_order(std::uint64_t order_id) const {
  note("get_order(" + n(order_id) + ")");
  return answer(order, "get_order");
}
Result<records::PeriodData> FakeConnector::get_accounting(std::string_view from,
                                                          std::string_view to) const {
  note("get_accounting(" + std::string(from) + "," + std::string(to) + ")");
  return answer(accounting, "get_accounting");
}
Result<Json> FakeConnector::get_customer(std::uint64_t customer_id) const {
  note("get_customer(" + n(customer_id) + ")");
  return answer(customer, "get_customer");
}
// A missing id leaves the brackets empty, "get_cart_rules()", which keeps it apart from id 0,
// logged as "get_cart_rules(0)".
Result<Json> FakeConnector::get_cart_rules(std::optional<std::uint64_t> id) const {
  note("get_cart_rules(" + (id ? n(*id) : std::string()) + ")");
  return answer(cart_rules, "get_cart_rules");
}
// Same path as the products: get_customers(5, 20) is logged as "get_customers_range(5,0,20)" and
// answered by customers_range.
Result<records::CustomersPage> FakeConnector::get_customers(std::uint64_t after_id,
                                                            std::uint32_t limit) const {
  return get_customers_range(after_id, 0, limit);
}
Result<records::CustomersPage> FakeConnector::get_customers_range(std::uint64_t after_id,
                                                                  std::uint64_t before,
                                                                  std::uint32_t limit) const {
  note("get_customers_range(" + n(after_id) + "," + n(before) + "," + n(limit) + ")");
  return answer(customers_range, "get_customers_range", after_id, before, limit);
}
Result<std::vector<records::CustomerRow>> FakeConnector::get_customers_by_ids(Ids ids) const {
  note("get_customers_by_ids(" + join_ids(ids) + ")");
  return answer(customers_by_ids, "get_customers_by_ids", std::vector<std::uint64_t>(ids.begin(), ids.end()));
}
Result<Json> FakeConnector::query_customers(std::string_view query) const {
  note("query_customers(" + std::string(query) + ")");
  return answer(customers_query, "query_customers");
}
Result<records::TextsData> FakeConnector::get_texts(Ids product_ids) const {
  note("get_texts(" + join_ids(product_ids) + ")");
  return answer(texts, "get_texts", std::vector<std::uint64_t>(product_ids.begin(), product_ids.end()));
}
Result<std::vector<records::GroupRow>> FakeConnector::get_groups() const {
  note("get_groups()");
  return answer(groups, "get_groups");
}
// Two lists share one log entry, so a semicolon marks where the ids end and the keys begin. Both
// are copied into vectors for the slot.
Result<records::ProductFields> FakeConnector::get_product_fields(
    Ids product_ids, std::span<const std::string> keys) const {
  note("get_product_fields(" + join_ids(product_ids) + ";" + join_texts(keys) + ")");
  return answer(product_fields, "get_product_fields",
                std::vector<std::uint64_t>(product_ids.begin(), product_ids.end()),
                std::vector<std::string>(keys.begin(), keys.end()));
}
Result<std::vector<records::NamedRef>> FakeConnector::get_manufacturers() const {
  note("get_manufacturers()");
  return answer(manufacturers, "get_manufacturers");
}
Result<Json> FakeConnector::get_category_texts(std::uint64_t category_id) const {
  note("get_category_texts(" + n(category_id) + ")");
  return answer(category_texts, "get_category_texts");
}
Result<records::ChangesPage> FakeConnector::get_changes(std::uint64_t cursor,
                                                        std::uint32_t limit) const {
  note("get_changes(" + n(cursor) + "," + n(limit) + ")");
  return answer(changes, "get_changes", cursor, limit);
}
// Only the entity and the number of rows are logged, to keep entries short. A test that cares
// about the rows themselves must look at the request inside the bulk slot.
Result<records::BulkResponse> FakeConnector::post_bulk(const records::BulkRequest& request) const {
  note("post_bulk(" + request.entity + "," + n(request.rows.size()) + " rows)");
  return answer(bulk, "post_bulk", request);
}
// ConnectionTest is not a Result and the interface reports problems as steps, so an empty slot
// gives a test with one failed step built from the usual error. The error is a named local because
// make_step takes its address.
ConnectionTest FakeConnector::check_connection() const {
  note("check_connection()");
  if (!connection) {
    const auto e = unprepared("check_connection");
    return ConnectionTest{{make_step("fake", "fake", &e, StepStatus::failed, Clock::now())}};
  }
  return connection();
}

}  // namespace vrk::shop
