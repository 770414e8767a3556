#pragma once
// The category commands: the tree from the cache, the module gate, and the previews of a
// category's image, its texts and the edits of the tree, each leaving a plan.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plans/plan.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/records/catalog_ops.hpp"
#include "vrk/records/results.hpp"

namespace vrk::app {

struct ShopSession;

// Ids of the lines that create or delete a category: the category's own id (a creation:
// its parent's) plus 2^62, which the bulk rows send as 0.
inline constexpr std::uint64_t made_up_id_base = std::uint64_t{1} << 62;
// The longest image text taken (base64 of about 8 Mo).
inline constexpr std::size_t category_image_max_bytes = 11200000;

// The cached tree (depth, position, id), the cache locked only meanwhile.
vrk::base::Result<std::vector<vrk::records::CategoryNode>> category_nodes(ShopSession& shop);

// Asks the shop's meta every time: texts, images and deletion need "categories.more".
vrk::base::Status require_category_module(ShopSession& shop);

vrk::base::Result<vrk::base::Json> category_texts(ShopSession& shop, std::uint64_t id);

using CategoryTexts = std::map<std::string, std::map<std::string, std::string>>;  // language -> field -> text
vrk::base::Result<PlanSummary> category_texts_preview(ShopSession& shop, std::uint64_t id,
                                                      const CategoryTexts& texts);

vrk::base::Result<PlanSummary> category_image_preview(ShopSession& shop, std::uint64_t id,
                                                      const std::optional<std::string>& data);
// What the journal keeps of an image line's new value: its size and SHA-256 in place of
// the bytes ("image 7 340 032 octets, sha256 …"); a removal is kept as it is.
std::string journaled_image_value(std::string_view new_value);
// Whether a journaled image line still holds what the shop needs to be sent again.
bool image_value_sendable(std::string_view journaled);

// What one edit of the tree gives: label, plan kind and lines.
struct CategoryEditPlan {
  std::string label;
  std::string kind;
  std::vector<PlanChange> lines;
};

// The name trimmed of white space, refused when empty or holding < > ; = # { }.
vrk::base::Result<std::string> check_category_name(std::string_view name);
// The category's index among the nodes of its parent, by position then id.
std::size_t sibling_index(std::span<const vrk::records::CategoryNode> nodes,
                          const vrk::records::CategoryNode& node);
// Pure: checks the edit against the cached tree; `texts` (the shop's, or null) only for a deletion.
vrk::base::Result<CategoryEditPlan> build_category_edit_preview(
    std::span<const vrk::records::CategoryNode> nodes, const vrk::records::CategoryEdit& edit,
    std::uint64_t now, const vrk::base::Json& texts);
vrk::base::Result<PlanSummary> category_edit_preview(ShopSession& shop,
                                                     const vrk::records::CategoryEdit& edit);

}  // namespace vrk::app
