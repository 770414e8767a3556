#pragma once
// The list answers of the sales cache written into one text as the rows are read: the text
// of write_list_answer (sales_results.hpp), without the rows first gathered into a text of
// their own and then copied.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/base/try.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_results.hpp"

namespace vrk::store {

// The rows of cached_orders_json / cached_customers_json appended to `out`, each one on a
// line of its own: "\n[…]" for the first, ",\n[…]" for the next ones.
Status append_cached_orders(SalesReader& reader, const std::optional<std::string>& since,
                            const std::vector<std::uint64_t>& open_states, std::string& out);
Status append_cached_customers(SalesReader& reader, std::string& out);

// write_list_answer<Row>(head, rows) with the rows appended in place by `rows(out)`, a
// Status; `expected` is the size to reserve (the last answer's, say).
template <class Row, class T, class AppendRows>
Result<std::string> write_list_answer_in_place(const T& head, std::size_t expected, AppendRows&& rows) {
  static_assert(std::get<0>(vrk::base::Members<T>::list).name == "items");
  static constexpr auto names = vrk::base::member_names<Row>();
  const std::string rest = vrk::base::write_json(head);
  constexpr std::string_view no_items = R"({"items":[])";
  std::string out;
  out.reserve(expected + rest.size() + 32 * names.size());
  out += R"({"columns":)";
  out += vrk::base::write_json(std::vector<std::string>(names.begin(), names.end()));
  out += R"(,"rows":[)";
  const std::size_t start = out.size();
  VRK_CHECK(rows(out));
  if (out.size() > start) out += '\n';
  out += ']';
  out.append(rest, no_items.size());
  return out;
}

}  // namespace vrk::store
