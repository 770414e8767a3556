#include "updates/background.hpp"

#include <mutex>

#include <asio/steady_timer.hpp>

namespace vrk::app {

namespace {

void cycle(const std::shared_ptr<const UpdateLoop>& loop) {
  // A failed check only means no event this time.
  if (auto info = loop->check(); info && info->version) loop->offer(*info);
  loop->wait(loop->interval, [loop] { cycle(loop); });
}

// One timer, waited on by one loop at a time, that a stop cancels for good.
class StoppableTimer {
 public:
  explicit StoppableTimer(asio::thread_pool& pool) : timer_(pool) {}
  void wait(std::chrono::milliseconds d, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    timer_.expires_after(d);
    timer_.async_wait([then = std::move(then)](const asio::error_code& ec) {
      if (!ec) then();
    });
  }
  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    timer_.cancel();
  }

 private:
  std::mutex mutex_;
  bool stopped_ = false;
  asio::steady_timer timer_;
};

}  // namespace

void run_update_loop(std::shared_ptr<const UpdateLoop> loop) {
  loop->wait(loop->first_delay, [loop] { cycle(loop); });
}

void update_check_task(const AppHandle& app) {
  const auto settings = update_settings_of(*app);
  // Nothing to ask without an update server: no timer, no request.
  if (settings.base_url.empty()) return;
  auto timer = std::make_shared<StoppableTimer>(app->runtime());
  app->at_shutdown([timer] { timer->stop(); });
  // Between checks the loop holds no handle, so an application let go without a shutdown
  // still ends (and stops the timer).
  std::weak_ptr<App> weak = app;
  auto loop = std::make_shared<UpdateLoop>();
  loop->first_delay = settings.first_delay;
  loop->interval = settings.interval;
  loop->wait = [timer](std::chrono::milliseconds d, std::function<void()> then) {
    timer->wait(d, std::move(then));
  };
  loop->check = [weak]() -> vrk::base::Result<UpdateInfo> {
    auto held = weak.lock();
    JournalState* journal = held ? held->state<JournalState>() : nullptr;
    if (!journal) return vrk::base::fail(journal_closed());
    return check_for_update(*held, *journal);
  };
  loop->offer = [weak](const UpdateInfo& info) {
    if (auto held = weak.lock()) held->emit("update-available", vrk::base::write_json(info));
  };
  run_update_loop(std::move(loop));
}

}  // namespace vrk::app
