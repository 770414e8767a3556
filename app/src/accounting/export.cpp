#include <malloc.h>

#include <asio/post.hpp>
#include <optional>
#include <system_error>

#include "accounting/accounting.hpp"
#include "accounting/journal_text.hpp"
#include "platform/dirs.hpp"
#include "platform/downloads.hpp"
#include "platform/exports.hpp"
#include "platform/file_write.hpp"
#include "vrk/base/clock.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/base/json.hpp"
#include "vrk/base/try.hpp"
#include "vrk/base/utf8.hpp"
#include "vrk/core/accounting.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {

namespace fs = std::filesystem;
using vrk::base::AppError;
using vrk::base::Decimal;
using vrk::base::fail;
using vrk::base::Result;
using vrk::records::AccountingEntry;

namespace {

std::string_view format_name(Format format) {
  for (const auto& [value, name] : vrk::base::EnumTexts<Format>::list)
    if (value == format) return name;
  return {};
}

// The journal's times are signed.
std::int64_t now_seconds() {
  return static_cast<std::int64_t>(vrk::base::unix_seconds());
}

PeriodData formula_safe(PeriodData period) {
  for (auto* documents : {&period.invoices, &period.slips})
    for (auto& d : *documents)
      for (std::string* text :
           {&d.number, &d.date, &d.order_reference, &d.customer_name, &d.vat_number, &d.country, &d.payment})
        *text = vrk::base::neutralise_formula(*text);
  return period;
}

// Pieces that offset each other pass the totals check; each one must balance on its own.
vrk::base::Status check_pieces(const std::vector<AccountingEntry>& entries) {
  for (std::size_t i = 0; i < entries.size();) {
    const AccountingEntry& first = entries[i];
    Decimal debit, credit;
    for (; i < entries.size() && entries[i].journal == first.journal && entries[i].piece == first.piece;
         ++i) {
      VRK_TRY(d, debit.add(entries[i].debit));
      VRK_TRY(c, credit.add(entries[i].credit));
      debit = d;
      credit = c;
    }
    if (debit != credit)
      return fail(AppError::validation("pièce " + first.piece + " déséquilibrée (débit " + debit.to_string() +
                                       " ≠ crédit " + credit.to_string() + ") : voir les anomalies"));
  }
  return {};
}

// The SIREN names the file: without its white space, nine ASCII digits or nothing.
Result<std::string> fec_siren(std::string_view siren) {
  std::string out;
  for (std::size_t pos = 0; pos < siren.size();) {
    const std::size_t start = pos;
    const auto cp = vrk::base::utf8_next(siren, pos);
    if (!cp || !vrk::base::is_unicode_space(*cp)) out.append(siren.substr(start, pos - start));
  }
  const bool digits = out.find_first_not_of("0123456789") == std::string::npos;
  if (!out.empty() && (out.size() != 9 || !digits))
    return fail(AppError::validation("SIREN invalide : 9 chiffres attendus (plan de comptes)"));
  return out;
}

std::string without_dashes(std::string_view day) {
  std::string out;
  for (char ch : day)
    if (ch != '-') out += ch;
  return out;
}

// What the journal's label calls the export, in the shop keeper's words.
std::string_view export_words(std::string_view what) {
  if (what == "sales") return "ventes";
  if (what == "payments") return "encaissements";
  return "factures et avoirs";
}

// What an export is done with: a busy month's journal and documents are a few hundred thousand
// texts, and the file it replaced takes milliseconds to free when it is large.
struct ExportLeftovers {
  JournalSummary journal;
  PeriodData period;
  bool texts = false;
  vrk::base::UniqueFd replaced;
};

// Freed on the runtime once the export is journaled, so that neither the answer nor the
// journal's commit waits for it (texts freed meanwhile fill the allocator's fast lists, which
// the commit's first larger allocation then sorts out), and handed back to the system: the next
// export runs on another thread of the pool, whose allocator would otherwise take as much again.
void free_export_later(App& app, ExportLeftovers&& left) {
  if (!left.texts && left.replaced.get() < 0) return;
  asio::post(app.runtime(), [held = std::move(left)]() mutable {
    if (held.texts) {
      {
        [[maybe_unused]] const JournalSummary journal = std::move(held.journal);
        [[maybe_unused]] const PeriodData period = std::move(held.period);
      }
      ::malloc_trim(0);
    }
    held.replaced = vrk::base::UniqueFd();
  });
}

// `fill` writes the text into the file, which only then takes the name.
template <class Fill>
Result<fs::path> write_export(const std::string& name, ExportLeftovers& left, const Fill& fill) {
  VRK_TRY(folder, export_dir(platform::downloads_dir()));
  const fs::path dir = folder / "Comptabilité";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(io_error_to_app_error(ec));
  const fs::path path = dir / name;
  ReplacingFile out(path);
  int err = out.open();
  if (err == 0) err = fill(out);
  if (err == 0) err = out.commit();
  if (err != 0) return fail(io_error_to_app_error({err, std::system_category()}));
  left.replaced = out.take_replaced();
  return path;
}

Result<fs::path> journal_file(const ExportRequest& r, PeriodData&& period, ExportLeftovers& left) {
  const bool sales = r.what == "sales";
  JournalSummary journal = sales ? vrk::core::build_sales_journal(period, r.settings)
                                 : vrk::core::bank_entries(period, r.settings);
  if (journal.total_debit != journal.total_credit)
    return fail(AppError::validation("journal déséquilibré (débit " + journal.total_debit.to_string() +
                                     " ≠ crédit " + journal.total_credit.to_string() +
                                     ") : voir les anomalies"));
  // FEC goes to the tax office as the shop wrote it; the ';' files are for spreadsheets.
  const bool csv = r.format != Format::Fec;
  // The text is made on other threads while the pieces are checked; nothing reaches a file
  // before every check passed.
  std::optional<JournalText> text;
  text.emplace(journal.entries, r.format, r.settings, csv, csv ? std::string(byte_order_mark) : std::string(),
               journal_text_workers(journal.entries.size()));
  VRK_CHECK(check_pieces(journal.entries));
  const std::string journal_name = sales ? "ventes" : "encaissements";
  std::string name;
  if (!csv) {
    VRK_TRY(siren, fec_siren(r.settings.siren));
    name = siren + "FEC" + without_dashes(r.to) + "-" + journal_name + ".txt";
  } else {
    name = journal_name + "-" + r.from + "_" + r.to + "-" + std::string(format_name(r.format)) + ".csv";
  }
  return write_export(name, left, [&](ReplacingFile& file) {
    const int err = text->drain([&file](std::string_view bytes) { return file.write(bytes); });
    text.reset();
    left.journal = std::move(journal);
    left.period = std::move(period);
    left.texts = true;
    return err;
  });
}

Result<fs::path> export_file(const ExportRequest& r, PeriodData&& period, ExportLeftovers& left) {
  if (r.what == "documents") {
    const std::string text = std::string(byte_order_mark) + vrk::core::documents_csv(formula_safe(period));
    return write_export("factures-avoirs-" + r.from + "_" + r.to + ".csv", left,
                        [&](ReplacingFile& file) { return file.write(text); });
  }
  if (r.what == "sales" || r.what == "payments") return journal_file(r, std::move(period), left);
  return fail(AppError::validation("export : sales, payments ou documents"));
}

vrk::base::Status journal_export(JournalState& journal, const vrk::store::NewAction& action) {
  if (!journal.is_open()) return fail(journal_closed());
  return journal.with([&](vrk::store::Journal& j) -> vrk::base::Status {
    VRK_TRY(id, vrk::store::begin_action(j, action, now_seconds(), {}));
    return vrk::store::finish_action(j, id, now_seconds(), std::nullopt);
  });
}

Result<fs::path> write_and_journal(App& app, Current& current, JournalState& journal,
                                   const ExportRequest& request, ExportLeftovers& left) {
  VRK_TRY(period, fetch_accounting_period(current, request.from, request.to));
  VRK_TRY(path, export_file(request, std::move(period.data), left));
  VRK_TRY(shop, current_shop(current));
  vrk::store::NewAction action;
  action.profile_id = period.profile_id;
  action.station = shop->profile.station;
  action.kind = "export";
  action.label = "Export comptable " + std::string(export_words(request.what)) + " " + request.from + " → " +
                 request.to + " (" + path.filename().string() + ")";
  action.params = vrk::base::Json{
      {"format", format_name(request.format)},
      {"from", request.from},
      {"to", request.to},
      {"what",
       request.what}}.dump();
  VRK_CHECK(journal_export(journal, action));
  reveal(app, path);
  return path;
}

}  // namespace

Result<fs::path> accounting_export(App& app, Current& current, JournalState& journal,
                                   const ExportRequest& request) {
  ExportLeftovers left;
  auto path = write_and_journal(app, current, journal, request, left);
  free_export_later(app, std::move(left));
  return path;
}

}  // namespace vrk::app
