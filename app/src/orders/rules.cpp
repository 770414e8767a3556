#include "orders/orders.hpp"
#include "plans/plan.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

using vrk::base::Result;

std::uint64_t store_orders_plan(ShopSession& shop, std::string_view kind, std::string_view label,
                                std::vector<vrk::store::PlanChange> lines, const vrk::base::Json& params) {
  // The value keeps its members in byte order of their names: written as it stands.
  return store_plan(shop, kind, label, std::move(lines), vrk::base::write_json_value(params));
}

Result<std::vector<OrderRow>> fetch_orders_by_ids(ShopSession& shop, OrderIds ids) {
  return gather_chunks<OrderRow>(ids,
                                 [&](OrderIds chunk) { return shop.connector->get_orders_by_ids(chunk); });
}

std::string short_customer_name(const OrderRow& order) {
  std::string out = order.firstname;
  if (order.lastname.empty()) return out;
  // One whole code point, however many bytes it takes.
  std::size_t end = 0;
  vrk::base::utf8_next(order.lastname, end);
  out += ' ';
  out.append(order.lastname, 0, end);
  out += '.';
  return out;
}

bool locked_by_other_station(const OrderRow& order, std::string_view station) {
  return order.locked_by && !order.locked_by->empty() && *order.locked_by != station;
}

}  // namespace vrk::app
