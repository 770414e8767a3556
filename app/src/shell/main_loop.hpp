#pragma once
#include <functional>

namespace vrk::app::shell {

// Queues fn on the default GLib main context, whichever thread calls.
void post_to_main_loop(std::function<void()> fn);

}  // namespace vrk::app::shell
