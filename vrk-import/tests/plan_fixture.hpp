#pragma once
// Small import files and options for the plan tests: every cell quoted, headers that are
// field keys mapped to their field.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/import/plan.hpp"

namespace vrk::import::fixture {

inline Decimal dec(std::string_view text) {
  return *Decimal::parse(text);
}

// A CSV file whose every cell is quoted, so that only ";" can be its separator.
inline ImportFile file_of(const std::vector<std::string>& headers,
                          const std::vector<std::vector<std::string>>& rows) {
  std::string csv;
  auto line = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i) csv += ';';
      csv += '"';
      for (char c : cells[i]) csv += c == '"' ? std::string("\"\"") : std::string(1, c);
      csv += '"';
    }
    csv += "\r\n";
  };
  line(headers);
  for (const auto& r : rows) line(r);
  auto file = read_import_file("f.csv", csv);
  EXPECT_TRUE(file.has_value()) << file.error().text();
  return std::move(*file);
}

// Headers that are field keys are mapped to their field, the others to none.
inline Options options_for(const std::vector<std::string>& headers, MatchKey key = MatchKey::Reference,
                           bool create = false) {
  Options o;
  o.key = key;
  o.create = create;
  for (const auto& h : headers) {
    auto f = import_field_identifier(h);
    o.mapping.push_back(f ? std::optional(*f) : std::nullopt);
  }
  return o;
}

inline ProductImportPlan plan_of(const std::vector<std::string>& headers,
                                 const std::vector<std::vector<std::string>>& rows,
                                 const ImportContext& context, MatchKey key = MatchKey::Reference,
                                 bool create = false) {
  return build_product_plan(file_of(headers, rows), options_for(headers, key, create), context);
}

inline std::vector<std::string> details(const ProductImportPlan& plan) {
  std::vector<std::string> out;
  for (const auto& r : plan.rows) out.push_back(r.detail);
  return out;
}

}  // namespace vrk::import::fixture
