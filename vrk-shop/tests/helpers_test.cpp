/*
 * Pins the texts the connector helpers produce: query strings, encoded lists, the module status
 * line and the JSON of connection steps. Most checks compare whole strings, French wording and
 * special spaces included, so a changed message has to be changed here too. The status tests share
 * one builder of shop data and vary only the fields they are about.
 */
#include <gtest/gtest.h>

#include "vrk/shop/helpers.hpp"

namespace vrk::shop {
namespace {

TEST(ConnectorHelpers, QueryTextsAndPercentEncoding) {
  // Encoding works on UTF-8 bytes: ë is the two bytes C3 AB and gives two escapes, while hyphen,
  // underscore and dot pass unchanged.
  EXPECT_EQ(percent_encode("Noël-25_x.y"), "No%C3%ABl-25_x.y");
  // The tilde is escaped as well, although URI syntax counts it among the unreserved characters.
  EXPECT_EQ(percent_encode("a~b+c/d"), "a%7Eb%2Bc%2Fd");
  EXPECT_EQ(percent_encode("a b&c#d=e"), "a%20b%26c%23d%3De");
  // Without a campaign there is no query at all, whereas an empty campaign text still sends the
  // parameter with no value.
  EXPECT_EQ(module_query({}), "");
  EXPECT_EQ(module_query({"Soldes d'été 2024"}), "campaign=Soldes%20d%27%C3%A9t%C3%A9%202024");
  EXPECT_EQ(module_query({""}), "campaign=");
  const std::vector<std::uint64_t> ids = {12, 7};
  // Ids keep the caller's order, 12 before 7, and their commas stay raw; an empty list still
  // writes the parameter name.
  EXPECT_EQ(module_query(std::span<const std::uint64_t>(ids)), "ids=12,7");
  EXPECT_EQ(module_query(std::span<const std::uint64_t>()), "ids=");
  EXPECT_EQ(order_pdf_query({ids, "invoice", false, std::nullopt}), "ids=12,7&type=invoice&split=0");
  // A date range adds both from and to after the split flag; without one, neither parameter
  // appears.
  EXPECT_EQ(order_pdf_query({ids, "invoice", true, std::pair{"2024-01-01", "2024-01-31"}}),
            "ids=12,7&type=invoice&split=1&from=2024-01-01&to=2024-01-31");
  EXPECT_EQ(order_pdf_query({{}, "slip", false, std::nullopt}), "ids=&type=slip&split=0");
  // No value can add a parameter or end the query.
  EXPECT_EQ(order_pdf_query({ids, "invoice&ids=9", false, std::pair{"2024-01-01 #", "2024+01=31"}}),
            "ids=12,7&type=invoice%26ids%3D9&split=0&from=2024-01-01%20%23&to=2024%2B01%3D31");
  // Separating commas stay raw while a comma inside a key becomes %2C, so the two can be told
  // apart. The empty last key shows up as a trailing comma.
  const std::vector<std::string> keys = {"a b", "c,d", "é", ""};
  EXPECT_EQ(join_encoded(keys), "a%20b,c%2Cd,%C3%A9,");
  EXPECT_EQ(join_encoded({}), "");
  // Duplicates, zero and order are kept. The last id is the largest 64-bit unsigned value, which a
  // signed or floating-point conversion would spoil.
  const std::vector<std::uint64_t> dup = {7, 3, 7, 0, 18446744073709551615u};
  EXPECT_EQ(join_ids(dup), "7,3,7,0,18446744073709551615");
}

// The default platform version is below 9, so the back-office warning stays out of tests that do
// not set their own versions.
records::ShopMeta meta(std::uint32_t api, std::map<std::string, std::uint64_t> counts = {{"product", 42}}) {
  records::ShopMeta m;
  m.module_version = "0.19.0";
  m.api_version = api;
  m.ps_version = "8.1.7";
  m.counts = std::move(counts);
  return m;
}

TEST(ConnectorHelpers, ModuleChecksAndTheModuleStep) {
  EXPECT_TRUE(check_module_api(meta(1)));
  // The api version must match exactly: one below and one above are both refused, with the same
  // required text.
  for (std::uint32_t api : {0u, 2u}) {
    auto e = check_module_api(meta(api));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().required(), "api v1");
    EXPECT_EQ(e.error().installed(), "0.19.0 (api v" + std::to_string(api) + ")");
  }
  EXPECT_EQ(base::app_error_display(module_missing()),
            "Module vrkbridge absent : installez-le sur la boutique (Modules › Téléverser un module)");

  const auto now = Clock::now();
  auto ok = shop_status_line(meta(1), now);
  EXPECT_EQ(ok.status, StepStatus::ok);
  EXPECT_EQ(ok.detail, "vrkbridge 0.19.0 · PrestaShop 8.1.7 · 42 produits");
  // A missing product count reads as 0 and does not fail the step.
  EXPECT_EQ(shop_status_line(meta(1, {}), now).detail, "vrkbridge 0.19.0 · PrestaShop 8.1.7 · 0 produits");
  // Digits are grouped in threes with U+202F, the narrow no-break space: 999 has no separator,
  // 1000 is the first to get one and 1234567 gets two.
  for (const auto& [count, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {999, "999"}, {1000, "1\u202F000"}, {50000, "50\u202F000"}, {1234567, "1\u202F234\u202F567"}})
    EXPECT_EQ(shop_status_line(meta(1, {{"product", count}}), now).detail,
              "vrkbridge 0.19.0 · PrestaShop 8.1.7 · " + text + " produits")
        << count;
  // A shop that answers with the wrong api version fails the step, while a network error further
  // down only gives a warning.
  auto outdated = shop_status_line(meta(2), now);
  EXPECT_EQ(outdated.status, StepStatus::failed);
  EXPECT_EQ(outdated.detail, "Module api v1 requis (installé : 0.19.0 (api v2))");
  auto unreachable = shop_status_line(base::fail(base::AppError::network("timeout")), now);
  EXPECT_EQ(unreachable.status, StepStatus::warning);
  EXPECT_EQ(unreachable.detail, "Boutique injoignable : timeout");
}

// A module older than the first that runs on PrestaShop 9 takes its back office down there,
// though the Webservice still reads it: the module step says so.
TEST(ConnectorHelpers, TheModuleStepOnPrestaShop9) {
  const std::string down =
      " : sur PrestaShop 9, cette version du module bloque le back-office et l'Admin API ; supprimez le "
      "dossier "
      "modules/vrkbridge de la boutique (accès aux fichiers), puis téléversez la version fournie avec l'app "
      "(Modules › Téléverser un module)";
  struct Row {
    std::string ps, module;
    bool warned;
  };
  // The warning needs a platform of at least 9 and a module below 1.5. Parts compare as numbers:
  // 10.0.0 counts as above 9 and 1.10.0 as above 1.5, which a text comparison would get wrong. A
  // module version with a suffix, or an empty platform version, gives no warning.
  const Row rows[] = {
      {"9.0.0", "1.4.0", true},     {"9.0.0", "1.4.12", true},     {"9.1", "0.19.0", true},
      {"10.0.0", "1.4.9", true},    {"9.0.0", "1.5.0", false},     {"9.0.0", "1.5", false},
      {"9.0.0", "1.10.0", false},   {"9.0.0", "2.0.0", false},     {"8.2.1", "1.4.0", false},
      {"1.6.1.24", "1.4.0", false}, {"9.0.0", "1.4.0-dev", false}, {"", "1.4.0", false},
  };
  for (const auto& row : rows) {
    auto m = meta(1);
    m.ps_version = row.ps;
    m.module_version = row.module;
    const auto step = shop_status_line(m, Clock::now());
    const std::string line = "vrkbridge " + row.module + " · PrestaShop " + row.ps + " · 42 produits";
    EXPECT_EQ(step.status, row.warned ? StepStatus::warning : StepStatus::ok) << row.ps << " " << row.module;
    EXPECT_EQ(step.detail, row.warned ? line + down : line) << row.ps << " " << row.module;
  }
}

TEST(ConnectorHelpers, StepsAndTheirJson) {
  const auto now = Clock::now();
  // A null error makes the step ok with no detail; the status passed in applies only when there is
  // an error.
  const auto ok = make_step("auth", "Clé", nullptr, StepStatus::failed, now);
  EXPECT_EQ(ok.status, StepStatus::ok);
  EXPECT_EQ(ok.detail, std::nullopt);
  const auto err = base::AppError::auth("non");
  // The start is set 1500 ms in the past, so the measured duration is at least that; an exact
  // match would depend on the machine's speed.
  const auto bad = make_step("auth", "Clé", &err, StepStatus::failed, now - std::chrono::milliseconds(1500));
  EXPECT_EQ(bad.status, StepStatus::failed);
  EXPECT_EQ(bad.detail, "Accès refusé : non");
  EXPECT_GE(bad.duration_ms, 1500u);

  static constexpr std::string_view rest[] = {"version", "permissions", "module"};
  // The ids in rest follow the given step as skipped ones, in order, so 1 + 3 gives 4 steps; their
  // labels are found from the id alone.
  const auto steps = insert_step({bad}, rest);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0], bad);
  EXPECT_EQ(check_step_to_json(steps[2]),
            R"({"id":"permissions","label":"Permissions de la clé","status":"skipped","detail":null,"durationMs":0})");
  ConnectionTest t{{steps[3]}};
  EXPECT_EQ(connection_test_to_json(t),
            R"({"steps":[{"id":"module","label":"Module vrkbridge","status":"skipped","detail":null,"durationMs":0}]})");
}

}  // namespace
}  // namespace vrk::shop
