#pragma once
// A shop object named by id, and the manufacturers answer that lists them.

#include <cstdint>
#include <string>
#include <vector>

namespace vrk::records {

struct NamedRef {
  std::uint64_t id = 0;
  std::string name;
  friend bool operator==(const NamedRef&, const NamedRef&) = default;
};

struct Items {
  std::vector<NamedRef> items;
  friend bool operator==(const Items&, const Items&) = default;
};

}  // namespace vrk::records
