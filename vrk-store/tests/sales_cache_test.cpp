/*
 * Checks how order and customer records become JSON text and back, and how the sales cache file
 * stores, filters and lists them. The encoding tests need no file; the others open a cache in a
 * fresh folder, write through the upsert and state functions, and read back through the record
 * lists, the JSON lists or raw SQL. A stored row may be an array of values or an object text, and
 * both have to read as the same record. The `cursor` state entry ties the tests together: a file
 * without it still needs a full copy when opened, and clearing the cache removes it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "store_fixture.hpp"
#include "vrk/store/sales_cache.hpp"
#include "vrk/store/sales_list_answer.hpp"

namespace vrk::store {
namespace {

using testing::error_text;
using testing::StoreTest;

// The values follow the member order of OrderRow, which is also the order of the stored array, so
// a member added in the middle shifts them. The reference derives from the id: 42 gives `REF42`.
// Literal texts in the tests below repeat these defaults, so changing one here means changing them
// too.
OrderRow order(std::uint64_t id, std::string date, std::uint64_t state = 2) {
  return OrderRow{id,  "REF" + std::to_string(id), 7, std::move(date), state, "12.50", "Chèque", 3, "Léa", "Martin",
                  "lea@example.org", "France", "", 3, true, false, std::nullopt};
}

// Two customers made here differ by their id alone, so a test that swaps or mixes up rows shows it
// in that first value.
CustomerRow customer(std::uint64_t id) {
  return CustomerRow{id, "Éloïse", "Durand", "e@example.org", "", true, false, true, 3, {3, 5}, 2, "12.50",
                     "2024-05-02 10:00:00", "2023-01-01 00:00:00"};
}

// Keeps the order of the rows, so comparing the ids checks the sorting of a list as well as its
// content.
std::vector<std::uint64_t> ids_of(const std::vector<OrderRow>& rows) {
  std::vector<std::uint64_t> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// ---- record encoding ----

TEST(SalesEncoding, OrderRowTextAndRoundTrip) {
  OrderRow row = order(42, "2024-05-31 23:59:59");
  row.items = -2;
  row.tracking = "a\"b\\c/\n\x01";
  const std::string text = order_row_to_json(row);
  EXPECT_EQ(text,
            R"({"id":42,"reference":"REF42","customerId":7,"date":"2024-05-31 23:59:59","stateId":2,)"
            R"("totalPaid":"12.50","payment":"Chèque","carrierId":3,"firstname":"Léa","lastname":"Martin",)"
            R"("email":"lea@example.org","country":"France","tracking":"a\"b\\c/\n\u0001","items":-2,)"
            R"("hasInvoice":true,"hasDelivery":false,"lockedBy":null})");
  // Reading and writing again must give the same bytes, not just an equal record, because the
  // cache compares and copies rows as text.
  auto back = parse_order_row(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, row);
  EXPECT_EQ(order_row_to_json(*back), text);

  // An order that is not locked writes null rather than leaving the member out. `lockedBy` is the
  // last member, so the end of the text is enough to check.
  row.locked_by = "poste-1";
  EXPECT_TRUE(order_row_to_json(row).ends_with(R"("lockedBy":"poste-1"})"));

  // Escaped non-ASCII reads back to the characters, which the next write puts raw.
  std::string escaped = text;
  // The length is 4 because `Léa` takes four bytes in UTF-8, the accented letter counting for two.
  escaped.replace(escaped.find("Léa"), 4, "L\\u00e9a");
  auto from_escaped = parse_order_row(escaped);
  ASSERT_TRUE(from_escaped);
  EXPECT_EQ(from_escaped->firstname, "Léa");
  EXPECT_EQ(order_row_to_json(*from_escaped), text);
}

TEST(SalesEncoding, StoredOrderReadingTable) {
  const OrderRow base = order(42, "2024-05-31 23:59:59");
  const std::string full = order_row_to_json(base);
  // Cuts a member out of the text, from its name to the next comma or closing brace, so its value
  // must contain neither. For the last member no comma follows: cutting `lockedBy` leaves
  // `false,}`, and the final step removes that comma to keep the JSON valid.
  auto without = [&](std::string_view member) {
    std::string t = full;
    const auto at = t.find("\"" + std::string(member) + "\":");
    const auto end = t.find_first_of(",}", t.find(':', at));
    t.erase(at, end - at + (t[end] == ',' ? 1 : 0));
    if (t[t.size() - 2] == ',') t.erase(t.size() - 2, 1);
    return t;
  };
  // Changes the first occurrence only, and `from` must be present in the text.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string t = full;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Holds the first 16 of the 17 values and no closing bracket, so each row of the table can end
  // it differently: `,null]` completes it, `]` leaves it one short and `,null,1]` makes it one too
  // long.
  std::string array = "[42,\"REF42\",7,\"2024-05-31 23:59:59\",2,\"12.50\",\"Chèque\",3,\"Léa\",\"Martin\","
                      "\"lea@example.org\",\"France\",\"\",3,true,false";
  struct Row {
    std::string text;
    std::string want;  // empty: reads; else the message before " at line"
  };
  // What the reader forgives: a missing `customerId` or `lockedBy`, an unknown member even with
  // nested content, and white space around the text. What it refuses: another missing member such
  // as `date`, a member given twice, a number where a text belongs, a negative id, and anything
  // after the end.
  const std::vector<Row> rows = {
      {without("customerId"), ""},
      {without("lockedBy"), ""},
      {without("date"), "missing field `date`"},
      {replaced(R"("id":42,)", R"("id":42,"note":{"x":[1,null]},)"), ""},
      {replaced(R"("id":42,)", R"("id":42,"id":43,)"), "duplicate field `id`"},
      {replaced(R"("totalPaid":"12.50")", R"("totalPaid":12.5)"),
       "invalid type: floating point `12.5`, expected a string"},
      {replaced(R"("id":42)", R"("id":-42)"), "invalid value: integer `-42`, expected u64"},
      {array + ",null]", ""},
      {array + "]", "invalid length 16, expected struct OrderRow with 17 elements"},
      {array + ",null,1]", "trailing characters"},
      {" \n" + full + "\t ", ""},
      {full + " x", "trailing characters"},
      {"", "EOF while parsing a value"},
      {"true", "invalid type: boolean `true`, expected struct OrderRow"},
  };
  for (const auto& r : rows) {
    auto got = parse_order_row(r.text);
    if (r.want.empty()) {
      EXPECT_TRUE(got) << r.text << ": " << error_text(got);
      continue;
    }
    ASSERT_FALSE(got) << r.text;
    const std::string& m = got.error().text();
    EXPECT_EQ(m.substr(0, m.rfind(" at line ")), r.want) << r.text;
    EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << m;
  }
  // A missing customer reads as 0, not as an error.
  auto no_customer = parse_order_row(without("customerId"));
  ASSERT_TRUE(no_customer);
  EXPECT_EQ(no_customer->customer_id, 0u);
}

TEST(SalesEncoding, CustomerRowTextAndReading) {
  const CustomerRow c = customer(31);
  const std::string text = customer_row_to_json(c);
  EXPECT_EQ(text,
            R"({"id":31,"firstname":"Éloïse","lastname":"Durand","email":"e@example.org","company":"",)"
            R"("active":true,"guest":false,"newsletter":true,"defaultGroupId":3,"groupIds":[3,5],"orders":2,)"
            R"("spent":"12.50","lastOrder":"2024-05-02 10:00:00","since":"2023-01-01 00:00:00"})");
  auto back = customer_row_from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // The members come in reverse order, with white space and a line break between them and an
  // unknown nested `country`. Members are matched by name, so the same record must come out.
  auto spaced = customer_row_from_json(
      "{ \"since\" : \"2023-01-01 00:00:00\",\n\"lastOrder\":\"2024-05-02 10:00:00\", \"spent\":\"12.50\", "
      "\"orders\":2, \"groupIds\":[3,5], \"defaultGroupId\":3, \"newsletter\":true, \"guest\":false, "
      "\"active\":true, \"company\":\"\", \"email\":\"e@example.org\", \"lastname\":\"Durand\", "
      "\"firstname\":\"Éloïse\", \"id\":31, \"country\":{\"x\":1} }");
  ASSERT_TRUE(spaced) << spaced.error().text();
  EXPECT_EQ(*spaced, c);
  auto wrong = customer_row_from_json("true");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), "invalid type: boolean `true`, expected struct CustomerRow at line 1 column 4");
}

// ---- the cache file ----

class SalesCacheTest : public StoreTest {
protected:
  std::filesystem::path path() const { return file("cache/p1-sales.db"); }
  // The folder has to be there before open() is called, since opening a cache does not create it:
  // a missing folder is an error, as a test below checks. The base SetUp runs first because `dir_`
  // belongs to it.
  void SetUp() override {
    StoreTest::SetUp();
    std::filesystem::create_directories(dir_ / "cache");
  }
  // Uses EXPECT because ASSERT cannot stand in a function that returns a value. The cache is moved
  // out, so the caller owns it and its file closes with the caller's block.
  SalesCache open() {
    auto c = open_sales_cache(path());
    EXPECT_TRUE(c) << error_text(c);
    return std::move(*c);
  }
  // Reads the version through the cache's own connection. If no row came back the result would be
  // -1, which matches none of the versions expected here.
  static std::int64_t version(SalesCache& c) {
    auto st = c.db().prepare("PRAGMA user_version");
    return st->first([](Row& r) { return r.get<std::int64_t>(0); })->value_or(-1);
  }
};

TEST_F(SalesCacheTest, NewFileIsCreatedEmptyAndNeedsACopy) {
  SalesCache c = open();
  EXPECT_TRUE(c.needs_full_copy());
  EXPECT_EQ(version(c), 3);
  auto counts = sales_counts(c);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // The inner query sorts the names before they are joined, which makes the expected text stable.
  auto indexes = c.db().prepare("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                                "WHERE type = 'index' AND name LIKE 'orders_%' ORDER BY name)");
  EXPECT_EQ(indexes->first([](Row& r) { return r.get<std::string>(0); })->value_or(""),
            "orders_customer,orders_date,orders_report,orders_state");
}

TEST_F(SalesCacheTest, ReopeningKeepsACurrentFile) {
  {
    SalesCache c = open();
    ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00")}));
  }
  {
    SalesCache c = open();  // current version without cursor: an interrupted copy, kept
    EXPECT_TRUE(c.needs_full_copy());
    EXPECT_EQ(sales_counts(c)->first, 1);
    ASSERT_TRUE(sales_state_set(c, "cursor", "17"));
  }
  // The cursor set in the block above takes effect on this opening: the current version together
  // with a cursor means that the copy is complete.
  SalesCache c = open();
  EXPECT_FALSE(c.needs_full_copy());
  EXPECT_EQ(sales_counts(c)->first, 1);
}

TEST_F(SalesCacheTest, ForeignOrOutdatedFilesAreRecreated) {
  {
    SalesCache c = open();
    ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00")}));
    ASSERT_TRUE(sales_state_set(c, "cursor", "17"));
  }
  // A file of the first version, without the report's columns, as the former program left it.
  std::filesystem::remove(path());
  // The log and its index belong to the file just removed. Left in place, they could be taken for
  // those of the new file of the same name.
  std::filesystem::remove(file("cache/p1-sales.db-wal"));
  std::filesystem::remove(file("cache/p1-sales.db-shm"));
  {
    auto old = Database::open(path().string(), Layer::SalesCache);
    ASSERT_TRUE(old);
    ASSERT_TRUE(old->exec(
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, date TEXT NOT NULL, state_id INTEGER NOT NULL,"
        " customer_id INTEGER NOT NULL, row TEXT NOT NULL);"
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, row TEXT NOT NULL);"
        "CREATE TABLE state (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO orders VALUES (1, '2024-05-01 10:00:00', 2, 7, '{}');"
        "INSERT INTO state VALUES ('cursor', '17'); PRAGMA user_version = 1;"));
  }
  // Then a newer version, then the former one, whose rows were object texts.
  for (const std::string_view outdated : {"1", "4"}) {
    {
      // Each pass finds a file that has an order and a cursor but the wrong version. It must come
      // back at version 3 with no orders, and the old cursor must not pass for a finished copy.
      SalesCache c = open();
      EXPECT_TRUE(c.needs_full_copy());
      EXPECT_EQ(version(c), 3);
      EXPECT_EQ(sales_counts(c)->first, 0);
      ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00")}));  // into the report's columns
      ASSERT_TRUE(sales_state_set(c, "cursor", "17"));
      // Prepares the file for the next opening. The pass for version 1 stamps 4, which the second
      // pass meets; the second pass stamps 2, which the opening after the loop meets. A version
      // above 3 is thus recreated just like one below.
      ASSERT_TRUE(c.db().exec("PRAGMA user_version = " + std::string(outdated == "1" ? "4" : "2")));
    }
  }
  {
    SalesCache c = open();
    EXPECT_TRUE(c.needs_full_copy());
    EXPECT_EQ(sales_counts(c)->first, 0);
  }
  std::filesystem::remove(file("cache/p1-sales.db-wal"));
  std::filesystem::remove(file("cache/p1-sales.db-shm"));
  std::ofstream(path(), std::ios::binary | std::ios::trunc) << "this is not a database, only some text bytes";
  // Text that is no database is replaced by an empty cache, unlike the journal, which leaves such
  // a file alone and reports it. The upsert at the end shows that the new file can be written.
  SalesCache c = open();
  EXPECT_TRUE(c.needs_full_copy());
  EXPECT_EQ(version(c), 3);
  EXPECT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00")}));
}

TEST_F(SalesCacheTest, AFolderThatCannotHoldTheFileIsReported) {
  // A file with unusable content is replaced, but a path where no file can be created has no such
  // way out, so the error reaches the caller.
  auto c = open_sales_cache(file("missing-folder/p1-sales.db"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), vrk::base::AppError::Kind::Server);
  EXPECT_EQ(c.error().text(), "cache des ventes : unable to open database file");
}

TEST_F(SalesCacheTest, UpsertsReplaceWholeRows) {
  SalesCache c = open();
  ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00", 2), order(2, "2024-05-02 10:00:00", 2)}));
  OrderRow moved = order(1, "2024-05-01 10:00:00", 5);
  moved.locked_by = "poste-2";
  ASSERT_TRUE(upsert_orders(c, {moved}));
  auto st = c.db().prepare("SELECT state_id FROM orders WHERE id = 1");
  EXPECT_EQ(st->first([](Row& r) { return r.get<std::int64_t>(0); })->value_or(0), 5);
  // The report's columns follow the record, as its JSON text reads.
  auto columns = c.db().prepare(
      "SELECT day = substr(date, 1, 10), total_paid IS CAST(json_extract(row, '$[5]') AS REAL),"
      " payment IS json_extract(row, '$[6]'), country IS json_extract(row, '$[11]'),"
      " carrier_id IS json_extract(row, '$[7]'),"
      " customer_label IS json_extract(row, '$[8]') || ' ' || json_extract(row, '$[9]'),"
      " typeof(total_paid) || typeof(carrier_id) FROM orders WHERE id = 1");
  // Six comparisons that each read 1 when they hold, then the two storage types run together,
  // hence `111111realinteger`. The JSON positions count from zero, so `$[5]` is `totalPaid`. `IS`
  // gives 0 or 1 even against a NULL, where `=` would give NULL.
  auto same = columns->first([](Row& r) {
    return std::to_string(r.get<int>(0)) + std::to_string(r.get<int>(1)) + std::to_string(r.get<int>(2)) +
           std::to_string(r.get<int>(3)) + std::to_string(r.get<int>(4)) + std::to_string(r.get<int>(5)) +
           r.get<std::string>(6);
  });
  EXPECT_EQ(same->value_or(""), "111111realinteger");
  // Stored as the lists send them: the record's values in member order.
  auto stored = c.db().prepare("SELECT row FROM orders WHERE id = 1");
  std::string values;
  vrk::base::append_json_values(values, moved);
  EXPECT_EQ(stored->first([](Row& r) { return r.get<std::string>(0); })->value_or(""), values);
  auto rows = cached_orders(c, std::nullopt, {});
  ASSERT_TRUE(rows);
  // Still two rows: the second upsert of order 1 replaced it. The newer order 2 comes first, so
  // the moved one is at index 1.
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1], moved);

  ASSERT_TRUE(upsert_customers(c, {customer(31), customer(40)}));
  CustomerRow renamed = customer(31);
  renamed.lastname = "Dupont";
  ASSERT_TRUE(upsert_customers(c, {renamed}));
  auto customers = cached_customers(c);
  ASSERT_TRUE(customers);
  EXPECT_EQ(*customers, (std::vector<CustomerRow>{customer(40), renamed}));
  EXPECT_EQ(*sales_counts(c), (std::pair<std::int64_t, std::int64_t>{2, 2}));

  // Id 99 is not in the cache. Deleting it is no error, and order 2 in the same call is still
  // removed.
  ASSERT_TRUE(delete_orders(c, {2, 99}));
  ASSERT_TRUE(delete_customers(c, {40}));
  EXPECT_EQ(*sales_counts(c), (std::pair<std::int64_t, std::int64_t>{1, 1}));
}

TEST_F(SalesCacheTest, AFailedUpsertWritesNothing) {
  SalesCache c = open();
  // ABORT undoes the failing statement but keeps the transaction and what it wrote before. Order 1
  // is already in when order 7 is refused, so the upsert has to roll back itself: hence the checks
  // for zero orders and for no open transaction.
  ASSERT_TRUE(c.db().exec("CREATE TRIGGER no_seven BEFORE INSERT ON orders WHEN NEW.id = 7 "
                          "BEGIN SELECT RAISE(ABORT, 'refusé'); END;"));
  auto r = upsert_orders(c, {order(1, "2024-05-01 10:00:00"), order(7, "2024-05-01 10:00:00")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "cache des ventes : refusé");
  EXPECT_EQ(sales_counts(c)->first, 0);
  EXPECT_FALSE(c.db().in_transaction());
}

TEST_F(SalesCacheTest, CachedOrdersFilter) {
  SalesCache c = open();
  ASSERT_TRUE(upsert_orders(c, {order(1, "2024-04-01 10:00:00", 2), order(2, "2024-04-02 10:00:00", 3),
                                order(3, "2024-04-03 10:00:00", 4), order(4, "2024-05-01 00:00:00", 4),
                                order(5, "2024-05-20 08:00:00", 9)}));
  // Without a date the list holds everything, and the state filter has no effect.
  EXPECT_EQ(ids_of(*cached_orders(c, std::nullopt, {2})), (std::vector<std::uint64_t>{5, 4, 3, 2, 1}));
  // With a date, an order is listed if it is recent enough or if its state is in the list. Orders
  // 1 and 2 are older but have states 2 and 3; order 3 has state 4 and drops out. Order 4, at
  // midnight of the very day, counts as recent.
  EXPECT_EQ(ids_of(*cached_orders(c, "2024-05-01", {2, 3})), (std::vector<std::uint64_t>{5, 4, 2, 1}));
  EXPECT_EQ(ids_of(*cached_orders(c, "2024-05-01", {})), (std::vector<std::uint64_t>{5, 4}));
}

// Orders by their reference whatever their age, in either stored form, case aside.
TEST_F(SalesCacheTest, OrdersFoundByReference) {
  SalesCache c = open();
  std::vector<OrderRow> rows;
  for (std::uint64_t id = 1; id <= 4; ++id)
    rows.push_back(order(id, "2020-01-0" + std::to_string(id) + " 10:00:00"));
  rows[0].reference = "XKBKNABJK";
  rows[1].reference = "ABCDEFGHI";
  rows[2].reference = "xkbknabjk";  // a split order shares its reference
  rows[3].reference = "OTHER";
  ASSERT_TRUE(upsert_orders(c, rows));
  // An older program's object text.
  auto as_object = c.db().prepare("UPDATE orders SET row = ?1 WHERE id = 2");
  ASSERT_TRUE(as_object->bind(order_row_to_json(rows[1])));
  ASSERT_TRUE(as_object->run());
  auto reader = open_sales_reader(c);
  ASSERT_TRUE(reader) << error_text(reader);
  struct Case {
    std::vector<std::string> references;
    std::vector<std::uint64_t> ids;
  };
  // The search ignores case, so one reference finds orders 1 and 3. Order 2 is found although its
  // row is an object text. An unknown reference adds nothing, no references give no ids, and `%`
  // is an ordinary character, not a wildcard.
  for (const Case& k :
       {Case{{"XKBKNABJK"}, {1, 3}}, Case{{"ABCDEFGHI", "NONE"}, {2}}, Case{{}, {}}, Case{{"X%"}, {}}}) {
    auto found = cached_order_ids_by_references(*reader, k.references);
    ASSERT_TRUE(found) << error_text(found);
    EXPECT_EQ(*found, k.ids);
  }
}

TEST_F(SalesCacheTest, AnUnreadableRowFailsTheWholeList) {
  SalesCache c = open();
  ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00"), order(2, "2024-05-01 10:00:00")}));
  // Valid JSON, but not a complete order. Its eight characters explain column 8 in the message.
  // Order 2 is intact, yet the call returns an error rather than a list with one order fewer.
  ASSERT_TRUE(c.db().exec(R"(UPDATE orders SET row = '{"id":1}' WHERE id = 1)"));
  auto rows = cached_orders(c, std::nullopt, {});
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().kind(), vrk::base::AppError::Kind::Server);
  EXPECT_EQ(rows.error().text(), "cache des ventes : missing field `reference` at line 1 column 8");

  ASSERT_TRUE(upsert_customers(c, {customer(31)}));
  ASSERT_TRUE(c.db().exec(R"(UPDATE customers SET row = '[]')"));
  auto customers = cached_customers(c);
  ASSERT_FALSE(customers);
  EXPECT_EQ(customers.error().text(),
            "cache des ventes : invalid length 0, expected struct CustomerRow with 14 elements at line 1 column 2");
}

TEST_F(SalesCacheTest, TheListTextsHoldOneArrayPerLine) {
  SalesCache c = open();
  OrderRow locked = order(2, "2024-05-02 10:00:00");
  locked.locked_by = "poste-2";
  // The rows are separated by a comma and a line break, so a line break inside a value must stay
  // escaped or the row would spread over two lines.
  locked.tracking = "6A\n\"1\"";
  ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00"), locked, order(3, "2024-05-03 10:00:00")}));
  ASSERT_TRUE(upsert_customers(c, {customer(31), customer(40)}));
  // A text of another shape (keys moved, white space, `lockedBy` left out) is read through
  // its record.
  ASSERT_TRUE(c.db().exec(
      R"(UPDATE orders SET row = '{"reference":"REF3", "id":3,"customerId":7,"date":"2024-05-03 10:00:00",)"
      R"("stateId":2,"totalPaid":"12.50","payment":"Chèque","carrierId":3,"firstname":"Léa","lastname":"Martin",)"
      R"("email":"lea@example.org","country":"France","tracking":"","items":3,"hasInvoice":true,"hasDelivery":false}')"
      R"( WHERE id = 3)"));
  // The object text of the record's own writer has its values copied.
  auto as_object = c.db().prepare("UPDATE orders SET row = ?1 WHERE id = 1");
  ASSERT_TRUE(as_object->bind(order_row_to_json(order(1, "2024-05-01 10:00:00"))));
  ASSERT_TRUE(as_object->run());
  auto reader = open_sales_reader(c);
  ASSERT_TRUE(reader) << error_text(reader);
  auto orders = cached_orders_json(*reader, std::nullopt, {});
  ASSERT_TRUE(orders) << error_text(orders);
  std::string expected;
  // Newest first, and each order stored in another form: 3 as an object with its members moved, 2
  // as an array, 1 as the writer's own object text. All three must come out as the same kind of
  // array.
  for (const OrderRow& o : {order(3, "2024-05-03 10:00:00"), locked, order(1, "2024-05-01 10:00:00")}) {
    if (!expected.empty()) expected += ",\n";
    vrk::base::append_json_values(expected, o);
  }
  EXPECT_EQ(*orders, expected);
  EXPECT_EQ(orders->substr(0, 12), R"([3,"REF3",7,)");
  auto customers = cached_customers_json(*reader);
  ASSERT_TRUE(customers) << error_text(customers);
  EXPECT_EQ(*customers, R"([40,"Éloïse","Durand","e@example.org","",true,false,true,3,[3,5],2,"12.50",)"
                        R"("2024-05-02 10:00:00","2023-01-01 00:00:00"],)"
                        "\n"
                        R"([31,"Éloïse","Durand","e@example.org","",true,false,true,3,[3,5],2,"12.50",)"
                        R"("2024-05-02 10:00:00","2023-01-01 00:00:00"])");

  // The answers written in place are those made from the rows' text, with rows or none,
  // whatever the size reserved.
  OrdersListResult head;
  head.states = {{2, "Paiement accepté", "#32CD32", true, false, false, true, false}};
  head.station = "Caisse";
  // The reserved size is a hint: nothing reserved and 1,048,576 bytes must give the same answer.
  for (const std::size_t reserve : {std::size_t{0}, std::size_t{1} << 20}) {
    auto in_place = write_list_answer_in_place<OrderRow>(head, reserve, [&](std::string& out) {
      return append_cached_orders(*reader, std::nullopt, {}, out);
    });
    ASSERT_TRUE(in_place) << error_text(in_place);
    EXPECT_EQ(*in_place, write_list_answer<OrderRow>(head, *orders));
  }
  // No order is as late as 2099 and no states are given, so the callback appends nothing. The
  // answer must still hold an empty `rows` array.
  auto none = write_list_answer_in_place<OrderRow>(
      head, 0, [&](std::string& out) { return append_cached_orders(*reader, "2099-01-01", {}, out); });
  ASSERT_TRUE(none) << error_text(none);
  EXPECT_EQ(*none, write_list_answer<OrderRow>(head, ""));
  EXPECT_NE(none->find(R"("rows":[],"states":)"), std::string::npos);
  CustomersListResult people;
  auto customers_answer = write_list_answer_in_place<CustomerRow>(
      people, 0, [&](std::string& out) { return append_cached_customers(*reader, out); });
  ASSERT_TRUE(customers_answer) << error_text(customers_answer);
  EXPECT_EQ(*customers_answer, write_list_answer<CustomerRow>(people, *customers));

  ASSERT_TRUE(c.db().exec(R"(UPDATE orders SET row = '{"id":1}' WHERE id = 1)"));
  auto again = open_sales_reader(c);
  ASSERT_TRUE(again);
  auto failed = cached_orders_json(*again, std::nullopt, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "cache des ventes : missing field `reference` at line 1 column 8");
  auto reader_failed = open_sales_reader(c);
  ASSERT_TRUE(reader_failed);
  // An error from the callback becomes the result of the whole call, so the part of the answer
  // already written is not handed out.
  auto failed_answer = write_list_answer_in_place<OrderRow>(
      head, 0, [&](std::string& out) { return append_cached_orders(*reader_failed, std::nullopt, {}, out); });
  ASSERT_FALSE(failed_answer);
  EXPECT_EQ(failed_answer.error().text(), "cache des ventes : missing field `reference` at line 1 column 8");
}

TEST_F(SalesCacheTest, ListsAndState) {
  SalesCache c = open();
  EXPECT_TRUE(sales_state_list_states(c)->empty());
  EXPECT_TRUE(sales_state_list_refs(c, "carriers")->empty());
  const std::vector<OrderState> states = {{2, "Paiement accepté", "#32CD32", true, false, false, true, false},
                                          {4, "Expédié", "", true, true, false, true, true}};
  ASSERT_TRUE(store_sales_lists(c, states, {{3, "Colissimo"}}, {}));
  // The states are replaced as a whole, leaving one of two. The empty carrier list does not erase
  // the stored one: `Colissimo` is still there afterwards, next to the groups stored by this call.
  ASSERT_TRUE(store_sales_lists(c, {states[1]}, {}, {{3, "Client"}}));
  EXPECT_EQ(*sales_state_list_states(c), std::vector<OrderState>{states[1]});
  EXPECT_EQ(*sales_state_list_refs(c, "carriers"), (std::vector<NamedRef>{{3, "Colissimo"}}));
  EXPECT_EQ(*sales_state_list_refs(c, "groups"), (std::vector<NamedRef>{{3, "Client"}}));
  EXPECT_EQ(sales_state_get(c, "states")->value_or(""), order_states_to_json({states[1]}));

  // Puts an entry without a name in place of the carriers. Reading reports it with its position,
  // column 9 being the end of the object after the opening bracket, instead of returning an empty
  // list.
  ASSERT_TRUE(sales_state_set(c, "carriers", R"([{"id":3}])"));
  auto broken = sales_state_list_refs(c, "carriers");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "cache des ventes : missing field `name` at line 1 column 9");

  ASSERT_TRUE(upsert_orders(c, {order(1, "2024-05-01 10:00:00")}));
  ASSERT_TRUE(upsert_customers(c, {customer(31)}));
  ASSERT_TRUE(sales_state_set(c, "cursor", "17"));
  ASSERT_TRUE(sales_state_set(c, "synced_at", "1717000000"));
  // Removes the orders, the customers and the cursor, so the next opening asks for a full copy.
  // The time of the last sync and the list of states stay.
  ASSERT_TRUE(clear_sales_cache(c));
  EXPECT_EQ(*sales_state_get(c, "cursor"), std::nullopt);
  EXPECT_EQ(sales_state_get(c, "synced_at")->value_or(""), "1717000000");
  EXPECT_EQ(*sales_state_list_states(c), std::vector<OrderState>{states[1]});
  EXPECT_EQ(*sales_counts(c), (std::pair<std::int64_t, std::int64_t>{0, 0}));
}

}  // namespace
}  // namespace vrk::store
