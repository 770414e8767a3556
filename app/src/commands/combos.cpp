// Combinations and duplication.
#include "plans/combos.hpp"
#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_combos(CommandTable& t) {
  t.async("combinations_info", [](Ctx& c) -> Result<RawJson> {
    auto product_id = c.arg<std::uint64_t>("productId");
    if (!product_id) return fail(product_id.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto info = combinations_info(**shop, *product_id);
    if (!info) return fail(info.error());
    return RawJson{combinations_info_to_json(*info), std::nullopt};
  });
  t.async("combos_grid", [](Ctx& c) -> Result<RawJson> {
    auto product_ids = c.arg<std::vector<std::uint64_t>>("productIds");
    if (!product_ids) return fail(product_ids.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto grid = combos_grid(**shop, *product_ids);
    if (!grid) return fail(grid.error());
    return RawJson{combos_grid_to_json(*grid), std::nullopt};
  });
  t.async("combos_preview", [](Ctx& c) -> Result<RawJson> {
    auto product_ids = c.arg<std::vector<std::uint64_t>>("productIds");
    if (!product_ids) return fail(product_ids.error());
    auto combo_ids = c.arg<std::vector<std::uint64_t>>("comboIds");
    if (!combo_ids) return fail(combo_ids.error());
    auto op = c.arg_read<vrk::records::ComboOp>("op", vrk::records::combo_op_arg);
    if (!op) return fail(op.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = combos_preview(**shop, *product_ids, *combo_ids, *op);
    if (!answer) return fail(answer.error());
    return RawJson{combos_plan_to_json(*answer), std::nullopt};
  });
  t.async("combos_images_preview", [](Ctx& c) -> Result<RawJson> {
    auto product_ids = c.arg<std::vector<std::uint64_t>>("productIds");
    if (!product_ids) return fail(product_ids.error());
    auto combo_ids = c.arg<std::vector<std::uint64_t>>("comboIds");
    if (!combo_ids) return fail(combo_ids.error());
    auto images = c.arg_read<PickedImages>("images", picked_images_arg);
    if (!images) return fail(images.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = combos_images_preview(**shop, *product_ids, *combo_ids, *images);
    if (!answer) return fail(answer.error());
    return RawJson{combos_plan_to_json(*answer), std::nullopt};
  });
  register_not_built(t, {"combinations_generate", "combinations_plan", "products_duplicate_preview",
                         "products_copy_images_preview"});
}

}  // namespace vrk::app
