// Accounting and reports.
#include "commands/families.hpp"

namespace vrk::app {

void register_accounting(CommandTable& t) {
  register_not_built(t, {"accounting_settings", "accounting_settings_save", "accounting_preview",
                         "accounting_export", "report_sales", "report_stock"});
}

}  // namespace vrk::app
