// Order documents against the loopback fake shop: `orders_pdf` writing 500 invoices as one
// grouped PDF handed to a do-nothing viewer, and exporting the 2,000 invoices of a period one
// file each, first into an empty folder, then over the files of the export before; beside
// each, curl fetching the same answer of the shop.
// Run: build/bench/bench-orders_pdf
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "measure.hpp"
#include "orders/documents.hpp"
#include "platform/downloads.hpp"
#include "temp_folder.hpp"
#include "vrk/conn_webservice/connector.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

namespace fs = std::filesystem;
using vrk::bench::mean_ms;

constexpr std::size_t grouped_count = 500;
// Of this many generated orders, 2,000 have an invoice.
constexpr const char* order_count = "2753";
constexpr const char* period_from = "2000-01-01";
constexpr const char* period_to = "2099-12-31";

struct Bench {
  vrk::bench::TempFolder folder;
  vrk::testing::FakeShop fake{{"--products", "200", "--orders", order_count, "--order-days", "60"}};
  vrk::app::AppHandle app;
  vrk::app::ShopSession shop;
  std::vector<std::uint64_t> invoiced;
  std::unique_ptr<vrk::bench::CurlFloor> curl_grouped, curl_export;
};
Bench* bench = nullptr;

vrk::app::PdfRequest grouped_request() {
  return {std::vector<std::uint64_t>(bench->invoiced.begin(), bench->invoiced.begin() + grouped_count),
          "invoice", "open", std::nullopt, std::nullopt};
}

void BM_orders_pdf_grouped(benchmark::State& state) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto r = vrk::app::orders_pdf(*bench->app, bench->shop, grouped_request());
    if (!r || !r->path) {
      state.SkipWithError(r ? "nothing written" : r.error().text().c_str());
      return;
    }
    bytes = fs::file_size(*r->path);
    fs::remove(*r->path);  // every run writes a first file of its second
  }
  state.SetLabel("floor: BM_curl_grouped");
  state.counters["pdf_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}

// `again`: each run replaces the files of the run before, as a second export of the period
// does; else each run is the period's first export (the folder goes between runs, untimed).
void time_export(benchmark::State& state, bool again) {
  std::uint64_t files = 0;
  for (auto _ : state) {
    auto r =
        vrk::app::orders_pdf(*bench->app, bench->shop, {{}, "invoice", "export", period_from, period_to});
    if (!r || !r->path) {
      state.SkipWithError(r ? "nothing written" : r.error().text().c_str());
      return;
    }
    files = r->files;
    if (!again) {
      state.PauseTiming();
      fs::remove_all(*r->path);
      state.ResumeTiming();
    }
  }
  state.SetLabel("floor: BM_curl_export");
  state.counters["documents"] = static_cast<double>(files);
  state.counters["documents/s"] = benchmark::Counter(
      static_cast<double>(files) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}
void BM_orders_pdf_export(benchmark::State& state) {
  time_export(state, false);
}
void BM_orders_pdf_export_again(benchmark::State& state) {
  time_export(state, true);
}

void BM_curl_grouped(benchmark::State& state) {
  bench->curl_grouped->time(state);
}
void BM_curl_export(benchmark::State& state) {
  bench->curl_export->time(state);
}

BENCHMARK(BM_orders_pdf_grouped)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_curl_grouped)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_orders_pdf_export)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_orders_pdf_export_again)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK(BM_curl_export)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Bench b;
  bench = &b;
  // A home of its own: Downloads, the data folder and a PDF viewer that does nothing.
  const fs::path root = b.folder.file("home");
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  write(root / "share/applications/kvr-bench-pdf.desktop",
        "[Desktop Entry]\nType=Application\nName=PDF\nNoDisplay=true\nMimeType=application/pdf;\nExec=true "
        "%f\n");
  write(root / "config/mimeapps.list", "[Default Applications]\napplication/pdf=kvr-bench-pdf.desktop\n");
  const fs::path data = root / "data";
  b.app = std::make_shared<vrk::app::App>([](std::function<void()> fn) { fn(); },
                                          [data]() -> vrk::base::Result<fs::path> { return data; });
  b.app->manage(std::make_shared<vrk::app::FileReveal>(vrk::app::FileReveal{[](const fs::path&) {}}));

  auto c = vrk::conn_webservice::WebserviceConnector::create(b.fake.url, b.fake.api_key, {});
  if (!c) return 1;
  for (std::uint64_t after = 0;;) {
    auto page = (*c)->get_orders(after, 500, 0);
    if (!page) return 1;
    for (const auto& o : page->items)
      if (o.has_invoice) b.invoiced.push_back(o.id);
    if (!page->has_more || !page->next_after_id) break;
    after = *page->next_after_id;
  }
  if (b.invoiced.size() < grouped_count) return 1;
  const auto grouped = grouped_request();
  auto grouped_address = (*c)->resolve_base_path(
      "vrk_order_pdf?" + vrk::shop::order_pdf_query({grouped.ids, "invoice", false, std::nullopt}));
  auto export_address = (*c)->resolve_base_path(
      "vrk_order_pdf?" +
      vrk::shop::order_pdf_query({{}, "invoice", true, std::pair{period_from, period_to}}));
  if (!grouped_address || !export_address) return 1;
  const std::vector key{vrk::bench::CurlFloor::user(b.fake.api_key)};
  b.curl_grouped = std::make_unique<vrk::bench::CurlFloor>(key, std::vector{*grouped_address});
  b.curl_export = std::make_unique<vrk::bench::CurlFloor>(key, std::vector{*export_address});
  b.shop.connector = std::shared_ptr<vrk::shop::ShopConnector>(std::move(*c));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  b.app->shutdown();
  return 0;
}
