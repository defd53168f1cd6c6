/*
 * Checks that result text reaches the console with controls escaped, line feeds kept and tabs
 * turned into spaces. It tests ShownText, ShownAsIs and MakeShown directly, then through a
 * BoxedTable and a StreamingGrid. Each rendered frame is scanned byte by byte and its lines are
 * measured with DisplayWidth. Either an unescaped control or a miscounted escaped cell would fail.
 */
#include "client/lib/render/shown_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "client/lib/render/boxed_table.h"
#include "client/lib/render/grid.h"
#include "client/lib/render/lines.h"
#include "client/lib/render/text_width.h"

namespace cvql::render {
namespace {

// A title change, a colour, a bell, DEL, CSI as a C1 character, a tab, a
// line feed and a byte that is no UTF-8.
const std::string kHostile =
    "A\x1b]0;PWN\x07"
    "B\x1b[31mRED\x7f\xC2\x9B"
    "2J\tx\ny\xff";
const std::string kHostileShown = "A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J x\ny\\xff";

TEST(ShownText, ControlsEscapedLineFeedsKeptTabsSpaced) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE4\xBD\xA0 \xC2\xA0", "caf\xC3\xA9 \xE4\xBD\xA0 \xC2\xA0"},
      {"one\ntwo", "one\ntwo"},
      {"a\tb", "a b"},
      {std::string("nul\0cr\r", 7), "nul\\x00cr\\r"},
      {kHostile, kHostileShown},
      {"\xC2\x85\xC2\x80\xC2\x9F", "\\u0085\\u0080\\u009f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(ShownText(c.in), c.want);
    // ShownAsIs must be true exactly when ShownText gives the text back unchanged.
    EXPECT_EQ(ShownAsIs(c.in), c.in == c.want);
    std::string s = "kept:" + c.in;
    // "kept:" is five bytes, so only the case's own text is rewritten.
    MakeShown(s, 5);
    EXPECT_EQ(s, "kept:" + c.want);
  }
}

// What reaches the console: no control byte but the line feed, no C1
// character, and every line of the frame equally wide.
void ExpectSafeAndAligned(const std::string& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\n') << "byte " << int{c} << " at " << i;
    // A 0xC2 lead byte followed by 0x80 to 0x9F would be a raw C1 control. Requiring at least 0xA0
    // still lets a no-break space through.
    if (c == 0xC2 && i + 1 < out.size()) {
      EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xA0) << i;
    }
  }
  std::vector<std::string_view> lines = internal::SplitLines(out);
  ASSERT_FALSE(lines.empty());
  lines.pop_back();  // after the last line feed
  // Every line of the frame must have the same display width as the first, so escaped cells are
  // padded by their shown width.
  for (std::string_view line : lines) EXPECT_EQ(DisplayWidth(line), DisplayWidth(lines[0])) << line;
}

TEST(ShownText, TableAndGridShowCellsAndNamesEscapedAndAligned) {
  const std::string name = "n\x1b[8m\tm";
  const std::string name_shown = "n\\x1b[8m m";
  {
    BoxedTable table({name, "v"});
    // AddRow takes strings and AddValues takes sql::Values, and the name is shown escaped. All
    // three paths are checked.
    ASSERT_TRUE(table.AddRow(std::vector<std::string>{"1", kHostile}));
    ASSERT_TRUE(table.AddValues(std::vector<sql::Value>{int64_t{2}, std::string("\xC2\x9B"
                                                                                "c\x1b"
                                                                                "d")}));
    std::ostringstream out;
    table.Render(out);
    SCOPED_TRACE(out.str());
    ExpectSafeAndAligned(out.str());
    EXPECT_NE(out.str().find(name_shown), std::string::npos);
    // Everything before the line feed sits on one framed line, and "y\xff" starts the next line of
    // the same cell.
    EXPECT_NE(out.str().find("| A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J x |"), std::string::npos);
    EXPECT_NE(out.str().find("| y\\xff"), std::string::npos);
    EXPECT_NE(out.str().find("| \\u009bc\\x1bd "), std::string::npos);
  }
  {
    std::ostringstream out;
    StreamingGrid grid(out, {{name}, {"v", std::nullopt}});
    ASSERT_TRUE(grid.AddRow({"1", kHostile}));
    // A cell made of controls alone must still appear in escaped form and keep the grid aligned.
    ASSERT_TRUE(grid.AddValues(std::vector<sql::Value>{int64_t{2}, std::string("\x1b[2J\x07")}));
    ASSERT_TRUE(grid.AddRow({"3",
                             "\xC2\x9B"
                             "31m"}));
    grid.Flush();
    SCOPED_TRACE(out.str());
    ExpectSafeAndAligned(out.str());
    EXPECT_NE(out.str().find(name_shown), std::string::npos);
    EXPECT_NE(out.str().find("| A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J x |"), std::string::npos);
    EXPECT_NE(out.str().find("| \\x1b[2J\\x07 "), std::string::npos);
    EXPECT_NE(out.str().find("| \\u009b31m "), std::string::npos);
  }
}

}  // namespace
}  // namespace cvql::render
