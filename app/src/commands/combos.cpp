// Combinations and duplication.
#include "plans/combos.hpp"
#include "commands/families.hpp"
#include "plans/creations.hpp"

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
  t.async("combinations_generate", [](Ctx& c) -> Result<RawJson> {
    auto product_id = c.arg<std::uint64_t>("productId");
    if (!product_id) return fail(product_id.error());
    auto values = c.arg<std::vector<std::uint64_t>>("values");
    if (!values) return fail(values.error());
    auto reference_template = c.arg<std::string>("template");
    if (!reference_template) return fail(reference_template.error());
    auto quantity = c.arg<std::int64_t>("quantity");
    if (!quantity) return fail(quantity.error());
    auto prefix = c.arg<std::optional<std::string>>("eanPrefix");
    if (!prefix) return fail(prefix.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto drafts = combinations_generate(**shop, *product_id, *values, *reference_template, *quantity,
                                        prefix->value_or(""));
    if (!drafts) return fail(drafts.error());
    return RawJson{vrk::records::drafts_to_json(*drafts), std::nullopt};
  });
  t.async("combinations_plan", [](Ctx& c) -> Result<RawJson> {
    auto product_id = c.arg<std::uint64_t>("productId");
    if (!product_id) return fail(product_id.error());
    auto drafts = c.arg_read<std::vector<vrk::records::Draft>>("drafts", vrk::records::drafts_from_value);
    if (!drafts) return fail(drafts.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto plan = combinations_plan(**shop, *product_id, *drafts);
    if (!plan) return fail(plan.error());
    return RawJson{plan_to_json(*plan), std::nullopt};
  });
  t.async("products_duplicate_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto name_suffix = c.arg<std::string>("nameSuffix");
    if (!name_suffix) return fail(name_suffix.error());
    auto reference_suffix = c.arg<std::string>("referenceSuffix");
    if (!reference_suffix) return fail(reference_suffix.error());
    auto images = c.arg<bool>("images");
    if (!images) return fail(images.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto plan = products_duplicate_preview(**shop, *ids, *name_suffix, *reference_suffix, *images);
    if (!plan) return fail(plan.error());
    return RawJson{plan_to_json(*plan), std::nullopt};
  });
  t.async("products_copy_images_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto source = c.arg<std::uint64_t>("source");
    if (!source) return fail(source.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto plan = products_copy_images_preview(**shop, *ids, *source);
    if (!plan) return fail(plan.error());
    return RawJson{plan_to_json(*plan), std::nullopt};
  });
}

}  // namespace vrk::app
