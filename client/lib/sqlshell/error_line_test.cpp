/*
 * Checks that error lines are readable and never empty, and that the not-run line keeps a dropped
 * statement on one line with every control character escaped.
 */
#include "client/lib/sqlshell/error_line.h"

#include <gtest/gtest.h>

#include "driver/errors.h"

namespace cvql::sqlshell {
namespace {

// The UTF-8 bytes of U+FFFD, which stands in for invalid input bytes.
constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(ErrorLine, ReadableAndNeverEmpty) {
  struct Case {
    const char* name;
    Error err;
    std::string want;
  };
  // The SQL state is named only when the message is blank; a wrapped error whose message and state
  // are both empty falls through to the generic text.
  const Case cases[] = {
      {"message kept", Error("syntax error at or near \"selec\""), "syntax error at or near \"selec\""},
      {"invalid bytes replaced", driver::SQLError("42601", "bad \xFF name"),
       std::string("bad ") + kFffd + " name"},
      {"no message, SQL state", driver::SQLError("42601", ""),
       "statement failed with SQL state 42601 and no message"},
      {"white space only", driver::SQLError("XX000", " \n"),
       "statement failed with SQL state XX000 and no message"},
      {"no message at all", Error(""), "error without a message"},
      {"wrapped message-less error", Error("", driver::SQLError("", "")), "error without a message"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorLine(c.err), c.want) << c.name;
}

TEST(NotRunLine, OneLineWithoutControls) {
  struct Case {
    const char* name;
    std::string dropped;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "SELECT 2;", R"(not run: "SELECT 2;" (one statement per line))"},
      {"quotes and backslashes", R"(select "a\b";)",
       R"(not run: "select \"a\\b\";" (one statement per line))"},
      {"line breaks and tabs", "-- c\n\tselect 2;\r",
       R"(not run: "-- c\n\tselect 2;\r" (one statement per line))"},
      {"terminal sequences", "select '\x1b]0;t\x07\x1b[2J' \x7f;",
       R"(not run: "select '\x1b]0;t\x07\x1b[2J' \x7f;" (one statement per line))"},
      {"C1 controls",
       "select '\xc2\x9b"
       "2J\xc2\x85';",
       R"(not run: "select '\u009b2J\u0085';" (one statement per line))"},
      {"printable non-ASCII kept", "select '\xc2\xa0\xc3\xa9';",
       "not run: \"select '\xc2\xa0\xc3\xa9';\" (one statement per line)"},
      {"invalid bytes replaced", "select '\xff';",
       std::string("not run: \"select '") + kFffd + "';\" (one statement per line)"},
  };
  for (const auto& c : cases) EXPECT_EQ(NotRunLine(c.dropped), c.want) << c.name;
}

}  // namespace
}  // namespace cvql::sqlshell
