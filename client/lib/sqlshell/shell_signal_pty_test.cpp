// The shell's console mode on every way out: the built cvql on a
// pseudo-terminal, against the stand-in service on loopback, ended by a
// signal wherever it may be, stopped and continued by a job shell, and
// given a NUL at its prompt.
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>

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
namespace fs = std::filesystem;

// Generous: several programs start at once on a loaded machine.
constexpr auto kWait = 30s;
constexpr const char* kOrgMessages = "select messages from corvane.sys.\"organizations\";";
constexpr const char* kPrompt = "<no-db>/<no-store># ";
const std::string kSlowId = "0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f72";

void Ok(const Status& s) { ASSERT_TRUE(s) << s.error().message(); }

struct Place;
struct Signalled;

class ShellSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGQUIT dumps no core of the programs into the build tree.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    corvane::InstallCorvaneRoutes(server_, state_);
    corvane::InstallAgentRoutes(server_, agent_);
    corvane::InstallIdentityRoutes(server_, identity_, "/v2");
    corvane::InstallStartupStatements(*state_, corvane::DemoOrganizations());
    state_->SetStatement(
        kOrgMessages, {corvane::Answer::Rows(corvane::MakeResultSet({{"messages", "VARCHAR"}}, {{"[]"}}))});
    // A statement that runs until the client gives up.
    state_->SetStatement("select slow;", {corvane::Answer::Running(kSlowId)});
    state_->SetPage(kSlowId, 0, {corvane::Answer::Running(kSlowId)});
    state_->SetStatement("select 1;",
                         {corvane::Answer::Rows(corvane::MakeResultSet({{"n", "BIGINT"}}, {{"1"}}))});
    ASSERT_TRUE(server_.Start());
    // A stream that delivers two rows and holds.
    state_->SetStream("ticks", {.frames = {corvane::MetadataFrame({{"id", false, "BIGINT"}}),
                                           corvane::DataFrame({"1"}), corvane::DataFrame({"2"})}});
    auto rs = corvane::MakeResultSet({}, {});
    rs.Metadata.DataplaneRequest = corvane::DataplaneRequest{std::nullopt, "print-topic", "", "stream-token",
                                                             server_.BaseUrl() + "/stream/ticks"};
    state_->SetStatement("print ticks;", {corvane::Answer::Rows(rs)});
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    // The device-code login waits for as long as the code lives.
    identity_->SetDeviceCode(600, 1);
    identity_->SetPollScript({"authorization_pending"});
    home_ = fs::temp_directory_path() / ("cvql-signal-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(home_);
  }

  // A shell in a home of its own (`name`), logged in with a token unless
  // `login` asks for the device-code login.
  std::unique_ptr<pty::Terminal> Start(const std::string& name, bool login = false,
                                       std::vector<std::string> wrapper = {},
                                       const std::vector<std::string>& more_env = {}) {
    const fs::path home = home_ / name;
    fs::create_directories(home);
    std::vector<std::string> argv = wrapper;
    argv.insert(argv.end(), {CVQL_BINARY, "--server", server_.BaseUrl() + "/v2", "--insecure"});
    if (!login) argv.insert(argv.end(), {"--api-token", "tok"});
    // No browser launcher in the PATH for the device-code login.
    std::vector<std::string> env{"HOME=" + home.string(), "CV_HOME=" + home.string(), "TERM=xterm",
                                 "PATH=" + home.string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    auto term = pty::Terminal::Start({.argv = argv, .env = env, .cols = 200, .mode = pty::MarkedMode()});
    EXPECT_TRUE(term) << (term ? "" : term.error().message());
    return term ? std::move(*term) : nullptr;
  }

  void EndEachBySignalAt(const Place& place, std::span<const Signalled> signals,
                         const std::vector<std::string>& more_env = {});

  bool WasSent(const std::string& text) const {
    for (const auto& s : state_->Submissions()) {
      if (s.request.Statement == text) return true;
    }
    return false;
  }

  fakeservice::Server server_{fakeservice::Options{.tls = true}};
  std::shared_ptr<corvane::State> state_ = std::make_shared<corvane::State>();
  std::shared_ptr<corvane::AgentState> agent_ = std::make_shared<corvane::AgentState>();
  std::shared_ptr<corvane::IdentityState> identity_ = std::make_shared<corvane::IdentityState>();
  fs::path home_;
};

// Brings a started shell to the place where the signal reaches it.
struct Place {
  const char* name;
  bool login;
  std::function<void(pty::Terminal&, fakeservice::Server&)> reach;
};

void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }

const Place kPlaces[] = {
    {"prompt", false,
     [](pty::Terminal& t, fakeservice::Server&) {
       Ok(t.Expect(kPrompt, kWait));
       // A statement in the history, and a line half typed.
       Ok(t.SendLine("select 1;"));
       Ok(t.Expect("| 1 |", kWait));
       Ok(t.Expect(kPrompt, kWait));
       Ok(t.Send("select 2"));
       Ok(t.Expect("select 2", kWait));
     }},
    {"multi-line statement", false,
     [](pty::Terminal& t, fakeservice::Server&) {
       Ok(t.Expect(kPrompt, kWait));
       Ok(t.SendLine("select 1,"));
       Ok(t.Expect("> ", kWait));
       Ok(t.Send("2"));
       Ok(t.Expect("2", kWait));
     }},
    {"table", false,
     [](pty::Terminal& t, fakeservice::Server& server) {
       Ok(t.Expect(kPrompt, kWait));
       const size_t mark = t.Mark();
       Ok(t.SendLine("select slow;"));
       Ok(t.WaitForSince(mark, "select slow;\r\n", kWait));
       ASSERT_TRUE(server.WaitForRequest(
           [](const fakeservice::Request& r) {
             return r.path.find("/statements/" + kSlowId) != std::string::npos;
           },
           kWait));
     }},
    {"grid", false,
     [](pty::Terminal& t, fakeservice::Server&) {
       Ok(t.Expect(kPrompt, kWait));
       Ok(t.SendLine("print ticks;"));
       Ok(t.Expect("| 2  |", kWait));
     }},
    {"agent mode", false,
     [](pty::Terminal& t, fakeservice::Server&) {
       Ok(t.Expect(kPrompt, kWait));
       Ok(t.SendLine("/agent"));
       Ok(t.Expect("agent> ", kWait));
       Ok(t.Send("how many"));
       Ok(t.Expect("how many", kWait));
     }},
    {"device login wait", true,
     [](pty::Terminal& t, fakeservice::Server&) {
       Ok(t.Expect("Please verify in the next 600 seconds", kWait));
     }},
};

class ShellSignalPlaceTest : public ShellSignalTest, public ::testing::WithParamInterface<Place> {};

struct Signalled {
  const char* name;
  int signal;
};

// One shell for each signal, started together so that the start-ups
// overlap, brought to `place` and sent its signal: each ends with 128 + its
// number and the console in the mode it was found in.
void ShellSignalTest::EndEachBySignalAt(const Place& place, std::span<const Signalled> signals,
                                        const std::vector<std::string>& more_env) {
  std::vector<std::unique_ptr<pty::Terminal>> terms;
  for (const auto& s : signals) {
    terms.push_back(Start(s.name, place.login, {}, more_env));
    ASSERT_TRUE(terms.back());
  }
  for (size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i].name);
    place.reach(*terms[i], server_);
    if (HasFatalFailure()) return;
  }
  for (size_t i = 0; i < signals.size(); ++i) terms[i]->Kill(signals[i].signal);
  for (size_t i = 0; i < signals.size(); ++i) {
    SCOPED_TRACE(signals[i].name);
    auto status = terms[i]->WaitExit(kWait);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, 128 + signals[i].signal);
    auto mode = terms[i]->Mode();
    ASSERT_TRUE(mode) << mode.error().message();
    EXPECT_EQ(pty::ModeText(*mode), pty::ModeText(terms[i]->StartMode()));
    // Nor is the terminal left pasting in brackets.
    const std::string out = terms[i]->Output();
    const size_t on = out.rfind("\x1b[?2004h");
    EXPECT_TRUE(on == std::string::npos || out.find("\x1b[?2004l", on) != std::string::npos);
  }
}

// Each ending signal, wherever it reaches the shell; a killed shell writes
// no history.
TEST_P(ShellSignalPlaceTest, SignalPutsTheConsoleBackAndEndsWithItsStatus) {
  const Signalled signals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}};
  EndEachBySignalAt(GetParam(), signals);
  for (const auto& s : signals) {
    EXPECT_FALSE(fs::exists(home_ / s.name / ".cvql_history")) << s.name;
    EXPECT_FALSE(fs::exists(home_ / s.name / ".cvql_agent_history")) << s.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Places, ShellSignalPlaceTest, ::testing::ValuesIn(kPlaces),
                         [](const ::testing::TestParamInfo<Place>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A crash signal, sent or raised, also leaves the console as found, and the
// program still ends by that signal.
TEST_F(ShellSignalTest, CrashSignalsPutTheConsoleBackAndEndByTheSignal) {
  const Signalled signals[] = {
      {"ABRT", SIGABRT}, {"SEGV", SIGSEGV}, {"BUS", SIGBUS}, {"FPE", SIGFPE}, {"ILL", SIGILL}};
  // A sanitizer's own report of these ends with status 1: the default
  // handling is what is checked here.
  EndEachBySignalAt(kPlaces[0], signals,
                    {"ASAN_OPTIONS=handle_abort=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:"
                     "handle_sigill=0:detect_leaks=0"});
}

// Ctrl+Z at the prompt under a job shell: stopped, the console is as found;
// after "fg" the prompt and the line typed so far are shown again, and
// typing goes on where it was.
TEST_F(ShellSignalTest, StopAndContinueDrawTheLineAgain) {
  auto t =
      Start("job", false, {"/bin/bash", "-c", "set -m; \"$@\"; echo \"cvql stopped\"; read -r; fg", "bash"});
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Send("select"));
  Ok(t->Expect("select", kWait));
  Ok(t->Send("\x1a"));  // Ctrl+Z
  Ok(t->Expect("cvql stopped", kWait));
  auto stopped = t->Mode();
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_EQ(pty::ModeText(*stopped), pty::ModeText(t->StartMode()));

  const size_t continued = t->Mark();
  Ok(t->Send("\r"));  // to the job shell's read: then "fg"
  Ok(t->WaitForSince(continued, std::string(kPrompt) + "select", kWait));
  // Pastes come bracketed again, whatever the job shell did meanwhile.
  Ok(t->WaitForSince(continued, "\x1b[?2004h", kWait, false));
  Ok(t->SendLine(" 1;"));
  Ok(t->Expect("| 1 |", kWait));
  EXPECT_TRUE(WasSent("select 1;"));
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
  auto after = t->Mode();
  ASSERT_TRUE(after);
  EXPECT_EQ(pty::ModeText(*after), pty::ModeText(t->StartMode()));
}

// A NUL typed into a line (Ctrl+Space, and what a Ctrl+D typed while a
// statement ran leaves) sets the mark as readline binds it: nothing goes
// into the line and nothing is refused, so the line goes as shown.
TEST_F(ShellSignalTest, NulInALineSetsTheMarkAndRefusesNothing) {
  auto t = Start("nul");
  ASSERT_TRUE(t);
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->Send(std::string("select\0 1;", 10)));
  Ok(t->Expect("select 1;", kWait));
  Ok(t->Send("\r"));
  Ok(t->Expect("| 1 |", kWait));
  EXPECT_TRUE(WasSent("select 1;"));
  for (const auto& s : state_->Submissions()) {
    EXPECT_EQ(s.request.Statement.find('\0'), std::string::npos);
  }
  Ok(t->Expect(kPrompt, kWait));
  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(t->Output().find("not taken"), std::string::npos) << pty::StripAnsi(t->Output());
}

}  // namespace
}  // namespace cvql::sqlshell
