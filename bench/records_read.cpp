// Reading the large answers: a 2,000-row product page, as a full catalog copy receives it, on
// each path; a 2,000-row orders page and a 5 MB order-documents answer on the text path, in
// MB/s beside nlohmann's own parse of the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "vrk/base/json.hpp"
#include "vrk/records/orders.hpp"
#include "vrk/records/product.hpp"

namespace {

// The generators build this many items and the benchmarks check for it. The nextAfterId of 2000 is
// written out in both page texts, so a new value here must be carried over there.
constexpr int rows = 2000;

// Values vary by row but are the same on every run. Row 1 has price 1.90, quantity -9, image 3 and
// categories 2, 12 and 21. Quantities run from -10 to 86, so the reader meets negative numbers
// too.
std::string product_page_text() {
  std::string out = R"({"items":[)";
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    if (i > 1) out += ',';
    out += R"({"id":)" + n + R"(,"reference":"REF-)" + n + R"(","name":"Chaise en chêne n°)" + n +
           R"(","categoryId":12,"category":"Chaises","price":")" + std::to_string(i % 500) +
           R"(.90","wholesalePrice":"8.450000","taxRate":"20.000","quantity":)" +
           std::to_string(i % 97 - 10) + R"(,"ean13":"3700000)" + n +
           R"(","weight":"1.250000","active":true,"dateUpd":"2024-05-01 10:00:00",)"
           R"("imageId":)" +
           std::to_string(i * 3) + R"(,"categoryIds":[2,12,)" + std::to_string(20 + i % 7) + "]}";
  }
  out += R"(],"nextAfterId":2000,"hasMore":true})";
  return out;
}

// The text is built at the first call and then shared by reference, so the three product
// benchmarks read identical bytes.
const std::string& page() {
  static const std::string text = product_page_text();
  return text;
}

// Totals over the whole run, from which the library works out bytes and items per second. It is
// tied to the product page; the order benchmarks use megabytes instead.
void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}

void BM_ProductPageFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto p = vrk::records::parse_product_page_body(page());
    // Counting the items catches a reader that stops early, which would otherwise look like a
    // faster one.
    if (!p || p->items.size() != rows) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(p);
  }
  finish(state);
  state.SetLabel("floor: BM_ProductPageNlohmannParse");
}
BENCHMARK(BM_ProductPageFromText);

// The value path as the Webservice transport runs it: the body into a value, then the record.
void BM_ProductPageFromValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = vrk::base::parse_json_value_body(page());
    if (!v) state.SkipWithError("body not read");
    // The parsed value is not needed again, so it is moved and the record builder may take over
    // its strings.
    auto p = vrk::records::product_page_from_value(std::move(*v));
    if (!p || p->items.size() != rows) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(p);
  }
  finish(state);
  state.SetLabel("floor: BM_ProductPageNlohmannParse");
}
BENCHMARK(BM_ProductPageFromValue);

// The floor for both product paths: it builds the generic JSON tree and no records. nlohmann's
// parse throws on malformed text, so there is no result to check.
void BM_ProductPageNlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(page());
    benchmark::DoNotOptimize(v);
  }
  finish(state);
}
BENCHMARK(BM_ProductPageNlohmannParse);

// Row 1 has customer 2, date 2026-11-11, state 2, total 1.40 and carrier 2. The day is 10 plus a
// remainder below 18, so it stays between 10 and 27: two digits and a real November date. The
// lockedBy field gives the reader a null in every row.
std::string orders_page_text() {
  std::string out = R"({"items":[)";
  for (int i = 1; i <= rows; ++i) {
    const std::string n = std::to_string(i);
    if (i > 1) out += ',';
    out += R"({"id":)" + n + R"(,"reference":"XKBK)" + n + R"(","customerId":)" +
           std::to_string(i % 700 + 1) + R"(,"date":"2026-11-)" + std::to_string(10 + i % 18) +
           R"( 14:32:05","stateId":)" + std::to_string(i % 12 + 1) + R"(,"totalPaid":")" +
           std::to_string(i % 900) + R"(.40","payment":"Carte bancaire","carrierId":)" +
           std::to_string(i % 4 + 1) + R"(,"firstname":"Léa","lastname":"Martin-)" + n +
           R"(","email":"lea.martin)" + n + R"(@example.org","country":"France","tracking":"6A1234567)" + n +
           R"(","items":)" + std::to_string(i % 9 + 1) +
           R"(,"hasInvoice":true,"hasDelivery":false,"lockedBy":null})";
  }
  // The lists cover what the orders refer to: states 1 to 12 for i % 12 + 1, and carriers 1 to 4
  // for i % 4 + 1.
  out += R"(],"nextAfterId":2000,"hasMore":true,"states":[)";
  for (int s = 1; s <= 12; ++s) {
    if (s > 1) out += ',';
    out +=
        R"({"id":)" + std::to_string(s) + R"(,"name":"État n°)" + std::to_string(s) +
        R"(","color":"#32CD32","paid":true,"shipped":false,"delivery":false,"sendEmail":true,"closed":false})";
  }
  out += R"(],"carriers":[{"id":1,"name":"Colissimo"},{"id":2,"name":"DPD"},{"id":3,"name":"Chronopost"},)"
         R"({"id":4,"name":"Retrait en magasin"}]})";
  return out;
}

// The combined document and 40 single ones, Base64, about 5 MB in all.
std::string order_pdf_text() {
  // Stepping by 7 through 64 letters visits all of them before repeating, because 7 and 64 share
  // no factor. The salt shifts the start, so documents differ: salt 1 begins with B, then I. Both
  // lengths used below are multiples of 4, so the text needs no padding.
  const auto base64 = [](std::size_t n, char salt) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s(n, 'A');
    for (std::size_t i = 0; i < n; ++i) s[i] = alphabet[(i * 7 + static_cast<std::size_t>(salt)) % 64];
    return s;
  };
  // The combined document takes 2,500,000 characters and the 40 single ones 62,500 each, another
  // 2,500,000.
  std::string out = R"({"pdf":")" + base64(2'500'000, 'c') + R"(","documents":[)";
  for (int d = 1; d <= 40; ++d) {
    if (d > 1) out += ',';
    out += R"({"name":"FA)" + std::to_string(100000 + d) + R"(.pdf","orderId":)" + std::to_string(d) +
           R"(,"pdf":")" + base64(62'500, static_cast<char>(d)) + R"("})";
  }
  // The missing ids follow straight after the 40 orders that have a document, so no order is in
  // both lists.
  out += R"(],"missing":[41,42]})";
  return out;
}

const std::string& orders() {
  static const std::string text = orders_page_text();
  return text;
}
const std::string& documents() {
  static const std::string text = order_pdf_text();
  return text;
}

// The counter uses megabytes of 1,000,000 bytes, while the library scales its own bytes-per-second
// figure by 1024, so the two differ slightly for the same run.
void megabytes(benchmark::State& state, const std::string& text) {
  const auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void BM_OrdersPageFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto p = vrk::records::parse_orders_page_body(orders());
    if (!p || p->items.size() != rows) state.SkipWithError("page not read");
    benchmark::DoNotOptimize(p);
  }
  megabytes(state, orders());
  state.SetLabel("floor: BM_OrdersPageNlohmannParse");
}
BENCHMARK(BM_OrdersPageFromText)->Unit(benchmark::kMillisecond);

// Parses the same string as the record reader above but stops at the generic tree, so the gap
// between the two is the cost or gain of reading into records.
void BM_OrdersPageNlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(orders());
    benchmark::DoNotOptimize(v);
  }
  megabytes(state, orders());
}
BENCHMARK(BM_OrdersPageNlohmannParse)->Unit(benchmark::kMillisecond);

void BM_OrderPdfFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto p = vrk::records::parse_order_pdf_body(documents());
    // The document list is optional, so its presence is tested before its size. The 40 matches the
    // loop in order_pdf_text.
    if (!p || !p->documents || p->documents->size() != 40) state.SkipWithError("documents not read");
    benchmark::DoNotOptimize(p);
  }
  megabytes(state, documents());
  state.SetLabel("floor: BM_OrderPdfNlohmannParse");
}
BENCHMARK(BM_OrderPdfFromText)->Unit(benchmark::kMillisecond);

void BM_OrderPdfNlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(documents());
    benchmark::DoNotOptimize(v);
  }
  megabytes(state, documents());
}
BENCHMARK(BM_OrderPdfNlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

// The stock main is enough, because each text is built on first use and nothing has to be set up
// or removed.
BENCHMARK_MAIN();
