// Cell edits of the catalog grid.
#include "commands/families.hpp"
#include "plans/cells_preview.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_cells(CommandTable& t) {
  t.async("cells_preview", [](Ctx& c) -> Result<RawJson> {
    auto edits = c.arg_read<std::vector<vrk::records::CellEdit>>("edits", vrk::records::cell_edits_arg);
    if (!edits) return fail(edits.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto plan = cells_preview(**shop, *edits);
    if (!plan) return fail(plan.error());
    return RawJson{cells_plan_to_json(*plan), std::nullopt};
  });
}

}  // namespace vrk::app
