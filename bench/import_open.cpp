// import_open of a 50 MiB CSV through the `--serve` bridge, as the page sends it: the
// file as base64 in one JSON argument of about 70 MB, sent from where it lies, decoded,
// read, sampled and kept in the open shop. Its floor: read_import_file of the same bytes
// in this process. The program's peak memory is the kernel's count just before it is
// stopped.
// Needs a Secret Service for the profile's key (catalog_open): scripts/bench runs the
// benchmarks in a private D-Bus session with gnome-keyring. Run: scripts/bench import_open
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "profiles/portable.hpp"
#include "serve_program.hpp"
#include "temp_folder.hpp"
#include "vrk/import/reader.hpp"

namespace {

constexpr const char* profile_id = "bench";
constexpr std::size_t rows = 180'000;
constexpr std::size_t file_bytes = 52'428'800;

struct Env {
  vrk::testing::FakeShop shop{{"--products", "100"}};
  vrk::bench::TempFolder folder;
  std::string error;
  std::string csv;
  std::string body;  // the arguments of import_open
};
Env* env = nullptr;

// One POST of `body` from where it lies, as a browser sends a body it holds: httplib's
// client would first copy the 70 MB into its request, a cost of the bench and not of the
// program. True when the answer is {"ok":…}; otherwise the reason in `why`.
bool post_in_place(int port, const std::string& token, const std::string& command, const std::string& body,
                   std::string& why) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    why = command + ": no connection";
    return false;
  }
  const std::string head =
      "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nX-Kelvaro-Token: " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
  std::size_t sent = 0;
  const std::size_t total = head.size() + body.size();
  while (sent < total) {
    int first = 0;
    std::size_t skip = sent;
    if (skip >= head.size()) {
      first = 1;
      skip -= head.size();
    }
    iovec rest[2] = {parts[0], parts[1]};
    rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + skip;
    rest[first].iov_len -= skip;
    const ssize_t n = writev(fd, rest + first, 2 - first);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The bridge closes every connection after its answer.
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  const auto start = answer.find("\r\n\r\n");
  if (sent < total || !answer.starts_with("HTTP/1.1 200") || start == std::string::npos ||
      answer.compare(start + 4, 6, "{\"ok\":") != 0) {
    why = command + ": " + answer.substr(0, 300);
    return false;
  }
  return true;
}

// A supplier's price list: 180,000 rows of eight columns, the last padded, at most 50 MiB.
std::string make_csv() {
  std::string out = "Référence;EAN;Nom;Prix d'achat HT;Prix TTC;Stock;Marque;Description\n";
  const std::size_t line_bytes = (file_bytes - out.size()) / rows;
  out.reserve(file_bytes);
  for (std::size_t i = 0; i < rows; ++i) {
    std::string line = "REF-" + std::to_string(i) + ";376" + std::to_string(1000000000 + i) +
                       ";Écrou hexagonal inox A2 n° " + std::to_string(i) + ";" + std::to_string(i % 97) +
                       ",50;" + std::to_string(i % 89) + ",90;" + std::to_string(i % 500) + ";Tarnwick;";
    line.append(line_bytes - 1 - line.size(), 'x');
    out += line + "\n";
  }
  return out;
}

void BM_import_open_serve(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  vrk::bench::Program p;
  if (!vrk::bench::start(p)) return state.SkipWithError("kelvaro did not start");
  if (!vrk::bench::read_start_lines(p)) return state.SkipWithError("no start lines from kelvaro --serve");
  httplib::Client client("127.0.0.1", p.port);
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  std::string why;
  if (!vrk::bench::call(client, p.token, "catalog_open",
                        std::string("{\"profileId\":\"") + profile_id + "\"}", why))
    return state.SkipWithError(why.c_str());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!post_in_place(p.port, p.token, "import_open", env->body, why))
      return state.SkipWithError(why.c_str());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  double rss_mb = 0;
  p.stop(&rss_mb);
  state.counters["peak_rss_MB"] = rss_mb;
  state.counters["file_MB"] = static_cast<double>(env->csv.size()) / 1048576.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * env->csv.size()));
  state.SetLabel("floor: BM_read_import_file");
}
BENCHMARK(BM_import_open_serve)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_read_import_file(benchmark::State& state) {
  for (auto _ : state) {
    auto f = vrk::import::read_import_file("tarif.csv", env->csv);
    if (!f || f->rows.size() != rows)
      return state.SkipWithError(f ? "wrong row count" : f.error().text().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * env->csv.size()));
}
BENCHMARK(BM_read_import_file)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Env e;
  env = &e;
  const auto share = e.folder.file("share");
  e.error = vrk::bench::prepare_profile(e.shop, share, profile_id);
  e.csv = make_csv();
  if (e.csv.size() > file_bytes) e.error = "the file is over 50 MiB";
  const std::string data =
      vrk::app::base64_encode(std::span(reinterpret_cast<const unsigned char*>(e.csv.data()), e.csv.size()));
  e.body = nlohmann::json{{"name", "tarif.csv"}, {"data", data}}.dump();
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vrk::bench::forget_profile_key(profile_id);
  return 0;
}
