// Customers and groups.
#include "customers/customers.hpp"
#include "commands/families.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using Ids = std::vector<std::uint64_t>;

void register_customers(CommandTable& t) {
  t.async("customers_list", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(answer, customers_list_json(*shop));
    // customers_list_json gives finished JSON text, so it is moved in directly; answer_record
    // would quote it as a string.
    return RawJson{std::move(answer), std::nullopt};
  });
  t.async("customers_by_product", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(product_id, c.arg<std::uint64_t>("productId"));
    VRK_TRY(attribute_id, c.arg<std::uint64_t>("attributeId"));
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(valid_only, c.arg<bool>("validOnly"));
    VRK_TRY(shop, shop_of_call(c));
    // from and to are passed on as plain strings, unparsed here. The ids go product first, then
    // attribute, and a swap of the two would compile.
    VRK_TRY(answer, customers_by_product(*shop, product_id, attribute_id, from, to, valid_only));
    return json_value_response(answer);
  });
  t.async("customers_groups_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    VRK_TRY(add, c.arg<Ids>("add"));
    VRK_TRY(remove, c.arg<Ids>("remove"));
    VRK_TRY(shop, shop_of_call(c));
    // Three lists of one type, so their order matters: exchanging add and remove would compile and
    // reverse the change.
    return answer_record(customers_groups_preview(*shop, ids, add, remove));
  });
  t.async("customers_newsletter_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    // One flag for the whole selection, so a call cannot mix customers to switch on with others to
    // switch off.
    VRK_TRY(on, c.arg<bool>("on"));
    VRK_TRY(shop, shop_of_call(c));
    return answer_record(customers_newsletter_preview(*shop, ids, on));
  });
  t.async("groups_list", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    // Read straight through the connector; a failed read becomes the command's error inside
    // answer_record.
    return answer_record(shop->connector->get_groups());
  });
  t.async("group_edit_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(edit, c.arg_read<vrk::records::GroupEdit>("edit", vrk::records::group_edit_arg));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan, group_edit_preview(*shop, edit));
    return RawJson{plan_to_json(plan), std::nullopt};
  });
}

}  // namespace vrk::app
