#pragma once
// The application: the shared states by type, the task runtime and the way back to the
// main loop and the page. Commands and background tasks reach everything through it.

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <asio/thread_pool.hpp>

#include "vrk/base/error.hpp"

namespace vrk::app {

// Runs a function on the main thread, later.
using MainPoster = std::function<void(std::function<void()>)>;
// Delivers an event to the page; the payload is JSON text.
using EventSink = std::function<void(std::string_view name, const std::string& payload)>;
// The per-user data directory, resolved each time it is asked for.
using DataDirResolver = std::function<vrk::base::Result<std::filesystem::path>()>;

class App {
public:
  App(MainPoster post_main, DataDirResolver data_dir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  asio::thread_pool& runtime() { return pool_; }
  // Stops the background work (see at_shutdown) and waits for the running tasks; called by
  // the owner before it lets the application go.
  void shutdown();
  // Runs once, when shutdown starts and before the tasks are waited for: a background
  // task ends its wait there. Called after that, it runs at once.
  void at_shutdown(std::function<void()> stop);
  // True from the start of shutdown: a transfer in flight in the background is given up.
  const std::atomic<bool>& stopping() const { return stopping_; }

  void post_main(std::function<void()> fn) const { post_main_(std::move(fn)); }
  vrk::base::Result<std::filesystem::path> data_dir() const { return data_dir_(); }

  void set_event_sink(EventSink sink);
  // Thread-safe; an event with no sink is dropped.
  void emit(std::string_view name, const std::string& payload) const;

  // Each type is managed at most once; a second registration is refused.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }
  template <class T>
  T* state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

private:
  MainPoster post_main_;
  DataDirResolver data_dir_;
  mutable std::mutex sink_mutex_;
  EventSink sink_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::mutex stop_mutex_;
  std::vector<std::function<void()>> stops_;
  std::atomic<bool> stopping_{false};
  asio::thread_pool pool_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace vrk::app
