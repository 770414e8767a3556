#pragma once
// The text index's prefix match evaluated on the products' own columns, inside a scan of
// the table: for a search matching most products, one scan evaluating it with the other
// filters costs less than reading its hits from the index and the products it misses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vrk/store/database.hpp"

namespace vrk::store::detail {

// The SQL function's call: 1 when the product's indexed columns hold, for each word of
// :scan_words (lower-case ASCII letters and digits, space-separated), a token that begins
// with it, exactly as the text index's prefix query "word"* would find it.
inline constexpr std::string_view words_match_clause = "kvr_words_match(ean13, reference, name, :scan_words)";

// Registers kvr_words_match on `db`; it tokenizes as the text index does, through the
// index's own tokenizer for every character outside ASCII.
Status register_words_match(Database& db);

}  // namespace vrk::store::detail
