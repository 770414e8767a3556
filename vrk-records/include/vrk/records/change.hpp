#pragma once
// The module's change feed: what changed after a cursor.

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::records {

// "delete" on the wire.
enum class ChangeOp : std::uint8_t { upsert, remove };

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
