#pragma once
// The ORDER BY the grid gives a sort key, for the plain SELECT floors of its pages.
#include <map>
#include <string>

namespace vrk::bench {

inline std::string grid_order_by(const std::string& key, bool desc) {
  static const std::map<std::string, std::string> exprs{{"name", "name COLLATE NOCASE"},
                                                        {"category", "category COLLATE NOCASE"},
                                                        {"price", "CAST(price AS REAL)"},
                                                        {"priceTtc", "CAST(price_ttc AS REAL)"},
                                                        {"wholesalePrice", "CAST(wholesale_price AS REAL)"},
                                                        {"margin", "CAST(margin AS REAL)"}};
  const auto it = exprs.find(key);
  const std::string dir = desc ? " DESC" : " ASC";
  return " ORDER BY " + (it == exprs.end() ? key : it->second) + dir + ", id" + dir;
}

}  // namespace vrk::bench
