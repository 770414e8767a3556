#include <tuple>

#include "journal_lines.hpp"
#include "unicode.hpp"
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

std::string without_dashes(std::string_view date) {
  std::string out;
  for (char c : date)
    if (c != '-') out += c;
  return out;
}

std::string fec_field(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}

void csv_row(std::string& out, std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (const auto field : fields) {
    if (!first) out += ';';
    first = false;
    out += clean_field_text(field, ';');
  }
  out += crlf;
}

void fec_text(std::string& out, const std::vector<AccountingEntry>& entries, const Settings& settings) {
  out += "JournalCode\tJournalLib\tEcritureNum\tEcritureDate\tCompteNum\tCompteLib\tCompAuxNum\tCompAuxLib\t"
         "PieceRef\tPieceDate\tEcritureLib\tDebit\tCredit\tEcritureLet\tDateLet\tValidDate\tMontantdevise\t"
         "Idevise\r\n";
  // One number per run of lines of one journal, piece and day: an entry never spans two
  // dates, so each balances on its own date.
  std::uint64_t number = 0;
  std::string_view journal, piece, day;
  for (const auto& e : entries) {
    if (e.journal != journal || e.piece != piece || e.date != day) ++number;
    journal = e.journal;
    piece = e.piece;
    day = e.date;
    const std::string date = without_dashes(e.date);
    const std::string fields[] = {e.journal,
                                  e.journal == settings.payments_journal ? "Banque" : "Ventes",
                                  std::to_string(number),
                                  date,
                                  e.account,
                                  e.account_label,
                                  e.aux,
                                  e.aux_label,
                                  e.piece,
                                  date,
                                  e.label,
                                  decimal_comma_text(e.debit),
                                  decimal_comma_text(e.credit),
                                  "",
                                  "",
                                  date,
                                  "",
                                  ""};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) out += '\t';
      out += fec_field(fields[i]);
    }
    out += crlf;
  }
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

std::string export_entries(const std::vector<AccountingEntry>& entries, Format format, const Settings& settings) {
  std::string out;
  switch (format) {
    case Format::Fec: fec_text(out, entries, settings); return out;
    case Format::Csv: out = "Journal;Date;Pièce;Compte;Compte auxiliaire;Libellé;Débit;Crédit\r\n"; break;
    case Format::Sage:
      out = "Code journal;Date;N° pièce;N° compte général;N° compte tiers;Libellé écriture;Débit;Crédit\r\n";
      break;
    case Format::Ebp: out = "Date;Journal;Compte;N° pièce;Libellé;Débit;Crédit\r\n"; break;
    case Format::Pennylane: out = "Date;Journal;Compte;Compte auxiliaire;Libellé;Pièce;Débit;Crédit\r\n"; break;
  }
  for (const auto& e : entries) {
    const std::string date = format_entry_date(e.date, format == Format::Sage);
    const std::string debit = decimal_comma_text(e.debit);
    const std::string credit = decimal_comma_text(e.credit);
    switch (format) {
      case Format::Fec: break;
      case Format::Csv:
      case Format::Sage: csv_row(out, {e.journal, date, e.piece, e.account, e.aux, e.label, debit, credit}); break;
      case Format::Ebp:
        csv_row(out, {date, e.journal, e.aux.empty() ? e.account : e.aux, e.piece, e.label, debit, credit});
        break;
      case Format::Pennylane: csv_row(out, {date, e.journal, e.account, e.aux, e.label, e.piece, debit, credit}); break;
    }
  }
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
  const Decimal rounded = amount.round_dp(2, RoundingStrategy::MidpointAwayFromZero);
  std::string text = rounded.to_string();
  if (rounded.scale() == 0) text += ".00";
  if (rounded.scale() == 1) text += '0';
  text[text.size() - 3] = ',';
  return text;
}

std::string format_entry_date(std::string_view date, bool short_form) {
  const std::string_view day = byte_piece(date, 8, 10);
  const std::string_view month = byte_piece(date, 5, 7);
  std::string out;
  if (short_form) {
    out.append(day).append(month).append(byte_piece(date, 2, 4));
    return out;
  }
  const std::string_view year = date.size() <= 4 ? date : byte_piece(date, 0, 4);
  out.append(day).append("/").append(month).append("/").append(year);
  return out;
}

std::string clean_field_text(std::string_view text, char separator) {
  std::string field(text);
  bool quote = false;
  for (char& c : field) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    quote = quote || c == separator || c == '"';
  }
  if (!quote) return field;
  std::string out = "\"";
  for (char c : field) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace vrk::core
