// Ctrl+C a moment after Enter, again and again: the built cvql on a
// pseudo-terminal against the stand-in service. Whenever the interrupt
// lands (with the line in the same write, while the line editor takes the
// line in, before the statement's request is written, while it is, while
// its answer is awaited, between polls) the prompt comes back within a
// second, and the shell goes on working, its inactivity time-out included.
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/pty.h"

namespace cvql::sqlshell {
namespace {

using namespace std::chrono_literals;
namespace corvane = fakeservice::corvane;

// Generous: for start-up and for the statement at the end.
constexpr auto kWait = 30s;
// What the shell must keep after every interrupt.
constexpr auto kPromptWithin = 1s;
constexpr const char* kPrompt = "<no-db>/<no-store># ";
constexpr const char* kOrgMessages = "select messages from corvane.sys.\"organizations\";";
const std::string kPolledId = "0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f73";

// What a round types before its Ctrl+C.
struct Target {
  const char* name;
  const char* line;
};
const Target kTargets[] = {
    // The submission's answer is held until the client goes.
    {"held statement", "SLOW;"},
    // Answered "still running" at once and at every poll.
    {"polled statement", "POLLED;"},
    // An unfinished statement: the editor waits for its next line.
    {"prompt", "SELECT"},
};
// Ctrl+C after Enter; zero: in the same write.
const std::chrono::microseconds kDelays[] = {0us, 500us, 1000us, 3000us, 10000us};

class ShellRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::InstallCorvaneRoutes(server_, state_);
    corvane::InstallStartupStatements(*state_, corvane::DemoOrganizations());
    state_->SetStatement(
        kOrgMessages, {corvane::Answer::Rows(corvane::MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
    const auto one = corvane::MakeResultSet({{"answer", "BIGINT"}}, {{"42"}});
    state_->SetStatement("SLOW;", {corvane::Answer::Rows(one).After(std::chrono::minutes(10))});
    state_->SetStatement("POLLED;", {corvane::Answer::Running(kPolledId)});
    state_->SetPage(kPolledId, 0, {corvane::Answer::Running(kPolledId)});
    state_->SetStatement("select 42;", {corvane::Answer::Rows(one)});
    ASSERT_TRUE(server_.Start());
    home_ = std::filesystem::temp_directory_path() /
            ("cvql-race-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(home_);
  }

  std::unique_ptr<pty::Terminal> Start(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {CVQL_BINARY, "--server", server_.BaseUrl() + "/v2", "--api-token",
                                     "tok"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto term = pty::Terminal::Start(
        {.argv = argv,
         .env = std::vector<std::string>{"HOME=" + home_.string(), "CV_HOME=" + home_.string(), "TERM=xterm",
                                         "PATH=/usr/bin:/bin"},
         .cols = 200});
    EXPECT_TRUE(term) << (term ? "" : term.error().message());
    return term ? std::move(*term) : nullptr;
  }

  // `rounds` of every target at every delay; stops at the first round
  // whose prompt does not come back in time.
  void Race(pty::Terminal& t, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (const Target& target : kTargets) {
        for (auto delay : kDelays) {
          const size_t mark = t.Mark();
          const std::string line = std::string(target.line) + "\r";
          std::chrono::steady_clock::time_point pressed;
          if (delay.count() == 0) {
            ASSERT_TRUE(t.Send(line + "\x03"));
            pressed = std::chrono::steady_clock::now();
          } else {
            ASSERT_TRUE(t.Send(line));
            std::this_thread::sleep_for(delay);
            ASSERT_TRUE(t.Send("\x03"));
            pressed = std::chrono::steady_clock::now();
          }
          // The prompt was printed before `mark`: only a new one counts.
          Status back = t.WaitForSince(mark, kPrompt, kPromptWithin);
          const auto took = std::chrono::steady_clock::now() - pressed;
          ASSERT_TRUE(back) << target.name << ", Ctrl+C " << delay.count() << " us after Enter, round "
                            << round << ": no prompt within " << kPromptWithin.count() << " s\n"
                            << back.error().message();
          EXPECT_LT(took, kPromptWithin);
        }
      }
    }
  }

  // A statement runs and answers.
  static void StillWorks(pty::Terminal& t) {
    const size_t mark = t.Mark();
    ASSERT_TRUE(t.Send("select 42;\r"));
    Status answered = t.WaitForSince(mark, "|     42 |", kWait);
    ASSERT_TRUE(answered) << answered.error().message();
    ASSERT_TRUE(t.WaitForSince(mark, kPrompt, kWait));
  }

  int Submitted(const std::string& text) const {
    int n = 0;
    for (const auto& s : state_->Submissions()) n += s.request.Statement == text ? 1 : 0;
    return n;
  }

  fakeservice::Server server_;
  std::shared_ptr<corvane::State> state_ = std::make_shared<corvane::State>();
  std::filesystem::path home_;
};

TEST_F(ShellRaceTest, CtrlCRightAfterEnterAlwaysGivesThePromptBack) {
  auto t = Start();
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Expect(kPrompt, kWait));
  Race(*t, 20);
  StillWorks(*t);
  // Some of the statements were on their way when the interrupt came.
  EXPECT_GT(Submitted("SLOW;"), 0);
  EXPECT_GT(Submitted("POLLED;"), 0);
  ASSERT_TRUE(t->Send("quit;\r"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// The inactivity time-out still ends the shell after the races, here while
// the service holds a statement: the time-out line comes first, then the
// statement's error.
TEST_F(ShellRaceTest, TheInactivityTimeOutOutlivesTheRaces) {
  if (std::getenv("CVQL_SKIP_SLOW_TESTS") != nullptr) GTEST_SKIP();
  auto t = Start({"--inactive-timeout", "1"});
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->Expect(kPrompt, kWait));
  Race(*t, 4);
  StillWorks(*t);
  const size_t mark = t->Mark();
  ASSERT_TRUE(t->Send("SLOW;\r"));
  ASSERT_TRUE(t->WaitForSince(mark, "client has timed out - please login again", 75s));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  const std::string shown = pty::StripAnsi(t->Output().substr(mark));
  const std::string timed_out = "SLOW;\r\n\r\nclient has timed out - please login again\r\n";
  const size_t at = shown.find(timed_out);
  ASSERT_NE(at, std::string::npos) << shown;
  const size_t from = at + timed_out.size();
  EXPECT_TRUE(shown.substr(from, shown.find("\r\n", from) - from).ends_with("context canceled")) << shown;
}

}  // namespace
}  // namespace cvql::sqlshell
