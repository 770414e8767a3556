// The tracking-number import preview: one paste of 400 lines against 20,000 orders of the
// last 90 days on the loopback fake shop, end to end, beside the live read of those orders
// alone (its 40 pages of 500); the difference is the time the preview spends outside them.
// Then the keystrokes after the first, which match against the window kept from it (also
// with 40,000 orders in the window, beside that window's own read), and a picking check,
// which reads its one order by id. Floors: curl fetching the same pages; the pasted lines
// cut and looked up in hash maps of the window made beforehand; the check's two requests
// by an HTTP client kept open.
// Run: build/bench/bench-tracking_preview
#include <benchmark/benchmark.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "measure.hpp"
#include "orders/orders.hpp"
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
  std::vector<std::string> urls;  // the pages the live read fetches
  std::unique_ptr<vrk::bench::CurlFloor> curl;
  std::unordered_map<std::string, std::size_t> by_reference, by_id;  // the window's keys
};
std::map<std::size_t, LiveShop*> shops;
LiveShop* live = nullptr;  // the one of recent_count orders
double preview_ms = 0, one_ms = 0;
std::uint64_t one_id = 0;
std::string one_text;
std::vector<std::string> one_paths;  // the check's requests, host left out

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
  state.SetLabel("the window kept; beside BM_fetch_the_orders_alone; floor: BM_plain_match/" +
                 std::to_string(scale->count));
}

// Each pasted line cut at its tabs, its designation looked up by reference or by id.
void BM_plain_match(benchmark::State& state) {
  LiveShop* scale = shops.at(static_cast<std::size_t>(state.range(0)));
  std::size_t matched = 0;
  for (auto _ : state) {
    matched = 0;
    std::string_view rest = scale->text;
    while (!rest.empty()) {
      const std::size_t end = std::min(rest.find('\n'), rest.size());
      const std::string_view line = rest.substr(0, end);
      rest.remove_prefix(std::min(end + 1, rest.size()));
      const std::size_t tab = line.find('\t');
      const std::string key(line.substr(0, tab));
      const std::string_view number = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
      benchmark::DoNotOptimize(number.data());
      matched += scale->by_reference.contains(key) || scale->by_id.contains(key);
    }
  }
  if (matched != pasted_lines) state.SkipWithError("not every line matched");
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
  state.SetLabel("floor: BM_client_same_requests");
}

// The check's two requests on one connection kept open.
void BM_client_same_requests(benchmark::State& state) {
  httplib::Client client(live->fake.url);
  client.enable_server_certificate_verification(false);
  client.set_basic_auth(live->fake.api_key, "");
  client.set_keep_alive(true);
  for (auto _ : state)
    for (const auto& path : one_paths) {
      auto r = client.Get(path);
      if (!r || r->status != 200) return state.SkipWithError("the request failed");
      benchmark::DoNotOptimize(r->body.data());
    }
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
  state.SetLabel("floor: BM_curl_same_pages/" + std::to_string(scale->count));
}

void BM_curl_same_pages(benchmark::State& state) {
  shops.at(static_cast<std::size_t>(state.range(0)))->curl->time(state);
}

BENCHMARK(BM_tracking_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_fetch_the_orders_alone)
    ->Arg(recent_count)
    ->Arg(large_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);
BENCHMARK(BM_curl_same_pages)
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
BENCHMARK(BM_plain_match)
    ->Arg(recent_count)
    ->Arg(large_count)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1);
BENCHMARK(BM_picking_check_of_one_order)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);
BENCHMARK(BM_client_same_requests)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

// The shop of `n` orders opened, and its paste: every (n / pasted_lines)th order, by
// reference or by id in turn, with a number and a recipient name.
bool open_shop(LiveShop& l) {
  auto c = vrk::conn_webservice::WebserviceConnector::create(l.fake.url, l.fake.api_key, {});
  if (!c) return false;
  l.shop.profile.station = "Caisse";
  l.shop.connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*c));
  auto orders = vrk::app::fetch_recent_orders(l.shop);
  if (!orders || orders->items.size() != l.count) return false;
  // The pages as the live read asks them, 500 orders of the last 90 days each.
  const auto& ws = static_cast<const vrk::conn_webservice::WebserviceConnector&>(*l.shop.connector);
  for (std::uint64_t after = 0;;) {
    l.urls.push_back(
        ws.resolve_base_path("vrk_orders?after_id=" + std::to_string(after) + "&limit=500&days=90").value());
    auto page = ws.get_orders(after, 500, 90);
    if (!page) return false;
    if (!page->has_more || !page->next_after_id || *page->next_after_id <= after) break;
    after = *page->next_after_id;
  }
  l.curl = std::make_unique<vrk::bench::CurlFloor>(std::vector{vrk::bench::CurlFloor::user(l.fake.api_key)},
                                                   l.urls);
  for (std::size_t i = 0; i < orders->items.size(); ++i) {
    l.by_reference.emplace(orders->items[i].reference, i);
    l.by_id.emplace(std::to_string(orders->items[i].id), i);
  }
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
    for (const std::string& resource :
         {std::string("vrk_orders?after_id=0&limit=1&days=90"), "vrk_orders?ids=" + std::to_string(one_id)}) {
      const std::string url = ws.resolve_base_path(resource).value();
      one_paths.push_back(url.substr(url.find('/', url.find("//") + 2)));
    }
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
