// The product import plan: 200,000 rows against 50,000 cached products, 150,000
// combinations and 2,000 categories (updates of prices, stock and categories by name,
// creations, combination rows), keeping the rows a preview shows, then every row. Floor:
// one pass over the rows reading each mapped cell.
// Run: build/bench/bench-import_plan
#include <benchmark/benchmark.h>

#include <string>

#include "measure.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/plan.hpp"

namespace {

using vrk::base::Decimal;
using namespace vrk::import;

// 200,000 rows fall into four equal shares through i % 4: two of product rows, one of combination
// rows, one of creations, so 50,000 rows per share. Keep the counts of products and combinations
// multiples of 4, so that taking i modulo either of them leaves a row's share unchanged.
constexpr std::size_t rows = 200'000;
constexpr std::size_t products = 50'000;
constexpr std::size_t combinations = 150'000;
// Must stay a multiple of the 40 "Rayon" parents. Only then does a family number k sit under Rayon
// k % 40 both in the file's paths and in the context's tree.
constexpr std::size_t categories = 2'000;

const std::vector<std::string> headers = {"Référence",        "Nom",      "Prix TTC", "Stock", "Catégories",
                                          "Référence parent", "Attributs"};
const Options& options() {
  // The fields follow the CSV's columns from left to right. BM_ReadMappedCells relies on this when
  // it uses an index into the mapping as a column number.
  static const Options o{{Field::Reference, Field::Name, Field::PriceTtc, Field::Quantity, Field::Categories,
                          Field::ParentReference, Field::Attributes},
                         MatchKey::Reference,
                         true};
  return o;
}

const ImportFile& file() {
  // Built on the first call and kept for the process. Callers take the reference before their
  // timed loop, so writing and reading the CSV is not measured.
  static const ImportFile f = [] {
    std::string csv = "Référence;Nom;Prix TTC;Stock;Catégories;Référence parent;Attributs\n";
    csv.reserve(rows * 80);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::string n = std::to_string(i);
      // Row 2,045 gives "Rayon 5 > Famille 45", and the tree in context() has Famille 45 under
      // Rayon 45 % 40 = 5, so the path resolves level by level.
      const std::string category =
          "Rayon " + std::to_string(i % 40) + " > Famille " + std::to_string(i % categories);
      switch (i % 4) {
        case 0:  // a product
        case 1:
          // The second number is i / products, from 0 to 3, while the context's references end in
          // the product's index modulo 4. Row 50,001 gives REF-1-1, which the context holds; row 1
          // gives REF-1-0, which it does not.
          csv += "REF-" + std::to_string(i % products) + "-" + std::to_string(i / products) +
                 ";Écrou hexagonal " + n + ";" + std::to_string(10 + i % 90) + ",90;" +
                 std::to_string(i % 500) + ";" + category + ";;\n";
          break;
        case 2:  // a combination
          // Combination rows carry a stock and nothing else beside the reference. From row 150,002
          // on the references come round again: that row names COMB-2, as row 2 did.
          csv += "COMB-" + std::to_string(i % combinations) + ";;;" + std::to_string(i % 70) + ";;;\n";
          break;
        default:  // nothing matches: a creation
          csv += "NEW-" + n + ";Vis inox " + n + ";12,50;5;" + category + ";;\n";
          break;
      }
    }
    auto read = read_import_file("bench.csv", csv);
    return std::move(*read);
  }();
  return f;
}

const ImportContext& context() {
  static const ImportContext c = [] {
    ImportContext ctx;
    ctx.products.reserve(products);
    for (std::size_t i = 0; i < products; ++i) {
      ProductLookup p;
      p.id = i + 1;
      p.reference = "REF-" + std::to_string(i) + "-" + std::to_string(i % 4);
      p.ean13 = std::to_string(3'760'000'000'000 + i);
      p.name = "Produit " + std::to_string(i);
      // Category ids run from 3 to 2,002, the ids the families get in the tree below. The two can
      // coincide: product 0 gets 3 twice.
      p.category_ids = {i % categories + 3, (i * 7) % categories + 3};
      p.default_category_id = i % categories + 3;
      // With the 20 % tax this comes to 19.99, while the file's product rows go from 10,90 to
      // 99,90, so no matched row repeats the stored price.
      p.price = *Decimal::parse("16.658333");
      p.tax_rate = Decimal::from_int(20);
      p.weight = *Decimal::parse("0.250");
      p.quantity = static_cast<std::int64_t>(i % 100);
      p.active = true;
      ctx.products.push_back(std::move(p));
    }
    auto snapshot = std::make_shared<CombinationSnapshot>();
    snapshot->combinations.reserve(combinations);
    for (std::size_t i = 0; i < combinations; ++i) {
      CombinationLookup cl;
      cl.id = i + 1;
      // Each product gets three combinations: indexes 0, 50,000 and 100,000 all belong to product
      // 1.
      cl.product_id = i % products + 1;
      cl.reference = "COMB-" + std::to_string(i);
      // The two ranges, 1 to 10 and 20 to 26, never overlap. The second attribute tells a
      // product's combinations apart: for product 1 the pairs are {1, 20}, {1, 26} and {1, 25}.
      cl.attribute_ids = {i % 10 + 1, i % 7 + 20};
      cl.quantity = static_cast<std::int64_t>(i % 30);
      snapshot->combinations.push_back(std::move(cl));
    }
    ctx.combinations = snapshot;
    std::vector<CategoryNode> tree{{2, "Accueil", 1, true}};
    // Parent ids start at 1,000,000 to stay clear of the family ids, which begin at 3.
    for (std::size_t r = 0; r < 40; ++r)
      tree.push_back({1'000'000 + r, "Rayon " + std::to_string(r), 2, false});
    for (std::size_t i = 0; i < categories; ++i)
      tree.push_back({i + 3, "Famille " + std::to_string(i), 1'000'000 + i % 40, false});
    ctx.categories = build_category_index(std::move(tree));
    ctx.default_tax_rate = Decimal::from_int(20);
    return ctx;
  }();
  return c;
}

// As the preview plans: the texts of the 3,000 rows it can show; then every row's.
void plan_rows(benchmark::State& state, std::size_t kept_others) {
  const auto& f = file();
  const auto& ctx = context();
  std::size_t planned = 0;
  // One plan untimed first: the floor reads memory already touched, and this machine's
  // first touch of freed memory would otherwise weigh on the first timed plans.
  benchmark::DoNotOptimize(build_product_plan(f, options(), ctx, kept_others).counts);
  for (auto _ : state) {
    auto plan = build_product_plan(f, options(), ctx, kept_others);
    // Adds up the five outcomes of the last plan, to be shown as the rows counter.
    planned = plan.counts.update + plan.counts.create + plan.counts.unchanged + plan.counts.missing +
              plan.counts.error;
    benchmark::DoNotOptimize(plan);
  }
  state.counters["rows"] = static_cast<double>(planned);
  state.counters["peak_rss_MB"] = vrk::bench::peak_mb();
  state.SetLabel("floor: BM_ReadMappedCells");
}
void BM_ImportPlan(benchmark::State& state) {
  plan_rows(state, 3000);
}
void BM_ImportPlanEveryRow(benchmark::State& state) {
  // The largest possible limit, so no row's texts are left out because of the cap.
  plan_rows(state, SIZE_MAX);
}

void BM_ReadMappedCells(benchmark::State& state) {
  const auto& f = file();
  for (auto _ : state) {
    // The sum of trimmed lengths gives the reads a result that the compiler cannot discard.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < f.rows.size(); ++i) {
      const auto row = f.rows[i];
      for (std::size_t c = 0; c < options().mapping.size(); ++c)
        bytes += vrk::base::trim_unicode_space(row[c]).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_ImportPlan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImportPlanEveryRow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadMappedCells)->Unit(benchmark::kMillisecond);

}  // namespace

// The library's own main has no place for a set-up step, which is why the file, options and
// context are built on first use inside their functions.
BENCHMARK_MAIN();
