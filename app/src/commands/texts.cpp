// Texts, extra fields and categories.
#include "commands/families.hpp"
#include "plans/categories.hpp"
#include "plans/extra_preview.hpp"
#include "plans/texts_preview.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_texts(CommandTable& t) {
  t.async("texts_languages", [](Ctx& c) -> Result<RawJson> {
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto languages = texts_languages(**shop);
    if (!languages) return fail(languages.error());
    return RawJson{vrk::base::write_json(*languages), std::nullopt};
  });
  t.async("texts_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto op = c.arg_read<vrk::records::TextOp>("op", vrk::records::text_op_arg);
    if (!op) return fail(op.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = texts_preview(**shop, *ids, std::move(*op));
    if (!preview) return fail(preview.error());
    return RawJson{texts_plan_to_json(*preview), std::nullopt};
  });
  t.async("extra_fields", [](Ctx& c) -> Result<RawJson> {
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto fields = extra_fields(**shop);
    if (!fields) return fail(fields.error());
    return RawJson{extra_fields_to_json(*fields), std::nullopt};
  });
  t.async("extra_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto field = c.arg<std::string>("field");
    if (!field) return fail(field.error());
    auto value = c.arg<std::string>("value");
    if (!value) return fail(value.error());
    auto only_if_empty = c.arg<bool>("onlyIfEmpty");
    if (!only_if_empty) return fail(only_if_empty.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = extra_preview(**shop, *ids, *field, *value, *only_if_empty);
    if (!preview) return fail(preview.error());
    return RawJson{field_plan_to_json(*preview), std::nullopt};
  });
  t.async("categories_list", [](Ctx& c) -> Result<RawJson> {
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto nodes = category_nodes(**shop);
    if (!nodes) return fail(nodes.error());
    return RawJson{vrk::base::write_json(*nodes), std::nullopt};
  });
  t.async("category_texts", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::uint64_t>("id");
    if (!id) return fail(id.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto texts = category_texts(**shop, *id);
    if (!texts) return fail(texts.error());
    return json_value_response(*texts);
  });
  t.async("category_texts_preview", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::uint64_t>("id");
    if (!id) return fail(id.error());
    auto texts = c.arg<CategoryTexts>("texts");
    if (!texts) return fail(texts.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = category_texts_preview(**shop, *id, *texts);
    if (!preview) return fail(preview.error());
    return RawJson{plan_to_json(*preview), std::nullopt};
  });
  t.async("category_edit_preview", [](Ctx& c) -> Result<RawJson> {
    auto edit = c.arg_read<vrk::records::CategoryEdit>("edit", vrk::records::category_edit_arg);
    if (!edit) return fail(edit.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = category_edit_preview(**shop, *edit);
    if (!preview) return fail(preview.error());
    return RawJson{plan_to_json(*preview), std::nullopt};
  });
  t.async("category_image_preview", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::uint64_t>("id");
    if (!id) return fail(id.error());
    auto data = c.arg<std::optional<std::string>>("data");
    if (!data) return fail(data.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto preview = category_image_preview(**shop, *id, *data);
    if (!preview) return fail(preview.error());
    return RawJson{plan_to_json(*preview), std::nullopt};
  });
}

}  // namespace vrk::app
