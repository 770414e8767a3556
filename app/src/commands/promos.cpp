// Prices and promotions.
#include "plans/promos.hpp"
#include "commands/families.hpp"
#include "plans/promo_preview.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::Result;

// Registers the price, campaign and cart rule commands, which share one path: read the arguments,
// fetch the shop of the call, run the matching plan function on it and turn its result into JSON.
// Any step that fails ends the command with its own error, so a bad argument is reported before
// the shop is even asked for.
void register_promos(CommandTable& t) {
  t.async("promos_overview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(overview, promos_overview(*shop));
    return RawJson{vrk::base::write_json(overview), std::nullopt};
  });
  t.async("campaign_prices", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(label, c.arg<std::string>("label"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(rows, campaign_prices(*shop, label));
    return RawJson{campaign_prices_to_json(rows), std::nullopt};
  });
  t.async("promo_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    // The reader passed as second argument builds the PromoOp, so an operation it refuses ends the
    // command here, before the shop is involved.
    VRK_TRY(op, c.arg_read<vrk::records::PromoOp>("op", vrk::records::promo_op_from_value));
    VRK_TRY(confirm_rises, c.arg<std::optional<bool>>("confirmRises"));
    VRK_TRY(shop, shop_of_call(c));
    // A confirmRises without a value counts as false: the preview gets true only when the page
    // sent true.
    VRK_TRY(preview, promo_preview(*shop, ids, op, confirm_rises.value_or(false)));
    return RawJson{promo_preview_to_json(preview), std::nullopt};
  });
  t.async("cart_rules", [](Ctx& c) -> Result<RawJson> {
    // The page always sends the key; an absent one reads as null, the list.
    VRK_TRY(id, c.arg<std::optional<std::uint64_t>>("id"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(value, cart_rules(*shop, id));
    return json_value_response(value);
  });
  t.async("cart_rules_purge_preview", [](Ctx& c) -> Result<RawJson> {
    // The time is taken from the caller; this handler reads no clock of its own.
    VRK_TRY(now_local, c.arg<std::string>("nowLocal"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(purge, cart_rules_purge_preview(*shop, now_local));
    return RawJson{cart_rules_plan_to_json(purge), std::nullopt};
  });
  t.async("campaign_delete_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(label, c.arg<std::string>("label"));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(plan, campaign_delete_preview(*shop, label));
    return RawJson{plan_answer_to_json(plan), std::nullopt};
  });
  t.async("campaign_dates_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(label, c.arg<std::string>("label"));
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(shop, shop_of_call(c));
    // Both dates go on as the text received; nothing is parsed or compared at this level.
    VRK_TRY(plan, campaign_dates_preview(*shop, label, from, to));
    return RawJson{plan_answer_to_json(plan), std::nullopt};
  });
  t.async("campaign_duplicate_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(label, c.arg<std::string>("label"));
    VRK_TRY(new_label, c.arg<std::string>("newLabel"));
    VRK_TRY(from, c.arg<std::string>("from"));
    VRK_TRY(to, c.arg<std::string>("to"));
    VRK_TRY(shop, shop_of_call(c));
    // Four texts in a row, existing label first and new one second: the compiler would accept a
    // swapped order without a word.
    VRK_TRY(plan, campaign_duplicate_preview(*shop, label, new_label, from, to));
    return RawJson{plan_answer_to_json(plan), std::nullopt};
  });
}

}  // namespace vrk::app
