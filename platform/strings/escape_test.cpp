#include "platform/strings/escape.h"

#include <string>

#include <gtest/gtest.h>

namespace cvql::strings {
namespace {

TEST(Escape, NoByteATerminalActsOnPassesThrough) {
  struct Case {
    std::string in, shown, quoted;
  };
  const Case cases[] = {
      {"plain text", "plain text", "\"plain text\""},
      // Set the title, ring, clear the screen.
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J", "\"\\x1b]0;title\\x07\\x1b[2J\""},
      {"a\r\nb\tc", "a\\r\nb\\tc", "\"a\\r\\nb\\tc\""},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "\"nul\\x00del\\x7f\""},
      {"say \"hi\" C:\\dir", "say \"hi\" C:\\dir", "\"say \\\"hi\\\" C:\\\\dir\""},
      // C1 controls (CSI as U+009B), bytes that are no UTF-8, and UTF-8 kept.
      {"\xc2\x9b"
       "2J \xff\xc3 caf\xc3\xa9 \xe2\x82\xac",
       "\\u009b2J \\xff\\xc3 caf\xc3\xa9 \xe2\x82\xac", "\"\\u009b2J \\xff\\xc3 caf\xc3\xa9 \xe2\x82\xac\""},
      {"", "", "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeControls(c.in), c.shown);
    EXPECT_EQ(Quote(c.in), c.quoted);
    EXPECT_EQ(NeedsEscape(c.in), EscapeControls(c.in) != c.in);
    EXPECT_EQ(NeedsEscape(c.in, false), EscapeControls(c.in, false) != c.in);
  }
  EXPECT_EQ(EscapeControls("line one\nline two", false), "line one\\nline two");
}

}  // namespace
}  // namespace cvql::strings
