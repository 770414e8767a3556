#pragma once
// Turning plan lines into the rows of the module's bulk write: typed new values (`set`),
// the values the shop must still hold (`expect`), one row per entity; the run's entity
// kind and its batch size. Pure functions: no input or output, no failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/json.hpp"
#include "vrk/records/bulk.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::engine {

using vrk::base::Json;
using PlanLine = vrk::store::PlanChange;

// The text typed by the field: boolean, unsigned integer (null when not one), id list,
// parsed JSON (null when unreadable) or the text itself as a string.
Json typed_field_value(std::string_view field, std::string_view text);
// create / groupCreate / categoryCreate, and specificPrice: the new document, or the
// removal {clientKey, delete: true} built from the old one when there is no new text.
Json entry_operations(const PlanLine& line);
Json specific_price_payload(const PlanLine& line);
Json images_payload(const PlanLine& line);
Json combinations_payload(const PlanLine& line);

// Lines of one specific price each (several may name one product): ids from here on, each
// text wrapped as {"payload": value, "productId": P}. Never merged with other lines.
inline constexpr std::uint64_t price_line_base = std::uint64_t{1} << 62;
bool is_price_line(const PlanLine& line);
// The wrapper of a price text: a text that is not JSON travels as a JSON string; an empty
// text stays empty.
std::string wrap_price_text(std::uint64_t product_id, std::string_view text);
// The product a wrapped line names (its new text, else its old one); nothing when that
// text cannot be read.
std::optional<std::uint64_t> price_line_product(std::string_view old_text, std::string_view new_text);
struct PriceLine {
  std::uint64_t product_id = 0;
  PlanLine inner;  // the line with its texts unwrapped
};
// Nothing when no text is set or one that is set is not a readable wrapper.
std::optional<PriceLine> unwrap_price_line(const PlanLine& line);

// The line text that typed_field_value reads back as `value`, a value the shop answered for
// `field`: what a line expects when it is to overwrite exactly that value. Nothing for the
// fields whose rows carry no expected value of theirs (entries, images) and for a value the
// field's text cannot express.
std::optional<std::string> field_text_of_value(std::string_view field, const Json& value);

// Adds one line to its entity's row; a later line of the same field replaces the value.
void add_line_to_row(vrk::records::BulkRow& row, const PlanLine& line, bool force);

struct PlanRow {
  std::uint64_t entity_id = 0;  // the plan's id, kept for the journal and the report
  vrk::records::BulkRow row;    // row.id is 0 for a creation
};

struct PlanRows {
  std::vector<PlanRow> rows;  // ascending entity id
  std::vector<std::uint64_t> unreadable;  // price lines that cannot be sent, in plan order
  std::string entity = "product";
  std::size_t batch_size = 500;
};

inline constexpr std::size_t images_batch = 5;
inline constexpr std::size_t heavy_batch = 50;
inline constexpr std::size_t plain_batch = 500;

PlanRows collect_plan_rows(std::span<const PlanLine> lines, bool force);
std::string_view plan_entity(std::span<const PlanLine> lines);
std::size_t plan_batch_size(std::span<const PlanLine> lines);
std::size_t batch_count(std::size_t rows, std::size_t batch_size);
std::vector<vrk::records::BulkRow> rows_to_bulk_rows(std::span<const PlanRow> batch);

}  // namespace vrk::engine
