/*
 * Pins how decimal texts, rates and payment methods are turned into numbers, keys, accounts and
 * labels. Most checks run down a table of inputs and expected results, with SCOPED_TRACE naming
 * the row that fails. Further lists are built so that several entries could match, which fixes the
 * one that wins.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "vrk/core/account_plan.hpp"

using namespace vrk::core;

TEST(AccountPlan, ParseDecimalText) {
  // Unreadable text, a decimal comma included, becomes 0, while a readable zero keeps its
  // decimals: "0.000" stays "0.000".
  const std::pair<const char*, const char*> cases[] = {
      {"  12.50\t", "12.50"}, {"\u00a012.50\u2003", "12.50"}, {"1e3", "1000"}, {"1.5E2", "150"},
      {"-3", "-3"},           {"12,50", "0"},                 {"", "0"},       {"   ", "0"},
      {"abc", "0"},           {"1.2.3", "0"},                 {"0.000", "0.000"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_decimal_text(text).to_string(), want);
  }
  // read_decimal_text keeps the difference that parse_decimal_text loses, between a text that says
  // 0 and one that cannot be read.
  EXPECT_FALSE(read_decimal_text("12,50"));
  EXPECT_FALSE(read_decimal_text(""));
  EXPECT_TRUE(read_decimal_text("0"));
}

TEST(AccountPlan, RateKey) {
  // A key is the rate at three decimals without trailing zeros. A half goes to the even digit, so
  // 5.4985 gives 5.498 and 5.4995 gives 5.5, and a negative rate that rounds to zero loses its
  // sign.
  const std::pair<const char*, const char*> cases[] = {
      {"20", "20"},      {"20.0", "20"},     {"20.0004", "20"},  {"5.5", "5.5"},     {"5.50", "5.5"},
      {"5.5000", "5.5"}, {"5.4995", "5.5"},  {"5.4985", "5.498"}, {"2.1", "2.1"},    {"19.6", "19.6"},
      {"0", "0"},        {"0.000", "0"},     {"-0.0001", "0"},   {"-5.5", "-5.5"},   {"20.048", "20.048"},
      {"100", "100"},    {"1e2", "100"},
  };
  for (const auto& [rate, key] : cases) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(rate_key(D(rate)), key);
  }
}

TEST(AccountPlan, AccountForRate) {
  // The first entry of equal rate wins, so "20.0" hides "20". The empty rate answers for 0, and
  // "5,5" does not answer for 5.5. Stored rates are not rounded for the comparison: 2.1234 finds
  // E, 2.123 does not.
  const std::vector<RateAccount> list = {{"20.0", "A"}, {"20", "B"}, {"", "Z"}, {"5,5", "C"}, {"5.50", "D"},
                                         {"2.1234", "E"}};
  const std::pair<const char*, const char*> cases[] = {
      {"20", "A"}, {"21", "fallback"}, {"0", "Z"}, {"5.5", "D"}, {"2.123", "fallback"}, {"2.1234", "E"},
  };
  for (const auto& [key, want] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(account_for_rate(list, key, "fallback"), want);
  }
  EXPECT_EQ(account_for_rate({}, "20", "706000"), "706000");
}

TEST(AccountPlan, AccountForMethod) {
  const auto defaults = default_accounting_settings().payment_accounts;
  // An entry matches anywhere in the method's name and whatever the case, "CHÈQUE" included, but
  // accents count: "Cheque" falls back to 512000.
  const std::pair<const char*, const char*> with_defaults[] = {
      {"Chèque", "511200"},         {"Paiement par chèque", "511200"}, {"PayPal", "512100"},
      {"PAYPAL EXPRESS", "512100"}, {"Virement bancaire", "512000"},   {"Cheque", "512000"},
      {"", "512000"},               {"CHÈQUE", "511200"},
  };
  for (const auto& [method, want] : with_defaults) {
    SCOPED_TRACE(method);
    EXPECT_EQ(account_for_method(defaults, method, "512000"), want);
  }
  // The empty entry comes first, yet it matches nothing, not even an empty method.
  const std::vector<MethodAccount> list = {{"", "X"}, {"pay", "Y"}, {" carte", "W"}};
  EXPECT_EQ(account_for_method(list, "PayPal Express", "F"), "Y");
  EXPECT_EQ(account_for_method(list, "", "F"), "F");
  EXPECT_EQ(account_for_method(list, "carte bancaire", "F"), "F");  // no trimming
  EXPECT_EQ(account_for_method(list, "Par carte", "F"), "W");
}

TEST(AccountPlan, AccountLabel) {
  const Settings s = default_accounting_settings();
  // Accounts without a label of their own are told by their beginning: "7" and "51" are enough,
  // while "5" is not and comes back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"411000", "Clients"},
      {"706300", "Ventes intracommunautaires"},
      {"706400", "Ventes à l'exportation"},
      {"708500", "Ports et frais facturés"},
      {"708800", "Emballages facturés"},
      {"709000", "Rabais, remises, ristournes accordés"},
      {"658000", "Charges diverses (écarts d'arrondi)"},
      {"758000", "Produits divers (écarts d'arrondi)"},
      {"445720", "TVA collectée 20 %"},
      {"445710", "TVA collectée 10 %"},  // the 10 % entry comes before vatAccount
      {"445705", "TVA collectée 5.5 %"},
      {"706200", "Ventes de marchandises 20 %"},
      {"706055", "Ventes de marchandises 5.5 %"},
      {"706000", "Ventes de marchandises"},
      {"7", "Ventes de marchandises"},
      {"512000", "Banque / encaissements"},
      {"511200", "Banque / encaissements"},
      {"51", "Banque / encaissements"},
      {"5", "5"},
      {"401000", "401000"},
      {"", ""},
  };
  for (const auto& [account, label] : cases) {
    SCOPED_TRACE(account);
    EXPECT_EQ(account_label(s, account), label);
  }
  // Here one account serves two purposes, which shows the order of the tests: shipping comes
  // before wrapping, and the first of two rates on the same account names it.
  Settings same = s;
  same.shipping_account = "708000";
  same.wrapping_account = "708000";
  same.vat_account = "445799";
  same.vat_by_rate = {{"20.0", "445720"}, {"20", "445720"}};
  EXPECT_EQ(account_label(same, "708000"), "Ports et frais facturés");
  EXPECT_EQ(account_label(same, "445799"), "TVA collectée");
  EXPECT_EQ(account_label(same, "445720"), "TVA collectée 20.0 %");  // the rate text as stored
}
