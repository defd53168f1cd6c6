/*
 * Runs the built fakeservice binary as a child process and checks it from outside. RunningBinary
 * spawns it on port 0 and reads the base URL it prints as its first stdout line. The tests then
 * fetch routes over HTTP and end the child with SIGTERM, expecting exit status 0. A separate test
 * spawns it with bad arguments and expects the usage status 2 without reading any output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/fakeservice/test_client.h"

// posix_spawn is handed this environment, so the child inherits the test's variables,
// CV_DEV_SIGNING_KEY among them.
extern char** environ;

namespace cvql::fakeservice {
namespace {

// The binary started on a free port with `args`, its address read from its
// first line; stopped by SIGTERM, which must end it with status 0.
class RunningBinary {
 public:
  explicit RunningBinary(std::vector<const char*> args) {
    int out[2];
    // If the pipe fails, nothing is spawned and url() stays empty, which the URL checks then
    // report.
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Port 0 lets the binary bind any free port; the port it actually got comes back in the
    // printed URL.
    std::vector<const char*> argv = {FAKESERVICE_BINARY, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, FAKESERVICE_BINARY, &actions, nullptr, const_cast<char**>(argv.data()), environ) !=
        0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end, or fgets below would never see end of file
    // if the child died before printing.
    close(out[1]);
    out_ = fdopen(out[0], "r");
    char line[256] = "";
    // Only the first line is read; the child keeps running with anything further left unread in
    // the pipe.
    if (pid_ != 0 && fgets(line, sizeof line, out_) != nullptr) url_ = line;
    if (!url_.empty() && url_.back() == '\n') url_.pop_back();
  }
  ~RunningBinary() {
    if (pid_ != 0) {
      // SIGKILL covers tests that fail before calling Stop; Stop zeroes pid_, so a stopped child
      // is not signalled and reaped twice.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) fclose(out_);
  }
  const std::string& url() const { return url_; }
  // Stops it; its exit status, -1 when it did not exit normally.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t waited = waitpid(pid_, &status, 0);
    pid_ = 0;
    return waited > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  FILE* out_ = nullptr;
  std::string url_;
};

TEST(FakeserviceBinaryTest, PrintsItsUrlServesTheServiceAndStopsOnSigterm) {
  RunningBinary bin({});
  EXPECT_THAT(bin.url(), ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));

  auto res = testing::Fetch(bin.url() + "/no/such/route");
  EXPECT_EQ(res.status, 404) << res.error;
  // The service's own routes are installed.
  EXPECT_EQ(testing::Fetch(bin.url() + "/v2/version").status, 200);
  // An identity service only when asked for.
  EXPECT_EQ(testing::Fetch(bin.url() + "/v2/cli_config").status, 404);
  EXPECT_EQ(bin.Stop(), 0);
}

TEST(FakeserviceBinaryTest, IdentityNamesItselfAsTheIdentityService) {
  RunningBinary bin({"--identity"});
  auto res = testing::Fetch(bin.url() + "/v2/cli_config");
  ASSERT_EQ(res.status, 200) << res.error;
  std::string self = bin.url().substr(bin.url().find("://") + 3);
  EXPECT_THAT(res.body, ::testing::HasSubstr("\"" + self + "\"")) << res.body;
  EXPECT_EQ(bin.Stop(), 0);
}

TEST(FakeserviceBinaryTest, RejectsBadArguments) {
  // "--port" without a value fails the i + 1 < argc check and so falls through to the
  // unknown-argument branch.
  for (std::vector<const char*> args :
       {std::vector<const char*>{"--port", "70000"}, std::vector<const char*>{"--bogus"},
        std::vector<const char*>{"--port"}}) {
    std::vector<const char*> argv = {FAKESERVICE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard error goes to /dev/null, so the usage text does not clutter the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(
        posix_spawn(&pid, FAKESERVICE_BINARY, &actions, nullptr, const_cast<char**>(argv.data()), environ),
        0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << args[0];
  }
}

}  // namespace
}  // namespace cvql::fakeservice
