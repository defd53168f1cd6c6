// The built cvql binary against the stand-in service on loopback: one-shot
// output byte for byte, limits, application blocks, attachments, the
// organisation choice, the configuration file and the error paths.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api-server/server/adapters/authn/fake/fake.h"
#include "client/lib/devicelogin/token_store.h"
#include "platform/http/raw_test_server.h"
#include "testing/fakeservice/corvane/corvane.h"
#include "testing/fakeservice/corvane/dev_server.h"
#include "testing/fakeservice/corvane/identity.h"
#include "testing/fakeservice/fakeservice.h"
#include "testing/pty/piped.h"
#include "testing/pty/pty.h"

namespace cvql {
namespace {

namespace fs = std::filesystem;
using fakeservice::corvane::Answer;
using fakeservice::corvane::MakeResultSet;
using fakeservice::corvane::ResultSet;

// The only token the fake service in CvqlTest accepts (see SetUp); OneShot passes it with -a.
constexpr const char* kToken = "e2e-token";

using RunResult = pty::PipedOutcome;

// Runs cvql with only the given environment (plus PATH), feeding `input`;
// its standard output goes to `stdout_file` when one is named, and its
// address space is limited to `address_space` bytes when that is not 0.
RunResult RunCvql(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& input = "", const char* stdout_file = nullptr,
                  rlim_t address_space = 0) {
  return pty::RunPiped(CVQL_BINARY, {.args = args,
                                     .env = env,
                                     .input = input,
                                     .stdout_file = stdout_file,
                                     .address_space = address_space,
                                     .silence = std::chrono::seconds(30)});
}

// A missing file gives an empty string rather than an error.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A proxy on loopback that keeps every request head and refuses them all.
class RecordingProxy {
 public:
  // Each connection's request head is recorded under mu_ and answered with 502. No CONNECT goes
  // further, and the test sees exactly which heads were sent.
  RecordingProxy()
      : server_([this](int fd) {
          std::string head = http::testing::RawServer::ReadHead(fd);
          {
            std::lock_guard lock(mu_);
            heads_.push_back(head);
          }
          http::testing::RawServer::Send(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        }) {}
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<std::string> Heads() {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  // Guards heads_ between the server's handler and Heads().
  std::mutex mu_;
  std::vector<std::string> heads_;
  // Declared last, so it is destroyed before mu_ and heads_, which its handler uses.
  http::testing::RawServer server_;
};

class CvqlTest : public ::testing::Test {
 protected:
  // Each test gets a home named from its process id and test name, wiped before and after, so one
  // test's config file never feeds another.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("cvql-e2e-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    state_ = std::make_shared<fakeservice::corvane::State>();
    fakeservice::corvane::InstallCorvaneRoutes(server_, state_);
    // Runs without -g send "LIST ORGANIZATIONS;" first (see OrganisationChoice), which is why the
    // expected statement lists begin with it.
    fakeservice::corvane::InstallStartupStatements(*state_, fakeservice::corvane::DemoOrganizations());
    state_->SetAcceptedTokens({kToken});
    ASSERT_TRUE(server_.Start().has_value());
    // url_ ends in /v2; the page and statement paths checked below are built on that prefix.
    url_ = server_.BaseUrl() + "/v2";
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(home_);
  }

  // HOME always points at the test directory, so the config file is ConfigPath() unless CV_HOME or
  // --config says otherwise.
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    extra.push_back("HOME=" + home_.string());
    return extra;
  }
  // A one-shot run with the token and the stand-in's address.
  RunResult OneShot(const std::string& command, std::vector<std::string> more = {},
                    std::vector<std::string> env = {}, const std::string& input = "") {
    // `more` comes after -c, so options there are parsed last, and a repeated option such as -o
    // takes its later value.
    std::vector<std::string> args = {"--server", url_, "-a", kToken, "-c", command};
    args.insert(args.end(), more.begin(), more.end());
    return RunCvql(args, Env(env), input);
  }
  std::vector<std::string> Statements() const {
    std::vector<std::string> out;
    // Every submission the fake service holds, the start-up statement included.
    for (const auto& s : state_->Submissions()) out.push_back(s.request.Statement);
    return out;
  }
  std::string ConfigPath() const { return (home_ / ".corvane.yaml").string(); }

  fs::path home_;
  fakeservice::Server server_;
  std::shared_ptr<fakeservice::corvane::State> state_;
  std::string url_;
};

// One row of a null and twelve typed values. It covers the largest unsigned 64-bit integer, a
// value YAML prints as !!binary, zoned and zone-less timestamps, a time, a date and a decimal, so
// each value's exact rendering is fixed.
ResultSet ValueTable() {
  return MakeResultSet({{"c_null", "VARCHAR"},
                        {"c_text", "VARCHAR"},
                        {"c_int", "INTEGER"},
                        {"c_big", "BIGINT"},
                        {"c_million", "DOUBLE"},
                        {"c_small", "DOUBLE"},
                        {"c_bytes", "VARBINARY"},
                        {"c_ts", "TIMESTAMP"},
                        {"c_ltz", "TIMESTAMP_LTZ"},
                        {"c_time", "TIME"},
                        {"c_date", "DATE"},
                        {"c_bool", "BOOLEAN"},
                        {"c_dec", "DECIMAL(10,2)"}},
                       {{std::nullopt, "multi\nline \"q\" <a&b> \\", "-7", "18446744073709551615", "1e6",
                         "0.0001", "AAEC/w==", "2024-01-02 03:04:05.123", "2024-01-02 03:04:05+0130",
                         "12:34:56.5", "2024-01-02", "TRUE", "12.50"}});
}

TEST_F(CvqlTest, OneShotJsonAndYamlByteForByte) {
  state_->SetStatement("SELECT values;", {Answer::Rows(ValueTable())});
  struct Case {
    std::vector<std::string> output;
    std::string want;
  } cases[] = {
      {{},
       R"([{"c_null":null,"c_text":"multi\nline \"q\" \u003ca\u0026b\u003e \\","c_int":-7,)"
       R"("c_big":18446744073709551615,"c_million":1000000,"c_small":0.0001,"c_bytes":"AAEC/w==",)"
       R"("c_ts":"2024-01-02T03:04:05.123Z","c_ltz":"2024-01-02T03:04:05+01:30",)"
       R"("c_time":"0000-01-01T12:34:56.5Z","c_date":"2024-01-02","c_bool":true,"c_dec":12.5}])"
       "\n"},
      {{"-o", "YAML"},
       "---\n"
       "- - key: c_null\n    value: null\n"
       "  - key: c_text\n    value: \"multi\\nline \\\"q\\\" <a&b> \\\\\"\n"
       "  - key: c_int\n    value: -7\n"
       "  - key: c_big\n    value: 18446744073709551615\n"
       "  - key: c_million\n    value: 1.0e+06\n"
       "  - key: c_small\n    value: 0.0001\n"
       "  - key: c_bytes\n    value: !!binary AAEC/w==\n"
       "  - key: c_ts\n    value: 2024-01-02T03:04:05.123Z\n"
       "  - key: c_ltz\n    value: 2024-01-02T03:04:05+01:30\n"
       "  - key: c_time\n    value: \"0000-01-01T12:34:56.5Z\"\n"
       "  - key: c_date\n    value: \"2024-01-02\"\n"
       "  - key: c_bool\n    value: true\n"
       "  - key: c_dec\n    value: 12.5\n"
       "\n"},
  };
  for (const auto& c : cases) {
    RunResult r = OneShot("SELECT values;", c.output);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
    EXPECT_EQ(r.err, "");
  }
}

// A full disk under the output is named as the cause, in each form.
TEST_F(CvqlTest, WriteErrorNamesItsCause) {
  state_->SetStatement("SELECT values;", {Answer::Rows(ValueTable())});
  for (std::vector<std::string> output : {std::vector<std::string>{}, {"-o", "yaml"}}) {
    std::vector<std::string> args = {"--server", url_, "-a", kToken, "-c", "SELECT values;"};
    args.insert(args.end(), output.begin(), output.end());
    // Standard output is /dev/full, where every write fails. Both JSON and YAML must end with
    // status 1 and name "No space left on device".
    RunResult r = RunCvql(args, Env({}), "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: error writing standard output: No space left on device\n");
  }
}

// A value without a JSON form ends the run with one error line; the rows of
// the statement before it stay printed, and YAML has a form for it.
TEST_F(CvqlTest, ValueWithoutJsonFormIsReportedOnce) {
  // Row 2's NaN has no JSON form, but YAML writes it as .nan.
  state_->SetStatement(
      "SELECT nan;",
      {Answer::Rows(MakeResultSet({{"id", "INTEGER"}, {"d", "DOUBLE"}}, {{"1", "2.5"}, {"2", "NaN"}}))});
  // "SELECT 1;" prints and "SELECT nan;" fails while being written, so "SELECT 2;" is never sent;
  // the last submission shows that.
  RunResult json = OneShot("SELECT 1; SELECT nan; SELECT 2;");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "[{\"statement\":\"SELECT 1;\"}]\n");
  EXPECT_EQ(json.err, "Error: json: unsupported value: NaN\n");
  EXPECT_EQ(Statements().back(), "SELECT nan;");

  RunResult yaml = OneShot("SELECT nan;", {"-o", "yaml"});
  EXPECT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_EQ(yaml.out,
            "---\n- - key: id\n    value: 1\n  - key: d\n    value: 2.5\n"
            "- - key: id\n    value: 2\n  - key: d\n    value: .nan\n\n");
}

TEST_F(CvqlTest, StatementsRunInTurnAndBlocksGoAsOne) {
  // A semicolon inside quotes or inside a BEGIN APPLICATION … END APPLICATION block does not
  // split. The blank after the newline before END is dropped, and the final "SELECT 2" is sent
  // without a semicolon.
  RunResult r = OneShot(
      "SELECT 'a;b'; BEGIN APPLICATION app; INSERT INTO t SELECT 1;\n END APPLICATION WITH ('k'='v'); SELECT "
      "2");
  ASSERT_EQ(r.status, 0) << r.err;
  // The start-up statement first, then each statement as one request.
  EXPECT_EQ(
      Statements(),
      (std::vector<std::string>{
          "LIST ORGANIZATIONS;", "SELECT 'a;b';",
          "BEGIN APPLICATION app; INSERT INTO t SELECT 1;\nEND APPLICATION WITH ('k'='v');", "SELECT 2"}));
  EXPECT_EQ(r.out,
            "[{\"statement\":\"SELECT 'a;b';\"}]\n"
            "[{\"statement\":\"BEGIN APPLICATION app; INSERT INTO t SELECT 1;\\nEND APPLICATION WITH "
            "('k'='v');\"}]\n"
            "[{\"statement\":\"SELECT 2\"}]\n");
  // No banner in one-shot mode.
  EXPECT_EQ(r.out.find("cvcli"), std::string::npos);
}

// A command holding a byte that no statement can carry runs nothing: the
// error names the byte and its offset in the command.
TEST_F(CvqlTest, CommandsThatAreNotUtf8RunNothing) {
  struct Case {
    const char* name;
    std::string command;
    std::string error;
  };
  // Offsets count bytes from the start of the whole command: "SELECT 1; SELECT '" is 18 bytes, so
  // 0xff is at 18; "SELECT 1; -- " is 13, so 0xe6 is at 13, even inside a comment.
  const Case cases[] = {
      {"invalid bytes", "SELECT 1; SELECT '\xff\xfe';",
       "Error: command: byte 0xff at offset 18 is not UTF-8; no statement was run\n"},
      {"a surrogate in CESU form", "SELECT '\xed\xa0\x80';",
       "Error: command: byte 0xed at offset 8 is not UTF-8; no statement was run\n"},
      {"cut short at the end", "SELECT 1; -- \xe6\x96",
       "Error: command: byte 0xe6 at offset 13 is not UTF-8; no statement was run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole command is checked before splitting, so even the valid "SELECT 1;" ahead of the
    // bad byte is not sent. Only the start-up statement adds a submission.
    const size_t before = Statements().size();
    RunResult r = OneShot(c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    // The start-up statement alone.
    EXPECT_EQ(Statements().size(), before + 1);
  }
  // A valid multibyte character passes through and is sent unchanged.
  RunResult fine = OneShot("SELECT '\u6587';");
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(Statements().back(), "SELECT '\u6587';");
}

// Pieces holding only ";", blanks and comments are never sent.
TEST_F(CvqlTest, EmptyStatementsAreNotSent) {
  // Ten thousand semicolons send and print nothing and still exit 0, though start-up still sends
  // its statement.
  RunResult none = OneShot(std::string(10000, ';'));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(Statements(), std::vector<std::string>{"LIST ORGANIZATIONS;"});

  // Pieces of blanks, a line comment or a block comment are dropped. This run adds its own
  // start-up statement and then "SELECT 1;", with the trailing comment cut off.
  RunResult some = OneShot("; -- nothing\n;; SELECT 1; /* done */ ;");
  EXPECT_EQ(some.status, 0) << some.err;
  EXPECT_EQ(some.out, "[{\"statement\":\"SELECT 1;\"}]\n");
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{"LIST ORGANIZATIONS;", "LIST ORGANIZATIONS;", "SELECT 1;"}));
}

TEST_F(CvqlTest, LimitStopsReadingRows) {
  // Five rows in two partitions: the second is fetched only when needed.
  ResultSet first = MakeResultSet({{"n", "INTEGER"}}, {{"1"}, {"2"}});
  // The first answer holds rows 1–2 and page 1 holds rows 3–5. page_fetches counts requests to the
  // statement's own path, showing whether page 1 was fetched.
  first.Metadata.PartitionInfo = {{2}, {3}};
  ResultSet second = first;
  second.Data = std::vector<fakeservice::corvane::Row>{{"3"}, {"4"}, {"5"}};
  state_->SetStatement("SELECT five;", {Answer::Rows(first)});
  state_->SetPage(first.StatementID, 1, {Answer::Rows(second)});
  std::string page_path = "/v2/statements/" + first.StatementID;
  struct Case {
    const char* limit;
    const char* want;
    size_t page_fetches;
  } cases[] = {
      {"2", "[{\"n\":1},{\"n\":2}]\n", 0},
      {"-1", "[{\"n\":1},{\"n\":2},{\"n\":3},{\"n\":4},{\"n\":5}]\n", 1},
      {"0", "[]\n", 0},
      {"-5", "[]\n", 0},
  };
  // With limit 2 the first answer is enough. With -1 every row is read, fetching page 1 once. With
  // 0 or a negative limit the output is an empty array and nothing is fetched.
  for (const auto& c : cases) {
    // Clears the record so each case counts only its own page requests.
    server_.ClearRecord();
    RunResult r = OneShot("SELECT five;", {"-l", c.limit});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << c.limit;
    EXPECT_EQ(server_.RequestsTo(page_path).size(), c.page_fetches) << c.limit;
  }
}

TEST_F(CvqlTest, AttachmentsAreSentAndMissingFilesFailBeforeSending) {
  std::string path = (home_ / "data.csv").string();
  std::ofstream(path) << "a,b\n1,2\n";
  RunResult r = OneShot("INSERT INTO t FILE = '@" + path + "|, OTHER = \"@" + path + "\";");
  ASSERT_EQ(r.status, 0) << r.err;
  auto subs = state_->Submissions();
  // subs[0] is the start-up statement and subs[1] the INSERT; exactly one attachment part is
  // expected, named "@" plus the path and holding the file's bytes.
  ASSERT_EQ(subs.size(), 2u);
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& p : subs[1].parts) {
    if (p.name == "attachments") files.emplace_back(p.filename.value_or(""), p.content);
  }
  EXPECT_EQ(files, (std::vector<std::pair<std::string, std::string>>{{"@" + path, "a,b\n1,2\n"}}));

  std::string missing = (home_ / "missing.csv").string();
  // The missing file stops the INSERT before it is sent. The earlier rows stay on standard output,
  // and the last submission is still "SELECT 1;".
  RunResult bad = OneShot("SELECT 1; INSERT INTO t FILE = '@" + missing + "';");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "[{\"statement\":\"SELECT 1;\"}]\n");  // earlier output stays
  EXPECT_EQ(bad.err, "Error: open " + missing + ": no such file or directory\n");
  EXPECT_EQ(Statements().back(), "SELECT 1;");
}

// A pipe, an endless device or a folder where cvql expects one of its files:
// a clear error or an empty file, at once, and nothing replaced.
TEST_F(CvqlTest, OwnedPathsThatHoldNoFileEndAtOnce) {
  const std::string fifo = (home_ / "pipe").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The config path is a symlink to a FIFO. Reading it must fail at once rather than block, and
  // not even the start-up statement is sent.
  fs::create_symlink(fifo, home_ / ".corvane.yaml");
  RunResult config = OneShot("SELECT 1;");
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err, "Error: read " + ConfigPath() + ": is a named pipe, not a file\n");
  EXPECT_TRUE(Statements().empty());
  fs::remove(home_ / ".corvane.yaml");

  // A pipe without a writer is an empty attachment; standard input from a
  // pipe is read to its end.
  RunResult attached =
      OneShot("INSERT INTO t FILE = '@" + fifo + "', OTHER = '@/dev/stdin';", {}, {}, "piped rows\n");
  // A FIFO with no writer attaches as empty content and /dev/stdin attaches the piped input;
  // afterwards the FIFO is still a FIFO, not replaced.
  EXPECT_EQ(attached.status, 0) << attached.err;
  std::map<std::string, std::string> files;
  const auto subs = state_->Submissions();
  for (const auto& p : subs.back().parts) {
    if (p.name == "attachments") files[p.filename.value_or("")] = p.content;
  }
  EXPECT_EQ(files, (std::map<std::string, std::string>{{"@" + fifo, ""}, {"@/dev/stdin", "piped rows\n"}}));
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  fs::create_directory(home_ / "folder");
  // A directory named as an attachment fails with "is a directory" and status 1.
  RunResult folder = OneShot("INSERT INTO t FILE = '@" + (home_ / "folder").string() + "';");
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Error: read " + (home_ / "folder").string() + ": is a directory\n");
}

TEST_F(CvqlTest, EndlessConfigAndAttachmentEndWithAnErrorUnderAMemoryLimit) {
  // A sanitizer reserves more address space than the limit: there the runs
  // go without it.
  rlim_t limit = rlim_t{1536} << 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A limit of 0 makes RunCvql set no address-space limit.
  limit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  limit = 0;
#endif
#endif
  const std::string zero_config = (home_ / "zero.yaml").string();
  // /dev/zero never ends. The config reader stops at 16 MiB and the attachment reader at 256 MiB,
  // both inside the 1536 MiB (1536 << 20 bytes) address space.
  fs::create_symlink("/dev/zero", zero_config);
  RunResult config = RunCvql({"--server", url_, "-a", kToken, "--config", zero_config, "-c", "SELECT 1;"},
                             Env(), "", nullptr, limit);
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err, "Error: read " + zero_config + ": larger than 16 MiB\n");
  RunResult attachment = RunCvql({"--server", url_, "-a", kToken, "-c", "INSERT INTO t FILE = '@/dev/zero';"},
                                 Env(), "", nullptr, limit);
  EXPECT_EQ(attachment.status, 1);
  EXPECT_EQ(attachment.err, "Error: read /dev/zero: larger than 256 MiB\n");
  // The failed read leaves the symlink in place at the config path.
  EXPECT_TRUE(fs::is_symlink(zero_config));
}

TEST_F(CvqlTest, OrganisationChoice) {
  const std::string uuid = "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e10";
  struct Case {
    std::vector<std::string> org;
    std::vector<std::string> sent;
    std::string org_sent;  // organisation of the statement request
    int status;
    std::string err;
  } cases[] = {
      {{}, {"LIST ORGANIZATIONS;", "SELECT 1;"}, "0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f", 0, ""},
      {{"-g", uuid}, {"SELECT 1;"}, uuid, 0, ""},
      {{"--org", "{" + uuid + "}"}, {"SELECT 1;"}, uuid, 0, ""},
      {{"-g", "team \"blue\""}, {"USE ORGANIZATION \"team \"\"blue\"\"\";", "SELECT 1;"}, uuid, 0, ""},
      {{"-g", "nope"}, {"USE ORGANIZATION \"nope\";"}, "", 1, "Error: organization nope not found\n"},
  };
  // Without -g the organisations are listed and one is used. A UUID, bare or in braces, is sent
  // with no extra statement. A name goes through USE ORGANIZATION with inner quotes doubled, and
  // an unknown name ends with status 1 before "SELECT 1;".
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.org));
    // Submissions pile up across cases, so only those after `before` belong to this run.
    auto before = state_->Submissions().size();
    RunResult r = OneShot("SELECT 1;", c.org);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err);
    auto subs = state_->Submissions();
    std::vector<std::string> sent;
    for (size_t i = before; i < subs.size(); ++i) sent.push_back(subs[i].request.Statement);
    EXPECT_EQ(sent, c.sent);
    if (c.status == 0) {
      EXPECT_EQ(subs.back().request.Organization.value_or(""), c.org_sent);
    }
  }
}

TEST_F(CvqlTest, ConfigurationFileAfterRuns) {
  // The first run writes default_server and the three log keys, and creates the file with mode
  // 0600.
  RunResult r = OneShot("SELECT 1;");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(ConfigPath()),
            "default_server: " + url_ + "\nlog_human: false\nlog_level: 0\nlog_stacktrace: 2\n");
  struct stat st {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The stored address is used without --server, and nothing is rewritten.
  RunResult again = RunCvql({"-a", kToken, "-c", "SELECT 2;"}, Env());
  EXPECT_EQ(again.status, 0) << again.err;
  struct stat st2 {};
  ASSERT_EQ(stat(ConfigPath().c_str(), &st2), 0);
  EXPECT_EQ(st2.st_ino, st.st_ino);

  // CV_SERVER is kept as cv_server and wins over default_server later on.
  fs::path other = home_ / "other";
  fs::create_directories(other);
  std::string cfg = (other / ".corvane.yaml").string();
  std::ofstream(cfg) << "default_server: http://127.0.0.1:1/v2\n";
  // CV_HOME moves the config to `other`, whose default_server points at port 1. CV_SERVER wins,
  // and because it differs from the stored address both cv_server and the new default_server are
  // written.
  RunResult env_run = RunCvql({"-a", kToken, "-c", "SELECT 3;"},
                              {"HOME=" + home_.string(), "CV_HOME=" + other.string(), "CV_SERVER=" + url_});
  EXPECT_EQ(env_run.status, 0) << env_run.err;
  EXPECT_EQ(Slurp(cfg), "cv_server: " + url_ + "\ndefault_server: " + url_ +
                            "\nlog_human: false\nlog_level: 0\nlog_stacktrace: 2\n");
  // Both stored keys now hold url_, so this run needs neither CV_SERVER nor --server.
  RunResult later =
      RunCvql({"-a", kToken, "-c", "SELECT 4;"}, {"HOME=" + home_.string(), "CV_HOME=" + other.string()});
  EXPECT_EQ(later.status, 0) << later.err;

  // A damaged file is moved aside, never overwritten.
  std::ofstream(ConfigPath()) << "default_server: [broken\n";
  // A file that fails to parse is renamed to .bak with a notice on standard error, and the run
  // then writes a fresh file starting with default_server.
  RunResult damaged = OneShot("SELECT 5;");
  EXPECT_EQ(damaged.status, 0) << damaged.err;
  EXPECT_EQ(Slurp(ConfigPath() + ".bak"), "default_server: [broken\n");
  EXPECT_NE(damaged.err.find("moved it to " + ConfigPath() + ".bak"), std::string::npos) << damaged.err;
  EXPECT_EQ(Slurp(ConfigPath()).find("default_server: " + url_), 0u);
}

TEST_F(CvqlTest, RepeatedOutputOptionTakesTheLast) {
  // Output starting with the YAML document marker shows the later -o took effect.
  RunResult r = OneShot("SELECT 1;", {"-o", "json", "-o", "yaml"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("---\n", 0), 0u) << r.out;
}

// A TLS stand-in with the service and its identity service, and a home
// whose PATH holds no browser launcher.
class CvqlDeviceLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    http::testing::ClearProxyEnvironment();
    home_ = fs::temp_directory_path() / ("cvql-e2e-login-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    // bin is empty and is the only PATH entry, so no browser opens and the run prints "unable to
    // launch browser".
    fs::create_directories(home_ / "bin");
    fakeservice::corvane::InstallCorvaneRoutes(server_, state_);
    fakeservice::corvane::InstallStartupStatements(*state_, fakeservice::corvane::DemoOrganizations());
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    ASSERT_TRUE(server_.Start().has_value());
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    // The 600 here is the "next 600 seconds" in Verify().
    identity_->SetDeviceCode(600, 1);
    // The first poll answer is reported as "internal error - unhandled mystery_code" in the tests
    // below, yet the run still logs in.
    identity_->SetPollScript({"mystery_code", ""});
    // The access token that the refresh tests below expect to find stored afterwards.
    state_->SetAcceptedTokens({"access-1"});
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(home_);
  }
  std::vector<std::string> Env() const {
    return {"PATH=" + (home_ / "bin").string(), "HOME=" + home_.string()};
  }
  // Two one-shot runs of "SELECT 1;" started together over the same files.
  std::array<RunResult, 2> TwoRunsAtOnce(const std::string& url) const {
    // Each thread writes its own slot, and both are joined before results is returned.
    std::array<RunResult, 2> results;
    std::array<std::jthread, 2> runs;
    for (size_t i = 0; i < runs.size(); ++i) {
      runs[i] = std::jthread([&, i] {
        results[i] = RunCvql({"--server", url, "--insecure", "-c", "SELECT 1;"}, Env());
      });
    }
    for (auto& run : runs) run.join();
    return results;
  }
  std::string Verify() const {
    // Must match the device-login prompt exactly, user code USER-1 included.
    return "Please verify in the next 600 seconds at https://" + identity_->Domain() +
           "/activate?user_code=USER-1\n";
  }

  fs::path home_;
  // TLS is on, so runs need --insecure and the identity address is https.
  fakeservice::Server server_{fakeservice::Options{.tls = true}};
  std::shared_ptr<fakeservice::corvane::State> state_ = std::make_shared<fakeservice::corvane::State>();
  std::shared_ptr<fakeservice::corvane::IdentityState> identity_ =
      std::make_shared<fakeservice::corvane::IdentityState>();
};

TEST_F(CvqlDeviceLogin, OneShotLoginTalksOnStandardErrorOnly) {
  RunResult r =
      RunCvql({"--server", server_.BaseUrl() + "/v2", "--insecure", "-c", "LIST ORGANIZATIONS;"}, Env());
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output holds the rows alone, ready for a JSON reader.
  EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  EXPECT_EQ(r.out.rfind("[", 0), 0u) << r.out;
  // Each login message appears on standard error and never on standard output.
  for (const std::string& said : {Verify(), std::string("\nunable to launch browser\n"),
                                  std::string("internal error - unhandled mystery_code\n")}) {
    EXPECT_NE(r.err.find(said), std::string::npos) << said << " in " << r.err;
    EXPECT_EQ(r.out.find(said), std::string::npos) << said;
  }
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "no colours on a pipe: " << r.err;
}

TEST_F(CvqlDeviceLogin, ShellLoginTalksOnTheConsole) {
  const std::string err_file = (home_ / "stderr").string();
  // sh sends only stderr to err_file and execs cvql with the pty as its console: $0 is the binary,
  // $1 the server and $2 the file.
  auto term =
      pty::Terminal::Start({.argv = {"/bin/sh", "-c", "exec \"$0\" --server \"$1\" --insecure 2>\"$2\"",
                                     CVQL_BINARY, server_.BaseUrl() + "/v2", err_file},
                            .env = Env()});
  ASSERT_TRUE(term.has_value()) << term.error().message();
  using namespace std::chrono_literals;
  // Matches the prompt up to, not including, its newline.
  ASSERT_TRUE((*term)->Expect(Verify().substr(0, Verify().size() - 1), 10s).has_value()) << (*term)->Output();
  // On the console the message keeps its cyan colour codes, so ANSI stripping is off for this
  // match.
  ASSERT_TRUE(
      (*term)->Expect("\x1b[36munable to launch browser\x1b[0m", 10s, /*strip_ansi=*/false).has_value())
      << (*term)->Output();
  // The spinner's frame gives way to the message.
  ASSERT_TRUE((*term)->Expect("\b \binternal error - unhandled mystery_code", 10s, false).has_value())
      << (*term)->Output();
  ASSERT_TRUE((*term)->Expect("cvcli - (server", 10s).has_value()) << (*term)->Output();
  ASSERT_TRUE((*term)->Expect("# ", 10s).has_value()) << (*term)->Output();
  // Ctrl+D at the "# " prompt ends the shell.
  ASSERT_TRUE((*term)->Press(pty::Key::kCtrlD).has_value());
  auto status = (*term)->WaitExit(10s);
  ASSERT_TRUE(status.has_value()) << (*term)->Output();
  // Nothing about the login reached stderr; in shell mode it all went to the console.
  EXPECT_EQ(Slurp(err_file).find("verify"), std::string::npos) << Slurp(err_file);
  EXPECT_EQ(Slurp(err_file).find("browser"), std::string::npos) << Slurp(err_file);
}

// The identity domain comes from the service's "/cli_config": one that
// decodes to CR LF must not split the CONNECT request to the user's proxy.
TEST_F(CvqlDeviceLogin, IdentityDomainCannotSplitTheProxyRequest) {
  // The first domain holds a percent-escaped CR LF and must be refused before any proxy
  // connection. The plain domain reaches the proxy, and its 502 shows the CONNECT head carried
  // nothing extra.
  const std::pair<std::string, std::string> cases[] = {
      {"evil.example%0d%0aX-Injected",
       "Error: invalid identity service domain \"evil.example%0d%0aX-Injected\": "},
      {"evil.example", "Error: error sending code request: "},
  };
  for (const auto& [domain, says] : cases) {
    SCOPED_TRACE(domain);
    RecordingProxy proxy;
    identity_->SetDomain(domain);
    std::vector<std::string> env = Env();
    env.push_back("https_proxy=" + proxy.Address());
    env.push_back("no_proxy=127.0.0.1");
    RunResult r = RunCvql({"--server", server_.BaseUrl() + "/v2", "--insecure", "-c", "SELECT 1;"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(says), 0u) << r.err;
    if (domain == "evil.example") {
      EXPECT_NE(r.err.find("proxy refused CONNECT: 502"), std::string::npos) << r.err;
    }
    for (const std::string& head : proxy.Heads()) {
      EXPECT_EQ(head, "CONNECT evil.example:443 HTTP/1.1\r\nHost: evil.example:443\r\n\r\n");
    }
    // The escaped domain sends nothing to the proxy; the plain one sends exactly one head.
    EXPECT_EQ(proxy.Heads().size(), domain == "evil.example" ? 1u : 0u);
  }
}

// A stored login of the stand-in (with the settings its "/cli_config" hands
// out) and the stand-in as the last server used.
void StoreLogin(const std::string& config_file, const std::string& server, const std::string& domain,
                const driver::TokenInfo& token) {
  // A store of its own on the given file, holding the server as default_server next to the stored
  // login.
  config::Store store;
  store.SetConfigFile(config_file);
  store.Set("default_server", server);
  ASSERT_TRUE(devicelogin::WriteTokenConfig(
      store, server, token, devicelogin::Auth0Config{domain, "cvql-cli", "https://api.corvane.test"}));
}

std::optional<driver::TokenInfo> StoredToken(const std::string& config_file, const std::string& server) {
  config::Store store;
  store.SetConfigFile(config_file);
  EXPECT_TRUE(store.ReadInConfig());
  // Reads the login back under the same per-server key that cvql uses.
  return devicelogin::ReadTokenConfig(store, server).token;
}

// Counts only refresh_token grants among the identity fake's token requests.
size_t Refreshes(const fakeservice::corvane::IdentityState& identity) {
  size_t n = 0;
  for (const auto& r : identity.TokenRequests()) n += r.grant_type == "refresh_token" ? 1 : 0;
  return n;
}

// Two runs that find the same expired login at once: one refreshes it, the
// other waits for that and takes the renewal. The identity service rotates
// refresh tokens, so a second use of the stored one would be refused and
// send that run to the device-code login.
TEST_F(CvqlDeviceLogin, TwoRunsRenewAnExpiredLoginOnce) {
  const std::string url = server_.BaseUrl() + "/v2";
  const std::string config = (home_ / ".corvane.yaml").string();
  // Expiry 1 counts as expired, so both runs find the login stale.
  StoreLogin(config, url, identity_->Domain(), {"access-old", "refresh-old", "Bearer", 1});
  identity_->AddRefreshToken("refresh-old");
  identity_->SetRotateRefreshTokens(true);
  // Slow, so that the second run comes while the first refreshes.
  identity_->SetStall(fakeservice::corvane::IdentityEndpoint::kRefresh, std::chrono::seconds(3));
  std::array<RunResult, 2> results = TwoRunsAtOnce(url);
  for (const RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Please verify"), std::string::npos) << r.err;
  }
  // One refresh and no device codes: the second run took the renewed login from the file instead
  // of sending refresh-old again.
  EXPECT_EQ(Refreshes(*identity_), 1u);
  EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  auto stored = StoredToken(config, url);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AccessToken, "access-1");
  EXPECT_EQ(stored->RefreshToken, "refresh-1");
  // Every statement request from both runs carries the renewed token.
  for (const auto& s : state_->Submissions()) EXPECT_EQ(s.bearer, "access-1");
}

// A refresh token that the identity service refuses is spent: of two runs
// that find it at once, one sends it and both then confirm a device code.
TEST_F(CvqlDeviceLogin, ARefusedRefreshTokenIsSentOnce) {
  const std::string url = server_.BaseUrl() + "/v2";
  const std::string config = (home_ / ".corvane.yaml").string();
  // refresh-spent was never added to the identity fake, so its refresh is refused.
  StoreLogin(config, url, identity_->Domain(), {"access-old", "refresh-spent", "Bearer", 1});
  state_->SetAcceptedTokens({"access-1", "access-2"});
  identity_->SetRotateRefreshTokens(true);
  identity_->SetStall(fakeservice::corvane::IdentityEndpoint::kRefresh, std::chrono::seconds(3));
  std::array<RunResult, 2> results = TwoRunsAtOnce(url);
  for (const RunResult& r : results) EXPECT_EQ(r.status, 0) << r.err;
  // One refresh attempt in all, and both runs then needed a device code, hence two accepted access
  // tokens.
  EXPECT_EQ(Refreshes(*identity_), 1u);
  EXPECT_EQ(identity_->DeviceCodeRequests(), 2);
}

// A stored login that has not expired but that the service no longer
// accepts (revoked, or the clock is behind) is refreshed once and the
// refused request sent once more; a token given on the command line is
// not renewable, and its refusal is the error at once.
TEST_F(CvqlDeviceLogin, RefusedLoginIsRefreshedOnceAndTheRequestSentAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> revoked;
    bool api_token;
    bool ok;
    size_t refreshes;
    std::map<std::string, size_t> refused;  // requests refused, per bearer token
  };
  const Case cases[] = {
      {"refreshed", {"access-old"}, false, true, 1, {{"access-old", 1}}},
      {"refused again", {"access-old", "access-1"}, false, false, 1, {{"access-old", 1}, {"access-1", 1}}},
      {"api token", {"api-token"}, true, false, 0, {{"api-token", 1}}},
  };
  const std::string url = server_.BaseUrl() + "/v2";
  const std::string config = (home_ / ".corvane.yaml").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh identity state for each case, so its counters start at zero; the routes are
    // installed again to use it.
    identity_ = std::make_shared<fakeservice::corvane::IdentityState>();
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetRotateRefreshTokens(true);
    identity_->AddRefreshToken("refresh-old");
    // This expiry counts as not yet reached, so only the service refusing the token can start a
    // refresh.
    const driver::TokenInfo old{"access-old", "refresh-old", "Bearer", 4102444800};
    StoreLogin(config, url, identity_->Domain(), old);
    state_->SetRevokedTokens(c.revoked);
    server_.ClearRecord();
    std::vector<std::string> args = {"--server", url, "--insecure", "-c", "SELECT 1;"};
    // With -a the stored login is neither used nor refreshed, and the file keeps it unchanged.
    if (c.api_token) args.insert(args.end(), {"-a", "api-token"});
    RunResult r = RunCvql(args, Env());
    EXPECT_EQ(r.status, c.ok ? 0 : 1) << r.err;
    if (!c.ok) {
      EXPECT_NE(r.err.find("unexpected response from server. status code: 401"), std::string::npos) << r.err;
    }
    std::map<std::string, size_t> refused;
    size_t accepted = 0;
    // Statement requests are sorted by bearer: revoked tokens count as refused per token, all
    // others as accepted.
    for (const auto& req : server_.Requests()) {
      if (!req.path.starts_with("/v2/statements")) continue;
      const std::string bearer = req.BearerToken();
      if (std::find(c.revoked.begin(), c.revoked.end(), bearer) != c.revoked.end()) {
        ++refused[bearer];
      } else {
        ++accepted;
      }
    }
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(accepted > 0, c.ok);
    EXPECT_EQ(Refreshes(*identity_), c.refreshes);
    EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
    auto stored = StoredToken(config, url);
    ASSERT_TRUE(stored);
    if (c.api_token) {
      EXPECT_EQ(*stored, old);
    } else {
      EXPECT_EQ(stored->AccessToken, "access-1");
      EXPECT_EQ(stored->RefreshToken, "refresh-1");
      // A refreshed login is stored with an expiry in the future.
      EXPECT_GT(stored->ExpiresAt, static_cast<uint64_t>(time(nullptr)));
    }
  }
}

// An identity service that keeps its refresh tokens answers a refresh
// without one: the run stores the one it sent, and the run after the next
// expiry refreshes with it again instead of asking for a new device login.
TEST_F(CvqlDeviceLogin, RefreshAnswerWithoutARefreshTokenKeepsTheOneSent) {
  using fakeservice::corvane::RefreshTokenReply;
  const std::string url = server_.BaseUrl() + "/v2";
  const std::string config = (home_ / ".corvane.yaml").string();
  // Runs once with the refresh token left out of the answer and once with it empty, as the trace
  // labels say.
  for (RefreshTokenReply reply : {RefreshTokenReply::kLeftOut, RefreshTokenReply::kEmpty}) {
    SCOPED_TRACE(reply == RefreshTokenReply::kLeftOut ? "left out" : "empty");
    identity_ = std::make_shared<fakeservice::corvane::IdentityState>();
    fakeservice::corvane::InstallIdentityRoutes(server_, identity_);
    identity_->SetDomain("127.0.0.1:" + std::to_string(server_.port()));
    identity_->SetRefreshTokenReply(reply);
    identity_->AddRefreshToken("refresh-old");
    state_->SetAcceptedTokens({"access-1", "access-2"});
    StoreLogin(config, url, identity_->Domain(), {"access-old", "refresh-old", "Bearer", 1});
    // Each round refreshes and stores the new access token while keeping refresh-old, then forces
    // the login to expire for the next round.
    for (const char* access : {"access-1", "access-2"}) {
      RunResult r = RunCvql({"--server", url, "--insecure", "-c", "SELECT 1;"}, Env());
      EXPECT_EQ(r.status, 0) << r.err;
      auto stored = StoredToken(config, url);
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->AccessToken, access);
      EXPECT_EQ(stored->RefreshToken, "refresh-old");
      // Expired by the next run.
      stored->ExpiresAt = 1;
      StoreLogin(config, url, identity_->Domain(), *stored);
    }
    // Both refreshes sent refresh-old, and no device login was needed.
    EXPECT_EQ(identity_->RefreshTokensSent(), (std::vector<std::string>{"refresh-old", "refresh-old"}));
    EXPECT_EQ(identity_->DeviceCodeRequests(), 0);
  }
}

// Two servers, each with its identity service, whose logins two cvql
// processes store in one home at the same time.
class CvqlTwoLogins : public ::testing::Test {
 protected:
  struct Service {
    fakeservice::Server server{fakeservice::Options{.tls = true}};
    std::shared_ptr<fakeservice::corvane::State> state = std::make_shared<fakeservice::corvane::State>();
    std::shared_ptr<fakeservice::corvane::IdentityState> identity =
        std::make_shared<fakeservice::corvane::IdentityState>();
    std::string Url() const { return server.BaseUrl() + "/v2"; }
  };
  void SetUp() override {
    http::testing::ClearProxyEnvironment();
    // Named by process id alone; this fixture has a single test.
    home_ = fs::temp_directory_path() / ("cvql-e2e-two-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "bin");
    for (Service& s : services_) {
      fakeservice::corvane::InstallCorvaneRoutes(s.server, s.state);
      fakeservice::corvane::InstallStartupStatements(*s.state, fakeservice::corvane::DemoOrganizations());
      fakeservice::corvane::InstallIdentityRoutes(s.server, s.identity);
      ASSERT_TRUE(s.server.Start().has_value());
      s.identity->SetDomain("127.0.0.1:" + std::to_string(s.server.port()));
      s.identity->SetDeviceCode(600, 0);
      s.identity->SetPollScript({""});
      // Every token has expired by the next run: each run refreshes and
      // stores its server's login.
      s.identity->SetTokenLifetime(0);
      // Any token starting with "access-" is accepted, whichever one a run obtained.
      s.state->SetTokenCheck([](const std::string& token) { return token.starts_with("access-"); });
    }
  }
  void TearDown() override {
    for (Service& s : services_) s.server.Stop();
    fs::remove_all(home_);
  }

  fs::path home_;
  Service services_[2];
};

TEST_F(CvqlTwoLogins, TwoProcessesKeepEachOthersStoredLogins) {
  const std::vector<std::string> env = {"PATH=" + (home_ / "bin").string(), "HOME=" + home_.string()};
  const std::string config = (home_ / ".corvane.yaml").string();
  const std::string keys[] = {devicelogin::TokenConfigKey(services_[0].Url()),
                              devicelogin::TokenConfigKey(services_[1].Url())};
  // True when key starts a line of the YAML text, at the very start or after a newline.
  auto holds = [](const std::string& text, const std::string& key) {
    return text.starts_with(key + ":") || text.find("\n" + key + ":") != std::string::npos;
  };
  constexpr int kRounds = 20;
  int kept_both = 0;
  for (int round = 0; round < kRounds; ++round) {
    RunResult results[2];
    {
      // The jthreads join at the closing brace, before results are read.
      std::jthread runs[2];
      for (int i = 0; i < 2; ++i) {
        runs[i] = std::jthread([&, i] {
          results[i] = RunCvql({"--server", services_[i].Url(), "--insecure", "-c", "SELECT 1;"}, env);
        });
      }
    }
    for (const RunResult& r : results) ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = Slurp(config);
    // Both servers' login keys must survive every round; a write by one process that dropped the
    // other's key would fail here.
    bool both = holds(text, keys[0]) && holds(text, keys[1]);
    EXPECT_TRUE(both) << "round " << round << ":\n" << text;
    kept_both += both ? 1 : 0;
  }
  EXPECT_EQ(kept_both, kRounds);
  // Each run refreshed and stored its login.
  for (const Service& s : services_) EXPECT_GE(s.identity->TokenRequests().size(), size_t{kRounds});
  struct stat st {};
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  // The file keeps mode 0600 after concurrent writes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CvqlTest, ErrorsEndWithTheirTextAndStatusOne) {
  state_->SetStatement("SELECT broken;", {Answer::Failure(400, "syntax error at broken")});
  fs::path dir_cfg = home_ / "cfgdir";
  // A directory at the config path named by CV_HOME. Unlike a damaged file, this ends the run with
  // "is a directory".
  fs::create_directories(dir_cfg / ".corvane.yaml");  // a directory where the file should be
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"-c", "SELECT 1;"},
       {},
       "Error: server address must be set with --server or CV_SERVER environment variable\n"},
      {{"--server", url_, "--api-token=", "-c", "SELECT 1;"}, {}, "Error: no api token provided\n"},
      {{"--server", url_, "-a", "wrong", "-c", "SELECT 1;"},
       {},
       "Error: invalid token: error while authenticating with server\n"},
      // The device-code login asks the server for its identity service first.
      {{"--server", url_, "-c", "SELECT 1;"},
       {},
       "Error: invalid response from server. please verify your server address\n"},
      {{"--server", url_, "-a", kToken, "-c", "SELECT broken;"}, {}, "Error: syntax error at broken\n"},
      {{"--server", url_, "-a", kToken, "-c", "BEGIN APPLICATION a; SELECT 1;"},
       {},
       "Error: application block is not closed: END APPLICATION and \";\" are missing\n"},
      {{"--bogus"}, {}, "Error: unknown flag: --bogus\n"},
      {{"--server", url_, "-a", kToken, "--config", (home_ / "noext").string(), "-c", "SELECT 1;"},
       {},
       "Error: failed to write config file: config type could not be determined for " +
           (home_ / "noext").string() + "\n"},
      {{"--server", url_, "-a", kToken, "-c", "SELECT 1;"},
       {"CV_HOME=" + dir_cfg.string()},
       "Error: read " + (dir_cfg / ".corvane.yaml").string() + ": is a directory\n"},
  };
  // The cases cover: no address and no console, an empty token, a refused token, a failing
  // identity lookup, a statement error, an unclosed application block, an unknown flag, a --config
  // path with no extension that cannot be written, and a directory as config.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = RunCvql(c.args, Env(c.env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // "many" is no number for -l; only the "Error: " prefix is checked, as the wording is the
  // parser's.
  RunResult bad_limit = RunCvql({"-l", "many"}, Env());
  EXPECT_EQ(bad_limit.status, 1);
  EXPECT_TRUE(bad_limit.err.starts_with("Error: ")) << bad_limit.err;
  RunResult help = RunCvql({"--help"}, Env());
  EXPECT_EQ(help.status, 0);
  // The help text shows the inactive timeout's default of 15.
  EXPECT_NE(help.out.find("--inactive-timeout INT=15"), std::string::npos);
}

// An empty server option is an empty address, whatever CV_SERVER or the
// stored address say, and a server option without its value is the
// parser's error: either way nothing is sent, neither the statement nor a
// login, to the stand-in or (through the proxy) to the hosted default.
TEST_F(CvqlTest, EmptyOrMissingServerSendsNothing) {
  // A default_server is stored, so each case shows that an empty --server does not fall back to
  // it.
  std::ofstream(ConfigPath()) << "default_server: " << url_ << "\n";
  const std::string no_server =
      "Error: server address must be set with --server or CV_SERVER environment variable\n";
  // CLI11's own message when --server has no value.
  const std::string no_value = "Error: --server: 1 required TEXT missing\n";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  };
  const Case cases[] = {
      {{"--server=", "-a", kToken, "-c", "SELECT 1;"}, {}, no_server},
      {{"--server=", "-c", "SELECT 1;"}, {}, no_server},  // the device-code login's road
      {{"--server", "", "-c", "SELECT 1;"}, {}, no_server},
      {{"--server=", "-a", kToken, "-c", "SELECT 1;"}, {"CV_SERVER=" + url_}, no_server},
      {{"-a", kToken, "-c", "SELECT 1;", "--server"}, {}, no_value},
      {{"-c", "SELECT 1;", "--server"}, {}, no_value},
      {{"--server"}, {}, no_value},  // the shell's road
      {{"--server", url_, "-c", "SELECT 1;", "-a"}, {}, "Error: --api-token: 1 required TEXT missing\n"},
      {{"--server", url_, "-a", kToken, "-c"}, {}, "Error: --command: 1 required TEXT missing\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
    // Both proxy variables point at the recorder, so any request that escaped would show up among
    // its heads.
    RecordingProxy proxy;
    std::vector<std::string> env = c.env;
    env.push_back("https_proxy=" + proxy.Address());
    env.push_back("http_proxy=" + proxy.Address());
    RunResult r = RunCvql(c.args, Env(env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(proxy.Heads().empty()) << testing::PrintToString(proxy.Heads());
    EXPECT_TRUE(server_.Requests().empty());
  }
  // None of the failed runs changed the config file.
  EXPECT_EQ(Slurp(ConfigPath()), "default_server: " + url_ + "\n");
}

// Outside text reaches the "Error: " line escaped, and passwords of the
// server's or the proxy's address are masked.
TEST_F(CvqlTest, ErrorLinesEscapeOutsideTextAndMaskPasswords) {
  // Control bytes (ESC, BEL) that must appear only as \x1b and \x07 text on the error line.
  const std::string hostile = "\x1b]0;title\x07\x1b[2J";
  auto rs = MakeResultSet({}, {});
  // The service hands back a stream address holding those bytes; parsing it fails, and the message
  // quotes the address escaped.
  rs.Metadata.DataplaneRequest = fakeservice::corvane::DataplaneRequest{std::nullopt, "print-topic", "", "t",
                                                                        "http://" + hostile + "/stream"};
  state_->SetStatement("print hostile;", {Answer::Rows(rs)});
  // The error text holds CR LF: the CR is printed as \r while the LF stays a real line break.
  state_->SetStatement("select hostile;", {Answer::Failure(400, "bad " + hostile + "\r\nnews")});
  const std::string statements = "http://127.0.0.1:" + std::to_string(server_.port()) + "/v2/statements";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;
  } cases[] = {
      {{"--server", url_, "-a", kToken, "-c", "print hostile;"},
       {},
       "Error: parse \"http://\\x1b]0;title\\x07\\x1b[2J/stream\": invalid control character in URL\n"},
      {{"--server", url_, "-a", kToken, "-c", "select hostile;"},
       {},
       "Error: bad \\x1b]0;title\\x07\\x1b[2J\\r\nnews\n"},
      {{"--server", "https://u:s3cret@[bad/v2", "-a", kToken, "-c", "SELECT 1;"},
       {},
       "Error: parse \"https://u:[MASKED]@[bad/v2\": missing ']' in host\n"},
      {{"--server", "https://u:s3/cret@h:x/v2", "-a", kToken, "-c", "SELECT 1;"},
       {},
       "Error: parse \"https://u:[MASKED]@h:x/v2\": invalid port after host\n"},
      {{"--server", url_, "-a", kToken, "-c", "SELECT 1;"},
       {"http_proxy=http://u:s3cret@[bad"},
       "Error: Post \"" + statements + "\": invalid proxy address \"http://u:[MASKED]@[bad\"\n"},
  };
  // Beyond the expected prefix, stderr must hold no ESC, BEL or CR at all, and no part of the
  // "s3…" passwords.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = RunCvql(c.args, Env(c.env));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find("Error: "), 0u) << r.err;
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    EXPECT_EQ(r.err.find_first_of("\x1b\x07\r"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3"), std::string::npos) << r.err;
  }
}

// The stream address comes from the service: one that decodes to CR LF
// must not split the CONNECT request to the user's proxy. The plain
// address shows that the stream does go through the proxy.
TEST_F(CvqlTest, StreamAddressCannotSplitTheProxyRequest) {
  // A percent-escaped CR LF in the stream host is refused as an invalid escape with no proxy use;
  // the plain host goes through the proxy on port 80.
  const std::pair<std::string, std::string> cases[] = {
      {"evil.example%0d%0aX-Injected", "invalid URL escape \"%0d\""},
      {"evil.example", "proxy refused CONNECT: 502"},
  };
  for (const auto& [host, says] : cases) {
    SCOPED_TRACE(host);
    RecordingProxy proxy;
    auto rs = MakeResultSet({}, {});
    rs.Metadata.DataplaneRequest = fakeservice::corvane::DataplaneRequest{
        std::nullopt, "print-topic", "", "t", "http://" + host + "/stream/x"};
    state_->SetStatement("print evil;", {Answer::Rows(rs)});
    // no_proxy keeps the statement requests direct, so only the stream request meets the proxy.
    RunResult r = OneShot("print evil;", {}, {"http_proxy=" + proxy.Address(), "no_proxy=127.0.0.1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    for (const std::string& head : proxy.Heads()) {
      EXPECT_EQ(head.find("X-Injected"), std::string::npos) << head;
      EXPECT_EQ(head, "CONNECT evil.example:80 HTTP/1.1\r\nHost: evil.example:80\r\n\r\n");
    }
    EXPECT_EQ(proxy.Heads().size(), host == "evil.example" ? 1u : 0u);
  }
}

TEST_F(CvqlTest, ApiTokenFromTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string cv_token;
    std::string err;  // "" for success with kToken as the bearer
  };
  // An -a option wins over CV_TOKEN even when it is empty. An empty CV_TOKEN counts as unset and
  // leads into the device login.
  const Case cases[] = {
      {"variable alone", {}, kToken, ""},
      {"option wins", {"-a", kToken}, "env-token", ""},
      {"empty option wins", {"--api-token="}, kToken, "Error: no api token provided\n"},
      // A login then starts, which asks the server for its identity service.
      {"empty variable counts as unset",
       {},
       "",
       "Error: invalid response from server. please verify your server address\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRecord();
    const size_t before = state_->Submissions().size();
    // Removed each round so the token checks read only this run's file.
    fs::remove(ConfigPath());
    // -v 1 turns on the request dump, where the token must be masked.
    std::vector<std::string> args = {"--server", url_, "-v", "1", "-c", "SELECT 1;"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunCvql(args, Env({"CV_TOKEN=" + c.cv_token}));
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
      EXPECT_EQ(state_->Submissions().size(), before);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto sent = state_->Submissions();
    ASSERT_GT(sent.size(), before);
    for (size_t i = before; i < sent.size(); ++i) EXPECT_EQ(sent[i].bearer, kToken);
    // A run with a token never asks the server for /cli_config.
    EXPECT_TRUE(server_.RequestsTo("/v2/cli_config").empty()) << "no login";
    // Masked in the dump, and never stored.
    EXPECT_NE(r.err.find("Authorization: [MASKED]"), std::string::npos) << r.err;
    for (const std::string& token : {std::string(kToken), c.cv_token}) {
      EXPECT_EQ(r.err.find(token), std::string::npos) << token;
      EXPECT_EQ(Slurp(ConfigPath()).find(token), std::string::npos) << Slurp(ConfigPath());
    }
    EXPECT_EQ(Slurp(ConfigPath()).find("token"), std::string::npos) << Slurp(ConfigPath());
  }
}

TEST_F(CvqlTest, DumpMasksCredentialsAndMaintenanceHeaderIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool dump;
  } cases[] = {
      {{"-v", "1"}, {"CORVANE_MAINTENANCE=yes please"}, true},
      {{}, {"LOG_LEVEL=1"}, false},  // only the command-line option dumps
  };
  for (const auto& c : cases) {
    server_.ClearRecord();
    RunResult r = OneShot("SELECT 1;", c.args, c.env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    // Only the command-line -v dumps request and response; LOG_LEVEL=1 in the environment does
    // not.
    EXPECT_EQ(r.err.find("request: POST /v2/statements") != std::string::npos, c.dump) << r.err;
    EXPECT_EQ(r.err.find("Authorization: [MASKED]") != std::string::npos, c.dump) << r.err;
    EXPECT_EQ(r.err.find("response: HTTP/1.1 200") != std::string::npos, c.dump) << r.err;
    // Tied to c.dump because only the first case sets the maintenance variable; the header sent is
    // "yes" whatever text that variable holds.
    bool maintenance = c.dump;
    for (const auto& req : server_.RequestsTo("/v2/statements")) {
      EXPECT_EQ(req.headers.Get("Corvane-Maintenance").value_or(""), maintenance ? "yes" : "");
    }
    if (maintenance) {
      EXPECT_NE(r.err.find("Corvane-Maintenance: yes"), std::string::npos);
    }
  }
}

TEST_F(CvqlTest, PromptsForTheServerOnAConsole) {
  // A pty run with no --server and no config, so cvql must prompt; the blank answer below makes it
  // ask again.
  auto term =
      pty::Terminal::Start({.argv = {CVQL_BINARY, "-a", kToken, "-c", "SELECT 1;"},
                            .env = std::vector<std::string>{"HOME=" + home_.string(), "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(term.has_value()) << term.error().message();
  using namespace std::chrono_literals;
  ASSERT_TRUE((*term)->Expect("server address: ", 10s).has_value());
  ASSERT_TRUE((*term)->SendLine("   ").has_value());
  ASSERT_TRUE((*term)->Expect("server address: ", 10s).has_value());
  ASSERT_TRUE((*term)->SendLine(url_).has_value());
  ASSERT_TRUE((*term)->Expect("[{\"statement\":\"SELECT 1;\"}]", 10s).has_value());
  auto status = (*term)->WaitExit(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  // Remembered: the next run needs no prompt.
  EXPECT_EQ(Slurp(ConfigPath()).find("default_server: " + url_ + "\n"), 0u);
  // The prompted address was saved, so this run finds it without asking.
  RunResult next = RunCvql({"-a", kToken, "-c", "SELECT 2;"}, Env());
  EXPECT_EQ(next.status, 0) << next.err;
}

// The local development login is tied to port 8082: skipped when it is taken.
TEST(CvqlLocalLogin, SignedTokensAreAcceptedOnlyWithTheSharedKey) {
  fakeservice::Options options;
  options.port = 8082;
  fakeservice::Server server(options);
  auto state = std::make_shared<fakeservice::corvane::State>();
  fakeservice::corvane::InstallCorvaneRoutes(server, state);
  fakeservice::corvane::InstallStartupStatements(*state, fakeservice::corvane::DemoOrganizations());
  // Thirty-two characters, the length the third case's error message asks for.
  const std::string key = "0123456789abcdef0123456789abcdef";
  fakeservice::corvane::InstallDevelopmentLogin(*state, key);
  if (!server.Start().has_value()) GTEST_SKIP() << "port 8082 is in use";
  fs::path home = fs::temp_directory_path() / ("cvql-e2e-local-" + std::to_string(getpid()));
  fs::create_directories(home);
  struct Case {
    std::string key_env;
    int status;
    std::string out_prefix;
    std::string err;
  } cases[] = {
      {"CV_DEV_SIGNING_KEY=" + key, 0, "[{\"id\":\"0190f0a4-1c2b-7d3e-8f40-5a6b7c8d9e0f\"", ""},
      {"CV_DEV_SIGNING_KEY=ffffffffffffffffffffffffffffffff", 1, "",
       "Error: invalid token: error while authenticating with server\n"},
      {"CV_DEV_SIGNING_KEY=", 1, "",
       "Error: local development login needs the signing key of the development server: set "
       "CV_DEV_SIGNING_KEY to its 32 characters\n"},
  };
  // The right key logs in and lists organisations. A different key is refused by the server. An
  // empty CV_DEV_SIGNING_KEY ends with a message naming the variable.
  for (const auto& c : cases) {
    RunResult r = RunCvql({"--server", "http://localhost:8082/v2", "-c", "LIST ORGANIZATIONS;"},
                          {"HOME=" + home.string(), c.key_env});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_prefix)) << r.out;
    EXPECT_EQ(r.err, c.err);
  }
  fs::remove_all(home);
}

}  // namespace
}  // namespace cvql
