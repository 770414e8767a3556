// The translation of a grid query into SQL text. Only fixed fragments are written into
// the text; every user value goes to a parameter.
#include <charconv>
#include <cmath>
#include <limits>

#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "scan_page.hpp"
#include "vrk/store/grid.hpp"

namespace vrk::store {
namespace {

using vrk::records::Condition;
using vrk::records::GridQuery;

bool is_space_at(std::string_view s, std::size_t pos, std::size_t& next) {
  next = pos;
  const auto cp = vrk::base::utf8_next(s, next);
  return cp && vrk::base::is_unicode_space(*cp);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t next;
    // A NUL would end the search expression inside SQLite: it separates words instead.
    const bool space = is_space_at(s, pos, next) || s[pos] == '\0';
    if (space) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos = next;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view trim(std::string_view s) {
  std::size_t pos = 0, begin = s.size(), end = 0;
  while (pos < s.size()) {
    std::size_t next;
    if (!is_space_at(s, pos, next)) {
      if (begin == s.size()) begin = pos;
      end = next;
    }
    pos = next;
  }
  return begin == s.size() ? std::string_view() : s.substr(begin, end - begin);
}

std::optional<std::string> fts_expression(std::string_view search) {
  const auto words = split_words(search);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (const auto word : words) {
    if (!out.empty()) out += ' ';
    out += '"';
    for (const char c : word) {
      if (c == '"') out += '"';
      out += c;
    }
    out += "\"*";
  }
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Decimal notation with an optional exponent, or inf/infinity/nan in any case.
std::optional<double> read_number(std::string_view trimmed) {
  std::string s;
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == ' ') continue;
    if (c == '\xc2' && i + 1 < trimmed.size() && trimmed[i + 1] == '\xa0') {
      ++i;
      continue;
    }
    s += c == ',' ? '.' : c;
  }
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_nocase(body, "inf") || equals_nocase(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, digits = 0, points = 0;
  for (; i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == '.'); ++i)
    body[i] == '.' ? ++points : ++digits;
  if (digits == 0 || points > 1) return std::nullopt;
  bool small_exponent = false;
  if (i < body.size()) {
    if (body[i] != 'e' && body[i] != 'E') return std::nullopt;
    std::string_view exp = body.substr(i + 1);
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
      small_exponent = exp[0] == '-';
      exp.remove_prefix(1);
    }
    if (!all_digits(exp)) return std::nullopt;
  }
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range)
    v = small_exponent ? 0.0 : std::numeric_limits<double>::infinity();
  else if (r.ec != std::errc() || r.ptr != body.data() + body.size())
    return std::nullopt;
  return negative ? -v : v;
}

// One sign at most: "+-5" is no number.
std::optional<std::int64_t> read_i64(std::string_view s) {
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(negative ? s.substr(1) : s)) return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_day(std::string_view s) {
  if (s.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

enum class FieldKind { Number, Text, YesNo, Subtree, Date };

struct FieldDef {
  std::string_view name;
  FieldKind kind;
  std::string_view expr;
};

constexpr FieldDef fields[] = {
    {"id", FieldKind::Number, "id"},
    {"reference", FieldKind::Text, "reference"},
    {"name", FieldKind::Text, "name"},
    {"category", FieldKind::Text, "category"},
    {"categories", FieldKind::Subtree, ""},
    {"price", FieldKind::Number, "CAST(price AS REAL)"},
    {"priceTtc", FieldKind::Number, "CAST(price_ttc AS REAL)"},
    {"wholesalePrice", FieldKind::Number, "CAST(wholesale_price AS REAL)"},
    {"margin", FieldKind::Number, "CAST(margin AS REAL)"},
    {"quantity", FieldKind::Number, "quantity"},
    {"ean13", FieldKind::Text, "ean13"},
    {"active", FieldKind::YesNo, "active"},
    {"weight", FieldKind::Number, "CAST(weight AS REAL)"},
    {"taxRate", FieldKind::Number, "CAST(tax_rate AS REAL)"},
    {"hasImage", FieldKind::YesNo, "(image_id > 0)"},
    {"dateUpd", FieldKind::Date, "date_upd"},
};

struct OpDef {
  std::string_view op;
  std::string_view sql;
};

constexpr OpDef number_ops[] = {{"eq", "="}, {"ne", "<>"}, {"lt", "<"}, {"lte", "<="}, {"gt", ">"}, {"gte", ">="}};

struct SortDef {
  std::string_view key;
  std::string_view expr;
  std::string_view value;  // the expression without its collation
  detail::SortKind kind;
};

using detail::SortKind;
constexpr SortDef sorts[] = {
    {"reference", "reference", "reference", SortKind::Binary},
    {"name", "name COLLATE NOCASE", "name", SortKind::NoCase},
    {"category", "category COLLATE NOCASE", "category", SortKind::NoCase},
    {"price", "CAST(price AS REAL)", "CAST(price AS REAL)", SortKind::Real},
    {"priceTtc", "CAST(price_ttc AS REAL)", "CAST(price_ttc AS REAL)", SortKind::Real},
    {"wholesalePrice", "CAST(wholesale_price AS REAL)", "CAST(wholesale_price AS REAL)", SortKind::Real},
    {"margin", "CAST(margin AS REAL)", "CAST(margin AS REAL)", SortKind::Real},
    {"quantity", "quantity", "quantity", SortKind::Integer},
    {"ean13", "ean13", "ean13", SortKind::Binary},
    {"active", "active", "active", SortKind::Integer},
};

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const auto p : parts) s += p;
  return s;
}

std::optional<std::string> text_condition(SqlParams& params, const std::string& p, std::string_view e,
                                          std::string_view op, std::string_view value) {
  if (op == "empty") return cat({e, " = ''"});
  if (op == "notEmpty") return cat({e, " <> ''"});
  std::string_view format;
  bool like = true;
  if (op == "equals") {
    format = " = ";
    like = false;
  } else if (op == "notEquals") {
    format = " <> ";
    like = false;
  } else if (op != "contains" && op != "notContains" && op != "startsWith") {
    return std::nullopt;
  }
  if (value.empty()) return std::nullopt;
  if (!like) {
    params.emplace_back(p, std::string(value));
    return cat({e, format, p, " COLLATE NOCASE"});
  }
  params.emplace_back(p, escape_like(value));
  if (op == "contains") return cat({e, " LIKE '%' || ", p, " || '%' ESCAPE '\\'"});
  if (op == "notContains") return cat({e, " NOT LIKE '%' || ", p, " || '%' ESCAPE '\\'"});
  return cat({e, " LIKE ", p, " || '%' ESCAPE '\\'"});
}

}  // namespace

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> condition_sql(SqlParams& params, std::size_t n, const Condition& c) {
  const std::string p = ":c" + std::to_string(n);
  const std::string_view value = trim(c.value);
  const FieldDef* field = nullptr;
  for (const auto& f : fields)
    if (f.name == c.field) field = &f;
  if (!field) return std::nullopt;
  const std::string_view e = field->expr;
  switch (field->kind) {
    case FieldKind::Number: {
      if (c.op == "empty") return cat({e, " IS NULL"});
      for (const auto& o : number_ops) {
        if (o.op != c.op) continue;
        const auto number = read_number(value);
        if (!number) return std::nullopt;
        params.emplace_back(p, *number);
        return cat({e, " ", o.sql, " ", p});
      }
      return std::nullopt;
    }
    case FieldKind::Text: return text_condition(params, p, e, c.op, value);
    case FieldKind::YesNo:
      if (c.op != "is") return std::nullopt;
      return cat({e, " = ", value == "true" ? "1" : "0"});
    case FieldKind::Subtree: {
      if (c.op != "in" && c.op != "notIn") return std::nullopt;
      const auto id = read_i64(value);
      if (!id) return std::nullopt;
      params.emplace_back(p, *id);
      return cat({"id ", c.op == "notIn" ? "NOT " : "", "IN (SELECT product_id FROM product_categories WHERE category_id IN\n",
                  "                     (WITH RECURSIVE t(id) AS (SELECT ", p,
                  " UNION SELECT c.id FROM categories c JOIN t ON c.parent_id = t.id) SELECT id FROM t))"});
    }
    case FieldKind::Date: {
      if (c.op == "before" || c.op == "after") {
        if (!is_day(value)) return std::nullopt;
        params.emplace_back(p, std::string(value.substr(0, 10)));
        return cat({"date_upd", c.op == "before" ? " < " : " >= ", p});
      }
      if (c.op == "lastDays") {
        const auto days = read_u32(value);
        if (!days) return std::nullopt;
        params.emplace_back(p, "-" + std::to_string(*days) + " days");
        return cat({"date_upd >= datetime('now', 'localtime', ", p, ")"});
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

GridWhere grid_where(const GridQuery& q) {
  return grid_where_with(q, "id IN (SELECT rowid FROM products_fts WHERE products_fts MATCH :fts)");
}

GridWhere grid_where_with(const GridQuery& q, std::string_view fts_clause) {
  GridWhere w;
  w.category = q.category;
  w.active = q.active;
  w.fts = fts_expression(q.search);
  std::vector<std::string> clauses;
  if (w.fts && !fts_clause.empty()) clauses.emplace_back(fts_clause);
  if (w.active) clauses.emplace_back("active = :active");
  if (q.quick) {
    if (*q.quick == "stockZero")
      clauses.emplace_back("quantity <= 0");
    else if (*q.quick == "belowCost")
      clauses.emplace_back("CAST(price AS REAL) < CAST(wholesale_price AS REAL)");
    else if (*q.quick == "noEan")
      clauses.emplace_back("ean13 = ''");
  }
  if (w.category)
    clauses.emplace_back("id IN (SELECT product_id FROM product_categories WHERE category_id = :category)");
  std::string joined;
  for (std::size_t n = 0; n < q.conditions.size(); ++n) {
    const auto pred = condition_sql(w.params, n, q.conditions[n]);
    if (!pred) continue;
    if (!joined.empty()) joined += q.any ? " OR " : " AND ";
    joined += *pred;
  }
  if (!joined.empty()) clauses.push_back("(" + joined + ")");
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    w.where += i == 0 ? "WHERE " : " AND ";
    w.where += clauses[i];
  }
  std::string_view expr = "id";
  if (q.sort)
    for (const auto& s : sorts)
      if (s.key == *q.sort) expr = s.expr;
  const std::string_view dir = q.desc ? "DESC" : "ASC";
  w.sort = cat({expr, " ", dir, ", id ", dir});
  w.order = "ORDER BY " + w.sort;
  return w;
}

detail::ScanSort detail::grid_scan_sort(const GridQuery& q) {
  detail::ScanSort out;
  out.desc = q.desc;
  if (q.sort)
    for (const auto& s : sorts)
      if (s.key == *q.sort) {
        out.key = s.value;
        out.kind = s.kind;
      }
  return out;
}

SqlParams grid_params(const GridWhere& w) {
  SqlParams out;
  if (w.fts) out.emplace_back(":fts", *w.fts);
  if (w.active) out.emplace_back(":active", std::int64_t{*w.active ? 1 : 0});
  // Ids above the signed range match nothing either way; clamping keeps them from wrapping.
  if (w.category)
    out.emplace_back(":category",
                     static_cast<std::int64_t>(std::min<std::uint64_t>(*w.category, std::numeric_limits<std::int64_t>::max())));
  out.insert(out.end(), w.params.begin(), w.params.end());
  return out;
}

Status bind_params(Statement& st, const SqlParams& params) {
  for (const auto& [name, value] : params) {
    VRK_CHECK(std::visit([&](const auto& v) { return st.bind_name(name, v); }, value));
  }
  return {};
}

}  // namespace vrk::store
