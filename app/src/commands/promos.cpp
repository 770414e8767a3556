// Prices and promotions.
#include "commands/families.hpp"

namespace vrk::app {

void register_promos(CommandTable& t) {
  register_not_built(t, {"promos_overview", "promo_preview", "campaign_prices", "campaign_dates_preview",
                         "campaign_duplicate_preview", "campaign_delete_preview", "cart_rules",
                         "cart_rules_purge_preview"});
}

}  // namespace vrk::app
