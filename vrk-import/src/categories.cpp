#include <algorithm>
#include <charconv>
#include <span>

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
  index.tops.assign(n, CategoryIndex::no_top);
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
      if (parent == index.by_id.end()) break;
      if (index.nodes[parent->second].is_root) {
        index.tops[i] = parent->second;
        break;
      }
      at = parent->second;
      path.push_back(at);
    }
    std::reverse(path.begin(), path.end());
    index.by_name[index.lower_names[i]].push_back(i);
  }
  return index;
}

namespace {

// Names cut at every ">", trimmed and lower-cased; none when one of them is empty.
std::optional<std::vector<std::string>> path_names(std::string_view written) {
  std::vector<std::string> names;
  for (std::size_t start = 0;;) {
    const std::size_t cut = written.find('>', start);
    names.push_back(lower_trimmed(written.substr(start, cut == std::string_view::npos ? cut : cut - start)));
    if (names.back().empty()) return std::nullopt;
    if (cut == std::string_view::npos) return names;
    start = cut + 1;
  }
}

// The categories a written path names: those whose path ends with its names, and, when it
// starts with the name of the root category their chain reached, those whose whole path is
// the rest of it ("Accueil > Nouveautés"). In index order.
std::vector<std::uint32_t> match_path(const CategoryIndex& index, const std::vector<std::string>& names) {
  std::vector<std::uint32_t> out;
  const auto it = index.by_name.find(names.back());
  if (it == index.by_name.end()) return out;
  // The path's last names equal names[from..]; the last one is equal by the lookup.
  auto ends_with = [&](const std::vector<std::uint32_t>& path, std::size_t from) {
    const std::size_t n = names.size() - from;
    if (path.size() < n) return false;
    for (std::size_t k = 0; k + 1 < n; ++k)
      if (index.lower_names[path[path.size() - n + k]] != names[from + k]) return false;
    return true;
  };
  for (const std::uint32_t node : it->second) {
    const auto& path = index.paths[node];
    const std::uint32_t top = index.tops[node];
    const bool from_top = names.size() >= 2 && path.size() == names.size() - 1 &&
                          top != CategoryIndex::no_top && index.lower_names[top] == names.front() &&
                          ends_with(path, 1);
    if (from_top || ends_with(path, 0)) out.push_back(node);
  }
  return out;
}

// The category a path of names gives alone.
std::optional<std::uint64_t> sole_match(const CategoryIndex& index, std::string_view text) {
  if (all_ascii_digits(trim_unicode_space(text))) return std::nullopt;  // an id, not a path
  const auto names = path_names(trim_unicode_space(text));
  if (!names) return std::nullopt;
  const auto matches = match_path(index, *names);
  if (matches.size() != 1) return std::nullopt;
  return index.nodes[matches.front()].id;
}

std::string joined_names(const CategoryIndex& index, std::span<const std::uint32_t> nodes) {
  std::string text;
  for (const std::uint32_t node : nodes) {
    if (!text.empty()) text += " > ";
    text += index.nodes[node].name;
  }
  return text;
}

struct NamedPath {
  std::string text;
  std::size_t names = 0;
};

// The shortest path, in the shop's spelling, that names this non-root category alone.
std::optional<NamedPath> shortest_path(const CategoryIndex& index, std::uint32_t node) {
  const std::uint64_t id = index.nodes[node].id;
  const std::span<const std::uint32_t> path = index.paths[node];
  for (std::size_t k = 1; k <= path.size(); ++k) {
    std::string text = joined_names(index, path.last(k));
    if (sole_match(index, text) == id) return NamedPath{std::move(text), k};
  }
  if (const std::uint32_t top = index.tops[node]; top != CategoryIndex::no_top) {
    std::string text = index.nodes[top].name + " > " + joined_names(index, path);
    if (sole_match(index, text) == id) return NamedPath{std::move(text), path.size() + 1};
  }
  return std::nullopt;
}

}  // namespace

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
  const auto names = path_names(written);
  if (!names) return std::unexpected(quoted() + " : chemin incomplet");
  const auto matches = match_path(index, *names);
  if (matches.empty()) return std::unexpected(quoted() + " inconnue");
  if (matches.size() == 1) return index.nodes[matches.front()].id;
  // The shortest path that names one of them alone (the first of them on a tie); the first
  // one's id when none has one.
  std::optional<NamedPath> best;
  for (const std::uint32_t node : matches) {
    auto path = shortest_path(index, node);
    if (path && (!best || path->names < best->names)) best = std::move(path);
    if (best && best->names == names->size() + 1) break;  // none can be shorter
  }
  const std::string example = best ? best->text : std::to_string(index.nodes[matches.front()].id);
  return std::unexpected(quoted() + " : " + std::to_string(matches.size()) +
                         " catégories portent ce nom, écrivez le chemin (ex. " + example + ")");
}

std::optional<std::string> unique_category_path(const CategoryIndex& index, std::uint64_t id) {
  const auto it = index.by_id.find(id);
  if (it == index.by_id.end() || index.nodes[it->second].is_root) return std::nullopt;
  auto path = shortest_path(index, it->second);
  if (!path) return std::nullopt;
  return std::move(path->text);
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
