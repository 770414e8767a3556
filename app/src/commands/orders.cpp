// Orders and picking.
#include "commands/families.hpp"

namespace vrk::app {

void register_orders(CommandTable& t) {
  register_not_built(t, {"orders_list", "orders_list_live", "order_detail", "order_lines", "orders_state_preview",
                         "orders_tracking_preview", "order_tracking_plan", "orders_lock", "orders_pdf",
                         "customer_detail"});
}

}  // namespace vrk::app
