// Combinations and duplication.
#include "plans/combos.hpp"
#include "commands/families.hpp"
#include "plans/creations.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_combos(CommandTable& t) {
  t.async("combinations_info", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_id, c.arg<std::uint64_t>("productId"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(info, combinations_info(*shop, product_id));
    return RawJson{combinations_info_to_json(info), std::nullopt};
  });
  t.async("combos_grid", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_ids, c.arg<std::vector<std::uint64_t>>("productIds"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(grid, combos_grid(*shop, product_ids));
    return RawJson{combos_grid_to_json(grid), std::nullopt};
  });
  t.async("combos_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_ids, c.arg<std::vector<std::uint64_t>>("productIds"));
    VRK_TRY(combo_ids, c.arg<std::vector<std::uint64_t>>("comboIds"));
    VRK_TRY(op, c.arg_read<vrk::records::ComboOp>("op", vrk::records::combo_op_arg));
    VRK_TRY(shop, shop_of_call(c));
    // product_ids and combo_ids have the same type, so the compiler cannot catch a swap; products
    // go first here and in combos_images_preview.
    VRK_TRY(answer, combos_preview(*shop, product_ids, combo_ids, op));
    return RawJson{combos_plan_to_json(answer), std::nullopt};
  });
  t.async("combos_images_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_ids, c.arg<std::vector<std::uint64_t>>("productIds"));
    VRK_TRY(combo_ids, c.arg<std::vector<std::uint64_t>>("comboIds"));
    VRK_TRY(images, c.arg_read<PickedImages>("images", picked_images_arg));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(answer, combos_images_preview(*shop, product_ids, combo_ids, images));
    // Written by the same function as the answer of combos_preview, so a change to that JSON
    // reaches both commands.
    return RawJson{combos_plan_to_json(answer), std::nullopt};
  });
  t.async("combinations_generate", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_id, c.arg<std::uint64_t>("productId"));
    VRK_TRY(values, c.arg<std::vector<std::uint64_t>>("values"));
    // Bound under another name because template is a reserved word in C++; the page's key stays
    // "template".
    VRK_TRY(reference_template, c.arg<std::string>("template"));
    VRK_TRY(quantity, c.arg<std::int64_t>("quantity"));
    // Optional: a call without a prefix still goes through, and value_or fills in a default
    // further down.
    VRK_TRY(prefix, c.arg<std::optional<std::string>>("eanPrefix"));
    VRK_TRY(shop, shop_of_call(c));
    // Produces drafts, not a plan: the page gets them back, and combinations_plan takes drafts as
    // a separate step.
    VRK_TRY(drafts, combinations_generate(*shop, product_id, values, reference_template, quantity,
                                          prefix.value_or("")));
    return RawJson{vrk::records::drafts_to_json(drafts), std::nullopt};
  });
  t.async("combinations_plan", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_id, c.arg<std::uint64_t>("productId"));
    // Taken from the call, not remembered from combinations_generate, so they may differ from what
    // was generated. drafts_from_value has to accept what drafts_to_json writes: a field changed
    // in one needs the same change in the other.
    VRK_TRY(drafts, c.arg_read<std::vector<vrk::records::Draft>>("drafts", vrk::records::drafts_from_value));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan, combinations_plan(*shop, product_id, drafts));
    return RawJson{plan_to_json(plan), std::nullopt};
  });
  t.async("products_duplicate_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    VRK_TRY(name_suffix, c.arg<std::string>("nameSuffix"));
    VRK_TRY(reference_suffix, c.arg<std::string>("referenceSuffix"));
    VRK_TRY(images, c.arg<bool>("images"));
    VRK_TRY(shop, shop_of_call(c));
    // The two suffixes are both strings, name first and reference second; swapped, they would
    // compile and land on the wrong fields.
    VRK_TRY(plan, products_duplicate_preview(*shop, ids, name_suffix, reference_suffix, images));
    return RawJson{plan_to_json(plan), std::nullopt};
  });
  t.async("products_copy_images_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    // One id, against a list in ids: a single source serves the whole selection.
    VRK_TRY(source, c.arg<std::uint64_t>("source"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan, products_copy_images_preview(*shop, ids, source));
    return RawJson{plan_to_json(plan), std::nullopt};
  });
}

}  // namespace vrk::app
