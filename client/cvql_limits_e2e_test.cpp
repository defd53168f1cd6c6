// The built cvql under the limits a process can be started with: standard
// streams closed before it runs, and an address space too small for what a
// statement asks of it. Against the stand-in service on loopback; the shell
// through a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/piped.h"
#include "testing/pty/pty.h"
#include "testing/pty/sanitized.h"

namespace cvql {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakeservice::corvane::Answer;
using fakeservice::corvane::MakeResultSet;

constexpr const char* kToken = "limits-token";
constexpr auto kWait = 60s;

using pty::kSanitized;

// Room left above what cvql has mapped once it is running: enough for a
// small statement (and a thread's stack), well short of the 60 MB and
// 100 MB that the large cases must hold at once.
constexpr rlim_t kRoom = rlim_t{48} << 20;

using Launch = pty::Piped;
using Outcome = pty::PipedOutcome;

Outcome RunCvql(const Launch& run) { return pty::RunPiped(CVQL_BINARY, run); }

// What a process has mapped now, in bytes; 0 when it cannot be read.
rlim_t MappedBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmSize:")) return rlim_t{std::stoull(line.substr(7))} << 10;
  }
  return 0;
}

// Limits the running process to what it has mapped now and `room` more.
::testing::AssertionResult LimitFromNow(pid_t pid, rlim_t room) {
  rlim_t mapped = MappedBytes(pid);
  if (mapped == 0) return ::testing::AssertionFailure() << "no VmSize for " << pid;
  rlimit limit{mapped + room, mapped + room};
  if (prlimit(pid, RLIMIT_AS, &limit, nullptr) != 0) {
    return ::testing::AssertionFailure() << "prlimit: " << std::strerror(errno);
  }
  return ::testing::AssertionSuccess();
}

// Holds the answer of one statement until released: while cvql waits for
// it, the test limits what cvql may map from then on.
class Gate {
 public:
  ~Gate() { Release(); }
  fakeservice::corvane::StatementHandler Handler(Answer answer) {
    return [this, answer](const fakeservice::corvane::Submission&) {
      std::unique_lock lock(mu_);
      arrived_ = true;
      cv_.notify_all();
      cv_.wait_for(lock, kWait, [this] { return released_; });
      return answer;
    };
  }
  bool WaitArrived() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [this] { return arrived_; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false, released_ = false;
};

class CvqlLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("cvql-limits-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    state_ = std::make_shared<fakeservice::corvane::State>();
    fakeservice::corvane::InstallCorvaneRoutes(server_, state_);
    fakeservice::corvane::InstallStartupStatements(*state_, fakeservice::corvane::DemoOrganizations());
    state_->SetAcceptedTokens({kToken});
    ASSERT_TRUE(server_.Start().has_value());
    url_ = server_.BaseUrl() + "/v2";
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(home_);
  }

  Launch OneShot(const std::string& command) const {
    Launch run;
    run.args = {"--server", url_, "-a", kToken, "-c", command};
    run.env = {"HOME=" + home_.string()};
    return run;
  }
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    for (const auto& s : state_->Submissions()) out.push_back(s.request.Statement);
    return out;
  }
  // "SELECT large;" answers 100 MiB of text in one page, more than may be
  // read at once; "SELECT wide;" 32 MiB, which may be read but not also
  // turned into rows.
  void InstallLargeResults() {
    for (auto [statement, mib] : {std::pair{"SELECT large;", 100}, std::pair{"SELECT wide;", 32}}) {
      std::vector<fakeservice::corvane::Row> rows(mib, {std::string(size_t{1} << 20, 'x')});
      state_->SetStatement(statement, {Answer::Rows(MakeResultSet({{"t", "VARCHAR"}}, rows))});
    }
  }

  // Runs `command`, whose first statement is "SELECT 1;": while cvql
  // waits for its answer, it is limited to what it has mapped and kRoom.
  Outcome RunLimitedAfterFirst(const std::string& command) {
    Gate gate;
    state_->SetStatementHandler("SELECT 1;",
                                gate.Handler(Answer::Rows(MakeResultSet({{"n", "INTEGER"}}, {{"1"}}))));
    std::jthread limiter;
    Launch run = OneShot(command);
    run.started = [&](pid_t pid) {
      limiter = std::jthread([&gate, pid] {
        if (gate.WaitArrived()) {
          EXPECT_TRUE(LimitFromNow(pid, kRoom));
        }
        gate.Release();
      });
    };
    return RunCvql(run);
  }

  fs::path home_;
  fakeservice::Server server_;
  std::shared_ptr<fakeservice::corvane::State> state_;
  std::string url_;
};

// A closed standard output is an error of the output, named so; nothing
// meant for it lands in a descriptor that cvql opened.
TEST_F(CvqlLimitsTest, ClosedStandardOutputFailsTheOutput) {
  for (const char* output : {"json", "yaml"}) {
    SCOPED_TRACE(output);
    Launch run = OneShot("SELECT 1; SELECT 2;");
    run.args.insert(run.args.end(), {"-o", output});
    run.close_out = true;
    Outcome r = RunCvql(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: error writing standard output: Bad file descriptor\n");
    EXPECT_EQ(r.out, "");
    // The first statement's output failed: the second was never sent.
    EXPECT_EQ(Statements().back(), "SELECT 1;");
  }
}

// A closed standard input reads as one at its end; a closed standard error
// loses the messages, and the status still tells.
TEST_F(CvqlLimitsTest, ClosedStandardInputIsAtItsEndAndClosedErrorIsSilent) {
  Launch stdin_attached = OneShot("INSERT INTO t FILE = '@/dev/stdin';");
  stdin_attached.close_in = true;
  Outcome attached = RunCvql(stdin_attached);
  EXPECT_EQ(attached.status, 0) << attached.err;
  EXPECT_EQ(attached.out, "[{\"statement\":\"INSERT INTO t FILE = '@/dev/stdin';\"}]\n");
  const auto submissions = state_->Submissions();
  ASSERT_FALSE(submissions.empty());
  std::vector<std::string> contents;
  for (const auto& p : submissions.back().parts) {
    if (p.name == "attachments") contents.push_back(p.content);
  }
  EXPECT_EQ(contents, std::vector<std::string>{""});

  // Without a command: as with standard input at its end.
  Launch shell = OneShot("");
  shell.args = {"--server", url_, "-a", kToken};
  Outcome at_end = RunCvql(shell);
  shell.close_in = true;
  Outcome closed = RunCvql(shell);
  EXPECT_EQ(closed.status, at_end.status);
  EXPECT_EQ(closed.err, at_end.err);
  EXPECT_NE(closed.err, "");

  Launch quiet = OneShot("SELECT 1;");
  quiet.close_err = true;
  Outcome fine = RunCvql(quiet);
  EXPECT_EQ(fine.status, 0);
  EXPECT_EQ(fine.out, "[{\"statement\":\"SELECT 1;\"}]\n");
  Launch failing = OneShot("INSERT INTO t FILE = '@" + (home_ / "missing").string() + "';");
  failing.close_err = true;
  Outcome failed = RunCvql(failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
}

// A statement that needs more memory than is left ends with an error that
// says so, whichever large thing it was holding.
TEST_F(CvqlLimitsTest, StatementOutOfMemoryIsAnError) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer maps more than any limit here";
  const std::string big_file = (home_ / "big.csv").string();
  {
    std::ofstream f(big_file, std::ios::binary);
    const std::string line(1023, 'a');
    for (int i = 0; i < 60 * 1024; ++i) f << line << '\n';
  }
  InstallLargeResults();
  struct Case {
    const char* name;
    std::string statement;
    std::string error;
  } cases[] = {
      {"attachment", "INSERT INTO t FILE = '@" + big_file + "';",
       "Error: out of memory reading the attachment @" + big_file + "\n"},
      {"result", "SELECT large;", "Error: out of memory reading the answer\n"},
      {"rows", "SELECT wide;", "Error: out of memory running the statement\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = RunLimitedAfterFirst("SELECT 1; " + c.statement);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "[{\"n\":1}]\n");
  }
}

// A streamed result that needs more memory than is left ends the same way,
// whichever thread (the socket's, the stream reader's, the output) fails
// first.
TEST_F(CvqlLimitsTest, StreamOutOfMemoryIsAnError) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer maps more than any limit here";
  fakeservice::corvane::StreamScript stream;
  stream.frames.push_back(fakeservice::corvane::MetadataFrame({{"t", false, "VARCHAR"}}));
  const std::string frame = fakeservice::corvane::DataFrame({std::string(size_t{4} << 20, 'x')});
  for (int i = 0; i < 40; ++i) stream.frames.push_back(frame);
  state_->SetStream("big", std::move(stream));
  auto rs = MakeResultSet({}, {});
  rs.Metadata.DataplaneRequest = fakeservice::corvane::DataplaneRequest{
      std::nullopt, "print-topic", "", "stream-token", server_.BaseUrl() + "/stream/big"};
  state_->SetStatement("print big;", {Answer::Rows(rs)});

  Outcome r = RunLimitedAfterFirst("SELECT 1; print big;");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
}

// In the shell, a statement that runs out of memory prints its error; the
// next one runs as usual, and the console is put back at the end.
TEST_F(CvqlLimitsTest, ShellGoesOnAfterAStatementOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer maps more than any limit here";
  InstallLargeResults();
  state_->SetStatement("select messages from corvane.sys.\"organizations\";",
                       {Answer::Rows(MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
  auto started = pty::Terminal::Start(
      {.argv = {CVQL_BINARY, "--server", url_, "-a", kToken},
       .env = std::vector<std::string>{"HOME=" + home_.string(), "TERM=xterm", "PATH=/usr/bin:/bin"},
       .cols = 200});
  ASSERT_TRUE(started) << started.error().message();
  pty::Terminal& t = **started;
  ASSERT_TRUE(t.Expect("# ", kWait));
  ASSERT_TRUE(LimitFromNow(t.pid(), kRoom));
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT large;", "out of memory reading the answer"},
      {"SELECT wide;", "out of memory running the statement"},
  };
  for (const auto& [statement, error] : cases) {
    ASSERT_TRUE(t.SendLine(statement));
    auto shown = t.Expect(std::string(error) + "\r\n", kWait);
    ASSERT_TRUE(shown) << shown.error().message();
    ASSERT_TRUE(t.Expect("# ", kWait));
  }
  ASSERT_TRUE(t.SendLine("SELECT 1;"));
  auto shown = t.Expect("| SELECT 1; |", kWait);
  ASSERT_TRUE(shown) << shown.error().message();
  ASSERT_TRUE(t.Expect("# ", kWait));
  ASSERT_TRUE(t.Press(pty::Key::kCtrlD));
  auto status = t.WaitExit(kWait);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0) << pty::StripAnsi(t.Output());
  EXPECT_EQ(t.Output().find("terminate called"), std::string::npos);
  auto mode = t.Mode();
  ASSERT_TRUE(mode);
  EXPECT_EQ(pty::ModeText(*mode), pty::ModeText(t.StartMode()));
}

}  // namespace
}  // namespace cvql
