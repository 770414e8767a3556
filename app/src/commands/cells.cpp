// Cell edits of the catalog grid.
#include "commands/families.hpp"
#include "plans/cells_preview.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_cells(CommandTable& t) {
  t.async("cells_preview", [](Ctx& c) -> Result<RawJson> {
    // The edits go through their own reader before the shop is looked up, so a malformed one is
    // reported even with no shop open.
    VRK_TRY(edits, c.arg_read<std::vector<vrk::records::CellEdit>>("edits", vrk::records::cell_edits_arg));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan, cells_preview(*shop, edits));
    return RawJson{cells_plan_to_json(plan), std::nullopt};
  });
}

}  // namespace vrk::app
