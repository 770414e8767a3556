#include "vrk/store/sales_report.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/store/sales_cache.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>

namespace vrk::store {

using vrk::base::fail;

namespace {

// One covering read of the period; everything else is summed here.
constexpr std::string_view sql_scan =
    "SELECT day, state_id, customer_id, total_paid, payment, country, carrier_id, customer_label FROM "
    "orders\n"
    "                 WHERE day BETWEEN ?1 AND ?2";
enum Column { Day, State, Customer, Paid, Payment, Country, Carrier, Label };

// A group key as SQLite orders and compares values: NULL first, then numbers, then texts
// byte by byte.
struct KeyView {
  int rank = 0;  // 0 NULL, 1 number, 2 text
  bool real = false;
  std::int64_t i = 0;
  double r = 0;
  std::string_view s;
};

int compare(const KeyView& a, const KeyView& b) {
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  if (a.rank == 1) {
    if (!a.real && !b.real) return a.i < b.i ? -1 : a.i > b.i;
    const double x = a.real ? a.r : static_cast<double>(a.i), y = b.real ? b.r : static_cast<double>(b.i);
    return x < y ? -1 : x > y;
  }
  if (a.rank == 2) return a.s.compare(b.s) < 0 ? -1 : a.s != b.s;
  return 0;
}

struct Key {
  int rank = 0;
  bool real = false;
  std::int64_t i = 0;
  double r = 0;
  std::string s;
  explicit Key(const KeyView& v) : rank(v.rank), real(v.real), i(v.i), r(v.r), s(v.s) {}
  KeyView view() const { return {rank, real, i, r, s}; }
};

struct KeyLess {
  using is_transparent = void;
  static KeyView v(const Key& k) { return k.view(); }
  static const KeyView& v(const KeyView& k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return compare(v(a), v(b)) < 0;
  }
};

KeyView key_at(sqlite3_stmt* st, int col) {
  KeyView k;
  switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
      break;
    case SQLITE_INTEGER:
      k.rank = 1;
      k.i = sqlite3_column_int64(st, col);
      break;
    case SQLITE_FLOAT:
      k.rank = 1;
      k.real = true;
      k.r = sqlite3_column_double(st, col);
      break;
    default: {
      k.rank = 2;
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      k.s = p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
              : std::string_view();
    }
  }
  return k;
}

// Text as is, an integer in decimal, anything else empty.
std::string key_text(const Key& k) {
  if (k.rank == 2) return k.s;
  if (k.rank == 1 && !k.real) return std::to_string(k.i);
  return {};
}

// ROUND(x, 2) as SQLite computes it: its own printf to two places, read back.
double round2(double x) {
  if (x < -4503599627370496.0 || x > 4503599627370496.0) return x;
  char buf[400];
  sqlite3_snprintf(sizeof buf, buf, "%.2f", x);
  double out = x;
  const std::string_view text(buf);
  std::from_chars(text.data(), text.data() + text.size(), out);
  return out;
}

struct Group {
  std::uint64_t orders = 0;
  double sum = 0;
  bool summed = false;  // an amount was added: SUM is not NULL
  std::string label;
  double revenue = 0;  // rounded, once the scan is done
};

// One order of the scan, each column read once.
struct Scanned {
  std::string_view day;
  KeyView state, customer, payment, country, carrier;
  bool paid = false;  // total_paid is not NULL
  double amount = 0;
  std::string_view label;  // customer_label, "" for NULL
};

void add(Group& g, const Scanned& o) {
  ++g.orders;
  if (o.paid) {
    g.sum += o.amount;
    g.summed = true;
  }
}

// The text SQLite makes of a key value read as text.
std::string label_of(const KeyView& k) {
  if (k.rank == 2) return std::string(k.s);
  if (k.rank == 1 && !k.real) return std::to_string(k.i);
  if (k.rank == 1) {
    char buf[40];
    sqlite3_snprintf(sizeof buf, buf, "%!.15g", k.r);
    return buf;
  }
  return {};
}

// One breakdown: its groups, handed on in key order as SQLite's GROUP BY did.
class Breakdown {
 public:
  enum class Label { None, Key, Customer };
  explicit Breakdown(Label label) : label_(label) {}

  void add_row(const KeyView& k, const Scanned& o) {
    Group* g = nullptr;
    bool added = false;
    if (k.rank == 1 && !k.real && k.i >= 0 && k.i < dense_limit) {
      // Shop ids are small and dense: a table indexed by id.
      const auto at = static_cast<std::size_t>(k.i);
      if (at >= slot_.size()) slot_.resize(std::max(at + 1, slot_.size() * 2), -1);
      if (slot_[at] < 0) {
        slot_[at] = static_cast<std::int32_t>(dense_.size());
        dense_.push_back({k.i, Group{}});
        added = true;
      }
      g = &dense_[static_cast<std::size_t>(slot_[at])].second;
    } else {
      auto it = others_.find(k);
      if (it == others_.end()) {
        it = others_.emplace(Key(k), Group{}).first;
        added = true;
      }
      g = &it->second;
    }
    if (added && label_ == Label::Key) g->label = label_of(k);
    add(*g, o);
    // The customer's label is the last order's, as SQLite took a bare column from a group.
    if (label_ == Label::Customer && o.label != g->label) g->label.assign(o.label);
  }
  std::size_t size() const { return dense_.size() + others_.size(); }

  // ORDER BY the rounded revenue or the count, highest first, NULL revenue last. SQLite left
  // ties in an order that depended on its plan; here they come in key order.
  enum class Order { Revenue, Count };
  std::vector<SalesBreakdownRow> rows(Order order, std::size_t limit) {
    std::vector<Key> dense_keys;
    dense_keys.reserve(dense_.size());
    std::vector<std::pair<const Key*, Group*>> all;
    all.reserve(size());
    for (auto& [i, g] : dense_) dense_keys.push_back(Key(KeyView{1, false, i, 0, {}}));
    for (std::size_t n = 0; n < dense_.size(); ++n) all.emplace_back(&dense_keys[n], &dense_[n].second);
    for (auto& [key, g] : others_) all.emplace_back(&key, &g);
    for (auto& [key, g] : all) g->revenue = g->summed ? round2(g->sum) : 0;
    auto before = [order](const std::pair<const Key*, Group*>& a, const std::pair<const Key*, Group*>& b) {
      if (order == Order::Count) return a.second->orders > b.second->orders;
      if (a.second->summed != b.second->summed) return a.second->summed;
      return a.second->summed && a.second->revenue > b.second->revenue;
    };
    const std::size_t n = std::min(limit, all.size());
    std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(),
                      [&](const auto& a, const auto& b) {
                        if (before(a, b)) return true;
                        if (before(b, a)) return false;
                        return compare(a.first->view(), b.first->view()) < 0;
                      });
    std::vector<SalesBreakdownRow> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& [key, g] = all[i];
      out.push_back({key_text(*key), g->label, g->orders, g->revenue});
    }
    return out;
  }

 private:
  static constexpr std::int64_t dense_limit = std::int64_t{1} << 22;
  Label label_;
  std::vector<std::int32_t> slot_;
  std::vector<std::pair<std::int64_t, Group>> dense_;
  std::map<Key, Group, KeyLess> others_;
};

// Many orders share a day and the scan comes in day order: the last group is kept at hand.
class Days {
 public:
  void add_row(const Scanned& o) {
    if (!last_ || last_->first != o.day) last_ = &*days_.try_emplace(std::string(o.day)).first;
    add(last_->second, o);
  }
  std::vector<SalesBreakdownRow> rows(std::size_t limit) {
    std::vector<SalesBreakdownRow> out;
    for (auto& [day, g] : days_) {
      if (out.size() == limit) break;
      out.push_back({day, day, g.orders, g.summed ? round2(g.sum) : 0});
    }
    return out;
  }

 private:
  std::map<std::string, Group, std::less<>> days_;
  std::pair<const std::string, Group>* last_ = nullptr;
};

std::string_view text_view(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
           : std::string_view();
}

}  // namespace

Result<SalesTotals> sales_totals(SalesCache& cache, std::string_view from, std::string_view to,
                                 const std::vector<std::uint64_t>& states) {
  // The sales states as SQLite compared them: an empty list stood for the state 0.
  std::vector<std::int64_t> sales;
  for (const auto s : states) sales.push_back(static_cast<std::int64_t>(s));
  if (sales.empty()) sales.push_back(0);
  std::sort(sales.begin(), sales.end());

  VRK_TRY(st, cache.db().cached(sql_scan));
  VRK_CHECK(st.bind(from, to));
  using L = Breakdown::Label;
  Days by_day;
  Breakdown by_payment(L::Key), by_country(L::Key), by_carrier(L::None), by_state(L::None),
      by_customer(L::Customer);
  std::uint64_t orders = 0;
  double sum = 0;
  for (;;) {
    VRK_TRY(more, st.step());
    if (!more) break;
    sqlite3_stmt* h = st.handle();
    Scanned o;
    o.state = key_at(h, State);
    o.paid = sqlite3_column_type(h, Paid) != SQLITE_NULL;
    if (o.paid) o.amount = sqlite3_column_double(h, Paid);
    by_state.add_row(o.state, o);
    const bool sale =
        o.state.rank == 1 && !o.state.real && std::binary_search(sales.begin(), sales.end(), o.state.i);
    if (!sale) continue;
    o.day = text_view(h, Day);
    o.customer = key_at(h, Customer);
    o.payment = key_at(h, Payment);
    o.country = key_at(h, Country);
    o.carrier = key_at(h, Carrier);
    o.label = text_view(h, Label);
    ++orders;
    if (o.paid) sum += o.amount;
    by_day.add_row(o);
    by_payment.add_row(o.payment, o);
    by_country.add_row(o.country, o);
    by_carrier.add_row(o.carrier, o);
    by_customer.add_row(o.customer, o);
  }
  st.reset();

  SalesTotals totals;
  totals.orders = orders;
  totals.revenue = round2(sum);
  totals.customers = by_customer.size();  // customer_id is never NULL
  using Order = Breakdown::Order;
  totals.by_day = by_day.rows(4000);
  totals.by_payment = by_payment.rows(Order::Revenue, 50);
  totals.by_country = by_country.rows(Order::Revenue, 50);
  totals.by_carrier = by_carrier.rows(Order::Revenue, 50);
  totals.by_state = by_state.rows(Order::Count, 50);
  totals.top_customers = by_customer.rows(Order::Revenue, 20);
  return totals;
}

Status tell_namesakes_apart(SalesCache& cache, std::vector<SalesBreakdownRow>& rows) {
  std::map<std::string, std::size_t> seen;
  for (const auto& r : rows) ++seen[std::string(vrk::base::trim_unicode_space(r.label))];
  for (auto& r : rows) {
    const std::string name(vrk::base::trim_unicode_space(r.label));
    if (name.empty() || seen[name] < 2) continue;
    std::string email;
    {
      VRK_TRY(st, cache.db().cached("SELECT row FROM customers WHERE id = CAST(?1 AS INTEGER)"));
      VRK_CHECK(st.bind(r.key));
      VRK_TRY(text, st.first([](Row& row) { return row.get<std::string>(0); }));
      if (text)
        if (auto c = customer_row_from_json(*text)) email = c->email;
    }
    if (email.empty()) {
      VRK_TRY(st,
              cache.db().cached(
                  "SELECT row FROM orders WHERE customer_id = CAST(?1 AS INTEGER) ORDER BY id DESC LIMIT 1"));
      VRK_CHECK(st.bind(r.key));
      VRK_TRY(text, st.first([](Row& row) { return row.get<std::string>(0); }));
      if (text)
        if (auto o = parse_order_row(*text)) email = o->email;
    }
    if (!email.empty()) r.label = name + " (" + email + ")";
  }
  return {};
}

}  // namespace vrk::store
