// The README's tour, walked through scripts/run on a pseudo-terminal: the
// script starts the demo stand-in on port 8082 and cvql in front of it.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fakeservice/corvane/demo.h"
#include "testing/pty/pty.h"

namespace cvql::fakeservice::corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pty::Key;

constexpr auto kWait = 20s;

// The local development login is tied to this port.
bool PortFree() {
  // Probes the port by binding a loopback socket and closing it at once. With SO_REUSEADDR,
  // connections lingering in TIME_WAIT do not make it look busy. A socket that cannot be made
  // counts as busy.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8082);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// Reads the whole file as raw bytes, so the descriptor comparison below is byte for byte.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RunTourTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PortFree()) GTEST_SKIP() << "port 8082 is in use";
    // The process id and test name keep concurrent runs and tests apart. remove_all first clears
    // whatever an earlier run with the same name left.
    dir_ = fs::temp_directory_path() / ("cvql-tour-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::unique_ptr<pty::Terminal> Run(std::vector<std::string> args) {
    // Each run is the source tree's scripts/run, with the case's arguments appended.
    std::vector<std::string> argv{std::string(CVQL_SOURCE_DIR) + "/scripts/run"};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME and CV_HOME both point at the scratch directory, so no user configuration is read or
    // written. It is also the working directory, where relative paths such as COPY's target land.
    auto term = pty::Terminal::Start(
        {.argv = argv,
         .env = std::vector<std::string>{"HOME=" + dir_.string(), "CV_HOME=" + dir_.string(), "TERM=xterm",
                                         "PATH=/usr/bin:/bin",
                                         std::string("CVQL_BUILD_DIR=") + CVQL_BUILD_DIR, "CVQL_NO_BUILD=1"},
         .cwd = dir_.string(),
         .rows = 50,
         .cols = 200});
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. Callers stop on the null result with their own ASSERT_TRUE(t).
    EXPECT_TRUE(term) << (term ? "" : term.error().message());
    return term ? std::move(*term) : nullptr;
  }

  static void Ok(const Status& s) { ASSERT_TRUE(s) << s.error().message(); }

  fs::path dir_;
};

TEST_F(RunTourTest, InteractiveTour) {
  auto t = Run({"--org", "demo"});
  ASSERT_TRUE(t);
  // The prompt reads database.schema/store, with placeholders until USE sets them.
  Ok(t->Expect("<no-db>/<no-store># ", kWait));

  Ok(t->SendLine("LIST DATABASES;"));
  Ok(t->Expect("| analytics | false      | reports built from the shop", kWait));

  // Tab offers the catalogue's databases, one after the other.
  Ok(t->Send("USE DATABASE "));
  Ok(t->Press(Key::kTab));
  Ok(t->Expect("USE DATABASE analytics", kWait));
  // The second Tab replaces analytics with shop on the same line, so the statement sent is USE
  // DATABASE shop.
  Ok(t->Press(Key::kTab));
  Ok(t->Expect("shop", kWait));  // in place of the first, after backspaces
  Ok(t->SendLine(";"));
  Ok(t->Expect("shop.public/<no-store># ", kWait));
  Ok(t->SendLine("USE SCHEMA public;"));
  Ok(t->Expect("shop.public/<no-store># ", kWait));
  Ok(t->SendLine("USE STORE kafka_local;"));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));
  // A failed USE STORE leaves the previous store in the prompt, which the next Expect checks.
  Ok(t->SendLine("USE STORE nowhere;"));
  Ok(t->Expect("store nowhere not found", kWait));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));

  Ok(t->SendLine("SELECT * FROM orders;"));
  Ok(t->Expect("| order_id |   customer    |", kWait));
  Ok(t->Expect("|     1004 | Aiko 田中     | Ōsaka   | 123.59 |", kWait));
  Ok(t->Expect("|     1036 |", kWait));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));

  // The stream goes on until Ctrl+C; the shell and the stand-in stay.
  Ok(t->SendLine("SELECT * FROM clicks;"));
  Ok(t->Expect("| click_id | user_id |", kWait));
  Ok(t->Expect("| 50001    |", kWait));
  Ok(t->Expect("| 50002    |", kWait));
  Ok(t->Expect("| 50003    |", kWait));
  // Ctrl+C cancels only the running statement. The shell reports context canceled and returns to
  // the same prompt, still on kafka_local.
  Ok(t->Press(Key::kCtrlC));
  Ok(t->Expect("context canceled", kWait));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));
  Ok(t->SendLine("DESCRIBE RELATION orders;"));
  Ok(t->Expect("| ordered_at | TIMESTAMP(3)  | true     | false       |", kWait));

  Ok(t->SendLine("COPY DESCRIPTOR_SOURCE demo_src TO 'demo.desc';"));
  Ok(t->Expect("Downloading descriptor source demo_src to demo.desc", kWait));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));
  // The file was written relative to the working directory, that is, the scratch directory.
  EXPECT_EQ(Slurp(dir_ / "demo.desc"), DemoDescriptorSource());

  Ok(t->SendLine("/agent"));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("What is in shop?"));
  Ok(t->Expect("[calling execute_sql: LIST RELATIONS;]", kWait));
  Ok(t->Expect("You asked: \"What is in shop?\".", kWait));
  Ok(t->Expect("agent> ", kWait));
  Ok(t->SendLine("/sql"));
  // Leaving agent mode with /sql prints the token use of the agent session before the SQL prompt
  // comes back.
  Ok(t->Expect("Token usage: 3030 in (1200 cached), 120 out (24 reasoning)", kWait));
  Ok(t->Expect("shop.public/kafka_local# ", kWait));

  Ok(t->SendLine("quit;"));
  auto status = t->WaitExit(kWait);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, 0);
  // The script stopped the stand-in on its way out.
  EXPECT_TRUE(PortFree());
}

TEST_F(RunTourTest, OneShotStatementsAndStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  } cases[] = {
      {{}, 0, "\"name\":\"demo\""},
      {{"-c", "USE DATABASE shop; LIST RELATIONS;", "-o", "yaml"}, 0, "value: clicks"},
      {{"-c", "SELECT * FROM orders;"}, 0, "\"customer\":\"Łukasz Nowak\""},
      {{"-c", "USE DATABASE nowhere;"}, 1, "database nowhere not found"},
  };
  for (const Case& c : cases) {
    // Each case starts a fresh script run. For the -c cases, args[1] is the statement itself,
    // which labels failures.
    SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[1]);
    auto t = Run(c.args);
    ASSERT_TRUE(t);
    // Each expected text is a fragment of output; the exit status is then checked separately.
    Ok(t->Expect(c.output, kWait));
    auto status = t->WaitExit(kWait);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, c.status);
  }
}

}  // namespace
}  // namespace cvql::fakeservice::corvane
