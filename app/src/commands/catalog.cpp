// Catalog: opening a shop, its synchronisation, grid queries, selections and the tree.
#include "catalog/open_shop.hpp"
#include "commands/families.hpp"
#include "journal_state.hpp"
#include "vrk/base/try.hpp"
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
  VRK_TRY(current, c.current());
  VRK_TRY(shop, current_shop(*current));
  std::lock_guard lock(shop->catalog_cache->lock);
  return work(shop->catalog_cache->cache);
}
}  // namespace

void register_catalog(CommandTable& t) {
  t.async("catalog_open", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::string>("profileId"));
    VRK_CHECK(c.current());
    VRK_TRY(dir, c.app().data_dir());
    OpenEnv env{dir, &credential_store(c), computer_identifier()};
    if (auto journal = c.journal(); journal && (*journal)->is_open()) env.journal = *journal;
    auto opened = catalog_open(c.app(), env, id);
    // Remembered for the next start screen; a journal that cannot take it changes nothing else.
    if (auto journal = c.journal(); opened && journal && (*journal)->is_open())
      (void)(*journal)->with(
          [&](vrk::store::Journal& j) { return vrk::store::ui_state_set(j, last_profile_key, id); });
    return answer(std::move(opened));
  });
  t.async("catalog_sync", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(full, c.arg<bool>("full"));
    VRK_TRY(current, c.current());
    VRK_TRY(shop, current_shop(*current));
    catalog_sync(c.handle(), shop, full,
                 [reply = c.answer_later()](Result<std::string> r) { reply(answer(std::move(r))); });
    return json_null();
  });
  t.async("catalog_query", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(query, c.arg<GridQuery>("query"));
    return answer_record(with_catalog(
        c, [&](vrk::store::CatalogCache& cache) { return vrk::store::grid_page(cache, query); }));
  });
  t.async("catalog_selection", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(query, c.arg<GridQuery>("query"));
    VRK_TRY(ranges, c.arg<vrk::records::RowRanges>("ranges"));
    VRK_TRY(hidden, c.arg<Ids>("hidden"));
    return answer_record(
        with_catalog(c, [&](vrk::store::CatalogCache& cache) -> Result<vrk::records::CatalogSelection> {
          VRK_TRY(ids, vrk::store::grid_ids(cache, query, ranges));
          // Repeats and ids gone from the cache stay listed; the statistics count each product once.
          ids.insert(ids.end(), hidden.begin(), hidden.end());
          VRK_TRY(stats, vrk::store::selection_totals(cache, ids));
          return vrk::records::CatalogSelection{std::move(ids), std::move(hidden), std::move(stats)};
        }));
  });
  t.async("catalog_positions", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(query, c.arg<GridQuery>("query"));
    VRK_TRY(ids, c.arg<Ids>("ids"));
    return answer_record(with_catalog(c, [&](vrk::store::CatalogCache& cache) {
      return vrk::store::selection_positions(cache, query, ids);
    }));
  });
  t.async("category_tree", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(ids, c.arg<Ids>("ids"));
    return answer_record(with_catalog(
        c, [&](vrk::store::CatalogCache& cache) { return vrk::store::category_tree_counts(cache, ids); }));
  });
}

}  // namespace vrk::app
