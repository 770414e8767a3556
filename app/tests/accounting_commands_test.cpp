// The accounting settings, preview and export through the dispatcher, against the loopback
// fake shop.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <system_error>

#include "accounting/accounting.hpp"
#include "platform/file_write.hpp"
#include "shop_fixture.hpp"
#include "vrk/base/formula.hpp"
#include "vrk/core/accounting.hpp"
#include "vrk/records/accounting_settings.hpp"
#include "vrk/store/journal.hpp"

namespace vrk::app {
namespace {

using vrk::records::settings_to_json;
using vrk::shop::HttpMethod;
using vrk::testing::FakeShop;

// Answers are compared with this as raw text, so member order and spacing count as well as values.
const std::string defaults_json = vrk::records::settings_to_json(Settings{});

// A document of the period as the module writes it: one line at 20 %, no shipping.
Json document(std::uint64_t n, const std::string& number, const std::string& incl, const std::string& excl,
              const std::string& tax, const std::string& customer = "Jeanne Dupont") {
  // The one number `n` drives id, sequence, order and customer, so `document(1, ...)` and
  // `payment(1, ...)` share order reference REF1 and customer 41. Amounts stay strings and go out
  // exactly as given. Nothing here checks that `incl` equals `excl` plus `tax`, which lets the
  // refusal tests build unbalanced pieces.
  return {{"id", n},
          {"number", number},
          {"sequence", n},
          {"date", "2024-01-15 10:00:00"},
          {"orderId", n},
          {"orderReference", "REF" + std::to_string(n)},
          {"customerId", 40 + n},
          {"customerName", customer},
          {"vatNumber", ""},
          {"country", "FR"},
          {"payment", "Carte"},
          {"totalTaxExcl", excl},
          {"totalTaxIncl", incl},
          {"shippingTaxExcl", "0"},
          {"shippingTaxIncl", "0"},
          {"lines", Json::array({{{"rate", "20.000"}, {"base", excl}, {"tax", tax}}})}};
}

Json payment(std::uint64_t n, const std::string& amount, const std::string& customer = "Jeanne Dupont",
             const std::string& reference = "") {
  // An empty `reference` falls back to the one `document(n)` carries. A test passes its own to put
  // a formula in that cell.
  return {{"date", "2024-01-16 09:00:00"},
          {"amount", amount},
          {"method", "Carte"},
          {"orderReference", reference.empty() ? "REF" + std::to_string(n) : reference},
          {"transactionId", "TX" + std::to_string(n)},
          {"customerId", 40 + n},
          {"customerName", customer}};
}

Json period(Json invoices, Json slips = Json::array(), Json payments = Json::array()) {
  return {{"shopCountry", "FR"},
          {"invoices", std::move(invoices)},
          {"slips", std::move(slips)},
          {"payments", std::move(payments)}};
}

// Fixture for the settings and preview tests, and the base of the export one. A test usually opens
// a shop, arms one period with `serve_period`, then runs a command that fetches it. `store` and
// `stored` go to the journal directly, around the settings commands, so a test can plant text that
// a save would refuse and see what is really kept.
class AccountingTest : public testing::ShopTest {
 protected:
  // The next period the module serves is `body`.
  static void serve_period(const FakeShop& shop, const Json& body) {
    // `times` is 1, so the body answers a single request. Each preview or export needs its own
    // call before it; without one, the fake shop answers from its own orders.
    shop.fault({{"route", "vrk_accounting"}, {"status", 200}, {"body", body.dump()}, {"times", 1}});
  }
  static std::size_t accounting_requests(const FakeShop& shop) {
    const auto t = shop.targets();
    // Counts what was logged since the last `clear_log`, so clear the log just before the calls to
    // be measured.
    return std::count_if(t.begin(), t.end(),
                         [](const std::string& s) { return s.find("vrk_accounting") != s.npos; });
  }
  void store(const std::string& profile, const std::string& text) {
    journal().with([&](vrk::store::Journal& j) {
      // The ASSERT leaves the lambda only. A failed write marks the test as failed, but the caller
      // carries on.
      ASSERT_TRUE(vrk::store::ui_state_set(j, accounting_settings_key(profile), text).has_value());
    });
  }
  std::optional<std::string> stored(const std::string& profile) {
    return journal().with([&](vrk::store::Journal& j) {
      auto v = vrk::store::ui_state_get(j, accounting_settings_key(profile));
      EXPECT_TRUE(v.has_value());
      // No value means either that nothing is stored under this profile's key or that the read
      // failed; the EXPECT above tells the second case apart.
      return v ? *v : std::nullopt;
    });
  }
  // The answer's text, members in the order written.
  std::string text_of(const std::string& cmd, Json args = Json::object()) {
    // The text is returned unparsed, because parsing would hide differences of order or spacing.
    // The check is an EXPECT since gtest's ASSERT macros cannot be used in a function that returns
    // a value.
    auto a = call(cmd, std::move(args));
    EXPECT_TRUE(a.ok) << cmd << ": " << a.value;
    return a.value;
  }
  Json preview(const std::string& from, const std::string& to, Json settings = Json::object()) {
    return ok("accounting_preview", {{"from", from}, {"to", to}, {"settings", std::move(settings)}});
  }
};

// Goes through three states: no shop open, a profile with nothing saved, and a profile whose
// stored text is replaced case by case. Reading either accepts the stored text, filling in absent
// members, or falls back to the complete defaults; it never answers an error for a bad record.
TEST_F(AccountingTest, SettingsAnswerTheDefaultsUntilSavedAndThenTheStoredRecord) {
  FakeShop fake({"--orders", "10"});
  EXPECT_EQ(refusal("accounting_settings"), "aucune boutique ouverte");
  EXPECT_EQ(refusal("accounting_settings_save", {{"settings", Json::object()}}), "aucune boutique ouverte");
  const std::string profile = open(fake);

  EXPECT_EQ(text_of("accounting_settings"), defaults_json);
  const Json defaults = ok("accounting_settings");
  // A new member of Settings changes this count. The 19-element array in the save test is one
  // longer than the record and has to grow with it.
  EXPECT_EQ(defaults.size(), 18u);
  EXPECT_EQ(defaults["salesByRate"][2], Json({{"rate", "5.5"}, {"account", "706055"}}));
  EXPECT_EQ(defaults["paymentAccounts"][0]["contains"], "chèque");

  // What is stored, and what the page then receives.
  Settings ve;
  ve.sales_journal = "VE";
  Settings partial = ve;
  partial.customer_account = "4111";
  partial.customer_aux = false;
  partial.siren = "999";
  // Builds a record with two members absent. Both were first given values other than the defaults
  // so that their exact text can be found; the lengths 20 and 14 are those of the removed pieces,
  // comma included. If the writer's format changes, `find` returns npos and `replace` throws.
  std::string without_two = settings_to_json(partial);
  without_two.replace(without_two.find(R"("customerAux":false,)"), 20, "");
  without_two.replace(without_two.find(R"(,"siren":"999")"), 14, "");
  // The expected answer: absent members come back with their defaults, `customerAux` true and
  // `siren` empty, while 4111 and VE are kept.
  partial.customer_aux = true;
  partial.siren.clear();
  Settings ve_bk = ve;
  ve_bk.payments_journal = "BK";
  // Left is the stored text, right the answer. An unknown member is ignored, and an array is read
  // by position, so VE and BK fill the first two members. A wrong type, an entry without its
  // `account`, text after the record or a cut-off record discards everything: even the valid VE
  // beside the numeric `siren` is lost.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {without_two, settings_to_json(partial)},
      {R"({"salesJournal":"VE","siren":123456789})", defaults_json},
      {R"({"salesJournal":"VE","notAMember":{"x":1}})", settings_to_json(ve)},
      {R"({"paymentAccounts":[{"contains":"cb"}]})", defaults_json},
      {R"({"salesJournal":"VE"} {})", defaults_json},
      {R"({"salesJournal":"VE")", defaults_json},
      {R"(  ["VE","BK"]  )", settings_to_json(ve_bk)},
  };
  for (const auto& [text, answer] : cases) {
    store(profile, text);
    EXPECT_EQ(text_of("accounting_settings"), answer) << text;
    EXPECT_EQ(stored(profile), text) << "a reading leaves the stored text as it was";
  }
  // The next save drops the member no record has.
  store(profile, R"({"salesJournal":"VE","notAMember":1})");
  // Feeds the answer straight back, as a page would. The text stored afterwards is the full
  // record, not just the members that were set.
  ok("accounting_settings_save", {{"settings", ok("accounting_settings")}});
  EXPECT_EQ(stored(profile), settings_to_json(ve));
}

// A save replaces the record and does not merge into it. Members absent from the argument go back
// to their defaults, not to the values stored before, and a refused argument leaves the stored
// text untouched.
TEST_F(AccountingTest, SaveStoresTheWholeRecordOrNothing) {
  FakeShop fake({"--orders", "10"});
  const std::string profile = open(fake);
  ok("accounting_settings_save", {{"settings", {{"siren", "123456789"}}}});
  // The starting point for each case. Its `siren` differs from the default, so both a merge with
  // the old record and a refused save that still wrote would show.
  const std::string before = *stored(profile);

  Settings three;
  three.sales_journal = "A";
  three.payments_journal = "B";
  three.customer_account = "C";
  Settings no_rates;
  no_rates.sales_by_rate.clear();
  // Not validated: a comma rate, empty accounts and an empty method are kept as written.
  Settings unchecked;
  // Reached below from two spellings of the same entry, one by position and one as an object with
  // its members reversed. The duplicate rate is kept twice.
  unchecked.vat_by_rate = {{"5,5", ""}, {"5,5", ""}};
  unchecked.payment_accounts = {{"", ""}};
  const std::string settings_error = "invalid args `settings` for command `accounting_settings_save`: ";
  // The second value is the text expected in the store when the save succeeds, or the error when
  // it is refused. The table does not say which, but a case with the wrong outcome still fails,
  // since neither text can match the other.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({"A", "B", "C"}), settings_to_json(three)},
      {{{"salesByRate", Json::array()}}, settings_to_json(no_rates)},
      {{{"vatByRate", Json::array({Json::array({"5,5", ""}), {{"account", ""}, {"rate", "5,5"}}})},
        {"paymentAccounts", Json::array({{{"contains", ""}, {"account", ""}}})}},
       settings_to_json(unchecked)},
      {Json::parse(
           R"(["VT","BQ","411000",true,"706000",[],"a","b","c","d","e","f",[],"g",[],"h","i","j","k"])"),
       settings_error + "invalid length 19, expected fewer elements in array"},
      {{{"paymentAccounts", Json::array({{{"contains", "cb"}}})}},
       settings_error + "missing field `account`"},
      {{{"customerAux", "true"}}, settings_error + "invalid type: string \"true\", expected a boolean"},
      {nullptr, settings_error + "invalid type: null, expected struct Settings"},
  };
  for (const auto& [settings, want] : cases) {
    store(profile, before);
    auto a = call("accounting_settings_save", {{"settings", settings}});
    // The answer decides which meaning of `want` applies. Success answers a bare `null`, and a
    // refusal answers a JSON string, hence the parse before comparing.
    if (a.ok) {
      EXPECT_EQ(a.value, "null");
      EXPECT_EQ(stored(profile), want) << settings.dump();
    } else {
      EXPECT_EQ(Json::parse(a.value), want) << settings.dump();
      EXPECT_EQ(stored(profile), before) << "nothing saved";
    }
  }
  // Leaving the key out is a different error from passing null, which the table covers as an
  // invalid type.
  EXPECT_EQ(refusal("accounting_settings_save"),
            settings_error + "command accounting_settings_save missing required key settings");
}

TEST_F(AccountingTest, EachProfileKeepsItsOwnSettings) {
  FakeShop first({"--orders", "5"});
  FakeShop second({"--orders", "5"});
  const std::string a = open(first);
  ok("accounting_settings_save", {{"settings", {{"salesJournal", "VA"}}}});
  const std::string b = open(second);
  // Both shops must give distinct profiles, otherwise the checks below would read back one shared
  // record.
  ASSERT_NE(a, b);
  // The second profile still answers the defaults although VA was saved just before, so nothing
  // leaks from the profile opened earlier.
  EXPECT_EQ(text_of("accounting_settings"), defaults_json);
  ok("accounting_settings_save", {{"settings", {{"salesJournal", "VB"}}}});
  // The settings commands take no profile argument; they act on the one opened last, so reopening
  // is what switches between VA and VB.
  ok("catalog_open", {{"profileId", a}});
  EXPECT_EQ(ok("accounting_settings")["salesJournal"], "VA");
  ok("catalog_open", {{"profileId", b}});
  EXPECT_EQ(ok("accounting_settings")["salesJournal"], "VB");
  // The profile opened last is the one the start screen opens on next time.
  EXPECT_EQ(ok("last_profile"), b);
  ok("catalog_open", {{"profileId", a}});
  EXPECT_EQ(ok("last_profile"), a);
}

TEST_F(AccountingTest, APeriodIsCheckedBeforeAnyShopIsAsked) {
  // Each pair breaks the form in one place: bounds in reverse order, a missing zero, slashes, a
  // letter, an empty bound, an extra character, or digits that are not ASCII.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"2024-04-01", "2024-03-31"},  {"2024-3-1", "2024-03-31"},   {"2024/03/01", "2024-03-31"},
      {"2024-03-01", "2024-03-1"},   {"2024-03-01", "2024-03-3a"}, {"", "2024-03-31"},
      {"2024-03-01x", "2024-03-31"}, {"2024-03-01", "٢٠٢٤-03-31"},
  };
  // No shop is open yet. Getting this message rather than `aucune boutique ouverte` shows that the
  // preview checks the dates before it looks for a shop.
  for (const auto& [from, to] : refused)
    EXPECT_EQ(refusal("accounting_preview", {{"from", from}, {"to", to}, {"settings", Json::object()}}),
              "période invalide")
        << from << " " << to;

  FakeShop fake({"--orders", "10"});
  open(fake);
  // Drops the requests made by opening the shop, so that the count of zero below concerns the
  // refused calls alone.
  fake.clear_log();
  for (const auto& [from, to] : refused) {
    EXPECT_EQ(refusal("accounting_preview", {{"from", from}, {"to", to}, {"settings", Json::object()}}),
              "période invalide");
    EXPECT_EQ(
        refusal(
            "accounting_export",
            {{"from", from}, {"to", to}, {"settings", Json::object()}, {"format", "csv"}, {"what", "sales"}}),
        "période invalide");
  }
  EXPECT_EQ(accounting_requests(fake), 0u);

  // The form only: these reach the shop as written.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"2024-03-01", "2024-03-01"}, {"2024-02-30", "2024-02-30"}, {"2024-0--01", "2024-03-31"}}) {
    // Equal bounds are accepted as a one-day period. The dates are not checked against a calendar,
    // so 30 February goes into the query string unchanged.
    fake.clear_log();
    // The answer is ignored on purpose: only the request that was sent matters here.
    call("accounting_preview", {{"from", from}, {"to", to}, {"settings", Json::object()}});
    EXPECT_EQ(fake.targets(), std::vector<std::string>{"GET /api/vrk_accounting?from=" + from + "&to=" + to});
  }
}

TEST_F(AccountingTest, PreviewCutsTheLinesAfterTheTotals) {
  FakeShop fake({"--orders", "10"});
  open(fake);

  // 500 invoices of three lines each.
  Json invoices = Json::array();
  // 500 invoices make 1500 lines, well over the 400 the preview returns. The totals must still
  // cover them all: 500 × 12.00 = 6000.00 on each side.
  for (std::uint64_t n = 1; n <= 500; ++n)
    invoices.push_back(document(n, "FA" + std::to_string(n), "12.00", "10.00", "2.00"));
  serve_period(fake, period(invoices));
  const Json p = preview("2024-01-01", "2024-01-31");
  EXPECT_EQ(p["invoices"], 500);
  EXPECT_EQ(p["slips"], 0);
  EXPECT_EQ(p["payments"], 0);
  EXPECT_EQ(p["sales"]["entries"].size(), 400u);
  // The cut counts lines, not pieces. Index 399 divided by 3 is 133, so the last line returned is
  // the first of the 134th invoice, whose other two lines are dropped.
  EXPECT_EQ(p["sales"]["entries"][399]["piece"], "FA134");
  EXPECT_EQ(p["sales"]["pieces"], 500);
  EXPECT_EQ(p["sales"]["totalDebit"], "6000.00");
  EXPECT_EQ(p["sales"]["totalCredit"], "6000.00");
  // The rate arrives as `20.000` and is answered as `20`. Base and tax are summed over the 500
  // invoices, 5000.00 and 1000.00.
  EXPECT_EQ(p["sales"]["byRate"], Json::parse(R"([{"rate":"20","base":"5000.00","tax":"1000.00"}])"));
  EXPECT_EQ(p["bank"]["entries"], Json::array());

  // Payments only; a positional settings record with its first member alone.
  serve_period(fake,
               period(Json::array(), Json::array(), Json::array({payment(1, "12.00"), payment(2, "30.50")})));
  // The array sets the sales journal alone, so the bank journal keeps its default BQ, as checked
  // below. `call` is used instead of `preview` because the start of the raw text is checked for
  // member order.
  auto a = call("accounting_preview",
                {{"from", "2024-01-01"}, {"to", "2024-01-31"}, {"settings", Json::array({"JV"})}});
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(
      a.value.starts_with(R"({"invoices":0,"slips":0,"payments":2,"sales":{"entries":[],"pieces":0,)"))
      << a.value;
  const Json bank = Json::parse(a.value)["bank"];
  EXPECT_EQ(bank["pieces"], 2);
  // Each payment gives two lines, and the debit is 12.00 + 30.50 = 42.50.
  EXPECT_EQ(bank["entries"].size(), 4u);
  EXPECT_EQ(bank["entries"][0]["journal"], "BQ");
  EXPECT_EQ(bank["totalDebit"], "42.50");

  serve_period(fake, period(Json::array({document(1, "FA1", "12.00", "10.00", "2.00")})));
  const Json coded = preview("2024-01-01", "2024-01-31", Json::array({"JV"}));
  // The counterpart of the BQ check above: the one positional member does reach the sales lines.
  for (const auto& e : coded["sales"]["entries"]) EXPECT_EQ(e["journal"], "JV");

  // The connector's error, unchanged.
  fake.fault({{"route", "vrk_accounting"}, {"status", 500}, {"times", 1}});
  // The preview passes the HTTP error on as its own refusal, with no wording added.
  EXPECT_EQ(refusal("accounting_preview",
                    {{"from", "2024-01-01"}, {"to", "2024-01-31"}, {"settings", Json::object()}}),
            "HTTP 500 sur /api/vrk_accounting");
}

// No period is armed here, so the fake shop computes one from its 400 generated orders.
TEST_F(AccountingTest, PreviewOfTheShopsOwnPeriodBalances) {
  FakeShop fake({"--orders", "400", "--order-days", "60"});
  open(fake);
  const Json p = preview("2021-01-01", "2021-03-01");
  // Without these two checks an empty period would pass the rest, since zero equals zero.
  EXPECT_GT(p["invoices"].get<int>(), 0);
  EXPECT_GT(p["payments"].get<int>(), 0);
  EXPECT_EQ(p["sales"]["totalDebit"], p["sales"]["totalCredit"]);
  EXPECT_EQ(p["bank"]["totalDebit"], p["bank"]["totalCredit"]);
  // Each invoice and each credit slip makes one piece in the sales journal, and each payment one
  // in the bank journal.
  EXPECT_EQ(p["sales"]["pieces"], p["invoices"].get<int>() + p["slips"].get<int>());
  EXPECT_EQ(p["bank"]["pieces"], p["payments"]);
}

// ---- export ----

class AccountingExportTest : public AccountingTest {
 protected:
  std::filesystem::path folder() const { return home.root() / "Downloads" / "Kelvaro" / "Comptabilité"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception, which the refusal test relies on. The names are sorted below because a directory
    // has no defined order.
    for (const auto& e : std::filesystem::directory_iterator(folder(), ec))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every action as one line: profile|station|kind|label|params|status|counts|message and undo|times.
  std::vector<std::string> actions() {
    return journal().with([](vrk::store::Journal& j) {
      // In SQL a null operand makes the whole concatenation null, so the two nullable columns
      // become `-`. A finished export with no message and no undo therefore ends in
      // `|done|000|--|1`: the three counts, the two dashes, then 1 when the times are in order.
      auto st = j.db().prepare(
          "SELECT profile_id || '|' || station || '|' || kind || '|' || label || '|' || params || '|' || "
          "status || "
          "'|' || ok || conflicts || errors || '|' || coalesce(message, '-') || coalesce(undo_of, '-') || "
          "'|' || "
          "(finished_at >= started_at AND started_at > 0) FROM actions ORDER BY id");
      EXPECT_TRUE(st.has_value());
      auto rows = st->rows([](vrk::store::Row& r) { return r.get<std::string>(0); });
      EXPECT_TRUE(rows.has_value());
      return rows ? *rows : std::vector<std::string>{};
    });
  }
  // Hands back the raw answer so that successes and refusals can both be checked. Arm a period
  // with `serve_period` first.
  testing::Answer export_call(const Json& settings, const std::string& format, const std::string& what,
                              const std::string& from = "2024-01-01", const std::string& to = "2024-01-31") {
    return call("accounting_export",
                {{"from", from}, {"to", to}, {"settings", settings}, {"format", format}, {"what", what}});
  }
};

// Cells of the ';' layouts as the export makes them safe.
std::vector<vrk::records::AccountingEntry> neutralised(std::vector<vrk::records::AccountingEntry> entries) {
  // Works on its own copy of the entries. The eight text cells are treated; everything else in an
  // entry stays as built.
  for (auto& e : entries)
    for (std::string* t :
         {&e.journal, &e.date, &e.piece, &e.account, &e.account_label, &e.aux, &e.aux_label, &e.label})
      *t = vrk::base::neutralise_formula(*t);
  return entries;
}

// The expected bytes come from the core functions applied to the same period, so this checks what
// the command adds around them: file name, byte order mark, disarmed cells, the journal entry and
// the reveal. The layouts themselves are only spot-checked at the end.
TEST_F(AccountingExportTest, EachLayoutIsWrittenOnceAndJournaled) {
  FakeShop fake({"--orders", "10"});
  const std::string profile = open(fake);
  const std::string formula = R"(=HYPERLINK("https://x.test/?a=1"))";
  // The formula stands as a document number, a customer name and a payment reference, so it
  // reaches the sales, payments and documents files alike.
  const Json body = period(Json::array({document(1, "FA1", "12.00", "10.00", "2.00"),
                                        document(2, formula, "24.00", "20.00", "4.00", formula)}),
                           Json::array({document(3, "AV1", "120.00", "100.00", "20.00")}),
                           Json::array({payment(1, "12.00"), payment(2, "24.00", formula, formula)}));
  auto data = vrk::records::period_data_from_value(body);
  ASSERT_TRUE(data.has_value()) << data.error().text();
  const std::string bom = "\xEF\xBB\xBF";

  struct Case {
    std::string what, format, siren, name;
  };
  // An FEC name is the SIREN, `FEC`, the last day without dashes, then the content. Plain,
  // no-break and tab spaces are removed from the SIREN, and an empty one gives no prefix. Other
  // files ignore it, which is why `../../x` is accepted for them. The documents list also ignores
  // the format: asked for as `fec`, it is still a csv.
  const std::vector<Case> cases = {
      {"sales", "fec", "", "FEC20240131-ventes.txt"},
      {"sales", "fec", " 123 456 789 ", "123456789FEC20240131-ventes.txt"},
      {"payments", "fec", "123\u00A0456\t789", "123456789FEC20240131-encaissements.txt"},
      {"sales", "csv", "", "ventes-2024-01-01_2024-01-31-csv.csv"},
      {"sales", "sage", "../../x", "ventes-2024-01-01_2024-01-31-sage.csv"},
      {"payments", "ebp", "", "encaissements-2024-01-01_2024-01-31-ebp.csv"},
      {"payments", "pennylane", "", "encaissements-2024-01-01_2024-01-31-pennylane.csv"},
      {"documents", "fec", "../../x", "factures-avoirs-2024-01-01_2024-01-31.csv"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    Settings settings;
    settings.siren = c.siren;
    serve_period(fake, body);
    auto a = export_call(Json::parse(settings_to_json(settings)), c.format, c.what);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.value;
    const std::filesystem::path path = folder() / c.name;
    EXPECT_EQ(Json::parse(a.value), path.string());

    const auto format = vrk::records::format_from_value(Json(c.format));
    std::string want;
    if (c.what == "documents") {
      vrk::records::PeriodData safe = *data;
      // The same seven text members in invoices and slips. Amounts are left out, because a leading
      // minus sign there is a number and must remain one.
      for (auto* docs : {&safe.invoices, &safe.slips})
        for (auto& d : *docs)
          for (std::string* t : {&d.number, &d.date, &d.order_reference, &d.customer_name, &d.vat_number,
                                 &d.country, &d.payment})
            *t = vrk::base::neutralise_formula(*t);
      want = bom + vrk::core::documents_csv(safe);
    } else {
      const auto journal = c.what == "sales" ? vrk::core::build_sales_journal(*data, settings)
                                             : vrk::core::bank_entries(*data, settings);
      // FEC is written without a byte order mark and with its cells as the shop gave them; every
      // other layout gets both treatments.
      want = c.format == "fec"
                 ? vrk::core::export_entries(journal.entries, *format, settings)
                 : bom + vrk::core::export_entries(neutralised(journal.entries), *format, settings);
    }
    EXPECT_EQ(read_whole_file(path), want) << c.name;

    // The formula: disarmed in every ';' file, as the shop wrote it in FEC.
    const std::string bytes = want;
    // The format alone is not enough, since a documents export with `fec` is written as a ';'
    // file.
    const bool fec = c.format == "fec" && c.what != "documents";
    EXPECT_EQ(bytes.starts_with(bom), !fec) << c.name;
    if (fec) {
      EXPECT_NE(bytes.find("\t=HYPERLINK("), std::string::npos) << c.name;
      EXPECT_EQ(bytes.find("'="), std::string::npos) << c.name;
    } else {
      EXPECT_NE(bytes.find("'=HYPERLINK("), std::string::npos) << c.name;
    }
    // The ways a cell could open with an equals sign after a separator or a line start, bare or
    // inside quotes.
    for (const std::string armed : {";=", "\n=", ";\"=", "\n\"="})
      EXPECT_EQ(bytes.find(armed), std::string::npos) << c.name;

    // Exactly one more action after each export. It is an ASSERT because `back()` below needs a
    // non-empty list.
    ASSERT_EQ(actions().size(), ++n);
    const std::string words = c.what == "sales"      ? "ventes"
                              : c.what == "payments" ? "encaissements"
                                                     : "factures et avoirs";
    EXPECT_EQ(actions().back(), profile + "|Caisse|export|Export comptable " + words +
                                    " 2024-01-01 → 2024-01-31 (" + c.name + ")|{\"format\":\"" + c.format +
                                    "\",\"from\":\"2024-01-01\",\"to\":\"2024-01-31\",\"what\":\"" + c.what +
                                    "\"}|done|000|--|1");
    std::lock_guard lock(m);
    ASSERT_FALSE(revealed.empty());
    EXPECT_EQ(revealed.back(), path);
  }
  // One reveal per export, none repeated.
  EXPECT_EQ(revealed.size(), cases.size());

  // A credit slip's amounts stay numbers in the list of documents.
  const auto list = read_whole_file(folder() / "factures-avoirs-2024-01-01_2024-01-31.csv");
  ASSERT_TRUE(list);
  // The slip was served with positive amounts, 100.00, 20.00 and 120.00. The list negates them and
  // writes a decimal comma.
  EXPECT_NE(list->find(";-100,00;-20,00;-120,00;"), std::string::npos) << *list;
  // The cell holds quotes, so it is wrapped in quotes and its own are doubled, with the apostrophe
  // inside the wrapping.
  EXPECT_NE(list->find(";\"'=HYPERLINK(\"\"https://x.test/?a=1\"\")\";FR;"), std::string::npos) << *list;
  const auto fec = read_whole_file(folder() / "123456789FEC20240131-ventes.txt");
  ASSERT_TRUE(fec);
  EXPECT_NE(fec->find("\t" + formula + "\t"), std::string::npos);
  EXPECT_EQ(fec->find("'="), std::string::npos);
  EXPECT_TRUE(fec->starts_with("JournalCode\t"));
  const auto sage = read_whole_file(folder() / "ventes-2024-01-01_2024-01-31-sage.csv");
  ASSERT_TRUE(sage);
  EXPECT_NE(sage->find(";\"'=HYPERLINK(\"\"https://x.test/?a=1\"\")\";"), std::string::npos) << *sage;
  EXPECT_EQ(files().size(), 8u);

  // The same export again, of a period changed since: the file replaced, a second action.
  const Json changed = period(Json::array({document(4, "FA4", "36.00", "30.00", "6.00")}));
  // Same dates, format and content give the same file name, so there are still eight files but
  // nine actions.
  serve_period(fake, changed);
  ASSERT_TRUE(export_call(Json::object(), "csv", "sales").ok);
  const auto journal =
      vrk::core::build_sales_journal(*vrk::records::period_data_from_value(changed), Settings());
  EXPECT_EQ(read_whole_file(folder() / "ventes-2024-01-01_2024-01-31-csv.csv"),
            bom + vrk::core::export_entries(neutralised(journal.entries), Format::Csv, Settings()));
  EXPECT_EQ(files().size(), 8u);
  ASSERT_EQ(actions().size(), cases.size() + 1);
  // Index 3 is the first csv export of sales. From the kind onwards both actions read the same,
  // because what is journaled depends on the request and not on the data.
  EXPECT_EQ(actions()[3].substr(actions()[3].find("|export|")),
            actions().back().substr(actions().back().find("|export|")));
}

// A busy period spans several of the pieces the file is written in and is still the layout's
// whole text, in both kinds of layout. A piece that cannot be written leaves the earlier file
// as it was, no temporary file and nothing journaled.
TEST_F(AccountingExportTest, ABusyPeriodIsWrittenWholeOrNotAtAll) {
  FakeShop fake({"--orders", "10"});
  open(fake);
  Json invoices = Json::array();
  // Every seventh customer name needs disarming, quote doubling and wrapping at once, so such
  // cells occur throughout the file, wherever one piece ends and the next begins.
  for (std::uint64_t n = 1; n <= 6000; ++n)
    invoices.push_back(document(n, "FA" + std::to_string(n), "12.00", "10.00", "2.00",
                                n % 7 ? "Jeanne Dupont" : "=Dupont \"et fils\"; SARL"));
  const Json body = period(invoices);
  const auto data = vrk::records::period_data_from_value(body);
  ASSERT_TRUE(data.has_value()) << data.error().text();
  const Settings settings;
  const auto entries = vrk::core::build_sales_journal(*data, settings).entries;
  const std::pair<std::string, std::string> files_made[] = {
      {"fec", vrk::core::export_entries(entries, Format::Fec, settings)},
      {"sage", "\xEF\xBB\xBF" + vrk::core::export_entries(neutralised(entries), Format::Sage, settings)}};
  std::vector<std::string> paths;
  for (const auto& [format, want] : files_made) {
    // Guards the second half: a file under 1 MiB would fit within the limit set there and the
    // export would succeed.
    ASSERT_GT(want.size(), std::size_t{1} << 20) << format;
    serve_period(fake, body);
    auto a = export_call(Json::parse(settings_to_json(settings)), format, "sales");
    ASSERT_TRUE(a.ok) << a.value;
    paths.push_back(Json::parse(a.value).get<std::string>());
    EXPECT_EQ(read_whole_file(paths.back()), want) << format;
  }

  // Files of this process stop at 1 MiB: the first piece fails part-way.
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Once ignored, a write past the limit fails with EFBIG
  // instead, which the export can report.
  const auto sigxfsz = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard one keeps its value, so the process may raise the
  // soft limit again afterwards.
  small.rlim_cur = rlim_t{1} << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Answers are collected and checked later: an ASSERT failing in between would return with the
  // limit still in force for the tests that follow.
  std::vector<testing::Answer> answers;
  for (const auto& [format, want] : files_made) {
    serve_period(fake, body);
    answers.push_back(export_call(Json::parse(settings_to_json(settings)), format, "sales"));
  }
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, sigxfsz);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i].ok) << files_made[i].first;
    const std::string too_large = std::error_code(EFBIG, std::system_category()).message();
    EXPECT_NE(answers[i].value.find(too_large), std::string::npos) << answers[i].value;
    // The earlier complete file must survive, byte for byte, under the same name.
    EXPECT_EQ(read_whole_file(paths[i]), files_made[i].second) << files_made[i].first;
  }
  // The two files and two actions are those of the successful exports; a leftover temporary file
  // would make a third.
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(actions().size(), 2u);
}

TEST_F(AccountingExportTest, RefusalsWriteNothingAndJournalNothing) {
  FakeShop fake({"--orders", "10"});
  open(fake);
  const Json balanced = period(Json::array({document(1, "FA1", "12.00", "10.00", "2.00")}));
  struct Case {
    Json body;
    std::string siren, format, what, error;
    bool asked;  // whether the shop was asked for the period
  };
  const std::string arg_error = "invalid args `format` for command `accounting_export`: ";
  // Totals are compared first, then each piece. In the second case 13.00 + 11.00 equals 12.00 +
  // 12.00, so the journal balances and the message names FA1. In the third the debits 12.00, 13.50
  // and 10.500 add up to 36.00, and FA2 is named as the first piece that is off. An unknown format
  // is refused while reading the arguments, before any request; a bad SIREN or content is refused
  // after it.
  const std::vector<Case> cases = {
      {period(Json::array({document(1, "FA1", "13.00", "10.00", "2.00")})), "", "csv", "sales",
       "journal déséquilibré (débit 13.00 ≠ crédit 12.00) : voir les anomalies", true},
      {period(Json::array(
           {document(1, "FA1", "13.00", "10.00", "2.00"), document(2, "FA2", "11.00", "10.00", "2.00")})),
       "", "fec", "sales", "pièce FA1 déséquilibrée (débit 13.00 ≠ crédit 12.00) : voir les anomalies", true},
      {period(Json::array({document(1, "FA1", "12.00", "10.00", "2.00"),
                           document(2, "FA2", "13.50", "10.00", "2.00"),
                           document(3, "FA3", "10.500", "10.00", "2.00")})),
       "", "sage", "sales", "pièce FA2 déséquilibrée (débit 13.50 ≠ crédit 12.00) : voir les anomalies",
       true},
      {balanced, "../../x", "fec", "sales", "SIREN invalide : 9 chiffres attendus (plan de comptes)", true},
      {balanced, "12345678", "fec", "payments", "SIREN invalide : 9 chiffres attendus (plan de comptes)",
       true},
      {balanced, "1234567890", "fec", "sales", "SIREN invalide : 9 chiffres attendus (plan de comptes)",
       true},
      {balanced, "１２３４５６７８９", "fec", "sales",
       "SIREN invalide : 9 chiffres attendus (plan de comptes)", true},
      {balanced, "", "csv", "Sales", "export : sales, payments ou documents", true},
      {balanced, "", "fec", "", "export : sales, payments ou documents", true},
      {balanced, "", "FEC", "sales",
       arg_error + "unknown variant `FEC`, expected one of `fec`, `csv`, `sage`, `ebp`, `pennylane`", false},
      {balanced, "", "Csv", "sales",
       arg_error + "unknown variant `Csv`, expected one of `fec`, `csv`, `sage`, `ebp`, `pennylane`", false},
  };
  for (const auto& c : cases) {
    // Armed only when it will be used. An answer left over from a case that never asks would be
    // served to the next one.
    if (c.asked) serve_period(fake, c.body);
    fake.clear_log();
    Settings settings;
    settings.siren = c.siren;
    auto a = export_call(Json::parse(settings_to_json(settings)), c.format, c.what);
    EXPECT_FALSE(a.ok);
    // A refusal is either a plain JSON string or an object carrying its text in `detail`; both are
    // accepted.
    EXPECT_EQ(Json::parse(a.value).is_object() ? Json::parse(a.value)["detail"] : Json::parse(a.value),
              c.error)
        << c.error;
    EXPECT_EQ(accounting_requests(fake), c.asked ? 1u : 0u) << c.error;
  }
  // Checked once after the loop, so a file, action or reveal left by any of the cases would show.
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(revealed.empty());
}

TEST_F(AccountingExportTest, BalanceIsByValueAndAnEmptyPeriodWritesItsHeader) {
  FakeShop fake({"--orders", "10"});
  open(fake);
  // The debit is 10.0 and the credit 8.00 + 2.00 = 10.00. The totals differ as text but not in
  // value.
  const Json tenths = period(Json::array({document(1, "FA1", "10.0", "8.00", "2.00")}));
  serve_period(fake, tenths);
  const Json p = preview("2024-01-01", "2024-01-31");
  EXPECT_EQ(p["sales"]["totalDebit"], "10.0");
  EXPECT_EQ(p["sales"]["totalCredit"], "10.00");
  // Armed again because the preview used up the first answer.
  serve_period(fake, tenths);
  EXPECT_TRUE(export_call(Json::object(), "fec", "sales").ok);

  // With no entries the file is the byte order mark and this one header line.
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"csv", "Journal;Date;Pièce;Compte;Compte auxiliaire;Libellé;Débit;Crédit\r\n"},
      {"ebp", "Date;Journal;Compte;N° pièce;Libellé;Débit;Crédit\r\n"},
  };
  for (const auto& [format, header] : headers) {
    serve_period(fake, period(Json::array()));
    auto a = export_call(Json::object(), format, "payments", "2024-02-01", "2024-02-29");
    ASSERT_TRUE(a.ok) << a.value;
    EXPECT_EQ(read_whole_file(Json::parse(a.value).template get<std::string>()), "\xEF\xBB\xBF" + header);
  }
  serve_period(fake, period(Json::array()));
  auto a = export_call(Json::object(), "fec", "sales", "2024-02-01", "2024-02-29");
  ASSERT_TRUE(a.ok) << a.value;
  const auto fec = read_whole_file(folder() / "FEC20240229-ventes.txt");
  ASSERT_TRUE(fec);
  EXPECT_TRUE(fec->starts_with("JournalCode\t"));
  // A single line feed means the header and nothing after it.
  EXPECT_EQ(std::count(fec->begin(), fec->end(), '\n'), 1);
  // One export of the tenths, two header-only files and one empty FEC.
  EXPECT_EQ(actions().size(), 4u);
}

}  // namespace
}  // namespace vrk::app
