/*
 * Tests the boxed table's layout, row checks and value texts, and the helpers it relies on:
 * numeric detection, header spacing, display width, clusters and plain-ASCII scanning. Each layout
 * case is rendered through a new table and compared byte for byte with its expected frame, so any
 * change to padding, centring or rules shows up as a text difference.
 */
#include "client/lib/render/boxed_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client/lib/render/header.h"
#include "client/lib/render/text_width.h"
#include "client/lib/render/value_text.h"

namespace cvql::render {
namespace {

// Each row must be accepted and the render must succeed; a rejected row is reported, and the
// remaining rows still go in.
std::string Render(std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
  BoxedTable table(std::move(headers));
  for (auto& r : rows) EXPECT_TRUE(table.AddRow(r));
  std::ostringstream out;
  EXPECT_TRUE(table.Render(out));
  return out.str();
}

TEST(BoxedTable, Layouts) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    const char* want;
  };
  // In the first case the id column is 9 wide, set by "-1,234.50"; the header's 7 spare columns
  // split 3 left and 4 right, so centring puts the odd space on the right. In the third, the two
  // wide characters take 4 columns and set the width, while e with its accent takes 1 and gets 3
  // spaces of padding.
  const Case cases[] = {
      {"numbers right, text left, headers centred",
       {"id", "name"},
       {{"1", "alice"}, {"-1,234.50", "b"}},
       "+-----------+-------+\n"
       "|    id     | name  |\n"
       "+-----------+-------+\n"
       "|         1 | alice |\n"
       "+-----------+-------+\n"
       "| -1,234.50 | b     |\n"
       "+-----------+-------+\n"},
      {"no rows: frame and header only",
       {"a", "statement ID"},
       {},
       "+---+--------------+\n"
       "| a | statement ID |\n"
       "+---+--------------+\n"},
      {"wide and combined characters measured by display width",
       {"x"},
       {{"\u4f60\u597d"}, {"e\u0301"}},
       "+------+\n"
       "|  x   |\n"
       "+------+\n"
       "| \u4f60\u597d |\n"
       "+------+\n"
       "| e\u0301    |\n"
       "+------+\n"},
      {"multi-line cell spans lines of its row",
       {"k", "v"},
       {{"a", "one\ntwo three"}},
       "+---+-----------+\n"
       "| k |     v     |\n"
       "+---+-----------+\n"
       "| a | one       |\n"
       "|   | two three |\n"
       "+---+-----------+\n"},
      {"null text and empty cells",
       {"n"},
       {{"<null>"}, {""}},
       "+--------+\n"
       "|   n    |\n"
       "+--------+\n"
       "| <null> |\n"
       "+--------+\n"
       "|        |\n"
       "+--------+\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Render(c.headers, c.rows), c.want) << c.name;
  }
}

TEST(BoxedTable, RejectsRowOfWrongSize) {
  BoxedTable table({"a", "b"});
  std::vector<std::string> row = {"1"};
  auto status = table.AddRow(row);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "row has 1 cells, the table has 2 columns");
  // A rejected row is not stored, so the count stays at zero.
  EXPECT_EQ(table.row_count(), 0u);
}

// Values go in as their texts, and long cells and many rows (several
// chunks of the table's store) come back out whole.
TEST(BoxedTable, ValuesLongCellsAndManyRows) {
  std::vector<std::vector<sql::Value>> rows = {
      {int64_t{-7}, std::string("x"), 0.5},
      {std::monostate{}, std::string(200, 'a'), 1e6},
      {int64_t{1}, std::string(20000, 'b'), sql::Value(true)},
  };
  // Larger than half a chunk each: one chunk apiece.
  for (int64_t i = 2998; i < 3000; ++i) rows.push_back({i, std::string(700000, 'c'), i * 0.25});
  // by_texts gets each value's ValueText through AddRow, so equal output shows that AddValues
  // stores the same texts.
  BoxedTable by_values({"n", "text", "d"});
  BoxedTable by_texts({"n", "text", "d"});
  for (const auto& r : rows) {
    ASSERT_TRUE(by_values.AddValues(r));
    std::vector<std::string> texts;
    for (const auto& v : r) texts.push_back(ValueText(v));
    ASSERT_TRUE(by_texts.AddRow(texts));
  }
  std::ostringstream a, b;
  EXPECT_TRUE(by_values.Render(a));
  EXPECT_TRUE(by_texts.Render(b));
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(by_values.row_count(), rows.size());
  const std::string& text = a.str();
  // The text column is 700000 wide, set by the longest cell, so the 200-character cell gets 699800
  // spaces of padding.
  std::string pad(700000 - 200, ' ');
  // The n and d columns are 6 wide ("<null>", "749.75", which is 2999 × 0.25). "1e+06" is not
  // numeric to LooksNumeric, so it is left-aligned, while 1 and 749.75 are right-aligned.
  EXPECT_NE(text.find("| <null> | " + std::string(200, 'a') + pad + " | 1e+06  |\n"), std::string::npos);
  EXPECT_NE(text.find("|      1 | " + std::string(20000, 'b') + std::string(680000, ' ') + " | true   |\n"),
            std::string::npos);
  EXPECT_NE(text.find("|   2999 | " + std::string(700000, 'c') + " | 749.75 |"), std::string::npos);
}

TEST(BoxedTable, NumericTexts) {
  struct Case {
    const char* text;
    bool numeric;
  };
  // Blanks are trimmed only at the ends ("\t7", "7\n"). A first comma group has at most three
  // digits ("1234,567"), and each later group has exactly three ("1,23", "1,2345"). A point needs
  // digits on both sides ("1.", ".5"), and plus signs and exponents are rejected.
  const Case cases[] = {
      {"0", true},    {"-12", true},       {" 42 ", true},  {"1,234", true},   {"12,345,678.9", true},
      {"3.14", true}, {"1234,567", false}, {"1,23", false}, {"1,2345", false}, {"1.", false},
      {".5", false},  {"-", false},        {"", false},     {"1e6", false},    {"+1", false},
      {"12a", false}, {"\t7", true},       {"7\n", true},   {"a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksNumeric(c.text), c.numeric) << c.text;
}

TEST(HeaderText, SpacesRunsOfCapitals) {
  struct Case {
    const char* name;
    const char* want;
  };
  // A space goes before each run of capitals, even at the start ("Name" gives " Name"), and a run
  // such as "ID" gets one space, not one per letter.
  const Case cases[] = {
      {"statementID", "statement ID"},
      {"organizationID", "organization ID"},
      {"Name", " Name"},
      {"createdOnUtcTime", "created On Utc Time"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderText(c.name), c.want) << c.name;
}

TEST(TextWidth, WidthsAndClusters) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("\u4f60\u597d"), 4u);
  EXPECT_EQ(DisplayWidth("e\u0301"), 1u);
  EXPECT_EQ(DisplayWidth("\xff\xfe"), 2u);  // invalid bytes count one each
  // CR LF is one cluster of width 0. Two flags stop after the first (8 bytes, 2 columns). Both
  // marks stay with their e. An invalid byte stands alone, without the mark after it.
  const std::pair<std::string, Cluster> clusters[] = {
      {"\r\nx", {2, 0}},
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", {8, 2}},
      {"e\u0301\u0302x", {5, 1}},
      {"\xff\u0301", {1, 1}},
      {"", {0, 0}},
  };
  for (const auto& [text, want] : clusters) {
    Cluster got = FirstCluster(text);
    EXPECT_EQ(got.bytes, want.bytes) << text;
    EXPECT_EQ(got.width, want.width) << text;
  }
}

// Plain ASCII is found eight bytes at a time: one byte that is not plain
// is seen wherever it stands, the bytes just outside the plain range too.
TEST(TextWidth, PlainAsciiAtEveryOffset) {
  for (size_t size = 1; size < 20; ++size) {
    EXPECT_TRUE(IsPlainAscii(std::string(size, ' ')));
    EXPECT_TRUE(IsPlainAscii(std::string(size, '~')));
    for (size_t at = 0; at < size; ++at) {
      // The bytes on each side of the plain range are NUL and 0x1f below space, 0x7f above tilde,
      // high-bit bytes, and a newline.
      for (char odd : {'\x00', '\x1f', '\x7f', '\x80', '\xff', '\n'}) {
        std::string text(size, 'x');
        text[at] = odd;
        EXPECT_FALSE(IsPlainAscii(text)) << size << " " << at << " " << int(odd);
      }
    }
  }
  EXPECT_TRUE(IsPlainAscii(""));
}

}  // namespace
}  // namespace cvql::render
