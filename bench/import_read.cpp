// Reading an import file: a 50 MiB CSV of 200,000 rows by 25 columns in UTF-8, Windows-1252
// and UTF-16, and a 200,000 by 20 workbook with shared strings. Beside them their floors:
// checking the CSV bytes as UTF-8, and libzip inflating the sheet. Peak memory is measured
// in a child process per file, which makes the file and then reads it once.
// Run: build/bench/bench-import_read
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "measure.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/import/reader.hpp"
#include "xlsx_builder.hpp"

namespace {

constexpr std::size_t rows = 200'000;
constexpr std::size_t target_bytes = 50u << 20;

const char* const words[] = {"Écrou", "hexagonal", "inox",    "A2",       "Vis",
                             "à",     "tête",      "fraisée", "Rondelle", "plate"};

// One CSV line of 25 fields, padded so that 200,000 lines come to about 50 MiB in the
// given number of bytes per character.
std::u32string csv_line(std::size_t i, std::size_t chars_per_line) {
  std::u32string line;
  auto add = [&](std::string_view ascii) {
    for (char c : ascii) line += static_cast<char32_t>(static_cast<unsigned char>(c));
  };
  for (int f = 0; f < 25; ++f) {
    if (f) line += U';';
    switch (f % 5) {
      case 0:
        add("REF-" + std::to_string(i * 25 + static_cast<std::size_t>(f)));
        break;
      case 1:
        line += U"Écrou M";
        add(std::to_string(i % 97));
        break;
      case 2:
        add(std::to_string(i % 1000) + "," + std::to_string(i % 100));
        line += U" €";
        break;
      case 3:
        add(std::to_string(i % 31));
        break;
      default:
        add("oui");
        break;
    }
  }
  while (line.size() + 1 < chars_per_line) line += U'x';
  line += U'\n';
  return line;
}

std::string encode(const std::u32string& text, const std::string& encoding) {
  std::string out;
  if (encoding == "UTF-16") out = "\xFF\xFE";
  for (char32_t c : text) {
    if (encoding == "UTF-8") {
      vrk::base::utf8_append(out, c);
    } else if (encoding == "UTF-16") {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    } else {
      out += c == U'€' ? '\x80' : static_cast<char>(c);  // Latin-1 letters keep their byte
    }
  }
  return out;
}

std::string make_csv(const std::string& encoding) {
  const std::size_t bytes_per_char = encoding == "UTF-16" ? 2 : 1;
  const std::size_t chars = target_bytes / rows / bytes_per_char;
  std::string out;
  out.reserve(target_bytes + (1u << 20));
  std::u32string header;
  for (int f = 0; f < 25; ++f) header += (f ? U";col" : U"col") + std::u32string(1, U'A' + f);
  out += encode(header + U"\n", encoding);
  for (std::size_t i = 0; i < rows; ++i) {
    std::string line = encode(csv_line(i, chars), encoding);
    if (encoding == "UTF-16") line.erase(0, 2);
    out += line;
  }
  return out;
}

std::string make_xlsx() {
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < 50'000; ++i)
    strings.push_back("<t>" + std::string(words[i % 10]) + " " + std::string(words[(i / 10) % 10]) + " n° " +
                      std::to_string(i) + "</t>");
  std::string data;
  data.reserve(rows * 20 * 32);
  auto col = [](int c) { return std::string(1, static_cast<char>('A' + c)); };
  data += "<row r=\"1\">";
  for (int c = 0; c < 20; ++c)
    data += "<c r=\"" + col(c) + "1\" t=\"inlineStr\"><is><t>colonne " + col(c) + "</t></is></c>";
  data += "</row>";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string r = std::to_string(i + 2);
    data += "<row r=\"" + r + "\">";
    for (int c = 0; c < 20; ++c) {
      if (c % 2 == 0)
        data += "<c r=\"" + col(c) + r + "\" t=\"s\"><v>" +
                std::to_string((i * 7 + static_cast<std::size_t>(c)) % 50'000) + "</v></c>";
      else
        data += "<c r=\"" + col(c) + r + "\"><v>" + std::to_string(i % 1000) + "." + std::to_string(c) +
                "</v></c>";
    }
    data += "</row>";
  }
  return vrk::import::testing::xlsx(vrk::import::testing::sheet_xml(data),
                                    vrk::import::testing::shared_strings_xml(strings));
}

std::string make(const std::string& kind) {
  return kind == "XLSX" ? make_xlsx() : make_csv(kind);
}

const std::string& file(const std::string& kind) {
  static std::map<std::string, std::string> files;
  auto it = files.find(kind);
  if (it == files.end()) it = files.emplace(kind, make(kind)).first;
  return it->second;
}

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  return 0;
}

// Peak resident memory of a child that makes the file, lets go of what making it took,
// and reads it once: the file itself and what the reading adds.
std::map<std::string, double> peaks;
std::map<std::string, double> file_mb;
void measure_peak(const std::string& kind) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const std::string bytes = make(kind);
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark
    const auto read = vrk::import::read_import_file("import.csv", bytes);
    double out[2] = {read ? static_cast<double>(status_kb("VmHWM:")) / 1024.0 : -1.0,
                     static_cast<double>(bytes.size()) / 1048576.0};
    if (write(fds[1], out, sizeof out) != sizeof out) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double in[2] = {0, 0};
  if (::read(fds[0], in, sizeof in) == sizeof in) {
    peaks[kind] = in[0];
    file_mb[kind] = in[1];
  }
  close(fds[0]);
  waitpid(pid, nullptr, 0);
}

void BM_read(benchmark::State& state, const std::string& kind) {
  const std::string& bytes = file(kind);
  for (auto _ : state) {
    auto f = vrk::import::read_import_file("import.csv", bytes);
    if (!f || f->rows.size() != rows) state.SkipWithError(f ? "wrong row count" : f.error().text().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_rss_MB"] = peaks[kind];
  state.counters["file_MB"] = file_mb[kind];
  state.SetLabel(kind == "XLSX" ? "floor: BM_inflate_sheet" : "floor: BM_utf8_valid_" + kind);
}

void BM_utf8_valid(benchmark::State& state, const std::string& kind) {
  const std::string& bytes = file(kind);
  for (auto _ : state) benchmark::DoNotOptimize(vrk::base::utf8_valid(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_inflate_sheet(benchmark::State& state) {
  const std::string& bytes = file("XLSX");
  std::vector<char> chunk(256 * 1024);
  std::uint64_t inflated = 0;
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_file_t* f = zip_fopen(za, "xl/worksheets/sheet1.xml", 0);
    inflated = 0;
    for (zip_int64_t n; (n = zip_fread(f, chunk.data(), chunk.size())) > 0;)
      inflated += static_cast<std::uint64_t>(n);
    zip_fclose(f);
    zip_discard(za);
  }
  state.counters["sheet_MB"] = static_cast<double>(inflated) / 1048576.0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> kinds = {"UTF-8", "Windows-1252", "UTF-16", "XLSX"};
  for (const auto& kind : kinds) measure_peak(kind);
  for (const auto& kind : kinds) {
    std::string name = "BM_read_" + kind;
    benchmark::RegisterBenchmark(name.c_str(), [kind](benchmark::State& s) { BM_read(s, kind); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
    if (kind == "XLSX") continue;
    name = "BM_utf8_valid_" + kind;
    benchmark::RegisterBenchmark(name.c_str(), [kind](benchmark::State& s) { BM_utf8_valid(s, kind); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(3);
  }
  benchmark::RegisterBenchmark("BM_inflate_sheet", BM_inflate_sheet)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& kind : kinds)
    std::printf("%s: file %.1f MB, peak RSS %.1f MB (goal a small multiple of the file)\n", kind.c_str(),
                file_mb[kind], peaks[kind]);
  return 0;
}
