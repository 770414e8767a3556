// Synchronisation of orders and customers.
#include "commands/families.hpp"

namespace vrk::app {

void register_sales(CommandTable& t) { register_not_built(t, {"sales_sync"}); }

}  // namespace vrk::app
