#include "scan_page.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "vrk/base/try.hpp"

namespace vrk::store::detail {
namespace {

constexpr const char* collector_type = "kvr_scan_collector";

// One product passing the filters: its id and its key (a number, or a stretch of `texts`).
struct Entry {
  std::int64_t id = 0;
  union {
    double real;
    std::int64_t integer;
    struct {
      std::uint32_t at;
      std::uint32_t size;
      std::uint64_t head[2];  // its first sixteen bytes as they compare, most significant first
    } text;
  } key{};
  bool null = false;
};

}  // namespace

struct ScanKeys {
  SortKind kind = SortKind::Rowid;
  bool mismatch = false;  // a key not of the sort's kind
  std::vector<Entry> entries;
  std::string texts;
};

void ScanKeysDeleter::operator()(ScanKeys* keys) const {
  delete keys;
}

namespace {

using Collector = ScanKeys;

// The first sixteen bytes of a text, folded as its collation folds them and zero past its
// end; for NOCASE, zero from a NUL on, where SQLite's comparison stops. Two texts whose
// heads differ compare as their heads do; equal heads leave it to the whole texts.
void put_head(std::string_view text, bool nocase, std::uint64_t (&head)[2]) {
  head[0] = head[1] = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    auto b = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (nocase) {
      if (b == 0) break;
      if (b >= 'A' && b <= 'Z') b += 32;
    }
    head[i / 8] |= static_cast<std::uint64_t>(b) << (56 - 8 * (i % 8));
  }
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
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(key));
        const auto size = static_cast<std::size_t>(sqlite3_value_bytes(key));
        if (c->texts.size() + size > UINT32_MAX) {
          c->mismatch = true;
          break;
        }
        e.key.text.at = static_cast<std::uint32_t>(c->texts.size());
        e.key.text.size = static_cast<std::uint32_t>(size);
        put_head(std::string_view(text, size), c->kind == SortKind::NoCase, e.key.text.head);
        c->texts.append(text, size);
      } else if (!e.null) {
        c->mismatch = true;
      }
      break;
  }
  if (!c->mismatch) c->entries.push_back(e);
}

void collect_final(sqlite3_context* ctx) {
  sqlite3_result_null(ctx);
}

int nocase_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) break;  // SQLite's comparison stops at a NUL both texts hold
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int binary_compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (const int r = n ? std::memcmp(a.data(), b.data(), n) : 0; r != 0) return r < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Key order as SQLite's: NULL before any value.
int key_compare(const Collector& c, const Entry& a, const Entry& b) {
  if (a.null || b.null) return a.null == b.null ? 0 : a.null ? -1 : 1;
  auto text = [&](const Entry& e) {
    return std::string_view(c.texts).substr(e.key.text.at, e.key.text.size);
  };
  switch (c.kind) {
    case SortKind::Rowid:
      return 0;
    case SortKind::Real:
      return a.key.real < b.key.real ? -1 : b.key.real < a.key.real ? 1 : 0;
    case SortKind::Integer:
      return a.key.integer < b.key.integer ? -1 : b.key.integer < a.key.integer ? 1 : 0;
    case SortKind::Binary:
    case SortKind::NoCase:
      for (const std::size_t k : {0, 1})
        if (a.key.text.head[k] != b.key.text.head[k]) return a.key.text.head[k] < b.key.text.head[k] ? -1 : 1;
      return c.kind == SortKind::Binary ? binary_compare(text(a), text(b)) : nocase_compare(text(a), text(b));
  }
  return 0;
}

}  // namespace

Status register_scan_collect(Database& db) {
  if (sqlite3_create_function_v2(db.handle(), "kvr_scan_collect", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                 nullptr, collect_step, collect_final, nullptr) != SQLITE_OK)
    return vrk::base::fail(db.last_error());
  return {};
}

Result<std::optional<ScanKeysPtr>> scan_keys(Database& db, const std::string& where, const SqlParams& params,
                                             const ScanSort& sort) {
  ScanKeysPtr c(new ScanKeys);
  c->kind = sort.kind;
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

std::optional<ScanWindow> scan_window(std::vector<ScanKeysPtr> parts, const ScanSort& sort,
                                      std::uint64_t offset, std::uint64_t limit) {
  ScanWindow out;
  if (parts.empty()) return out;
  // One list of entries, the texts of the later stretches moved after the first's.
  ScanKeys& c = *parts.front();
  std::size_t all = 0;
  for (const auto& part : parts) all += part->entries.size();
  c.entries.reserve(all);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    ScanKeys& more = *parts[k];
    const auto shift = static_cast<std::uint32_t>(c.texts.size());
    const bool texts = !more.texts.empty();
    if (texts && c.texts.size() + more.texts.size() > UINT32_MAX) return std::nullopt;
    for (Entry e : more.entries) {
      if (texts && !e.null) e.key.text.at += shift;
      c.entries.push_back(e);
    }
    c.texts += more.texts;
    more = ScanKeys{};  // its memory given back before the next is added
  }
  auto& entries = c.entries;
  out.total = entries.size();
  if (offset >= entries.size()) return out;
  const auto before = [&](const Entry& a, const Entry& b) {
    const int r = key_compare(c, a, b);
    const bool less = r != 0 ? r < 0 : a.id < b.id;
    const bool greater = r != 0 ? r > 0 : b.id < a.id;
    return sort.desc ? greater : less;
  };
  const auto first = entries.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last =
      entries.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(entries.size(), offset + limit));
  if (first != entries.begin()) std::nth_element(entries.begin(), first, entries.end(), before);
  std::partial_sort(first, last, entries.end(), before);
  out.ids.reserve(static_cast<std::size_t>(last - first));
  for (auto it = first; it != last; ++it) out.ids.push_back(it->id);
  return out;
}

}  // namespace vrk::store::detail
