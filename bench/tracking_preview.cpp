// The tracking-number import preview: one paste of 400 lines against 20,000 orders of the
// last 90 days on the loopback fake shop, end to end, beside the live read of those orders
// alone (its 40 pages of 500); the difference is the time the preview spends outside them.
// Then the keystrokes after the first, which match against the window kept from it (also
// with 40,000 orders in the window, beside that window's own read), and a picking check,
// which reads its one order by id.
// Run: build/bench/bench-tracking_preview
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "commands/orders/orders.hpp"
#include "measure.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::bench::mean_ms;

constexpr std::size_t recent_count = 20000;
constexpr std::size_t large_count = 40000;
constexpr std::size_t pasted_lines = 400;

struct LiveShop {
  explicit LiveShop(std::size_t n)
      : count(n), fake({"--products", "200", "--orders", std::to_string(n), "--order-days", "60"}) {}
  std::size_t count;
  vrk::testing::FakeShop fake;
  vrk::app::ShopSession shop;
  std::string text;
  double fetch_ms = 0, kept_ms = 0;
};
std::map<std::size_t, LiveShop*> shops;
LiveShop* live = nullptr;  // the one of recent_count orders
double preview_ms = 0, one_ms = 0;
std::uint64_t one_id = 0;
std::string one_text;

vrk::app::TrackingSource read_again() {
  vrk::app::TrackingSource s;
  s.refresh = true;
  return s;
}
vrk::app::TrackingSource one_order(std::uint64_t id) {
  vrk::app::TrackingSource s;
  s.order_id = id;
  return s;
}

void BM_tracking_preview(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // The first keystroke of a dialog, or one after "Actualiser": the window read again.
    auto plan = vrk::app::orders_tracking_preview(live->shop, live->text, 4, {false, true, false}, read_again());
    total += std::chrono::steady_clock::now() - t0;
    if (!plan || plan->read != pasted_lines) {
      state.SkipWithError("the preview failed");
      return;
    }
  }
  preview_ms = mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_fetch_the_orders_alone/" + std::to_string(recent_count));
}

void BM_tracking_preview_next_keystroke(benchmark::State& state) {
  LiveShop* scale = shops.at(static_cast<std::size_t>(state.range(0)));
  if (!vrk::app::orders_tracking_preview(scale->shop, scale->text, 4, {false, true, false}, read_again())) {
    state.SkipWithError("the first preview failed");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = vrk::app::orders_tracking_preview(scale->shop, scale->text, 4, {false, true, false});
    total += std::chrono::steady_clock::now() - t0;
    if (!plan || plan->read != pasted_lines || plan->matched == 0) {
      state.SkipWithError("the preview failed");
      return;
    }
  }
  scale->kept_ms = mean_ms(total, state.iterations());
  state.SetLabel("the window kept; beside BM_fetch_the_orders_alone");
}

void BM_picking_check_of_one_order(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto plan = vrk::app::orders_tracking_preview(live->shop, one_text, 4, {true, true, true}, one_order(one_id));
    total += std::chrono::steady_clock::now() - t0;
    if (!plan || plan->read != 1 || !plan->lines[0].order_id) {
      state.SkipWithError("the check failed");
      return;
    }
  }
  one_ms = mean_ms(total, state.iterations());
}

void BM_fetch_the_orders_alone(benchmark::State& state) {
  LiveShop* scale = shops.at(static_cast<std::size_t>(state.range(0)));
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto list = vrk::app::fetch_recent_orders(scale->shop);
    total += std::chrono::steady_clock::now() - t0;
    if (!list || list->items.size() != scale->count) {
      state.SkipWithError("the live list failed");
      return;
    }
  }
  scale->fetch_ms = mean_ms(total, state.iterations());
}

BENCHMARK(BM_tracking_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_fetch_the_orders_alone)
    ->Arg(recent_count)
    ->Arg(large_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_tracking_preview_next_keystroke)
    ->Arg(recent_count)
    ->Arg(large_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_picking_check_of_one_order)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The shop of `n` orders opened, and its paste: every (n / pasted_lines)th order, by
// reference or by id in turn, with a number and a recipient name.
bool open_shop(LiveShop& l) {
  auto c = vrk::conn_webservice::WebserviceConnector::create(l.fake.url, l.fake.api_key, {});
  if (!c) return false;
  l.shop.profile.station = "Caisse";
  l.shop.connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*c));
  auto orders = vrk::app::fetch_recent_orders(l.shop);
  if (!orders || orders->items.size() != l.count) return false;
  for (std::size_t i = 0; i < pasted_lines; ++i) {
    const auto& o = orders->items[i * (l.count / pasted_lines)];
    char number[16];
    std::snprintf(number, sizeof number, "6A%011llu", static_cast<unsigned long long>(o.id));
    l.text += (i % 2 ? std::to_string(o.id) : o.reference) + "\t" + number + "\t" + o.firstname + " " +
              o.lastname + "\n";
  }
  if (&l == live) {
    one_id = orders->items.back().id;
    one_text = std::to_string(one_id) + "\t6A00000000001";
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LiveShop usual(recent_count), large(large_count);
  live = &usual;
  shops = {{recent_count, &usual}, {large_count, &large}};
  if (!open_shop(usual) || !open_shop(large)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "tracking preview of %zu lines over %zu orders: %.1f ms; the orders' read alone %.1f ms; "
      "outside the page requests %.1f ms\n",
      pasted_lines, recent_count, preview_ms, usual.fetch_ms, preview_ms - usual.fetch_ms);
  for (const auto* l : {&usual, &large})
    std::printf("next keystroke over %zu orders (the window kept): %.1f ms; "
                "its floor, the window's plain read: %.1f ms\n",
                l->count, l->kept_ms, l->fetch_ms);
  std::printf("picking check of one order read by id: %.1f ms\n", one_ms);
  return 0;
}
