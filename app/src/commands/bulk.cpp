// Plans, bulk apply and journal.
#include "commands/families.hpp"
#include "plans/journal_view.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {

Result<RawJson> answer(Result<std::string> r) {
  if (!r) return fail(r.error());
  return RawJson{std::move(*r), std::nullopt};
}

// The open shop and the journal, in the order the commands need them.
struct ShopAndJournal {
  std::shared_ptr<ShopSession> shop;
  JournalState* journal = nullptr;
};
Result<ShopAndJournal> shop_and_journal(Ctx& c) {
  auto current = c.current();
  if (!current) return fail(current.error());
  auto journal = c.journal();
  if (!journal) return fail(journal.error());
  auto shop = current_shop(**current);
  if (!shop) return fail(shop.error());
  return ShopAndJournal{std::move(*shop), *journal};
}

std::string views_key(const ShopSession& shop) { return "views:" + shop.profile.id; }

void register_journal_and_views(CommandTable& t) {
  t.async("journal_list", [](Ctx& c) -> Result<RawJson> {
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    return answer(journal_list(*s->journal, *s->shop));
  });
  t.async("journal_detail", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::int64_t>("actionId");
    if (!id) return fail(id.error());
    auto kind = c.arg<std::string>("kind");
    if (!kind) return fail(kind.error());
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    auto lines = journal_action_lines(*s->journal, *s->shop, *id, *kind);
    if (!lines) return fail(lines.error());
    return RawJson{vrk::base::write_json(*lines), std::nullopt};
  });
  t.async("journal_export", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::int64_t>("actionId");
    if (!id) return fail(id.error());
    auto kind = c.arg<std::string>("kind");
    if (!kind) return fail(kind.error());
    auto s = shop_and_journal(c);
    if (!s) return fail(s.error());
    return answer(journal_export(c.app(), *s->journal, *s->shop, *id, *kind));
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

}  // namespace

void register_bulk(CommandTable& t) {
  register_not_built(t, {"price_preview", "field_preview", "category_preview", "bulk_apply", "bulk_cancel",
                         "undo_preview", "journal_retry_preview"});
  register_journal_and_views(t);
}

}  // namespace vrk::app
