// The shell end to end: the built cvql on a pseudo-terminal against the
// stand-in service on loopback.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <thread>
#include <nlohmann/json.hpp>
#include "client/lib/devicelogin/token_store.h"
#include "platform/config/store.h"
#include "testing/fakeservice/corvane/agent_api.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/corvane/identity.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/pty.h"

namespace cvql::sqlshell {
namespace {

using namespace std::chrono_literals;
namespace corvane = fakeservice::corvane;
using pty::Key;

constexpr auto kWait = 10s;
constexpr const char* kOrgMessages = "select messages from corvane.sys.\"organizations\";";

// What a terminal without reflow (xterm) shows for the bytes it is sent:
// the cursor movements, erasures and insertions a line editor uses, and
// auto-wrap at the last column. A resize keeps the rows as they are.
class Screen {
 public:
  Screen(size_t rows, size_t cols) : cols_(cols), cells_(rows, std::string(cols, ' ')) {}

  void Resize(size_t rows, size_t cols) {
    cols_ = cols;
    cells_.resize(rows, std::string(cols, ' '));
    for (auto& row : cells_) row.resize(cols, ' ');
    row_ = std::min(row_, rows - 1);
    col_ = std::min(col_, cols - 1);
    wrap_ = false;
  }

  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b') {
        i = Escape(bytes, i);
      } else if (c == '\r') {
        col_ = 0, wrap_ = false;
      } else if (c == '\n') {
        LineFeed();
      } else if (c == '\b') {
        if (col_ > 0) --col_;
        wrap_ = false;
      } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
        Put(c);
      }
    }
  }

  // The row without trailing blanks.
  std::string Row(size_t r) const {
    std::string row = cells_[r];
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
  }
  std::string Text() const {
    std::string all;
    for (size_t r = 0; r < cells_.size(); ++r) all += Row(r) + "\n";
    return all;
  }

 private:
  void LineFeed() {
    wrap_ = false;
    if (row_ + 1 < cells_.size()) {
      ++row_;
      return;
    }
    cells_.erase(cells_.begin());
    cells_.emplace_back(cols_, ' ');
  }
  void Put(char c) {
    if (wrap_) {
      col_ = 0;
      LineFeed();
    }
    std::string& row = cells_[row_];
    if (insert_) {
      row.insert(col_, 1, c);
      row.resize(cols_);
    } else {
      row[col_] = c;
    }
    if (col_ + 1 < cols_) {
      ++col_;
    } else {
      wrap_ = true;
    }
  }
  // Handles the sequence starting at `i`; gives the index of its last byte.
  size_t Escape(std::string_view b, size_t i) {
    if (i + 1 >= b.size()) return i;
    if (b[i + 1] != '[') return i + 1;  // ESC = , ESC > and the like
    size_t j = i + 2;
    bool private_mode = j < b.size() && b[j] == '?';
    if (private_mode) ++j;
    std::vector<size_t> args;
    size_t value = 0;
    bool have = false;
    for (; j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';'); ++j) {
      if (b[j] == ';') {
        args.push_back(have ? value : 0);
        value = 0, have = false;
      } else {
        value = value * 10 + static_cast<size_t>(b[j] - '0'), have = true;
      }
    }
    if (have) args.push_back(value);
    if (j >= b.size()) return j;
    const size_t n = args.empty() || args[0] == 0 ? 1 : args[0];
    std::string& row = cells_[row_];
    wrap_ = false;
    switch (b[j]) {
      case 'A': row_ -= std::min(row_, n); break;
      case 'B': row_ = std::min(row_ + n, cells_.size() - 1); break;
      case 'C': col_ = std::min(col_ + n, cols_ - 1); break;
      case 'D': col_ -= std::min(col_, n); break;
      case 'G': col_ = std::min(n - 1, cols_ - 1); break;
      case 'H':
        row_ = std::min((args.empty() || args[0] == 0 ? 1 : args[0]) - 1, cells_.size() - 1);
        col_ = std::min((args.size() < 2 || args[1] == 0 ? 1 : args[1]) - 1, cols_ - 1);
        break;
      case 'K':
        if (args.empty() || args[0] == 0) row.replace(col_, cols_ - col_, cols_ - col_, ' ');
        if (!args.empty() && args[0] == 1) row.replace(0, col_ + 1, col_ + 1, ' ');
        if (!args.empty() && args[0] == 2) row.assign(cols_, ' ');
        break;
      case 'J':
        row.replace(col_, cols_ - col_, cols_ - col_, ' ');
        for (size_t r = row_ + 1; r < cells_.size(); ++r) cells_[r].assign(cols_, ' ');
        break;
      case 'P':
        row.erase(col_, std::min(n, cols_ - col_));
        row.resize(cols_, ' ');
        break;
      case '@':
        row.insert(col_, std::min(n, cols_ - col_), ' ');
        row.resize(cols_);
        break;
      case 'X': row.replace(col_, std::min(n, cols_ - col_), std::min(n, cols_ - col_), ' '); break;
      case 'h':
      case 'l':
        if (!private_mode && !args.empty() && args[0] == 4) insert_ = b[j] == 'h';
        break;
      default: break;  // colours and modes do not move the text
    }
    return j;
  }

  size_t cols_;
  std::vector<std::string> cells_;
  size_t row_ = 0, col_ = 0;
  bool wrap_ = false;    // a character was written in the last column
  bool insert_ = false;  // insert mode (ESC [ 4 h)
};

class ShellPtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = std::make_shared<corvane::State>();
    corvane::InstallCorvaneRoutes(server_, state_);
    agent_ = std::make_shared<corvane::AgentState>();
    corvane::InstallAgentRoutes(server_, agent_);
    orgs_ = corvane::DemoOrganizations();
    corvane::InstallStartupStatements(*state_, orgs_);
    state_->SetStatement(kOrgMessages, {Rows({{"messages", "VARCHAR"}},
                                             {{R"(["Welcome to acme", "Maintenance on Sunday"])"}})});
    ASSERT_TRUE(server_.Start());
    home_ = std::filesystem::temp_directory_path() /
            ("cvql-shell-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  static corvane::Answer Rows(const std::vector<std::pair<std::string, std::string>>& columns,
                              const std::vector<corvane::Row>& rows,
                              std::optional<corvane::ResultSetContext> context = std::nullopt) {
    return corvane::Answer::Rows(corvane::MakeResultSet(columns, rows, context));
  }

  std::string Server() const { return server_.BaseUrl() + "/v2"; }

  std::unique_ptr<pty::Terminal> Start(std::vector<std::string> extra = {}, unsigned short cols = 200,
                                       std::vector<std::string> more_env = {}) {
    std::vector<std::string> argv = {CVQL_BINARY, "--server", Server(), "--api-token", "tok"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "CV_HOME=" + home_.string(), "TERM=xterm",
                                    "PATH=/usr/bin:/bin"};
    env.insert(env.end(), more_env.begin(), more_env.end());
    auto term = pty::Terminal::Start({.argv = argv, .env = env, .cols = cols});
    EXPECT_TRUE(term) << (term ? "" : term.error().message());
    return term ? std::move(*term) : nullptr;
  }

  // Submitted statement texts, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> texts;
    for (const auto& s : state_->Submissions()) texts.push_back(s.request.Statement);
    return texts;
  }
  bool WasSent(const std::string& text) const {
    for (const auto& s : Sent()) {
      if (s == text) return true;
    }
    return false;
  }

  long Count(const std::string& text) const {
    auto sent = Sent();
    return std::count(sent.begin(), sent.end(), text);
  }

  // The console echoes Ctrl+C as "^C" where the cursor stands: what the
  // shell prints next starts on a line of its own.
  static void EachCtrlCEndsItsLine(const std::string& output) {
    const std::string shown = pty::StripAnsi(output);
    int echoed = 0;
    for (size_t at = shown.find("^C"); at != std::string::npos; at = shown.find("^C", at + 2)) {
      ++echoed;
      EXPECT_EQ(shown.substr(at, 4), "^C\r\n") << shown.substr(at > 40 ? at - 40 : 0, 80);
    }
    EXPECT_GT(echoed, 0) << shown;
  }

  static void Ok(const Status& s) { ASSERT_TRUE(s) << s.error().message(); }

  // Waits until the screen, as a terminal draws all the output, shows
  // `text` within one row.
  static Status ShowsOnScreen(const pty::Terminal& t, std::string_view text) {
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (true) {
      Screen screen(24, 200);
      screen.Feed(t.Output());
      if (screen.Text().find(text) != std::string::npos) return {};
      if (std::chrono::steady_clock::now() >= until) {
        return Unexpected(Error("not on the screen: " + std::string(text) + "\n" + screen.Text()));
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // After whatever came before, a Tab still completes, a statement still
  // runs and quit still ends the shell with 0.
  static void CompletesRunsAndQuits(pty::Terminal& t) {
    Ok(t.Send("LIST DATAB"));
    Ok(t.Press(Key::kTab));
    Ok(t.Expect("LIST DATABASES", kWait));
    Ok(t.SendLine(";"));
    Ok(t.Expect("| LIST DATABASES", kWait));
    Ok(t.SendLine("quit;"));
    auto status = t.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }

  fakeservice::Server server_;
  std::shared_ptr<corvane::State> state_;
  std::shared_ptr<corvane::AgentState> agent_;
  std::vector<corvane::Organization> orgs_;
  std::filesystem::path home_;
};

TEST_F(ShellPtyTest, BannerMessagesPromptTablesAndQuit) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("cvcli - (server " + Server() + ")", kWait));
  Ok(t->Expect("Welcome to acme\r\nMaintenance on Sunday\r\n\r\n", kWait));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));

  state_->SetStatement("select *\nfrom t;", {Rows({{"id", "BIGINT"}, {"userName", "VARCHAR"}},
                                                  {{"1", "ann"}, {"22", std::nullopt}})});
  Ok(t->SendLine("select *"));
  Ok(t->Expect("> ", kWait));
  Ok(t->SendLine("  from t;  select 2;"));
  Ok(
      t->Expect("+----+-----------+\r\n"
                "| id | user Name |\r\n"
                "+----+-----------+\r\n"
                "|  1 | ann       |\r\n"
                "+----+-----------+\r\n"
                "| 22 | <null>    |\r\n"
                "+----+-----------+",
                kWait));
  EXPECT_TRUE(WasSent("select *\nfrom t;"));
  EXPECT_FALSE(WasSent("select 2;"));

  // A statement that switches the database changes the prompt.
  corvane::ResultSetContext in_db{
      .DatabaseName = "sales", .OrganizationID = orgs_[0].id, .SchemaName = "public", .StoreName = "kafka1"};
  state_->SetStatement("use database sales;", {Rows({}, {}, in_db)});
  Ok(t->SendLine("use database sales;"));
  Ok(t->Expect("sales.public/kafka1# ", kWait));

  // Errors are printed and the shell goes on.
  auto failing = corvane::MakeResultSet({}, {});
  failing.SqlState = "42601";
  failing.Message = "syntax error at or near \"selec\"";
  state_->SetStatement("selec 1;", {corvane::Answer::Rows(failing)});
  Ok(t->SendLine("selec 1;"));
  Ok(t->Expect("syntax error at or near \"selec\"", kWait));
  Ok(t->Expect("sales.public/kafka1# ", kWait));

  // "/" lines are complete at once; only "/agent" enters agent mode.
  Ok(t->SendLine("/agents"));
  Ok(t->Expect("| /agents   |", kWait));
  EXPECT_TRUE(WasSent("/agents"));
  // "/agent" visits agent mode on the same console; "/sql" comes back.
  Ok(t->SendLine("/agent"));
  Ok(t->Expect("Agent session started (session: sess-1)", kWait));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("/sql"));
  Ok(t->Expect("sales.public/kafka1# ", kWait));
  EXPECT_EQ(agent_->Count("stop"), 1);

  // Quit words end the shell only as the whole statement.
  Ok(t->SendLine("select * from exit;"));
  Ok(t->Expect("| select * from exit; |", kWait));
  EXPECT_TRUE(WasSent("select * from exit;"));
  Ok(t->SendLine("  QUIT ;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(WasSent("QUIT ;"));
}

// A paste is text: a Tab or a key's byte inside it runs no binding. A
// pasted block shows once and runs line by line, each statement in order
// and into the history; the text after its last line break waits for
// Enter. Ctrl+C drops what is left of it.
TEST_F(ShellPtyTest, PastedTextIsSentAsPasted) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  const size_t before = Sent().size();
  Ok(t->Send("\x1b[200~SELECT 'a\tb';\x1b[201~\r"));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Send("\x1b[200~LIST \tDATABASES;\x1b[201~\r"));
  Ok(t->Expect(kPrompt, kWait));
  const size_t block_at = t->Mark();
  Ok(t->Send("\x1b[200~SELECT 1;\nSELECT\n\t2;\r\nSELECT '\x12';\rSELECT 3; SELECT 4;\nSELECT 5;\x1b[201~"));
  // The block shows once as pasted, a control character as "^R", and
  // then what its statements print: no prompt for each line.
  Ok(t->Expect("SELECT 1;\r\nSELECT\r\n\t2;\r\nSELECT '^R';\r\nSELECT 3; SELECT 4;\r\n+-", kWait));
  Ok(t->Expect("not run: \"SELECT 4;\"", kWait));
  Ok(t->Expect(std::string(kPrompt) + "SELECT 5;", kWait));
  EXPECT_EQ(pty::StripAnsi(t->Output().substr(block_at)).find("> "), std::string::npos);
  EXPECT_EQ(t->Output().find("reverse-i-search"), std::string::npos);
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("| SELECT 5; |", kWait));
  Ok(t->Expect(kPrompt, kWait));

  // Ctrl+C while the paste still comes drops what came of it.
  Ok(t->Send("\x1b[200~SELECT 'cut';\nSELECT 'cut"));
  std::this_thread::sleep_for(100ms);  // taken in by the shell, its end still to come
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Send("';\n\x1b[201~"));  // the rest of the paste, which goes too
  Ok(t->SendLine("SELECT 'typed';"));
  Ok(t->Expect("| SELECT 'typed'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));

  // Ctrl+C while a pasted statement runs drops the lines pasted after it.
  const std::string id = "0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f72";
  state_->SetStatement("select slow;", {corvane::Answer::Running(id)});
  state_->SetPage(id, 0, {corvane::Answer::Running(id)});
  Ok(t->Send("\x1b[200~select slow;\nselect after;\n\x1b[201~"));
  ASSERT_TRUE(server_.WaitForRequest(
      [](const fakeservice::Request& r) { return r.path.find("/statements/") != std::string::npos; }, kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("context canceled", kWait));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));

  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  const std::vector<std::string> want = {"SELECT 'a\tb';", "LIST \tDATABASES;", "SELECT 1;",
                                         "SELECT\n2;",     "SELECT '\x12';",    "SELECT 3;",
                                         "SELECT 5;",      "SELECT 'typed';",   "select slow;"};
  EXPECT_EQ(sent, want);
  std::ifstream in(home_ / ".cvql_history");
  std::stringstream body;
  body << in.rdbuf();
  size_t at = 0;
  for (const auto& entry : want) {
    at = body.str().find("\n" + entry + "\n", at);
    EXPECT_NE(at, std::string::npos) << entry << " in " << body.str();
  }
}

// Ctrl+C while a paste comes cuts the whole paste: what the terminal still
// sends of it, up to its end mark, is dropped (also when the mark comes in
// two reads), and the keys after the mark are typed. A terminal that never
// sends the mark holds typing only until a pause. An end mark outside any
// paste inserts nothing.
TEST_F(ShellPtyTest, ACtrlCInAPasteDropsWhatIsLeftOfIt) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  const size_t before = Sent().size();
  Ok(t->Send("\x1b[200~SELECT 'cut';\nSELECT 'cut"));
  std::this_thread::sleep_for(100ms);  // taken in by the shell, its end still to come
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Send("';\nSELECT 'rest';\n\x1b[20"));
  std::this_thread::sleep_for(50ms);  // read apart from the end of the mark
  Ok(t->Send("1~SELECT 'typed-next';\r"));
  Ok(t->Expect("| SELECT 'typed-next'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));

  Ok(t->Send("\x1b[200~SELECT 'never ends"));
  std::this_thread::sleep_for(100ms);
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect(kPrompt, kWait));
  std::this_thread::sleep_for(1500ms);  // well past the pause that ends the dropping
  Ok(t->SendLine("SELECT 'after a pause';"));
  Ok(t->Expect("| SELECT 'after a pause'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));

  Ok(t->SendLine("SELECT 'x\x1b[201~y';"));
  Ok(t->Expect("| SELECT 'xy'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent,
            (std::vector<std::string>{"SELECT 'typed-next';", "SELECT 'after a pause';", "SELECT 'xy';"}));
}

// With vi editing, a paste in command mode is text as in insert mode, and
// an end mark alone does nothing there either.
TEST_F(ShellPtyTest, APasteInViCommandModeIsText) {
  std::ofstream(home_ / ".inputrc")
      << "set editing-mode vi\nset show-mode-in-prompt on\nset keyseq-timeout 50\n";
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(std::string("(ins)") + kPrompt, kWait));
  const size_t before = Sent().size();
  Ok(t->Press(Key::kEscape));
  Ok(t->Expect("cmd", kWait));  // "(ins)" in the prompt redrawn as "(cmd)"
  Ok(t->Send("\x1b[200~SELECT 'one';\nSELECT 'two';\n\x1b[201~"));
  Ok(t->Expect("| SELECT 'two'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));

  Ok(t->Send("SELECT 'x"));
  Ok(t->Press(Key::kEscape));
  Ok(t->Expect("cmd", kWait));  // "(ins)" in the prompt redrawn as "(cmd)"
  Ok(t->Send("\x1b[201~"));
  Ok(t->Send("Ay';\r"));
  Ok(t->Expect("| SELECT 'xy'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent, (std::vector<std::string>{"SELECT 'one';", "SELECT 'two';", "SELECT 'xy';"}));
}

// A pasted block shows its C1 and direction controls escaped, as the rest
// of the console shows them, and a C0 control as "^X": in the lines shown
// with the block and in the line left to edit. The statements go as pasted.
TEST_F(ShellPtyTest, APastedBlockShowsItsControlsEscaped) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  const size_t before = Sent().size();
  const size_t block_at = t->Mark();
  Ok(
      t->Send("\x1b[200~SELECT 'c1\xc2\x9b"
              "2J-\xe2\x80\xae"
              "ab';\nSELECT '\x12\xe2\x81\xa6';\n"
              "SELECT 'x\xc2\x85y\x1b[201~"));
  Ok(t->Expect("SELECT 'c1\\u009b2J-\\u202eab';\r\nSELECT '^R\\u2066';\r\n", kWait));
  Ok(t->Expect(std::string(kPrompt) + "SELECT 'x\\u0085y", kWait));
  Ok(t->Press(Key::kLeft));  // onto the "y", past the escaped control
  Ok(t->Send("z"));
  Ok(t->Expect("zy", kWait));
  std::this_thread::sleep_for(100ms);  // let the echo settle
  Screen screen(24, 200);
  screen.Feed(t->Output().substr(block_at));
  EXPECT_NE(screen.Text().find(std::string(kPrompt) + "SELECT 'x\\u0085zy\n"), std::string::npos)
      << screen.Text();
  const size_t resized_at = t->Mark();
  Ok(t->Resize(24, 150));  // the line laid out again as it is shown
  Ok(t->WaitForSince(resized_at, "zy", kWait));
  Ok(t->Press(Key::kEnd));
  Ok(t->SendLine("';"));
  Ok(t->Expect(kPrompt, kWait));
  const std::string shown = t->Output().substr(block_at);
  for (const char* raw : {"\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6", "\xc2\x85"}) {
    EXPECT_EQ(shown.find(raw), std::string::npos) << pty::StripAnsi(shown);
  }
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent, (std::vector<std::string>{"SELECT 'c1\xc2\x9b"
                                            "2J-\xe2\x80\xae"
                                            "ab';",
                                            "SELECT '\x12\xe2\x81\xa6';", "SELECT 'x\xc2\x85zy';"}));
}

// In agent mode a pasted block of lines is one message, and it comes back
// whole from the history of the next run.
TEST_F(ShellPtyTest, APastedAgentMessageIsOneMessageAndComesBackWhole) {
  const std::string idle = R"({"type":"session.status","properties":{"status":{"type":"idle"}}})";
  for (int i = 0; i < 2; ++i) agent_->QueueEvents({.chunks = {corvane::AgentEvent(idle)}});
  // One run: into agent mode, the keys, back and out.
  auto visit = [this](const std::string& keys) {
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("/agent"));
    Ok(t->Expect("agent> ", kWait));
    Ok(t->Send(keys));
    Ok(t->Expect("agent> ", kWait));
    Ok(t->SendLine("/sql"));
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("quit;"));
    ASSERT_TRUE(t->WaitExit(kWait));
  };
  const std::string message = "first line\n\tsecond line";
  visit("\x1b[200~" + message + "\n\x1b[201~");
  EXPECT_EQ(agent_->Messages(), std::vector<std::string>{message});
  visit(std::string(pty::KeyBytes(Key::kUp)) + "\r");
  EXPECT_EQ(agent_->Messages(), (std::vector<std::string>{message, message}));
}

// Ctrl+C during an agent's answer: the outcome and the next prompt come at
// once, while the service holds back its answer to the abort; leaving agent
// mode stops the session beside it and waits for both.
TEST_F(ShellPtyTest, CtrlCDuringAnAgentAnswerGivesThePromptBackBeforeTheAbortIsAnswered) {
  agent_->Hold("abort");
  agent_->QueueEvents(
      {.chunks = {corvane::AgentEvent(
           R"({"type":"message.part.delta","properties":{"partID":"p","field":"text","delta":"thinking"}})")},
       .hold = true});
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("/agent"));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("a long question"));
  Ok(t->Expect("thinking", kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("  [aborting...]", kWait));
  Ok(t->Expect("context canceled", kWait));
  Ok(t->Expect("agent> ", kWait));
  // Still unanswered, and still awaited.
  EXPECT_TRUE(agent_->WaitForHeld("abort", kWait));

  Ok(t->SendLine("/sql"));
  std::jthread release([this] {
    for (int i = 0; i < 2000 && agent_->Count("stop") == 0; ++i) std::this_thread::sleep_for(5ms);
    agent_->Release("abort");
  });
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  release.join();
  const std::vector<std::string> calls = agent_->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"abort", "stop", "abort answered"}));
  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// Ctrl+C while the service does not answer the start of agent mode gives
// the SQL prompt back, and the press is not left over for the next visit.
TEST_F(ShellPtyTest, CtrlCWhileAgentModeStartsGivesTheSqlPromptBack) {
  agent_->Hold("start");
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("/agent"));
  EXPECT_TRUE(agent_->WaitForHeld("start", kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("^C", kWait));
  Ok(t->Expect("\nfailed to start agent session: ", kWait));  // on a line of its own
  Ok(t->Expect("context canceled\r\n", kWait));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  agent_->Release("start");
  const size_t visit = t->Mark();
  Ok(t->SendLine("/agent"));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("/sql"));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  const std::string output = t->Output();
  EXPECT_EQ(output.find("(press Ctrl+C again", visit), std::string::npos) << output.substr(visit);
  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellPtyTest, ApplicationBlockGathersUntilItsEnd) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("begin application app1;"));
  Ok(t->Expect("> ", kWait));
  Ok(t->SendLine("insert into a select * from b;"));
  Ok(t->Expect("> ", kWait));
  Ok(t->SendLine("end application;"));
  Ok(t->Expect("statement", kWait));
  EXPECT_TRUE(WasSent("begin application app1;\ninsert into a select * from b;\nend application;"));
  // Keys typed while a statement runs reach the console, not the editor:
  // wait for the prompt.
  Ok(t->Expect("# ", kWait));
  Ok(t->Press(Key::kCtrlD));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellPtyTest, StatementsAfterTheFirstOnALineAreNamedNotRun) {
  state_->SetStatement("SELECT 1;", {Rows({{"n", "BIGINT"}}, {{"1"}})});
  {
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("SELECT 1; SELECT 2;"));
    Ok(t->Expect("not run: \"SELECT 2;\" (one statement per line)\r\n", kWait));
    Ok(t->Expect("| 1 |", kWait));
    Ok(t->Expect("# ", kWait));
    // Blanks, a lone ";" or a comment after the statement are no statement.
    Ok(t->SendLine("SELECT 1; ;  -- done"));
    Ok(t->Expect("| 1 |", kWait));
    Ok(t->Expect("# ", kWait));
    Ok(t->Press(Key::kCtrlD));
    ASSERT_TRUE(t->WaitExit(kWait));
    const std::string shown = pty::StripAnsi(t->Output());
    EXPECT_EQ(shown.find("not run:"), shown.rfind("not run:")) << shown;
  }
  EXPECT_EQ(Count("SELECT 1;"), 2);
  for (const auto& text : Sent()) EXPECT_EQ(text.find("SELECT 2"), std::string::npos) << text;
  std::ifstream in(home_ / ".cvql_history");
  std::stringstream history;
  history << in.rdbuf();
  EXPECT_EQ(history.str(), "SELECT 1;\n");
}

TEST_F(ShellPtyTest, CtrlCDiscardsLinesAndCancelsARunningStatement) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("select 'half"));
  Ok(t->Expect("> ", kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));

  // A statement that the service keeps running until the client gives up.
  const std::string id = "0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f71";
  state_->SetStatement("select slow;", {corvane::Answer::Running(id)});
  state_->SetPage(id, 0, {corvane::Answer::Running(id)});
  Ok(t->SendLine("select slow;"));
  ASSERT_TRUE(server_.WaitForRequest(
      [](const fakeservice::Request& r) { return r.path.find("/statements/") != std::string::npos; }, kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("context canceled", kWait));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  EachCtrlCEndsItsLine(t->Output());

  Ok(t->SendLine("select 3;"));
  Ok(t->Expect("select 3;", kWait));
  EXPECT_FALSE(WasSent("select 'half"));
  for (const auto& s : Sent()) EXPECT_EQ(s.find("half"), std::string::npos) << s;
  Ok(t->SendLine("exit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(ShellPtyTest, HistoryIsKeptAcrossRunsForTheUserAlone) {
  {
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("select 1;"));
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("select 1;"));  // same as the last entry: kept once
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("select   2 ;"));
    Ok(t->Expect("# ", kWait));
    Ok(t->Press(Key::kCtrlD));
    ASSERT_TRUE(t->WaitExit(kWait));
  }
  auto path = home_ / ".cvql_history";
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), "select 1;\nselect   2 ;\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The next run recalls the entries.
  state_->SetStatement("select   2 ;", {Rows({{"n", "BIGINT"}}, {{"2"}})});
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("| 2 |", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// Whatever lies at the paths of the two histories, the shell and agent mode
// start, run and end at once, and a link is followed, not replaced.
TEST_F(ShellPtyTest, HistoriesOfEveryKindNeitherBlockNorEndTheShell) {
  namespace fs = std::filesystem;
  const fs::path files[] = {home_ / ".cvql_history", home_ / ".cvql_agent_history"};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<void(const fs::path&)> after;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& p) { fs::create_directory(p); },
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p)); }},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& p) { EXPECT_TRUE(fs::is_fifo(p)); }},
      {"oversized with no whole entry in its newest part: left as it is",
       [](const fs::path& p) {
         std::ofstream(p) << "select 'old';\n";
         fs::resize_file(p, 17u << 20);  // sparse
       },
       [](const fs::path& p) { EXPECT_EQ(fs::file_size(p), 17u << 20); }},
      {"link",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path() / "dotfiles");
         std::ofstream(p.parent_path() / "dotfiles" / p.filename()) << "select 'old';\n";
         fs::create_symlink(fs::path("dotfiles") / p.filename(), p);
       },
       [](const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         std::ifstream in(p.parent_path() / "dotfiles" / p.filename());
         std::stringstream body;
         body << in.rdbuf();
         EXPECT_EQ(body.str().find("select 'old';\n"), 0u) << body.str();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& f : files) {
      fs::remove_all(f);
      c.make(f);
    }
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("select 1;"));
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("/agent"));
    Ok(t->Expect("agent> ", kWait));
    Ok(t->SendLine("/sql"));
    Ok(t->Expect("# ", kWait));
    Ok(t->Press(Key::kCtrlD));
    auto status = t->WaitExit(kWait);
    ASSERT_TRUE(status) << t->Output();
    EXPECT_EQ(*status, 0) << t->Output();
    for (const auto& f : files) c.after(f);
    fs::remove_all(home_ / "dotfiles");
  }
}

// 1,000 entries of 17 KB, as the shell itself saves them, are past the read
// limit: the newest are recalled, and the file keeps them.
TEST_F(ShellPtyTest, HistoryPastTheReadLimitIsRecalledAndKept) {
  const auto path = home_ / ".cvql_history";
  {
    std::ofstream out(path);
    for (int i = 0; i < 1000; ++i) out << "SELECT '" << i << std::string(17000, 'x') << "';\n";
  }
  ASSERT_GT(std::filesystem::file_size(path), 16u << 20);
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("SELECT '999xxxx", kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GT(lines.size(), 950u);
  EXPECT_LE(std::filesystem::file_size(path), 16u << 20);
  EXPECT_EQ(lines.back(), "quit;");
  EXPECT_EQ(lines[lines.size() - 2].substr(0, 12), "SELECT '999x");
  // The oldest kept is whole and the rest follow in order.
  const std::string first = lines.front();
  ASSERT_TRUE(first.starts_with("SELECT '")) << first.substr(0, 20);
  const int oldest = std::stoi(first.substr(8));
  EXPECT_EQ(static_cast<size_t>(1000 - oldest + 1), lines.size());
}

// What no statement can carry is refused at Enter and the line offered
// again; nothing reaches the service.
// A line recalled with a line break in it completes what follows the last
// one, as a line of its own.
TEST_F(ShellPtyTest, TabCompletesTheTextAfterTheLastLineBreak) {
  std::ofstream(home_ / ".cvql_history") << "#1\nSELECT 'a\nb' -- note\nLIST DATAB\n";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("LIST DATAB", kWait));
  Ok(t->Press(Key::kTab));
  Ok(t->Expect("ASES", kWait));  // only the new text is drawn
  Ok(t->SendLine(";"));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  EXPECT_TRUE(WasSent("SELECT 'a\nb' -- note\nLIST DATABASES;")) << ::testing::PrintToString(Sent());
}

TEST_F(ShellPtyTest, NulsAndBytesThatAreNotUtf8AreRefusedAndTheLineKept) {
  using namespace std::string_literals;
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  // A NUL inside a bracketed paste: left out of the line, which is refused.
  Ok(t->Send("\x1b[200~SELECT 'a\0b';\x1b[201~"s));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("not taken: the line held a NUL character", kWait));
  // Offered again without it.
  Ok(t->Expect("# SELECT 'ab';", kWait));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("| SELECT 'ab'; |", kWait));
  Ok(t->Expect("# ", kWait));
  // Typed and pasted bytes that are not UTF-8.
  Ok(t->Send("SELECT '\xff\xfe';"));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("not taken: byte 0xff at offset 8 of the line is not UTF-8", kWait));
  Ok(t->Expect("# SELECT '\\xff\\xfe';", kWait));  // shown escaped
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("# ", kWait));
  // In a pasted block, the line that holds it; the lines after it go too.
  Ok(t->Send("\x1b[200~SELECT\n'\xed\xa0\x80';\nSELECT 'never';\x1b[201~"));
  Ok(t->Expect("not taken: byte 0xed at offset 1 of the line is not UTF-8", kWait));
  Ok(t->Expect("not taken either: the 1 pasted line after it", kWait));
  Ok(t->Expect("> '\\xed\\xa0\\x80';", kWait));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  for (const auto& text : Sent()) {
    EXPECT_TRUE(text.find('\0') == std::string::npos && text.find('\x1c') == std::string::npos &&
                text.find("\xef\xbf\xbd") == std::string::npos && text.find('\xff') == std::string::npos)
        << text;
  }
  EXPECT_EQ(Count("SELECT 'ab';"), 1);
  for (const auto& text : Sent()) EXPECT_EQ(text.find("never"), std::string::npos) << text;
}

// The first line of a session is refused for a byte that is not UTF-8 as
// every later one is, whatever the locale and whatever follows the byte.
TEST_F(ShellPtyTest, TheFirstLineWithABadByteIsRefusedToo) {
  struct Case {
    std::string line;
    std::string refusal;
    std::string shown;
  };
  const Case cases[] = {
      {"SELECT 'a\xc3"
       "b';",
       "byte 0xc3 at offset 9 ", "SELECT 'a\\xc3b';"},                               // a lead byte cut off
      {"SELECT 'caf\xe9 ok';", "byte 0xe9 at offset 11 ", "SELECT 'caf\\xe9 ok';"},  // Latin-1
      {"SELECT '\xe2\x82';", "byte 0xe2 at offset 8 ", "SELECT '\\xe2\\x82';"},      // cut before the quote
  };
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + c.line);
      auto t = Start({}, 200, {locale});
      ASSERT_TRUE(t);
      Ok(t->Expect("# ", kWait));
      Ok(t->SendLine(c.line));
      Ok(t->Expect("not taken: " + c.refusal, kWait));
      Ok(t->Expect("# " + c.shown, kWait));  // offered again, the byte shown escaped
      Ok(t->Press(Key::kCtrlC));
      Ok(t->Expect("# ", kWait));
      Ok(t->SendLine("quit;"));
      ASSERT_TRUE(t->WaitExit(kWait));
    }
  }
  for (const auto& text : Sent()) EXPECT_EQ(text.find("SELECT '"), std::string::npos) << text;
  std::ifstream in(home_ / ".cvql_history");
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str().find("SELECT"), std::string::npos) << body.str();
}

// What the user types is shown as the console shows outside text (in the
// search prompt too), and the keys do what readline binds them to: the
// search finds a line with a direction control, Ctrl+V puts in a whole
// character past ASCII, Ctrl+Space sets the mark, Tab completes and lists
// candidates after a control typed earlier. A byte that is not UTF-8 is shown escaped and, as
// a pasted NUL, refused at Enter.
TEST_F(ShellPtyTest, TypedControlsShowEscapedAndKeysKeepTheirMeaning) {
  using namespace std::string_literals;
  std::ofstream(home_ / ".cvql_history") << "SELECT 'x\u202ey';\n";
  struct Case {
    const char* what;
    std::string keys;
    std::string shown;   // on one row of the screen
    std::string answer;  // after Enter, before the prompt
  };
  const Case cases[] = {
      {"search for a direction control", "\x12\u202e", "(reverse-i-search)`\\u202e': SELECT 'x\\u202ey';",
       "| SELECT 'x\\u202ey'; |"},
      {"failed search for a C1 control", "\x12zz\u009b", "(failed reverse-i-search)`zz\\u009b':", ""},
      {"Ctrl+V, characters past ASCII", "SELECT '\x16\u00a9\x16\u202e';", "# SELECT '\u00a9\\u202e';",
       "| SELECT '\u00a9\\u202e'; |"},
      {"Ctrl+Space sets the mark", "SELECT 'a\0b';\x18\x18z"s, "# SELECT 'azb';", "| SELECT 'azb'; |"},
      {"Tab after a direction control", "/* a\u202eb */ LIST DATAB;\x1b[D\t",
       "# /* a\\u202eb */ LIST DATABASES;", "| /* a\\u202eb */ LIST DATABASES; |"},
      {"candidates listed after a C1 control", "/* \u0085 */ LIST D;\x1b[D\t",
       "/* \\u0085 */ LIST DESCRIPTORS", "| /* \\u0085 */ LIST DATABASES; |"},
      {"bytes that are not UTF-8", "SELECT '\x9b\x85';", "# SELECT '\\x9b\\x85';",
       "not taken: byte 0x9b at offset 8 of the line is not UTF-8"},
      {"a pasted NUL", "\x1b[200~SELECT 'a\0b';\x1b[201~"s, "# SELECT 'ab';",
       "not taken: the line held a NUL character (^@)"},
  };
  std::ofstream(home_ / "inputrc") << "set show-all-if-ambiguous on\n";  // Tab lists the candidates
  auto t = Start({}, 200, {"INPUTRC=" + (home_ / "inputrc").string()});
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  const size_t before = Sent().size();
  const size_t cases_at = t->Mark();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ok(t->Send(c.keys));
    Ok(ShowsOnScreen(*t, c.shown));
    Ok(t->Press(Key::kEnter));
    Ok(t->Expect(c.answer, kWait));
    Ok(t->Expect("<no-db>/<no-store># ", kWait));
    Ok(t->Send("\x01\x0b"));  // Ctrl+A Ctrl+K: what a refusal offers again goes
  }
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  const std::string shown = t->Output().substr(cases_at);
  for (const char* raw : {"\u202e", "\x9b", "\x85"}) {
    EXPECT_EQ(shown.find(raw), std::string::npos) << pty::StripAnsi(shown);
  }
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent,
            (std::vector<std::string>{"SELECT 'x\u202ey';", "SELECT '\u00a9\u202e';", "SELECT 'azb';",
                                      "/* a\u202eb */ LIST DATABASES;", "/* \u0085 */ LIST DATABASES;"}));
}

// A ";" before a statement ends nothing: the statement after it runs, and
// nothing is named as not run.
TEST_F(ShellPtyTest, StrayTerminatorsSendNothing) {
  state_->SetStatement("SELECT 1;", {Rows({{"n", "BIGINT"}}, {{"1"}})});
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("; SELECT 1;"));
  Ok(t->Expect("| 1 |", kWait));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine(";;"));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("-- only a note"));
  Ok(t->Expect("> ", kWait));
  Ok(t->SendLine(";SELECT 1;"));
  Ok(t->Expect("| 1 |", kWait));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  EXPECT_EQ(pty::StripAnsi(t->Output()).find("not run"), std::string::npos);
  EXPECT_EQ(Count("SELECT 1;"), 2);
  for (const auto& text : Sent()) EXPECT_FALSE(text.starts_with(";") || text.starts_with("--")) << text;
}

// The editor moves and erases by UTF-8 characters whatever the locale.
TEST_F(ShellPtyTest, BackspaceErasesAWholeCharacterInAnyLocale) {
  for (const char* locale : {"LANG=C", "LC_ALL=C", "LANG=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const std::string text = std::string("SELECT '\u6587") + locale + "';";
    state_->SetStatement(text, {Rows({{"s", "VARCHAR"}}, {{"ok"}})});
    auto t = Start({}, 200, {locale});
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->Send("SELECT '\u6587\u6587"));
    Ok(t->Press(Key::kBackspace));
    Ok(t->SendLine(std::string(locale) + "';"));
    Ok(t->Expect("| ok |", kWait));
    Ok(t->SendLine("quit;"));
    ASSERT_TRUE(t->WaitExit(kWait));
    EXPECT_EQ(Count(text), 1) << ::testing::PrintToString(Sent());
  }
}

TEST_F(ShellPtyTest, MultiLineStatementKeepsItsLinesAndComesBackWhole) {
  const std::string commented = "SELECT 2 -- note\nFROM t;";
  const std::string text = "select 'a\nb';";
  state_->SetStatement(commented, {Rows({{"n", "BIGINT"}}, {{"2"}}), Rows({{"n", "BIGINT"}}, {{"2"}})});
  state_->SetStatement(text, {Rows({{"s", "VARCHAR"}}, {{"a"}})});
  {
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("SELECT 2 -- note"));
    Ok(t->Expect("> ", kWait));
    Ok(t->SendLine("  FROM t;"));
    Ok(t->Expect("| 2 |", kWait));
    Ok(t->Expect("# ", kWait));
    Ok(t->SendLine("select 'a"));
    Ok(t->Expect("> ", kWait));
    Ok(t->SendLine("b';"));
    Ok(t->Expect("| a |", kWait));
    Ok(t->Expect("# ", kWait));
    Ok(t->Press(Key::kCtrlD));
    ASSERT_TRUE(t->WaitExit(kWait));
  }
  EXPECT_EQ(Count(commented), 1);
  EXPECT_EQ(Count(text), 1);

  // After a restart each statement is one entry of the history, lines and all.
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("select 'a\r\n", kWait));
  Ok(t->Expect("b';", kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("SELECT 2 -- note\r\n", kWait));
  Ok(t->Expect("FROM t;", kWait));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect("| 2 |", kWait));
  Ok(t->Expect("# ", kWait));
  EXPECT_EQ(Count(commented), 2);
  EXPECT_EQ(Count(text), 1);
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// What lies inside a quote goes out as typed, blanks, tabs and empty lines
// included; Up and Enter send it again the same, after a restart too.
TEST_F(ShellPtyTest, TypedLiteralIsSentAsTypedAndRecalledSo) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  const std::string literal = "INSERT INTO t VALUES ('def f():\n    return 1\n\n  end  ');";
  const std::string spaced = "SELECT 'a   \nb', \"col\n  x\"\nFROM t;";
  {
    auto t = Start();
    ASSERT_TRUE(t);
    Ok(t->Expect(kPrompt, kWait));
    // Each line waits for its prompt: keys typed early are the console's.
    auto type = [&](std::vector<std::string> lines) {
      for (size_t i = 0; i < lines.size(); ++i) {
        Ok(t->SendLine(lines[i]));
        Ok(t->Expect(i + 1 < lines.size() ? "> " : kPrompt, kWait));
      }
    };
    type({"INSERT INTO t VALUES ('def f():", "    return 1", "", "  end  ');  "});
    type({"SELECT 'a   ", "b', \"col", "  x\"", "   FROM t;"});
    Ok(t->Press(Key::kUp));
    Ok(t->Press(Key::kUp));
    Ok(t->Expect("end  ');", kWait));
    Ok(t->Press(Key::kEnter));
    Ok(t->Expect(kPrompt, kWait));
    Ok(t->Press(Key::kCtrlD));
    ASSERT_TRUE(t->WaitExit(kWait));
  }
  EXPECT_EQ(Count(literal), 2);
  EXPECT_EQ(Count(spaced), 1);

  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("end  ');", kWait));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("FROM t;", kWait));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  EXPECT_EQ(Count(literal), 3);
  EXPECT_EQ(Count(spaced), 2);
}

// A paste is read as typed lines: quotes keep their bytes, a comment
// neither makes a "/" command nor hides a block's lines, the end-of-block
// words end nothing inside quotes, and what follows a block's closing ";"
// is named and not run.
TEST_F(ShellPtyTest, PastedQuotesCommentsAndBlocksAreSentAsPasted) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  const std::string literal = "SELECT 'a   \n\tb\n\n  c  ' AS x;";
  const std::string commented = "/* note */ SELECT 1\nFROM t;";
  const std::string block =
      "BEGIN APPLICATION p\n-- note\nINSERT INTO t VALUES ('end application;');\nEND APPLICATION;";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  const size_t before = Sent().size();
  Ok(t->Send(
      "\x1b[200~SELECT 'a   \n\tb\n\n  c  ' AS x;\n/* note */ SELECT 1\n  FROM t;\nBEGIN APPLICATION p\n"
      "-- note\n  INSERT INTO t VALUES ('end application;');\nEND APPLICATION; SELECT 'after';\n\x1b[201~"));
  Ok(t->Expect("not run: \"SELECT 'after';\" (one statement per line)", kWait));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Press(Key::kUp));
  Ok(t->Expect("END APPLICATION;", kWait));
  Ok(t->Press(Key::kEnter));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent, (std::vector<std::string>{literal, commented, block, block}));
}

// A pasted block closes where its words end with comments and line breaks
// between them, and not on a word that only ends in "end".
TEST_F(ShellPtyTest, APastedBlockClosesWithCommentsBetweenItsWords) {
  constexpr const char* kPrompt = "<no-db>/<no-store># ";
  const std::string block =
      "BEGIN APPLICATION p\nINSERT INTO t SELECT * FROM legend application;\nEND -- done\nAPPLICATION /* ; "
      "*/ ;";
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  const size_t before = Sent().size();
  Ok(t->Send("\x1b[200~" + block + "\nSELECT 'after';\n\x1b[201~"));
  Ok(t->Expect("| SELECT 'after'; |", kWait));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
  std::vector<std::string> sent = Sent();
  sent.erase(sent.begin(), sent.begin() + static_cast<long>(before));
  EXPECT_EQ(sent, (std::vector<std::string>{block, "SELECT 'after';"}));
}

TEST_F(ShellPtyTest, ErrorLinesAreReadableAndNeverEmpty) {
  auto no_message = corvane::MakeResultSet({}, {});
  no_message.SqlState = "42601";
  no_message.Message = "";
  struct Case {
    std::string statement;
    corvane::Answer answer;
    std::string shows;  // part of the error line
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      // The service's message, its invalid bytes replaced.
      {"select raw_bytes;",
       corvane::Answer::Raw(400, "application/json", "{\"message\":\"raw \xFF\xFE name\"}"),
       "raw " + replacement},
      {"select no_message;", corvane::Answer::Rows(no_message), "42601"},
      {"select empty_body;", corvane::Answer::Raw(500, "application/json", "{}"), ""},
  };
  for (const auto& c : cases) state_->SetStatement(c.statement, {c.answer});
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    Ok(t->SendLine(c.statement));
    Ok(t->Expect(c.statement + "\r\n", kWait));
    Ok(t->Expect("<no-db>/<no-store># ", kWait));
    std::string shown = pty::StripAnsi(t->Output());
    shown = shown.substr(shown.rfind(c.statement + "\r\n") + c.statement.size() + 2);
    std::string line = shown.substr(0, shown.find("\r\n"));
    EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "an empty error line";
    EXPECT_EQ(line.find_first_of("\xFF\xFE"), std::string::npos) << line;
    EXPECT_NE(line.find(c.shows), std::string::npos) << line;
  }
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// A line being edited, and a continuation line, are laid out again for the
// new width when the window changes: after widening, the wrapped line is
// one row and editing it keeps it whole.
TEST_F(ShellPtyTest, EditedLinesFollowWindowResizes) {
  const std::string prompt = "<no-db>/<no-store># ";
  const std::string text = "select 'abcdefghijklmnopqrstuvwxyz', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'";
  struct Case {
    const char* name;
    std::vector<std::string> lines_before;  // lines typed first
    std::string prompt;                     // of the line edited
  };
  const Case cases[] = {
      {"first line", {}, prompt},
      {"continuation line", {"select 1,"}, "> "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = Start({}, 40);
    ASSERT_TRUE(t);
    Ok(t->Expect(prompt, kWait));
    for (const auto& line : c.lines_before) {
      Ok(t->SendLine(line));
      Ok(t->Expect("> ", kWait));
    }
    Ok(t->Send(text));
    Ok(t->Expect("XYZ'", kWait));
    std::this_thread::sleep_for(200ms);  // let the echo settle
    Screen screen(24, 40);
    const size_t resized_at = t->Mark();
    Ok(t->Resize(24, 120));
    std::this_thread::sleep_for(300ms);  // the redraw after the resize
    Ok(t->Press(Key::kCtrlA));
    Ok(t->Send("X"));
    const std::string want = c.prompt + "X" + text;
    std::string shown;
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(100ms);
      const std::string out = t->Output();
      Screen s(24, 40);
      s.Feed(std::string_view(out).substr(0, resized_at));
      s.Resize(24, 120);
      s.Feed(std::string_view(out).substr(resized_at));
      shown = s.Text();
      if (shown.find(want + "\n\n") != std::string::npos) break;
    }
    EXPECT_NE(shown.find("\n" + want + "\n\n"), std::string::npos) << shown;
    const size_t before_interrupt = t->Mark();
    Ok(t->Press(Key::kCtrlC));
    Ok(t->WaitForSince(before_interrupt, prompt, kWait));
    Ok(t->SendLine("quit;"));
    ASSERT_TRUE(t->WaitExit(kWait));
  }
}

// A stream address or a message of the service holding "ESC ] 0 ; title
// BEL ESC [ 2 J" would set the terminal's title and clear the screen: the
// shell shows it escaped.
TEST_F(ShellPtyTest, OutsideTextInErrorLinesDrivesNoTerminal) {
  const std::string hostile = "\x1b]0;title\x07\x1b[2J";
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                           "http://" + hostile + "/stream"};
  state_->SetStatement("print hostile;", {corvane::Answer::Rows(rs)});
  state_->SetStatement("select hostile;", {corvane::Answer::Failure(400, "bad " + hostile + " news")});
  const std::pair<std::string, std::string> cases[] = {
      {"print hostile;",
       "parse \"http://\\x1b]0;title\\x07\\x1b[2J/stream\": invalid control character in URL"},
      {"select hostile;", "bad \\x1b]0;title\\x07\\x1b[2J news"},
  };
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  for (const auto& [statement, shows] : cases) {
    SCOPED_TRACE(statement);
    Ok(t->SendLine(statement));
    Ok(t->Expect(shows, kWait, /*strip_ansi=*/false));
    Ok(t->Expect("<no-db>/<no-store># ", kWait));
  }
  const std::string output = t->Output();
  EXPECT_EQ(output.find("\x1b]"), std::string::npos);
  EXPECT_EQ(output.find('\x07'), std::string::npos);
  EXPECT_EQ(output.find("\x1b[2J"), std::string::npos);
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// Values, column names, names in the session, the organisation's messages
// and the agent's answer hold a title change (OSC), a bell, colours (CSI,
// also as the C1 character), DEL, a tab and a line feed: the console gets
// them escaped, and the boxes stay aligned.
TEST_F(ShellPtyTest, OutsideTextInResultsMessagesAndAnswersDrivesNoTerminal) {
  const std::string hostile =
      "A\x1b]0;PWN\x07"
      "B\x1b[31mRED\x7f\xC2\x9B"
      "2J\tx\ny";
  // As the table and grid show it (the tab a space) and, with the tab
  // kept or escaped, as the agent and the messages show it.
  const std::string line1 = "A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J x";
  const std::string name = "v\x1b[8m\tw";
  const std::string name_shown = "v\\x1b[8m w";
  state_->SetStatement(kOrgMessages,
                       {Rows({{"messages", "VARCHAR"}}, {{nlohmann::json({hostile, "second"}).dump()}})});
  state_->SetStatement("select hostile;", {Rows({{name, "VARCHAR"}}, {{hostile}})});
  state_->SetStream("hostile", {.frames = {corvane::MetadataFrame({{name, false, "VARCHAR"}}),
                                           corvane::DataFrame({hostile}),
                                           corvane::DataFrame({"\xC2\x9B"
                                                               "31m"})}});
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                           server_.BaseUrl() + "/stream/hostile"};
  state_->SetStatement("print hostile;", {corvane::Answer::Rows(rs)});
  corvane::ResultSetContext in_db{.DatabaseName = "d\x1b[31m",
                                  .OrganizationID = orgs_[0].id,
                                  .SchemaName = "s\x07",
                                  .StoreName =
                                      "\xC2\x9B"
                                      "1m"};
  state_->SetStatement("use database d;", {Rows({}, {}, in_db)});
  agent_->QueueEvents(
      {.chunks = {
           corvane::AgentEvent(
               nlohmann::json{{"type", "message.part.delta"},
                              {"properties", {{"partID", "t"}, {"field", "text"}, {"delta", hostile}}}}
                   .dump()),
           corvane::AgentEvent(R"({"type":"session.status","properties":{"status":{"type":"idle"}}})")}});

  const size_t width = line1.size();
  auto padded = [width](const std::string& text) { return text + std::string(width - text.size(), ' '); };
  const std::string rule = "+" + std::string(width + 2, '-') + "+\r\n";
  const std::string centred = std::string((width - name_shown.size()) / 2, ' ') + name_shown;

  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J\\tx\r\ny\r\nsecond\r\n\r\n", kWait, false));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  Ok(t->SendLine("select hostile;"));
  Ok(t->Expect(rule + "| " + padded(centred) + " |\r\n" + rule + "| " + line1 + " |\r\n| " + padded("y") +
                   " |\r\n" + rule,
               kWait, false));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("print hostile;"));
  Ok(t->Expect("+" + std::string(width + 2, '-') + "+\r\n| " + padded(name_shown) + " |\r\n+" +
                   std::string(width + 2, '=') + "+\r\n| " + line1 + " |\r\n| " + padded("y") + " |\r\n" +
                   rule + "| " + padded("\\u009b31m") + " |\r\n",
               kWait, false));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("context canceled\r\n", kWait));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("use database d;"));
  Ok(t->Expect("d\\x1b[31m.s\\x07/\\u009b1m# ", kWait, false));
  Ok(t->SendLine("/agent"));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("hello"));
  // Its line feed as CR LF (which the console, when it adds a CR itself,
  // shows as CR CR LF); its tab kept.
  Ok(t->Expect("A\\x1b]0;PWN\\x07B\\x1b[31mRED\\x7f\\u009b2J\tx\r", kWait, false));
  Ok(t->Expect("\ny", kWait, false));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("/sql"));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));

  const std::string output = t->Output();
  for (std::string_view raw : {"\x1b]", "\x07", "\x1b[31m", "\x1b[8m", "\x7f", "\xC2\x9B"}) {
    EXPECT_EQ(output.find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
  }
}

TEST_F(ShellPtyTest, StreamedResultPrintsAGridRowByRowUntilCtrlC) {
  state_->SetStream(
      "ticks", {.frames = {corvane::MetadataFrame({{"id", false, "BIGINT"}, {"word", true, "VARCHAR"}}),
                           corvane::DataFrame({"1", "one two"}), corvane::DataFrame({"2", std::nullopt})}});
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                           server_.BaseUrl() + "/stream/ticks"};
  state_->SetStatement("print ticks;", {corvane::Answer::Rows(rs)});

  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("print ticks;"));
  // Widths come from the header and the first row.
  Ok(
      t->Expect("+----+---------+\r\n"
                "| id | word    |\r\n"
                "+====+=========+\r\n"
                "| 1  | one two |\r\n"
                "+----+---------+\r\n"
                "| 2  | <null>  |\r\n",
                kWait));
  // The stream holds: Ctrl+C ends it, the grid gets its bottom line.
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("+----+---------+\r\ncontext canceled\r\n", kWait));
  Ok(t->Expect("# ", kWait));
  EachCtrlCEndsItsLine(t->Output());
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

TEST_F(ShellPtyTest, CopyDownloadsWriteFilesWithStatusLines) {
  std::string org = orgs_[0].id;
  state_->SetDownload("descriptor_source", org, "\"Pb\"",
                      corvane::Answer::Raw(200, "application/octet-stream", "descriptor bytes"));
  state_->SetDownload("function_source", org, "MyFn",
                      corvane::Answer::Raw(200, "application/octet-stream", "jar bytes"));
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  auto desc = home_ / "out.desc";
  auto jar = home_ / "fn.jar";
  Ok(t->SendLine("COPY DESCRIPTOR_SOURCE \"Pb\" TO '" + desc.string() + "';"));
  Ok(t->Expect("Downloading descriptor source \"Pb\" to " + desc.string(), kWait));
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("copy function_source `MyFn` to '" + jar.string() + "';"));
  Ok(t->Expect("Downloading function source MyFn to " + jar.string(), kWait));
  Ok(t->Expect("# ", kWait));
  auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  EXPECT_EQ(read(desc), "descriptor bytes");
  EXPECT_EQ(read(jar), "jar bytes");
  EXPECT_FALSE(Sent().empty());
  for (const auto& s : Sent()) EXPECT_EQ(s.find("COPY"), std::string::npos) << s;
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// A COPY into a pipe that no process reads fails at once; an attachment
// whose writer stays silent waits only until Ctrl+C.
TEST_F(ShellPtyTest, PipesAtOwnedPathsNeverHoldTheShell) {
  state_->SetDownload("descriptor_source", orgs_[0].id, "Pb", corvane::Answer::Raw(200, "", "bytes"));
  const std::string fifo = (home_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("COPY DESCRIPTOR_SOURCE Pb TO '" + fifo + "';"));
  Ok(t->Expect("open " + fifo + ": no process reads the named pipe\r\n", kWait));
  Ok(t->Expect("# ", kWait));

  // A writer that holds the pipe open and never writes.
  int reader_hold = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  Ok(t->SendLine("INSERT INTO t FILE = '@" + fifo + "';"));
  // The line break shows the editor has read the Enter: a Ctrl+C before
  // that would make the console throw the unread Enter away.
  Ok(t->Expect("INSERT INTO t FILE = '@" + fifo + "';\r\n", kWait));
  ::close(reader_hold);
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("context canceled\r\n", kWait));
  Ok(t->Expect("# ", kWait));
  ::close(writer);
  EXPECT_FALSE(WasSent("INSERT INTO t FILE = '@" + fifo + "';"));
  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A paste of several statements, one of them a visit to agent mode, in
// one write: each statement runs in turn, and afterwards the console is
// the editor's again (keys edited, not echoed twice by the console).
TEST_F(ShellPtyTest, APasteOfStatementsLeavesTheConsoleToTheEditor) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Send("select 1;\rselect 2;\r/agent\r/sql\rselect 3;\r"));
  Ok(t->Expect("| select 3;", kWait));
  Ok(t->Expect("<no-db>/<no-store># ", kWait));
  EXPECT_TRUE(WasSent("select 1;"));
  EXPECT_TRUE(WasSent("select 2;"));
  const size_t before = t->Mark();
  Ok(t->Send("selecx"));
  Ok(t->Press(Key::kBackspace));
  Ok(t->SendLine("t 4;"));
  Ok(t->Expect("| select 4;", kWait));
  EXPECT_TRUE(WasSent("select 4;"));
  EXPECT_EQ(t->Output().find("selecxt", before), std::string::npos) << t->Output().substr(before);
  CompletesRunsAndQuits(*t);
}

TEST_F(ShellPtyTest, TabCompletesKeywords) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Send("LIST DATAB"));
  Ok(t->Press(Key::kTab));
  Ok(t->Expect("LIST DATABASES", kWait));
  Ok(t->SendLine(";"));
  Ok(t->Expect("| LIST DATABASES", kWait));
  auto sent = Sent();
  ASSERT_FALSE(sent.empty());
  // No space after the candidate.
  EXPECT_EQ(sent.back(), "LIST DATABASES;");
  Ok(t->SendLine("quit;"));
  ASSERT_TRUE(t->WaitExit(kWait));
}

// A Tab on nesting far past what completion takes declines at once (the
// bell) instead of working for seconds or ending the shell, and the shell
// goes on as before.
TEST_F(ShellPtyTest, TabOnDeepNestingGivesThePromptBack) {
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  std::string deep = "DROP FUNCTION f(";
  for (int i = 0; i < 20'000; ++i) deep += "ARRAY<";
  Ok(t->Send(deep));
  Ok(t->Expect("ARRAY<ARRAY<", kWait));
  const size_t before_tab = t->Mark();
  Ok(t->Press(Key::kTab));
  Ok(t->WaitForSince(before_tab, "\a", kWait, false));
  Ok(t->Press(Key::kCtrlC));
  Ok(t->WaitForSince(before_tab, "<no-db>/<no-store># ", kWait));
  CompletesRunsAndQuits(*t);
}

// Ctrl+C during a Tab whose lookup the service holds ends the Tab and gives
// a fresh prompt at once.
TEST_F(ShellPtyTest, CtrlCEndsATabInProgress) {
  state_->SetStatement("select name FROM corvane.sys.\"databases\";",
                       {Rows({{"name", "VARCHAR"}}, {{"sales"}}).After(60s)});
  auto t = Start();
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Send("USE DATABASE "));
  Ok(t->Press(Key::kTab));
  for (int i = 0; i < 2000 && !WasSent("select name FROM corvane.sys.\"databases\";"); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(WasSent("select name FROM corvane.sys.\"databases\";"));
  const size_t before = t->Mark();
  Ok(t->Press(Key::kCtrlC));
  Ok(t->WaitForSince(before, "<no-db>/<no-store># ", kWait));
  CompletesRunsAndQuits(*t);
}

TEST_F(ShellPtyTest, RefusesWithoutConsole) {
  // Standard input is not a console here: the shell refuses to start.
  std::string cmd = std::string(CVQL_BINARY) + " --server " + Server() + " --api-token tok < /dev/null > " +
                    (home_ / "out").string() + " 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  std::ifstream in(home_ / "out");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("Error: error: stdin/stdout should be terminal"), std::string::npos) << s.str();
}

TEST_F(ShellPtyTest, InactivityTimeOutEndsTheShell) {
  if (std::getenv("CVQL_SKIP_SLOW_TESTS") != nullptr) GTEST_SKIP();
  auto t = Start({"--inactive-timeout", "1"});
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->Expect("client has timed out - please login again", 75s));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// A stream that runs past the time-out: the shell's output stays whole (the
// grid ends with its bottom line), the time-out line comes before the
// statement's error, and the shell ends normally.
TEST_F(ShellPtyTest, InactivityTimeOutDuringAStreamLeavesTheOutputWhole) {
  if (std::getenv("CVQL_SKIP_SLOW_TESTS") != nullptr) GTEST_SKIP();
  corvane::StreamScript stream{
      .frames = {corvane::MetadataFrame({{"id", false, "BIGINT"}, {"word", true, "VARCHAR"}})}, .gap = 20ms};
  for (int i = 0; i < 5000; ++i) {
    stream.frames.push_back(corvane::DataFrame({std::to_string(1000 + i), "a row of the stream"}));
  }
  state_->SetStream("ticks", stream);
  auto rs = corvane::MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                           server_.BaseUrl() + "/stream/ticks"};
  state_->SetStatement("print ticks;", {corvane::Answer::Rows(rs)});

  auto t = Start({"--inactive-timeout", "1"});
  ASSERT_TRUE(t);
  Ok(t->Expect("# ", kWait));
  Ok(t->SendLine("print ticks;"));
  Ok(t->Expect("| 1001 | a row of the stream |", kWait));
  Ok(t->Expect("client has timed out - please login again\r\n", 75s));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);

  std::string shown = pty::StripAnsi(t->Output());
  shown = shown.substr(shown.find("print ticks;\r\n") + 14);
  std::vector<std::string> lines;
  for (size_t at = 0; at < shown.size();) {
    size_t end = shown.find("\r\n", at);
    if (end == std::string::npos) end = shown.size();
    lines.push_back(shown.substr(at, end - at));
    at = end + 2;
  }
  const std::string border = "+------+---------------------+";
  size_t grid_end = 0;
  while (grid_end < lines.size() && lines[grid_end].size() == border.size() &&
         (lines[grid_end][0] == '+' || lines[grid_end][0] == '|')) {
    ++grid_end;
  }
  ASSERT_GT(grid_end, 4u) << shown.substr(0, 2000);
  EXPECT_EQ(lines[grid_end - 1], border);
  const std::vector<std::string> after(lines.begin() + static_cast<long>(grid_end), lines.end());
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
            (std::vector<std::string>{"", "client has timed out - please login again", "context canceled"}))
      << shown.substr(shown.size() > 2000 ? shown.size() - 2000 : 0);
}

}  // namespace
}  // namespace cvql::sqlshell

namespace cvql::sqlshell {
namespace {

// A refresh that the identity service refuses ends the shell with status 1.
TEST(ShellFatalError, FailedTokenRefreshEndsTheShell) {
  fakeservice::Server server({.tls = true});
  auto state = std::make_shared<corvane::State>();
  corvane::InstallCorvaneRoutes(server, state);
  corvane::InstallStartupStatements(*state, corvane::DemoOrganizations());
  state->SetStatement(kOrgMessages,
                      {corvane::Answer::Rows(corvane::MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
  auto identity = std::make_shared<corvane::IdentityState>();
  corvane::InstallIdentityRoutes(server, identity, "/v2");
  ASSERT_TRUE(server.Start());
  identity->SetDomain("127.0.0.1:" + std::to_string(server.port()));
  identity->SetRefreshAnswer(
      fakeservice::Response::Json(403, R"({"error":"invalid_grant","error_description":"revoked"})"));

  auto home = std::filesystem::temp_directory_path() / ("cvql-shell-fatal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::string server_url = server.BaseUrl() + "/v2";
  // A stored login that is valid at start and expires while the shell runs.
  // Start-up under a sanitizer on a loaded machine takes seconds: the login
  // must outlive it, or the refresh fails before the prompt.
  const auto expires_at =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) + 8s;
  {
    config::Store store;
    store.SetConfigFile((home / ".corvane.yaml").string());
    ASSERT_TRUE(devicelogin::WriteTokenConfig(
        store, server_url,
        driver::TokenInfo{"stored-access", "stored-refresh", "bearer",
                          static_cast<uint64_t>(expires_at.time_since_epoch().count())},
        devicelogin::Auth0Config{identity->Domain(), "cvql-cli", "https://api.corvane.test"}));
  }
  auto started = pty::Terminal::Start(
      {.argv = {CVQL_BINARY, "--server", server_url, "--insecure"},
       .env = std::vector<std::string>{"HOME=" + home.string(), "CV_HOME=" + home.string(), "TERM=xterm",
                                       "PATH=/usr/bin:/bin"},
       .cols = 200});
  ASSERT_TRUE(started) << started.error().message();
  auto& t = *started;
  auto prompt = t->Expect("<no-db>/<no-store># ", kWait);
  ASSERT_TRUE(prompt) << prompt.error().message();
  // Expired once its second has passed.
  std::this_thread::sleep_until(expires_at + 1100ms);
  ASSERT_TRUE(t->SendLine("select 1;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(t->Output().find("Error: "), std::string::npos) << t->Output();
  EXPECT_FALSE(identity->TokenRequests().empty());
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace cvql::sqlshell
