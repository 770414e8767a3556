// Customers and groups.
#include "commands/families.hpp"

namespace vrk::app {

void register_customers(CommandTable& t) {
  register_not_built(t, {"customers_list", "customers_by_product", "customers_groups_preview",
                         "customers_newsletter_preview", "groups_list", "group_edit_preview"});
}

}  // namespace vrk::app
