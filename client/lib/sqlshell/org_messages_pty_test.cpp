// The organisation's messages as the shell reads them before its first
// prompt: the built cvql on a pseudo-terminal against the stand-in service.
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/pty.h"

namespace cvql::sqlshell {
namespace {

using namespace std::chrono_literals;
namespace corvane = fakeservice::corvane;
namespace fs = std::filesystem;

constexpr const char* kOrgMessages = "select messages from corvane.sys.\"organizations\";";

// A messages cell of a mebibyte of "[" is refused at the nesting limit, as
// any other answer would be: the shell ends with that error at once instead
// of reading the whole cell into a tree before its first prompt.
TEST(OrgMessagesPtyTest, DeepMessagesEndTheShellWithTheNestingError) {
  auto state = std::make_shared<corvane::State>();
  fakeservice::Server server;
  corvane::InstallCorvaneRoutes(server, state);
  corvane::InstallStartupStatements(*state, corvane::DemoOrganizations());
  state->SetStatement(kOrgMessages, {corvane::Answer::Rows(corvane::MakeResultSet(
                                        {{"messages", "VARCHAR"}}, {{std::string(size_t{1} << 20, '[')}}))});
  ASSERT_TRUE(server.Start());
  const fs::path home = fs::temp_directory_path() / ("cvql-org-messages-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);

  auto term = pty::Terminal::Start(
      {.argv = {CVQL_BINARY, "--server", server.BaseUrl() + "/v2", "--api-token", "tok"},
       .env = std::vector<std::string>{"HOME=" + home.string(), "CV_HOME=" + home.string(), "TERM=xterm",
                                       "PATH=/usr/bin:/bin"},
       .cols = 200});
  ASSERT_TRUE(term) << term.error().message();
  EXPECT_TRUE(
      (*term)->Expect("Error: error parsing organization messages: json: nested deeper than 256 levels", 30s))
      << (*term)->Output();
  auto status = (*term)->WaitExit(30s);
  ASSERT_TRUE(status) << (*term)->Output();
  EXPECT_EQ(*status, 1);
  EXPECT_EQ(pty::StripAnsi((*term)->Output()).find("# "), std::string::npos) << "no prompt";
  fs::remove_all(home);
}

}  // namespace
}  // namespace cvql::sqlshell
