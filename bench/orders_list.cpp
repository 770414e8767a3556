// The order lists: `orders_list` from a sales cache of 200,000 orders for the whole
// history (the four reads and the answer's JSON, with its size), and `fetch_recent_orders`
// over 20,000 recent orders of the loopback fake shop (40 pages of 500) beside curl
// fetching the same 40 pages.
// Run: build/bench/bench-orders_list
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands/orders/orders.hpp"
#include "measure.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/shop/fake_connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::bench::mean_ms;

constexpr std::uint64_t cached_count = 200000;
constexpr std::size_t recent_count = 20000;

// A session on a sales cache filled as a copy leaves it; its module offers the feed.
struct CachedShop {
  vrk::bench::TempFolder folder;
  vrk::app::ShopSession shop;

  CachedShop() {
    auto fake = std::make_shared<vrk::shop::FakeConnector>();
    fake->meta = [] {
      vrk::records::ShopMeta meta;
      meta.capabilities = {"sales.changes"};
      return vrk::base::Result<vrk::records::ShopMeta>(meta);
    };
    shop.connector = fake;
    shop.profile.station = "Caisse";
    auto cache = vrk::store::open_sales_cache(folder.file("bench-sales.db"));
    if (!cache) std::abort();
    std::vector<vrk::records::OrderState> states;
    for (std::uint64_t id = 1; id <= 9; ++id)
      states.push_back({id, "Statut " + std::to_string(id), "#4169E1", id > 1, id >= 4 && id <= 6, id == 5,
                        true, id >= 5 && id <= 7});
    const std::vector<vrk::records::NamedRef> carriers = {
        {1, "Retrait"}, {2, "Colissimo"}, {3, "Chronopost"}};
    bool ok = static_cast<bool>(vrk::store::store_sales_lists(*cache, states, carriers, {}));
    std::vector<vrk::records::OrderRow> page;
    for (std::uint64_t id = 1; ok && id <= cached_count; ++id) {
      vrk::records::OrderRow o;
      o.id = id;
      o.reference = "R" + std::to_string(1000000 + id * 7919 % 900000);
      o.customer_id = id % 30000 + 1;
      char date[24];
      std::snprintf(date, sizeof date, "%04llu-%02llu-%02llu 10:%02llu:00",
                    static_cast<unsigned long long>(2021 + id * 5 / cached_count),
                    static_cast<unsigned long long>(id / 2000 % 12 + 1),
                    static_cast<unsigned long long>(id / 70 % 28 + 1),
                    static_cast<unsigned long long>(id % 60));
      o.date = date;
      o.state_id = id % 9 + 1;
      o.total_paid = std::to_string(id % 500) + ".900000";
      o.payment = "Carte bancaire";
      o.carrier_id = id % 3 + 1;
      o.firstname = "Hélène";
      o.lastname = "Lefèvre";
      o.email = "client" + std::to_string(o.customer_id) + "@exemple.test";
      o.country = "France";
      o.tracking = o.state_id >= 4 ? "6A" + std::to_string(10000000000 + id) : "";
      o.items = static_cast<std::int64_t>(id % 4 + 1);
      o.has_invoice = true;
      if (id % 50 == 0) o.locked_by = "Entrepôt";
      page.push_back(std::move(o));
      if (page.size() == 2000) {
        ok = static_cast<bool>(vrk::store::upsert_orders(*cache, page));
        page.clear();
      }
    }
    ok = ok && vrk::store::sales_state_set(*cache, "cursor", "1") &&
         vrk::store::sales_state_set(*cache, "synced_at", "1765000000");
    if (!ok) std::abort();
    shop.sales_cache = std::make_shared<vrk::app::SharedSales>(std::move(*cache));
  }
};

void BM_orders_list_cached(benchmark::State& state) {
  static CachedShop cached;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto list = vrk::app::orders_list(cached.shop, std::nullopt);
    if (!list || list->items.size() != cached_count || !list->cached_at) {
      state.SkipWithError("the cached list failed");
      return;
    }
    const std::string answer = vrk::base::write_json(*list);
    bytes = answer.size();
    benchmark::DoNotOptimize(answer.data());
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["orders/s"] =
      benchmark::Counter(static_cast<double>(cached_count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}
BENCHMARK(BM_orders_list_cached)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

struct LiveShop {
  vrk::testing::FakeShop fake{
      {"--products", "200", "--orders", std::to_string(recent_count), "--order-days", "60"}};
  vrk::app::ShopSession shop;
  std::unique_ptr<vrk::bench::CurlFloor> curl;
};
LiveShop* live = nullptr;
double fetch_ms = 0, curl_ms = 0;

void BM_fetch_recent_orders(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto list = vrk::app::fetch_recent_orders(live->shop);
    total += std::chrono::steady_clock::now() - t0;
    if (!list || list->items.size() != recent_count) {
      state.SkipWithError("the live list failed");
      return;
    }
  }
  fetch_ms = mean_ms(total, state.iterations());
  state.SetLabel("floor: BM_curl_same_pages");
  state.counters["orders/s"] =
      benchmark::Counter(static_cast<double>(recent_count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_curl_same_pages(benchmark::State& state) {
  curl_ms = live->curl->time(state);
}

BENCHMARK(BM_fetch_recent_orders)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_same_pages)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LiveShop l;
  live = &l;
  auto c = vrk::conn_webservice::WebserviceConnector::create(l.fake.url, l.fake.api_key, {});
  if (!c) return 1;
  l.shop.profile.station = "Caisse";
  // The addresses of the pages the live list reads, found by walking them once.
  std::vector<std::string> urls;
  std::uint64_t after = 0;
  for (;;) {
    auto page = (*c)->get_orders(after, 500, 90);
    if (!page) return 1;
    auto address = (*c)->resolve_base_path("vrk_orders?after_id=" + std::to_string(after) + "&limit=500&days=90");
    if (!address) return 1;
    urls.push_back(*address);
    if (!page->has_more || !page->next_after_id) break;
    after = *page->next_after_id;
  }
  l.curl =
      std::make_unique<vrk::bench::CurlFloor>(std::vector{vrk::bench::CurlFloor::user(l.fake.api_key)}, urls);
  l.shop.connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*c));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("fetch_recent_orders of %zu orders: %.1f ms; curl of the same pages %.1f ms; ratio %.2f\n",
              recent_count, fetch_ms, curl_ms, curl_ms > 0 ? fetch_ms / curl_ms : 0.0);
  return 0;
}
