// The organisation's messages as the shell reads them before its first
// prompt: the built cvql on a pseudo-terminal against the stand-in service.
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/corvane/identity.h"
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

// Generous: several programs start at once on a loaded machine.
constexpr auto kWait = 30s;
// Far past kWait: a program that ends within kWait was ended by Ctrl+C.
constexpr auto kNeverAnswered = std::chrono::minutes(10);

void Ok(const Status& s) { ASSERT_TRUE(s) << s.error().message(); }

corvane::Answer MessagesAnswer(const std::string& json) {
  return corvane::Answer::Rows(corvane::MakeResultSet({{"messages", "VARCHAR"}}, {{json}}));
}

// One stand-in service and one cvql against it, in a home of its own.
struct Rig {
  fakeservice::Server server{fakeservice::Options{.tls = true}};
  std::shared_ptr<corvane::State> state = std::make_shared<corvane::State>();
  std::shared_ptr<corvane::IdentityState> identity = std::make_shared<corvane::IdentityState>();
  bool started = false;
  fs::path home;
  std::unique_ptr<pty::Terminal> term;

  explicit Rig(const std::string& name) {
    corvane::InstallCorvaneRoutes(server, state);
    corvane::InstallIdentityRoutes(server, identity, "/v2");
    corvane::InstallStartupStatements(*state, corvane::DemoOrganizations());
    state->SetStatement(kOrgMessages, {MessagesAnswer("[]")});
    started = server.Start().has_value();
    identity->SetDomain("127.0.0.1:" + std::to_string(server.port()));
    home = fs::temp_directory_path() / ("cvql-org-messages-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(home);
    fs::create_directories(home);
  }
  ~Rig() {
    term.reset();
    server.Stop();
    fs::remove_all(home);
  }

  Status Start(std::vector<std::string> args) {
    if (!started) return Unexpected(Error("the stand-in did not start"));
    args.insert(args.begin(), CVQL_BINARY);
    // No browser launcher in the PATH for the device-code login.
    auto opened = pty::Terminal::Start(
        {.argv = args,
         .env = std::vector<std::string>{"HOME=" + home.string(), "CV_HOME=" + home.string(), "TERM=xterm",
                                         "PATH=" + home.string()},
         .cols = 200,
         .mode = pty::MarkedMode()});
    if (!opened) return Unexpected(opened.error());
    term = std::move(*opened);
    return {};
  }

  std::string Url() const { return server.BaseUrl() + "/v2"; }

  size_t Sent(const std::string& text) const {
    size_t n = 0;
    for (const auto& s : state->Submissions()) n += s.request.Statement == text;
    return n;
  }

  // Waits until `text` has been sent `count` times.
  Status WaitSent(const std::string& text, size_t count) const {
    for (auto end = std::chrono::steady_clock::now() + kWait; Sent(text) < count;) {
      if (std::chrono::steady_clock::now() > end) return Unexpected(Errorf("{} never sent", text));
      std::this_thread::sleep_for(5ms);
    }
    return {};
  }
};

// A wait between the start and the first prompt, and how a run gets there.
struct Wait {
  const char* name;
  std::function<void(Rig&)> set_up;                          // before the start
  std::function<std::vector<std::string>(const Rig&)> args;  // after the program's name
  std::function<void(Rig&)> reach;                           // until the program waits
};

// Logged in by the device-code login, or with a token.
std::vector<std::string> WithLogin(const Rig& r) { return {"--server", r.Url(), "--insecure"}; }
std::vector<std::string> WithToken(const Rig& r) {
  return {"--server", r.Url(), "--insecure", "--api-token", "tok"};
}

const Wait kWaits[] = {
    {"server address prompt", [](Rig&) {}, [](const Rig&) { return std::vector<std::string>{}; },
     [](Rig& r) { Ok(r.term->Expect("server address: ", kWait)); }},
    {"identity service silent",
     [](Rig& r) { r.identity->SetStall(corvane::IdentityEndpoint::kCliConfig, kNeverAnswered); }, WithLogin,
     [](Rig& r) { ASSERT_TRUE(r.identity->WaitForStall(kWait)); }},
    {"device-code login polling",
     [](Rig& r) {
       r.identity->SetDeviceCode(600, 1);
       r.identity->SetPollScript({"authorization_pending"});
     },
     WithLogin, [](Rig& r) { Ok(r.term->Expect("Please verify in the next 600 seconds", kWait)); }},
    {"organisations listed",
     [](Rig& r) {
       r.state->SetStatementHandler("LIST ORGANIZATIONS;", [](const corvane::Submission&) {
         return corvane::Answer::Rows(corvane::MakeResultSet({}, {})).After(kNeverAnswered);
       });
     },
     WithToken, [](Rig& r) { Ok(r.WaitSent("LIST ORGANIZATIONS;", 1)); }},
    {"messages of an organisation given by UUID",
     [](Rig& r) { r.state->SetStatement(kOrgMessages, {MessagesAnswer("[]").After(kNeverAnswered)}); },
     [](const Rig& r) {
       auto args = WithToken(r);
       args.insert(args.end(), {"--org", corvane::DemoOrganizations()[0].id});
       return args;
     },
     [](Rig& r) {
       Ok(r.term->Expect("cvcli - (server ", kWait));
       Ok(r.WaitSent(kOrgMessages, 1));
     }},
    {"messages of the default organisation",
     [](Rig& r) { r.state->SetStatement(kOrgMessages, {MessagesAnswer("[]").After(kNeverAnswered)}); },
     WithToken, [](Rig& r) { Ok(r.WaitSent(kOrgMessages, 1)); }},
};

// Wherever the program waits before its first prompt, a Ctrl+C ends it at
// once and without a word, as an uncaught SIGINT ends a program: status
// 128 + 2, the console as found, no prompt, nothing sent after.
TEST(StartUpPtyTest, CtrlCBeforeTheFirstPromptEndsTheProgramAsInterrupted) {
  std::vector<std::unique_ptr<Rig>> runs;
  // Rig together, so that the start-ups overlap.
  for (const Wait& w : kWaits) {
    std::string name = w.name;
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    runs.push_back(std::make_unique<Rig>(name));
    w.set_up(*runs.back());
    Ok(runs.back()->Start(w.args(*runs.back())));
  }
  std::vector<size_t> sent;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kWaits[i].name);
    kWaits[i].reach(*runs[i]);
    if (HasFatalFailure()) return;
    sent.push_back(runs[i]->state->Submissions().size());
    Ok(runs[i]->term->Press(pty::Key::kCtrlC));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(kWaits[i].name);
    pty::Terminal& t = *runs[i]->term;
    auto status = t.WaitExit(kWait);
    ASSERT_TRUE(status) << status.error().message() << "\n" << t.Output();
    EXPECT_EQ(*status, 128 + SIGINT) << t.Output();
    auto mode = t.Mode();
    ASSERT_TRUE(mode) << mode.error().message();
    EXPECT_EQ(pty::ModeText(*mode), pty::ModeText(t.StartMode()));
    const std::string out = t.Output();
    const size_t on = out.rfind("\x1b[?2004h");
    EXPECT_TRUE(on == std::string::npos || out.find("\x1b[?2004l", on) != std::string::npos);
    const std::string shown = pty::StripAnsi(out);
    EXPECT_EQ(shown.find("# "), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Error"), std::string::npos) << shown;
    EXPECT_EQ(runs[i]->state->Submissions().size(), sent[i]);
  }
}

// After a statement switched the organisation, a Ctrl+C ends the read of
// the new one's messages as it ends a statement: a line says so, the
// prompt comes back, the messages are not asked for again, and the shell
// goes on.
TEST(OrgMessagesPtyTest, CtrlCEndsTheReadAfterASwitchAndTheShellGoesOn) {
  Rig r("switch");
  r.state->SetStatement(
      kOrgMessages, {MessagesAnswer("[\"welcome to demo\"]"), MessagesAnswer("[]").After(kNeverAnswered)});
  Ok(r.Start(WithToken(r)));
  Ok(r.term->Expect("welcome to demo", kWait));
  Ok(r.term->Expect("# ", kWait));
  Ok(r.term->SendLine("USE ORGANIZATION \"team \"\"blue\"\"\";"));
  Ok(r.WaitSent(kOrgMessages, 2));
  Ok(r.term->Press(pty::Key::kCtrlC));
  Ok(r.term->Expect("^C\r\norganization messages not read: ", kWait));
  Ok(r.term->Expect("context canceled\r\n", kWait));
  Ok(r.term->Expect("# ", kWait));
  Ok(r.term->SendLine("select 1;"));
  Ok(r.term->Expect("| select 1; |", kWait));
  Ok(r.term->Expect("# ", kWait));
  EXPECT_EQ(r.Sent("select 1;"), 1u);
  EXPECT_EQ(r.Sent(kOrgMessages), 2u);
  Ok(r.term->SendLine("quit;"));
  auto status = r.term->WaitExit(kWait);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace cvql::sqlshell
