#include "client/lib/lineedit/history_file.h"

#include <gtest/gtest.h>

namespace cvql::lineedit {
namespace {

TEST(HistoryFile, EntriesReadBackAsWritten) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"none", {}},
      {"single lines", {"select 1;", "select   2 ;"}},
      {"several lines", {"select 1;", "SELECT 2 -- note\nFROM t;", "select 'a\nb';"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHistory(FormatHistory(c.entries)), c.entries) << c.name;
  }
}

TEST(HistoryFile, Forms) {
  // Without line feeds in any entry the file stays one entry a line.
  EXPECT_EQ(FormatHistory({"select 1;", "select 2;"}), "select 1;\nselect 2;\n");

  std::string marked = FormatHistory({"a;", "b\nc;"});
  ASSERT_TRUE(marked.starts_with("#"));
  std::string mark = marked.substr(0, marked.find('\n') + 1);
  EXPECT_EQ(marked, mark + "a;\n" + mark + "b\nc;\n");

  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one a line, empty lines skipped", "a;\n\nb;\n", {"a;", "b;"}},
      {"no final line feed", "a;\nb;", {"a;", "b;"}},
      {"lines before the first mark are entries", "a;\n#1700000000\nb\nc;\n", {"a;", "b\nc;"}},
      {"empty marked entries dropped", "#1\n#2\nx;\n", {"x;"}},
      {"a hash without digits is text", "#x\n#\n", {"#x", "#"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHistory(c.body), c.want) << c.name;
}

}  // namespace
}  // namespace cvql::lineedit
