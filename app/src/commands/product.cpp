// Product detail and texts.
#include "catalog/product_detail.hpp"
#include "commands/families.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

void register_product(CommandTable& t) {
  t.async("product_detail", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::uint64_t>("id");
    if (!id) return fail(id.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto journal = c.journal();
    if (!journal) return fail(journal.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    auto detail = read_product_detail(**shop, **journal, *id);
    if (!detail) return fail(detail.error());
    return RawJson{vrk::base::write_json(*detail), std::nullopt};
  });
  t.async("product_texts", [](Ctx& c) -> Result<RawJson> {
    auto id = c.arg<std::uint64_t>("id");
    if (!id) return fail(id.error());
    auto current = c.current();
    if (!current) return fail(current.error());
    auto shop = current_shop(**current);
    if (!shop) return fail(shop.error());
    // Not cached: the shop's own texts each time, its failure unchanged.
    const std::uint64_t ids[] = {*id};
    auto texts = (*shop)->connector->get_texts(ids);
    if (!texts) return fail(texts.error());
    return RawJson{vrk::base::write_json(*texts), std::nullopt};
  });
}

}  // namespace vrk::app
