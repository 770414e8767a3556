#include "orders/documents.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

// qpdf's own pointer type left behind: its headers then say nothing of it.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdlib>

#include "orders/orders.hpp"
#include "plans/batch_sizer.hpp"
#include "platform/dirs.hpp"
#include "platform/downloads.hpp"
#include "platform/exports.hpp"
#include "platform/file_write.hpp"
#include "platform/files.hpp"
#include "profiles/portable.hpp"
#include "vrk/base/dates.hpp"
#include "vrk/base/threads.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"

namespace vrk::app {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::fail;
using vrk::base::Result;
using vrk::store::OrdersPdfResult;

namespace {

constexpr std::string_view pdf_ext = ".pdf";
constexpr std::size_t export_writers = 4;

struct DocumentKind {
  std::string_view kind;
  std::string_view stem;
};
constexpr std::array<DocumentKind, 3> document_kinds{{
    {"delivery", "bons-de-livraison"},
    {"invoice", "factures"},
    {"slip", "avoirs"},
}};

std::optional<std::string_view> kind_stem(std::string_view kind) {
  for (const auto& k : document_kinds)
    if (k.kind == kind) return k.stem;
  return std::nullopt;
}

std::uint64_t unix_seconds(const MillisClock& now) {
  const std::int64_t ms = now();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

AppError fs_error_to_app_error(int err) {
  return io_error_to_app_error({err, std::system_category()});
}

// "{stem}{tail}" with the stem cut so that the whole name fits.
std::string fitted_name(std::string_view stem, std::string_view tail) {
  std::string name(vrk::base::utf8_prefix(stem, max_file_name - tail.size()));
  name += tail;
  return name;
}

// The name of one exported document: "{stem}.pdf", else, when this export already wrote
// that name, "{stem}-{orderId}.pdf", "{stem}-{orderId}-2.pdf"…, so no document is lost.
std::string export_name(const vrk::records::PdfDocument& doc, const std::unordered_set<std::string>& taken) {
  const std::string stem = pdf_file_stem(doc.name);
  std::string name = stem + std::string(pdf_ext);
  const std::string id = "-" + std::to_string(doc.order_id);
  for (std::uint64_t n = 1; taken.contains(name); ++n)
    name = fitted_name(stem, id + (n > 1 ? "-" + std::to_string(n) : "") + std::string(pdf_ext));
  return name;
}

// The private folder of the printed files: they hold the customers' addresses.
Result<fs::path> print_folder(const App& app) {
  VRK_TRY(data, app.data_dir());
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return fail(io_error_to_app_error(ec));
  fs::path folder = data / "pdf";
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(fs_error_to_app_error(errno));
  return folder;
}

// Documents of a part per request: the parts start at 50 orders and follow the shop's pace
// (halved past the target time, doubled well under it, never more than 500); a part the
// host could not carry goes again in halves.
constexpr std::size_t first_document_part = 50;

template <class Take>
vrk::base::Status documents_in_parts(const vrk::shop::ShopConnector& connector,
                                     const vrk::shop::PdfQuery& base, std::span<const std::uint64_t> ids,
                                     std::optional<std::uint32_t> limit, Take& take) {
  BatchSizer sizer(orders_chunk, first_document_part, batch_target(limit, forced_batch_target()));
  std::size_t begin = 0;
  while (begin < ids.size()) {
    const std::size_t n = std::min(sizer.size(), ids.size() - begin);
    vrk::shop::PdfQuery part = base;
    part.ids = ids.subspan(begin, n);
    const auto asked = std::chrono::steady_clock::now();
    auto answer = connector.get_order_pdf(part);
    if (!answer) {
      if (answer.error().delivery() != AppError::Delivery::host_limit) return fail(answer.error());
      if (n == 1) {
        std::string text = answer.error().text();
        if (const auto at = text.find(" : "); at != std::string::npos) text.erase(at);
        return fail(AppError::server(text + " même pour un seul document"));
      }
      sizer.refused(n);
      continue;
    }
    sizer.took(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked));
    take(std::move(*answer));
    begin += n;
  }
  return {};
}

// The grouped PDF of the parts asked: one part as the shop made it, several joined page
// after page by qpdf.
Result<std::string> grouped_bytes(std::vector<std::string>& parts) {
  VRK_TRY(first, decode_pdf_base64(parts.front()));
  std::string().swap(parts.front());
  if (parts.size() == 1) return first;
  std::vector<std::string> decoded;
  decoded.reserve(parts.size());
  decoded.push_back(std::move(first));
  for (std::size_t i = 1; i < parts.size(); ++i) {
    VRK_TRY(bytes, decode_pdf_base64(parts[i]));
    std::string().swap(parts[i]);
    decoded.push_back(std::move(bytes));
  }
  return join_pdfs(decoded);
}

Result<OrdersPdfResult> open_grouped(const App& app, std::vector<std::string>&& parts,
                                     std::vector<std::uint64_t>&& missing, std::string_view stem,
                                     std::uint64_t seconds) {
  OrdersPdfResult out{std::nullopt, 0, std::move(missing)};
  std::erase_if(parts, [](const std::string& p) { return p.empty(); });
  if (parts.empty()) return out;
  VRK_TRY(folder, print_folder(app));
  VRK_TRY(bytes, grouped_bytes(parts));
  // Never over an earlier file: two parcels packed within one second keep their own.
  VRK_TRY(file, write_new_file(folder, std::string(stem) + "-" + std::to_string(seconds), pdf_ext, bytes));
  // Written whatever the viewer does: without one, the page names the file's place.
  out.opened = platform::open_path(file).has_value();
  out.path = file.string();
  out.files = 1;
  return out;
}

Result<OrdersPdfResult> export_documents(const App& app, vrk::records::OrderPdf&& answer,
                                         std::string_view stem, const std::string& period) {
  OrdersPdfResult out{std::nullopt, 0, std::move(answer.missing)};
  if (!answer.documents || answer.documents->empty()) return out;
  VRK_TRY(base, export_dir(platform::downloads_dir()));
  const fs::path folder = base / (std::string(stem) + "-" + period);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(io_error_to_app_error(ec));
  auto& docs = *answer.documents;
  std::vector<std::string> names;
  names.reserve(docs.size());
  std::unordered_set<std::string> taken;
  for (const auto& doc : docs) taken.insert(names.emplace_back(export_name(doc, taken)));
  // Each document is decoded and written by one of a few workers. A file of an earlier
  // export of this period is replaced. The files are synced to disk together at the end:
  // a sync each made every file wait for a journal commit of its own.
  std::vector<std::optional<AppError>> failed(docs.size());
  std::vector<char> written(docs.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};  // after a failure nothing more is started
  auto work = [&] {
    for (std::size_t i; !stop && (i = next++) < docs.size();) {
      auto bytes = decode_pdf_base64(docs[i].pdf);
      std::string().swap(docs[i].pdf);
      if (!bytes)
        failed[i] = std::move(bytes.error());
      else if (const int err = replace_file(folder / names[i], *bytes, false); err != 0)
        failed[i] = fs_error_to_app_error(err);
      else
        written[i] = 1;
      if (failed[i]) stop = true;
    }
  };
  vrk::base::run_at_once(std::max<std::size_t>(1, std::min(docs.size(), export_writers)),
                         [&work](std::size_t) { work(); });
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (!failed[i]) continue;
    // The folder holds what a run in order would have left: the documents before the failed
    // one. Those after it that another worker had already written go.
    for (std::size_t later = i + 1; later < docs.size(); ++later)
      if (written[later]) fs::remove(folder / names[later], ec);
    return fail(std::move(*failed[i]));
  }
  if (const int err = sync_file_system(folder); err != 0) return fail(fs_error_to_app_error(err));
  out.files = docs.size();
  reveal(app, folder);
  out.path = folder.string();
  return out;
}

}  // namespace

Result<std::string> decode_pdf_base64(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return fail(AppError::server("PDF illisible : base64 invalide"));
  return std::move(*bytes);
}

Result<std::string> join_pdfs(std::span<const std::string> pdfs) {
  try {
    QPDF out;
    out.emptyPDF();
    QPDFPageDocumentHelper pages(out);
    // Each source stays open until the writer has copied its pages.
    std::vector<std::unique_ptr<QPDF>> sources;
    sources.reserve(pdfs.size());
    for (std::size_t i = 0; i < pdfs.size(); ++i) {
      auto source = std::make_unique<QPDF>();
      source->setSuppressWarnings(true);
      const std::string name = "part-" + std::to_string(i + 1);
      source->processMemoryFile(name.c_str(), pdfs[i].data(), pdfs[i].size());
      for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(*source).getAllPages())
        pages.addPage(page, false);
      sources.push_back(std::move(source));
    }
    QPDFWriter writer(out);
    writer.setOutputMemory();
    writer.write();
    const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  } catch (const std::exception& e) {
    return fail(AppError::server(std::string("PDF illisible : ") + e.what()));
  }
}

std::string pdf_file_stem(std::string_view name) {
  std::string stem = clean_file_name(name);
  if (stem.empty()) return "document";
  stem.resize(vrk::base::utf8_prefix(stem, max_file_name - pdf_ext.size()).size());
  return stem;
}

Result<OrdersPdfResult> orders_pdf(const App& app, ShopSession& shop, const PdfRequest& request) {
  const auto stem = kind_stem(request.kind);
  if (!stem) return fail(AppError::validation("document : delivery, invoice ou slip"));
  if (request.ids.size() > orders_chunk)
    return fail(AppError::validation(std::to_string(orders_chunk) + " commandes au plus par lot"));
  const bool export_mode = request.mode == "export";
  vrk::shop::PdfQuery query{request.ids, request.kind, export_mode, std::nullopt};
  if (request.from && request.to) {
    if (!vrk::base::is_iso_date(*request.from) || !vrk::base::is_iso_date(*request.to))
      return fail(AppError::validation("période : dates AAAA-MM-JJ attendues"));
    query.period = std::pair<std::string_view, std::string_view>(*request.from, *request.to);
  }
  // The documents are asked in parts each within the host's time, then put together: the
  // PDFs joined into one, or the files of every part exported.
  std::vector<std::uint64_t> ids = request.ids;
  bool whole = false;  // an older module's period: asked in one request
  std::optional<vrk::records::OrderPdf> first_answer;
  std::optional<std::uint32_t> limit = shop.connector->known_time_limit();
  if (ids.empty() && query.period) {
    VRK_TRY(meta, shop.connector->get_meta());
    limit = meta.time_limit.value_or(0);
    if (std::find(meta.capabilities.begin(), meta.capabilities.end(),
                  vrk::shop::documents_parts_capability) != meta.capabilities.end()) {
      vrk::shop::PdfQuery listing = query;
      listing.list = true;
      VRK_TRY(listed, shop.connector->get_order_pdf(listing));
      if (listed.ids) {
        ids = std::move(*listed.ids);
        query.period.reset();
      } else {
        // The documents themselves came back (a module that does not list): they are the answer.
        first_answer = std::move(listed);
      }
    } else {
      whole = true;
    }
  }
  std::vector<std::string> pdfs;
  vrk::records::OrderPdf joined;
  joined.documents.emplace();
  auto take = [&](vrk::records::OrderPdf&& part) {
    pdfs.push_back(std::move(part.pdf));
    if (part.documents)
      for (auto& d : *part.documents) joined.documents->push_back(std::move(d));
    joined.missing.insert(joined.missing.end(), part.missing.begin(), part.missing.end());
  };
  if (first_answer) {
    take(std::move(*first_answer));
  } else if (whole) {
    VRK_TRY(answer, shop.connector->get_order_pdf(query));
    take(std::move(answer));
  } else {
    VRK_CHECK(documents_in_parts(*shop.connector, query, ids, limit, take));
  }
  const PdfClock* clock = app.state<PdfClock>();
  const std::uint64_t seconds =
      unix_seconds(clock && clock->now_ms ? clock->now_ms : MillisClock(system_millis));
  if (!export_mode) return open_grouped(app, std::move(pdfs), std::move(joined.missing), *stem, seconds);
  const std::string period =
      request.from && request.to ? *request.from + "_" + *request.to : std::to_string(seconds);
  return export_documents(app, std::move(joined), *stem, period);
}

}  // namespace vrk::app
