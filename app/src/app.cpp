/*
 * Owns the thread pool, the event sink and the callbacks to run at shutdown, which go before the
 * pool is joined.
 */
#include "app.hpp"

#include <algorithm>
#include <thread>

namespace vrk::app {

namespace {
// hardware_concurrency() may answer 0 when unknown; the floor still gives 4 threads, and 16 cores
// give 16.
std::size_t worker_count() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }
}  // namespace

App::App(MainPoster post_main, DataDirResolver data_dir)
    : post_main_(std::move(post_main)), data_dir_(std::move(data_dir)), pool_(worker_count()) {}

App::~App() { shutdown(); }

void App::shutdown() {
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
    // Taken out under the lock but run outside it, so a callback may itself call at_shutdown(). A
    // second shutdown() finds none left.
    stops.swap(stops_);
  }
  for (auto& stop : stops) stop();
  // What they hold goes now, while the runtime it may belong to still exists.
  stops.clear();
  pool_.join();
}

void App::at_shutdown(std::function<void()> stop) {
  {
    std::lock_guard lock(stop_mutex_);
    if (!stopping_) {
      stops_.push_back(std::move(stop));
      return;
    }
  }
  // Shutdown has already taken the list, so a late callback runs at once on the caller's thread
  // instead of being lost.
  stop();
}

void App::set_event_sink(EventSink sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void App::emit(std::string_view name, const std::string& payload) const {
  EventSink sink;
  {
    std::lock_guard lock(sink_mutex_);
    // Called from a copy, outside the lock, so a sink may itself emit or be replaced meanwhile.
    sink = sink_;
  }
  if (sink) sink(name, payload);
}

}  // namespace vrk::app
