/*
 * Checks how a campaign becomes a discount on one product: the operation is validated, then
 * planned into a final price, a margin and the specific price to send. Period helpers turn bare
 * days into date-times and compare them, and payload helpers write the JSON that moves or copies a
 * campaign. A plan can say no in two ways: a refusal text inside a filled-in plan, or an error
 * when the arithmetic itself fails.
 */
#include <gtest/gtest.h>

#include "support.hpp"
#include "vrk/core/promo.hpp"

using namespace vrk::core;
using vrk::records::PromoKind;

namespace {

// The spaces around the label let a plan made from this operation show that it is trimmed. Without
// a rounding mode the final price is still brought to the cent.
PromoOp promo(PromoKind kind, const char* value, std::optional<Rounding> rounding = std::nullopt,
              bool floor_at_cost = false) {
  PromoOp op;
  op.campaign = "  Soldes d'été ";
  op.kind = kind;
  op.value = D(value);
  op.from = "2024-06-01";
  op.to = "2024-06-30";
  op.group_id = 3;
  op.country_id = 8;
  op.from_quantity = 1;
  op.rounding = rounding;
  op.floor_at_cost = floor_at_cost;
  return op;
}

}  // namespace

TEST(Promo, ValidatePromoOp) {
  struct Case {
    const char* what;
    PromoOp op;
    std::optional<std::string> expected;
  };
  // Starts from a valid operation, so a refusal comes from the fields the row touches.
  auto with = [](auto change) {
    PromoOp op = promo(PromoKind::Percent, "20");
    change(op);
    return op;
  };
  // Length is counted in characters after trimming: 128 times é is 256 bytes in UTF-8 and still
  // passes. Trimming covers the no-break space too.
  const std::string label_text = "donnez une étiquette à la campagne (128 caractères au plus)";
  // A percentage must lie strictly between 0 and 100. An amount of 150 passes, because whether it
  // is too much depends on the product's price, which plan_promo looks at. The first broken rule
  // decides the message.
  const Case cases[] = {
      {"valid", promo(PromoKind::Percent, "20"), std::nullopt},
      {"128 accented characters", with([&](PromoOp& o) { o.campaign = " " + repeat("é", 128) + " "; }), std::nullopt},
      {"129 characters", with([&](PromoOp& o) { o.campaign = repeat("é", 129); }), label_text},
      {"spaces only", with([](PromoOp& o) { o.campaign = " \t\u00a0"; }), label_text},
      {"percent 100", with([](PromoOp& o) { o.value = D("100"); }), "réduction invalide"},
      {"percent 0", with([](PromoOp& o) { o.value = D("0.00"); }), "réduction invalide"},
      {"percent 99.99", with([](PromoOp& o) { o.value = D("99.99"); }), std::nullopt},
      {"negative amount", with([](PromoOp& o) { o.kind = PromoKind::Amount; o.value = D("-1"); }), "réduction invalide"},
      {"amount 150", with([](PromoOp& o) { o.kind = PromoKind::Amount; o.value = D("150"); }), std::nullopt},
      {"month 13", with([](PromoOp& o) { o.from = "2024-13-01"; }), "date invalide"},
      {"31 February", with([](PromoOp& o) { o.from = "2024-02-31"; }), std::nullopt},
      {"day 00", with([](PromoOp& o) { o.to = "2024-07-00"; }), "date invalide"},
      {"untrimmed date", with([](PromoOp& o) { o.to = " 2024-07-01"; }), "date invalide"},
      {"end before start", with([](PromoOp& o) { o.from = "2024-06-02"; o.to = "2024-06-01"; }),
       "la date de fin précède la date de début"},
      {"same day", with([](PromoOp& o) { o.from = "2024-06-01"; o.to = "2024-06-01"; }), std::nullopt},
      {"open ends", with([](PromoOp& o) { o.from = ""; o.to = ""; }), std::nullopt},
      {"quantity 0", with([](PromoOp& o) { o.from_quantity = 0; }), "quantité minimale : 1 au moins"},
      {"label checked first", with([](PromoOp& o) { o.campaign = ""; o.from_quantity = 0; }), label_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(validate_promo_op(c.op), c.expected);
  }
}

TEST(Promo, CheckPromoDate) {
  // Month and day are held to 01-12 and 01-31 without regard to the calendar, so 31 February
  // passes. Empty stands for an open end.
  for (const char* good : {"", "2024-01-01", "2024-12-31", "0000-01-01", "2024-02-31"})
    EXPECT_TRUE(check_promo_date(good)) << good;
  // The text with a full-width ２ looks like a date on screen, but ASCII digits are required.
  for (const char* bad : {"2024-1-01", "2024/01/01", "2024-00-10", "2024-01-32", "24-01-01", "2024-01-011",
                          "2024-01-0a", "２024-01-01", "2024-01-01 "})
    EXPECT_FALSE(check_promo_date(bad)) << bad;
}

TEST(Promo, PlanPromoTable) {
  struct Expected {
    std::optional<std::string> refusal;
    const char* before;
    // Does not go below zero: 12.00 less 15 gives 0.00, while the reduction still reads 15.000000.
    const char* final_price;
    // A percentage is sent as a fraction, 25 as 0.250000. Once rounding or the cost floor moves
    // the final price, the difference is sent as an amount instead: 9.00 rounded to 9.90 makes
    // 12.00 - 9.90 = 2.100000.
    const char* reduction;
    const char* type;
    // Worked out without tax: 9.60 / 1.20 is 8.00, and (8.00 - 5) / 8.00 gives 37.5.
    const char* margin;
    bool floored;
  };
  struct Case {
    const char* what;
    ProductPrice product;
    PromoOp op;
    Expected expected;
  };
  // The cost floor is compared with tax included: a cost of 9.00 at 20 % is 10.80, so 12.00 - 3 =
  // 9.00 is lifted to 10.80. If the old price is already at or under the floor, the reduction
  // comes out as 0 or negative, 9.60 - 10.80 = -1.20, and the plan is refused. Rounding can do the
  // same: 12.90 less 1 % is 12.771, which X90 takes back to 12.90.
  const Case cases[] = {
      {"25 percent", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Percent, "25"),
       {std::nullopt, "12.00", "9.00", "0.250000", "percentage", "100.0", false}},
      {"20 percent is sent as 0.200000", {1, D("10.00"), D("5"), D("20")}, promo(PromoKind::Percent, "20"),
       {std::nullopt, "12.00", "9.60", "0.200000", "percentage", "37.5", false}},
      {"25 percent, x90", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Percent, "25", Rounding::X90),
       {std::nullopt, "12.00", "9.90", "2.100000", "amount", "100.0", false}},
      {"amount", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Amount, "5"),
       {std::nullopt, "12.00", "7.00", "5.000000", "amount", "100.0", false}},
      {"amount to zero", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Amount, "12"),
       {"prix soldé nul ou négatif", "12.00", "0.00", "12.000000", "amount", "none", false}},
      {"amount below zero", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Amount, "15"),
       {"prix soldé nul ou négatif", "12.00", "0.00", "15.000000", "amount", "none", false}},
      {"floored at cost", {1, D("10.00"), D("9.00"), D("20")}, promo(PromoKind::Amount, "3", std::nullopt, true),
       {std::nullopt, "12.00", "10.80", "1.200000", "amount", "0.0", true}},
      {"already at cost", {1, D("9.00"), D("9.00"), D("20")}, promo(PromoKind::Percent, "10", std::nullopt, true),
       {"déjà au prix d'achat", "10.80", "10.80", "0.000000", "amount", "0.0", true}},
      {"below cost already", {1, D("8.00"), D("9.00"), D("20")}, promo(PromoKind::Percent, "10", std::nullopt, true),
       {"déjà au prix d'achat", "9.60", "10.80", "-1.200000", "amount", "0.0", true}},
      {"rounding back to the price", {1, D("10.75"), D("0"), D("20")}, promo(PromoKind::Percent, "1", Rounding::X90),
       {"aucune réduction après arrondi", "12.90", "12.90", "0.000000", "amount", "100.0", false}},
      {"zero cost never floors", {1, D("10.00"), D("0"), D("20")}, promo(PromoKind::Percent, "90", std::nullopt, true),
       {std::nullopt, "12.00", "1.20", "0.900000", "percentage", "100.0", false}},
      {"cost floor rounds up", {1, D("10.00"), D("3.333"), D("20")}, promo(PromoKind::Percent, "90", std::nullopt, true),
       {std::nullopt, "12.00", "4.00", "8.000000", "amount", "0.0", true}},
      {"final price half away from zero", {1, D("10.375"), D("0"), D("0")}, promo(PromoKind::Percent, "50"),
       {std::nullopt, "10.38", "5.19", "0.500000", "percentage", "100.0", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = plan_promo(c.product, c.op, "k-1");
    // Refused rows pass this line too, since a refusal is part of the plan and not an error.
    ASSERT_TRUE(r.has_value()) << vrk::base::app_error_display(r.error());
    EXPECT_EQ(r->refusal, c.expected.refusal);
    EXPECT_EQ(r->product_id, 1u);
    EXPECT_EQ(r->price_before.to_string(), c.expected.before);
    EXPECT_EQ(r->final_price.to_string(), c.expected.final_price);
    EXPECT_EQ(r->price.reduction, c.expected.reduction);
    EXPECT_EQ(r->price.reduction_type, c.expected.type);
    EXPECT_EQ(text_of(r->margin), c.expected.margin);
    EXPECT_EQ(r->floored, c.expected.floored);
  }
}

TEST(Promo, PlanPromoSpecificPrice) {
  const auto r = plan_promo({7, D("10.00"), D("0"), D("20")}, promo(PromoKind::Percent, "25"), "k-7");
  ASSERT_TRUE(r.has_value());
  // The end day closes at 23:59:59, so the last day counts in full.
  EXPECT_EQ(r->price, (NewSpecificPrice{"k-7", "Soldes d'été", "0.250000", "percentage", true, "2024-06-01 00:00:00",
                                        "2024-06-30 23:59:59", 3, 8, 1}));
  // An open end must stay empty; a time added to it would no longer read as open.
  PromoOp open = promo(PromoKind::Amount, "1");
  open.from = "";
  open.to = "";
  const auto o = plan_promo({7, D("10.00"), D("0"), D("20")}, open, "k");
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->price.from, "");
  EXPECT_EQ(o->price.to, "");
}

TEST(Promo, PeriodsOverlap) {
  struct Case {
    Period a, b;
    bool overlap;
  };
  // Both ends belong to the period, so two periods sharing the single second 2024-01-31 23:59:59
  // overlap. An empty end is unbounded.
  const Case cases[] = {
      {{"2024-01-01 00:00:00", "2024-01-31 23:59:59"}, {"2024-01-31 23:59:59", ""}, true},
      {{"", ""}, {"2024-01-01 00:00:00", "2024-01-02 00:00:00"}, true},
      {{"2024-02-01 00:00:00", ""}, {"", "2024-01-31 23:59:59"}, false},
      {{"", "2024-01-31 23:59:59"}, {"2024-02-01 00:00:00", ""}, false},
      {{"2024-03-01 00:00:00", "2024-03-10 23:59:59"}, {"2024-03-05 00:00:00", "2024-03-06 23:59:59"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(periods_overlap(c.a, c.b), c.overlap) << c.a.from << "/" << c.a.to << " " << c.b.from << "/" << c.b.to;
    EXPECT_EQ(periods_overlap(c.b, c.a), c.overlap);
  }
}

TEST(Promo, CampaignPeriod) {
  using R = std::expected<Period, std::string>;
  EXPECT_EQ(campaign_period("", ""), R(Period{"", ""}));
  // Outer spaces are trimmed here, whereas validate_promo_op refuses a date with a leading space.
  EXPECT_EQ(campaign_period(" 2024-05-01 ", ""), R(Period{"2024-05-01 00:00:00", ""}));
  EXPECT_EQ(campaign_period("2024-05-01", "2024-05-01"), R(Period{"2024-05-01 00:00:00", "2024-05-01 23:59:59"}));
  EXPECT_EQ(campaign_period("2024-05-32", ""), R(std::unexpected("date invalide")));
  EXPECT_EQ(campaign_period("2024-05-02", "2024-05-01"), R(std::unexpected("la date de fin précède la date de début")));
}

TEST(Promo, Payloads) {
  const Period now{"2024-01-01 00:00:00", ""};
  const Period next{"2024-02-01 00:00:00", "2024-02-29 23:59:59"};
  // The target period comes second and goes to update; the current one comes third and goes to
  // expect.
  EXPECT_EQ(campaign_dates_payload("k\"1", next, now),
            R"({"clientKey":"k\"1","expect":{"from":"2024-01-01 00:00:00","to":""},"update":{"from":"2024-02-01 00:00:00","to":"2024-02-29 23:59:59"}})");
  // Here the current period comes first, the reverse of the single-payload function. old_value
  // leads back to now and expects next, new_value does the opposite, so swapping them would undo
  // the move.
  const auto [old_value, new_value] = campaign_dates_payloads("k", now, next);
  EXPECT_EQ(old_value, campaign_dates_payload("k", now, next));
  EXPECT_EQ(new_value, campaign_dates_payload("k", next, now));

  // The copy overrides campaign, clientKey, from and to, and keeps the other fields. Keys come out
  // sorted at both levels, while the array keeps its order.
  EXPECT_EQ(campaign_copy_payload(R"({"reduction":"0.200000","id":12,"campaign":"old","to":"x","zeta":[1,{"b":2,"a":1}]})",
                                  "k2", "Noël", next),
            R"({"campaign":"Noël","clientKey":"k2","from":"2024-02-01 00:00:00","id":12,"reduction":"0.200000","to":"2024-02-29 23:59:59","zeta":[1,{"a":1,"b":2}]})");
  EXPECT_EQ(campaign_copy_payload("[1,2]", "k", "c", next), std::nullopt);
  EXPECT_EQ(campaign_copy_payload("{\"a\":", "k", "c", next), std::nullopt);
  EXPECT_EQ(campaign_copy_payload("", "k", "c", next), std::nullopt);
}

TEST(Promo, PlanPromoOutOfRange) {
  // A rate of -100 makes the divisor 1 + rate / 100 zero, so the caller gets an error and no plan.
  const auto r = plan_promo({1, D("10"), D("0"), D("-100")}, promo(PromoKind::Percent, "10"), "k");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), vrk::base::AppError::validation("division par zéro"));
}
