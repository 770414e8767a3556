// The rows of a product file that address combinations.

#include "plan_internal.hpp"

namespace vrk::import::detail {

namespace {
constexpr std::string_view not_built = "déclinaisons : pas encore prises en charge par l'import";
}

void update_combination(PlanState&, ImportPlanRow& row, const RowValues&, const CombinationLookup&) {
  row.detail = std::string(not_built);
}

void create_combination(PlanState&, ImportPlanRow& row, const RowValues&, std::string_view) {
  row.detail = std::string(not_built);
}

void finish_combinations(ProductImportPlan&) {}

}  // namespace vrk::import::detail
