/*
 * Checks StreamingGrid, which holds the header and first row until a second row or Flush arrives
 * and then fixes each column's width from them. Later cells that are too wide wrap within that
 * width, breaking only between grapheme clusters. Output reaches the stream row by row or in
 * bursts, and Flush writes the closing rule. Write failures are reported with their system cause.
 */
#include "client/lib/render/grid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client/lib/render/boxed_table.h"

namespace cvql::render {
namespace {

// Nothing prints for the first row because widths are not yet known. The second row releases the
// header, the first row and itself together, while the closing rule waits for Flush.
TEST(StreamingGrid, HoldsFirstRowThenPrintsAsRowsArrive) {
  std::ostringstream out;
  StreamingGrid grid(out, {{"id"}, {"value"}});
  ASSERT_TRUE(grid.AddRow({"1", "a"}));
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(grid.AddRow({"22", "bb"}));
  // Widths come from the header and first row: "id" against "1" gives 2, and "value" against "a"
  // gives 5, so each rule has 2+2 and 5+2 dashes and "22" fits exactly.
  EXPECT_EQ(out.str(),
            "+----+-------+\n"
            "| id | value |\n"
            "+====+=======+\n"
            "| 1  | a     |\n"
            "+----+-------+\n"
            "| 22 | bb    |\n");
  // The stream is emptied so that the next check sees only what the new row adds.
  out.str("");
  // Widths were fixed by the header and the first row: later text wraps.
  ASSERT_TRUE(grid.AddRow({"3", "ccc ddd"}));
  // "ccc ddd" takes 7 columns against a fixed 5, so it breaks at the space. The id cell gets a
  // blank second line to keep the row's lines aligned.
  EXPECT_EQ(out.str(),
            "+----+-------+\n"
            "| 3  | ccc   |\n"
            "|    | ddd   |\n");
  out.str("");
  EXPECT_TRUE(grid.Flush());
  // A second Flush adds nothing: the stream holds one closing rule, not two.
  EXPECT_TRUE(grid.Flush());
  EXPECT_EQ(out.str(), "+----+-------+\n");
}

// With fewer than two rows the grid stays silent until Flush, which then prints everything at
// once, including a header-only grid when there are no rows.
TEST(StreamingGrid, WholeGridAtFlushWhenFewerThanTwoRows) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rows;
    const char* want;
  };
  // In the one-row case the tab shows as a space, so "x y" is 3 columns, the same as "col".
  const Case cases[] = {
      {"one row",
       {{"x\ty"}},
       "+-----+\n"
       "| col |\n"
       "+=====+\n"
       "| x y |\n"
       "+-----+\n"},
      {"no rows", {}, "+-----+\n| col |\n+=====+\n+-----+\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    StreamingGrid grid(out, {{"col"}});
    for (auto& r : c.rows) ASSERT_TRUE(grid.AddRow(r));
    EXPECT_EQ(out.str(), "") << c.name;
    EXPECT_TRUE(grid.Flush());
    EXPECT_EQ(out.str(), c.want) << c.name;
  }
}

// The column spec carries an optional width limit. With 256, a 300-column value makes a 256-wide
// column and wraps into 256 plus 44 characters, the second line padded by 212 spaces. Without a
// limit, the column is 300 wide and the value stays on one line.
TEST(StreamingGrid, CapsWidthUnlessNowrap) {
  std::string long_value(300, 'v');
  for (std::optional<size_t> cap : {std::optional<size_t>(256), std::optional<size_t>()}) {
    std::ostringstream out;
    StreamingGrid grid(out, {{"c", cap}});
    ASSERT_TRUE(grid.AddRow({long_value}));
    EXPECT_TRUE(grid.Flush());
    std::string text = out.str();
    std::string first_line = text.substr(0, text.find('\n'));
    size_t width = cap ? 256 : 300;
    EXPECT_EQ(first_line, "+" + std::string(width + 2, '-') + "+");
    if (cap) {
      EXPECT_NE(text.find("| " + std::string(256, 'v') + " |\n| " + std::string(44, 'v') +
                          std::string(212, ' ') + " |\n"),
                std::string::npos);
    } else {
      EXPECT_NE(text.find("| " + long_value + " |\n"), std::string::npos);
    }
  }
}

// Each of these characters takes 2 columns, so two of them would need 4 in a 3-column cell. Each
// goes on its own line with one padding space.
TEST(StreamingGrid, WrapNeverSplitsCharacters) {
  std::ostringstream out;
  StreamingGrid grid(out, {{"abc"}});
  ASSERT_TRUE(grid.AddRow({"a"}));
  ASSERT_TRUE(grid.AddRow({"\u4f60\u597d\u4f60"}));
  EXPECT_TRUE(grid.Flush());
  EXPECT_EQ(out.str(),
            "+-----+\n"
            "| abc |\n"
            "+=====+\n"
            "| a   |\n"
            "+-----+\n"
            "| \u4f60  |\n"
            "| \u597d  |\n"
            "| \u4f60  |\n"
            "+-----+\n");
}

// A wrap breaks only between extended grapheme clusters: a flag, an emoji
// with its skin tone, a ZWJ sequence and a letter with its marks stay
// whole at the edge of the width. The column is 4 wide (its header).
TEST(StreamingGrid, WrapKeepsClustersWhole) {
  const std::string fr = "\U0001F1EB\U0001F1F7";                            // 2 columns
  const std::string de = "\U0001F1E9\U0001F1EA";                            // 2 columns
  const std::string thumb = "\U0001F44D\U0001F3FD";                         // 4 columns
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // 6 columns
  const std::string e_acute = "e\u0301";
  const std::string thai = "\u0E01\u0E48";  // ko kai with mai ek: 1 column
  struct Case {
    std::string name;
    std::string cell;
    std::vector<std::string> lines;  // the row's lines between the bars
  };
  const Case cases[] = {
      {"flag ends the line", "ab" + fr, {"ab" + fr}},
      {"flag one column past the edge", "abc" + fr, {"abc ", fr + "  "}},
      {"flags in a row", "a" + fr + de, {"a" + fr + " ", de + "  "}},
      {"skin tone past the edge", "ab" + thumb, {"ab  ", thumb}},
      {"ZWJ sequence wider than the column: a line of its own", "a" + family + "b", {"a   ", family, "b   "}},
      {"accent at the edge", "abc" + e_acute + "x", {"abc" + e_acute, "x   "}},
      {"accent past the edge", "abcd" + e_acute, {"abcd", e_acute + "   "}},
      {"Thai mark at the edge", "abc" + thai + "x", {"abc" + thai, "x   "}},
      {"a space with a mark is no place to break", "ab \u0301cdef", {"ab \u0301c", "def "}},
      {"after the last space", "a " + fr + de, {"a   ", fr + de}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    StreamingGrid grid(out, {{"abcd"}});
    // The narrow first row leaves the width at 4 from the header, so only the second row's cell
    // wraps.
    ASSERT_TRUE(grid.AddRow({"x"}));
    ASSERT_TRUE(grid.AddRow({c.cell}));
    EXPECT_TRUE(grid.Flush());
    std::string want =
        "+------+\n"
        "| abcd |\n"
        "+======+\n"
        "| x    |\n"
        "+------+\n";
    // Each expected line is padded to 4 columns. For "abc" plus a flag, the flag's 2 columns would
    // reach 5, so it starts the next line followed by two spaces.
    for (const std::string& line : c.lines) want += "| " + line + " |\n";
    want += "+------+\n";
    EXPECT_EQ(out.str(), want);
  }
}

// The boxed table and the grid measure a cluster alike.
TEST(StreamingGrid, ClustersAsWideAsInTheBoxedTable) {
  // The header "h" is one column wide, so each column takes the cell's own width. Both renderers
  // must draw a rule of width+2 dashes and print the cell with no padding.
  const std::pair<std::string, size_t> cases[] = {
      {"\U0001F1EB\U0001F1F7", 2},
      {"\U0001F44D\U0001F3FD", 4},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 6},
      {"e\u0301\u0302", 1},
      {"\u0E01\u0E48", 1},
      {"\u4f60", 2},
  };
  for (const auto& [cell, width] : cases) {
    SCOPED_TRACE(cell);
    BoxedTable table({"h"});
    ASSERT_TRUE(table.AddRow(std::vector<std::string>{cell}));
    std::ostringstream boxed;
    ASSERT_TRUE(table.Render(boxed));
    std::ostringstream gridded;
    StreamingGrid grid(gridded, {{"h"}});
    ASSERT_TRUE(grid.AddRow({cell}));
    ASSERT_TRUE(grid.Flush());
    const std::string rule = "+" + std::string(width + 2, '-') + "+\n";
    EXPECT_EQ(boxed.str().substr(0, rule.size()), rule);
    EXPECT_EQ(gridded.str().substr(0, rule.size()), rule);
    EXPECT_NE(boxed.str().find("| " + cell + " |\n"), std::string::npos) << boxed.str();
    EXPECT_NE(gridded.str().find("| " + cell + " |\n"), std::string::npos) << gridded.str();
  }
}

// A row of the wrong size is refused with an error, leaves no trace in the output, and later rows
// render as usual.
TEST(StreamingGrid, RejectsRowOfWrongSizeAndGoesOn) {
  std::ostringstream out;
  StreamingGrid grid(out, {{"a"}, {"b"}});
  auto bad = grid.AddRow({"only one"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "row has 1 cells, the grid has 2 columns");
  ASSERT_TRUE(grid.AddRow({"1", "2"}));
  EXPECT_TRUE(grid.Flush());
  EXPECT_EQ(out.str(), "+---+---+\n| a | b |\n+===+===+\n| 1 | 2 |\n+---+---+\n");
}

// Counts the writes that reach the stream.
class WriteCounter : public std::stringbuf {
 public:
  int writes = 0;

 protected:
  // Each call counts as one write, and the text is still stored so that the result can be
  // compared.
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ++writes;
    return std::stringbuf::xsputn(s, n);
  }
};

// Rows added with the second argument true are held. The next call without it sends the header and
// every held row in a single write.
TEST(StreamingGrid, RowsReadyBehindEachOtherGoOutInOneWrite) {
  WriteCounter buf;
  std::ostream out(&buf);
  StreamingGrid grid(out, {{"id"}, {"value"}});
  ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{1}, std::string("a\tb")}, true));
  ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{2}, std::monostate{}}, true));
  ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{3}, 1e6}, true));
  EXPECT_EQ(buf.writes, 0);
  // The end of the burst: everything so far in one write.
  ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{4}, true}));
  EXPECT_EQ(buf.writes, 1);
  // Values are shown as text: the tab becomes a space and 1e6 becomes "1e+06". The null text is 6
  // columns, wider than the 5 fixed by the header, so it wraps onto two lines.
  EXPECT_EQ(buf.str(),
            "+----+-------+\n"
            "| id | value |\n"
            "+====+=======+\n"
            "| 1  | a b   |\n"
            "+----+-------+\n"
            "| 2  | <null |\n"
            "|    | >     |\n"
            "+----+-------+\n"
            "| 3  | 1e+06 |\n"
            "+----+-------+\n"
            "| 4  | true  |\n");
  // After the burst, each row sent without the flag costs one write, and Flush costs one more for
  // the closing rule.
  ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{5}, false}));
  EXPECT_EQ(buf.writes, 2);
  EXPECT_TRUE(grid.Flush());
  EXPECT_EQ(buf.writes, 3);
}

// When every header is empty, the header line and its double rule are both left out.
TEST(StreamingGrid, NoHeaderWhenAllHeadersEmpty) {
  std::ostringstream out;
  StreamingGrid grid(out, {{""}});
  ASSERT_TRUE(grid.AddRow({"x"}));
  EXPECT_TRUE(grid.Flush());
  EXPECT_EQ(out.str(), "+---+\n| x |\n+---+\n");
}

// The shell's table and grid tell why their output failed.
TEST(ShellOutput, WriteErrorNamesItsCause) {
  const std::string want = "error writing output: No space left on device";
  {
    std::ofstream full("/dev/full");
    BoxedTable table({"a"});
    ASSERT_TRUE(table.AddRow(std::vector<std::string>{"1"}));
    Status rendered = table.Render(full);
    ASSERT_FALSE(rendered);
    EXPECT_EQ(rendered.error().message(), want);
  }
  {
    std::ofstream full("/dev/full");
    StreamingGrid grid(full, {{"a"}});
    ASSERT_TRUE(grid.AddRow({"1"}));
    // AddRow still succeeds after the write underneath it failed. The failure is reported by
    // Flush.
    ASSERT_TRUE(grid.AddRow({"2"}));  // written, and failed
    ASSERT_TRUE(grid.AddRow({"3"}));
    Status flushed = grid.Flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.error().message(), want);
  }
}

}  // namespace
}  // namespace cvql::render
