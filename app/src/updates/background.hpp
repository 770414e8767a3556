#pragma once
// The background update check: shortly after start, then again and again, an offer is
// told to the page with "update-available"; failures are silent.

#include <chrono>
#include <functional>
#include <memory>

#include "app.hpp"
#include "updates/check.hpp"

namespace vrk::app {

// One loop of checks with its waits and its outlet given, so a test can run it on a clock
// of its own.
struct UpdateLoop {
  // Calls `then` once the time has passed; never once the loop has been stopped.
  std::function<void(std::chrono::milliseconds, std::function<void()> then)> wait;
  std::function<vrk::base::Result<UpdateInfo>()> check;
  // Told each offer with a version.
  std::function<void(const UpdateInfo&)> offer;
  std::chrono::milliseconds first_delay{};
  // From the end of one check to the start of the next.
  std::chrono::milliseconds interval{};
};

// Waits the first delay, then checks, tells an offer, waits the interval, and so on.
void run_update_loop(std::shared_ptr<const UpdateLoop> loop);

// The program's loop on the application's runtime: each wait an asio::steady_timer (no
// thread sleeps), the check of check_for_update, "update-available" for an offer. It ends
// with the application's shutdown, wherever it is.
void update_check_task(const AppHandle& app);

}  // namespace vrk::app
