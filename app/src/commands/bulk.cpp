// Plans, bulk apply and journal.
#include "commands/families.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/journal_view.hpp"
#include "plans/previews.hpp"
#include "plans/price_preview.hpp"
#include "plans/undo_retry.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

// The open shop and the journal, in the order the commands need them.
struct ShopAndJournal {
  std::shared_ptr<ShopSession> shop;
  JournalState* journal = nullptr;
};
Result<ShopAndJournal> shop_and_journal(Ctx& c) {
  auto journal = c.journal();
  if (!journal) return fail(journal.error());
  auto shop = shop_of_call(c);
  if (!shop) return fail(shop.error());
  return ShopAndJournal{std::move(*shop), *journal};
}

// The arguments of the commands on one action of the journal: its id and kind.
struct ActionCall {
  std::int64_t id = 0;
  std::string kind;
  ShopAndJournal at;
};
Result<ActionCall> action_call(Ctx& c) {
  auto id = c.arg<std::int64_t>("actionId");
  if (!id) return fail(id.error());
  auto kind = c.arg<std::string>("kind");
  if (!kind) return fail(kind.error());
  auto s = shop_and_journal(c);
  if (!s) return fail(s.error());
  return ActionCall{*id, std::move(*kind), std::move(*s)};
}

std::string views_key(const ShopSession& shop) { return "views:" + shop.profile.id; }

void register_journal_and_views(CommandTable& t) {
  t.async("journal_list", [](Ctx& c) -> Result<RawJson> {
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    return answer(journal_list(*s->journal, *s->shop));
  });
  t.async("journal_detail", [](Ctx& c) -> Result<RawJson> {
    auto a = action_call(c);
    if (!a) return fail(a.error());
    auto lines = journal_action_lines(*a->at.journal, *a->at.shop, a->id, a->kind);
    if (!lines) return fail(lines.error());
    return RawJson{vrk::base::write_json(*lines), std::nullopt};
  });
  t.async("journal_export", [](Ctx& c) -> Result<RawJson> {
    auto a = action_call(c);
    if (!a) return fail(a.error());
    return answer(journal_export(c.app(), *a->at.journal, *a->at.shop, a->id, a->kind));
  });
  t.async("views_get", [](Ctx& c) -> Result<RawJson> {
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    auto value = s->journal->with(
        [&](vrk::store::Journal& j) { return vrk::store::ui_state_get(j, views_key(*s->shop)); });
    if (!value) return fail(value.error());
    return RawJson{vrk::base::write_json(*value), std::nullopt};
  });
  t.async("views_set", [](Ctx& c) -> Result<RawJson> {
    auto views = c.arg<std::string>("views");
    if (!views) return fail(views.error());
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    auto stored = s->journal->with(
        [&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, views_key(*s->shop), *views); });
    if (!stored) return fail(stored.error());
    return json_null();
  });
}

// A preview of the selected products `ids` under the operation `op`.
template <class Op, class Read, class Preview, class Write>
Body selection_preview(Read read_op, Preview preview, Write write) {
  return [=](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<std::vector<std::uint64_t>>("ids");
    if (!ids) return fail(ids.error());
    auto op = c.arg_read<Op>("op", read_op);
    if (!op) return fail(op.error());
    auto shop = shop_of_call(c);
    if (!shop) return fail(shop.error());
    auto answer = preview(**shop, *ids, *op);
    if (!answer) return fail(answer.error());
    return RawJson{write(*answer), std::nullopt};
  };
}

// The field and category previews, and the plans built from the journal.
void register_journal_previews(CommandTable& t) {
  t.async("field_preview", selection_preview<vrk::records::FieldOp>(vrk::records::field_op_from_json, field_preview,
                                                                    field_plan_to_json));
  t.async("category_preview", selection_preview<vrk::records::CategoryOp>(vrk::records::category_op_arg,
                                                                          category_preview, category_plan_to_json));
  t.async("undo_preview", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::int64_t>("actionId");
    if (!id) return fail(id.error());
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    auto plan = undo_preview(*s->journal, *s->shop, *id);
    if (!plan) return fail(plan.error());
    return RawJson{plan_answer_to_json(*plan), std::nullopt};
  });
  t.async("journal_retry_preview", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::int64_t>("actionId");
    if (!id) return fail(id.error());
    auto force = c.arg<bool>("force");
    if (!force) return fail(force.error());
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    auto plan = journal_retry_preview(*s->journal, *s->shop, *id, *force);
    if (!plan) return fail(plan.error());
    return RawJson{plan_answer_to_json(*plan), std::nullopt};
  });
}

}  // namespace

void register_bulk(CommandTable& t) {
  t.async("price_preview", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg_read<std::vector<std::uint64_t>>("ids", selected_ids_arg);
    if (!ids) return fail(ids.error());
    auto op = c.arg<vrk::records::PriceOp>("op");
    if (!op) return fail(op.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    auto preview = price_preview(**shop, *ids, *op);
    if (!preview) return fail(preview.error());
    return RawJson{price_plan_to_json(*preview), std::nullopt};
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
    return RawJson{bulk_apply_result_to_json(*result), std::nullopt};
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
  register_journal_and_views(t);
  register_journal_previews(t);
}

}  // namespace vrk::app
