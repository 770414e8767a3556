#pragma once
// What the grid queries of one catalog cache handle keep between calls: the full-text
// hits of recent searches, what the temporary id tables hold, recent totals, and which
// words of recent searches every product holds. All of it is keyed by the cache's data
// version, so a write anywhere makes it stale. It also holds the side connections that
// read a large cache beside the handle's own.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vrk/base/threads.hpp"
#include "vrk/store/database.hpp"

namespace vrk::store::detail {

struct DataVersion {
  std::int64_t pragma = 0;   // PRAGMA data_version: moves with other connections' commits
  std::uint64_t writes = 0;  // rows this handle wrote into the main file, and swaps
  friend bool operator==(const DataVersion&, const DataVersion&) = default;
};

// The products a search matches, read once from the full-text index.
struct SearchHits {
  std::string fts;
  DataVersion version;
  bool all = false;                // every product matches: `ids` is left empty
  bool scan = false;               // most products match: evaluated in the scan, `ids` left empty
  std::vector<std::uint64_t> ids;  // ascending
};

// What a temporary id table holds.
struct TempIds {
  std::string fts;
  DataVersion version;
  bool filled = false;
  bool holds(const std::string& f, const DataVersion& v) const { return filled && fts == f && version == v; }
};

// Whether every product holds a term that begins with a search's word.
struct EveryProduct {
  std::string word;
  DataVersion version;
  bool every = false;
};

struct GridMemo {
  static constexpr std::size_t hits_kept = 4;
  static constexpr std::size_t totals_kept = 16;
  static constexpr std::size_t words_kept = 16;

  std::uint64_t writes = 0;
  std::deque<SearchHits> hits;  // most recent first
  TempIds fts_hit;              // temp.fts_hit: the hits
  TempIds fts_miss;             // temp.fts_miss: the products the search misses
  DataVersion products_version;
  bool products_known = false;
  std::uint64_t products = 0;  // the number of products at products_version
  struct Total {
    std::string key;
    DataVersion version;
    std::uint64_t total = 0;
  };
  std::deque<Total> totals;        // most recent first
  std::deque<EveryProduct> words;  // most recent first

  // From this many products on, a total is counted in `count_parts` stretches of ids at
  // once, and up to that many words of a search are asked at once: the handle's connection
  // reads the first, `readers` the others.
  std::uint64_t split_count_from = 100000;
  std::size_t count_parts = std::min<std::size_t>(4, vrk::base::cores());
  std::vector<Database> readers;  // opened on first need
  // The terms a word begins that are asked whether every product holds them: a short word
  // begins many (every EAN13 of a shop may begin with "3"), each counted by reading its hits.
  std::size_t terms_asked = 4096;
  // From this many products on, a search of plain words that a sample finds in more than
  // half of them is evaluated inside the scans rather than read from the text index.
  std::uint64_t scan_search_from = 10000;
  std::size_t sample_rows = 512;   // per stretch of the sample, out of four
  bool words_match_ready = false;  // the handle's connection has the match function

  // A new connection: its temporary tables are empty and every key is stale. The side
  // connections may still read a file that was replaced.
  void new_connection() {
    ++writes;
    fts_hit = {};
    fts_miss = {};
    words_match_ready = false;
    readers.clear();
  }
};

}  // namespace vrk::store::detail
