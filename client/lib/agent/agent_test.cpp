/*
 * Tests agent mode against a locally served agent API whose shared AgentState scripts each answer
 * (the start, the status phases, the event streams, and the message and abort replies) and records
 * every call, bearer and message. AgentTest points an AgentShell at that server with short timers
 * and a ScriptedLines reader. It then drives Run, startSession, openSSE or sendMessage and checks
 * what reached the service and what went to out and err. The pure helpers and readSSEEvents are
 * also driven directly from in-memory bodies. Ctrl+C cases raise real interrupts from helper
 * threads, timed against requests held at the service, so the order of calls shows which waits
 * ended and which requests went on beside the prompt.
 */
#include "client/lib/agent/agent.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/lib/devicelogin/device_login.h"
#include "client/lib/lineedit/history_file.h"
#include "client/lib/lineedit/line_editor.h"
#include "platform/http/raw_test_server.h"
#include "platform/interrupt/interrupt.h"
#include "testing/fakeservice/corvane/agent_api.h"
#include "testing/fakeservice/corvane/identity.h"

namespace cvql::agent {
namespace {

namespace fs = std::filesystem;
using fakeservice::Response;
using fakeservice::corvane::AgentEvent;
using fakeservice::corvane::AgentState;
using fakeservice::corvane::EventScript;

// Idle ends a readSSEEvents pass with true, so every scripted stream that should finish an answer
// ends with this event.
const std::string kIdle = AgentEvent(R"({"type":"session.status","properties":{"status":{"type":"idle"}}})");

// Builds a text piece for one field of a part; the field decides whether it prints as answer text
// or as dim reasoning, unless a Part update has already typed that part.
std::string Delta(const std::string& part, const std::string& field, const std::string& delta) {
  return AgentEvent(nlohmann::json{{"type", "message.part.delta"},
                                   {"properties", {{"partID", part}, {"field", field}, {"delta", delta}}}}
                        .dump());
}

// A part update carrying the part's type, its tool name, a status and the tool's input; the tool
// cases rely on the input given with an earlier update being kept for a later one.
std::string Part(const std::string& id, const std::string& type, const std::string& tool,
                 const std::string& status, nlohmann::json input = nlohmann::json::object()) {
  return AgentEvent(nlohmann::json{
      {"type", "message.part.updated"},
      {"properties",
       {{"part",
         {{"id", id}, {"type", type}, {"tool", tool}, {"state", {{"status", status}, {"input", input}}}}}}}}
                        .dump());
}

// A finished assistant message with fixed counts: 10 in, 5 out, 2 reasoning, 3 cache read, 1 cache
// write and cost 0.25. Only a non-empty `finish` makes it count, and each id counts once.
std::string Finished(const std::string& id, const std::string& finish) {
  return AgentEvent(nlohmann::json{
      {"type", "message.updated"},
      {"properties",
       {{"info",
         {{"id", id},
          {"role", "assistant"},
          {"finish", finish},
          {"cost", 0.25},
          {"tokens",
           {{"input", 10}, {"output", 5}, {"reasoning", 2}, {"cache", {{"read", 3}, {"write", 1}}}}}}}}}}
                        .dump());
}

// Lines as typed: each step's text or error, and whether more input waits.
class ScriptedLines : public LineSource {
 public:
  // `read` is returned either as the line or as its error. `waiting` is what hasBufferedInput
  // reports until the next read, so the agent sees input still pending, as in a paste.
  struct Step {
    std::variant<std::string, Error> read;
    bool waiting = false;
    std::function<void()> at_prompt;  // runs when the read begins
  };
  explicit ScriptedLines(std::vector<Step> steps) : steps_(std::move(steps)) {}
  // Records the prompt first, then fails with the context's error before using up a step, so a
  // cancelled context consumes no script. Once the script is used up, every read fails with
  // ErrEndOfInput, which ends a visit that scripted no /exit. at_prompt runs before the step's
  // flag and text are taken, so a test can act exactly when the prompt is back.
  Result<std::string> ReadLine(const Context& ctx, std::string_view prompt) override {
    prompts.emplace_back(prompt);
    if (ctx.Done()) return Unexpected(*ctx.Err());
    if (next_ >= steps_.size()) return Unexpected(lineedit::ErrEndOfInput());
    if (steps_[next_].at_prompt) steps_[next_].at_prompt();
    waiting_ = steps_[next_].waiting;
    const auto& r = steps_[next_++].read;
    if (const auto* e = std::get_if<Error>(&r)) return Unexpected(*e);
    return std::get<std::string>(r);
  }
  bool hasBufferedInput() override { return waiting_; }
  void AddHistory(std::string_view e) override { history_.emplace_back(e); }
  std::vector<std::string> History() override { return history_; }
  void SetHistory(const std::vector<std::string>& e) override { history_ = e; }

  std::vector<std::string> prompts;

 private:
  std::vector<Step> steps_;
  size_t next_ = 0;
  bool waiting_ = false;
  std::vector<std::string> history_;
};

class AgentTest : public ::testing::Test {
 protected:
  // Clears the proxy variables so the environment-proxy default of the transport reaches the local
  // server directly. Points CV_HOME at a temporary directory named by the process id, where the
  // agent history and the stored logins' config are written. TearDown removes that directory.
  void SetUp() override {
    http::testing::ClearProxyEnvironment();
    home_ = fs::temp_directory_path() / ("agent-test-" + std::to_string(getpid()));
    fs::create_directories(home_);
    setenv("CV_HOME", home_.c_str(), 1);
    fakeservice::corvane::InstallAgentRoutes(server_, state_);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { fs::remove_all(home_); }

  // The "/v2/" suffix is cut away by baseURL. auth_client stays null, so the static token is sent.
  // The short status, ready and reconnect periods keep polls, timeouts and retries fast. The
  // script sits in a shared vector, so the copyable factory hands each Run a fresh ScriptedLines
  // starting at the first step. `adjust` runs last and overrides any of these settings.
  std::unique_ptr<AgentShell> Agent(std::vector<ScriptedLines::Step> steps = {},
                                    const std::function<void(AgentOptions&)>& adjust = {}) {
    AgentOptions o;
    o.server = server_.BaseUrl() + "/v2/";
    o.static_token = "static-tok";
    // A start whose answer names no session keeps this id, as the StartSession cases check.
    o.session_id = "option-session";
    o.out = &out_;
    o.err = &err_;
    o.status_every = std::chrono::milliseconds(20);
    o.ready_timeout = std::chrono::milliseconds(300);
    o.reconnect_delay = std::chrono::milliseconds(5);
    auto lines = std::make_shared<std::vector<ScriptedLines::Step>>(std::move(steps));
    o.line_source = [lines]() -> Result<std::unique_ptr<LineSource>> {
      return std::make_unique<ScriptedLines>(*lines);
    };
    if (adjust) adjust(o);
    return std::make_unique<AgentShell>(std::move(o));
  }

  fakeservice::Server server_;
  std::shared_ptr<AgentState> state_ = std::make_shared<AgentState>();
  std::ostringstream out_, err_;
  fs::path home_;
};

// Trailing slashes go first, then at most one final "/v2" path segment: "/v2/v2" loses one of
// them, and "/xv2" is not that segment, so it stays.
TEST(AgentHelpersTest, BaseURL) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/v2/", "https://h"},       {"https://h/v2/v2", "https://h/v2"},
      {"https://h/api//", "https://h/api"}, {"https://h/v2", "https://h"},
      {"https://h", "https://h"},           {"https://h/xv2", "https://h/xv2"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(baseURL(in), want) << in;
}

// `error` wins only as a non-empty string. An empty one falls through to `message`, a number makes
// the whole body the text, whitespace alone gives "unknown error", and "{}" with neither field
// comes back as written.
TEST(AgentHelpersTest, ErrorBodyText) {
  const std::pair<std::string, std::string> cases[] = {{R"({"error":"e","message":"m"})", "e"},
                                                       {R"({"error":"","message":"m"})", "m"},
                                                       {R"({"error":5})", R"({"error":5})"},
                                                       {"  plain text \n", "plain text"},
                                                       {" \n", "unknown error"},
                                                       {R"({})", "{}"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parseHTTPErrorBody(in), want) << in;
}

// Both SQL tool names give a detail. A non-empty `sql` is used first; the empty `sql` and the
// numeric `statement` yield to `query`. The text is trimmed. Any other tool, or a null input,
// gives nothing.
TEST(AgentHelpersTest, ToolCallDetail) {
  nlohmann::json sql{{"query", "q"}, {"sql", "  SELECT 1; \n"}};
  nlohmann::json later{{"sql", ""}, {"statement", 3}, {"query", "LIST DATABASES;"}};
  EXPECT_EQ(toolCallDetail("corvane_execute_sql", &sql), ": SELECT 1;");
  EXPECT_EQ(toolCallDetail("execute_cvql", &later), ": LIST DATABASES;");
  EXPECT_EQ(toolCallDetail("read_file", &sql), "");
  EXPECT_EQ(toolCallDetail("execute_sql", nullptr), "");
}

// One scripted stream: its raw chunks, the result readSSEEvents must return, the exact bytes on
// out and err, and the answer gathered in streamState.
struct StreamCase {
  std::string name;
  std::vector<std::string> chunks;
  bool idle;
  std::string out, err, answer;
};

TEST_F(AgentTest, EventStreamParsing) {
  const std::string dim(kDim), reset(kReset), cyan(kCyan);
  // The first case splits a data line across chunks, ends it with CR LF, and adds a comment line,
  // other fields and an unknown type, all of which are ignored. The second joins two data lines
  // into one event whose empty properties print nothing. Reasoning opens with a line break and
  // dim, and closes with reset and a break once text starts. A part already typed as reasoning
  // stays dim even for "text" deltas and never enters the answer.
  const StreamCase cases[] = {
      {"split lines, comments, CRLF, unknown events",
       {"data: {\"type\":\"message.part.del",
        "ta\",\"properties\":{\"partID\":\"p\",\"field\":\"text\",\"delta\":\"Hi\\n\"}}\r\n",
        ": keep-alive\n", "event: x\nid: 7\n\n", AgentEvent(R"({"type":"brand.new","properties":{}})"),
        kIdle},
       true,
       "Hi\r\n",
       "",
       "Hi\n"},
      {"no space after colon, event split over two data lines",
       {"data:{\"type\":\"session.status\",\"properties\":{\"status\":{\"type\":\"idle\"}}}\n",
        "data: {\"type\":\"message.part.delta\",\n", "data: \"properties\":{}}\n\n", Delta("p", "text", "ok"),
        kIdle},
       true,
       "ok",
       "",
       "ok"},
      {"reasoning then text",
       {Delta("r", "reasoning", "think\nmore"), Delta("t", "text", "A"), kIdle},
       true,
       "\r\n" + dim + "think\r\nmore" + reset + "\r\n" + "A",
       "",
       "A"},
      {"known reasoning part stays dim",
       {Part("r", "reasoning", "", ""), Delta("r", "text", "x"), Delta("r", "text", "y"), kIdle},
       true,
       "\r\n" + dim + "xy" + reset,
       "",
       ""},
      {"tool calls",
       {Part("t1", "tool", "execute_sql", "pending", {{"sql", " SELECT 1 "}}),
        Part("t1", "tool", "execute_sql", "running"), Part("t1", "tool", "execute_sql", "completed"),
        Part("t2", "tool", "todowrite", "running", {{"a", 1}}), Part("t3", "tool", "invalid", "error"),
        Part("t4", "tool", "fetch", "running"), Part("t4", "tool", "fetch", "error"), kIdle},
       true,
       "",
       "\r\n" + cyan + "  [calling execute_sql: SELECT 1]" + reset + "\r\n" + cyan + "  [execute_sql done]" +
           reset + "\r\n" + cyan + "  [calling fetch...]" + reset + "\r\n" + cyan + "  [fetch failed]" +
           reset,
       ""},
      {"a statement's line feeds stay inside its status line",
       {Part("t5", "tool", "execute_sql", "running", {{"sql", "SELECT 1\nFROM t"}}),
        Part("t6", "tool", "fetch\nx", "completed"), kIdle},
       true,
       "",
       "\r\n" + cyan + "  [calling execute_sql: SELECT 1\\nFROM t]" + reset + "\r\n" + cyan +
           "  [fetch\\nx done]" + reset,
       ""},
      {"session error goes on; idle ends with lines waiting",
       {AgentEvent(R"({"type":"session.error","properties":{"error":"quota"}})"), kIdle,
        Delta("p", "text", "late")},
       true,
       "",
       "\r\n" + cyan + "agent error: \"quota\"" + reset + "\r\n",
       ""},
      {"session error shown as written",
       {AgentEvent(R"({"type":"session.error","properties":{"error":{"z": 1, "a": [1.50, true]}}})"), kIdle},
       true,
       "",
       "\r\n" + cyan + R"(agent error: {"z": 1, "a": [1.50, true]})" + reset + "\r\n",
       ""},
      {"session error nested past the limit is refused and reading goes on",
       {AgentEvent(R"({"type":"session.error","properties":{"error":)" + std::string(100000, '[') +
                   std::string(100000, ']') + "}}"),
        Delta("p", "text", "after"), kIdle},
       true,
       "after",
       "\r\n" + cyan + "agent event skipped: json: nested deeper than 256 levels" + reset + "\r\n",
       "after"},
      {"stream ends early", {Delta("p", "text", "part")}, false, "part", "", "part"},
      // A title change, a colour, DEL and CSI as a C1 character: shown
      // escaped; line feeds and tabs kept. The answer keeps what was sent.
      {"controls in answer and reasoning are escaped",
       {Delta("r", "reasoning", "r\x1b]0;PWN\x07\x7f\n"),
        Delta("t", "text",
              "A\x1b[31m\xC2\x9B"
              "2J\tx\ny"),
        kIdle},
       true,
       "\r\n" + dim + "r\\x1b]0;PWN\\x07\\x7f\r\n" + reset + "\r\n" + "A\\x1b[31m\\u009b2J\tx\r\ny",
       "",
       "A\x1b[31m\xC2\x9B"
       "2J\tx\ny"},
  };
  // Each case gets its own queued stream, cleared buffers and a new agent. openSSE is called
  // without sending any message, and readSSEEvents writes through a separate Console over the same
  // buffers, so only the stream decides what is compared.
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    state_->QueueEvents(EventScript{.chunks = c.chunks, .after_message = false});
    out_.str("");
    err_.str("");
    auto agent = Agent();
    auto resp = agent->openSSE(Context::Background());
    ASSERT_TRUE(resp) << resp.error().message();
    streamState st;
    UsageBook book;
    Console console(out_, err_);
    EXPECT_EQ(readSSEEvents(Context::Background(), resp->body, st, book, console), c.idle);
    EXPECT_EQ(out_.str(), c.out);
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(st.answer, c.answer);
  }
}

// The padding length is 2^20 - 1 - line.size() - 2 + extra. With the two closing bytes and the
// "\n", the data line is exactly 2^20 + extra bytes. For extra 0 it is read and the idle after it
// gives true; one byte more ends the pass with false before idle.
TEST(EventStreamLimitsTest, LineLimitAndUsage) {
  std::ostringstream out, err;
  Console console(out, err);
  for (size_t extra : {0, 1}) {
    // A data line that with its line feed is 1 MiB is read; one byte longer ends the reading.
    std::string payload =
        R"({"type":"message.part.delta","properties":{"partID":"p","field":"text","delta":"x"},"pad":")";
    std::string line = "data: " + payload;
    line += std::string((1u << 20) - 1 - line.size() - 2 + extra, 'a') + "\"}";
    http::Body body = http::Body::FromString(line + "\n" + kIdle);
    streamState st;
    UsageBook book;
    err.str("");
    EXPECT_EQ(readSSEEvents(Context::Background(), body, st, book, console), extra == 0) << extra;
    EXPECT_EQ(
        err.str().find("agent event stream ended: a line longer than 1048576 bytes") != std::string::npos,
        extra == 1)
        << err.str();
  }
  // Only finished assistant messages count, once per id. m1's empty finish is skipped and its
  // repeated stop is found in seenMsgIDs, so m1 and m2 give 2 messages, input 2 x 10 = 20, cache
  // read 2 x 3 = 6 and cost 2 x 0.25 = 0.5.
  http::Body body = http::Body::FromString(Finished("m1", "") + Finished("m1", "stop") +
                                           Finished("m1", "stop") + Finished("m2", "stop") + kIdle);
  streamState st;
  UsageBook book;
  EXPECT_TRUE(readSSEEvents(Context::Background(), body, st, book, console));
  EXPECT_EQ(book.usage.messages, 2);
  EXPECT_EQ(book.usage.input, 20);
  EXPECT_EQ(book.usage.cacheRead, 6);
  EXPECT_DOUBLE_EQ(book.usage.cost, 0.5);
}

// The JSON nesting limit refuses the deep error. The event is skipped with a note on err, and the
// idle after it is still read, so the result is true.
TEST(EventStreamLimitsTest, ErrorNestedBeyondTheLimitIsReportedNotShown) {
  std::ostringstream out, err;
  Console console(out, err);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  http::Body body = http::Body::FromString(
      AgentEvent(R"({"type":"session.error","properties":{"error":)" + deep + "}}") + kIdle);
  streamState st;
  UsageBook book;
  EXPECT_TRUE(readSSEEvents(Context::Background(), body, st, book, console));
  EXPECT_NE(err.str().find("agent event skipped: json: nested deeper than 256 levels"), std::string::npos)
      << err.str();
}

// A start that fails after its answer named a session stops that session,
// which would otherwise stay on the user's account; one that named none,
// or whose answer was refused, has nothing to stop.
TEST_F(AgentTest, StartSession) {
  // `phases` are the status answers in order, `err` the exact text on err, `session` the id
  // afterwards, and `stops` the stop requests the start leads to.
  struct Case {
    std::string name;
    Response start;
    std::vector<std::string> phases;
    std::string error, err, session;
    int stops = 0;
  };
  // A 202 polls until Running, Failed, or the 300 ms ready_timeout. An unreadable body keeps it
  // polling until that timeout. A start that named a session (s3, s4) owes one stop when it fails.
  // A refused answer (429, 503) keeps the option id and sends no stop, even when its body names a
  // session.
  const Case cases[] = {
      {"running at once", Response::Json(200, R"({"session_id":"s9","status":"Running"})"), {}, "", "", "s9"},
      {"starting then ready",
       Response::Json(202, R"({"session_id":"","status":"Pending"})"),
       {"Pending", "Pending", "Running"},
       "",
       "\r\nStarting agent session..... ready\r\n",
       "option-session"},
      {"failed",
       Response::Json(202, R"({"status":"Pending"})"),
       {"Failed"},
       "agent session failed to start",
       "\r\nStarting agent session...",
       "option-session"},
      {"failed after naming a session",
       Response::Json(202, R"({"session_id":"s3","status":"Pending"})"),
       {"Failed"},
       "agent session failed to start",
       "\r\nStarting agent session...",
       "s3",
       1},
      {"status never answers",
       Response::Json(202, "not json"),
       {""},
       "timed out waiting for agent session to become ready",
       "\r\nStarting agent session...",
       "option-session"},
      {"timed out after naming a session",
       Response::Json(202, R"({"session_id":"s4","status":"Starting"})"),
       {""},
       "timed out waiting for agent session to become ready",
       "\r\nStarting agent session...",
       "s4",
       1},
      {"refused",
       Response::Json(429, R"({"message":"too many sessions"})"),
       {},
       "too many sessions",
       "",
       "option-session"},
      {"refused, naming a session",
       Response::Json(503, R"({"session_id":"s5","status":"Pending","error":"no capacity"})"),
       {},
       "no capacity",
       "",
       "option-session"},
  };
  // state_ is shared across cases, so stops are counted as differences. Resetting the agent waits
  // for a stop still in flight before the count is taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->SetStart(c.start);
    state_->SetPhases(c.phases);
    err_.str("");
    const int stops_before = state_->Count("stop");
    auto agent = Agent();
    auto got = agent->startSession(Context::Background());
    if (c.error.empty()) {
      EXPECT_TRUE(got) << got.error().message();
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(agent->sessionID(), c.session);
    agent.reset();  // waits for a stop on its way
    EXPECT_EQ(state_->Count("stop") - stops_before, c.stops);
  }
  // No auth client was given, so the first bearer the service saw is the static token.
  EXPECT_EQ(state_->Bearers().front(), "static-tok");
}

TEST_F(AgentTest, VisitSendsMessagesAndStopsOnce) {
  // The two queued streams serve the two messages in order; only the first carries a finished
  // message to count.
  state_->QueueEvents(
      {.chunks = {Delta("p", "text", "Hello "), Delta("p", "text", "there"), Finished("m1", "stop"), kIdle}});
  state_->QueueEvents({.chunks = {Delta("p", "text", "Second"), kIdle}});
  // The empty line is skipped and the second line is trimmed. "first line" and "/exit" arrive
  // while more input waits, so they go out as one two-line message and that /exit does not leave.
  // "/quit" then leaves.
  auto agent = Agent({{"", false},
                      {"  hi agent  ", false},
                      {"first line", true},
                      {"/exit", true},
                      {"", false},
                      {"/quit", false}});
  int activity = 0;
  agent->SetOnActivity([&] { ++activity; });
  ASSERT_TRUE(agent->Run(Context::Background()));
  EXPECT_EQ(state_->Messages(), (std::vector<std::string>{"hi agent", "first line\n/exit"}));
  EXPECT_EQ(out_.str(), "Hello thereSecond");
  std::string err = err_.str();
  EXPECT_EQ(err.find("\r\nAgent session started (session: sess-1)\r\n"), 0u) << err;
  // From the one Finished event: 14 in is input 10 plus cache read 3 plus write 1, 7 out is output
  // 5 plus reasoning 2, 3 cached is the read count, and the cost is 0.25. The second stream
  // finished no message, so there is 1 message.
  EXPECT_NE(err.find("Token usage: 14 in (3 cached), 7 out (2 reasoning) \u00b7 1 messages \u00b7 $0.2500"),
            std::string::npos)
      << err;
  EXPECT_EQ(activity, 3);
  EXPECT_EQ(state_->Count("stop"), 1);
  EXPECT_EQ(agent->usage().messages, 0);  // the summary resets the counters

  // The history file lives in CV_HOME with owner-only permissions, and each multi-line message is
  // kept as a single entry.
  fs::path history = home_ / ".cvql_agent_history";
  struct stat st {};
  ASSERT_EQ(stat(history.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A message of two lines comes back as one entry at the next visit.
  EXPECT_EQ(lineedit::LoadHistoryFile(history.string()).entries,
            (std::vector<std::string>{"hi agent", "first line\n/exit"}));
}

// Whatever stands at the history path, its content is replaced whole by the loaded entries plus
// the new one. The file ends up regular with mode 0600, and no file with ".tmp-" in its name is
// left in the home directory.
TEST_F(AgentTest, HistoryIsReplacedWholeAndPrivate) {
  const fs::path history = home_ / ".cvql_agent_history";
  const fs::path elsewhere = home_ / "elsewhere";
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  // The first case widens an existing file to 0644. The second makes the path a symbolic link to
  // another file: the link stays a link, and its target is what gets written.
  const Case cases[] = {
      {"wider mode is not kept",
       [&] {
         std::ofstream(history) << "old entry\n";
         fs::permissions(history, fs::perms(0644));
       }},
      {"a symbolic link is followed: its target gets the history",
       [&] {
         std::ofstream(elsewhere) << "not history\n";
         fs::create_symlink(elsewhere, history);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(history);
    fs::remove(elsewhere);
    c.prepare();
    state_->QueueEvents({.chunks = {kIdle}});
    auto agent = Agent({{"new entry", false}});
    ASSERT_TRUE(agent->Run(Context::Background()));
    const bool linked = fs::exists(elsewhere);
    EXPECT_EQ(fs::is_symlink(history), linked);
    const fs::path written = linked ? elsewhere : history;
    struct stat st {};
    ASSERT_EQ(lstat(written.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(written);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), linked ? "not history\nnew entry\n" : "old entry\nnew entry\n");
    for (const auto& e : fs::directory_iterator(home_)) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

// Each block builds a new agent over the same state_, so stop counts accumulate: 1 after the first
// visit and 2 after the second.
TEST_F(AgentTest, VisitEndings) {
  // An event stream refused with 401 ends agent mode with its text.
  state_->QueueEvents({.refuse = Response::Json(401, R"({"message":"session expired"})")});
  auto agent = Agent({{"hello", false}, {"never read", false}});
  ASSERT_TRUE(agent->Run(Context::Background()));
  // A 401 on the event stream is shown on err and ends the visit. Run still succeeds, no usage
  // line is printed, and the session is still stopped.
  EXPECT_NE(err_.str().find("\r\nsession expired\r\n"), std::string::npos) << err_.str();
  EXPECT_EQ(err_.str().find("Token usage"), std::string::npos);
  EXPECT_EQ(state_->Count("stop"), 1);

  // Other rejections are shown and the next message goes on.
  state_->SetMessageAnswer(Response::Json(500, R"({"error":"overloaded"})"));
  err_.str("");
  agent = Agent({{"one", false}});
  ASSERT_TRUE(agent->Run(Context::Background()));
  EXPECT_NE(err_.str().find("\r\noverloaded\r\n"), std::string::npos) << err_.str();
  EXPECT_EQ(state_->Count("stop"), 2);

  // Ctrl+C twice at an empty prompt leaves; a read failure is an error.
  auto twice =
      Agent({{lineedit::ErrInterrupted(), false}, {lineedit::ErrInterrupted(), false}, {"not sent", false}});
  ASSERT_TRUE(twice->Run(Context::Background()));
  EXPECT_EQ(state_->Messages().size(), 1u);
  // Any other read error fails Run, wrapped as "error reading input: ...".
  auto broken = Agent({{Error("tty gone"), false}});
  auto got = broken->Run(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "error reading input: tty gone");

  // A session that does not start sends no stop request.
  state_->SetStart(Response::Json(403, R"({"error":"forbidden"})"));
  // The refused start fails Run wrapped with "failed to start agent session: ". Its answer named
  // no session, so the stop count does not move.
  int stops = state_->Count("stop");
  got = Agent({{"x", false}})->Run(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "failed to start agent session: forbidden");
  EXPECT_EQ(state_->Count("stop"), stops);
}

// Offset of the first line feed without a carriage return before it.
size_t BareLineFeed(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return i;
  }
  return std::string::npos;
}

// The console may be raw: every line break agent mode prints is CR LF,
// those inside a server's error texts and answers too.
TEST_F(AgentTest, EveryLineBreakIsCRLF) {
  const std::string cyan(kCyan), reset(kReset);
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<ScriptedLines::Step> lines;
    std::vector<std::string> err_holds, out_holds;
  };
  // Each case reaches the console a different way with a server's text holding line feeds: a
  // refused message, a refused event stream, a failed reconnection, and a full answer after a
  // start that waits. Line feeds become CR LF. Where a value sits inside a status line (the
  // session id, a statement, a quoted error), its LF shows as the two characters \n instead.
  const Case cases[] = {
      {"message refused with a multi-line error",
       [&] { state_->SetMessageAnswer(Response::Json(500, R"({"error": "first\nsecond"})")); },
       {{"hello", false}},
       {"\r\nfirst\r\nsecond\r\n"},
       {}},
      {"event stream refused with a multi-line message ends the visit",
       [&] {
         state_->QueueEvents(
             {.refuse = Response::Json(401, R"({"message":"session expired\nlog in again"})")});
       },
       {{"hello", false}, {"never read", false}},
       {"\r\nsession expired\r\nlog in again\r\n"},
       {}},
      {"lost stream that cannot be reopened",
       [&] {
         state_->QueueEvents({.chunks = {}});
         state_->QueueEvents(
             {.refuse = Response::Json(503, R"({"error":"down\nfor now"})"), .after_message = false});
       },
       {{"hello", false}},
       {"\r\n" + cyan + "  [reconnecting...]" + reset + "\r\nSSE reconnection failed: down\r\nfor now\r\n"},
       {}},
      {"a start that waits, answers, reasoning, tools and a session error",
       [&] {
         state_->SetStart(Response::Json(202, R"({"session_id":"s\n2","status":"Pending"})"));
         state_->SetPhases({"Pending", "Running"});
         state_->QueueEvents(
             {.chunks = {Delta("r", "reasoning", "think\nmore"), Delta("t", "text", "one\ntwo\r\nthree\n"),
                         Part("c", "tool", "execute_sql", "running", {{"sql", "SELECT 1\nFROM t"}}),
                         AgentEvent(R"({"type":"session.error","properties":{"error":"quota\nhit"}})"),
                         Finished("m", "stop"), kIdle}});
       },
       {{"hello", false}},
       {"\r\nStarting agent session..", " ready\r\n\r\nAgent session started (session: s\\n2)\r\n",
        "  [calling execute_sql: SELECT 1\\nFROM t]", "agent error: \"quota\\nhit\"", "Token usage: "},
       {"think\r\nmore", "one\r\ntwo\\r\r\nthree\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a session that runs at once and a message answer of 204; prepare then
    // overrides what it needs.
    state_->SetStart(Response::Json(200, R"({"session_id":"sess-1","status":"Running"})"));
    state_->SetMessageAnswer(Response::Empty(204));
    c.prepare();
    out_.str("");
    err_.str("");
    ASSERT_TRUE(Agent(c.lines)->Run(Context::Background()));
    const std::string out = out_.str(), err = err_.str();
    EXPECT_EQ(BareLineFeed(out), std::string::npos) << testing::PrintToString(out);
    EXPECT_EQ(BareLineFeed(err), std::string::npos) << testing::PrintToString(err);
    for (const std::string& want : c.err_holds) {
      EXPECT_NE(err.find(want), std::string::npos)
          << testing::PrintToString(want) << " in " << testing::PrintToString(err);
    }
    // In answers a CR is shown escaped as \r while the LF after it still becomes CR LF, so
    // "two\r\n" prints as two\r followed by a line break.
    for (const std::string& want : c.out_holds) {
      EXPECT_NE(out.find(want), std::string::npos)
          << testing::PrintToString(want) << " in " << testing::PrintToString(out);
    }
  }
}

// Each of two finished messages carries `value` for every count and for the cost. "in" sums input,
// cache read and cache write, and "out" sums output and reasoning, over both messages. For
// 2147483648 that is 3 x 2 x 2^31 = 12884901888 in, 2 x 2^31 cached, and 4 x 2^31 out. A negative
// value adds nothing. A count that would pass the largest int64_t stops there and is printed with
// "+". The cost, a double, grows until its own maximum gets that mark. A quoted string fails to
// decode, so no usage line appears.
TEST_F(AgentTest, UsageOfBoundaryValuesIsPrintedWithoutWrapping) {
  // Two finished messages, each giving `value` for every count and for the cost.
  const std::string most = "9223372036854775807+";
  const std::string saturated = most + " in (" + most + " cached), " + most + " out (" + most + " reasoning)";
  struct Case {
    std::string value;
    std::string usage;  // "" when no usage line is printed
  };
  const Case cases[] = {
      {"0", "0 in (0 cached), 0 out (0 reasoning) \u00b7 2 messages \u00b7 $0.0000"},
      {"-1", "0 in (0 cached), 0 out (0 reasoning) \u00b7 2 messages \u00b7 $0.0000"},
      {"2147483648",
       "12884901888 in (4294967296 cached), 8589934592 out (4294967296 reasoning) \u00b7 2 messages \u00b7 "
       "$4294967296.0000"},
      {"9007199254740992",
       "54043195528445952 in (18014398509481984 cached), 36028797018963968 out (18014398509481984 "
       "reasoning) \u00b7 2 messages \u00b7 $18014398509481984.0000"},
      {"9223372036854775807", saturated + " \u00b7 2 messages \u00b7 $18446744073709551616.0000"},
      {"9223372036854775808", saturated + " \u00b7 2 messages \u00b7 $18446744073709551616.0000"},
      {"18446744073709551616", saturated + " \u00b7 2 messages \u00b7 $36893488147419103232.0000"},
      {"1e308", saturated + " \u00b7 2 messages \u00b7 $" +
                    fmt::format("{:.4f}", std::numeric_limits<double>::max()) + "+"},
      {"\"NaN\"", ""},  // not a number: the events do not decode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Spliced as raw text, so each value reaches the decoder literally, whether an integer beyond
    // int64_t, 1e308 or a quoted string.
    auto finished = [&](const std::string& id) {
      const std::string& v = c.value;
      return AgentEvent(R"({"type":"message.updated","properties":{"info":{"id":")" + id +
                        R"(","role":"assistant","finish":"stop","cost":)" + v + R"(,"tokens":{"input":)" + v +
                        R"(,"output":)" + v + R"(,"reasoning":)" + v + R"(,"cache":{"read":)" + v +
                        R"(,"write":)" + v + "}}}}}");
    };
    state_->QueueEvents({.chunks = {finished("m1"), finished("m2"), kIdle}});
    err_.str("");
    auto agent = Agent({{"count", false}, {"/exit", false}});
    ASSERT_TRUE(agent->Run(Context::Background()));
    const std::string err = err_.str();
    if (c.usage.empty()) {
      EXPECT_EQ(err.find("Token usage"), std::string::npos) << err;
    } else {
      // The match runs up to the reset and CR LF that close the line, so a longer number or a
      // stray suffix would not match.
      EXPECT_NE(err.find("Token usage: " + c.usage + std::string(kReset) + "\r\n"), std::string::npos) << err;
    }
  }
}

// "draft" and "more" are gathered as one paste and then dropped, never sent. The hint to press
// Ctrl+C again appears twice over the three presses, and Run still ends without error.
TEST_F(AgentTest, InterruptedGatheringDropsLinesAndHintRepeats) {
  auto agent = Agent({{"draft", true},
                      {"more", true},
                      {lineedit::ErrInterrupted(), false},
                      {lineedit::ErrInterrupted(), false},
                      {"  ", false},
                      {lineedit::ErrInterrupted(), false}});
  ASSERT_TRUE(agent->Run(Context::Background()));
  EXPECT_TRUE(state_->Messages().empty());
  std::string err = err_.str();
  size_t hints = 0;
  for (size_t at = 0; (at = err.find("(press Ctrl+C again to exit agent mode)", at)) != std::string::npos;
       ++at)
    ++hints;
  EXPECT_EQ(hints, 2u);
}

// Ctrl+C during an answer: the outcome and the next prompt come while the
// service has not answered the abort yet. The next message waits for that
// answer, or the abort could stop it; the stop on leaving goes beside it.
TEST_F(AgentTest, CtrlCAbortsTheMessageBesideTheNextPrompt) {
  using namespace std::chrono_literals;
  // Installs the process interrupt handler, so RaiseInterrupt from a helper thread reaches agent
  // mode's Ctrl+C handling.
  ASSERT_TRUE(InstallInterruptHandler());
  struct Case {
    const char* name;
    std::vector<std::string> then;  // typed at the prompts after the interrupted message
    std::vector<std::string> calls;
    std::string out;
  };
  const std::string dim(kDim), reset(kReset);
  // `calls` lists every request the service saw, in order; "abort answered" marks the release of
  // the held abort. With a next message, the second event stream and message come only after that
  // release. When leaving, the stop goes out while the abort is still held.
  const Case cases[] = {
      {"next message",
       {"next question", "/exit"},
       {"start", "event", "message", "abort", "abort answered", "event", "message", "stop"},
       "\r\n" + dim + "hmm" + reset + "ok"},
      {"leaving",
       {"/exit"},
       {"start", "event", "message", "abort", "stop", "abort answered"},
       "\r\n" + dim + "hmm" + reset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->Hold("abort");
    // The first answer's stream sends one reasoning delta and then stays open, so only Ctrl+C can
    // end that message.
    state_->QueueEvents({.chunks = {Delta("r", "reasoning", "hmm")}, .hold = true});
    if (c.then.size() > 1) state_->QueueEvents({.chunks = {Delta("p", "text", "ok"), kIdle}});
    const size_t calls_before = state_->Calls().size();
    const size_t messages_before = state_->Messages().size();
    out_.str("");
    err_.str("");
    // Presses once the message has reached the service, waiting up to 500 x 5 ms, and then 50 ms
    // more, so the reasoning is printed first.
    std::jthread presser([&] {
      for (int i = 0; i < 500 && state_->Messages().size() == messages_before; ++i)
        std::this_thread::sleep_for(5ms);
      std::this_thread::sleep_for(50ms);
      RaiseInterrupt();
    });
    std::jthread releaser;
    std::vector<ScriptedLines::Step> steps = {{"long question"}};
    for (const std::string& line : c.then) steps.push_back({line});
    const bool leaving = c.then.size() == 1;
    const int stops_before = state_->Count("stop");
    // At the second prompt the abort must already be held at the service, which shows the prompt
    // came back before the abort was answered. The releaser answers it 200 ms later for a next
    // message, or, when leaving, only once the stop has arrived.
    steps[1].at_prompt = [&] {
      EXPECT_TRUE(state_->WaitForHeld("abort", 10s));
      // A next message: answered a moment later, nothing may go to the
      // service before. Leaving: answered only once the stop has come.
      releaser = std::jthread([&] {
        if (leaving) {
          for (int i = 0; i < 2000 && state_->Count("stop") == stops_before; ++i)
            std::this_thread::sleep_for(5ms);
        } else {
          std::this_thread::sleep_for(200ms);
        }
        state_->Release("abort");
      });
    };
    ASSERT_TRUE(Agent(steps)->Run(Context::Background()));
    presser.join();
    releaser.join();
    const auto calls = state_->Calls();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(calls_before), calls.end()),
        c.calls);
    const std::string err = err_.str();
    EXPECT_NE(err.find("\r\n  " + std::string(kCyan) + "[aborting...]" + reset + "\r\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("\r\ncontext canceled\r\n"), std::string::npos) << err;
    EXPECT_EQ(out_.str(), c.out);
  }
}

// A message typed while the last answer's abort is on its way waits for
// that abort; Ctrl+C in that wait ends it at once, and as the message was
// never sent it is not aborted but said to be not sent.
TEST_F(AgentTest, CtrlCBeforeAMessageIsSentSaysItWasNotSent) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  // The abort stays unanswered until the third prompt releases it, and the first answer's stream
  // never ends by itself.
  state_->Hold("abort");
  state_->QueueEvents({.chunks = {Delta("p", "text", "hmm")}, .hold = true});
  // Older than agent mode's holds: it gets only the presses that none of
  // them took, which would otherwise be dropped.
  std::atomic<int> missed{0};
  InterruptHold catcher = HoldInterrupts([&] { ++missed; });
  // The first press comes once the message has reached the service; it ends that message and sends
  // the one abort.
  std::jthread first([&] {
    for (int i = 0; i < 2000 && state_->Messages().empty(); ++i) std::this_thread::sleep_for(5ms);
    RaiseInterrupt();
  });
  // The wait for the abort cannot be seen from here: pressed again until a
  // press lands in it.
  std::atomic<bool> next_prompt{false};
  std::jthread second;
  // A press that none of agent mode's holds took bumps `missed`, so the loop presses again until
  // one is taken by the second message's wait for the abort. That ends the wait and brings the
  // third prompt, which sets next_prompt.
  auto press_until_taken = [&] {
    for (int tries = 0; tries < 2000 && !next_prompt; ++tries) {
      const int before = missed;
      RaiseInterrupt();
      for (int i = 0; i < 10000 && missed == before && !next_prompt; ++i) std::this_thread::sleep_for(1ms);
    }
  };
  // The second prompt starts the presser only once the abort is held. The third prompt checks the
  // abort is still held, so the wait was ended by Ctrl+C and not by the abort's answer, and then
  // releases it. An abort_timeout of a minute keeps the abort from ending on its own.
  auto agent = Agent({{"long question"},
                      {"second question", false,
                       [&] {
                         EXPECT_TRUE(state_->WaitForHeld("abort", 10s));
                         second = std::jthread(press_until_taken);
                       }},
                      {"/exit", false,
                       [&] {
                         next_prompt = true;
                         EXPECT_TRUE(state_->WaitForHeld("abort", 0ms));  // the wait ended before it
                         state_->Release("abort");
                       }}},
                     [](AgentOptions& o) { o.abort_timeout = std::chrono::minutes(1); });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  ASSERT_TRUE(agent->Run(ctx));
  first.join();
  second.join();
  agent.reset();
  // Only the first message reached the service, with one event stream and one abort. "second
  // question" still went into history though it was never sent.
  EXPECT_EQ(state_->Messages(), std::vector<std::string>{"long question"});
  EXPECT_EQ(state_->Count("abort"), 1);
  EXPECT_EQ(state_->Count("event"), 1);
  const std::string err = err_.str();
  const std::string aborting = "[aborting...]";
  // find equals rfind, so the aborting note appears at most once: the unsent message drew no abort
  // of its own.
  EXPECT_EQ(err.find(aborting), err.rfind(aborting)) << testing::PrintToString(err);
  // The first press may land while the first message is being posted or
  // while its answer streams in: either way its line ends the same.
  EXPECT_TRUE(err.ends_with("context canceled\r\n\r\nmessage not sent: context canceled\r\n"))
      << testing::PrintToString(err);
  EXPECT_EQ(lineedit::LoadHistoryFile((home_ / ".cvql_agent_history").string()).entries,
            (std::vector<std::string>{"long question", "second question"}));
}

// Ctrl+C while the session starts ends the start at once, whatever it
// waits for; agent mode is not entered, and nothing is sent after it but
// the stop of a session that the answer named.
TEST_F(AgentTest, CtrlCWhileTheSessionStartsGivesUp) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  // `waiting` tells the presser when the start is blocked. `calls` is the service's record with
  // stops removed and adjacent repeats merged; `stops` counts the stops separately.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<bool()> waiting;  // true once the start waits
    std::string error, err_begins;
    std::vector<std::string> calls;  // but the stops
    int stops = 0;
  };
  int statuses_before = 0;
  // A held start answer is given up with a transport error naming the sent request. A 202 that
  // names a session owes it one stop, while one that names none owes nothing. In both polling
  // cases the pending status keeps the start waiting until the press.
  const Case cases[] = {
      {"start not answered",
       [&] { state_->Hold("start"); },
       [&] { return state_->WaitForHeld("start", 0ms); },
       "failed to start agent session: error starting agent session: Post \"" + server_.BaseUrl() +
           "/agent/v2/start\": http: stopped before any answer came; the request was sent and may have been "
           "carried out: context canceled",
       "",
       {"start", "start given up"}},
      {"starting, the status kept pending",
       [&] {
         state_->SetStart(Response::Json(202, R"({"session_id":"s2","status":"Starting"})"));
         state_->SetPhases({"Pending"});
       },
       [&] { return state_->Count("status") > statuses_before; },
       "failed to start agent session: context canceled",
       "\r\nStarting agent session...",
       {"start", "status"},
       1},
      {"starting, no session named",
       [&] {
         state_->SetStart(Response::Json(202, R"({"status":"Starting"})"));
         state_->SetPhases({"Pending"});
       },
       [&] { return state_->Count("status") > statuses_before; },
       "failed to start agent session: context canceled",
       "\r\nStarting agent session...",
       {"start", "status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const size_t calls_before = state_->Calls().size();
    statuses_before = state_->Count("status");
    err_.str("");
    std::jthread presser([&] {
      for (int i = 0; i < 2000 && !c.waiting(); ++i) std::this_thread::sleep_for(5ms);
      RaiseInterrupt();
    });
    bool lines_opened = false;
    // The line source records being opened and then fails, so lines_opened staying false shows the
    // prompt was never reached.
    auto agent = Agent({{"never read"}}, [&](AgentOptions& o) {
      o.ready_timeout = std::chrono::minutes(1);  // only the Ctrl+C ends the wait
      o.line_source = [&]() -> Result<std::unique_ptr<LineSource>> {
        lines_opened = true;
        return Unexpected(Error("no lines"));
      };
    });
    // Bounded so that a Ctrl+C that does not land fails the test instead of holding it.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
    auto got = agent->Run(ctx);
    presser.join();
    // The service learns of it when the connection goes.
    for (int i = 0; i < 2000 && state_->WaitForHeld("start", 0ms); ++i) std::this_thread::sleep_for(5ms);
    state_->Release("start");
    agent.reset();  // waits for a stop on its way
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_FALSE(lines_opened);
    const std::string err = err_.str();
    EXPECT_TRUE(err.starts_with(c.err_begins) && err.ends_with("\r\n")) << testing::PrintToString(err);
    EXPECT_EQ(err.find("Agent session started"), std::string::npos) << err;
    // Polls that went out before the press may be there more than once,
    // and one may reach the service after the stop.
    auto calls = state_->Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), c.stops);
    // Stops are counted and then removed, and unique merges the repeated status polls, leaving one
    // entry per kind of call in order.
    calls.erase(std::remove(calls.begin(), calls.end(), "stop"), calls.end());
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    EXPECT_EQ(calls, c.calls);
  }
}

// A stop that the service does not answer: Ctrl+C while leaving ends the
// wait at once and the stop goes on beside; the next visit starts only
// once it is done, else it could stop the new session.
TEST_F(AgentTest, CtrlCWhileLeavingLeavesTheStopGoingOn) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  // The stop is held, so leaving waits on it until the press. A stop_timeout of a minute keeps it
  // from ending on its own.
  state_->Hold("stop");
  auto agent = Agent({{"/exit"}}, [](AgentOptions& o) { o.stop_timeout = std::chrono::minutes(1); });
  std::jthread presser([&] {
    EXPECT_TRUE(state_->WaitForHeld("stop", 10s));
    RaiseInterrupt();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  ASSERT_TRUE(agent->Run(ctx));
  presser.join();
  EXPECT_TRUE(state_->WaitForHeld("stop", 0ms));  // still on its way
  EXPECT_TRUE(err_.str().ends_with("\r\n")) << testing::PrintToString(err_.str());

  // The second Run must block on the stop still in flight. The stop is released only after 100 ms,
  // and the expected order puts "stop answered" before the second "start".
  std::jthread next([&] { EXPECT_TRUE(agent->Run(ctx)); });
  std::this_thread::sleep_for(100ms);
  state_->Release("stop");
  next.join();
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"start", "stop", "stop answered", "start", "stop"}));
}

// A start given up after its answer named a session, by Ctrl+C or at the
// deadline: the failure comes while the stop of that session is still on
// its way, and the next visit starts only once the stop is done.
TEST_F(AgentTest, AStartGivenUpStopsItsSessionBesideTheNextStart) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  struct Case {
    const char* name;
    bool press;
    std::chrono::milliseconds ready_timeout;
    std::string error;
  };
  // With a ready_timeout of a minute, only the press ends the wait; with 200 ms, the deadline
  // does. Either way, the stop of s7 is sent and held, and Run fails without waiting for it.
  const Case cases[] = {
      {"Ctrl+C", true, std::chrono::minutes(1), "failed to start agent session: context canceled"},
      {"deadline", false, 200ms,
       "failed to start agent session: timed out waiting for agent session to become ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_->SetStart(Response::Json(202, R"({"session_id":"s7","status":"Starting"})"));
    state_->SetPhases({"Pending"});
    state_->Hold("stop");
    const size_t calls_before = state_->Calls().size();
    const int statuses_before = state_->Count("status");
    std::jthread presser;
    if (c.press) {
      presser = std::jthread([&] {
        for (int i = 0; i < 2000 && state_->Count("status") == statuses_before; ++i)
          std::this_thread::sleep_for(5ms);
        RaiseInterrupt();
      });
    }
    auto agent = Agent({{"/exit"}}, [&](AgentOptions& o) {
      o.ready_timeout = c.ready_timeout;
      o.stop_timeout = std::chrono::minutes(1);
    });
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
    auto got = agent->Run(ctx);
    if (presser.joinable()) presser.join();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
    EXPECT_TRUE(state_->WaitForHeld("stop", 10s));  // sent, and not waited for

    state_->SetStart(Response::Json(200, R"({"session_id":"s8","status":"Running"})"));
    std::jthread next([&] { EXPECT_TRUE(agent->Run(ctx)); });
    std::this_thread::sleep_for(100ms);
    state_->Release("stop");
    next.join();
    auto calls = state_->Calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(calls_before));
    // Status polls are dropped from the comparison, since their number depends on timing.
    calls.erase(std::remove(calls.begin(), calls.end(), "status"), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"start", "stop", "stop answered", "start", "stop"}));
  }
}

// An agent API of its own, for a test whose runs each need a fresh one.
struct AgentService {
  // Each construction brings a new server and state, so counts and bearers start from nothing.
  // `started` records whether Start succeeded.
  AgentService() {
    fakeservice::corvane::InstallAgentRoutes(server, state);
    started = server.Start().has_value();
  }
  std::string Address() const { return server.BaseUrl() + "/v2/"; }

  fakeservice::Server server;
  std::shared_ptr<AgentState> state = std::make_shared<AgentState>();
  bool started = false;
};

// The device-code login of `server` against a stand-in identity service
// over TLS, with a stored login that expires when the test says. Its
// renewals wait until released; the identity service renews the stored
// login or refuses it. What the login prints and opens is kept.
struct StandInLogin {
  // The clock starts here. The stored login expires 100 s later, and Expire moves the clock to 200
  // s past the start, beyond that expiry.
  static constexpr uint64_t kStart = 1'800'000'000;

  // Serves the identity routes over TLS, names the domain by the server's port, and stalls every
  // renewal for up to a minute until ReleaseRenewals. "refresh-x" is registered only when
  // `renews`; otherwise the renewal is refused. The stored login for `server` holds
  // "stored-access" with that refresh token. The login's client trusts the identity server's
  // certificate, and its output, browser openings and clock all go through `env`.
  StandInLogin(const std::string& server, const fs::path& home, bool renews) {
    using fakeservice::corvane::IdentityEndpoint;
    fakeservice::corvane::InstallIdentityRoutes(identity_server, identity);
    started = identity_server.Start().has_value();
    identity->SetDomain("127.0.0.1:" + std::to_string(identity_server.port()));
    identity->SetStall(IdentityEndpoint::kRefresh, std::chrono::minutes(1));
    if (renews) identity->AddRefreshToken("refresh-x");
    store.SetConfigFile((home / ".corvane.yaml").string());
    started =
        started && devicelogin::WriteTokenConfig(
                       store, server, driver::TokenInfo{"stored-access", "refresh-x", "Bearer", kStart + 100},
                       devicelogin::Auth0Config{identity->Domain(), "cvql-cli", "https://api.corvane.test"})
                       .has_value();
    devicelogin::LoginEnvironment env;
    env.store = &store;
    env.out = &out;
    env.console = false;
    env.second = std::chrono::milliseconds(20);
    env.open_browser = [this](const std::string& url) -> Status {
      std::lock_guard lock(mu);
      opened.push_back(url);
      return {};
    };
    env.now = [this] { return now.load(); };
    auto transport = std::make_shared<http::HttpTransport>(
        http::TransportOptions{.ca_pem = identity_server.CertificatePem()});
    login =
        std::make_shared<devicelogin::auth0Client>(std::make_shared<http::Client>(transport), server, env);
  }
  void Expire() { now = kStart + 200; }
  void ReleaseRenewals() { identity->SetStall(fakeservice::corvane::IdentityEndpoint::kRefresh, {}); }
  // Whether the user was asked anything.
  bool UserAsked() {
    std::lock_guard lock(mu);
    return identity->DeviceCodeRequests() > 0 || !opened.empty() || !out.str().empty();
  }

  fakeservice::Server identity_server{fakeservice::Options{.tls = true}};
  std::shared_ptr<fakeservice::corvane::IdentityState> identity =
      std::make_shared<fakeservice::corvane::IdentityState>();
  bool started = false;
  config::Store store;
  std::atomic<uint64_t> now{kStart};
  std::mutex mu;
  std::ostringstream out;  // written by the login
  std::vector<std::string> opened;
  std::shared_ptr<devicelogin::auth0Client> login;
};

// A request beside the prompt (the abort after Ctrl+C, the stop on leaving,
// the stop of a start given up) takes its token beside it too: the prompt
// is back while the renewal of an expired login is held, and the request
// then goes with the renewed token. Where the identity service refuses the
// renewal only the user could log in again: the request is dropped, and
// the user is not asked.
TEST_F(AgentTest, ARequestBesideThePromptTakesItsTokenThereAndNeverAsksTheUser) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  enum Beside { kAbort, kStopOnLeaving, kStopOfAStartGivenUp };
  struct Case {
    const char* name;
    Beside beside;
    bool renews;
  };
  const Case cases[] = {
      {"abort, renewed", kAbort, true},
      {"abort, renewal refused", kAbort, false},
      {"stop on leaving, renewed", kStopOnLeaving, true},
      {"stop on leaving, renewal refused", kStopOnLeaving, false},
      {"stop of a start given up, renewed", kStopOfAStartGivenUp, true},
      {"stop of a start given up, renewal refused", kStopOfAStartGivenUp, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentService service;
    ASSERT_TRUE(service.started);
    StandInLogin id(service.Address(), home_, c.renews);
    ASSERT_TRUE(id.started);
    // A renewal is kept by the stand-in only once it is answered: none may
    // be when the prompt is back.
    std::optional<bool> back_before_renewal;
    auto prompt_back = [&] {
      back_before_renewal = id.identity->RefreshTokensSent().empty();
      EXPECT_TRUE(id.identity->WaitForStall(10s));  // the request's own renewal
      id.ReleaseRenewals();
    };
    std::vector<ScriptedLines::Step> steps;
    std::jthread presser;
    // kAbort expires the login just before the press that interrupts a streaming answer.
    // kStopOnLeaving expires it at the /exit prompt and presses while the stop's renewal is
    // stalled. kStopOfAStartGivenUp expires it while a status poll is held and presses, so the
    // start fails and owes s7 a stop.
    switch (c.beside) {
      case kAbort:
        service.state->QueueEvents({.chunks = {Delta("p", "text", "hmm")}, .hold = true});
        steps = {{"long question"}, {"/exit", false, prompt_back}};
        presser = std::jthread([&] {
          for (int i = 0; i < 2000 && service.state->Messages().empty(); ++i)
            std::this_thread::sleep_for(5ms);
          id.Expire();
          RaiseInterrupt();
        });
        break;
      case kStopOnLeaving:
        steps = {{"/exit", false, [&] { id.Expire(); }}};
        presser = std::jthread([&] {
          EXPECT_TRUE(id.identity->WaitForStall(10s));
          RaiseInterrupt();
        });
        break;
      case kStopOfAStartGivenUp:
        service.state->SetStart(Response::Json(202, R"({"session_id":"s7","status":"Starting"})"));
        service.state->SetPhases({"Pending"});
        service.state->Hold("status");
        presser = std::jthread([&] {
          EXPECT_TRUE(service.state->WaitForHeld("status", 10s));
          id.Expire();
          RaiseInterrupt();
        });
        break;
    }
    auto agent = Agent(steps, [&](AgentOptions& o) {
      o.server = service.Address();
      o.auth_client = id.login;
      o.ready_timeout = std::chrono::minutes(1);
      o.abort_timeout = std::chrono::minutes(1);
      o.stop_timeout = std::chrono::minutes(1);
    });
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    auto ran = agent->Run(ctx);
    // For the two stop cases, prompt_back runs once Run has returned, which is when the prompt
    // would be back.
    if (c.beside != kAbort) prompt_back();
    presser.join();
    service.state->Release("status");
    // Only the start given up makes Run fail.
    EXPECT_EQ(ran.has_value(), c.beside != kStopOfAStartGivenUp);
    agent.reset();  // waits for the requests on their way

    EXPECT_EQ(back_before_renewal, true);
    // Exactly one renewal was tried, with the stored refresh token. When it was granted,
    // "access-1" went on the stop, and on the abort in the abort case. When it was refused,
    // neither request went out, and the user was never asked.
    EXPECT_EQ(id.identity->RefreshTokensSent(), std::vector<std::string>{"refresh-x"});
    const std::vector<std::string> renewed =
        c.renews ? std::vector<std::string>{"access-1"} : std::vector<std::string>{};
    EXPECT_EQ(service.state->BearersOf("stop"), renewed);
    EXPECT_EQ(service.state->BearersOf("abort"), c.beside == kAbort ? renewed : std::vector<std::string>{});
    EXPECT_FALSE(id.UserAsked());
  }
}

// A Ctrl+C before the message's POST has begun, while its event stream
// opens or that stream's login is renewed, finds nothing to abort: the
// message was not sent, and no abort goes out.
TEST_F(AgentTest, CtrlCBeforeTheMessageIsPostedSendsNoAbort) {
  using namespace std::chrono_literals;
  ASSERT_TRUE(InstallInterruptHandler());
  struct Case {
    const char* name;
    bool login_held;  // else the event stream's answer is held
  };
  // The history file is removed for each case, so the expected history holds only this run's line.
  for (const Case& c : {Case{"event stream held", false}, Case{"its login held", true}}) {
    SCOPED_TRACE(c.name);
    fs::remove(home_ / ".cvql_agent_history");
    AgentService service;
    ASSERT_TRUE(service.started);
    StandInLogin id(service.Address(), home_, true);
    ASSERT_TRUE(id.started);
    // In the first case the event stream's answer is held. In the second the login expires at the
    // first prompt, so the stream's token renewal stalls. Either way the press lands before the
    // message is posted.
    if (!c.login_held) service.state->Hold("event");
    std::jthread presser([&] {
      if (c.login_held) {
        EXPECT_TRUE(id.identity->WaitForStall(10s));
      } else {
        EXPECT_TRUE(service.state->WaitForHeld("event", 10s));
      }
      RaiseInterrupt();
    });
    auto agent = Agent({{"question", false,
                         [&] {
                           if (c.login_held) id.Expire();
                         }},
                        {"/exit", false,
                         [&] {
                           id.ReleaseRenewals();
                           service.state->Release("event");
                         }}},
                       [&](AgentOptions& o) {
                         o.server = service.Address();
                         o.auth_client = id.login;
                       });
    auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
    ASSERT_TRUE(agent->Run(ctx));
    presser.join();
    agent.reset();
    // The message never reached the service and no abort went out; only the stop on leaving did,
    // and the question still entered history.
    EXPECT_TRUE(service.state->Messages().empty());
    EXPECT_EQ(service.state->Count("abort"), 0);
    EXPECT_EQ(service.state->Count("stop"), 1);
    const std::string err = err_.str();
    EXPECT_EQ(err.find("[aborting...]"), std::string::npos) << testing::PrintToString(err);
    EXPECT_NE(err.find("\r\nmessage not sent: context canceled\r\n"), std::string::npos)
        << testing::PrintToString(err);
    EXPECT_EQ(lineedit::LoadHistoryFile((home_ / ".cvql_agent_history").string()).entries,
              std::vector<std::string>{"question"});
    err_.str("");
  }
}

// Every event stream ended before the session went idle: the text that
// came is shown, and a line after it says that the answer is incomplete.
TEST_F(AgentTest, AnAnswerCutShortSaysSo) {
  // The note goes to err after the partial text and must appear at most once, for the first
  // message only.
  const std::string incomplete =
      "\r\nanswer incomplete: the event stream ended before the agent finished\r\n";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool cut_short;
  };
  // In the first two cases the first message ends short: five empty reopenings use up the retries,
  // or the reopening is refused. In the third, the reopened stream goes idle, which completes the
  // answer.
  const Case cases[] = {
      {"every stream ends",
       [&] {
         state_->QueueEvents({.chunks = {Delta("p", "text", "par")}});
         for (int i = 0; i < 5; ++i) state_->QueueEvents({.chunks = {}, .after_message = false});
       },
       true},
      {"the stream cannot be opened again",
       [&] {
         state_->QueueEvents({.chunks = {Delta("p", "text", "par")}});
         state_->QueueEvents({.refuse = Response::Json(503, R"({"error":"down"})"), .after_message = false});
       },
       true},
      {"idle on a later stream",
       [&] {
         state_->QueueEvents({.chunks = {Delta("p", "text", "par")}});
         state_->QueueEvents({.chunks = {kIdle}, .after_message = false});
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    // Every case ends with a complete second answer, so a second note would mean that answer was
    // also cut short.
    state_->QueueEvents({.chunks = {Delta("p", "text", "next"), kIdle}});
    out_.str("");
    err_.str("");
    ASSERT_TRUE(Agent({{"question"}, {"another"}})->Run(Context::Background()));
    EXPECT_EQ(out_.str(), "parnext");
    const std::string err = err_.str();
    EXPECT_EQ(err.find(incomplete) != std::string::npos, c.cut_short) << testing::PrintToString(err);
    EXPECT_EQ(err.find(incomplete), err.rfind(incomplete));  // the whole answer of the next message came
  }
}

TEST_F(AgentTest, LostStreamsAreReopened) {
  // Three streams serve one message: "par", then "tial" on the first reopening, then idle on the
  // second. The answer joins both texts, and three event streams were opened for one posted
  // message.
  state_->QueueEvents({.chunks = {Delta("p", "text", "par")}});
  state_->QueueEvents({.chunks = {Delta("p", "text", "tial")}, .after_message = false});
  state_->QueueEvents({.chunks = {kIdle}, .after_message = false});
  auto agent = Agent();
  auto [answer, failure] = agent->sendMessage(Context::Background(), "q");
  EXPECT_FALSE(failure);
  EXPECT_EQ(answer, "partial");
  EXPECT_EQ(state_->Messages().size(), 1u);
  EXPECT_EQ(state_->Count("event"), 3);

  // Six empty streams: the first opened with the message, then five reopenings, after which
  // sendMessage gives up, making 3 + 6 = 9 streams in all. Reconnect notes total 7: 2 from the
  // first message and 5 from this one.
  for (int i = 0; i < 6; ++i) state_->QueueEvents({.chunks = {}, .after_message = i == 0});
  std::tie(answer, failure) = agent->sendMessage(Context::Background(), "q2");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "agent event stream closed unexpectedly after retries");
  EXPECT_EQ(state_->Count("event"), 9);
  std::string err = err_.str();
  size_t notes = 0;
  for (size_t at = 0; (at = err.find("[reconnecting...]", at)) != std::string::npos; ++at) ++notes;
  EXPECT_EQ(notes, 7u);
}

// A login whose token the service may refuse: each Login gives the token
// current now; Expire renews it when the login can be renewed.
class RenewableLogin : public driver::AuthClient {
 public:
  // Login hands out "tok-<generation>", and RefreshToken does the same. Expire counts every call
  // and advances the generation only when renewable, so the next token differs only then.
  explicit RenewableLogin(bool renewable) : renewable_(renewable) {}
  Result<driver::TokenInfo> Login(const Context&) override {
    std::lock_guard lock(mu_);
    return driver::TokenInfo{.AccessToken = "tok-" + std::to_string(generation_)};
  }
  Result<driver::TokenInfo> RefreshToken(const Context& ctx, const std::string&) override {
    return Login(ctx);
  }
  bool Expire(const Context&, const driver::TokenInfo&) override {
    std::lock_guard lock(mu_);
    ++expired_;
    if (renewable_) ++generation_;
    return renewable_;
  }
  int expired() {
    std::lock_guard lock(mu_);
    return expired_;
  }

 private:
  const bool renewable_;
  std::mutex mu_;
  int generation_ = 0, expired_ = 0;
};

// A refused token of a login that can be renewed is marked expired and the
// request goes once more with the renewed one; a second refusal, or a login
// that cannot renew, is the answer.
TEST_F(AgentTest, ARefusedTokenIsRenewedOnceAndTheRequestSentAgain) {
  // The service accepts only `accepted`, so tok-0 is always refused. A renewable login's Expire
  // yields tok-1, which is sent once more and succeeds only where it is the accepted token. When
  // not renewable, Expire returns false and the refusal is the answer, with just tok-0 sent.
  // Expire is called once in every case, so a second refusal is not renewed again.
  struct Case {
    const char* name;
    bool renewable;
    std::string accepted;
    bool ok;
    std::vector<std::string> bearers;
  } cases[] = {
      {"renewed", true, "tok-1", true, {"tok-0", "tok-1"}},
      {"refused again", true, "tok-9", false, {"tok-0", "tok-1"}},
      {"not renewable", false, "tok-1", false, {"tok-0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bearers are shared across cases; only those after `before` belong to this case.
    const size_t before = state_->Bearers().size();
    state_->SetStart(Response::Json(200, R"({"session_id":"s1","status":"Running"})"));
    state_->SetAcceptedToken(c.accepted);
    auto login = std::make_shared<RenewableLogin>(c.renewable);
    AgentOptions o;
    o.server = server_.BaseUrl() + "/v2/";
    o.auth_client = login;
    o.out = &out_;
    o.err = &err_;
    // Built directly, with no static token, short timers or line source, since only startSession
    // is called.
    AgentShell agent(std::move(o));
    auto started = agent.startSession(Context::Background());
    EXPECT_EQ(started.has_value(), c.ok);
    const auto bearers = state_->Bearers();
    EXPECT_EQ(std::vector<std::string>(bearers.begin() + static_cast<std::ptrdiff_t>(before), bearers.end()),
              c.bearers);
    EXPECT_EQ(login->expired(), 1);
  }
}

}  // namespace
}  // namespace cvql::agent
