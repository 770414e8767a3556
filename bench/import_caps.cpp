// The worst files the import reader's caps meet: a workbook of 0.9 MB whose one cell inflates
// to 0.9 GB, one whose 4 MiB cells pass the 256 MiB text cap, the largest one they let
// through (252 MiB of text and 20 million value cells), and a 50 MiB Windows-1252 CSV that
// triples once decoded. For each: the file, what the read holds, the peak resident memory
// of a child that reads it once, the time of a read, and the outcome. Each beside its floor:
// the sheet inflated by libzip as far as the read goes before its outcome, or the CSV's
// bytes turned into UTF-8 by a table.
// Run: build/bench/bench-import_caps
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "vrk/import/reader.hpp"
#include "xlsx_builder.hpp"

namespace {

using vrk::import::testing::sheet_xml;
using vrk::import::testing::xlsx;

constexpr std::size_t mib = std::size_t{1} << 20;

std::string inline_cell(const std::string& text) {
  return "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// One inline cell of 0.9 GB under a header: refused once 4 MiB of it have streamed in.
std::string one_huge_cell() {
  return xlsx(sheet_xml("<row>" + inline_cell("ref") + "</row><row>" +
                        inline_cell(std::string(900'000'000, 'x')) + "</row>"));
}

// Rows of one cell of just under 4 MiB: the 65th passes the 256 MiB of text.
std::string past_the_text_cap() {
  std::string rows = "<row>" + inline_cell("ref") + "</row>";
  const std::string cell = "<row>" + inline_cell(std::string(4 * mib - 1, 't')) + "</row>";
  for (int i = 0; i < 70; ++i) rows += cell;
  return xlsx(sheet_xml(rows));
}

// As much as the caps let through: 63 cells of 4 MiB, then 199,936 rows of 100 value cells.
std::string at_the_caps() {
  std::string rows = "<row>";
  for (int c = 0; c < 100; ++c) rows += inline_cell("colonne " + std::to_string(c));
  rows += "</row>";
  const std::string big = "<row>" + inline_cell(std::string(4 * mib, 'b')) + "</row>";
  for (int i = 0; i < 63; ++i) rows += big;
  std::string row = "<row>";
  for (int c = 0; c < 100; ++c) row += "<c t=\"s\"><v>" + std::to_string(c % 7) + "</v></c>";
  row += "</row>";
  const std::size_t value_rows = 200'000 - 63 - 1;
  rows.reserve(rows.size() + value_rows * row.size());
  for (std::size_t i = 0; i < value_rows; ++i) rows += row;
  std::vector<std::string> strings;
  for (int i = 0; i < 7; ++i) strings.push_back("<t>texte " + std::to_string(i) + "</t>");
  return xlsx(sheet_xml(rows), vrk::import::testing::shared_strings_xml(strings));
}

// 50 MiB of Windows-1252: cells of the euro sign, three bytes each once decoded, just under
// the cell cap.
std::string euro_csv() {
  const std::size_t cell = 4 * mib / 3 - 1;
  std::string out = "ref;texte\n";
  out.reserve(50 * mib + cell);
  for (std::size_t i = 0; out.size() + cell + 16 < 50 * mib; ++i)
    out += "R" + std::to_string(i) + ";" + std::string(cell, '\x80') + "\n";
  return out;
}

struct Kind {
  const char* name;
  std::string (*make)();
  const char* file_name;
  std::size_t inflated;  // how much of the sheet the read takes in before its outcome; 0: all
};
const Kind kinds[] = {{"XLSX-one-huge-cell", one_huge_cell, "a.xlsx", 4 * mib},
                      {"XLSX-past-text-cap", past_the_text_cap, "a.xlsx", 256 * mib},
                      {"XLSX-at-the-caps", at_the_caps, "a.xlsx", 0},
                      {"CSV-euro-50MiB", euro_csv, "a.csv", 0}};

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return 0;
}

struct Figures {
  double file_mb = 0, held_mb = 0, peak_mb = 0, base_mb = 0, read_ms = 0;
  char outcome[160] = {};
};
std::map<std::string, Figures> figures;

// In a child: make the file, reset the high-water mark, read it once.
void measure(const Kind& kind) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Figures f;
    const std::string bytes = kind.make();
    f.file_mb = static_cast<double>(bytes.size()) / mib;
    std::ofstream("/proc/self/clear_refs") << "5";
    f.base_mb = static_cast<double>(status_kb("VmRSS:")) / 1024.0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto read = vrk::import::read_import_file(kind.file_name, bytes);
    f.read_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    f.peak_mb = static_cast<double>(status_kb("VmHWM:")) / 1024.0;
    if (read) {
      std::size_t held = read->rows.held_bytes();
      for (const auto& h : read->headers) held += h.capacity();
      f.held_mb = static_cast<double>(held) / mib;
      std::snprintf(f.outcome, sizeof f.outcome, "lu : %zu lignes", read->rows.size());
    } else {
      std::snprintf(f.outcome, sizeof f.outcome, "refusé : %s", read.error().text().c_str());
    }
    if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  Figures f;
  if (::read(fds[0], &f, sizeof f) == sizeof f) figures[kind.name] = f;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
}

void BM_read(benchmark::State& state, const Kind& kind) {
  const std::string bytes = kind.make();
  for (auto _ : state) benchmark::DoNotOptimize(vrk::import::read_import_file(kind.file_name, bytes));
  const Figures& f = figures[kind.name];
  state.counters["file_MB"] = f.file_mb;
  state.counters["held_MB"] = f.held_mb;
  state.counters["peak_rss_MB"] = f.peak_mb;
  state.SetLabel(std::string(f.outcome) + "; floor: BM_floor_" + kind.name);
}

// The sheet entry inflated from the held bytes, up to `kind.inflated` bytes when set.
void BM_inflate(benchmark::State& state, const Kind& kind) {
  const std::string bytes = kind.make();
  std::vector<char> chunk(256 * 1024);
  std::size_t inflated = 0;
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    zip_file_t* file = archive ? zip_fopen(archive, "xl/worksheets/sheet1.xml", 0) : nullptr;
    if (!file) return state.SkipWithError("no sheet");
    inflated = 0;
    for (zip_int64_t n; (!kind.inflated || inflated < kind.inflated) &&
                        (n = zip_fread(file, chunk.data(), chunk.size())) > 0;)
      inflated += static_cast<std::size_t>(n);
    zip_fclose(file);
    zip_discard(archive);
  }
  state.counters["sheet_MB"] = static_cast<double>(inflated) / mib;
}

// Each byte of the CSV replaced by its UTF-8 from a table iconv made beforehand.
void BM_decode(benchmark::State& state, const Kind& kind) {
  const std::string bytes = kind.make();
  std::string table[256];
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b), out[8];
    char *from = &in, *to = out;
    std::size_t left = 1, room = sizeof out;
    if (iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1)) table[b].assign(out, to);
  }
  iconv_close(cd);
  for (auto _ : state) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) out += table[static_cast<unsigned char>(c)];
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const auto& kind : kinds) measure(kind);
  for (const auto& kind : kinds) {
    benchmark::RegisterBenchmark((std::string("BM_read_") + kind.name).c_str(),
                                 [&kind](benchmark::State& s) { BM_read(s, kind); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    const bool csv = std::strcmp(kind.file_name, "a.csv") == 0;
    benchmark::RegisterBenchmark(
        (std::string("BM_floor_") + kind.name).c_str(),
        [&kind, csv](benchmark::State& s) { csv ? BM_decode(s, kind) : BM_inflate(s, kind); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& kind : kinds) {
    const Figures& f = figures[kind.name];
    std::printf(
        "%s: file %.2f MB, held %.1f MB, peak RSS %.1f MB over %.1f MB before the read (goal: at most "
        "about 3x what is held, plus the file), read %.0f ms, %s\n",
        kind.name, f.file_mb, f.held_mb, f.peak_mb, f.base_mb, f.read_ms, f.outcome);
  }
  return 0;
}
