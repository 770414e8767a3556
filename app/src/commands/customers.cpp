// Customers and groups.
#include "commands/customers/customers.hpp"
#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using Ids = std::vector<std::uint64_t>;

void register_customers(CommandTable& t) {
  t.async("customers_list", [](Ctx& c) -> Result<RawJson> {
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = customers_list_json(**shop);
    if (!answer) return vrk::base::fail(answer.error());
    return RawJson{std::move(*answer), std::nullopt};
  });
  t.async("customers_by_product", [](Ctx& c) -> Result<RawJson> {
    auto product_id = c.arg<std::uint64_t>("productId");
    if (!product_id) return fail(product_id.error());
    auto attribute_id = c.arg<std::uint64_t>("attributeId");
    if (!attribute_id) return fail(attribute_id.error());
    auto from = c.arg<std::string>("from");
    if (!from) return fail(from.error());
    auto to = c.arg<std::string>("to");
    if (!to) return fail(to.error());
    auto valid_only = c.arg<bool>("validOnly");
    if (!valid_only) return fail(valid_only.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = customers_by_product(**shop, *product_id, *attribute_id, *from, *to, *valid_only);
    if (!answer) return fail(answer.error());
    return json_value_response(*answer);
  });
  t.async("customers_groups_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<Ids>("ids");
    if (!ids) return fail(ids.error());
    auto add = c.arg<Ids>("add");
    if (!add) return fail(add.error());
    auto remove = c.arg<Ids>("remove");
    if (!remove) return fail(remove.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    return answer_record(customers_groups_preview(**shop, *ids, *add, *remove));
  });
  t.async("customers_newsletter_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<Ids>("ids");
    if (!ids) return fail(ids.error());
    auto on = c.arg<bool>("on");
    if (!on) return fail(on.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    return answer_record(customers_newsletter_preview(**shop, *ids, *on));
  });
  t.async("groups_list", [](Ctx& c) -> Result<RawJson> {
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    return answer_record((*shop)->connector->get_groups());
  });
  t.async("group_edit_preview", [](Ctx& c) -> Result<RawJson> {
    auto edit = c.arg_read<vrk::records::GroupEdit>("edit", vrk::records::group_edit_arg);
    if (!edit) return fail(edit.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto plan = group_edit_preview(**shop, *edit);
    if (!plan) return fail(plan.error());
    return RawJson{plan_to_json(*plan), std::nullopt};
  });
}

}  // namespace vrk::app
