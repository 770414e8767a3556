#pragma once
// The fake shop's customers and groups as the customer tests set and read them.

#include <cstdint>
#include <string>
#include <vector>

#include "vrk/testing/fake_shop.hpp"

namespace vrk::app::testing {

using Json = nlohmann::json;

// Changes an entity of the fake shop behind the program's back.
inline void fake_edit(const vrk::testing::FakeShop& fake, const std::string& entity, std::uint64_t id,
                      const Json& set) {
  fake.control(vrk::shop::HttpMethod::Post, "edit", {{"entity", entity}, {"id", id}, {"set", set}});
}
inline Json fake_stored(const vrk::testing::FakeShop& fake, const std::string& entity, std::uint64_t id) {
  return fake.control(vrk::shop::HttpMethod::Get, "state?entity=" + entity + "&id=" + std::to_string(id));
}
// Groups, default group and newsletter of each customer, as the fake shop holds them.
inline Json fake_memberships(const vrk::testing::FakeShop& fake, const std::vector<std::uint64_t>& ids) {
  Json out = Json::object();
  for (auto id : ids) {
    const Json c = fake_stored(fake, "customer", id);
    out[std::to_string(id)] = {c["groupIds"], c["defaultGroupId"], c["newsletter"]};
  }
  return out;
}

}  // namespace vrk::app::testing
