#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>

#include "testing/fakeservice/test_client.h"

extern char** environ;

namespace cvql::fakeservice {
namespace {

TEST(FakeserviceBinaryTest, PrintsItsUrlServesTheServiceAndStopsOnSigterm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {FAKESERVICE_BINARY, "--port", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, FAKESERVICE_BINARY, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  FILE* child_out = fdopen(out[0], "r");
  char line[256] = "";
  ASSERT_NE(fgets(line, sizeof line, child_out), nullptr);
  std::string url(line);
  if (!url.empty() && url.back() == '\n') url.pop_back();
  EXPECT_THAT(url, ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+"));

  auto res = testing::Fetch(url + "/no/such/route");
  EXPECT_EQ(res.status, 404) << res.error;
  // The service's own routes are installed.
  EXPECT_EQ(testing::Fetch(url + "/v2/version").status, 200);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  fclose(child_out);
}

TEST(FakeserviceBinaryTest, RejectsBadArguments) {
  for (std::vector<const char*> args :
       {std::vector<const char*>{"--port", "70000"}, std::vector<const char*>{"--bogus"},
        std::vector<const char*>{"--port"}}) {
    std::vector<const char*> argv = {FAKESERVICE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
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
