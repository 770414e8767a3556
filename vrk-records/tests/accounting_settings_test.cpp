/*
 * Checks how the accounting settings, the export format and the journal summary are read from and
 * written to JSON. Settings inputs run through a reader of Json values and a reader of text, first
 * against a table of expected outcomes, then against whole Settings values, and a written Settings
 * is read back to close the loop. In the table the second column is the expected outcome, and a
 * third gives the text reader's own outcome where the two differ.
 */
#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "test_support.hpp"
#include "vrk/records/accounting_settings.hpp"

namespace vrk::records {
namespace {

using namespace conformance;

// Adjacent raw literals join into one string without line breaks, so this is the exact compact
// text. Member order counts, both for the comparison and as the order of the array form.
const std::string defaults_json =
    R"({"salesJournal":"VT","paymentsJournal":"BQ","customerAccount":"411000","customerAux":true,)"
    R"("salesAccount":"706000","salesByRate":[{"rate":"20","account":"706200"},{"rate":"10","account":"706100"},)"
    R"({"rate":"5.5","account":"706055"},{"rate":"2.1","account":"706021"}],"euAccount":"706300",)"
    R"("exportAccount":"706400","shippingAccount":"708500","wrappingAccount":"708800","discountAccount":"709000",)"
    R"("vatAccount":"445710","vatByRate":[{"rate":"20","account":"445720"},{"rate":"10","account":"445710"},)"
    R"({"rate":"5.5","account":"445705"},{"rate":"2.1","account":"445702"}],"paymentAccount":"512000",)"
    R"("paymentAccounts":[{"contains":"chèque","account":"511200"},{"contains":"paypal","account":"512100"}],)"
    R"("roundingLoss":"658000","roundingGain":"758000","siren":""})";

// Pins the default accounts and the written order together: changing a default or moving a member
// breaks this test.
TEST(AccountingSettings, DefaultsWrittenInOrder) { EXPECT_EQ(settings_to_json(Settings{}), defaults_json); }

TEST(AccountingSettings, ConformanceTable) {
  // Settings has 18 members, so the last element, "k", is one too many. The three empty lists
  // stand at the positions of salesByRate, vatByRate and paymentAccounts.
  const std::string nineteen = R"(["VT","BQ","411000",true,"706000",[],"a","b","c","d","e","f",[],"g",[],"h","i","j","k"])";
  // A settings member may be absent, but it may not be null: {} is read while a null salesJournal
  // is refused. The nested pairs are stricter and need both of their members, so a payment account
  // without "account" fails. Unknown members are skipped however deep they go. A repeated siren
  // passes as a value, where the repetition is already gone, and fails as text.
  const std::vector<Case> cases = {
      {"{}", ok},
      {"[]", ok},
      {R"({"siren":"123456789"})", ok},
      {R"({"salesByRate":[]})", ok},
      {R"({"unknown":{"deep":[1,null]},"customerAux":false})", ok},
      {R"({"salesByRate":[["20","706200"]]})", ok},
      {R"({"customerAux":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"salesJournal":null})", "invalid type: null, expected a string"},
      {R"({"salesByRate":[{"rate":20,"account":"706200"}]})", "invalid type: integer `20`, expected a string"},
      {R"({"salesByRate":null})", "invalid type: null, expected a sequence"},
      {R"({"salesByRate":["20"]})", "invalid type: string \"20\", expected struct RateAccount"},
      {R"({"paymentAccounts":[{"contains":"cb"}]})", "missing field `account`"},
      {R"({"paymentAccounts":[{"account":"5"}]})", "missing field `contains`"},
      {R"({"paymentAccounts":[3]})", "invalid type: integer `3`, expected struct MethodAccount"},
      {R"({"vatByRate":[[]]})", "invalid length 0, expected struct RateAccount with 2 elements"},
      {R"({"vatByRate":[["20"]]})", "invalid length 1, expected struct RateAccount with 2 elements"},
      {R"({"paymentAccounts":[["a","b","c"]]})", "invalid length 3, expected fewer elements in array",
       "trailing characters"},
      {R"({"siren":"1","siren":"2"})", ok, "duplicate field `siren`"},
      {R"(["VT","BQ","411000",false,"706000"])", ok},
      {nineteen, "invalid length 19, expected fewer elements in array", "trailing characters"},
      {"null", "invalid type: null, expected struct Settings"},
      {R"("VT")", "invalid type: string \"VT\", expected struct Settings"},
  };
  run_cases(cases, value_path<Settings>(settings_from_value), text_path<Settings>());
}

TEST(AccountingSettings, AbsentMembersTakeTheDefaults) {
  // Each expected value starts from the defaults and changes just what its input names, so the
  // comparison also proves that the other members kept their defaults.
  Settings only_siren;
  only_siren.siren = "123456789";
  // Holds the first five members in written order, matching an array that stops after five
  // elements; the remaining thirteen keep their defaults.
  Settings five;
  five.sales_journal = "VE";
  five.payments_journal = "BK";
  five.customer_account = "4110";
  five.customer_aux = false;
  five.sales_account = "7070";
  Settings empty_rates;
  // A list that is present but empty replaces the four default rates; it isn't taken as absent.
  empty_rates.sales_by_rate.clear();
  Settings pair_form;
  // A list that is given replaces the default one whole, so one pair leaves one entry and nothing
  // is merged with the default rates.
  pair_form.vat_by_rate = {{"19.6", "445719"}};
  const auto read_value = value_path<Settings>(settings_from_value);
  // Goes through settings_from_text itself, where the table above uses the generic text path.
  const auto read_text = [](const std::string& t) { return settings_from_text(t); };
  expect_both_paths("{}", Settings{}, read_value, read_text);
  // Spaces around and inside the array are allowed, and an array with no elements gives the
  // defaults just as {} does.
  expect_both_paths(" [ ] ", Settings{}, read_value, read_text);
  expect_both_paths(R"({"siren":"123456789"})", only_siren, read_value, read_text);
  expect_both_paths(R"(["VE","BK","4110",false,"7070"])", five, read_value, read_text);
  expect_both_paths(R"({"salesByRate":[],"x":1})", empty_rates, read_value, read_text);
  expect_both_paths(R"({"vatByRate":[["19.6","445719"]]})", pair_form, read_value, read_text);
  // what is stored reads back as itself
  five.payment_accounts = {{" carte", "512300"}};
  // The leading space of " carte" has to survive the round trip, so neither writing nor reading
  // may trim it.
  const auto again = settings_from_text(settings_to_json(five));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, five);
  // Text after the closing brace is refused even though the object is complete. The brace is at
  // column 12 and the stray x at column 14, which is the position reported.
  EXPECT_EQ(settings_from_text(R"({"siren":""} x)").error().text(), "trailing characters at line 1 column 14");
}

TEST(AccountingSettings, Format) {
  const std::string expected = ", expected one of `fec`, `csv`, `sage`, `ebp`, `pennylane`";
  // A format may be a bare string or an object whose single key is the name and whose value is
  // null. Names are case-sensitive, and an object with no key or two keys is refused before any
  // name is looked at.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("fec")", "fec"},
      {R"("pennylane")", "pennylane"},
      {R"({"sage":null})", "sage"},
      {R"("FEC")", "unknown variant `FEC`" + expected},
      {R"({"SAGE":null})", "unknown variant `SAGE`" + expected},
      {R"({"sage":1})", "invalid type: integer `1`, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"csv":null,"ebp":null})", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {R"(["fec"])", "invalid type: sequence, expected string or map"},
  };
  for (const auto& [input, want] : rows) {
    auto value = base::parse_json_value_body(input);
    ASSERT_TRUE(value) << input;
    auto got = format_from_value(*value);
    // One comparison serves both outcomes: a format that was read is written back and compared
    // with the name in quotes, a refusal is compared with the message as it is.
    EXPECT_EQ(got ? base::write_json(*got) : got.error().text(), got ? "\"" + want + "\"" : want) << input;
  }
}

TEST(AccountingSettings, JournalSummaryWrittenForm) {
  // Credit, total credit and the rounded count are left unset on purpose, to show the defaults:
  // decimals are written as the string "0", the count as a bare 0.
  JournalSummary s;
  AccountingEntry e;
  e.journal = "VT";
  e.date = "2024-03-15";
  e.piece = "FA000001";
  e.account = "411000";
  e.account_label = "Clients";
  e.aux = "C000042";
  e.aux_label = "Jeanne \"J\" Dupont";
  e.label = "Facture FA000001 Jeanne";
  e.debit = *base::Decimal::parse("12.30");
  s.entries.push_back(e);
  s.pieces = 1;
  // Negative amounts keep their sign and both decimals: -5.50 is written "-5.50", not "-5.5".
  s.by_rate.push_back({"5.5", *base::Decimal::parse("-100.00"), *base::Decimal::parse("-5.50")});
  s.total_debit = *base::Decimal::parse("12.30");
  s.anomalies = {"Facture FA000001 à 0 €"};
  EXPECT_EQ(journal_summary_to_json(s),
            R"({"entries":[{"journal":"VT","date":"2024-03-15","piece":"FA000001","account":"411000",)"
            R"("accountLabel":"Clients","aux":"C000042","auxLabel":"Jeanne \"J\" Dupont",)"
            R"("label":"Facture FA000001 Jeanne","debit":"12.30","credit":"0"}],"pieces":1,)"
            R"("byRate":[{"rate":"5.5","base":"-100.00","tax":"-5.50"}],"totalDebit":"12.30","totalCredit":"0",)"
            R"("rounded":0,"anomalies":["Facture FA000001 à 0 €"]})");
  // An empty summary still writes every member, with [] for the lists, so a consumer finds the
  // same keys whatever the period holds.
  EXPECT_EQ(journal_summary_to_json(JournalSummary{}),
            R"({"entries":[],"pieces":0,"byRate":[],"totalDebit":"0","totalCredit":"0","rounded":0,"anomalies":[]})");
}

}  // namespace
}  // namespace vrk::records
