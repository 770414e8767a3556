#pragma once
// What the run result shows of a row that did not succeed: the entity's name as the
// screens write it, and the shop's current value in the field's own notation.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plans/bulk_apply.hpp"

namespace vrk::app {

// "{reference} · {name}"; the name alone without a reference, the reference alone without
// a name.
std::string product_label(std::string_view reference, std::string_view name);

// A field's value as the screens write it: "111,11 €" for a price, "Oui" for true, "1 234"
// for a stock; other texts as they are.
std::string screen_value(std::string_view field, std::string_view text);

// Sets each problem's label from the caches after the run's entity kind: a product's
// reference and name (a specific price's product, through its plan line), an order's
// reference, a customer's name, a category's or a group's name. A lookup that fails or
// finds nothing leaves the label empty: the result is shown all the same.
void label_problems(ShopSession& shop, std::string_view entity, std::span<const PlanChange> lines,
                    std::vector<BulkProblem>& problems);

}  // namespace vrk::app
