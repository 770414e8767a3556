// Synchronisation of orders and customers.
#include "commands/families.hpp"
#include "sales/sales_sync.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

// Registers the command that starts a sales synchronisation and delivers its outcome through a
// reply callback instead of the handler's return value.
void register_sales(CommandTable& t) {
  t.async("sales_sync", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(full, c.arg<bool>("full"));
    VRK_TRY(shop, shop_of_call(c));
    // The reply is taken while the callback is being built, before sales_sync is entered, so it
    // exists however early the run ends.
    sales_sync(c.handle(), shop, full, [reply = c.answer_later()](Result<std::string> r) {
      if (!r) return reply(fail(r.error()));
      reply(RawJson{std::move(*r), std::nullopt});
    });
    return json_null();
  });
}

}  // namespace vrk::app
