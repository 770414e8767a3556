#pragma once
// The product import preview: the open file planned against the catalog cache (and, when
// some key names no cached product, the shop's combinations), stored as an "import" plan,
// and answered row by row.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "current.hpp"
#include "journal_state.hpp"
#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/import/plan.hpp"
#include "vrk/import/records.hpp"
#include "vrk/records/combination.hpp"
#include "vrk/store/journal.hpp"
#include "vrk/store/selection.hpp"

namespace vrk::app {

struct PreparedImport {
  std::shared_ptr<const OpenImport> open;  // the file the plan was computed from
  vrk::import::ProductImportPlan plan;
};

// Checks the open file and the mapping, asks the shop what the mapping needs, reads the
// catalog cache and plans every row; the plan keeps the rows a preview can show (every
// error and missing row, and kPreviewRows others). Shared by the preview and the rejected-rows export,
// which takes the file's cells from `open`: a file opened meanwhile never pairs its cells
// with this plan's reasons. With the journal, the images it shows as added to a product are
// not planned again.
vrk::base::Result<PreparedImport> prepare_product_import(ShopSession& shop,
                                                         const vrk::import::Options& options,
                                                         JournalState* journal = nullptr);
// Per product, the image URLs that the applied lines added and no later undo removed: its
// "images" lines, and the creation of a product now cached under the reference (else the
// EAN13) it was created with.
std::unordered_map<std::uint64_t, std::unordered_set<std::string>> imported_images(
    std::span<const vrk::store::PlanChange> applied, std::span<const vrk::import::ProductLookup> products);

// The cached category tree (in its order) as the import resolves category texts in it.
vrk::import::CategoryIndex import_category_index(const std::vector<vrk::records::CategoryNode>& tree);
// The cached products as the plan sees them; a weight that does not read is 0.
std::vector<vrk::import::ProductLookup> product_lookups(std::vector<vrk::store::SelectedProduct> rows);
// The most frequent rate, 20 and 20.000 counting together; of equally frequent rates the
// lowest; 0 without products.
vrk::base::Decimal default_tax_rate(std::span<const vrk::import::ProductLookup> products);
// Every product's key as the plan looks it up.
std::unordered_set<std::string> catalog_keys(std::span<const vrk::import::ProductLookup> products,
                                             vrk::import::MatchKey key);
// Whether some row's key names no cached product, so that it may name a combination.
bool needs_combinations(const vrk::import::ImportFile& file, const vrk::import::Options& options,
                        const std::unordered_set<std::string>& keys);
// Appends one get_combinations answer to the snapshot; the groups are the first answer's.
void add_to_snapshot(vrk::import::CombinationSnapshot& snapshot, vrk::records::Combinations&& answer,
                     bool first);

// The stored plan's lines: field changes (new images as {clientKey, url} objects keyed
// "m{stamp}-{product}-{position}"), then one "combinations" line per product, then the
// product creations keyed "i{stamp}-{line}" under the id 2^62 + line; the plan's changes
// and creations are moved out.
std::vector<PlanChange> import_plan_lines(vrk::import::ProductImportPlan&& plan, std::string_view stamp);
// "Import {file} : {U} mise{s} à jour{, C création{s}}".
std::string import_label(std::string_view file_name, const vrk::import::ImportCounts& counts);
// The rows a preview answers at most; counts and the stored plan cover every row.
inline constexpr std::size_t kPreviewRows = 3000;
// The rows a preview answers: errors first, then missing rows, then the others, each by
// line, and at most kPreviewRows of them. Only the kept rows are sorted and moved.
template <class Row>
std::vector<Row> shown_preview_rows(std::vector<Row>&& rows) {
  using vrk::import::RowAction;
  auto rank = [](RowAction a) { return a == RowAction::Error ? 0 : a == RowAction::Missing ? 1 : 2; };
  std::vector<std::uint32_t> order(rows.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The position breaks ties, so that the order is the stable one.
  auto before = [&](std::uint32_t a, std::uint32_t b) {
    const int ra = rank(rows[a].action), rb = rank(rows[b].action);
    if (ra != rb) return ra < rb;
    return rows[a].line != rows[b].line ? rows[a].line < rows[b].line : a < b;
  };
  const std::size_t kept = std::min(order.size(), kPreviewRows);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(), before);
  std::vector<Row> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(std::move(rows[order[i]]));
  rows.clear();
  return out;
}

vrk::base::Result<vrk::import::ImportPlanSummary> import_preview(ShopSession& shop, JournalState& journal,
                                                                 const vrk::import::Options& options);

}  // namespace vrk::app
