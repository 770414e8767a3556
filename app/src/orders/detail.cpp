#include "orders/orders.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Json;
using vrk::base::Result;

namespace {

// The module's refusal: a member "error" holding a text. The Webservice transport refuses
// it already; another transport may pass it on.
std::optional<AppError> module_refusal(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("error");
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return AppError::validation(it->get_ref<const std::string&>());
}

}  // namespace

Result<Json> order_detail(ShopSession& shop, std::uint64_t id) {
  VRK_TRY(answer, shop.connector->get_order(id));
  if (auto refusal = module_refusal(answer)) return fail(std::move(*refusal));
  if (answer.is_null()) answer = Json::object();
  // An array or a scalar has no place for the station the page compares with lockedBy.
  if (!answer.is_object()) return fail(AppError::server("détail de commande illisible"));
  answer["station"] = shop.profile.station;
  return answer;
}

Result<Json> customer_detail(ShopSession& shop, std::uint64_t id) {
  VRK_TRY(answer, shop.connector->get_customer(id));
  if (auto refusal = module_refusal(answer)) return fail(std::move(*refusal));
  return answer;
}

}  // namespace vrk::app
