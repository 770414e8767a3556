// Catalog: opening a shop, its synchronisation, grid queries, selections and the tree.
#include "catalog/open_shop.hpp"
#include "commands/families.hpp"
#include "plans/journal_state.hpp"
#include "vrk/records/grid.hpp"
#include "vrk/store/grid.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;
using vrk::records::GridQuery;
using Ids = std::vector<std::uint64_t>;

namespace {
// Runs `work` on the open shop's catalog cache under its lock; the lock is never held
// across a shop request.
template <class F>
auto with_catalog(Ctx& c, F&& work) -> decltype(work(std::declval<vrk::store::CatalogCache&>())) {
  auto current = c.current();
  if (!current) return fail(current.error());
  auto shop = current_shop(**current);
  if (!shop) return fail(shop.error());
  std::lock_guard lock((*shop)->catalog_cache->lock);
  return work((*shop)->catalog_cache->cache);
}
}  // namespace

void register_catalog(CommandTable& t) {
  t.async("catalog_open", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::string>("profileId");
    if (!id) return fail(id.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto dir = c.app().data_dir();
    if (!dir) return fail(dir.error());
    OpenEnv env{*dir, &credential_store(c), computer_identifier()};
    auto opened = catalog_open(c.app(), env, *id);
    // Remembered for the next start screen; a journal that cannot take it changes nothing else.
    if (auto journal = c.journal(); opened && journal && (*journal)->is_open())
      (void)(*journal)->with(
          [&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, last_profile_key, *id); });
    return answer(std::move(opened));
  });
  t.async("catalog_sync", [](Ctx& c) -> Result<RawJson> {
    auto full = c.arg<bool>("full");
    if (!full) return fail(full.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    catalog_sync(c.handle(), *shop, *full,
                 [reply = c.answer_later()](Result<std::string> r) { reply(answer(std::move(r))); });
    return json_null();
  });
  t.async("catalog_query", [](Ctx& c) -> Result<RawJson> {
    auto query = c.arg<GridQuery>("query");
    if (!query) return fail(query.error());
    return answer_record(with_catalog(c, [&](vrk::store::CatalogCache& cache) {
      return vrk::store::grid_page(cache, *query);
    }));
  });
  t.async("catalog_selection", [](Ctx& c) -> Result<RawJson> {
    auto query = c.arg<GridQuery>("query");
    if (!query) return fail(query.error());
    auto ranges = c.arg<vrk::records::RowRanges>("ranges");
    if (!ranges) return fail(ranges.error());
    auto hidden = c.arg<Ids>("hidden");
    if (!hidden) return fail(hidden.error());
    return answer_record(with_catalog(c, [&](vrk::store::CatalogCache& cache) -> Result<vrk::records::CatalogSelection> {
      auto ids = vrk::store::grid_ids(cache, *query, *ranges);
      if (!ids) return fail(ids.error());
      // Repeats and ids gone from the cache stay listed; the statistics count each product once.
      ids->insert(ids->end(), hidden->begin(), hidden->end());
      auto stats = vrk::store::selection_totals(cache, *ids);
      if (!stats) return fail(stats.error());
      return vrk::records::CatalogSelection{std::move(*ids), std::move(*hidden), std::move(*stats)};
    }));
  });
  t.async("catalog_positions", [](Ctx& c) -> Result<RawJson> {
    auto query = c.arg<GridQuery>("query");
    if (!query) return fail(query.error());
    auto ids = c.arg<Ids>("ids");
    if (!ids) return fail(ids.error());
    return answer_record(with_catalog(c, [&](vrk::store::CatalogCache& cache) {
      return vrk::store::selection_positions(cache, *query, *ids);
    }));
  });
  t.async("category_tree", [](Ctx& c) -> Result<RawJson> {
    auto ids = c.arg<Ids>("ids");
    if (!ids) return fail(ids.error());
    return answer_record(with_catalog(c, [&](vrk::store::CatalogCache& cache) {
      return vrk::store::category_tree_counts(cache, *ids);
    }));
  });
}

}  // namespace vrk::app
