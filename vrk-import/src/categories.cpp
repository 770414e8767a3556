#include <algorithm>
#include <charconv>

#include "plan_internal.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/plan.hpp"
#include "vrk/import/text.hpp"

namespace vrk::import {

namespace {

using detail::all_ascii_digits;
using vrk::base::trim_unicode_space;

// A chain of parents is followed for at most this many names, which also ends a loop.
constexpr std::size_t max_path_names = 64;

std::string lower_trimmed(std::string_view text) {
  return lower_unicode(trim_unicode_space(text));
}

}  // namespace

CategoryIndex build_category_index(std::vector<CategoryNode> categories) {
  CategoryIndex index;
  index.nodes = std::move(categories);
  const std::size_t n = index.nodes.size();
  index.lower_names.reserve(n);
  index.paths.resize(n);
  index.by_id.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    index.lower_names.push_back(lower_trimmed(index.nodes[i].name));
    index.by_id.try_emplace(index.nodes[i].id, i);
    index.spelling.try_emplace(index.lower_names.back(), i);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    if (index.nodes[i].is_root) continue;
    auto& path = index.paths[i];
    path.push_back(i);
    for (std::uint32_t at = i; path.size() < max_path_names;) {
      const CategoryNode& node = index.nodes[at];
      if (node.parent_id == node.id) break;
      const auto parent = index.by_id.find(node.parent_id);
      if (parent == index.by_id.end() || index.nodes[parent->second].is_root) break;
      at = parent->second;
      path.push_back(at);
    }
    std::reverse(path.begin(), path.end());
    index.by_name[index.lower_names[i]].push_back(i);
  }
  return index;
}

std::expected<std::uint64_t, std::string> resolve_category(const CategoryIndex& index,
                                                           std::string_view text) {
  const std::string_view written = trim_unicode_space(text);
  auto quoted = [&] { return "catégorie « " + std::string(written) + " »"; };
  if (all_ascii_digits(written)) {
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(written.data(), written.data() + written.size(), id);
    if (ec == std::errc() && end == written.data() + written.size()) {
      const auto it = index.by_id.find(id);
      if (it != index.by_id.end() && !index.nodes[it->second].is_root) return id;
    }
    return std::unexpected("catégorie n° " + std::string(written) + " inconnue");
  }
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t cut = written.find('>', start);
    names.push_back(lower_trimmed(written.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    if (names.back().empty()) return std::unexpected(quoted() + " : chemin incomplet");
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  std::size_t matches = 0;
  std::optional<std::uint32_t> first;
  if (const auto it = index.by_name.find(names.back()); it != index.by_name.end()) {
    for (const std::uint32_t node : it->second) {
      const auto& path = index.paths[node];
      if (path.size() < names.size()) continue;
      const std::size_t skip = path.size() - names.size();
      bool same = true;
      for (std::size_t k = 0; k + 1 < names.size() && same; ++k)
        same = index.lower_names[path[skip + k]] == names[k];
      if (!same) continue;
      if (!first) first = node;
      ++matches;
    }
  }
  if (matches == 0) return std::unexpected(quoted() + " inconnue");
  if (matches == 1) return index.nodes[*first].id;
  const auto& path = index.paths[*first];
  const std::size_t shown = std::min(path.size(), names.size() + 1);
  std::string example;
  for (std::size_t k = path.size() - shown; k < path.size(); ++k) {
    if (!example.empty()) example += " > ";
    example += respell_category_name(index, index.lower_names[path[k]]);
  }
  return std::unexpected(quoted() + " : " + std::to_string(matches) +
                         " catégories portent ce nom, écrivez le chemin (ex. " + example + ")");
}

std::string category_label(const CategoryIndex& index, std::uint64_t id) {
  const auto it = index.by_id.find(id);
  if (it == index.by_id.end()) return "n° " + std::to_string(id);
  return index.nodes[it->second].name;
}

std::string respell_category_name(const CategoryIndex& index, std::string_view lower_name) {
  const auto it = index.spelling.find(std::string(lower_name));
  return it == index.spelling.end() ? std::string(lower_name) : index.nodes[it->second].name;
}

}  // namespace vrk::import
