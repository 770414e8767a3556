/*
 * Checks the price a visitor sees, from the choice of a specific price to the final rounding, and
 * then that planned promotions lead back to the price they announce. Shop settings become price
 * rules, one specific price is picked from the candidates, and the two are applied to the item.
 * The last test joins both sides: it plans a promotion, feeds the resulting reduction to the
 * customer price calculation and expects the same figure. Amounts are compared as text where the
 * number of decimals matters.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support.hpp"
#include "vrk/core/customer_price.hpp"
#include "vrk/core/promo.hpp"

using namespace vrk::core;
using vrk::records::SpecificPriceRow;

namespace {

// The reduction is a fraction, not a percentage: 0.15 takes 15 % off.
AppliedPrice percent_off(const char* fraction) {
  return {std::nullopt, D(fraction), true, true, false};
}
// With with_tax false the amount is before tax, so tax is added before it is subtracted: 5 at 20 %
// takes 6.00 off.
AppliedPrice amount_off(const char* amount, bool with_tax = true) {
  return {std::nullopt, D(amount), false, with_tax, false};
}

// A 10 % reduction from one unit, with no audience or dates set here, so it applies to everyone.
// Cases then narrow a single field, which keeps the reason for the outcome visible.
SpecificPriceRow sp_row(std::uint64_t id) {
  SpecificPriceRow r;
  r.id = id;
  r.product_id = 1;
  r.reduction = "0.100000";
  r.reduction_type = "percentage";
  r.reduction_tax = true;
  r.fixed_price = "-1.000000";
  r.from_quantity = 1;
  return r;
}

}  // namespace

TEST(CustomerPrice, PricesAsTheShopComputesThem) {
  struct Case {
    const char* what;
    PricedItem item;
    PriceRules rules;
    std::optional<AppliedPrice> applied;
    const char* shown;
  };
  // Relies on the defaults of PriceRules: half up, no ecotax and no group reduction.
  const PriceRules half_up{};
  const PriceRules ecotax_on{RoundMode::HalfUp, true, D("0"), D("0")};
  const PriceRules ecotax_taxed{RoundMode::HalfUp, true, D("20"), D("0")};
  const PriceRules half_even{RoundMode::HalfEven, false, D("0"), D("0")};
  const PriceRules visitors_10{RoundMode::HalfUp, false, D("0"), D("10")};
  // Order matters throughout. 349.13 x 1.2 x 0.85 = 356.1126 shows 356.11, whereas rounding the
  // taxed 418.956 first would give 356.12. The group reduction comes last: (12 - 2) x 0.9 = 9.00,
  // against 8.80 the other way round. A fixed price of 8 still gets the impact of 1, so 9 x 1.2 =
  // 10.80, unless it belongs to the combination itself, which gives 9.60. Results below zero show
  // as 0.00.
  const Case cases[] = {
      // the reduction is taken on the unrounded price with tax, and rounded once
      {"20 % tax then -15 %", {D("349.13"), D("20"), {}, {}, {}}, half_up, percent_off("0.15"), "356.11"},
      {"a tie at 10 % rounds half up", {D("66.55"), D("10"), {}, {}, {}}, half_up, std::nullopt, "73.21"},
      {"the same tie in half even", {D("66.55"), D("10"), {}, {}, {}}, half_even, std::nullopt, "73.20"},
      {"ecotax added with its own rate (0 %)",
       {D("433.425"), D("20"), {}, D("2.5"), {}},
       ecotax_on,
       std::nullopt,
       "522.61"},
      {"ecotax left out when the shop does not use it",
       {D("433.425"), D("20"), {}, D("2.5"), {}},
       half_up,
       std::nullopt,
       "520.11"},
      {"ecotax taxed at 20 %", {D("10"), D("20"), {}, D("1"), {}}, ecotax_taxed, std::nullopt, "13.20"},
      {"a combination's own ecotax replaces the product's",
       {D("10"), D("20"), {}, D("1"), D("2")},
       ecotax_taxed,
       std::nullopt,
       "14.40"},
      {"a percentage is taken on the ecotax too",
       {D("10"), D("20"), {}, D("1"), {}},
       ecotax_taxed,
       percent_off("0.5"),
       "6.60"},
      {"an amount with tax", {D("10"), D("20"), {}, {}, {}}, half_up, amount_off("5"), "7.00"},
      {"an amount without tax gets the tax",
       {D("10"), D("20"), {}, {}, {}},
       half_up,
       amount_off("5", false),
       "6.00"},
      {"the combination's impact", {D("10"), D("20"), D("2.5"), {}, {}}, half_up, std::nullopt, "15.00"},
      {"a negative total shows 0", {D("5"), D("20"), D("-8"), {}, {}}, half_up, std::nullopt, "0.00"},
      {"an amount larger than the price shows 0",
       {D("5"), D("20"), {}, {}, {}},
       half_up,
       amount_off("9"),
       "0.00"},
      {"a fixed price replaces the price, the impact stays",
       {D("10"), D("20"), D("1"), {}, {}},
       half_up,
       AppliedPrice{D("8"), D("0"), false, true, false},
       "10.80"},
      {"a combination's fixed price is its whole price",
       {D("10"), D("20"), D("1"), {}, {}},
       half_up,
       AppliedPrice{D("8"), D("0"), false, true, true},
       "9.60"},
      {"the visitors' group reduction after the specific one",
       {D("10"), D("20"), {}, {}, {}},
       visitors_10,
       amount_off("2"),
       "9.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null pointer means that no specific price applies. The rules, including the group
    // reduction, still count.
    const auto r = customer_price(c.item, c.rules, c.applied ? &*c.applied : nullptr);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->shown.to_string(), c.shown);
  }
}

TEST(CustomerPrice, RoundModes) {
  struct Case {
    RoundMode mode;
    const char* value;
    const char* rounded;
  };
  // The values sit on a tie or just beside it. The modes differ only in how they treat the tie:
  // 1.025 goes to 1.02 in half even and to 1.03 in half odd. Past it, 1.0151 rounds up even in
  // half odd, and 1.02 stays as it is because nothing is left to round.
  const Case cases[] = {
      {RoundMode::Up, "1.001", "1.01"},       {RoundMode::Down, "1.009", "1.00"},
      {RoundMode::HalfUp, "1.005", "1.01"},   {RoundMode::HalfUp, "1.0049", "1.00"},
      {RoundMode::HalfDown, "1.005", "1.00"}, {RoundMode::HalfDown, "1.0051", "1.01"},
      {RoundMode::HalfEven, "1.025", "1.02"}, {RoundMode::HalfEven, "1.015", "1.02"},
      {RoundMode::HalfOdd, "1.025", "1.03"},  {RoundMode::HalfOdd, "1.015", "1.01"},
      {RoundMode::HalfOdd, "1.0151", "1.02"}, {RoundMode::HalfOdd, "1.02", "1.02"},
  };
  for (const auto& c : cases) {
    const auto r = round_price(D(c.value), c.mode);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->to_string(), c.rounded) << c.value << " in mode " << static_cast<int>(c.mode);
  }
}

TEST(CustomerPrice, PriceRulesFromTheShopsSettings) {
  vrk::records::PriceSettings s;
  // The setting is a bare number that has to be mapped to a mode; 4 must give HalfEven.
  s.round_mode = 4;
  s.use_ecotax = true;
  s.ecotax_rate = "5.500";
  s.visitor_group_reduction = "3.00";
  const auto r = price_rules(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->round_mode, RoundMode::HalfEven);
  EXPECT_TRUE(r->use_ecotax);
  // Rates stay in percent, unlike the reduction of a specific price, which is a fraction. The
  // trailing zeros of "5.500" don't affect the comparison.
  EXPECT_EQ(r->ecotax_rate, D("5.5"));
  EXPECT_EQ(r->group_reduction, D("3"));
  const auto old = price_rules(std::nullopt);  // a module that does not say
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->round_mode, RoundMode::HalfUp);
  EXPECT_FALSE(old->use_ecotax);
  // A rate that can't be read makes the whole conversion fail, rather than counting as zero.
  s.ecotax_rate = "vingt";
  EXPECT_FALSE(price_rules(s).has_value());
}

TEST(CustomerPrice, WhichSpecificPriceTheShopApplies) {
  // Criteria run from the heaviest to the lightest, so here a match on country outweighs one on
  // group. One case swaps the last two and gets the opposite winner from the same rows.
  const std::string defaults = "id_shop;id_currency;id_country;id_group";
  // No customer is set, so prices reserved for a customer must be passed over.
  Audience visitor;
  visitor.group_id = 1;
  visitor.country_id = 8;
  visitor.currency_id = 1;
  visitor.shop_id = 1;
  visitor.combination_id = 40;
  visitor.now = "2026-06-15 10:00:00";
  struct Case {
    const char* what;
    std::vector<SpecificPriceRow> rows;
    Audience who;
    std::string priorities;
    // Position in rows, not the id: with ids 1 and 2, an expected 1 means the second row. Empty
    // when no row applies.
    std::optional<std::size_t> applied;
  };
  auto row = [](std::uint64_t id, auto change) {
    SpecificPriceRow r = sp_row(id);
    change(r);
    return r;
  };
  auto plain = [](SpecificPriceRow&) {};
  // Works on a copy, so the shared visitor stays anonymous for the other cases.
  auto customer = [&](std::uint64_t c) {
    Audience a = visitor;
    a.customer_id = c;
    return a;
  };
  auto quantity = [&](std::uint64_t q) {
    Audience a = visitor;
    a.quantity = q;
    return a;
  };
  // Rows that don't fit the audience, quantity or date are out first. Among the rest, a product's
  // own price beats a rule's, and the combination's own price beats the product's. The largest
  // minimum quantity reached then counts before the score: for 6 units, a row from 5 beats a group
  // match from 1. Dates separate rows that are otherwise equal, and a full tie keeps the earlier
  // row, so the order of the input matters.
  const Case cases[] = {
      {"none", {}, visitor, defaults, std::nullopt},
      {"a product's own price before a rule's",
       {row(1, [](auto& r) { r.rule_id = 3; }), row(2, plain)},
       visitor,
       defaults,
       1},
      {"a rule's price alone applies", {row(1, [](auto& r) { r.rule_id = 3; })}, visitor, defaults, 0},
      {"the default combination's own price before the product's",
       {row(1, plain), row(2, [](auto& r) { r.combination_id = 40; })},
       visitor,
       defaults,
       1},
      {"another combination's price does not apply",
       {row(1, plain), row(2, [](auto& r) { r.combination_id = 41; })},
       visitor,
       defaults,
       0},
      {"a customer's price is for that customer only",
       {row(1, plain), row(2, [](auto& r) { r.customer_id = 12; })},
       visitor,
       defaults,
       0},
      {"and wins for that customer, over a group's",
       {row(1, [](auto& r) { r.group_id = 1; }), row(2, [](auto& r) { r.customer_id = 12; })},
       customer(12),
       defaults,
       1},
      {"the group's price scores over the one for everyone",
       {row(1, plain), row(2, [](auto& r) { r.group_id = 1; })},
       visitor,
       defaults,
       1},
      {"another group's does not apply",
       {row(1, [](auto& r) { r.group_id = 3; })},
       visitor,
       defaults,
       std::nullopt},
      {"another currency's does not apply",
       {row(1, [](auto& r) { r.currency_id = 2; })},
       visitor,
       defaults,
       std::nullopt},
      {"the country scores over the group by the shop's order",
       {row(1, [](auto& r) { r.group_id = 1; }), row(2, [](auto& r) { r.country_id = 8; })},
       visitor,
       defaults,
       1},
      {"and the group over the country by the product's own order",
       {row(1, [](auto& r) { r.group_id = 1; }), row(2, [](auto& r) { r.country_id = 8; })},
       visitor,
       "id_shop;id_currency;id_group;id_country",
       0},
      {"a minimum quantity above the one asked does not apply",
       {row(1, plain), row(2, [](auto& r) { r.from_quantity = 5; })},
       visitor,
       defaults,
       0},
      {"the larger minimum quantity reached wins, before the score",
       {row(1, [](auto& r) { r.group_id = 1; }), row(2, [](auto& r) { r.from_quantity = 5; })},
       quantity(6),
       defaults,
       1},
      {"an ended price does not apply",
       {row(1, [](auto& r) { r.to = "2026-06-01 23:59:59"; })},
       visitor,
       defaults,
       std::nullopt},
      {"nor one to come",
       {row(1, [](auto& r) { r.from = "2026-07-01 00:00:00"; })},
       visitor,
       defaults,
       std::nullopt},
      {"a dated end before an open one",
       {row(1, plain), row(2, [](auto& r) { r.to = "2026-06-30 23:59:59"; })},
       visitor,
       defaults,
       1},
      {"the later start on the same end",
       {row(1, [](auto& r) { r.from = "2026-06-01 00:00:00"; }),
        row(2, [](auto& r) { r.from = "2026-06-10 00:00:00"; })},
       visitor,
       defaults,
       1},
      {"the shop's zero dates are open",
       {row(1,
            [](auto& r) {
              // Zero dates must be read as no limit. Compared as ordinary dates, the end would lie
              // in the past and the row would be dropped.
              r.from = "0000-00-00 00:00:00";
              r.to = "0000-00-00 00:00:00";
            })},
       visitor,
       defaults,
       0},
      {"a tie keeps the first", {row(1, plain), row(2, plain)}, visitor, defaults, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(applied_specific_price(c.rows, c.who, c.priorities), c.applied);
  }
}

TEST(CustomerPrice, CampaignsLandOnTheAnnouncedPrice) {
  // The amount sent, taken by the shop on its unrounded price, gives the announced price back.
  struct Case {
    const char* what;
    ProductPrice product;
    const char* ecotax;
    PriceRules rules;
    vrk::records::PromoKind kind;
    const char* value;
    // Without rounding, the reduction is sent as it was entered, as a fraction or an amount. With
    // rounding, a percentage can't hit the target exactly, so an amount is sent instead.
    std::optional<vrk::records::Rounding> rounding;
    const char* announced;
    // Six decimals are needed because the shop subtracts from an unrounded price: 246.588 - 221.93
    // = 24.658, which cents could not express.
    const char* sent;
    const char* type;
  };
  using vrk::records::PromoKind;
  using vrk::records::Rounding;
  const PriceRules half_up{};
  const PriceRules ecotax_on{RoundMode::HalfUp, true, D("0"), D("0")};
  const PriceRules visitors_10{RoundMode::HalfUp, false, D("0"), D("10")};
  // For x,90, 199.925 x 1.2 = 239.91 less 1 % is 237.5109, which moves to 237.90, and 239.91 -
  // 237.90 = 2.01 is sent. With a group reduction of 10 %, the target is first divided by 0.9,
  // because the shop takes the group's share afterwards: 9.90 / 0.9 = 11, and 12 - 11 = 1.
  const Case cases[] = {
      {"-15 % reduces the unrounded price",
       {1, D("349.13"), D("0"), D("20")},
       "0",
       half_up,
       PromoKind::Percent,
       "15",
       std::nullopt,
       "356.11",
       "0.150000",
       "percentage"},
      {"-5 € on a tie",
       {1, D("66.55"), D("0"), D("10")},
       "0",
       half_up,
       PromoKind::Amount,
       "5",
       std::nullopt,
       "68.21",
       "5.000000",
       "amount"},
      {"x,90 stays x,90",
       {1, D("199.925"), D("0"), D("20")},
       "0",
       half_up,
       PromoKind::Percent,
       "1",
       Rounding::X90,
       "237.90",
       "2.010000",
       "amount"},
      {"cent rounding",
       {1, D("205.49"), D("0"), D("20")},
       "0",
       half_up,
       PromoKind::Percent,
       "10",
       Rounding::Cent,
       "221.93",
       "24.658000",
       "amount"},
      {"with ecotax",
       {1, D("433.425"), D("0"), D("20")},
       "2.5",
       ecotax_on,
       PromoKind::Percent,
       "10",
       Rounding::X90,
       "470.90",
       "51.710000",
       "amount"},
      {"after the visitors' group reduction",
       {1, D("10"), D("0"), D("20")},
       "0",
       visitors_10,
       PromoKind::Percent,
       "10",
       Rounding::X90,
       "9.90",
       "1.000000",
       "amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PromoOp op;
    op.campaign = "Soldes";
    op.kind = c.kind;
    op.value = D(c.value);
    op.from_quantity = 1;
    op.rounding = c.rounding;
    const auto r = plan_promo(c.product, op, "k", {c.rules, D(c.ecotax), std::nullopt});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->final_price.to_string(), c.announced);
    EXPECT_EQ(r->price.reduction, c.sent);
    EXPECT_EQ(r->price.reduction_type, c.type);
    // what the shop computes from what is sent
    const PricedItem item{c.product.price, c.product.tax_rate, {}, D(c.ecotax), {}};
    // Uses the reduction exactly as the plan returned it, under the same rules and ecotax. If
    // either calculation changes its order or rounding alone, the two prices drift apart here.
    const auto shop = customer_price(item, c.rules, &r->applied);
    ASSERT_TRUE(shop.has_value());
    EXPECT_EQ(shop->shown, r->final_price);
  }
}
