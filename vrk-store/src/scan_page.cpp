#include "scan_page.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::store::detail {
namespace {

constexpr const char* collector_type = "kvr_scan_collector";

// One product passing the filters: its id and its key (a number, or a stretch of `texts`).
struct Entry {
  std::int64_t id = 0;
  union {
    double real;
    std::int64_t integer;
    std::uint64_t head[3];  // a text's first 24 bytes as they compare, most significant first
  } key{};
  std::uint32_t at = 0;  // a text's place in `texts`
  std::uint32_t size : 31 = 0;
  std::uint32_t null : 1 = 0;
};
static_assert(sizeof(Entry) == 40);

}  // namespace

struct ScanKeys {
  SortKind kind = SortKind::Rowid;
  bool desc = false;
  bool mismatch = false;    // a key not of the sort's kind
  std::uint64_t count = 0;  // the products passing the filters
  // Only the first `keep` of the stretch in the grid's order can reach the page: past
  // twice as many the others are dropped, and `bar`, the last one kept, turns away any
  // later product that does not come before it.
  std::uint64_t keep = 0;
  std::uint64_t trim_at = 0;
  std::vector<Entry> entries;
  std::string texts;
  std::optional<Entry> bar;
};

void ScanKeysDeleter::operator()(ScanKeys* keys) const {
  delete keys;
}

namespace {

using Collector = ScanKeys;

// A stretch keeps at least this many entries before it drops any.
constexpr std::uint64_t trim_from = 16;

constexpr std::size_t head_bytes = sizeof(Entry::key.head);
constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;

bool has_nul(std::uint64_t word) {
  return ((word - ones) & ~word & highs) != 0;
}

// The first bytes of a text, folded as its collation folds them and zero past its end; for
// NOCASE, zero from a NUL on, where SQLite's comparison stops. Two texts whose heads differ
// compare as their heads do; equal heads leave it to the rest of the texts.
void put_head(std::string_view text, bool nocase, std::uint64_t (&head)[3]) {
  const std::size_t n = std::min(text.size(), head_bytes);
  if (n == 0) {
    head[0] = head[1] = head[2] = 0;
    return;
  }
  if (nocase && std::memchr(text.data(), 0, n)) {
    head[0] = head[1] = head[2] = 0;
    for (std::size_t i = 0; i < n && text[i] != 0; ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      if (b >= 'A' && b <= 'Z') b += 32;
      head[i / 8] |= static_cast<std::uint64_t>(b) << (56 - 8 * (i % 8));
    }
    return;
  }
  char bytes[head_bytes] = {};
  std::memcpy(bytes, text.data(), n);
  std::memcpy(head, bytes, head_bytes);
  for (auto& w : head) {
    w = __builtin_bswap64(w);
    if (nocase) w = vrk::base::ascii_lower_word(w);
  }
}

int size_compare(std::string_view a, std::string_view b) {
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int nocase_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Eight equal bytes at a time; a NUL both hold there ends the comparison
  for (std::uint64_t x, y; i + 8 <= n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
    if (has_nul(x)) return size_compare(a, b);
  }
  for (; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;  // SQLite's comparison stops at a NUL both texts hold
  }
  return size_compare(a, b);
}

int binary_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (const int r = n ? std::memcmp(a.data(), b.data(), n) : 0; r != 0) return r < 0 ? -1 : 1;
  return size_compare(a, b);
}

// Two texts of equal heads: when both are longer, their first bytes agree as they compare
// (for NOCASE both hold a NUL at the same place, or neither does) and only the rest is read.
int text_compare(SortKind kind, std::string_view a, std::string_view b) {
  if (a.size() >= head_bytes && b.size() >= head_bytes) {
    if (kind == SortKind::NoCase && std::memchr(a.data(), 0, head_bytes)) return size_compare(a, b);
    a.remove_prefix(head_bytes);
    b.remove_prefix(head_bytes);
  }
  return kind == SortKind::Binary ? binary_compare(a, b) : nocase_compare(a, b);
}

std::string_view text_of(const Collector& c, const Entry& e) {
  return std::string_view(c.texts).substr(e.at, e.size);
}

// Key order as SQLite's: NULL before any value. `ta` and `tb`: the entries' texts, read
// only when their heads are equal.
template <class TextA, class TextB>
int key_compare(SortKind kind, const Entry& a, const TextA& ta, const Entry& b, const TextB& tb) {
  if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
  switch (kind) {
    case SortKind::Rowid:
      return 0;
    case SortKind::Real:
      return a.key.real < b.key.real ? -1 : b.key.real < a.key.real ? 1 : 0;
    case SortKind::Integer:
      return a.key.integer < b.key.integer ? -1 : b.key.integer < a.key.integer ? 1 : 0;
    case SortKind::Binary:
    case SortKind::NoCase:
      for (const std::size_t k : {0, 1, 2})
        if (a.key.head[k] != b.key.head[k]) return a.key.head[k] < b.key.head[k] ? -1 : 1;
      return text_compare(kind, ta(), tb());
  }
  return 0;
}

// Whether `a` comes before `b` in the grid's order: the key, then the id, both one way.
template <class TextA, class TextB>
bool comes_before(SortKind kind, bool desc, const Entry& a, const TextA& ta, const Entry& b,
                  const TextB& tb) {
  const int r = key_compare(kind, a, ta, b, tb);
  if (r != 0) return desc ? r > 0 : r < 0;
  return desc ? b.id < a.id : a.id < b.id;
}

// The grid's order over the entries of one stretch; `reversed` for the other way.
struct StretchOrder {
  const Collector* c;
  bool reversed = false;
  bool operator()(const Entry& a, const Entry& b) const {
    return comes_before(
        c->kind, c->desc != reversed, a, [&] { return text_of(*c, a); }, b, [&] { return text_of(*c, b); });
  }
};

// Keeps the stretch's first `keep` entries, their texts moved together, the last of them
// as the bar.
void trim(Collector& c) {
  auto& entries = c.entries;
  const auto bar = entries.begin() + static_cast<std::ptrdiff_t>(c.keep - 1);
  std::nth_element(entries.begin(), bar, entries.end(), StretchOrder{&c});
  entries.resize(c.keep);
  if (c.kind == SortKind::Binary || c.kind == SortKind::NoCase) {
    std::string texts;
    texts.reserve(c.texts.size() / 2);
    for (Entry& e : entries) {
      if (e.null) continue;
      const auto at = static_cast<std::uint32_t>(texts.size());
      texts += text_of(c, e);
      e.at = at;
    }
    c.texts = std::move(texts);
  }
  c.bar = entries.back();
}

void collect_step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* c = static_cast<Collector*>(sqlite3_value_pointer(argv[0], collector_type));
  if (!c) return sqlite3_result_error(ctx, "kvr_scan_collect: appel hors de la lecture du grille", -1);
  if (c->mismatch) return;
  Entry e;
  e.id = sqlite3_value_int64(argv[1]);
  sqlite3_value* key = argv[2];
  const int type = sqlite3_value_type(key);
  e.null = type == SQLITE_NULL;
  std::string_view text;
  switch (c->kind) {
    case SortKind::Rowid:
      break;
    case SortKind::Real:
      if (type == SQLITE_FLOAT)
        e.key.real = sqlite3_value_double(key);
      else if (!e.null)
        c->mismatch = true;
      break;
    case SortKind::Integer:
      if (type == SQLITE_INTEGER)
        e.key.integer = sqlite3_value_int64(key);
      else if (!e.null)
        c->mismatch = true;
      break;
    case SortKind::Binary:
    case SortKind::NoCase:
      if (type == SQLITE_TEXT) {
        text = std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(key)),
                                static_cast<std::size_t>(sqlite3_value_bytes(key)));
        e.size = static_cast<std::uint32_t>(text.size());
        put_head(text, c->kind == SortKind::NoCase, e.key.head);
      } else if (!e.null) {
        c->mismatch = true;
      }
      break;
  }
  if (c->mismatch) return;
  ++c->count;
  if (c->keep == 0) return;
  if (c->bar && !comes_before(
                    c->kind, c->desc, e, [&] { return text; }, *c->bar, [&] { return text_of(*c, *c->bar); }))
    return;
  if (!e.null && (c->kind == SortKind::Binary || c->kind == SortKind::NoCase)) {
    if (c->texts.size() + text.size() > UINT32_MAX) {
      c->mismatch = true;
      return;
    }
    e.at = static_cast<std::uint32_t>(c->texts.size());
    c->texts += text;
  }
  c->entries.push_back(e);
  if (c->entries.size() >= c->trim_at) trim(*c);
}

void collect_final(sqlite3_context* ctx) {
  sqlite3_result_null(ctx);
}

// One stretch's share of the window, in the order the page is read (`reversed` from the
// last row). Its first `sorted` entries are in order and come before the others, which are
// sorted a slice at a time as the merge reaches them.
struct Run {
  Collector* c;
  StretchOrder order;
  std::size_t size = 0;  // the entries that may reach the window
  std::size_t sorted = 0;
  std::size_t next = 0;

  void sort_to(std::size_t to) {
    auto& e = c->entries;
    const auto from = e.begin() + static_cast<std::ptrdiff_t>(sorted);
    const auto mid = e.begin() + static_cast<std::ptrdiff_t>(to);
    if (mid != e.begin() + static_cast<std::ptrdiff_t>(size))
      std::nth_element(from, mid, e.begin() + static_cast<std::ptrdiff_t>(size), order);
    std::sort(from, mid, order);
    sorted = to;
  }
};

// Whether the next entry of `a` comes before the next of `b`.
bool next_before(const Run& a, const Run& b) {
  const Entry& x = a.c->entries[a.next];
  const Entry& y = b.c->entries[b.next];
  return comes_before(
      a.c->kind, a.c->desc != a.order.reversed, x, [&] { return text_of(*a.c, x); }, y,
      [&] { return text_of(*b.c, y); });
}

}  // namespace

Status register_scan_collect(Database& db) {
  if (sqlite3_create_function_v2(db.handle(), "kvr_scan_collect", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 nullptr, collect_step, collect_final, nullptr) != SQLITE_OK)
    return vrk::base::fail(db.last_error());
  return {};
}

Result<std::optional<ScanKeysPtr>> scan_keys(Database& db, const std::string& where, const SqlParams& params,
                                             const ScanSort& sort, std::uint64_t keep, std::uint64_t expect) {
  ScanKeysPtr c(new ScanKeys);
  c->kind = sort.kind;
  c->desc = sort.desc;
  c->keep = keep;
  c->trim_at = keep > UINT64_MAX / 2 ? UINT64_MAX : std::max<std::uint64_t>(2 * keep, trim_from);
  // Reserved from the products the stretch may hold, so the lists are not copied as they
  // grow; the pages never written are never taken from the system.
  const auto room = static_cast<std::size_t>(
      std::min<std::uint64_t>({expect, keep == 0 ? 0 : c->trim_at, std::uint64_t{1} << 24}));
  c->entries.reserve(room);
  if (sort.kind == SortKind::Binary || sort.kind == SortKind::NoCase) c->texts.reserve(room * 32);
  VRK_TRY(st, db.cached("SELECT kvr_scan_collect(:collector, id, " + std::string(sort.key) +
                        ") FROM products " + where));
  VRK_CHECK(bind_params(st, params));
  const int at = sqlite3_bind_parameter_index(st.handle(), ":collector");
  if (at == 0 || sqlite3_bind_pointer(st.handle(), at, c.get(), collector_type, nullptr) != SQLITE_OK)
    return vrk::base::fail(db.error("lecture de la grille impossible"));
  auto ran = st.step();
  st.reset();
  sqlite3_bind_null(st.handle(), at);  // the cached statement keeps no pointer to the keys
  if (!ran) return vrk::base::fail(ran.error());
  if (c->mismatch) return std::optional<ScanKeysPtr>();
  return std::optional<ScanKeysPtr>(std::move(c));
}

ScanWindow scan_window(std::vector<ScanKeysPtr> parts, std::uint64_t offset, std::uint64_t limit) {
  ScanWindow out;
  for (const auto& part : parts) out.total += part->count;
  if (offset >= out.total || limit == 0) return out;
  const std::uint64_t end = offset + std::min(limit, out.total - offset);
  if (parts.size() == 1) {
    // One stretch: the window picked in place.
    auto& entries = parts.front()->entries;
    const StretchOrder order{parts.front().get()};
    const auto first = entries.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto last = entries.begin() + static_cast<std::ptrdiff_t>(end);
    if (first != entries.begin()) std::nth_element(entries.begin(), first, entries.end(), order);
    std::partial_sort(first, last, entries.end(), order);
    for (auto it = first; it != last; ++it) out.ids.push_back(it->id);
    return out;
  }
  // Several: each stretch puts its share in order at once, then the shares are merged,
  // from the last row when the window is nearer the end. A stretch that dropped products
  // kept at least its first `end`, so it is always read from the first row.
  const bool whole = std::ranges::all_of(parts, [](const auto& p) { return p->entries.size() == p->count; });
  const bool reversed = whole && out.total - offset < end;
  const std::uint64_t skip = reversed ? out.total - end : offset;
  const std::uint64_t take = reversed ? out.total - offset : end;
  std::vector<Run> runs;
  for (const auto& part : parts)
    runs.push_back({part.get(), StretchOrder{part.get(), reversed},
                    static_cast<std::size_t>(std::min<std::uint64_t>(take, part->entries.size()))});
  // About each stretch's share, so the merge seldom has to sort more.
  const std::uint64_t share = take / parts.size() + take / (4 * parts.size()) + 16;
  vrk::base::run_at_once(runs.size(), [&](std::size_t k) {
    Run& run = runs[k];
    auto& e = run.c->entries;
    if (run.size < e.size())
      std::nth_element(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(run.size), e.end(), run.order);
    run.sort_to(static_cast<std::size_t>(std::min<std::uint64_t>(share, run.size)));
  });
  out.ids.reserve(static_cast<std::size_t>(take - skip));
  for (std::uint64_t n = 0; n < take; ++n) {
    Run* best = nullptr;
    for (Run& run : runs) {
      if (run.next == run.size) continue;
      if (run.next == run.sorted) run.sort_to(std::min(run.size, 2 * run.sorted + 16));
      if (!best || next_before(run, *best)) best = &run;
    }
    if (!best) break;
    const Entry& e = best->c->entries[best->next++];
    if (n >= skip) out.ids.push_back(e.id);
  }
  if (reversed) std::ranges::reverse(out.ids);
  return out;
}

}  // namespace vrk::store::detail
