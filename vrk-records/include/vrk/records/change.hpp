/*
 * Models one page of a change feed: a run of upserts and deletions, and the cursor from which the
 * next page follows. A change says which entity was touched and how, but carries none of its new
 * data, so the entity itself has to be fetched separately.
 */
#pragma once
// The module's change feed: what changed after a cursor.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/base/record.hpp"

namespace vrk::records {

// "delete" on the wire.
enum class ChangeOp : std::uint8_t { upsert, remove };

// Two ids that must not be mixed up: id belongs to the change itself, entity_id to the thing that
// changed. The latter has meaning only together with entity.
struct Change {
  std::uint64_t id = 0;
  std::string entity;
  std::uint64_t entity_id = 0;
  ChangeOp op = ChangeOp::upsert;
  friend bool operator==(const Change&, const Change&) = default;
};

struct ChangesPage {
  std::vector<Change> changes;
  std::uint64_t next_cursor = 0;
  bool resync = false;
  bool has_more = false;
  friend bool operator==(const ChangesPage&, const ChangesPage&) = default;
};

}  // namespace vrk::records

template <>
struct vrk::base::EnumTexts<vrk::records::ChangeOp> {
  // delete is a reserved word in C++ and cannot name an enumerator, so this table joins remove to
  // the wire's "delete".
  static constexpr std::array list = {
      std::pair{vrk::records::ChangeOp::upsert, std::string_view("upsert")},
      std::pair{vrk::records::ChangeOp::remove, std::string_view("delete")}};
};

template <>
struct vrk::base::Members<vrk::records::Change> {
  using R = vrk::records::Change;
  static constexpr std::string_view name = "Change";
  static constexpr auto list = std::tuple{
      member("id", &R::id, vrk::base::Required),
      member("entity", &R::entity, vrk::base::Required),
      member("entityId", &R::entity_id, vrk::base::Required),
      member("op", &R::op, vrk::base::Required)};
};

template <>
struct vrk::base::Members<vrk::records::ChangesPage> {
  using R = vrk::records::ChangesPage;
  static constexpr std::string_view name = "ChangesPage";
  // No member falls back to a default. The cursor and both flags are expected even when "changes"
  // is an empty array.
  static constexpr auto list = std::tuple{
      member("changes", &R::changes, vrk::base::Required),
      member("nextCursor", &R::next_cursor, vrk::base::Required),
      member("resync", &R::resync, vrk::base::Required),
      member("hasMore", &R::has_more, vrk::base::Required)};
};

namespace vrk::records {

// Value path.
vrk::base::Result<ChangesPage> changes_page_from_value(const vrk::base::Json& value);
vrk::base::Result<Change> change_from_value(const vrk::base::Json& value);
vrk::base::Result<ChangeOp> change_op_from_value(const vrk::base::Json& value);
// Body-text path (the Admin API side).
vrk::base::Result<ChangesPage> parse_changes_page_body(std::string_view body);

}  // namespace vrk::records
