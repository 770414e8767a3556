#pragma once
// The rows of the next bulk write, sized by how long the shop took over the last one: a
// slow shop (PrestaShop's own state change runs its hooks for every order) gets smaller
// batches, so that one request stays well within the host's limits; a quick one gets them
// larger again, never beyond the plan's own batch size.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace vrk::app {

// Order states and tracking numbers start small: each row runs the shop's hooks.
inline constexpr std::size_t order_rows_first_batch = 10;
inline constexpr std::chrono::milliseconds longest_batch_target{15'000};

// A test sets the batches' target time through the environment (KVR_BATCH_TARGET_MS,
// milliseconds).
inline std::optional<std::chrono::milliseconds> forced_batch_target() {
  const char* v = std::getenv("KVR_BATCH_TARGET_MS");
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(v, &end, 10);
  if (*end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// The time a batch should take: the lesser of 15 s and half the module's time limit
// (0: none); `forced` (a test's setting) wins.
inline std::chrono::milliseconds batch_target(
    std::optional<std::uint32_t> time_limit, std::optional<std::chrono::milliseconds> forced = std::nullopt) {
  if (forced && forced->count() > 0) return *forced;
  if (!time_limit || *time_limit == 0) return longest_batch_target;
  return std::min(longest_batch_target, std::chrono::milliseconds(std::int64_t{*time_limit} * 500));
}

class BatchSizer {
 public:
  BatchSizer(std::size_t most, std::size_t first, std::chrono::milliseconds target)
      : most_(std::max<std::size_t>(most, 1)),
        size_(std::clamp<std::size_t>(first, 1, most_)),
        target_(target) {}

  std::size_t size() const { return size_; }
  std::chrono::milliseconds target() const { return target_; }

  // After a batch the shop answered in `took`: halved past the target, doubled under a
  // third of it.
  void took(std::chrono::milliseconds took) {
    if (took > target_)
      size_ = std::max<std::size_t>(1, size_ / 2);
    else if (took * 3 < target_)
      size_ = std::min(most_, size_ * 2);
  }
  // A batch of `rows` the host could not carry: the next one is half of it.
  void refused(std::size_t rows) { size_ = std::max<std::size_t>(1, std::min(rows, size_) / 2); }

 private:
  std::size_t most_;
  std::size_t size_;
  std::chrono::milliseconds target_;
};

}  // namespace vrk::app
