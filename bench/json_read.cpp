// Reading one catalog page of 2,000 product rows from its text, beside nlohmann's own parse
// of the same bytes. Run: build/bench/bench-json_read
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vrk/base/record.hpp"

namespace {

using vrk::base::Decimal;

// Compares three ways of reading one generated JSON page: text to typed records in one call, text
// to a parsed value and then to records, and nlohmann's parse with no records at all. The Members
// specializations tie JSON keys to struct fields, which lets read_record fill a ProductPage and
// its rows. The three benchmarks read the same text from page(), so their bytes per second compare
// directly.
struct ProductRow {
  std::uint64_t id = 0;
  std::string reference, name;
  std::uint64_t category_id = 0;
  std::string category;
  Decimal price, wholesale_price, tax_rate;
  std::int64_t quantity = 0;
  std::string ean13;
  Decimal weight;
  bool active = false;
  std::string date_upd;
  std::uint64_t image_id = 0;
  std::vector<std::uint64_t> category_ids;
};

struct ProductPage {
  std::vector<ProductRow> items;
  std::optional<std::uint64_t> next_after_id;
  std::optional<bool> has_more;
  std::optional<std::vector<std::uint64_t>> missing_ids;
};

}  // namespace

// A specialization must be declared in a namespace that encloses the primary template, so the
// anonymous namespace is closed above and reopened below. It also has to precede the first use of
// read_record on these types. A key here must match the spelling written by product_page_text.
template <>
struct vrk::base::Members<ProductRow> {
  static constexpr std::string_view name = "ProductRow";
  static constexpr auto list = std::tuple{
      member("id", &ProductRow::id), member("reference", &ProductRow::reference),
      member("name", &ProductRow::name), member("categoryId", &ProductRow::category_id),
      member("category", &ProductRow::category), member("price", &ProductRow::price),
      member("wholesalePrice", &ProductRow::wholesale_price), member("taxRate", &ProductRow::tax_rate),
      member("quantity", &ProductRow::quantity), member("ean13", &ProductRow::ean13),
      member("weight", &ProductRow::weight), member("active", &ProductRow::active),
      member("dateUpd", &ProductRow::date_upd), member("imageId", &ProductRow::image_id, Default),
      member("categoryIds", &ProductRow::category_ids, Default)};
};

template <>
struct vrk::base::Members<ProductPage> {
  static constexpr std::string_view name = "ProductPage";
  // The generated page has no missingIds key, so each read also covers an absent Optional member.
  static constexpr auto list = std::tuple{
      member("items", &ProductPage::items), member("nextAfterId", &ProductPage::next_after_id, Optional),
      member("hasMore", &ProductPage::has_more, Optional),
      member("missingIds", &ProductPage::missing_ids, Optional)};
};

namespace {

std::string product_page_text() {
  std::string t = "{\"items\":[";
  for (int i = 1; i <= 2000; ++i) {
    const std::string n = std::to_string(i);
    if (i > 1) t += ',';
    // Row 42 gets categoryId 4 (42 % 40 + 2), price "42.90", quantity 6 (42 % 31 - 5) and imageId
    // 126. Quantities run from -5 to 25, so negative numbers are read too. The ean13 is 3760 plus
    // the number padded to nine digits, 3760000000042, always 13 long; the padding would underflow
    // for a number of more than nine digits. The nested extra object has no entry in Members, so
    // it is input the record has no field for.
    t += "{\"id\":" + n + ",\"reference\":\"REF-" + n + "\",\"name\":\"Écrou hexagonal M" + n +
         " inox A2\",\"categoryId\":" + std::to_string(i % 40 + 2) + ",\"category\":\"Visserie\",\"price\":\"" +
         std::to_string(i % 97) + ".90\",\"wholesalePrice\":\"" + std::to_string(i % 53) +
         ".125000\",\"taxRate\":\"20.000\",\"quantity\":" + std::to_string(i % 31 - 5) +
         ",\"ean13\":\"3760" + std::string(9 - n.size(), '0') + n +
         "\",\"weight\":\"0.250000\",\"active\":true,\"dateUpd\":\"2026-11-02 14:3" + std::to_string(i % 10) +
         ":00\",\"imageId\":" + std::to_string(i * 3) + ",\"categoryIds\":[2," + std::to_string(i % 40 + 2) +
         "],\"extra\":{\"unused\":[1,2,3]}}";
  }
  t += "],\"nextAfterId\":2000,\"hasMore\":true}";
  return t;
}

// The static is built on the first call and then shared, so later calls return the same string
// without rebuilding it.
const std::string& page() {
  static const std::string text = product_page_text();
  return text;
}

void BM_RecordFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vrk::base::read_record<ProductPage>(page());
    if (!r || r->items.size() != 2000) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
  state.SetLabel("floor: BM_NlohmannParse");
}

// Unlike BM_RecordFromText, this builds a complete JSON value first and fills the record from it
// in a second step, so the gap between the two shows what the intermediate value costs.
void BM_RecordFromValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = vrk::base::parse_json_value_body(page());
    auto r = vrk::base::read_record<ProductPage>(*v);
    if (!r) state.SkipWithError("reading failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
  state.SetLabel("floor: BM_NlohmannParse");
}

// parse throws on malformed text, so there is no result to check. The value is destroyed at the
// end of each pass, which puts freeing it inside the timing.
void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}

}  // namespace

BENCHMARK(BM_RecordFromText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordFromValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
