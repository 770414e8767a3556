#include <algorithm>
#include <array>
#include <charconv>
#include <tuple>

#include "journal_lines.hpp"
#include "unicode.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/core/accounting.hpp"

namespace vrk::core {
namespace {

using base::RoundingStrategy;

constexpr std::string_view crlf = "\r\n";

bool is_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Bytes [from, to), empty when the text is too short or the cut falls inside a character.
std::string_view byte_piece(std::string_view text, std::size_t from, std::size_t to) {
  if (text.size() < to || !is_boundary(text, from) || !is_boundary(text, to)) return {};
  return text.substr(from, to - from);
}

// `text` with each tab and line end turned into a space, written at `p`; the end.
char* put_spaced(char* p, std::string_view text) {
  for (const char c : text) *p++ = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
  return p;
}

// Room for put_clean's text: every byte a doubled quote, two quotes and a guard.
constexpr std::size_t clean_room(std::string_view text) { return 2 * text.size() + 3; }

// clean_field_text of `text`, or of "'" + `text` when `guard`, written at `p`; the end.
char* put_clean(char* p, std::string_view text, char separator, bool guard) {
  const bool quote =
      (guard && separator == '\'') ||
      std::any_of(text.begin(), text.end(), [separator](char c) { return c == separator || c == '"'; });
  if (!quote) {
    if (guard) *p++ = '\'';
    return put_spaced(p, text);
  }
  *p++ = '"';
  if (guard) *p++ = '\'';
  for (const char c : text) {
    *p++ = c == '\t' || c == '\n' || c == '\r' ? ' ' : c;
    if (c == '"') *p++ = '"';
  }
  *p++ = '"';
  return p;
}

void append_clean(std::string& out, std::string_view text, char separator, bool guard) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + clean_room(text), [&](char* data, std::size_t) {
    return static_cast<std::size_t>(put_clean(data + start, text, separator, guard) - data);
  });
}

// Room for the longest text put_decimal_comma writes: a sign, 29 digits, ",00".
constexpr std::size_t max_amount = 40;

// Two decimals half away from zero, decimal comma, written at `p`; the end of the text.
char* put_decimal_comma(char* p, const Decimal& amount) {
  const Decimal rounded = amount.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
  // Every amount of a journal is a few cents' digits: written straight from the mantissa,
  // without the general text's 128-bit division and its copy.
  if (const Decimal::Mantissa m = rounded.mantissa(); m < 10'000'000'000'000'000) {
    constexpr std::uint64_t to_cents[] = {100, 10, 1};
    std::uint64_t cents = static_cast<std::uint64_t>(m) * to_cents[rounded.scale()];
    char buf[24];
    char* const end = buf + sizeof buf;
    char* q = end;
    for (int i = 0; i < 2; ++i, cents /= 10) *--q = static_cast<char>('0' + cents % 10);
    *--q = ',';
    do *--q = static_cast<char>('0' + cents % 10);
    while ((cents /= 10) != 0);
    if (rounded.is_negative()) *--q = '-';
    return std::copy(q, end, p);
  }
  std::string text;
  rounded.append_to(text);
  if (rounded.scale() == 0) text += ".00";
  if (rounded.scale() == 1) text += '0';
  text[text.size() - 3] = ',';
  return std::copy(text.begin(), text.end(), p);
}

void append_decimal_comma(std::string& out, const Decimal& amount) {
  char buf[max_amount];
  out.append(buf, put_decimal_comma(buf, amount));
}

void append_entry_date(std::string& out, std::string_view date, bool short_form) {
  const std::string_view day = byte_piece(date, 8, 10);
  const std::string_view month = byte_piece(date, 5, 7);
  if (short_form) {
    out.append(day).append(month).append(byte_piece(date, 2, 4));
    return;
  }
  const std::string_view year = date.size() <= 4 ? date : byte_piece(date, 0, 4);
  out.append(day).append("/").append(month).append("/").append(year);
}

// A FEC line takes a new entry number when it starts a run of one journal, piece and day.
bool starts_entry(const AccountingEntry& e, std::string_view journal, std::string_view piece,
                  std::string_view day) {
  return e.journal != journal || e.piece != piece || e.date != day;
}

void csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const auto field : fields) {
    if (!first) out += ';';
    first = false;
    append_clean(out, field, ';', false);
  }
  out += crlf;
}

}  // namespace

JournalSummary bank_entries(const PeriodData& period, const Settings& settings) {
  JournalSummary out;
  for (const auto& payment : period.payments) {
    ++out.pieces;
    const auto amount = read_decimal_text(payment.amount);
    if (!amount) {
      // Shown in the preview rather than posted as a silent zero.
      out.anomalies.push_back("montant de paiement illisible : " + payment.order_reference);
      continue;
    }
    detail::LineContext ctx;
    ctx.journal = settings.payments_journal;
    ctx.date = detail::entry_date(payment.date);
    ctx.piece = payment.order_reference;
    ctx.label = std::string(
        detail::trim_space("Règlement " + payment.method + " " + payment.order_reference + " " + payment.customer_name));
    detail::set_customer(ctx, settings, payment.customer_id, payment.customer_name);
    std::vector<AccountingEntry> lines;
    const std::string bank = account_for_method(settings.payment_accounts, payment.method, settings.payment_account);
    detail::add_line(lines, ctx, settings, bank, *amount, false);
    detail::add_line(lines, ctx, settings, settings.customer_account, -*amount, true);
    const auto sums = detail::totals_with(out, lines);
    if (!sums) {
      out.anomalies.push_back("montant de paiement hors limites : " + payment.order_reference);
      continue;
    }
    std::tie(out.total_debit, out.total_credit) = *sums;
    out.entries.insert(out.entries.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  }
  detail::sort_by_date(out.entries);
  return out;
}

EntryWriter::EntryWriter(Format format, const Settings& settings, bool formula_safe)
    : format_(format), settings_(settings), formula_safe_(formula_safe) {}

void EntryWriter::header(std::string& out) const {
  switch (format_) {
    case Format::Fec:
      out +=
          "JournalCode\tJournalLib\tEcritureNum\tEcritureDate\tCompteNum\tCompteLib\tCompAuxNum\tCompAuxLib\t"
          "PieceRef\tPieceDate\tEcritureLib\tDebit\tCredit\tEcritureLet\tDateLet\tValidDate\tMontantdevise\t"
          "Idevise\r\n";
      break;
    case Format::Csv:
      out += "Journal;Date;Pièce;Compte;Compte auxiliaire;Libellé;Débit;Crédit\r\n";
      break;
    case Format::Sage:
      out += "Code journal;Date;N° pièce;N° compte général;N° compte tiers;Libellé écriture;Débit;Crédit\r\n";
      break;
    case Format::Ebp:
      out += "Date;Journal;Compte;N° pièce;Libellé;Débit;Crédit\r\n";
      break;
    case Format::Pennylane:
      out += "Date;Journal;Compte;Compte auxiliaire;Libellé;Pièce;Débit;Crédit\r\n";
      break;
  }
}

void EntryWriter::fec_row(std::string& out, const AccountingEntry& e) {
  // One number per run of lines of one journal, piece and day: an entry never spans two
  // dates, so each balances on its own date. What follows from the run is kept with it.
  if (starts_entry(e, journal_, piece_, day_)) {
    ++number_;
    journal_ = e.journal;
    piece_ = e.piece;
    day_ = e.date;
    dated_ = false;
  }
  if (!dated_) {
    date_.clear();
    if (formula_safe_ && base::needs_formula_guard(e.date)) date_ += '\'';
    for (const char c : e.date)
      if (c != '-') date_ += c;
    const auto [end, ec] = std::to_chars(number_text_, number_text_ + sizeof number_text_, number_);
    number_size_ = static_cast<std::size_t>(end - number_text_);
    dated_ = true;
  }
  const std::string_view texts[] = {e.account, e.account_label, e.aux, e.aux_label, e.piece};
  // The line is written in place: its length is bounded by its texts, a guard each, the
  // three dates, the number, two amounts and the fixed cells.
  std::size_t bound =
      e.journal.size() + e.label.size() + 3 * date_.size() + number_size_ + 2 * max_amount + 48;
  for (const auto t : texts) bound += t.size() + 1;
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + bound, [&](char* const data, std::size_t) {
    char* p = data + start;
    const auto put = [&p](std::string_view t) { p = std::copy(t.begin(), t.end(), p); };
    const auto spaced = [&p](std::string_view t) { p = put_spaced(p, t); };
    const auto cell = [&](std::string_view t) {
      if (formula_safe_ && base::needs_formula_guard(t)) *p++ = '\'';
      spaced(t);
      *p++ = '\t';
    };
    cell(e.journal);
    put(e.journal == settings_.payments_journal ? "Banque\t" : "Ventes\t");
    put({number_text_, number_size_});
    *p++ = '\t';
    spaced(date_);
    *p++ = '\t';
    for (const auto t : texts) cell(t);
    spaced(date_);
    *p++ = '\t';
    cell(e.label);
    p = put_decimal_comma(p, e.debit);
    *p++ = '\t';
    p = put_decimal_comma(p, e.credit);
    put("\t\t\t");
    spaced(date_);
    put("\t\t\r\n");
    return static_cast<std::size_t>(p - data);
  });
}

void EntryWriter::row(std::string& out, const AccountingEntry& e) {
  if (format_ == Format::Fec) return fec_row(out, e);
  // The date is made safe before it is cut into its layout, as a safe copy of the entry would be.
  // Entries come by day: the day's cell is made once for its run of lines.
  if (!dated_ || e.date != day_) {
    day_ = e.date;
    std::string_view date = e.date;
    std::string guarded;
    if (formula_safe_ && base::needs_formula_guard(date)) date = guarded = base::neutralise_formula(date);
    std::string cut;
    append_entry_date(cut, date, format_ == Format::Sage);
    date_.clear();
    append_clean(date_, cut, ';', false);
    dated_ = true;
  }
  // The cells in the layout's order, the date's at date_at.
  std::array<std::string_view, 6> cells{};
  std::size_t count = 6, date_at = 0;
  switch (format_) {
    case Format::Fec:
      return;
    case Format::Csv:
    case Format::Sage:
      cells = {e.journal, std::string_view(), e.piece, e.account, e.aux, e.label};
      date_at = 1;
      break;
    case Format::Ebp:
      cells = {std::string_view(), e.journal, e.aux.empty() ? e.account : e.aux, e.piece, e.label};
      count = 5;
      break;
    case Format::Pennylane:
      cells = {std::string_view(), e.journal, e.account, e.aux, e.label, e.piece};
      break;
  }
  // Each cell and its ';', then the amounts and the line end, written in place.
  std::size_t bound = date_.size() + 2 * max_amount + 8;
  for (std::size_t i = 0; i < count; ++i) bound += clean_room(cells[i]) + 1;
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + bound, [&](char* const data, std::size_t) {
    char* p = data + start;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view t = cells[i];
      if (i == date_at)
        p = std::copy(date_.begin(), date_.end(), p);
      else
        p = put_clean(p, t, ';', formula_safe_ && base::needs_formula_guard(t));
      *p++ = ';';
    }
    p = put_decimal_comma(p, e.debit);
    *p++ = ';';
    p = put_decimal_comma(p, e.credit);
    *p++ = '\r';
    *p++ = '\n';
    return static_cast<std::size_t>(p - data);
  });
}

void EntryWriter::resume(const AccountingEntry& previous, std::uint64_t numbered) {
  number_ = numbered;
  journal_ = previous.journal;
  piece_ = previous.piece;
  day_ = previous.date;
  // The cells of the day and the number are made again from the next line, as they were.
  dated_ = false;
}

std::uint64_t EntryWriter::numbers_taken(std::span<const AccountingEntry> entries, std::size_t from,
                                         std::size_t to) {
  std::uint64_t n = 0;
  for (std::size_t i = from; i < to; ++i) {
    // Before the first line the run is the empty one, as in a new writer.
    n += i == 0 ? starts_entry(entries[0], {}, {}, {})
                : starts_entry(entries[i], entries[i - 1].journal, entries[i - 1].piece, entries[i - 1].date);
  }
  return n;
}

std::string export_entries(const std::vector<AccountingEntry>& entries, Format format,
                           const Settings& settings) {
  EntryWriter writer(format, settings);
  std::string out;
  writer.header(out);
  for (const auto& e : entries) writer.row(out, e);
  return out;
}

std::string documents_csv(const PeriodData& period) {
  std::string out = "Type;Numéro;Date;Commande;Client;Pays;TVA intracom;Total HT;TVA;Total TTC;Paiement\r\n";
  const auto row = [&out](const records::Document& doc, bool invoice) {
    const auto sign = [invoice](const Decimal& d) { return invoice ? d : -d; };
    const Decimal ht = sign(parse_decimal_text(doc.total_tax_excl));
    const Decimal ttc = sign(parse_decimal_text(doc.total_tax_incl));
    const auto tax = ttc.sub(ht);
    // Only amounts near the decimal range's end have no exact difference: left empty.
    const std::string tax_text = tax ? decimal_comma_text(*tax) : std::string();
    csv_row(out, {invoice ? "Facture" : "Avoir", doc.number, format_entry_date(detail::entry_date(doc.date), false),
                  doc.order_reference, doc.customer_name, doc.country, doc.vat_number, decimal_comma_text(ht),
                  tax_text, decimal_comma_text(ttc), doc.payment});
  };
  for (const auto& doc : period.invoices) row(doc, true);
  for (const auto& doc : period.slips) row(doc, false);
  return out;
}

std::string decimal_comma_text(const Decimal& amount) {
  std::string text;
  append_decimal_comma(text, amount);
  return text;
}

std::string format_entry_date(std::string_view date, bool short_form) {
  std::string out;
  append_entry_date(out, date, short_form);
  return out;
}

std::string clean_field_text(std::string_view text, char separator) {
  std::string out;
  append_clean(out, text, separator, false);
  return out;
}

}  // namespace vrk::core
