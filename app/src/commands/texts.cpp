// Texts, extra fields and categories.
#include "commands/families.hpp"
#include "plans/categories.hpp"
#include "plans/extra_preview.hpp"
#include "plans/texts_preview.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

// Registers the commands for product texts, extra fields and categories. Each handler reads its
// arguments, then takes the shop of the call, and only then calls the plan function, so an
// argument error comes back without the shop being touched. The previews answer with a plan as
// JSON; the other commands answer with what was read.
void register_texts(CommandTable& t) {
  t.async("texts_languages", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(languages, texts_languages(*shop));
    return RawJson{vrk::base::write_json(languages), std::nullopt};
  });
  t.async("texts_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    // text_op_arg does the reading of the operation, and its refusal ends the command before any
    // preview is built.
    VRK_TRY(op, c.arg_read<vrk::records::TextOp>("op", vrk::records::text_op_arg));
    VRK_TRY(shop, shop_of_call(c));
    // The operation is moved because nothing after this call uses it; code added below must not
    // read op again.
    VRK_TRY(preview, texts_preview(*shop, ids, std::move(op)));
    return RawJson{texts_plan_to_json(preview), std::nullopt};
  });
  t.async("extra_fields", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(fields, extra_fields(*shop));
    return RawJson{extra_fields_to_json(fields), std::nullopt};
  });
  t.async("extra_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    VRK_TRY(field, c.arg<std::string>("field"));
    VRK_TRY(value, c.arg<std::string>("value"));
    VRK_TRY(only_if_empty, c.arg<bool>("onlyIfEmpty"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(preview, extra_preview(*shop, ids, field, value, only_if_empty));
    // Each plan type has its own writer: this one, texts_plan_to_json for product texts, and
    // plan_to_json for the three category previews.
    return RawJson{field_plan_to_json(preview), std::nullopt};
  });
  t.async("categories_list", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(nodes, category_nodes(*shop));
    return RawJson{vrk::base::write_json(nodes), std::nullopt};
  });
  t.async("category_texts", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(texts, category_texts(*shop, id));
    // These texts go out through json_value_response, unlike the category list above, which is
    // written by write_json.
    return json_value_response(texts);
  });
  t.async("category_texts_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(texts, c.arg<CategoryTexts>("texts"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(preview, category_texts_preview(*shop, id, texts));
    return RawJson{plan_to_json(preview), std::nullopt};
  });
  t.async("category_edit_preview", [](Ctx& c) -> Result<RawJson> {
    // Read through category_edit_arg, so the preview below only ever receives an edit that this
    // reader accepted.
    VRK_TRY(edit, c.arg_read<vrk::records::CategoryEdit>("edit", vrk::records::category_edit_arg));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(preview, category_edit_preview(*shop, edit));
    return RawJson{plan_to_json(preview), std::nullopt};
  });
  t.async("category_image_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    // The optional is passed on as it is, which lets the preview tell a missing value from an
    // empty text.
    VRK_TRY(data, c.arg<std::optional<std::string>>("data"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(preview, category_image_preview(*shop, id, data));
    return RawJson{plan_to_json(preview), std::nullopt};
  });
}

}  // namespace vrk::app
