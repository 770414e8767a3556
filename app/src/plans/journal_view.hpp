#pragma once
// The journal as the page reads it: the open profile's actions, the lines of one action
// with a readable name per entity, and their CSV export.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.hpp"
#include "current.hpp"
#include "journal_state.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/record.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

struct JournalLine {
  std::uint64_t product_id = 0;
  std::string field;
  std::string old;
  std::string new_;
  std::string status;
  std::optional<std::string> message;
  std::string label;  // "{reference} · {name}", a category's name, or empty
  friend bool operator==(const JournalLine&, const JournalLine&) = default;
};

// The open profile's newest actions, as JSON.
vrk::base::Result<std::string> journal_list(JournalState& journal, const ShopSession& shop);
// The first changes of one action in recorded order, labelled after `kind`.
vrk::base::Result<std::vector<JournalLine>> journal_action_lines(JournalState& journal, const ShopSession& shop,
                                                                 std::int64_t action_id, std::string_view kind);
// Header and one row per line, ';' between cells, CR LF after every row.
std::string journal_csv(const std::vector<JournalLine>& lines);
// Writes "journal-action-{id}.csv" to the export folder and answers its path as JSON.
vrk::base::Result<std::string> journal_export(const App& app, JournalState& journal, const ShopSession& shop,
                                              std::int64_t action_id, std::string_view kind);

}  // namespace vrk::app

template <>
struct vrk::base::Members<vrk::store::JournalActionEntry> {
  using T = vrk::store::JournalActionEntry;
  static constexpr std::string_view name = "JournalActionEntry";
  static constexpr auto list = std::tuple{
      member("id", &T::id),         member("kind", &T::kind),       member("label", &T::label),
      member("startedAt", &T::started_at), member("finishedAt", &T::finished_at), member("status", &T::status),
      member("ok", &T::ok),         member("conflicts", &T::conflicts), member("errors", &T::errors),
      member("message", &T::message), member("undoOf", &T::undo_of), member("undoneBy", &T::undone_by),
      member("pending", &T::pending)};
};

template <>
struct vrk::base::Members<vrk::app::JournalLine> {
  using T = vrk::app::JournalLine;
  static constexpr std::string_view name = "JournalLine";
  static constexpr auto list = std::tuple{member("productId", &T::product_id), member("field", &T::field),
                                          member("old", &T::old),           member("new", &T::new_),
                                          member("status", &T::status),     member("message", &T::message),
                                          member("label", &T::label)};
};
