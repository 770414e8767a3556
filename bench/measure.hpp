#pragma once
// What the benchmarks that set a run beside its floor measure: mean wall time per
// iteration and the process's peak memory.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"

namespace vrk::bench {

// The number of products of a run: KVR_BENCH_PRODUCTS when set (the scale run sets
// 1000000), else `usual`.
inline std::uint64_t bench_products(std::uint64_t usual) {
  const char* v = std::getenv("KVR_BENCH_PRODUCTS");
  if (!v || !*v) return usual;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(v, &end, 10);
  return *end == '\0' && n > 0 ? n : usual;
}

inline double peak_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

inline double mean_ms(std::chrono::steady_clock::duration total, benchmark::IterationCount n) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(n);
}

// The floor of a run of GET requests: one curl process fetching the same URLs, each body
// into /dev/null, at most `parallel` at once. Options and URLs go through a config file of
// its own ("user = …", "header = …"), so a key or token never shows on a command line.
class CurlFloor {
public:
  CurlFloor(const std::vector<std::string>& options, const std::vector<std::string>& urls, int parallel = 1) {
    const auto config = folder_.file("curl.conf");
    std::ofstream out(config);
    out << "silent\nno-progress-meter\nfail\n";
    for (const auto& o : options) out << o << '\n';
    if (parallel > 1) out << "parallel\nparallel-max = " << parallel << '\n';
    for (const auto& url : urls) out << "url = " << quoted(url) << "\noutput = /dev/null\n";
    command_ = "curl -K '" + config.string() + "'";
  }
  // The option giving a Webservice key as the basic-auth user.
  static std::string user(const std::string& key) { return "user = " + quoted(key + ":"); }
  // The options for an Admin API token against a shop whose certificate is its own.
  static std::vector<std::string> bearer(const std::string& token) {
    return {"insecure", "header = " + quoted("Authorization: Bearer " + token)};
  }
  static std::string quoted(const std::string& value) {
    std::string q = "\"";
    for (const char c : value) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\"";
  }
  // Times every iteration; returns the mean in milliseconds.
  double time(benchmark::State& state) const {
    std::chrono::steady_clock::duration total{};
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      if (std::system(command_.c_str()) != 0) state.SkipWithError("curl failed");
      total += std::chrono::steady_clock::now() - t0;
    }
    return mean_ms(total, state.iterations());
  }

private:
  TempFolder folder_;
  std::string command_;
};

}  // namespace vrk::bench
