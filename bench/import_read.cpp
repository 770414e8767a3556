// Reading an import file: a 50 MiB CSV of 200,000 rows by 25 columns in UTF-8, Windows-1252
// and UTF-16, and a 200,000 by 20 workbook with shared strings. Beside them their floors:
// checking the CSV bytes as UTF-8, and libzip inflating the sheet. Peak memory is measured
// in a child process per file, which makes the file and then reads it once. Beside the
// workbook's floor, the sheet only tokenized by expat: the least its reader can take.
// Run: build/bench/bench-import_read
#include <benchmark/benchmark.h>
#include <expat.h>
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

const char* const words[] = {"\u00C9crou", "hexagonal", "inox",    "A2",       "Vis",
                             "à",          "tête",      "fraisée", "Rondelle", "plate"};

std::string encode(const std::u32string& text, const std::string& encoding) {
  std::string out;
  for (char32_t c : text) {
    if (encoding == "UTF-8") {
      vrk::base::utf8_append(out, c);
    } else if (encoding == "UTF-16") {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    } else {
      out += c == U'\u20AC' ? '\x80' : static_cast<char>(c);  // Latin-1 letters keep their byte
    }
  }
  return out;
}

// One CSV line of 25 fields of at most `width` characters, padded to `bytes` once encoded.
std::string csv_line(std::size_t i, std::size_t width, std::size_t bytes, const std::string& encoding) {
  std::u32string line;
  for (int f = 0; f < 25; ++f) {
    if (f) line += U';';
    std::u32string field;
    const std::string n = std::to_string(i * 25 + static_cast<std::size_t>(f));
    switch (f % 5) {
      case 0:
        field = U"REF-" + std::u32string(n.begin(), n.end());
        break;
      case 1:
        field = U"\u00C9crou hexagonal";
        break;
      case 2:
        field = U"12,50 \u20AC";
        break;
      case 3:
        field = std::u32string(n.end() - 2, n.end());
        break;
      default:
        field = U"oui";
        break;
    }
    line += field.substr(0, width);
  }
  std::string out = encode(line, encoding);
  const std::size_t unit = encoding == "UTF-16" ? 2 : 1;
  while (out.size() + unit < bytes) out += encode(U"x", encoding);
  return out + encode(U"\n", encoding);
}

// 200,000 lines of 25 columns, about 50 MiB in every encoding.
std::string make_csv(const std::string& encoding) {
  const std::size_t line_bytes = target_bytes / (rows + 1);
  std::string out = encoding == "UTF-16" ? "\xFF\xFE" : "";
  out.reserve(target_bytes + 4096);
  std::u32string header;
  for (int f = 0; f < 25; ++f)
    header += (f ? U";col" : U"col") + std::u32string(1, static_cast<char32_t>(U'A' + f));
  out += encode(header + U"\n", encoding);
  const std::size_t width = encoding == "UTF-16" ? 4 : 9;
  for (std::size_t i = 0; i < rows; ++i) out += csv_line(i, width, line_bytes, encoding);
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
  // One read before the timed ones: the first touch of the memory a read takes costs more on
  // some virtual machines than the read itself, and the floor runs on memory already touched.
  benchmark::DoNotOptimize(vrk::import::read_import_file("import.csv", bytes));
  for (auto _ : state) {
    auto f = vrk::import::read_import_file("import.csv", bytes);
    if (!f || f->rows.size() != rows) state.SkipWithError(f ? "wrong row count" : f.error().text().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["peak_rss_MB"] = peaks[kind];
  state.counters["file_MB"] = file_mb[kind];
  state.SetLabel(kind == "XLSX" ? "floor: BM_inflate_sheet" : "floor: BM_utf8_valid");
}

// The same table's UTF-8 bytes checked, the least any reading of them does.
void BM_utf8_valid(benchmark::State& state) {
  const std::string& bytes = file("UTF-8");
  for (auto _ : state) benchmark::DoNotOptimize(vrk::base::utf8_valid(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// The workbook's sheet entry, open for reading from the held bytes; closes both on leaving.
struct SheetEntry {
  zip_t* archive = nullptr;
  zip_file_t* file = nullptr;
  explicit SheetEntry(const std::string& bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    archive = zip_open_from_source(src, ZIP_RDONLY, &error);
    file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  }
  ~SheetEntry() {
    zip_fclose(file);
    zip_discard(archive);
  }
  SheetEntry(const SheetEntry&) = delete;
  SheetEntry& operator=(const SheetEntry&) = delete;
};

void BM_inflate_sheet(benchmark::State& state) {
  const std::string& bytes = file("XLSX");
  std::vector<char> chunk(256 * 1024);
  std::uint64_t inflated = 0;
  for (auto _ : state) {
    SheetEntry sheet(bytes);
    inflated = 0;
    for (zip_int64_t n; (n = zip_fread(sheet.file, chunk.data(), chunk.size())) > 0;)
      inflated += static_cast<std::uint64_t>(n);
  }
  state.counters["sheet_MB"] = static_cast<double>(inflated) / 1048576.0;
}

// The sheet inflated and tokenized by expat, names in their namespaces, with handlers that
// do nothing: what any reading of the sheet through expat costs at least.
void BM_parse_sheet(benchmark::State& state) {
  const std::string& bytes = file("XLSX");
  constexpr int chunk = 256 * 1024;
  std::uint64_t elements = 0;
  for (auto _ : state) {
    SheetEntry sheet(bytes);
    XML_Parser p = XML_ParserCreateNS(nullptr, '\x01');
    elements = 0;
    XML_SetUserData(p, &elements);
    XML_SetElementHandler(
        p, [](void* n, const XML_Char*, const XML_Char**) { ++*static_cast<std::uint64_t*>(n); },
        [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
    for (;;) {
      void* buffer = XML_GetBuffer(p, chunk);
      const zip_int64_t n = zip_fread(sheet.file, buffer, chunk);
      if (n < 0 || XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
        state.SkipWithError("sheet unreadable");
        break;
      }
      if (n == 0) break;
    }
    XML_ParserFree(p);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetLabel("floor: BM_inflate_sheet");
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
  }
  benchmark::RegisterBenchmark("BM_utf8_valid", BM_utf8_valid)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_inflate_sheet", BM_inflate_sheet)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_parse_sheet", BM_parse_sheet)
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
