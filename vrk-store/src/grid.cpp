// The grid's queries on the catalog cache.
#include "vrk/store/grid.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <sqlite3.h>
#include <cstring>

#include "grid_memo.hpp"
#include "scan_page.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/store/catalog_cache.hpp"
#include "vrk/store/selection.hpp"
#include "words_match.hpp"

namespace vrk::store {
namespace {

using vrk::records::GridQuery;

// SQLite integers are signed: larger windows are clamped so they never wrap to negative.
std::int64_t clamp_i64(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

const std::string page_columns =
    "SELECT id, reference, name, category, price, price_ttc, wholesale_price, margin, quantity, ean13, active, image_id\n"
    "             FROM products ";

Result<std::vector<std::uint64_t>> read_ids(Statement& st) {
  return st.rows([](Row& r) { return r.get<std::uint64_t>(0); });
}

using detail::DataVersion;
using detail::EveryProduct;
using detail::GridMemo;
using detail::SearchHits;

Result<DataVersion> data_version(CatalogCache& cache) {
  VRK_TRY(st, cache.db().cached("PRAGMA data_version"));
  VRK_TRY(v, st.first([](Row& r) { return r.get<std::int64_t>(0); }));
  return DataVersion{v.value_or(0), cache.grid_memo().writes};
}

Result<std::uint64_t> products_at(CatalogCache& cache, const DataVersion& version) {
  GridMemo& memo = cache.grid_memo();
  if (memo.products_known && memo.products_version == version) return memo.products;
  VRK_TRY(n, product_count(cache));
  memo.products = static_cast<std::uint64_t>(n);
  memo.products_version = version;
  memo.products_known = true;
  return memo.products;
}

// The words of a search made only of ASCII letters and digits, lower-cased as the text
// index stores them; none when any word holds another character (the index's tokenizer
// would split or fold it).
std::optional<std::vector<std::string>> plain_prefixes(std::string_view fts) {
  std::vector<std::string> out;
  while (!fts.empty()) {
    const std::size_t space = fts.find(' ');
    std::string_view word = fts.substr(0, space);
    fts = space == std::string_view::npos ? std::string_view() : fts.substr(space + 1);
    if (word.size() < 4 || word.front() != '"' || !word.ends_with("\"*")) return std::nullopt;
    word = word.substr(1, word.size() - 3);
    std::string lower;
    for (const char c : word) {
      if (c >= 'A' && c <= 'Z')
        lower += static_cast<char>(c - 'A' + 'a');
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        lower += c;
      else
        return std::nullopt;
    }
    out.push_back(std::move(lower));
  }
  return out;
}

// Whether one of the first `terms` terms that `word` begins is held by every product, from
// the index's term counts on `db`. Counting a term's products reads its whole list of hits,
// so the terms are read only until one is held by every product, and no further than
// `terms`: past them the search's hits are read instead, which tell the same.
Result<bool> term_held_by_every(Database& db, const std::string& word, std::uint64_t products,
                                std::size_t terms) {
  VRK_CHECK(
      db.exec("CREATE VIRTUAL TABLE IF NOT EXISTS temp.fts_terms USING fts5vocab(main, products_fts, row)"));
  VRK_TRY(st, db.cached("SELECT doc FROM temp.fts_terms WHERE term >= ?1 AND term < ?2 LIMIT ?3"));
  std::string past = word;
  ++past.back();  // an ASCII letter or digit: no carry
  VRK_CHECK(st.bind(word, past, clamp_i64(terms)));
  Result<bool> every = false;
  for (;;) {
    auto doc = st.next([](Row& r) { return r.get<std::uint64_t>(0); });
    if (!doc) every = vrk::base::fail(doc.error());
    if (!doc || !*doc) break;
    if (**doc >= products) {
      every = true;
      break;
    }
  }
  st.reset();
  return every;
}

const EveryProduct* known_word(GridMemo& memo, const std::string& word, const DataVersion& version) {
  for (const auto& known : memo.words)
    if (known.word == word && known.version == version) return &known;
  return nullptr;
}

void remember_word(GridMemo& memo, const std::string& word, const DataVersion& version, bool every) {
  memo.words.push_front({word, version, every});
  if (memo.words.size() > GridMemo::words_kept) memo.words.pop_back();
}

// The answer is kept per word and data version.
Result<bool> word_in_every_product(CatalogCache& cache, const std::string& word, std::uint64_t products,
                                   const DataVersion& version) {
  GridMemo& memo = cache.grid_memo();
  if (const EveryProduct* known = known_word(memo, word, version)) return known->every;
  VRK_TRY(held, term_held_by_every(cache.db(), word, products, memo.terms_asked));
  remember_word(memo, word, version, held);
  return held;
}

// The side connections beside the handle's, which read the live file at once on threads of
// their own, for a cache of many products; false when there is no use for them or one
// cannot be opened. They read through the file rather than a mapping, so the pages they
// read are not counted twice in the program's memory.
bool side_readers(CatalogCache& cache, const DataVersion& version, std::uint64_t from) {
  GridMemo& memo = cache.grid_memo();
  // Inside a transaction of the handle's own, they would not see its writes.
  if (memo.count_parts < 2 || cache.db().in_transaction()) return false;
  auto products = products_at(cache, version);
  if (!products || *products < std::max<std::uint64_t>(from, 1)) return false;
  while (memo.readers.size() + 1 < memo.count_parts) {
    auto side = Database::open_read_only(cache.path().string(), Layer::CatalogCache);
    if (!side || !side->exec("PRAGMA mmap_size = 0; PRAGMA cache_size = -2048; PRAGMA temp_store = MEMORY") ||
        !detail::register_words_match(*side) || !detail::register_scan_collect(*side))
      return false;
    memo.readers.push_back(std::move(*side));
  }
  return true;
}

// Runs `read(db, k)` for each k below `n` at once: k = 0 on the handle's connection, each
// other on side connection k - 1 and a thread of its own, or on this thread when that one
// cannot start; returns once every one is done.
template <class Read>
void read_at_once(CatalogCache& cache, std::size_t n, const Read& read) {
  auto& readers = cache.grid_memo().readers;
  vrk::base::run_at_once(n, [&](std::size_t k) { read(k == 0 ? cache.db() : readers[k - 1], k); });
}

// Reads on the side connections give the state of the file at `version` only if no other
// connection wrote since it was taken.
bool still_at(CatalogCache& cache, const DataVersion& version) {
  auto now = data_version(cache);
  return now && *now == version;
}

// The words not known yet asked at once, one on the handle's connection and the others on
// side connections, and remembered; nothing when the side connections are of no use, a
// word's read failed or another connection wrote meanwhile: they are then asked one by one.
void ask_words_at_once(CatalogCache& cache, const std::vector<std::string>& words, std::uint64_t products,
                       const DataVersion& version) {
  GridMemo& memo = cache.grid_memo();
  std::vector<std::string> unknown;
  for (const auto& word : words)
    if (!known_word(memo, word, version) && std::ranges::find(unknown, word) == unknown.end())
      unknown.push_back(word);
  if (unknown.size() < 2 || !side_readers(cache, version, memo.split_count_from)) return;
  unknown.resize(std::min(unknown.size(), memo.count_parts));
  std::vector<Result<bool>> held(unknown.size(), false);
  read_at_once(cache, unknown.size(), [&](Database& db, std::size_t k) {
    held[k] = term_held_by_every(db, unknown[k], products, memo.terms_asked);
  });
  if (std::ranges::any_of(held, [](const auto& h) { return !h; }) || !still_at(cache, version)) return;
  for (std::size_t k = 0; k < unknown.size(); ++k) remember_word(memo, unknown[k], version, *held[k]);
}

// Whether each word of the search begins a term that every product holds: then the
// search matches every product, known without reading the hundreds of thousands of hits.
Result<bool> matches_every_product(CatalogCache& cache, const std::string& fts, std::uint64_t products,
                                   const DataVersion& version) {
  const auto words = plain_prefixes(fts);
  if (!words || words->empty() || products == 0) return false;
  ask_words_at_once(cache, *words, products, version);
  for (auto it = words->begin(); it != words->end(); ++it) {
    if (std::find(words->begin(), it, *it) != it) continue;  // a word typed twice
    VRK_TRY(every, word_in_every_product(cache, *it, products, version));
    if (!every) return false;
  }
  return true;
}

// The words of a search that the match function evaluates, space-separated; none when
// the search is not made of plain words, or of too many.
std::optional<std::string> scan_words(const std::string& fts) {
  const auto words = plain_prefixes(fts);
  if (!words || words->empty() || words->size() > 16) return std::nullopt;
  std::string out;
  for (const auto& word : *words) {
    if (word.size() > 64) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

Status words_match_on(CatalogCache& cache) {
  GridMemo& memo = cache.grid_memo();
  if (memo.words_match_ready) return {};
  VRK_CHECK(detail::register_words_match(cache.db()));
  VRK_CHECK(detail::register_scan_collect(cache.db()));
  memo.words_match_ready = true;
  return {};
}

struct Sample {
  std::uint64_t rows = 0;
  std::uint64_t matched = 0;
};

// The lowest and the highest product id.
Result<std::optional<std::pair<std::int64_t, std::int64_t>>> id_ends(CatalogCache& cache) {
  VRK_TRY(range, cache.db().cached("SELECT (SELECT min(id) FROM products), (SELECT max(id) FROM products)"));
  return range.first([](Row& r) { return std::pair{r.get<std::int64_t>(0), r.get<std::int64_t>(1)}; });
}

// The share of products holding the words, from a few runs of products spread over the ids.
Result<Sample> sample_matches(CatalogCache& cache, const std::string& words) {
  GridMemo& memo = cache.grid_memo();
  VRK_TRY(ends, id_ends(cache));
  Sample sample;
  if (!ends) return sample;
  const auto [low, high] = *ends;
  VRK_TRY(st, cache.db().cached("SELECT count(*), coalesce(sum(m), 0) FROM (SELECT " +
                                std::string(detail::words_match_clause) +
                                " AS m FROM products WHERE id >= :from ORDER BY id LIMIT :rows)"));
  const auto span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  for (std::uint64_t k = 0; k < 4; ++k) {
    const auto from = static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + span / 4 * k);
    st.reset();
    VRK_CHECK(st.bind_name(":scan_words", words));
    VRK_CHECK(st.bind_name(":from", from));
    VRK_CHECK(st.bind_name(":rows", clamp_i64(memo.sample_rows)));
    VRK_TRY(counts, st.first([](Row& r) {
      return std::pair{r.get<std::uint64_t>(0), r.get<std::uint64_t>(1)};
    }));
    if (!counts) continue;
    sample.rows += counts->first;
    sample.matched += counts->second;
  }
  st.reset();
  return sample;
}

// The products a search matches, read from the full-text index once per search and
// data version, then shared by the count, every page, the ranges and the positions.
Result<const SearchHits*> search_hits(CatalogCache& cache, const std::string& fts,
                                      const DataVersion& version) {
  GridMemo& memo = cache.grid_memo();
  for (auto it = memo.hits.begin(); it != memo.hits.end(); ++it)
    if (it->fts == fts && it->version == version) {
      if (it != memo.hits.begin()) {
        SearchHits kept = std::move(*it);
        memo.hits.erase(it);
        memo.hits.push_front(std::move(kept));
      }
      return &memo.hits.front();
    }
  VRK_TRY(products, products_at(cache, version));
  const auto words = scan_words(fts);
  std::optional<Sample> sample;
  // Without the functions (a library without the text index's interface) the index is read.
  if (words && products >= memo.scan_search_from && words_match_on(cache)) {
    VRK_TRY(s, sample_matches(cache, *words));
    sample = s;
  }
  const bool some_miss = sample && sample->matched < sample->rows;
  bool all = false;
  if (!some_miss) {
    VRK_TRY(every, matches_every_product(cache, fts, products, version));
    all = every;
  }
  if (!all && sample && sample->matched * 2 > sample->rows) {
    memo.hits.push_front({fts, version, false, true, {}});
    if (memo.hits.size() > GridMemo::hits_kept) memo.hits.pop_back();
    return &memo.hits.front();
  }
  std::vector<std::uint64_t> ids;
  if (!all) {
    VRK_TRY(st, cache.db().prepare("SELECT rowid FROM products_fts WHERE products_fts MATCH ?1"));
    VRK_CHECK(st.bind(fts));
    VRK_TRY(read, read_ids(st));
    ids = std::move(read);
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  }
  memo.hits.push_front({fts, version, all, false, std::move(ids)});
  if (memo.hits.size() > GridMemo::hits_kept) memo.hits.pop_back();
  return &memo.hits.front();
}

constexpr std::string_view misses_clause = "id NOT IN temp.fts_miss";

// The clause that stands for the full-text match: none when the search matches every
// product, the complement when it matches more than half, else the hits themselves.
// SQLite cannot tell how many rows a MATCH gives, so it never picks this on its own.
Result<std::string> hits_clause(CatalogCache& cache, const std::string& fts, const DataVersion& version) {
  VRK_TRY(hits, search_hits(cache, fts, version));
  if (hits->all) return std::string();
  if (hits->scan) return std::string(detail::words_match_clause);
  const std::vector<std::uint64_t>& ids = hits->ids;
  VRK_TRY(products, products_at(cache, version));
  GridMemo& memo = cache.grid_memo();
  Database& db = cache.db();
  if (ids.size() >= products) return std::string();
  if (ids.size() * 2 > products) {
    if (!memo.fts_miss.holds(fts, version)) {
      VRK_TRY(st, db.prepare("SELECT id FROM products ORDER BY id"));
      VRK_TRY(all, read_ids(st));
      std::vector<std::uint64_t> miss;
      miss.reserve(all.size() - std::min(all.size(), ids.size()));
      std::set_difference(all.begin(), all.end(), ids.begin(), ids.end(), std::back_inserter(miss));
      memo.fts_miss.filled = false;
      VRK_CHECK(fill_id_table(db, "fts_miss", miss));
      memo.fts_miss = {fts, version, true};
    }
    return std::string(misses_clause);
  }
  if (!memo.fts_hit.holds(fts, version)) {
    memo.fts_hit.filled = false;
    VRK_CHECK(fill_id_table(db, "fts_hit", ids));
    memo.fts_hit = {fts, version, true};
  }
  return std::string("id IN temp.fts_hit");
}

// A query as it runs: the translation with the full-text clause chosen by the hits.
struct Runnable {
  GridWhere w;
  SqlParams params;  // without ":fts"
  DataVersion version;
  // The same filters without the search, when the search is read through the products it
  // misses.
  std::optional<GridWhere> unsearched;
};

// The statement's values without the full-text expression, which the chosen clause replaces.
SqlParams params_without_fts(const GridWhere& w) {
  SqlParams params = grid_params(w);
  std::erase_if(params, [](const auto& p) { return p.first == ":fts"; });
  return params;
}

Result<Runnable> runnable(CatalogCache& cache, const GridQuery& query) {
  VRK_TRY(version, data_version(cache));
  std::string clause;
  GridWhere plain = grid_where_with(query, {});
  if (plain.fts) {
    VRK_TRY(c, hits_clause(cache, *plain.fts, version));
    clause = std::move(c);
  }
  Runnable run{grid_where_with(query, clause), {}, version, std::nullopt};
  run.params = params_without_fts(run.w);
  if (clause == misses_clause) run.unsearched = std::move(plain);
  if (clause == detail::words_match_clause) run.params.emplace_back(":scan_words", *scan_words(*plain.fts));
  return run;
}

// The totals' key: the statement and every bound value, exactly, and the search when the
// statement reads its hits. A search matching every product leaves the statement of the
// same filters without it, whose total is then shared.
std::string total_key(const Runnable& run) {
  const bool reads_hits = run.w.where.find("temp.fts_") != std::string::npos;
  std::string key = reads_hits ? run.w.fts.value_or("") : std::string();
  key += '\0';
  key += run.w.where;
  for (const auto& [name, value] : run.params) {
    key += '\0';
    key += name;
    key += '=';
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            key += 't' + std::to_string(v.size()) + ':' + v;
          } else if constexpr (std::is_same_v<V, double>) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            key += 'r' + std::to_string(bits);
          } else {
            key += 'i' + std::to_string(v);
          }
        },
        value);
  }
  return key;
}

// The filters of `run` limited to one stretch of ids, `first` taking its lower bound in.
std::string stretch_where(const Runnable& run, bool first) {
  return run.w.where +
         (first ? " AND id >= :split_from AND id <= :split_to" : " AND id > :split_from AND id <= :split_to");
}

SqlParams stretch_params(const Runnable& run, std::int64_t from, std::int64_t to) {
  SqlParams params = run.params;
  params.emplace_back(":split_from", from);
  params.emplace_back(":split_to", to);
  return params;
}

// The count of one stretch of ids.
Result<std::uint64_t> count_stretch(Database& db, const Runnable& run, bool first, std::int64_t from,
                                    std::int64_t to) {
  VRK_TRY(st, db.cached("SELECT COUNT(*) FROM products " + stretch_where(run, first)));
  VRK_CHECK(bind_params(st, stretch_params(run, from, to)));
  VRK_TRY(n, st.first([](Row& r) { return r.get<std::uint64_t>(0); }));
  return n.value_or(0);
}

// The `parts` + 1 cut points over the ids' span for reading `run` in stretches at once on
// the side connections; none when it cannot be split (no filter, the temporary id tables,
// or a category, which is read through its own index) or there are no side connections.
std::optional<std::vector<std::int64_t>> stretch_cuts(CatalogCache& cache, const Runnable& run,
                                                      std::uint64_t from) {
  GridMemo& memo = cache.grid_memo();
  if (run.w.where.empty() || run.w.category || run.w.where.find("temp.") != std::string::npos ||
      !side_readers(cache, run.version, from))
    return std::nullopt;
  const auto ends = id_ends(cache);
  if (!ends || !*ends) return std::nullopt;
  const auto [low, high] = **ends;
  // In unsigned arithmetic: ids use the whole signed range.
  const std::size_t parts = memo.count_parts;
  const auto span =
      static_cast<unsigned __int128>(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low));
  std::vector<std::int64_t> cuts;
  for (std::size_t k = 0; k <= parts; ++k)
    cuts.push_back(static_cast<std::int64_t>(static_cast<std::uint64_t>(low) +
                                             static_cast<std::uint64_t>(span * k / parts)));
  return cuts;
}

// A filtered count over many products, in stretches of ids counted at once: the first on
// the handle's connection, each other on a side connection and a thread of its own. None
// when the count cannot be split, or when a stretch failed or another connection wrote
// meanwhile: the caller then counts at once.
std::optional<std::uint64_t> split_count(CatalogCache& cache, const Runnable& run) {
  const auto cuts = stretch_cuts(cache, run, cache.grid_memo().split_count_from);
  if (!cuts) return std::nullopt;
  const std::size_t parts = cuts->size() - 1;
  std::vector<Result<std::uint64_t>> counts(parts, std::uint64_t{0});
  read_at_once(cache, parts, [&](Database& db, std::size_t k) {
    counts[k] = count_stretch(db, run, k == 0, (*cuts)[k], (*cuts)[k + 1]);
  });
  std::uint64_t total = 0;
  for (const auto& n : counts) {
    if (!n) return std::nullopt;
    total += *n;
  }
  if (!still_at(cache, run.version)) return std::nullopt;
  return total;
}

// The total of a search read through the products it misses: the count of the same filters
// without the search, in stretches at once, less the missed products that pass them. None
// when that count cannot be split or either read fails.
std::optional<std::uint64_t> count_beside_misses(CatalogCache& cache, const Runnable& run) {
  if (!run.unsearched) return std::nullopt;
  const Runnable all{*run.unsearched, params_without_fts(*run.unsearched), run.version, std::nullopt};
  if (all.w.where.empty()) return std::nullopt;
  auto st = cache.db().cached("SELECT COUNT(*) FROM products " + all.w.where + " AND id IN temp.fts_miss");
  if (!st || !bind_params(*st, all.params)) return std::nullopt;
  auto missed = st->first([](Row& r) { return r.get<std::uint64_t>(0); });
  if (!missed || !*missed) return std::nullopt;
  // The stretches end by checking that no other connection wrote since the version was read.
  const std::optional<std::uint64_t> whole = split_count(cache, all);
  if (!whole || *whole < **missed) return std::nullopt;
  return *whole - **missed;
}

void remember_total(GridMemo& memo, std::string key, const DataVersion& version, std::uint64_t total) {
  memo.totals.push_front({std::move(key), version, total});
  if (memo.totals.size() > GridMemo::totals_kept) memo.totals.pop_back();
}

Result<std::uint64_t> total_of(CatalogCache& cache, const Runnable& run) {
  GridMemo& memo = cache.grid_memo();
  std::string key = total_key(run);
  for (auto it = memo.totals.begin(); it != memo.totals.end(); ++it)
    if (it->key == key && it->version == run.version) return it->total;
  std::optional<std::uint64_t> total = split_count(cache, run);
  if (!total) total = count_beside_misses(cache, run);
  if (!total) {
    VRK_TRY(count, cache.db().cached("SELECT COUNT(*) FROM products " + run.w.where));
    VRK_CHECK(bind_params(count, run.params));
    VRK_TRY(counted, count.first([](Row& r) { return r.get<std::uint64_t>(0); }));
    total = counted.value_or(0);
  }
  remember_total(memo, std::move(key), run.version, *total);
  return *total;
}

// One row of a statement over `page_columns`.
vrk::records::GridRow grid_row(Row& r) {
  return vrk::records::GridRow{r.get<std::uint64_t>(0), r.get<std::string>(1),
                               r.get<std::string>(2),   r.get<std::string>(3),
                               r.get<std::string>(4),   r.get<std::string>(5),
                               r.get<std::string>(6),   r.get<std::optional<std::string>>(7),
                               r.get<std::int64_t>(8),  r.get<std::string>(9),
                               r.get<bool>(10),         r.get<std::uint64_t>(11)};
}

// The rows of a statement over `page_columns`.
Result<std::vector<vrk::records::GridRow>> read_grid_rows(Statement& st) {
  return st.rows(grid_row);
}

using KeyParts = std::vector<detail::ScanKeysPtr>;

// The keys of the products passing `run`'s filters that may come before `keep`, in
// stretches read at once; none when the read cannot be split, a stretch failed or found a
// key not of its kind, or another connection wrote meanwhile.
std::optional<KeyParts> keys_in_stretches(CatalogCache& cache, const Runnable& run,
                                          const detail::ScanSort& sort, std::uint64_t keep,
                                          std::uint64_t products) {
  // Gathering the keys costs more than a count: worth splitting on a smaller cache.
  const auto cuts = stretch_cuts(cache, run, cache.grid_memo().scan_search_from);
  if (!cuts) return std::nullopt;
  const std::size_t parts = cuts->size() - 1;
  std::vector<Result<std::optional<detail::ScanKeysPtr>>> keys;
  for (std::size_t k = 0; k < parts; ++k) keys.emplace_back(std::optional<detail::ScanKeysPtr>());
  read_at_once(cache, parts, [&](Database& db, std::size_t k) {
    const auto from = (*cuts)[k], to = (*cuts)[k + 1];
    const std::uint64_t span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from) + 1;
    keys[k] = detail::scan_keys(db, stretch_where(run, k == 0), stretch_params(run, from, to), sort, keep,
                                std::min(span, products));
  });
  KeyParts out;
  for (auto& part : keys) {
    if (!part || !*part) return std::nullopt;
    out.push_back(std::move(**part));
  }
  if (!still_at(cache, run.version)) return std::nullopt;
  return out;
}

// The page of a search evaluated inside the scan, its total from the same scan; none when
// its keys are not all of their sort's kind.
Result<std::optional<vrk::records::GridPage>> scanned_page(CatalogCache& cache, const Runnable& run,
                                                           const GridQuery& query) {
  const detail::ScanSort sort = detail::grid_scan_sort(query);
  const std::uint64_t limit = std::min(query.limit, grid_page_cap);
  const std::uint64_t keep =
      query.offset + std::min(limit, std::numeric_limits<std::uint64_t>::max() - query.offset);
  VRK_TRY(products, products_at(cache, run.version));
  std::optional<KeyParts> parts = keys_in_stretches(cache, run, sort, keep, products);
  if (!parts) {
    VRK_TRY(keys, detail::scan_keys(cache.db(), run.w.where, run.params, sort, keep, products));
    if (!keys) return std::optional<vrk::records::GridPage>();
    parts.emplace();
    parts->push_back(std::move(*keys));
  }
  const auto window = detail::scan_window(std::move(*parts), query.offset, limit);
  vrk::records::GridPage page;
  page.total = window.total;
  VRK_TRY(st, cache.db().cached(page_columns + "WHERE id = ?1"));
  for (const auto id : window.ids) {
    VRK_CHECK(st.bind(id));
    VRK_TRY(row, read_grid_rows(st));
    page.rows.insert(page.rows.end(), row.begin(), row.end());
  }
  st.reset();
  remember_total(cache.grid_memo(), total_key(run), run.version, page.total);
  return std::optional<vrk::records::GridPage>(std::move(page));
}

}  // namespace

Result<vrk::records::GridPage> grid_page(CatalogCache& cache, const GridQuery& query) {
  VRK_TRY(run, runnable(cache, query));
  if (run.w.where.find(detail::words_match_clause) != std::string::npos) {
    VRK_TRY(scanned, scanned_page(cache, run, query));
    if (scanned) return std::move(*scanned);
  }
  vrk::records::GridPage page;
  VRK_TRY(total, total_of(cache, run));
  page.total = total;
  SqlParams params = run.params;
  params.emplace_back(":limit", clamp_i64(std::min(query.limit, grid_page_cap)));
  params.emplace_back(":offset", clamp_i64(query.offset));
  VRK_TRY(st, cache.db().prepare(page_columns + run.w.where + " " + run.w.order +
                                 " LIMIT :limit OFFSET :offset"));
  VRK_CHECK(bind_params(st, params));
  VRK_TRY(rows, read_grid_rows(st));
  page.rows = std::move(rows);
  return page;
}

Result<std::vector<vrk::records::GridRow>> grid_rows(CatalogCache& cache, const GridQuery& query) {
  VRK_TRY(run, runnable(cache, query));
  VRK_TRY(st, cache.db().prepare(page_columns + run.w.where + " " + run.w.order));
  VRK_CHECK(bind_params(st, run.params));
  return read_grid_rows(st);
}

Status grid_rows_each(CatalogCache& cache, const GridQuery& query, std::size_t stretch,
                      const std::function<bool(std::vector<vrk::records::GridRow>)>& take) {
  stretch = std::max<std::size_t>(stretch, 1);
  VRK_TRY(run, runnable(cache, query));
  VRK_TRY(st, cache.db().prepare(page_columns + run.w.where + " " + run.w.order));
  VRK_CHECK(bind_params(st, run.params));
  std::vector<vrk::records::GridRow> rows;
  for (;;) {
    VRK_TRY(row, st.next(grid_row));
    if (row) rows.push_back(std::move(*row));
    if (rows.size() == stretch || (!row && !rows.empty())) {
      std::vector<vrk::records::GridRow> full;
      full.reserve(stretch);
      if (!take(std::exchange(rows, std::move(full)))) return {};
    }
    if (!row) return {};
  }
}

// The ranges are answered from one ordered read covering all of them, so many small
// ranges cost one sort instead of one per range.
Result<std::vector<std::uint64_t>> grid_ids(CatalogCache& cache, const GridQuery& query,
                                            const vrk::records::RowRanges& ranges) {
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0;
  for (const auto& [from, to] : ranges) {
    if (to <= from) continue;
    low = std::min(low, from);
    high = std::max(high, to);
  }
  std::vector<std::uint64_t> out;
  if (high == 0) return out;
  VRK_TRY(run, runnable(cache, query));
  SqlParams params = run.params;
  params.emplace_back(":limit", clamp_i64(high - low));
  params.emplace_back(":offset", clamp_i64(low));
  VRK_TRY(st, cache.db().prepare("SELECT id FROM products " + run.w.where + " " + run.w.order +
                                 " LIMIT :limit OFFSET :offset"));
  VRK_CHECK(bind_params(st, params));
  VRK_TRY(window, read_ids(st));
  const std::uint64_t have = window.size();
  for (const auto& [from, to] : ranges) {
    if (to <= from) continue;
    const std::uint64_t begin = std::min(from - low, have), end = std::min(to - low, have);
    out.insert(out.end(), window.begin() + static_cast<std::ptrdiff_t>(begin),
               window.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

namespace {
// Where each selected id sits in a sorted list of them: a table indexed by id when the
// ids are dense enough, else a binary search.
class SelectedIds {
 public:
  explicit SelectedIds(const std::vector<std::uint64_t>& ids) : sorted_(ids) {
    std::sort(sorted_.begin(), sorted_.end());
    sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
    if (sorted_.empty()) return;
    low_ = sorted_.front();
    const std::uint64_t span = sorted_.back() - low_;
    if (span < 8 * sorted_.size() + 4096) {
      slot_.assign(span + 1, -1);
      for (std::size_t i = 0; i < sorted_.size(); ++i)
        slot_[sorted_[i] - low_] = static_cast<std::int64_t>(i);
    }
  }
  std::size_t size() const { return sorted_.size(); }
  // The index of `id` among the selected, or -1.
  std::int64_t find(std::uint64_t id) const {
    if (sorted_.empty() || id < low_) return -1;
    if (!slot_.empty()) return id - low_ < slot_.size() ? slot_[id - low_] : -1;
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), id);
    return it != sorted_.end() && *it == id ? it - sorted_.begin() : -1;
  }

 private:
  std::vector<std::uint64_t> sorted_;
  std::uint64_t low_ = 0;
  std::vector<std::int64_t> slot_;
};
}  // namespace

// One read of the ids in grid order; the positions are counted here rather than by a
// window function joined with the selection.
Result<vrk::records::CatalogPositions> selection_positions(CatalogCache& cache, const GridQuery& query,
                                                           const std::vector<std::uint64_t>& ids) {
  vrk::records::CatalogPositions out;
  const SelectedIds selected(ids);
  if (selected.size() > 0) {
    VRK_TRY(run, runnable(cache, query));
    VRK_TRY(st, cache.db().prepare("SELECT id FROM products " + run.w.where + " " + run.w.order));
    VRK_CHECK(bind_params(st, run.params));
    std::vector<bool> shown(selected.size());
    for (std::uint64_t pos = 0;; ++pos) {
      VRK_TRY(more, st.step());
      if (!more) break;
      // Ids are stored as SQLite's signed integers.
      const auto id = static_cast<std::uint64_t>(sqlite3_column_int64(st.handle(), 0));
      const std::int64_t at = selected.find(id);
      if (at < 0) continue;
      shown[static_cast<std::size_t>(at)] = true;
      out.positions.push_back(pos);
    }
    for (const auto id : ids)
      if (const auto at = selected.find(id); at < 0 || !shown[static_cast<std::size_t>(at)])
        out.hidden.push_back(id);
  }
  return out;
}

Result<std::vector<std::uint64_t>> all_product_ids(CatalogCache& cache) {
  VRK_TRY(st, cache.db().prepare("SELECT id FROM products ORDER BY id"));
  return read_ids(st);
}

}  // namespace vrk::store
