// A large sheet read in stretches of rows by worker threads, each with a parser of its own,
// and merged in file order into the table.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "vrk/base/threads.hpp"
#include "vrk/base/utf8.hpp"
#include "xlsx_internal.hpp"

namespace vrk::import::xlsx_detail {

namespace {

// The head of a worksheet up to its <sheetData> start tag: where the root's start tag and
// that one lie in the bytes.
class HeadReader : public XmlHandler {
 public:
  void start(Name name, const char**) override {
    ++depth_;
    const auto at = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser()));
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(parser()));
    if (depth_ == 1) {
      root_at = at;
      root_bytes = count;
    } else if (in_main(name) && name.local == "sheetData") {
      if (depth_ == 2) {
        data_at = at;
        data_bytes = count;
        found = true;
      }
      stop("-");
    }
  }
  void end(Name) override { --depth_; }
  // A declaration is told before the start tag that holds it.
  void declared(const char* prefix, const char* ns) {
    if (depth_ == 0) root_ns.emplace_back(prefix ? prefix : "", ns ? ns : "");
  }

  bool found = false;
  std::size_t root_at = 0, root_bytes = 0, data_at = 0, data_bytes = 0;
  std::vector<std::pair<std::string, std::string>> root_ns;  // "" for the default namespace

 private:
  int depth_ = 0;
};

// Where the last "</row>" of `s` ends, or 0. Inside <sheetData>, without comments, CDATA or
// processing instructions (a stretch holding one is read serially), a raw "<" only opens a
// tag: the text found ends a row.
std::size_t last_row_end(std::string_view s) {
  constexpr std::string_view tag = "</row>";
  std::size_t end = s.size();
  while (end > 0) {
    const void* lt = memrchr(s.data(), '<', end);
    if (!lt) return 0;
    const auto k = static_cast<std::size_t>(static_cast<const char*>(lt) - s.data());
    if (s.substr(k, tag.size()) == tag) return k + tag.size();
    end = k;
  }
  return 0;
}

struct Stretch {
  std::string bytes;
  StretchValues values;
  bool ok = false, done = false, scanned = false;
};

// The threads that read the stretches, each with its own parser: those the system gives.
// Without any, push() reads the stretch on the calling thread.
class StretchWorkers {
 public:
  StretchWorkers(std::size_t threads, std::function<void(Stretch&)> read) : read_(std::move(read)) {
    for (std::size_t i = 0; i < threads; ++i)
      if (!vrk::base::start_thread(threads_, [this] { run(); })) break;
  }
  ~StretchWorkers() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();  // what is not started yet is not wanted
    }
    work_.notify_all();
    threads_.clear();  // joins
  }
  StretchWorkers(const StretchWorkers&) = delete;
  StretchWorkers& operator=(const StretchWorkers&) = delete;

  void push(Stretch& s) {
    if (threads_.empty()) {
      read_(s);
      s.done = true;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      s.done = false;
      queue_.push_back(&s);
    }
    work_.notify_one();
  }
  void wait(Stretch& s) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return s.done; });
  }

 private:
  void run() {
    for (;;) {
      Stretch* s = nullptr;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        s = queue_.front();
        queue_.pop_front();
      }
      read_(*s);
      {
        std::lock_guard lock(mutex_);
        s->done = true;
      }
      done_.notify_all();
    }
  }

  std::function<void(Stretch&)> read_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<Stretch*> queue_;
  bool closed_ = false;
  std::vector<std::jthread> threads_;
};

// The sheet read on the calling thread from row `row` on, behind the copied start tags. Its
// positions are not the file's: an XML error is told by the serial reading from the start.
class HereReader {
 public:
  HereReader(SheetTable& table, const SharedStringsReader* shared, const ReadLimits& limits,
             std::uint32_t row)
      : reader(table, shared, limits, row), parser_(Archive::parser_for(reader)) {}

  // Nothing when the reading goes on; else a refusal, or an empty answer to read serially.
  std::optional<std::optional<Status>> parse(std::string_view data, bool final) {
    if (!parser_) return std::optional<Status>(fail(part_error(Part::Sheet, "mémoire insuffisante")));
    if (XML_Parse(parser_.get(), data.data(), static_cast<int>(data.size()), final) == XML_STATUS_OK)
      return std::nullopt;
    if (!reader.stopped()) return std::optional<Status>();
    return std::optional<Status>(fail(Archive::handler_failure(reader, Part::Sheet)));
  }

  SheetReader reader;

 private:
  ParserPtr parser_;
};

// A large sheet's rows read in stretches cut after "</row>", each by a worker's own parser
// behind a copy of the root and <sheetData> start tags, and merged in file order into the
// table. Whatever the serial reading might take otherwise (a failed stretch, a row number
// out of range) makes read() answer nullopt: the sheet is then read serially from the
// start, which alone tells XML errors and their places. A refusal met at the merge is the
// serial one: the same values came before it. The end of the sheet after its last row, and
// a long row, are read on the calling thread, in order with the merge.
class ParallelSheet {
 public:
  ParallelSheet(const Archive& archive, zip_uint64_t index, SheetTable& table,
                const SharedStringsReader* shared, const ReadLimits& limits, detail::SheetStretches& how,
                std::size_t workers)
      : archive_(archive),
        index_(index),
        table_(table),
        shared_(shared),
        limits_(limits),
        how_(how),
        workers_(workers) {}

  std::optional<Status> read() {
    file_ = archive_.open_entry(index_);
    if (!file_ || !read_head()) return std::nullopt;
    if (shared_) {
      const std::string& text = table_.rows().text();
      spans_.reserve(shared_->ends.size());
      for (std::size_t i = 0; i < shared_->ends.size(); ++i) {
        const std::string_view t = vrk::base::trim_unicode_space(shared_->at(i));
        spans_.emplace_back(static_cast<std::uint32_t>(t.data() - text.data()),
                            static_cast<std::uint32_t>(t.size()));
      }
    }
    // Started with the first stretch: a sheet refused on its first rows needs none.
    std::optional<StretchWorkers> pool;
    block_.reserve(how_.stretch_bytes + 2 * how_.chunk_bytes);
    const std::size_t in_flight = 2 * workers_;
    last_end_ = last_row_end(block_);
    for (;;) {
      const std::size_t old = block_.size();
      const zip_int64_t n = read_chunk();
      if (n < 0) return finish(Then::Fail, part_error(Part::Sheet, "données compressées endommagées"));
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes) {
        block_.resize(old);
        return finish(Then::Fail, part_error(Part::Sheet, "plus de 1 Go une fois décompressée"));
      }
      if (n != 0) {
        // A "</row>" the chunk's start cut is looked for from a few bytes before it.
        const std::size_t from = std::max(start_, old >= 5 ? old - 5 : 0);
        if (const std::size_t k = last_row_end(std::string_view(block_).substr(from)); k != 0)
          last_end_ = from + k;
        if (block_.size() - std::max(start_, last_end_) > how_.stretch_bytes / 4) {
          if (auto s = read_long_row(); s) return *s;
          continue;
        }
        if (block_.size() - start_ < how_.stretch_bytes) continue;
      }
      // The last rows too, but for the end of the sheet.
      if (last_end_ > start_) {
        if (flight_.size() >= in_flight)
          if (auto s = merge_first(); s) return *s;
        std::unique_ptr<Stretch> stretch = take_spare();
        const std::size_t end = last_end_, cut = end - start_;
        if (block_.size() - end <= cut) {
          // The block becomes the stretch, what follows the cut a new block.
          std::string rest = take_spare_bytes();
          rest.assign(block_, end);
          block_.resize(end);
          block_.erase(0, start_);
          stretch->bytes.swap(block_);
          block_.swap(rest);
          spare_bytes_.push_back(std::move(rest));
          start_ = last_end_ = 0;
        } else {
          stretch->bytes.assign(block_, start_, cut);
          start_ = end;
        }
        if (!pool) pool_ = &pool.emplace(workers_, [this](Stretch& s) { read_stretch(s); });
        pool_->push(*stretch);
        flight_.push_back(std::move(stretch));
      }
      if (n == 0) return finish(Then::End);
    }
  }

 private:
  enum class Then : std::uint8_t { End, Fail };

  // A chunk inflated onto the block's end, which is not cleared first.
  zip_int64_t read_chunk() {
    zip_int64_t n = 0;
    const std::size_t old = block_.size();
    // The size given to the operation is not the one asked for by every library version.
    block_.resize_and_overwrite(old + how_.chunk_bytes, [&](char* data, std::size_t) {
      n = zip_fread(file_.get(), data + old, how_.chunk_bytes);
      return old + static_cast<std::size_t>(std::max<zip_int64_t>(n, 0));
    });
    return n;
  }

  // Up to and with the <sheetData> start tag; false when the sheet is not one to cut.
  bool read_head() {
    HeadReader head;
    const auto parser = Archive::parser_for(head);
    if (!parser) return false;
    XML_SetStartNamespaceDeclHandler(parser.get(), [](void* h, const XML_Char* prefix, const XML_Char* ns) {
      static_cast<HeadReader*>(h)->declared(prefix, ns);
    });
    for (;;) {
      const std::size_t old = block_.size();
      const zip_int64_t n = read_chunk();
      if (n <= 0) return false;
      total_ += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes) return false;
      if (XML_Parse(parser.get(), block_.data() + old, static_cast<int>(n), XML_FALSE) != XML_STATUS_OK)
        break;
      if (block_.size() > how_.stretch_bytes) return false;
    }
    if (!head.found) return false;
    const std::string_view bytes(block_);
    const std::string_view root = bytes.substr(head.root_at, head.root_bytes);
    const std::string_view data = bytes.substr(head.data_at, head.data_bytes);
    // An unprefixed, non-empty <sheetData>: the stretches are cut at unprefixed rows' ends.
    constexpr std::string_view open = "<sheetData";
    if (!data.starts_with(open) || data.size() <= open.size() || data.ends_with("/>") ||
        !(data[open.size()] == '>' || data[open.size()] == ' ' || data[open.size()] == '\t' ||
          data[open.size()] == '\r' || data[open.size()] == '\n'))
      return false;
    if (root.ends_with("/>") || head.root_at + head.root_bytes > 65536 || data.size() > 65536) return false;
    // The rows' names resolved by the stretches' readers themselves, when only the root
    // declares namespaces and the default one is the main one.
    if (data.find("xmlns") == std::string_view::npos) {
      RootNamespaces ns;
      for (auto& [prefix, uri] : head.root_ns) {
        if (!prefix.empty())
          ns.prefixed.emplace_back(std::move(prefix), std::move(uri));
        else
          ns.default_ns = uri == ns_main          ? ns_main
                          : uri == ns_main_strict ? ns_main_strict
                                                  : std::string_view();
      }
      if (!ns.default_ns.empty()) plain_ns_ = std::move(ns);
    }
    how_.plain_names = plain_ns_.has_value();
    const std::size_t name_end = root.find_first_of(" \t\r\n/>", 1);
    prefix_.assign(bytes.substr(0, head.root_at + head.root_bytes));
    prefix_.append(data);
    suffix_ = "</sheetData></" + std::string(root.substr(1, name_end - 1)) + ">";
    block_.erase(0, head.data_at + head.data_bytes);
    return true;
  }

  void read_stretch(Stretch& s) {
    s.values.rows.clear();
    s.values.cells.clear();
    s.values.text.clear();
    s.ok = read_stretch_values(s.values, prefix_, s.bytes, suffix_, plain_ns_ ? &*plain_ns_ : nullptr,
                               shared_, spans_, limits_, s.scanned);
  }

  // The oldest stretch in flight, waited for and merged; a refusal, a nullopt to read
  // serially, or nothing to go on.
  std::optional<std::optional<Status>> merge_first() {
    std::unique_ptr<Stretch> s = std::move(flight_.front());
    flight_.pop_front();
    pool_->wait(*s);
    if (!s->ok) return std::optional<Status>();
    const StretchValues& v = s->values;
    if (how_.merged == 0) make_room(*s);
    // Most stretches go in whole: their text in one piece, their cells pointing into it.
    const bool whole = table_.takes_whole(v.rows.size(), v.cells.size(), v.text.size());
    const auto base = static_cast<std::uint32_t>(table_.rows().text().size());
    if (whole) table_.rows().add_text(v.text);
    for (std::size_t k = 0; k < v.rows.size(); ++k) {
      const StretchRow& r = v.rows[k];
      if (r.number != 0)
        row_ = r.number;
      else if (++row_ > last_row)
        return std::optional<Status>();
      const std::size_t last = k + 1 < v.rows.size() ? v.rows[k + 1].first_cell : v.cells.size();
      if (whole) {
        for (std::size_t i = r.first_cell; i < last; ++i) {
          const StretchCell& c = v.cells[i];
          table_.add_placed(c.column, c.shared ? c.offset : base + c.offset, c.size);
        }
        table_.end_row(last > r.first_cell, row_);
        continue;
      }
      for (std::size_t i = r.first_cell; i < last; ++i) {
        const StretchCell& c = v.cells[i];
        const std::string_view value = c.shared
                                           ? std::string_view(table_.rows().text()).substr(c.offset, c.size)
                                           : std::string_view(v.text).substr(c.offset, c.size);
        if (!table_.add_value(c.column, value, c.shared))
          return std::optional<Status>(fail(AppError::validation(detail::text_too_large(
              std::to_string(c.row != 0 ? c.row : row_), column_name(c.column), limits_))));
      }
      table_.end_row(last > r.first_cell, row_);
    }
    ++how_.merged;
    if (s->scanned) ++how_.scanned;
    s->bytes.clear();
    spare_.push_back(std::move(s));
    return std::nullopt;
  }

  // The first stretch tells what the sheet's bytes hold: the rows get room for the whole
  // sheet at once, rather than growing and being copied as they fill.
  void make_room(const Stretch& first) {
    const std::uint64_t stated = archive_.stated_size(index_);
    if (stated <= first.bytes.size() || stated > limits_.max_part_bytes) return;
    const double scale = 1.125 * static_cast<double>(stated) / static_cast<double>(first.bytes.size());
    auto guess = [&](std::size_t n, std::size_t cap) {
      return static_cast<std::size_t>(std::min(static_cast<double>(cap), scale * static_cast<double>(n)));
    };
    detail::RowsBuilder& rows = table_.rows();
    rows.reserve(guess(first.values.cells.size(), limits_.max_cells + 1),
                 guess(first.values.rows.size(), limits_.max_rows + 1));
    rows.reserve_text(rows.text().size() + guess(first.values.text.size(), rows.max_text_bytes));
  }

  std::unique_ptr<Stretch> take_spare() {
    if (spare_.empty()) return std::make_unique<Stretch>();
    auto s = std::move(spare_.back());
    spare_.pop_back();
    return s;
  }
  std::string take_spare_bytes() {
    if (spare_bytes_.empty()) return {};
    std::string s = std::move(spare_bytes_.back());
    spare_bytes_.pop_back();
    return s;
  }

  // Every stretch in flight merged, then the held bytes read here: the end of the sheet, or
  // what comes before `failure`.
  std::optional<Status> finish(Then then, std::optional<AppError> failure = std::nullopt) {
    while (!flight_.empty())
      if (auto s = merge_first(); s) return *s;
    how_.serial_tail += block_.size() - start_;
    HereReader here(table_, shared_, limits_, row_);
    if (auto s = here.parse(prefix_, false)) return *s;
    if (auto s = here.parse(std::string_view(block_).substr(start_), then == Then::End)) return *s;
    if (then == Then::End) return Status{};
    return fail(std::move(*failure));
  }

  // A row longer than a quarter of a stretch, or no row end at all: once what is in flight
  // is merged, read here from the bytes held on to the first chunk that ends a row; the
  // stretches start again after it. Nothing is held beyond a chunk meanwhile.
  std::optional<std::optional<Status>> read_long_row() {
    while (!flight_.empty())
      if (auto s = merge_first(); s) return s;
    HereReader here(table_, shared_, limits_, row_);
    if (auto s = here.parse(prefix_, false)) return s;
    how_.serial_tail += block_.size() - start_;
    if (auto s = here.parse(std::string_view(block_).substr(start_), false)) return s;
    block_.resize(how_.chunk_bytes);
    for (;;) {
      const zip_int64_t n = zip_fread(file_.get(), block_.data(), how_.chunk_bytes);
      if (n < 0)
        return std::optional<Status>(fail(part_error(Part::Sheet, "données compressées endommagées")));
      total_ += static_cast<std::uint64_t>(n);
      how_.serial_tail += static_cast<std::uint64_t>(n);
      if (total_ > limits_.max_part_bytes)
        return std::optional<Status>(fail(part_error(Part::Sheet, "plus de 1 Go une fois décompressée")));
      const std::string_view chunk(block_.data(), static_cast<std::size_t>(n));
      const std::size_t cut = last_row_end(chunk);
      if (cut == 0) {
        if (auto s = here.parse(chunk, n == 0)) return s;
        if (n == 0) return std::optional<Status>(Status{});
        continue;
      }
      if (auto s = here.parse(chunk.substr(0, cut), false)) return s;
      here.reader.ending();
      if (auto s = here.parse(suffix_, true)) return s;
      if (!here.reader.at_row_end()) return std::optional<Status>();
      row_ = here.reader.row();
      block_.erase(0, cut);
      block_.resize(chunk.size() - cut);
      start_ = last_end_ = 0;
      return std::nullopt;
    }
  }

  const Archive& archive_;
  zip_uint64_t index_;
  SheetTable& table_;
  const SharedStringsReader* shared_;
  const ReadLimits& limits_;
  detail::SheetStretches& how_;
  std::size_t workers_;
  std::unique_ptr<zip_file_t, ZipFileClose> file_;
  std::string block_, prefix_, suffix_;
  std::optional<RootNamespaces> plain_ns_;
  std::size_t start_ = 0;     // where the block's bytes not in a stretch yet begin
  std::size_t last_end_ = 0;  // where its last row ends, when past start_
  std::uint64_t total_ = 0;
  std::uint32_t row_ = 0;
  SharedSpans spans_;
  StretchWorkers* pool_ = nullptr;
  std::deque<std::unique_ptr<Stretch>> flight_;
  std::vector<std::unique_ptr<Stretch>> spare_;
  std::vector<std::string> spare_bytes_;
};

}  // namespace

std::optional<Status> read_in_stretches(const Archive& archive, zip_uint64_t index, SheetTable& table,
                                        const SharedStringsReader* shared, const ReadLimits& limits,
                                        detail::SheetStretches& how, std::size_t workers) {
  return ParallelSheet(archive, index, table, shared, limits, how, workers).read();
}

}  // namespace vrk::import::xlsx_detail
