// import_preview through the dispatcher: a file of 200,000 rows (50,000 price and stock
// updates, 100,000 new products with a category, 50,000 new combinations under their
// parents) against a cache of 50,000 generated products, the shop's combinations already
// kept from a first preview. Time, answer size and peak memory; floor: build_product_plan
// alone on the same file and the same inputs, keeping the rows the preview can show.
// Run: build/bench/bench-import_preview
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dispatched_session.hpp"
#include "generated_catalog.hpp"
#include "import/product_preview.hpp"
#include "measure.hpp"
#include "profiles/portable.hpp"
#include "vrk/store/grid.hpp"

namespace {

using vrk::app::Json;

// Serves twice, as the size of the generated catalogue and as the number of update rows, so every
// update row names a product the cache holds.
constexpr std::uint64_t products = 50000;
constexpr std::uint64_t creations = 100000;
// Must not exceed products: each row takes the product of the same id as its parent, and ids above
// that count are not in the catalogue.
constexpr std::uint64_t new_combinations = 50000;

// One name for each CSV column, in the header's order. BM_build_product_plan lists the same seven
// fields as enum values; change both together or the floor no longer plans the same work.
const Json mapping = {"reference",       "name",      "price", "quantity", "categories",
                      "parentReference", "attributes"};

// Created by set_up before any benchmark runs, and released by main once they are done. The
// benchmarks use it without testing the pointer.
std::unique_ptr<vrk::bench::DispatchedSession> env;

// Writes three blocks one after the other, each row with seven cells. Product 1 gives its
// reference, an empty name, 11,90 and a stock of 1; the first creation is NEW-0 with category 2;
// the first combination is DECL-1 with a stock of 3, its parent's reference and two attributes.
std::string import_csv() {
  std::string csv = "Référence;Nom;Prix HT;Stock;Catégories;Référence parent;Attributs\n";
  csv.reserve((products + creations + new_combinations) * 60);
  for (std::uint64_t id = 1; id <= products; ++id)
    csv += vrk::bench::generated_product(id).reference + ";;" + std::to_string(10 + id % 90) + ",90;" +
           std::to_string(id % 500) + ";;;\n";
  for (std::uint64_t i = 0; i < creations; ++i)
    csv += "NEW-" + std::to_string(i) + ";Vis inox " + std::to_string(i) + ";12,50;5;" +
           std::to_string(2 + i % 5000) + ";;\n";
  for (std::uint64_t id = 1; id <= new_combinations; ++id)
    csv += "DECL-" + std::to_string(id) + ";;;3;;" + vrk::bench::generated_product(id).reference +
           ";Taille: S | Couleur: Rouge\n";
  return csv;
}

// Shared by the first preview in set_up and the timed ones, so both ask for exactly the same plan.
Json preview_args() {
  return {{"options", {{"mapping", mapping}, {"key", "reference"}, {"create", true}}}};
}

// The order matters: the catalogue is written while the session opens, the file is opened in that
// session, and only then can a preview run. The benchmarks look at env->error before anything else
// and report it as a skip.
void set_up() {
  env = std::make_unique<vrk::bench::DispatchedSession>();
  env->open([](const std::filesystem::path& cache_dir, const std::string& id) {
    vrk::bench::write_generated_catalog(cache_dir / (id + ".db"), products);
  });
  if (!env->error.empty()) return;
  const std::string csv = import_csv();
  // The command's arguments are JSON, so the CSV's bytes travel as base64 text.
  if (!env->step("import_open",
                 {{"name", "banc.csv"},
                  {"data", vrk::app::base64_encode(
                               std::span(reinterpret_cast<const unsigned char*>(csv.data()), csv.size()))}}))
    return;
  // The first preview fetches the shop's combinations; the timed ones reuse them.
  env->step("import_preview", preview_args());
}

void BM_import_preview(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  std::size_t bytes = 0;
  // The process's CPU time, every thread's: on a loaded machine it says more than the clock.
  const std::clock_t cpu_start = std::clock();
  for (auto _ : state) {
    auto answer = env->call("import_preview", preview_args());
    // The answer is a pair: whether the command succeeded, then its text, of which a failure shows
    // the first 200 characters.
    if (!answer.first) return state.SkipWithError(answer.second.substr(0, 200).c_str());
    bytes = answer.second.size();
    benchmark::DoNotOptimize(answer);
  }
  // Clock ticks become seconds, then milliseconds, then a mean per preview: 6 s of CPU over the 3
  // iterations would show as 2,000.
  state.counters["process_cpu_ms"] = 1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC /
                                     static_cast<double>(state.iterations());
  state.SetLabel("floor: BM_build_product_plan");
  state.counters["answer_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
}
BENCHMARK(BM_import_preview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Takes the opened file and the kept combinations from the session, and rebuilds the other inputs
// from the cache before the loop, so only the planning is timed.
void BM_build_product_plan(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  auto shop = env->session();
  const auto open = shop->import_slot.get();
  vrk::import::ImportContext context;
  {
    // Held while the categories and products are read from the cache, and released at the end of
    // this block, so the timed plans run without it.
    std::lock_guard lock(shop->catalog_cache->lock);
    auto& cache = shop->catalog_cache->cache;
    auto tree = vrk::store::category_tree_counts(cache, {});
    auto ids = vrk::store::all_product_ids(cache);
    if (!tree || !ids) return state.SkipWithError("cache");
    auto rows = vrk::store::selected_products(cache, *ids);
    if (!rows) return state.SkipWithError("cache");
    std::vector<vrk::import::CategoryNode> nodes;
    for (const auto& c : *tree) nodes.push_back({c.id, c.name, c.parent_id, c.is_root});
    context.categories = vrk::import::build_category_index(std::move(nodes));
    context.products = vrk::app::product_lookups(std::move(*rows));
  }
  // Worked out from the products, so it has to come after they are filled in above.
  context.default_tax_rate = vrk::app::default_tax_rate(context.products);
  // Filled by the first preview in set_up; this benchmark does not fetch the combinations itself.
  context.combinations = shop->import_combinations_cache.get();
  vrk::import::Options options;
  options.mapping = {vrk::import::Field::Reference,  vrk::import::Field::Name,
                     vrk::import::Field::Price,      vrk::import::Field::Quantity,
                     vrk::import::Field::Categories, vrk::import::Field::ParentReference,
                     vrk::import::Field::Attributes};
  options.create = true;
  std::uint64_t planned = 0;
  for (auto _ : state) {
    auto plan = vrk::import::build_product_plan(open->file, options, context, vrk::app::kPreviewRows);
    // Counts updates and creations only; unchanged, missing and faulty rows are left out of the
    // sent counter.
    planned = plan.counts.update + plan.counts.create;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["sent"] = static_cast<double>(planned);
}
BENCHMARK(BM_build_product_plan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops on a mistyped option before set_up spends time on the catalogue and the file.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  set_up();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Ends the session here, while main is still running, instead of leaving it to the destruction
  // of globals at exit.
  env.reset();
  return 0;
}
