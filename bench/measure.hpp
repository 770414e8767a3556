#pragma once
// What the benchmarks that set a run beside its floor measure: mean wall time per
// iteration and the process's peak memory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>

namespace vrk::bench {

inline double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline double mean_ms(std::chrono::steady_clock::duration total, benchmark::IterationCount n) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(n);
}

}  // namespace vrk::bench
