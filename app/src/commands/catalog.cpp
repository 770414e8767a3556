// Catalog: opening a shop, its synchronisation, grid queries, product detail.
#include "commands/families.hpp"
#include "open_shop.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

namespace {
Result<RawJson> answer(Result<std::string> r) {
  if (!r) return fail(r.error());
  return RawJson{std::move(*r), std::nullopt};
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
    return answer(catalog_open(c.app(), env, *id));
  });
  t.async("catalog_sync", [](Ctx& c) -> Result<RawJson> {
    auto full = c.arg<bool>("full");
    if (!full) return fail(full.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    return answer(catalog_sync(c.app(), *shop, *full));
  });
  register_not_built(t, {"catalog_query", "catalog_selection", "catalog_positions", "product_detail",
                         "product_texts", "category_tree"});
}

}  // namespace vrk::app
