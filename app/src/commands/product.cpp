// Product detail and texts.
#include "catalog/product_detail.hpp"
#include "commands/families.hpp"
#include "vrk/base/try.hpp"

namespace vrk::app {

using vrk::base::fail;
using vrk::base::Result;

// Registers two async commands that look up one product of the open shop by id. Each stops at the
// first failing step and returns that error; the detail is read with the journal as well, while
// the texts come straight from the shop's connector.
void register_product(CommandTable& t) {
  t.async("product_detail", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(current, c.current());
    VRK_TRY(journal, c.journal());
    VRK_TRY(shop, current_shop(*current));
    VRK_TRY(detail, read_product_detail(*shop, *journal, id));
    return RawJson{vrk::base::write_json(detail), std::nullopt};
  });
  t.async("product_texts", [](Ctx& c) -> Result<RawJson> {
    VRK_TRY(id, c.arg<std::uint64_t>("id"));
    VRK_TRY(current, c.current());
    VRK_TRY(shop, current_shop(*current));
    // Not cached: the shop's own texts each time, its failure unchanged.
    const std::uint64_t ids[] = {id};
    // get_texts takes a list, so the single id goes in as an array of one.
    VRK_TRY(texts, shop->connector->get_texts(ids));
    return RawJson{vrk::base::write_json(texts), std::nullopt};
  });
}

}  // namespace vrk::app
