#pragma once
// What a plain floor does with each row it steps to: every column read as the program's
// lists read it, texts and integers only touched.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace vrk::bench {

inline void touch_columns(sqlite3_stmt* st) {
  for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
    if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, c));
      benchmark::DoNotOptimize(sqlite3_column_bytes(st, c));
    } else {
      benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
    }
  }
}

}  // namespace vrk::bench
