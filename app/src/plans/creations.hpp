#pragma once
// Previews that create entities: the missing combinations of one product, copies of
// products made by the companion module, and one product's images copied onto others.
// Every created entity carries a client key, so an undo deletes exactly what a run made.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/records/draft.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

struct ShopSession;

// One draft per missing combination of the chosen values, numbered EAN13s under the prefix.
vrk::base::Result<std::vector<vrk::records::Draft>> combinations_generate(
    ShopSession& shop, std::uint64_t product_id, std::span<const std::uint64_t> values,
    std::string_view reference_template, std::int64_t quantity, std::string_view ean_prefix);

// The message of the first refusal, or nothing when every draft may be sent.
std::optional<std::string> check_drafts(std::span<const vrk::records::Draft> drafts);
// The creation objects, client keys "d{nanos}-{position}"; the impact held with 6 decimals.
vrk::base::Json combination_create_payload(std::span<const vrk::records::Draft> drafts,
                                           std::string_view nanos);
vrk::base::Result<PlanSummary> combinations_plan(ShopSession& shop, std::uint64_t product_id,
                                                 std::span<const vrk::records::Draft> drafts);

// The companion module's "products.duplicate", asked on every call.
vrk::base::Status require_duplicate_capability(ShopSession& shop);
// One of < > # ; = { }.
bool has_forbidden_char(std::string_view text);

// Made-up ids of the copies' lines: never product ids.
inline constexpr std::uint64_t duplicate_line_base = (std::uint64_t{1} << 62) + 1;

std::vector<PlanChange> duplicate_payload(std::span<const vrk::store::SelectedProduct> sources,
                                          std::string_view name_suffix, std::string_view reference_suffix,
                                          bool images, std::string_view nanos);
vrk::base::Result<PlanSummary> products_duplicate_preview(ShopSession& shop,
                                                          std::span<const std::uint64_t> ids,
                                                          std::string_view name_suffix,
                                                          std::string_view reference_suffix, bool images);

std::vector<PlanChange> image_copy_lines(std::span<const std::uint64_t> ids, std::uint64_t source,
                                         std::string_view nanos);
vrk::base::Result<PlanSummary> products_copy_images_preview(ShopSession& shop,
                                                            std::span<const std::uint64_t> ids,
                                                            std::uint64_t source);

}  // namespace vrk::app
