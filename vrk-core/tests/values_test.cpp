#include <gtest/gtest.h>

#include <limits>

#include "vrk/core/values.hpp"

using namespace vrk::core;
using vrk::records::CategoryMode;
using vrk::records::StockMode;

TEST(Values, ApplyStockOp) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t quantity;
    StockOp op;
    StockResult expected;
  };
  const Case cases[] = {
      {max, {StockMode::Adjust, 1, false}, {false, max}},
      {min, {StockMode::Adjust, -1, false}, {false, min}},
      {max - 1, {StockMode::Adjust, max, false}, {true, max}},
      {min, {StockMode::Adjust, -1, true}, {true, 0}},
      {3, {StockMode::Adjust, -5, false}, {true, -2}},
      {3, {StockMode::Adjust, -5, true}, {true, 0}},
      {3, {StockMode::Set, -4, true}, {true, 0}},
      {3, {StockMode::Set, 3, false}, {false, 3}},
      {0, {StockMode::Set, -4, true}, {false, 0}},
      {-2, {StockMode::Adjust, 0, true}, {true, 0}},
      {5, {StockMode::Adjust, 0, false}, {false, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantity);
    EXPECT_EQ(apply_stock_op(c.quantity, c.op), c.expected);
  }
}

TEST(Values, ApplyCategoryOp) {
  using Ids = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    Ids current;
    std::uint64_t current_default;
    CategoryOp op;
    std::optional<CategoryChange> expected;
  };
  const Case cases[] = {
      {"remove the default", {2, 5}, 5, {CategoryMode::Remove, {5}, std::nullopt},
       CategoryChange{{2, 5}, {2}, 5, 5, CategoryBlock::DefaultRemoved}},
      {"replace by nothing", {2, 5}, 5, {CategoryMode::Replace, {}, std::nullopt},
       CategoryChange{{2, 5}, {}, 5, 5, CategoryBlock::NoCategoryLeft}},
      {"replace by nothing with a default", {2, 5}, 5, {CategoryMode::Replace, {}, 7},
       CategoryChange{{2, 5}, {7}, 5, 7, std::nullopt}},
      {"add what is there", {2, 5}, 5, {CategoryMode::Add, {5, 2, 2}, std::nullopt}, std::nullopt},
      {"add what is there, same default", {2, 5}, 5, {CategoryMode::Add, {5}, 5}, std::nullopt},
      {"add what is there, new default", {2, 5}, 5, {CategoryMode::Add, {5}, 2},
       CategoryChange{{2, 5}, {2, 5}, 5, 2, std::nullopt}},
      {"duplicates and disorder", {9, 3, 9, 1}, 3, {CategoryMode::Add, {4, 4}, std::nullopt},
       CategoryChange{{1, 3, 9}, {1, 3, 4, 9}, 3, 3, std::nullopt}},
      {"removed and set as default", {2, 5}, 2, {CategoryMode::Remove, {5, 2}, 5},
       CategoryChange{{2, 5}, {5}, 2, 5, std::nullopt}},
      {"replace lacking the given default", {1}, 1, {CategoryMode::Replace, {3, 4}, 8},
       CategoryChange{{1}, {3, 4, 8}, 1, 8, std::nullopt}},
      {"replace lacking the current default", {1}, 1, {CategoryMode::Replace, {3}, std::nullopt},
       CategoryChange{{1}, {3}, 1, 1, CategoryBlock::DefaultRemoved}},
      {"empty set is tested first", {}, 0, {CategoryMode::Remove, {4}, std::nullopt}, std::nullopt},
      {"remove everything", {4}, 4, {CategoryMode::Remove, {4}, std::nullopt},
       CategoryChange{{4}, {}, 4, 4, CategoryBlock::NoCategoryLeft}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_category_op(c.current, c.current_default, c.op), c.expected);
  }
  EXPECT_EQ(category_block_texts[static_cast<int>(CategoryBlock::NoCategoryLeft)], "no_category_left");
  EXPECT_EQ(category_block_texts[static_cast<int>(CategoryBlock::DefaultRemoved)], "default_removed");
}

TEST(Values, Ids) {
  std::vector<std::uint64_t> ids{18446744073709551615ull, 3, 0, 3};
  sort_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{0, 3, 3, 18446744073709551615ull}));
  EXPECT_EQ(join_ids(ids), "0,3,3,18446744073709551615");
  EXPECT_EQ(join_ids(std::vector<std::uint64_t>{}), "");
  EXPECT_EQ(join_ids(std::vector<std::uint64_t>{7}), "7");
}
