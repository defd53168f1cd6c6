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
#include "testing/pty/pty.h"

namespace cvql {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakeservice::corvane::Answer;
using fakeservice::corvane::MakeResultSet;

constexpr const char* kToken = "limits-token";
constexpr auto kWait = 60s;

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;
  // Standard streams that cvql finds closed; the others are pipes, with
  // standard input at its end at once.
  bool close_in = false, close_out = false, close_err = false;
  // Called with cvql's process id as soon as it runs.
  std::function<void(pid_t)> started;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunCvql(const Launch& run) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  close(in[1]);
  std::vector<std::string> argv_s = {CVQL_BINARY};
  argv_s.insert(argv_s.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_s = run.env;
  env_s.push_back("PATH=/usr/bin:/bin");
  pty::AddSanitizerOptions(env_s);
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (run.close_in) close(0);
    if (run.close_out) close(1);
    if (run.close_err) close(2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (run.started) run.started(pid);
  Outcome r;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, 120000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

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
  ASSERT_FALSE(state_->Submissions().empty());
  std::vector<std::string> contents;
  for (const auto& p : state_->Submissions().back().parts) {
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

}  // namespace
}  // namespace cvql
