// catalog_query end to end through the dispatcher on a cache of 50,000 products copied
// from the loopback fake shop: the arguments as JSON text in, the answer's JSON text out,
// for every sort key, both ways, with and without a search, on the first page and deep
// in the catalog. Then on generated caches of 50,000 and 500,000 products (the fake shop
// cannot hold 500,000): plain, a typed search, a search matching every product with two
// conditions, deep offsets; the first page of a new search and the next scroll pages,
// beside one plain scan of the products evaluating the same conditions. Each page beside its
// floor: the plain SELECT of the same rows on a connection of its own to the same file.
// Run: build/bench/bench-catalog_query
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dispatcher.hpp"
#include "generated_catalog.hpp"
#include "grid_order.hpp"
#include "measure.hpp"
#include "platform/credentials.hpp"
#include "setup.hpp"
#include "temp_folder.hpp"
#include "vrk/testing/fake_shop.hpp"

namespace {

using vrk::app::Json;

constexpr std::uint64_t products = 50000;
constexpr int page_rows = 200;  // a screen of rows and its margins

const std::vector<std::string> sort_keys = {"id",     "reference",      "name",   "category", "price", "priceTtc",
                                            "wholesalePrice", "margin", "quantity", "ean13", "active"};

struct Env {
  vrk::testing::FakeShop shop{{"--products", std::to_string(products)}};
  vrk::bench::TempFolder folder;
  vrk::app::AppHandle app;
  std::string error;
  std::string shop_id;  // the profile of the copied shop
};
Env* env = nullptr;

// One call as the page makes it: JSON text in, the answer's text out.
std::pair<bool, std::string> call(const std::string& cmd, const std::string& args) {
  std::promise<std::pair<bool, std::string>> done;
  auto answer = done.get_future();
  vrk::app::Call c{cmd, Json::parse(args), [&done](bool ok, std::string value) { done.set_value({ok, std::move(value)}); }};
  if (!vrk::app::dispatch_command(vrk::app::program_commands(), env->app, std::move(c))) return {false, "unknown"};
  return answer.get();
}

std::string save_profile(const std::string& name) {
  const Json input = {{"input",
                       {{"id", nullptr},        {"kind", "webservice"},          {"name", name}, {"url", env->shop.url},
                        {"clientId", ""},       {"secret", env->shop.api_key},   {"station", "Banc"},
                        {"devInsecureTls", true}, {"httpUser", ""},             {"httpPassword", nullptr}}}};
  auto saved = call("save_profile", input.dump());
  if (!saved.first) {
    env->error = "save_profile: " + saved.second;
    return {};
  }
  return Json::parse(saved.second).value("id", "");
}

void open_shop() {
  setenv("HOME", env->folder.file("home").c_str(), 1);
  setenv("XDG_DATA_HOME", env->folder.file("data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", env->folder.file("config").c_str(), 1);
  const auto data_dir = env->folder.file("data") / "kelvaro";
  env->app = std::make_shared<vrk::app::App>([](std::function<void()> fn) { fn(); },
                                             [data_dir]() -> vrk::base::Result<std::filesystem::path> { return data_dir; });
  if (!vrk::app::setup_app(env->app)) {
    env->error = "setup";
    return;
  }
  env->app->manage<vrk::app::CredentialStore>(std::make_shared<vrk::app::MemoryCredentialStore>());
  const std::string id = save_profile("Banc");
  if (id.empty()) return;
  env->shop_id = id;
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"catalog_open", Json{{"profileId", id}}.dump()}, {"catalog_sync", R"({"full":true})"}}) {
    auto r = call(cmd, args);
    if (!r.first) env->error = cmd + ": " + r.second.substr(0, 200);
  }
}

// Arguments: sort key index, descending, search, offset.
void BM_catalog_query(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  const std::string& key = sort_keys.at(static_cast<std::size_t>(state.range(0)));
  const bool desc = state.range(1) != 0, search = state.range(2) != 0;
  const std::string args = Json{{"query",
                                 {{"search", search ? "tas" : ""}, {"sort", key}, {"desc", desc},
                                  {"offset", state.range(3)}, {"limit", page_rows}}}}.dump();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = call("catalog_query", args);
    if (!answer.first) return state.SkipWithError(answer.second.c_str());
    bytes = answer.second.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(key + (desc ? " desc" : "") + (search ? ", search \"tas\"" : "") + ", offset " +
                 std::to_string(state.range(3)) + "; floor: BM_plain_page/" + std::to_string(state.range(0)) +
                 "/" + std::to_string(state.range(1)) + "/" + std::to_string(state.range(2)) + "/" +
                 std::to_string(state.range(3)));
  state.counters["answer_KB"] = static_cast<double>(bytes) / 1024.0;
}

std::filesystem::path cache_of_profile(const std::string& id) {
  return env->folder.file("data") / "kelvaro" / "cache" / (id + ".db");
}


// One page of `page_rows` rows by a prepared SELECT of the grid's columns, every column
// touched. A typed search's hits are read into a table of the connection's own once, as
// the grid keeps them between pages; a search matching every product adds no clause.
void plain_page(benchmark::State& state, const std::filesystem::path& path, const std::string& key, bool desc,
                const char* hits, bool conditions, std::int64_t offset) {
  auto db = vrk::store::open_catalog_connection(path);
  if (!db) return state.SkipWithError(db.error().text().c_str());
  std::vector<std::string> where;
  if (hits) {
    // The smaller side of the search: its hits, or the products it misses when they are
    // fewer, or nothing when it matches every product.
    const std::string match =
        std::string("SELECT rowid FROM products_fts WHERE products_fts MATCH '") + hits + "'";
    auto made = db->exec("CREATE TEMP TABLE hits (id INTEGER PRIMARY KEY); INSERT INTO hits " + match +
                         "; CREATE TEMP TABLE misses (id INTEGER PRIMARY KEY);"
                         " INSERT INTO misses SELECT id FROM products WHERE id NOT IN temp.hits");
    if (!made) return state.SkipWithError(made.error().text().c_str());
    auto count = [&](const char* sql) {
      sqlite3_stmt* c = nullptr;
      std::int64_t n = 0;
      if (sqlite3_prepare_v2(db->handle(), sql, -1, &c, nullptr) == SQLITE_OK &&
          sqlite3_step(c) == SQLITE_ROW)
        n = sqlite3_column_int64(c, 0);
      sqlite3_finalize(c);
      return n;
    };
    const std::int64_t hit = count("SELECT COUNT(*) FROM temp.hits"),
                       missed = count("SELECT COUNT(*) FROM temp.misses");
    if (missed > 0) where.push_back(hit <= missed ? "id IN temp.hits" : "id NOT IN temp.misses");
  }
  if (conditions) where.push_back(R"((quantity >= 0 OR name LIKE '%\%%' ESCAPE '\'))");
  std::string sql =
      "SELECT id, reference, name, category, price, price_ttc, wholesale_price, margin, quantity, ean13, "
      "active, image_id FROM products";
  for (std::size_t i = 0; i < where.size(); ++i) sql += (i ? " AND " : " WHERE ") + where[i];
  sql += vrk::bench::grid_order_by(key, desc) + " LIMIT " + std::to_string(page_rows) + " OFFSET " + std::to_string(offset);
  sqlite3* h = db->handle();
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
    return state.SkipWithError(sqlite3_errmsg(h));
  for (auto _ : state) {
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
      for (int c = 0; c < 12; ++c) {
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(st, c));
          benchmark::DoNotOptimize(sqlite3_column_bytes(st, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        }
      }
    if (rc != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(h));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

// args as BM_catalog_query.
void BM_plain_page(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  plain_page(state, cache_of_profile(env->shop_id), sort_keys.at(static_cast<std::size_t>(state.range(0))),
             state.range(1) != 0, state.range(2) ? "\"tas\"*" : nullptr, false, state.range(3));
}

// ---- generated caches ----

// The larger one is the scale run's KVR_BENCH_PRODUCTS when set.
const std::int64_t generated_sizes[] = {50000, static_cast<std::int64_t>(vrk::bench::bench_products(500000))};
std::map<std::int64_t, std::string> generated;  // size → profile id
std::int64_t generated_open = 0;

// Opens the profile whose cache holds `size` generated products, writing it the first time.
bool open_generated(benchmark::State& state, std::int64_t size) {
  if (!env->error.empty()) {
    state.SkipWithError(env->error.c_str());
    return false;
  }
  if (generated_open == size) return true;
  if (!generated.contains(size)) {
    const std::string id = save_profile("Banc " + std::to_string(size));
    if (id.empty()) {
      state.SkipWithError(env->error.c_str());
      return false;
    }
    const auto cache_dir = env->folder.file("data") / "kelvaro" / "cache";
    std::filesystem::create_directories(cache_dir);
    vrk::bench::write_generated_catalog(cache_dir / (id + ".db"), static_cast<std::uint64_t>(size));
    generated[size] = id;
  }
  auto r = call("catalog_open", Json{{"profileId", generated[size]}}.dump());
  if (!r.first) {
    env->error = "catalog_open: " + r.second.substr(0, 200);
    state.SkipWithError(env->error.c_str());
    return false;
  }
  generated_open = size;
  return true;
}

// The grid's two conditions joined by OR, as the advanced filter sends them.
const Json two_conditions = Json::array({{{"field", "quantity"}, {"op", "gte"}, {"value", "0"}},
                                         {{"field", "name"}, {"op", "contains"}, {"value", "%"}}});

std::string query_args(const std::string& search, bool conditions, std::int64_t offset,
                       const std::string& sort = "price") {
  Json q = {{"search", search}, {"sort", sort}, {"desc", false}, {"offset", offset}, {"limit", page_rows}};
  if (conditions) {
    q["conditions"] = two_conditions;
    q["any"] = true;
  }
  return Json{{"query", q}}.dump();
}

bool run_query(benchmark::State& state, const std::string& args) {
  auto answer = call("catalog_query", args);
  if (!answer.first) state.SkipWithError(answer.second.c_str());
  benchmark::DoNotOptimize(answer);
  return answer.first;
}

const char* const kinds[] = {"plain", "search \"tas\"", "search matching all + 2 conditions"};

// args: size, kind (0 plain, 1 a typed search matching one product in eight, 2 a search
// matching every product with two conditions), offset; the same query again and again.
void BM_generated(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  const std::int64_t kind = state.range(1);
  const std::string args = query_args(kind == 0 ? "" : kind == 1 ? "tas" : "coloris", kind == 2, state.range(2));
  for (auto _ : state)
    if (!run_query(state, args)) return;
  state.SetLabel(std::string(kinds[kind]) + ", price sort, offset " + std::to_string(state.range(2)) +
                 "; floor: BM_plain_generated/" + std::to_string(state.range(0)) + "/" +
                 std::to_string(kind) + "/" + std::to_string(state.range(2)));
}

// args as BM_generated. Every generated name holds "coloris": that search adds no clause.
void BM_plain_generated(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  const std::int64_t kind = state.range(1);
  plain_page(state, cache_of_profile(generated[state.range(0)]), "price", false,
             kind == 1 ? "\"tas\"*" : nullptr, kind == 2, state.range(2));
}

// A search text never seen before that still matches every product: "coloris" in another
// case, followed by a few "n" (every name holds "n°").
std::string new_search_text() {
  static unsigned next = 0;
  const unsigned n = next++;
  std::string text = "coloris";
  for (std::size_t i = 0; i < text.size(); ++i)
    if (n >> i & 1) text[i] = static_cast<char>(text[i] - 'a' + 'A');
  for (unsigned k = 0; k < (n >> 7) % 8; ++k) text += " n";
  return text;
}

std::string floor_label(std::int64_t size) { return "floor: BM_plain_scan/" + std::to_string(size); }

// The first page of a search matching every product with two conditions, typed anew. The
// very first one on the newly written cache is also given apart ("first_ms"): the runner's
// figure is the mean of its last batch.
void BM_new_search(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  static std::map<std::int64_t, double> first_ms;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string args = query_args(new_search_text(), true, 0);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!run_query(state, args)) return;
    if (!first_ms.contains(state.range(0)))
      first_ms[state.range(0)] =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["first_ms"] = first_ms[state.range(0)];
  state.SetLabel(floor_label(state.range(0)));
}

// Searches of one to three digits that begin nine EAN13 in ten, typed in turn.
const char* const broad_prefixes[] = {"3", "37", "376"};

// The runs of a broad search on `sort`, each at `offset_of(prefix)`, typed anew after
// another connection's write.
template <class OffsetOf>
void broad_runs(benchmark::State& state, const std::string& sort, const OffsetOf& offset_of) {
  const auto path = cache_of_profile(generated[state.range(0)]);
  auto db = vrk::store::open_catalog_connection(path);
  if (!db) return state.SkipWithError(db.error().text().c_str());
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto w = db->exec("UPDATE products SET quantity = quantity WHERE id = 1"); !w)
      return state.SkipWithError(w.error().text().c_str());
    const std::size_t p = next++ % 3;
    const std::string args = query_args(broad_prefixes[p], true, offset_of(p), sort);
    state.ResumeTiming();
    if (!run_query(state, args)) return;
  }
}

// The first page, at offset 40,000, of a broad search typed for the first time on the cache
// as it is written: one to three digits that begin nine EAN13 in ten ("3", "37", "376" in
// turn), with the two conditions joined by "any", sorted by price. Before each run another
// connection commits a write that changes no value, so that nothing the program keeps
// about searches, words or totals still holds, as after a copy.
void BM_broad_search(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  broad_runs(state, "price", [](std::size_t) { return std::int64_t{40000}; });
  state.SetLabel(floor_label(state.range(0)));
}

// args: size, sort key, page (0 the first, 1 at offset 40,000, 2 the last): the same broad
// search typed anew on each sort of the grid, at each of those pages.
void BM_broad_sorts(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  const std::string& sort = sort_keys.at(static_cast<std::size_t>(state.range(1)));
  std::int64_t last[3] = {};
  for (std::size_t p = 0; p < 3; ++p) {
    auto answer = call("catalog_query", query_args(broad_prefixes[p], true, 0, sort));
    if (!answer.first) return state.SkipWithError(answer.second.c_str());
    last[p] = std::max<std::int64_t>(0, Json::parse(answer.second).at("total").get<std::int64_t>() - page_rows);
  }
  const std::int64_t page = state.range(2);
  broad_runs(state, sort, [&](std::size_t p) { return page == 0 ? 0 : page == 1 ? 40000 : last[p]; });
  const char* const pages[] = {", first page", ", offset 40,000", ", last page"};
  state.SetLabel(sort + pages[page] + "; " + floor_label(state.range(0)));
}

// The next pages of that search, scrolling down a page at a time.
void BM_scroll(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  const std::string search = new_search_text();
  if (!run_query(state, query_args(search, true, 0))) return;
  std::int64_t offset = 0;
  for (auto _ : state) {
    offset = (offset + page_rows) % 40000;
    state.PauseTiming();
    const std::string args = query_args(search, true, offset);
    state.ResumeTiming();
    if (!run_query(state, args)) return;
  }
  state.SetLabel(floor_label(state.range(0)));
}

// The floor: one plain scan of the products evaluating the same two conditions, on a
// connection of its own to the same file.
void BM_plain_scan(benchmark::State& state) {
  if (!open_generated(state, state.range(0))) return;
  const auto path = env->folder.file("data") / "kelvaro" / "cache" / (generated[state.range(0)] + ".db");
  auto db = vrk::store::open_catalog_connection(path);
  if (!db) return state.SkipWithError(db.error().text().c_str());
  auto st = db->prepare("SELECT COUNT(*) FROM products WHERE (quantity >= ?1 OR name LIKE '%' || ?2 || '%' ESCAPE '\\')");
  if (!st) return state.SkipWithError(st.error().text().c_str());
  for (auto _ : state) {
    if (!st->bind(0.0, "\\%")) return state.SkipWithError("bind");
    auto n = st->first([](vrk::store::Row& r) { return r.get<std::int64_t>(0); });
    if (!n) return state.SkipWithError(n.error().text().c_str());
    benchmark::DoNotOptimize(n);
  }
}

// Each page right after its floor's figure, so that both see the same load.
void register_all() {
  const auto real_ms = [](benchmark::internal::Benchmark* b) {
    b->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(sort_keys.size()); ++k)
    for (std::int64_t desc : {0, 1})
      for (std::int64_t search : {0, 1})
        for (std::int64_t offset : {std::int64_t{0}, std::int64_t{search ? 1000 : 40000}}) {
          real_ms(benchmark::RegisterBenchmark("BM_catalog_query", BM_catalog_query)
                      ->Args({k, desc, search, offset}));
          real_ms(
              benchmark::RegisterBenchmark("BM_plain_page", BM_plain_page)->Args({k, desc, search, offset}));
        }
  for (const std::int64_t offset : {0, 40000})
    for (const std::int64_t kind : {0, 1, 2})
      for (const auto size : generated_sizes) {
        real_ms(benchmark::RegisterBenchmark("BM_generated", BM_generated)->Args({size, kind, offset}));
        real_ms(benchmark::RegisterBenchmark("BM_plain_generated", BM_plain_generated)
                    ->Args({size, kind, offset}));
      }
  for (const auto size : generated_sizes)
    real_ms(benchmark::RegisterBenchmark("BM_new_search", BM_new_search)->Arg(size));
  for (const auto size : generated_sizes)
    real_ms(benchmark::RegisterBenchmark("BM_scroll", BM_scroll)->Arg(size));
  for (const auto size : generated_sizes)
    real_ms(benchmark::RegisterBenchmark("BM_broad_search", BM_broad_search)->Arg(size));
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(sort_keys.size()); ++k)
    for (const std::int64_t page : {0, 1, 2})
      real_ms(benchmark::RegisterBenchmark("BM_broad_sorts", BM_broad_sorts)->Args({generated_sizes[1], k, page}));
  for (const auto size : generated_sizes)
    real_ms(benchmark::RegisterBenchmark("BM_plain_scan", BM_plain_scan)->Arg(size));
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  open_shop();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  env->app->shutdown();
  return 0;
}
