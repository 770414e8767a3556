/*
 * Turns the grid's JSON arguments into typed records through read_record, with a refusal returned
 * in the Result.
 */
#include "vrk/records/grid.hpp"

namespace vrk::records {

base::Result<GridQuery> grid_query_arg(const base::Json& value) { return base::read_record<GridQuery>(value); }
base::Result<Condition> condition_from_value(const base::Json& value) {
  return base::read_record<Condition>(value);
}
base::Result<RowRanges> ranges_arg(const base::Json& value) { return base::read_record<RowRanges>(value); }

}  // namespace vrk::records
