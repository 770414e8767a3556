// Plans, bulk apply and journal.
#include "commands/families.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/price_preview.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

Result<RawJson> text_answer(std::string text) { return RawJson{std::move(text), std::nullopt}; }

}  // namespace

void register_bulk(CommandTable& t) {
  t.async("price_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto op = c.arg<vrk::records::PriceOp>("op");
    if (!op) return fail(op.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    auto preview = price_preview(**shop, *ids, *op);
    if (!preview) return fail(preview.error());
    return text_answer(price_plan_to_json(*preview));
  });
  t.async("bulk_apply", [](Ctx& c) -> Result<RawJson> {
    auto plan_id = c.arg<std::uint64_t>("planId");
    if (!plan_id) return fail(plan_id.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto flags = c.bulk_flags();
    if (!flags) return fail(flags.error());
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    auto result = apply_plan(c.app(), **flags, **journal, *shop, *plan_id);
    if (!result) return fail(result.error());
    return text_answer(bulk_apply_result_to_json(*result));
  });
  t.async("bulk_cancel", [](Ctx& c) -> Result<RawJson> {
    auto current = c.current();
    if (!current) return fail(current.error());
    auto flags = c.bulk_flags();
    if (!flags) return fail(flags.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    (*flags)->cancel_requested = true;
    return json_null();
  });
  register_not_built(t, {"field_preview", "category_preview", "undo_preview", "journal_retry_preview",
                         "journal_list", "journal_detail", "journal_export", "views_get", "views_set"});
}

}  // namespace vrk::app
