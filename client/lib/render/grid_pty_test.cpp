// The streamed grid as a console shows it: the built cvql on a
// pseudo-terminal against the stand-in service, its output laid out on a
// screen of cells as a terminal that draws each code point (xterm, VTE)
// lays it out.
#include <unistd.h>
#include <utf8proc.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/pty.h"

namespace cvql::render {
namespace {

using namespace std::chrono_literals;
namespace corvane = fakeservice::corvane;

constexpr auto kWait = 10s;

// Cells of a screen: a character of width 2 takes a cell and the empty
// one after it; one of width 0 (a combining mark, a joiner) joins the
// cell before it. Escape sequences move nothing here.
class Screen {
 public:
  Screen(size_t rows, size_t cols) : cols_(cols), cells_(rows, std::vector<std::string>(cols, " ")) {}

  void Feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = SkipEscape(bytes, i);
        continue;
      }
      if (c < 0x20 || c == 0x7f) {
        if (c == '\r') col_ = 0;
        if (c == '\n') LineFeed();
        if (c == '\b' && col_ > 0) --col_;
        ++i;
        continue;
      }
      utf8proc_int32_t cp = 0;
      utf8proc_ssize_t n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + i),
                                            static_cast<utf8proc_ssize_t>(bytes.size() - i), &cp);
      const size_t len = n > 0 ? static_cast<size_t>(n) : 1;
      Put(std::string(bytes.substr(i, len)), n > 0 ? utf8proc_charwidth(cp) : 1);
      i += len;
    }
  }

  size_t Rows() const { return cells_.size(); }
  // The row's text without trailing blanks, and how many columns that takes.
  std::string Row(size_t r) const {
    std::string text;
    for (size_t c = 0; c < Width(r); ++c) text += cells_[r][c];
    return text;
  }
  size_t Width(size_t r) const {
    size_t w = cols_;
    while (w > 0 && cells_[r][w - 1] == " ") --w;
    return w;
  }
  std::string Text() const {
    std::string all;
    for (size_t r = 0; r < cells_.size(); ++r) all += Row(r) + "\n";
    return all;
  }

 private:
  void LineFeed() {
    if (row_ + 1 < cells_.size()) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(cols_, " ");
  }
  void Put(std::string ch, int width) {
    std::vector<std::string>& row = cells_[row_];
    if (width <= 0) {
      row[col_ > 0 ? col_ - 1 : 0] += ch;
      return;
    }
    const auto w = static_cast<size_t>(width);
    if (col_ + w > cols_) {
      col_ = 0;
      LineFeed();
    }
    std::vector<std::string>& at = cells_[row_];
    at[col_] = std::move(ch);
    if (w == 2) at[col_ + 1] = "";
    col_ += w;
  }
  // Gives the index just past the sequence that starts at `i`.
  static size_t SkipEscape(std::string_view b, size_t i) {
    if (i + 1 >= b.size()) return b.size();
    if (b[i + 1] == '[') {
      size_t j = i + 2;
      while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7e)) ++j;
      return std::min(j + 1, b.size());
    }
    if (b[i + 1] == ']') {
      size_t j = i + 2;
      while (j < b.size() && b[j] != '\x07' && !(b[j] == '\x1b' && j + 1 < b.size() && b[j + 1] == '\\')) ++j;
      return std::min(j + (j < b.size() && b[j] == '\x1b' ? 2 : 1), b.size());
    }
    return i + 2;
  }

  size_t cols_;
  std::vector<std::vector<std::string>> cells_;
  size_t row_ = 0, col_ = 0;
};

class GridPtyTest : public ::testing::Test {
 protected:
  static ::testing::AssertionResult Ok(const Status& s) {
    if (s) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << s.error().message();
  }

  void SetUp() override {
    state_ = std::make_shared<corvane::State>();
    corvane::InstallCorvaneRoutes(server_, state_);
    corvane::InstallStartupStatements(*state_, corvane::DemoOrganizations());
    ASSERT_TRUE(server_.Start());
    home_ = std::filesystem::temp_directory_path() / ("cvql-grid-pty-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  fakeservice::Server server_;
  std::shared_ptr<corvane::State> state_;
  std::filesystem::path home_;
};

// Cells that wrap at their column's width right at a flag, a skin tone, a
// ZWJ sequence, an accent or a Thai mark: each stays whole on one line of
// the screen, and every line of the grid ends at the same column.
TEST_F(GridPtyTest, WrappedCellsKeepEachCharacterWholeOnOneLine) {
  const std::vector<std::string> characters = {
      "\U0001F1EB\U0001F1F7",                        // flag of France
      "\U0001F44D\U0001F3FD",                        // thumbs up, medium skin tone
      "\U0001F468\u200D\U0001F469\u200D\U0001F467",  // family: man, woman, girl
      "e\u0301",                                     // e and a combining acute
      "\u0E01\u0E48",                                // Thai ko kai with mai ek
  };
  // The text column is 8 wide (its first row): each character comes just
  // where the line is full.
  const std::vector<std::string> cells = {"abcdefg" + characters[0], "abcdef" + characters[1],
                                          "abc" + characters[2] + "x", "abcdefg" + characters[3] + "xy",
                                          "abcdefg" + characters[4] + "z"};
  corvane::StreamScript stream{
      .frames = {corvane::MetadataFrame({{"id", false, "BIGINT"}, {"text", true, "VARCHAR"}}),
                 corvane::DataFrame({"1", "abcdefgh"})}};
  for (size_t i = 0; i < cells.size(); ++i) {
    stream.frames.push_back(corvane::DataFrame({std::to_string(i + 2), cells[i]}));
  }
  state_->SetStream("clusters", stream);
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                           server_.BaseUrl() + "/stream/clusters"};
  state_->SetStatement("print clusters;", {corvane::Answer::Rows(rs)});

  constexpr unsigned short kRows = 60, kCols = 100;
  auto term = pty::Terminal::Start(
      {.argv = {CVQL_BINARY, "--server", server_.BaseUrl() + "/v2", "--api-token", "tok"},
       .env = std::vector<std::string>{"HOME=" + home_.string(), "CV_HOME=" + home_.string(), "TERM=xterm",
                                       "LANG=C.UTF-8", "PATH=/usr/bin:/bin"},
       .rows = kRows,
       .cols = kCols});
  ASSERT_TRUE(term) << term.error().message();
  pty::Terminal& t = **term;
  ASSERT_TRUE(Ok(t.Expect("# ", kWait)));
  const size_t before = t.Mark();
  ASSERT_TRUE(t.SendLine("print clusters;"));
  ASSERT_TRUE(Ok(t.Expect("|    | z        |\r\n", kWait)));
  const size_t rows_end = t.Mark();
  // The stream holds: Ctrl+C ends it, the grid gets its bottom line.
  ASSERT_TRUE(Ok(t.Press(pty::Key::kCtrlC)));
  ASSERT_TRUE(Ok(t.Expect("+----+----------+\r\n", kWait)));
  ASSERT_TRUE(Ok(t.Expect("# ", kWait)));

  Screen screen(kRows, kCols);
  screen.Feed(t.Output().substr(before, rows_end - before));
  const std::string shown = screen.Text();
  std::vector<size_t> grid_rows;
  for (size_t r = 0; r < screen.Rows(); ++r) {
    const std::string row = screen.Row(r);
    if (row.starts_with("|") || row.starts_with("+")) grid_rows.push_back(r);
  }
  // Top, header, "=" line, the first row, then each wrapped row in two
  // lines with the line before it.
  ASSERT_EQ(grid_rows.size(), 4 + 3 * cells.size()) << shown;
  for (size_t r : grid_rows) EXPECT_EQ(screen.Width(r), 17u) << "row " << r << ":\n" << shown;
  for (const std::string& ch : characters) {
    bool whole = false;
    for (size_t r : grid_rows) whole = whole || screen.Row(r).find(ch) != std::string::npos;
    EXPECT_TRUE(whole) << testing::PrintToString(ch) << " is not whole on one line:\n" << shown;
  }
  ASSERT_TRUE(t.SendLine("quit;"));
  EXPECT_TRUE(t.WaitExit(kWait));
}

}  // namespace
}  // namespace cvql::render
