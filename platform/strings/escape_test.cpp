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
      // Direction controls that would show "exe.txt" as "txt.exe", each of
      // the nine; the marks U+200E, U+200F and Hebrew letters stay.
      {"exe\xe2\x80\xae"
       "txt.",
       "exe\\u202etxt.", "\"exe\\u202etxt.\""},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
       "\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069",
       "\"\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069\""},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd7\xa9\xd7\x9c\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\x8e\xe2\x80\x8f\xd7\xa9\xd7\x9c\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa",
       "\"\xe2\x80\x8e\xe2\x80\x8f\xd7\xa9\xd7\x9c\xe2\x80\xa9\xe2\x81\xa5\xe2\x81\xaa\""},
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
