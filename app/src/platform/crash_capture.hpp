#pragma once
// The program's own crashes. A fatal signal writes a marker file with text prepared at
// start (async-signal-safe calls only), which the next start turns into an event;
// std::terminate reports through the process-wide client before it aborts.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

#include "vrk/base/json.hpp"

namespace vrk::app::platform {

// From now on a fatal signal writes `marker`, while `enabled` holds, naming this release
// and the program's build id, then ends the program by the same signal.
void arm_crash_marker(const std::filesystem::path& marker, std::string_view release,
                      const std::atomic<bool>* enabled);
void disarm_crash_marker();

// The event a marker left by an earlier run describes, under that run's release; the
// marker is removed. None when there is no marker or it is not one.
std::optional<vrk::base::Json> take_crash_marker(const std::filesystem::path& marker);

// std::terminate sends its event through the process-wide client, waiting for it at most
// the client's shutdown time-out, then aborts.
void install_terminate_report();

}  // namespace vrk::app::platform
