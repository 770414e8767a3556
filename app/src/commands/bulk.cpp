// Plans, bulk apply and journal.
#include "commands/families.hpp"
#include "plans/bulk_apply.hpp"
#include "plans/journal_view.hpp"
#include "plans/previews.hpp"
#include "plans/price_preview.hpp"
#include "plans/undo_retry.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

// The open shop and the journal, in the order the commands need them.
struct ShopAndJournal {
  // Shared ownership keeps the session alive until the command ends, even if another shop is
  // opened meanwhile.
  std::shared_ptr<ShopSession> shop;
  // Borrowed, not owned; shop_and_journal fills it only after c.journal() has succeeded.
  JournalState* journal = nullptr;
};
// The journal is asked for first, so with neither a journal nor a shop the caller sees the
// journal's error.
Result<ShopAndJournal> shop_and_journal(Ctx& c) {
  VRK_TRY(journal, c.journal());
  VRK_TRY(shop, shop_of_call(c));
  return ShopAndJournal{std::move(shop), journal};
}

// The arguments of the commands on one action of the journal: its id and kind.
struct ActionCall {
  std::int64_t id = 0;
  std::string kind;
  ShopAndJournal at;
};
// Reads both arguments before the journal and the shop, so a malformed call fails the same way
// whether or not a shop is open.
Result<ActionCall> action_call(Ctx& c) {
  VRK_TRY(id, c.arg<std::int64_t>("actionId"));
  VRK_TRY(kind, c.arg<std::string>("kind"));
  VRK_TRY(s, shop_and_journal(c));
  return ActionCall{id, std::move(kind), std::move(s)};
}

// views_get and views_set must build the same key, or saved views would no longer be found:
// profile "a1" gives "views:a1".
std::string views_key(const ShopSession& shop) { return "views:" + shop.profile.id; }

void register_journal_and_views(CommandTable& t) {
  t.async("journal_list", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(s, shop_and_journal(c));
    return answer(journal_list(*s.journal, *s.shop));
  });
  t.async("journal_detail", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(a, action_call(c));
    VRK_TRY(lines, journal_action_lines(*a.at.journal, *a.at.shop, a.id, a.kind));
    return RawJson{vrk::base::write_json(lines), std::nullopt};
  });
  t.async("journal_export", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(a, action_call(c));
    // journal_export already gives written text, so answer passes it through, whereas
    // journal_detail has lines still to be turned into JSON.
    return answer(journal_export(c.app(), *a.at.journal, *a.at.shop, a.id, a.kind));
  });
  t.async("views_get", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(s, shop_and_journal(c));
    VRK_TRY(value, s.journal->with([&](vrk::store::Journal& j) {
      return vrk::store::ui_state_get(j, views_key(*s.shop));
    }));
    return RawJson{vrk::base::write_json(value), std::nullopt};
  });
  t.async("views_set", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(views, c.arg<std::string>("views"));
    VRK_TRY(s, shop_and_journal(c));
    // The text is stored as received, without parsing it here; null is answered only once the
    // write has succeeded.
    VRK_CHECK(s.journal->with(
        [&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, views_key(*s.shop), views); }));
    return json_null();
  });
}

// A preview of the selected products `ids` under the operation `op`.
template <class Op, class Read, class Preview, class Write>
Body selection_preview(Read read_op, Preview preview, Write write) {
  // Captures by value because the body runs after selection_preview has returned; references to
  // its parameters would dangle.
  return [=](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<std::vector<std::uint64_t>>("ids"));
    // Op appears in no parameter type, so it cannot be deduced and each registration has to name
    // it.
    VRK_TRY(op, c.arg_read<Op>("op", read_op));
    VRK_TRY(shop, shop_of_call(c));
    VRK_TRY(answer, preview(*shop, ids, op));
    return RawJson{write(answer), std::nullopt};
  };
}

// The field and category previews, and the plans built from the journal.
void register_journal_previews(CommandTable& t) {
  t.async("field_preview", selection_preview<vrk::records::FieldOp>(vrk::records::field_op_from_json, field_preview,
                                                                    field_plan_to_json));
  t.async("category_preview", selection_preview<vrk::records::CategoryOp>(vrk::records::category_op_arg,
                                                                          category_preview, category_plan_to_json));
  t.async("undo_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::int64_t>("actionId"));
    VRK_TRY(s, shop_and_journal(c));
    VRK_TRY(plan, undo_preview(*s.journal, *s.shop, id));
    return RawJson{plan_answer_to_json(plan), std::nullopt};
  });
  t.async("journal_retry_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::int64_t>("actionId"));
    VRK_TRY(force, c.arg<bool>("force"));
    VRK_TRY(s, shop_and_journal(c));
    VRK_TRY(plan, journal_retry_preview(*s.journal, *s.shop, id, force));
    return RawJson{plan_answer_to_json(plan), std::nullopt};
  });
}

}  // namespace

void register_bulk(CommandTable& t) {
  t.async("price_preview", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg_read<std::vector<std::uint64_t>>("ids", selected_ids_arg));
    VRK_TRY(op, c.arg<vrk::records::PriceOp>("op"));
    VRK_TRY(current, c.current());
    VRK_TRY(shop, current_shop(*current));
    VRK_TRY(preview, price_preview(*shop, ids, op));
    return RawJson{price_plan_to_json(preview), std::nullopt};
  });
  t.async("bulk_apply", [](Ctx& c) -> Result<RawJson> {
    // Only the plan's number is sent: the changes themselves come from a plan prepared earlier,
    // not from this call.
    VRK_TRY(plan_id, c.arg<std::uint64_t>("planId"));
    VRK_TRY(current, c.current());
    VRK_TRY(flags, c.bulk_flags());
    VRK_TRY(journal, c.journal());
    VRK_TRY(shop, current_shop(*current));
    // Hands over the shared pointer rather than a reference to the session, so apply_plan can hold
    // on to the session during its work.
    VRK_TRY(result, apply_plan(c.app(), *flags, *journal, shop, plan_id));
    return RawJson{bulk_apply_result_to_json(result), std::nullopt};
  });
  t.async("bulk_cancel", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(current, c.current());
    VRK_TRY(flags, c.bulk_flags());
    // Checked for its error alone: with no shop open the command stops here and the flag stays as
    // it was.
    VRK_CHECK(current_shop(*current));
    // Only raises a flag on the state that bulk_apply also hands to apply_plan; the null answer
    // means the request was noted, not that a run has stopped.
    flags->cancel_requested = true;
    return json_null();
  });
  register_journal_and_views(t);
  register_journal_previews(t);
}

}  // namespace vrk::app
