/*
 * Tests for the records' JSON behaviour and for Uuid. Uuid::Parse is checked against its accepted
 * and refused forms. Most tests decode ResultSet bodies: keys in mixed case, nulls and unknown
 * keys, errors that name the field's path, escapes, UTF-8 repair, nesting limits and reuse of a
 * spare page's buffer. The writing side checks StatementRequest's key order and escaping, and that
 * a full ResultSet reads back equal after Encode.
 */
#include "driver/apiv2/records.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cvql::apiv2 {
namespace {

TEST(UuidTest, ParsesAcceptedFormsAndRejectsOthers) {
  // Every accepted form below must print back as this lower-case, dashed text.
  const std::string canonical = "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b";
  for (const char* text : {"0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b", "0190A1B2-C3D4-7E5F-8A6B-1C2D3E4F5A6B",
                           "0190a1b2c3d47e5f8a6b1c2d3e4f5a6b", "{0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b}",
                           "urn:uuid:0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"}) {
    auto u = Uuid::Parse(text);
    ASSERT_TRUE(u) << text;
    EXPECT_EQ(u->String(), canonical);
  }
  // Refused in turn: empty, 35 characters, a non-dash where a dash goes, a non-hex digit, and 37
  // characters.
  for (const char* text : {"", "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6", "0190a1b2xc3d4-7e5f-8a6b-1c2d3e4f5a6b",
                           "g190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b", "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b0"}) {
    EXPECT_FALSE(Uuid::Parse(text)) << text;
  }
  EXPECT_TRUE(Uuid{}.IsNil());
}

TEST(RecordsTest, ReadsResultSetToleratingCaseNullsAndUnknownKeys) {
  // The body mixes key cases (CREATEDON, Display_Hint), null values, a nested unknown key inside
  // metadata and one at the top.
  auto rs = json::Decode<ResultSet>(R"({
    "CREATEDON": 12, "data": [["a", null], [null, "b"]], "message": null,
    "metadata": {"columns": [{"name": "n", "type": "VARCHAR", "Display_Hint": "x", "nullable": true}],
                 "context": {"databaseName": "db", "organizationID": "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b"},
                 "partitionInfo": [{"rowCount": 2}], "extra": {"deep": [1, 2]}},
    "sqlState": "00000", "statementID": "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6c", "unknown": 1})");
  ASSERT_TRUE(rs) << rs.error().message();
  EXPECT_EQ(rs->CreatedOn, 12);
  ASSERT_TRUE(rs->Data);
  // Null cells survive as nullopt, at any position in a row.
  EXPECT_EQ(*rs->Data, (std::vector<Row>{{"a", std::nullopt}, {std::nullopt, "b"}}));
  EXPECT_FALSE(rs->Message);
  ASSERT_EQ(rs->Metadata.Columns.size(), 1u);
  EXPECT_EQ(rs->Metadata.Columns[0].DisplayHint, "x");
  EXPECT_TRUE(rs->Metadata.Columns[0].Nullable);
  ASSERT_TRUE(rs->Metadata.Context);
  EXPECT_EQ(rs->Metadata.Context->DatabaseName, "db");
  EXPECT_FALSE(rs->Metadata.Context->SchemaName);
  EXPECT_FALSE(rs->Metadata.DataplaneRequest);
  // The one partition reads as a record with RowCount 2.
  EXPECT_EQ(rs->Metadata.PartitionInfo, std::vector<ResultSetPartitionInfo>{{2}});
  EXPECT_EQ(rs->StatementID.String(), "0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6c");

  // An empty object and null stand for the empty record.
  auto empty = json::Decode<ResultSet>("{}");
  ASSERT_TRUE(empty);
  // Missing keys leave every field at its default, so the whole record equals a default ResultSet.
  EXPECT_EQ(*empty, ResultSet{});
  auto null_metadata = json::Decode<ResultSet>(R"({"metadata": null, "sqlState": null})");
  ASSERT_TRUE(null_metadata);
  // Null for a non-optional record or string is read as if the key were missing.
  EXPECT_EQ(*null_metadata, ResultSet{});
}

// Each failing body must name its problem: a field's path for a wrong type, "integer" for a number
// that does not fit, "json: " for broken syntax.
TEST(RecordsTest, RejectsMalformedBodiesNamingTheProblem) {
  struct Case {
    const char* body;
    const char* text_part;
  };
  const Case cases[] = {
      {R"({"sqlState": 5})", "field sqlState"},
      {R"({"createdOn": "12"})", "field createdOn"},
      {R"({"createdOn": 1.5})", "integer"},
      {R"({"metadata": {"partitionInfo": [{"rowCount": 3000000000}]}})",
       "field metadata.partitionInfo[0].rowCount"},
      {R"({"metadata": {"columns": {"name": "x"}}})", "field metadata.columns"},
      {R"({"data": [["a", 1]]})", "field data[0][1]"},
      {R"({"data": [["a"], ["b", "c"], 7]})", "field data[2]"},
      {R"({"data": {"a": 1}})", "field data"},
      {R"({"metadata": {"columns": [{"nullable": "yes"}]}})", "bool"},
      {R"({"statementID": "not-a-uuid"})", "invalid UUID not-a-uuid"},
      {R"({"sqlState": "00000")", "json: "},
      {"", "json: "},
      {R"({"message": "a\qb"})", "json: "},
      {R"({"message": "\ud800"})", "json: "},
      {"{\"message\": \"a\x01\"}", "json: "},
      {R"({"data": [["a",]]})", "json: "},
      {R"({"extra": [1 2]})", "json: "},
      {R"({"extra": {"k" 1}})", "json: "},
      {R"({"extra": 01})", "json: "},
      {R"({"createdOn": 18446744073709551616})", "integer"},
      {R"({"a": 1} {"b": 2})", "json: "},
      {"[1, 2]", "as object"},
  };
  // Checks only that the expected part appears in the message, so wording around it may change.
  for (const auto& c : cases) {
    auto rs = json::Decode<ResultSet>(c.body);
    ASSERT_FALSE(rs) << c.body;
    EXPECT_NE(rs.error().message().find(c.text_part), std::string::npos)
        << c.body << " -> " << rs.error().message();
  }
}

TEST(RecordsTest, ReadsEscapesAndRepairsInvalidUtf8) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"({"message": "a\"b\\c\/d\n\t\u00e9\ud83d\ude00"})", "a\"b\\c/d\n\t\xC3\xA9\xF0\x9F\x98\x80"},
      {"{\"message\": \"caf\xC3\xA9\"}", "caf\xC3\xA9"},
      // Invalid bytes read as U+FFFD, one each, also inside escaped text.
      {"{\"message\": \"\xff\xfe\"}", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"{\"message\": \"x\\n\xC3\"}", "x\n\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto rs = json::Decode<ResultSet>(c.body);
    ASSERT_TRUE(rs) << c.body << " -> " << rs.error().message();
    EXPECT_EQ(rs->Message, c.message) << c.body;
  }
  // The same repair applies to the cells of a page.
  auto rows = json::Decode<ResultSet>("{\"data\": [[\"ok\", \"bad\x80\"]]}");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(*rows->Data, (std::vector<Row>{{"ok", "bad\xEF\xBF\xBD"}}));
}

// Texts are scanned for their end eight bytes at a time: what ends or
// interrupts the plain run is found wherever it stands in a word.
TEST(RecordsTest, FindsQuotesEscapesAndControlsAtEveryOffset) {
  // The insert goes between a run of 'a's and a run of 'b's inside the message text.
  struct Case {
    std::string json;  // inserted into the text
    std::string read;  // what it reads as; empty: the body is refused
  };
  // An escaped quote, an escaped newline, two-byte UTF-8 sequences and DEL read as written. The
  // raw control bytes 0x01 and 0x1f make the body refused.
  const Case inserts[] = {
      {"\\\"", "\""}, {"\\n", "\n"}, {"\xC2\xA2", "\xC2\xA2"}, {"\xDC\x80", "\xDC\x80"}, {"\x7f", "\x7f"},
      {"\x01", ""},   {"\x1f", ""},
  };
  // Eighteen lengths of 'a' put the insert at every position of an eight-byte step, more than
  // twice over. The trailing lengths leave the closing quote inside or just past the next word.
  for (size_t before = 0; before < 18; ++before) {
    for (size_t after : {0, 1, 7, 9}) {
      for (const auto& c : inserts) {
        std::string body =
            "{\"message\": \"" + std::string(before, 'a') + c.json + std::string(after, 'b') + "\"}";
        auto rs = json::Decode<ResultSet>(body);
        // An empty expected reading marks a case the decoder must refuse.
        if (c.read.empty()) {
          EXPECT_FALSE(rs) << body;
          continue;
        }
        ASSERT_TRUE(rs) << body << " -> " << rs.error().message();
        EXPECT_EQ(rs->Message, std::string(before, 'a') + c.read + std::string(after, 'b')) << body;
      }
    }
  }
}

// SQLSTATE comes before the exact key and SqlState after it, so the exact match wins whatever the
// order.
TEST(RecordsTest, ExactKeyWinsOverOtherCasesAndDuplicatesTakeTheLast) {
  auto rs = json::Decode<ResultSet>(
      R"({"SQLSTATE": "a", "sqlState": "b", "SqlState": "c", "message": "1", "message": "2"})");
  ASSERT_TRUE(rs) << rs.error().message();
  EXPECT_EQ(rs->SqlState, "b");
  // Two exact "message" keys: the later value is kept.
  EXPECT_EQ(rs->Message, "2");
  // A repeated record is read afresh, not merged.
  rs = json::Decode<ResultSet>(R"({"metadata": {"encoding": "e"}, "metadata": {"columns": []}})");
  ASSERT_TRUE(rs) << rs.error().message();
  // The second metadata object replaces the first whole, so the encoding from the first is gone.
  EXPECT_EQ(rs->Metadata.Encoding, "");
}

TEST(RecordsTest, RefusesNestingPastTheLimitWhileReading) {
  // Builds depth brackets around inner; for example, depth 2 and "1" give [[1]].
  auto nested = [](int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner +
           std::string(static_cast<size_t>(depth), ']');
  };
  // The limit counts the record's own object: 1 + the skipped value's depth.
  const int limit = cvql::json::kMaxNestingDepth;
  // The record's object plus limit - 1 arrays is exactly kMaxNestingDepth levels, so the body is
  // accepted.
  auto at_limit = json::Decode<ResultSet>("{\"extra\": " + nested(limit - 1, "1") + "}");
  EXPECT_TRUE(at_limit) << at_limit.error().message();
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  // One level past the limit, then 100000 arrays and 100000 objects: each fails with the same
  // depth message.
  for (const std::string& body :
       {"{\"extra\": " + nested(limit, "1") + "}", "{\"extra\": " + nested(100000, "") + "}",
        "{\"extra\": " + objects + "1"}) {
    auto rs = json::Decode<ResultSet>(body);
    ASSERT_FALSE(rs);
    EXPECT_NE(rs.error().message().find(fmt::format("nested deeper than {} levels", limit)),
              std::string::npos)
        << rs.error().message();
  }
  // Records refuse deep values by their kind before descending.
  EXPECT_FALSE(json::Decode<ResultSet>(std::string(100000, '[')));
  // data must be rows of string cells, so a deep array under data is refused by its kind.
  EXPECT_FALSE(json::Decode<ResultSet>("{\"data\": " + nested(100000, "") + "}"));
}

TEST(RecordsTest, WritesStatementRequestInKeyOrderWithEscapes) {
  StatementRequest req;
  // The text holds HTML-sensitive characters, a quote, a newline, a control byte, an invalid byte,
  // U+2028 and a plain two-byte character.
  req.Statement = "select '<a>' & \"b\"\n\x01\xff \xe2\x80\xa8 é;";
  req.Store = "s";
  req.Database = "d";
  req.Parameters = StatementRequestParameters{};
  EXPECT_EQ(
      json::Encode(req),
      R"({"database":"d","parameters":{},"statement":"select '\u003ca\u003e' \u0026 \"b\"\n\u0001\ufffd \u2028 é;","store":"s"})");

  // Resetting the request drops the fields set above, so only the new ones appear.
  req = StatementRequest{};
  req.Statement = "x";
  req.Organization = "o";
  req.Parameters = StatementRequestParameters{"sid", "UTC"};
  EXPECT_EQ(json::Encode(req),
            R"({"organization":"o","parameters":{"sessionID":"sid","timezone":"UTC"},"statement":"x"})");
}

TEST(RecordsTest, ResultSetSurvivesAWriteAndRead) {
  ResultSet rs;
  rs.CreatedOn = -4;
  rs.Data = std::vector<Row>{{"1", std::nullopt}};
  // One column has an empty display hint and one has none: the round trip must keep them apart.
  rs.Metadata.Columns = {{std::string(""), "c", true, "BIGINT"}, {std::nullopt, "d", false, "VARCHAR"}};
  rs.Metadata.Context = ResultSetContext{};
  rs.Metadata.Context->OrganizationID = Uuid::Parse("0190a1b2-c3d4-7e5f-8a6b-1c2d3e4f5a6b");
  rs.Metadata.DataplaneRequest = DataplaneRequest{"q", "result-set", "s", "t", "http://h/x"};
  rs.Metadata.PartitionInfo = {{1}};
  rs.SqlState = "00000";
  // Equality through the defaulted operator== covers every field, including the negative CreatedOn
  // and the UUID.
  auto back = json::Decode<ResultSet>(json::Encode(rs));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, rs);
}

// A page holds its cells in its own buffer: rows of any width, null cells
// and null rows (read as rows of no cells), escapes decoded; a page read
// into the room of a spare one reuses it.
TEST(PageRowsTest, CellsInOneBufferThatTheNextPageReuses) {
  // A null row and an empty array both read as rows of no cells; the escaped and raw é read alike.
  const std::string body = R"({"data": [["a", null, "b\"c"], null, [], [null], ["é\u00e9", ""]]})";
  const std::vector<Row> want = {
      {"a", std::nullopt, "b\"c"}, {}, {}, {std::nullopt}, {"\xC3\xA9\xC3\xA9", ""}};
  auto fresh = json::Decode<ResultSet>(body);
  ASSERT_TRUE(fresh) << fresh.error().message();
  EXPECT_EQ(*fresh->Data, want);
  EXPECT_EQ(fresh->Data->ToRows(), want);
  // A page built from rows compares equal to the decoded one.
  EXPECT_EQ(PageRows(want), *fresh->Data);

  // The spare page owns a 4096-byte cell, room enough for the whole decoded page.
  PageRows spare(std::vector<Row>{{std::string(4096, 'x')}});
  const char* room = spare.Cell(0, 0)->data();
  auto reused = json::Decode<ResultSet>(body, &spare);
  ASSERT_TRUE(reused) << reused.error().message();
  EXPECT_EQ(*reused->Data, want);
  // The first cell of the new page starts where the spare's buffer started, so the buffer was
  // taken over rather than allocated anew.
  EXPECT_EQ(reused->Data->Cell(0, 0)->data(), room);
  // No data, or null data, is no page, spare or not.
  PageRows other;
  auto none = json::Decode<ResultSet>(R"({"data": null})", &other);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Data);
}

}  // namespace
}  // namespace cvql::apiv2
