// Plans, bulk apply and journal.
#include "commands/families.hpp"

namespace vrk::app {

void register_bulk(CommandTable& t) {
  register_not_built(t, {"price_preview", "field_preview", "category_preview", "bulk_apply", "bulk_cancel",
                         "undo_preview", "journal_retry_preview", "journal_list", "journal_detail",
                         "journal_export", "views_get", "views_set"});
}

}  // namespace vrk::app
