#include "client/lib/lineedit/history_file.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/file/file.h"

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
      {"leading and lone line feeds", {"\nselect 1;", "\n", "x\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHistory(FormatHistory(c.entries)), c.entries) << c.name;
  }
  // A line that reads as a time mark, with blanks after it or not, comes
  // back as it was, in either form, and splits no entry.
  const std::vector<std::string> marks = {"#12", "say hi", "#3  ", "SELECT '\n#12\n#4 \n  ';", "#7"};
  EXPECT_EQ(ParseHistory(FormatHistory(marks)), marks);
  EXPECT_EQ(ParseHistory(FormatHistory({"#12", "#3 "})), (std::vector<std::string>{"#12", "#3 "}));
  // A file written before blanks were counted reads its marked lines back
  // without the blank.
  EXPECT_EQ(ParseHistory("#1\nSELECT '\n#12 \n';\n"), (std::vector<std::string>{"SELECT '\n#12\n';"}));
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

class HistoryFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("cvql-history-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(dir_);
  }
  std::string Path() const { return (dir_ / "history").string(); }
  void Put(const std::string& body) const { std::ofstream(Path(), std::ios::binary) << body; }
  std::string Body() const {
    std::ifstream in(Path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path dir_;
};

// 1,000 entries of 17 KB, as a shell saves them: past the read limit.
std::vector<std::string> BigEntries(char tag, bool several_lines) {
  std::vector<std::string> entries;
  for (int i = 0; i < 1000; ++i) {
    std::string e = "SELECT '" + std::to_string(i) + std::string(17000, tag) + "';";
    if (several_lines) e.insert(8, "\n");
    entries.push_back(e);
  }
  return entries;
}

TEST_F(HistoryFileTest, PastTheLimitTheNewestWholeEntriesAreRead) {
  for (bool several_lines : {false, true}) {
    SCOPED_TRACE(several_lines ? "entries of several lines" : "one entry a line");
    const std::vector<std::string> all = BigEntries('x', several_lines);
    const std::string body = FormatHistory(all);
    ASSERT_GT(body.size(), file::kHistoryLimit);
    Put(body);

    LoadedHistory loaded = LoadHistoryFile(Path());
    EXPECT_FALSE(loaded.left_alone);
    ASSERT_FALSE(loaded.entries.empty());
    // The newest, whole, in order, and as many as fit the limit.
    const size_t n = loaded.entries.size();
    EXPECT_GE(n, 980u);
    EXPECT_LT(n, 1000u);
    EXPECT_EQ(loaded.entries, std::vector<std::string>(all.end() - static_cast<long>(n), all.end()));
    EXPECT_EQ(Body(), body);  // reading changes nothing

    // Written back: under the limit, so that the next start reads all of it.
    std::vector<std::string> more = loaded.entries;
    more.insert(more.end(), 5, std::string(17000, 'y'));
    ASSERT_TRUE(WriteHistoryFile(Path(), more));
    EXPECT_LE(Body().size(), file::kHistoryLimit);
    LoadedHistory again = LoadHistoryFile(Path());
    ASSERT_GT(again.entries.size(), 5u);
    EXPECT_EQ(again.entries,
              std::vector<std::string>(more.end() - static_cast<long>(again.entries.size()), more.end()));
  }
}

TEST_F(HistoryFileTest, AFileThatGivesNothingIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void(HistoryFileTest&)> make;
    bool left_alone;
  };
  const Case cases[] = {
      {"missing", [](HistoryFileTest&) {}, false},
      {"empty", [](HistoryFileTest& t) { t.Put(""); }, false},
      {"past the limit in one entry",
       [](HistoryFileTest& t) { t.Put("SELECT 'old';\n" + std::string(file::kHistoryLimit + 10, 'x')); },
       true},
      {"past the limit in NULs",
       [](HistoryFileTest& t) {
         t.Put("SELECT 'old';\n");
         std::filesystem::resize_file(t.Path(), file::kHistoryLimit + 10);
       },
       true},
      {"not readable",
       [](HistoryFileTest& t) {
         t.Put("SELECT 'old';\n");
         std::filesystem::permissions(t.Path(), std::filesystem::perms::owner_write);
       },
       geteuid() != 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path());
    c.make(*this);
    LoadedHistory loaded = LoadHistoryFile(Path());
    EXPECT_EQ(loaded.left_alone.has_value(), c.left_alone);
    if (c.left_alone) {
      EXPECT_TRUE(loaded.entries.empty());
    }
  }
}

TEST_F(HistoryFileTest, WriterKeepsTheNewestEntriesThatFit) {
  const std::string huge(file::kHistoryLimit, 'h');
  // An entry larger than the limit alone is left out, the others kept.
  ASSERT_TRUE(WriteHistoryFile(Path(), {"a;", huge, "b;"}));
  EXPECT_EQ(Body(), "a;\nb;\n");
  // Entries that do not all fit: the oldest go.
  const std::string half(file::kHistoryLimit / 2, 'q');
  ASSERT_TRUE(WriteHistoryFile(Path(), {"old;", half, half.substr(1), "new;"}));
  EXPECT_EQ(LoadHistoryFile(Path()).entries, (std::vector<std::string>{half.substr(1), "new;"}));
}

}  // namespace
}  // namespace cvql::lineedit
