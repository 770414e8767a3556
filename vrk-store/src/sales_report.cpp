#include "vrk/store/sales_report.hpp"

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

// The text SQLite gives for a value read as text ("" for NULL).
std::string text_at(sqlite3_stmt* st, int col) {
  const auto* p = sqlite3_column_text(st, col);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<std::size_t>(sqlite3_column_bytes(st, col)))
           : std::string();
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

void add(Group& g, sqlite3_stmt* st) {
  ++g.orders;
  if (sqlite3_column_type(st, Paid) != SQLITE_NULL) {
    g.sum += sqlite3_column_double(st, Paid);
    g.summed = true;
  }
}

// One breakdown: its groups in key order, as SQLite's GROUP BY hands them on.
class Breakdown {
 public:
  static constexpr int no_label = -1, key_label = -2;
  // `label`: a column of its own, the key itself, or none.
  Breakdown(int column, int label) : column_(column), label_(label) {}

  void add_row(sqlite3_stmt* st) {
    const KeyView k = key_at(st, column_);
    auto it = groups_.find(k);
    if (it == groups_.end()) {
      it = groups_.emplace(Key(k), Group{}).first;
      // A label that is the key itself is the same for the whole group. Read as text only
      // once the key is read: the conversion changes the column's type.
      if (label_ == key_label) it->second.label = text_at(st, column_);
    }
    add(it->second, st);
    // A label of its own is the last order's, as SQLite takes a bare column from a group.
    if (label_ >= 0) it->second.label = text_at(st, label_);
  }
  std::size_t size() const { return groups_.size(); }

  // ORDER BY the rounded revenue or the count, highest first, NULL revenue last. SQLite left
  // ties in an order that depended on its plan; here they come in key order.
  enum class Order { Revenue, Count };
  std::vector<SalesBreakdownRow> rows(Order order, std::size_t limit) {
    std::vector<std::pair<const Key*, Group*>> all;
    all.reserve(groups_.size());
    for (auto& [key, g] : groups_) {
      g.revenue = g.summed ? round2(g.sum) : 0;
      all.emplace_back(&key, &g);
    }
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
  int column_;
  int label_;
  std::map<Key, Group, KeyLess> groups_;
};

// Many orders share a day and the scan comes in day order: the last group is kept at hand.
class Days {
 public:
  void add_row(sqlite3_stmt* st) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, Day));
    const std::string_view day =
        p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, Day))) : std::string_view();
    if (!last_ || last_->first != day) {
      last_ = &*days_.try_emplace(std::string(day)).first;
      last_->second.label = last_->first;
    }
    add(last_->second, st);
  }
  std::vector<SalesBreakdownRow> rows(std::size_t limit) {
    std::vector<SalesBreakdownRow> out;
    for (auto& [day, g] : days_) {
      if (out.size() == limit) break;
      out.push_back({day, g.label, g.orders, g.summed ? round2(g.sum) : 0});
    }
    return out;
  }

 private:
  std::map<std::string, Group, std::less<>> days_;
  std::pair<const std::string, Group>* last_ = nullptr;
};

}  // namespace

Result<SalesTotals> sales_totals(SalesCache& cache, std::string_view from, std::string_view to,
                                 const std::vector<std::uint64_t>& states) {
  // The sales states as SQLite compared them: an empty list stood for the state 0.
  std::vector<std::int64_t> sales;
  for (const auto s : states) sales.push_back(static_cast<std::int64_t>(s));
  if (sales.empty()) sales.push_back(0);
  std::sort(sales.begin(), sales.end());

  auto st = cache.db().cached(sql_scan);
  if (!st) return fail(st.error());
  if (auto r = st->bind(from, to); !r) return fail(r.error());
  Days by_day;
  constexpr int by_key = Breakdown::key_label, none = Breakdown::no_label;
  Breakdown by_payment(Payment, by_key), by_country(Country, by_key), by_carrier(Carrier, none),
      by_state(State, none), by_customer(Customer, Label);
  std::uint64_t orders = 0;
  double sum = 0;
  for (;;) {
    auto more = st->step();
    if (!more) return fail(more.error());
    if (!*more) break;
    sqlite3_stmt* h = st->handle();
    by_state.add_row(h);
    const bool sale = sqlite3_column_type(h, State) == SQLITE_INTEGER &&
                      std::binary_search(sales.begin(), sales.end(), sqlite3_column_int64(h, State));
    if (!sale) continue;
    ++orders;
    if (sqlite3_column_type(h, Paid) != SQLITE_NULL) sum += sqlite3_column_double(h, Paid);
    by_day.add_row(h);
    by_payment.add_row(h);
    by_country.add_row(h);
    by_carrier.add_row(h);
    by_customer.add_row(h);
  }
  st->reset();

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

}  // namespace vrk::store
