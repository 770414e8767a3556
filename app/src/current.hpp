#pragma once
// `Current`: the open shop, behind a fair first-come-first-served lock held only to copy
// or replace the handle.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "plans/plan.hpp"
#include "profiles/records.hpp"
#include "vrk/base/error.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/turns.hpp"
#include "vrk/engine/catalog_sync.hpp"
#include "vrk/engine/sales_sync.hpp"
#include "vrk/import/reader.hpp"
#include "vrk/shop/connector.hpp"
#include "vrk/shop/http_client.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::import {
struct CombinationSnapshot;
}

namespace vrk::app {

class App;

// A profile's sales cache, shared like its catalog cache by the sessions of that profile.
using SharedSales = vrk::engine::SharedSales;

// A value filled once; callers arriving during the fill wait for it.
template <class T>
class OnceCell {
public:
  template <class F>
  T get_or_fill(F&& fill) {
    std::lock_guard lock(m_);
    if (!value_) value_ = fill();
    return *value_;
  }
  // For a fill that can fail: the failure goes to its caller and is not kept, so the next
  // caller fills again.
  template <class F>
  vrk::base::Result<T> get_or_try_fill(F&& fill) {
    std::lock_guard lock(m_);
    if (value_) return *value_;
    vrk::base::Result<T> got = fill();
    if (got) value_ = *got;
    return got;
  }

private:
  std::mutex m_;
  std::optional<T> value_;
};

// A shared value behind a blocking lock held only to copy the handle in or out; the value
// a `set` replaces is released after the lock.
template <class T>
class SharedSlot {
 public:
  std::shared_ptr<const T> get() {
    std::lock_guard lock(m_);
    return value_;
  }
  void set(std::shared_ptr<const T> value) {
    std::unique_lock lock(m_);
    std::swap(value_, value);
    lock.unlock();
  }

 private:
  std::mutex m_;
  std::shared_ptr<const T> value_;
};

// A value read once and kept until dropped or too old. Readers queue behind a read under
// way and then take what it kept; a drop during a read keeps that read from being kept.
template <class T>
class KeptCopy {
 public:
  using Clock = std::function<std::int64_t()>;
  // The kept value when `fresh` is not asked and it was read at most `max_age_ms` ago by
  // `now_ms`; else what `read` answers, kept from the time the read began. A failed read
  // keeps nothing and leaves the kept value as it was.
  template <class Read>
  vrk::base::Result<std::shared_ptr<const T>> get(const Clock& now_ms, std::int64_t max_age_ms, bool fresh,
                                                  Read&& read) {
    std::lock_guard reading(read_m_);
    const std::int64_t now = now_ms();
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(m_);
      // A clock set back counts as too old.
      if (!fresh && value_ && now >= read_at_ && now - read_at_ <= max_age_ms) return value_;
      generation = generation_;
    }
    VRK_TRY(got, vrk::base::Result<T>(read()));
    auto value = std::make_shared<const T>(std::move(got));
    std::lock_guard lock(m_);
    if (generation == generation_) {
      value_ = value;
      read_at_ = now;
    }
    return value;
  }
  void drop() {
    std::shared_ptr<const T> old;
    std::lock_guard lock(m_);
    ++generation_;
    std::swap(old, value_);
  }

 private:
  std::mutex read_m_;
  std::mutex m_;
  std::shared_ptr<const T> value_;
  std::int64_t read_at_ = 0;
  std::uint64_t generation_ = 0;
};

// The open import file: the name as the page sent it and the file as read.
struct OpenImport {
  std::string name;
  vrk::import::ImportFile file;
};

// Orders with their lookup, built once per read so that each preview only matches its lines:
// the positions in `list.items` under each order's upper-cased reference and its id in
// decimal. A key may name several orders.
struct RecentOrders {
  vrk::store::OrdersListResult list;
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
};

// The open shop: everything that belongs to one opened profile. Built only by
// catalog_open; never copied; members are fixed once built. The bulk run's flags are
// program-wide (`BulkFlags`, an application state), not the shop's.
struct ShopSession {
  StoredProfile profile;  // station defaulted when blank
  std::shared_ptr<vrk::shop::ShopConnector> connector;
  std::shared_ptr<vrk::engine::SharedCatalog> catalog_cache;
  std::filesystem::path thumbs_dir;
  std::shared_ptr<vrk::shop::HttpClient> image_client;
  OnceCell<std::string> thumbnail_type;
  std::optional<std::pair<std::string, std::string>> site_auth;
  // The pending preview.
  PlanSlot plan_slot;
  // The open import file, and the shop's combinations its previews looked up; readers copy
  // the handle, never the rows.
  SharedSlot<OpenImport> import_slot;
  SharedSlot<vrk::import::CombinationSnapshot> import_combinations_cache;
  std::shared_ptr<SharedSales> sales_cache;
  // The orders of the last 90 days as the tracking previews last read them.
  KeptCopy<RecentOrders> recent_orders;
  OnceCell<bool> sales_changes_cell;
  std::atomic<bool> needs_full_sync{false};
  std::atomic<bool> catalog_sync_busy{false};
  std::atomic<bool> sales_sync_busy{false};
};

// A synchronisation's turn once it has come: the shop's busy flag is set while it lasts. On
// `release` (at the latest on the way out), after the run has finished its activity, the
// flag is cleared and the next run queued on the profile's cache is started.
class RunTurn {
public:
  RunTurn(std::atomic<bool>& busy, vrk::base::Turns& turns);
  ~RunTurn() { release(); }
  RunTurn(const RunTurn&) = delete;
  RunTurn& operator=(const RunTurn&) = delete;
  void release();

private:
  std::atomic<bool>* busy_;
  vrk::base::Turns* turns_;
};

// Answers a run that was queued; called once, on a worker thread.
template <class T>
using RunAnswer = std::function<void(vrk::base::Result<T>)>;

// Queues `run` behind the runs holding `turns` and posts it to the task runtime when its turn
// comes; a waiting run holds no worker. The run takes its turn with a RunTurn.
void queue_run(const std::shared_ptr<App>& app, vrk::base::Turns& turns, std::function<void()> run);

// Waiters are served in the order they asked (ticket order).
class FairMutex {
public:
  void lock();
  void unlock();
  // Holders and waiters; lets a caller see that a waiter has queued.
  std::uint64_t queued();

private:
  std::mutex m_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

class Current {
public:
  std::shared_ptr<ShopSession> get();
  // Replaces the open shop; the previous one lives on in the tasks that still hold it.
  void set(std::shared_ptr<ShopSession> session);

private:
  FairMutex lock_;
  std::shared_ptr<ShopSession> session_;
};

// The open shop, or Validation "aucune boutique ouverte".
vrk::base::Result<std::shared_ptr<ShopSession>> current_shop(Current& current);

}  // namespace vrk::app
