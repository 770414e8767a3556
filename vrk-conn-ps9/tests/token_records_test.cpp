/*
 * Checks how the two JSON bodies of the token endpoint, the granted token and the OAuth error, are
 * read into records or refused. Tables pair an answer text with its expected result, and one
 * shared runner feeds each text to the parser under test and compares either the record or the
 * full error text. A separate test covers bytes that are not UTF-8, where sanitizing comes before
 * parsing. The error wording and the line and column numbers are part of the expectation, so a
 * change in the parser's messages shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "vrk/base/utf8.hpp"
#include "vrk/conn_ps9/token_records.hpp"

namespace vrk::conn_ps9 {
namespace {

// Each row: the answer text and either the record read or the whole error text, position
// included (the token request shows it as it is).
template <class T>
struct Row {
  std::string text;
  // Holding the record means the text must be read, holding a string means it must be refused with
  // exactly that message. The alternatives are looked up by type, so T itself cannot be
  // std::string.
  std::variant<T, std::string> want;
};

// The parser is passed in as a callable, so one runner serves both record types. The row's text is
// streamed into each failure, since the assertion's own location is the same for the whole table.
template <class T, class Read>
void run_rows(const std::vector<Row<T>>& rows, Read read) {
  for (const auto& row : rows) {
    const auto got = read(row.text);
    if (const auto* record = std::get_if<T>(&row.want)) {
      // ASSERT leaves run_rows at once, because dereferencing a result that holds an error has to
      // be avoided; the rows after it are then not run.
      ASSERT_TRUE(got) << row.text << "\n" << got.error().text();
      EXPECT_EQ(*got, *record) << row.text;
    } else {
      ASSERT_FALSE(got) << row.text << ": read, expected " << std::get<std::string>(row.want);
      EXPECT_EQ(got.error().text(), std::get<std::string>(row.want)) << row.text;
    }
  }
}

TEST(TokenOkReading, EdgeCases) {
  const TokenOk token{"eyJ0eXAi.abc", 3600};
  // Columns count from 1 and a wrong value is reported at its last character: in
  // {"access_token":"t","expires_in":3.6e3} the number fills columns 34 to 38, hence column 38. A
  // duplicate is reported at the end of the second key, a missing field at the closing brace. The
  // largest 64-bit value, 18446744073709551615, is read, while one more turns into a floating
  // point number and is refused. The array form takes the members by position, token first, and
  // needs both.
  const std::vector<Row<TokenOk>> rows = {
      {R"({"access_token":"eyJ0eXAi.abc","scope":"vrk_read vrk_write","expires_in":3600})", token},
      {R"({"token_type":"Bearer","expires_in":3600,"access_token":"eyJ0eXAi.abc"})", token},
      {R"({"extra":{"deep":[[[{"a":null}]]]},"access_token":"eyJ0eXAi.abc","expires_in":3600})", token},
      {" \t\r\n"
       R"({"access_token":"eyJ0eXAi.abc","expires_in":3600})"
       "\n ",
       token},
      {R"(["eyJ0eXAi.abc",3600])", token},
      {R"({"access_token":"","expires_in":0})", TokenOk{"", 0}},
      {R"({"access_token":"t","expires_in":18446744073709551615})", TokenOk{"t", 18446744073709551615u}},
      {R"({"access_token":"eyJ0eXAi.abc","expires_in":3600.0})",
       "invalid type: floating point `3600.0`, expected u64 at line 1 column 50"},
      {R"({"access_token":"t","expires_in":3.6e3})",
       "invalid type: floating point `3600.0`, expected u64 at line 1 column 38"},
      {R"({"access_token":"t","expires_in":"3600"})",
       "invalid type: string \"3600\", expected u64 at line 1 column 39"},
      {R"({"access_token":"t","expires_in":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 35"},
      {R"({"access_token":"t","expires_in":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 53"},
      {R"({"access_token":"t","expires_in":null})", "invalid type: null, expected u64 at line 1 column 37"},
      {R"({"access_token":null,"expires_in":3600})",
       "invalid type: null, expected a string at line 1 column 20"},
      {R"({"access_token":42,"expires_in":3600})",
       "invalid type: integer `42`, expected a string at line 1 column 18"},
      {R"({"access_token":"eyJ0eXAi.abc"})", "missing field `expires_in` at line 1 column 31"},
      {R"({"expires_in":3600})", "missing field `access_token` at line 1 column 19"},
      {R"({"Access_Token":"t","expires_in":3600})", "missing field `access_token` at line 1 column 38"},
      {R"({"access_token":"t","expires_in":1,"expires_in":2})",
       "duplicate field `expires_in` at line 1 column 47"},
      {R"(["eyJ0eXAi.abc"])",
       "invalid length 1, expected struct TokenOk with 2 elements at line 1 column 16"},
      {"[]", "invalid length 0, expected struct TokenOk with 2 elements at line 1 column 2"},
      {R"(["t",3600,"Bearer"])", "trailing characters at line 1 column 11"},
      {R"(["t",3600,])", "trailing comma at line 1 column 11"},
      {R"({"access_token":"t","expires_in":3600}{"access_token":"u","expires_in":1})",
       "trailing characters at line 1 column 39"},
      {R"({"access_token":"t","expires_in":3600},)", "trailing characters at line 1 column 39"},
      {"null", "invalid type: null, expected struct TokenOk at line 1 column 4"},
      {R"("eyJ0eXAi.abc")",
       "invalid type: string \"eyJ0eXAi.abc\", expected struct TokenOk at line 1 column 14"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"<html><body>502</body></html>", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF"
       R"({"access_token":"t","expires_in":1})",
       "expected value at line 1 column 1"},
      {"{\n  \"access_token\": \"t\",\n  \"expires_in\": 3600.0\n}",
       "invalid type: floating point `3600.0`, expected u64 at line 3 column 22"},
      {R"({"access_token":"t","expires_in":3600)", "EOF while parsing an object at line 1 column 37"},
      {R"({"access_token":"t","expires_in":3600,"scope":tru})", "expected ident at line 1 column 50"},
  };
  run_rows(rows, parse_token_ok_body);
}

// The token request turns the body into text first: bytes that are not UTF-8 arrive as
// U+FFFD, in the token as in an extra member.
TEST(TokenOkReading, ReadsTheSanitizedText) {
  // The literal is split after \xFF because a hex escape takes as many hex digits as follow, and
  // the "b" would be swallowed as one.
  const std::string body =
      "{\"note\":\"caf\xE9\",\"access_token\":\"a\xFF"
      "b\",\"expires_in\":60}";
  const auto got = parse_token_ok_body(base::utf8_sanitize(body));
  ASSERT_TRUE(got) << got.error().text();
  // U+FFFD takes the three bytes EF BF BD, so the one refused byte becomes three in the token. The
  // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*got, (TokenOk{"a\xEF\xBF\xBD"
                           "b",
                           60}));
  // Unsanitized, the token's byte is refused, the extra member's passed over.
  EXPECT_EQ(parse_token_ok_body(body).error().text(), "invalid unicode code point at line 1 column 33");
  // The stray byte sits in a member the record does not use, and the text is still read without
  // sanitizing.
  EXPECT_TRUE(parse_token_ok_body("{\"note\":\"caf\xE9\",\"access_token\":\"ab\",\"expires_in\":60}"));
}

TEST(OAuthErrReading, EdgeCases) {
  // The record's order is error, hint, description, which is also the order of the array form.
  // Only the error is required: an absent hint or description becomes an empty text, and the array
  // may stop after one or two elements. A null is not the same as absent and is refused in each of
  // the three members. A fourth element is refused where it starts, at column 14 of
  // ["e","h","d","x"].
  const std::vector<Row<OAuthErr>> rows = {
      {R"({"error":"invalid_client"})", OAuthErr{"invalid_client", "", ""}},
      {R"({"error":"invalid_scope","error_description":"The requested scope is invalid.","hint":"Check the `vrk_write` scope","message":"x"})",
       OAuthErr{"invalid_scope", "Check the `vrk_write` scope", "The requested scope is invalid."}},
      {R"({"hint":"","error":"access_denied","error_description":""})", OAuthErr{"access_denied", "", ""}},
      {R"(["invalid_client"])", OAuthErr{"invalid_client", "", ""}},
      {R"(["invalid_client","h"])", OAuthErr{"invalid_client", "h", ""}},
      {R"(["invalid_client","h","d"])", OAuthErr{"invalid_client", "h", "d"}},
      {R"({"error":"server_error","extra":[1,{"a":[true]}]})", OAuthErr{"server_error", "", ""}},
      {R"({"error":"invalid_client","hint":null})",
       "invalid type: null, expected a string at line 1 column 37"},
      {R"({"error":"invalid_client","error_description":null})",
       "invalid type: null, expected a string at line 1 column 50"},
      {R"({"error":null})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"error":401})", "invalid type: integer `401`, expected a string at line 1 column 12"},
      {R"({"hint":"Check the scope"})", "missing field `error` at line 1 column 26"},
      {"{}", "missing field `error` at line 1 column 2"},
      {R"({"message":"Unauthorized"})", "missing field `error` at line 1 column 26"},
      {R"({"error":"a","error":"b"})", "duplicate field `error` at line 1 column 20"},
      {"[]", "invalid length 0, expected struct OAuthErr with 3 elements at line 1 column 2"},
      {R"(["e","h","d","x"])", "trailing characters at line 1 column 14"},
      {R"([null])", "invalid type: null, expected a string at line 1 column 5"},
      {R"("invalid_client")",
       "invalid type: string \"invalid_client\", expected struct OAuthErr at line 1 column 16"},
      {"Use HTTPS protocol", "expected value at line 1 column 1"},
      {R"({"error":"invalid_client"} x)", "trailing characters at line 1 column 28"},
  };
  run_rows(rows, parse_oauth_err_body);
}

}  // namespace
}  // namespace vrk::conn_ps9
