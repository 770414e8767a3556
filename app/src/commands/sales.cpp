// Synchronisation of orders and customers.
#include "commands/families.hpp"
#include "sales_sync.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_sales(CommandTable& t) {
  t.async("sales_sync", [](Ctx& c) -> Result<RawJson> {
    auto full = c.arg<bool>("full");
    if (!full) return fail(full.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = sales_sync(c.app(), *shop, *full);
    if (!answer) return fail(answer.error());
    return RawJson{std::move(*answer), std::nullopt};
  });
}

}  // namespace vrk::app
