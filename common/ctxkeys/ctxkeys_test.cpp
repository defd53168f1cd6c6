/*
 * Tests the structured logger and the context logging helpers by routing each finished line into a
 * Captured buffer instead of standard error. Each line is kept raw and, when it parses as JSON,
 * also parsed, so one capture serves both the JSON checks and the console-text checks. One test
 * re-executes the test binary under another program name to see how a stack trace shows it, and
 * another aligns itself to a steady-clock second so sampling counts fall within one window.
 */
#include "common/ctxkeys/ctxkeys.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "platform/strings/escape.h"

namespace cvql::ctxkeys {
namespace {

// raw holds every line; json holds only those that parse, so console-text lines leave it empty.
struct Captured {
  std::vector<nlohmann::json> json;
  std::vector<std::string> raw;
};

// Only the given fields are set; NoOpLogger and LogOverride stay absent.
LogConfig Cfg(std::optional<int> level, std::optional<int> stack = {}, std::optional<bool> human = {}) {
  LogConfig c;
  c.LogLevel = level;
  c.StackLevel = stack;
  c.HumanFormat = human;
  return c;
}

Logger Capture(const LogConfig& cfg, Captured& c) {
  return newStructuredLogger(cfg, [&c](std::string_view line) {
    c.raw.emplace_back(line);
    // Parsing with exceptions off returns a discarded value for non-JSON text instead of throwing.
    if (auto j = nlohmann::json::parse(line, nullptr, false); !j.is_discarded()) c.json.push_back(j);
  });
}

TEST(Logger, VerbosityStackTracesAndEncoding) {
  // A message at V(v) is written only when v is at most the configured level. The level 1000 is
  // clamped to 128 and still writes all four, while -1 drops even V(0).
  struct Case {
    const char* name;
    LogConfig cfg;
    std::vector<int> written_levels;  // which of V(0..3) are written
    std::vector<int> stack_levels;    // which of those carry a stack trace
  } cases[] = {
      {"defaults", Cfg({}), {0}, {}},
      {"level 2", Cfg(2), {0, 1, 2}, {}},
      {"level 3 stack 1", Cfg(3, 1), {0, 1, 2, 3}, {0, 1}},
      {"level -1", Cfg(-1), {}, {}},
      {"huge level is clamped", Cfg(1000), {0, 1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out;
    Logger log = Capture(c.cfg, out).WithName("sqlshell");
    for (int v = 0; v <= 3; ++v) log.V(v).Info("m" + std::to_string(v), {{"k", v}});
    log.Error(Error("boom"), "failed");
    // One extra line for the error, which ignores verbosity and is written even at level -1.
    ASSERT_EQ(out.json.size(), c.written_levels.size() + 1);
    for (size_t i = 0; i < c.written_levels.size(); ++i) {
      int v = c.written_levels[i];
      const auto& j = out.json[i];
      EXPECT_EQ(j["msg"], "m" + std::to_string(v));
      EXPECT_EQ(j["logger"], "sqlshell");
      EXPECT_EQ(j["k"], v);
      // V(0) is info, and any positive verbosity is debug.
      EXPECT_EQ(j["level"], v == 0 ? "info" : "debug");
      // A trace is expected where v is at most the stack level, so stack 1 traces V(0) and V(1).
      bool want_stack = std::find(c.stack_levels.begin(), c.stack_levels.end(), v) != c.stack_levels.end();
      EXPECT_EQ(j.contains("stacktrace"), want_stack) << j.dump();
    }
    const auto& err = out.json.back();
    EXPECT_EQ(err["level"], "error");
    EXPECT_EQ(err["error"], "boom");
    EXPECT_FALSE(err["stacktrace"].get<std::string>().empty());  // errors always carry one
    // RFC 3339 time in UTC.
    EXPECT_EQ(err["ts"].get<std::string>().size(), std::string("2024-01-02T03:04:05.678Z").size());
  }
}

TEST(Logger, HumanFormatIsConsoleText) {
  Captured out;
  Logger log = Capture(Cfg({}, {}, true), out).WithName("sqlshell");
  log.Info("hello", {{"n", 1}});
  ASSERT_EQ(out.raw.size(), 1u);
  EXPECT_TRUE(out.json.empty());
  // Console text is tab-separated: time, upper-case level, logger name, message, then the fields
  // as compact JSON.
  EXPECT_NE(out.raw[0].find("\tINFO\tsqlshell\thello\t{\"n\":1}\n"), std::string::npos) << out.raw[0];
}

// A message or field from the service holds controls: neither form writes
// one raw, and JSON lines still read back to the same text.
TEST(Logger, NoLineDrivesTheTerminal) {
  // The text is split into two literals so that no hex escape runs into the characters after it.
  const std::string hostile =
      "a\x1b]0;PWN\x07\x7f\xC2\x9B"
      "2J\xC2\x85 exe\xE2\x80\xAEtxt\xE2\x81\xA6.";
  for (bool human : {false, true}) {
    SCOPED_TRACE(human);
    Captured out;
    Logger log = Capture(Cfg({}, {}, human), out);
    log.Info(hostile, {{"field", hostile}});
    ASSERT_EQ(out.raw.size(), 1u);
    const std::string& line = out.raw[0];
    // i + 1 < size leaves out the last byte, the newline every line ends with.
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      EXPECT_TRUE((c >= 0x20 && c != 0x7f) || c == '\t') << "byte " << int{c} << " at " << i;
      if (c == 0xC2) {
        // A 0xC2 lead byte followed by 0x80 to 0x9F would be a C1 control.
        EXPECT_GE(static_cast<unsigned char>(line[i + 1]), 0xA0) << i;
      }
      EXPECT_FALSE(strings::IsDirectionControl(std::string_view(line).substr(i, 3))) << i;
    }
    if (!human) {
      ASSERT_EQ(out.json.size(), 1u);
      // The escaping must not lose anything in JSON: parsing gives back the original text.
      EXPECT_EQ(out.json[0]["msg"], hostile);
      EXPECT_EQ(out.json[0]["field"], hostile);
    }
  }
}

// An error's stack trace names the program by the name it was started
// with, which may hold any byte: the test runs itself again under such a
// name and reads what its human-format line says.
TEST(Logger, HumanStackTraceShowsTheProgramNameEscaped) {
  const std::string name = "\x1b]0;PWN\x07prog\xE2\x80\xAE";
  // In the re-executed child the test only prints the error's console line, with its stack trace,
  // for the parent to read.
  if (std::getenv("CVQL_LOGGER_CHILD") != nullptr) {
    Captured out;
    Capture(Cfg({}, {}, true), out).Error(Error("failed"), "stack");
    for (const std::string& line : out.raw) std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child sends its standard output into the pipe, marks itself as the child, and runs this
  // binary again with only this test selected and argv[0] set to the odd name.
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::setenv("CVQL_LOGGER_CHILD", "1", 1);
    std::string filter = "--gtest_filter=Logger.HumanStackTraceShowsTheProgramNameEscaped";
    char* argv[] = {const_cast<char*>(name.c_str()), filter.data(), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string printed;
  char buf[4096];
  // Reading stops at end of file, which comes once the child exits, because the parent's write end
  // is already closed.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child whose exec failed exits 127 and fails here.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // gtest's own lines name nothing of the program; the trace is past "stack".
  std::string trace = printed.substr(printed.find("\tstack"));
  EXPECT_NE(trace.find("\\x1b]0;PWN\\x07prog\\u202e"), std::string::npos) << trace;
  EXPECT_EQ(trace.find('\x1b'), std::string::npos);
  EXPECT_EQ(trace.find("\xE2\x80\xAE"), std::string::npos);
}

// The sampler's second: whole seconds of the steady clock.
int64_t SteadySecond() {
  // Uses the same clock and unit as the Sampler, so the test and the sampler agree on when a
  // second turns.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST(Logger, SamplingThinsRepeatsBelowVerbosityTwo) {
  for (int level : {0, 2}) {
    Captured out;
    Logger log = Capture(Cfg(level), out);
    // Start as a second begins, so that the repeats nearly always fall in one.
    for (const int64_t now = SteadySecond(); SteadySecond() == now;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int64_t first = SteadySecond();
    // Below verbosity 2 the sampler keeps counts 1 to 100 and then 200, which makes 101 lines out
    // of 250.
    for (int i = 0; i < 250; ++i) log.Info("same");
    if (level >= 2) {
      EXPECT_EQ(out.raw.size(), 250u);
    } else if (SteadySecond() == first) {
      EXPECT_EQ(out.raw.size(), 101u);  // the first 100, then the 200th
    } else {
      // A loaded machine crossed into the next second, which starts anew.
      EXPECT_GE(out.raw.size(), 101u);
      EXPECT_LE(out.raw.size(), 250u);
    }
  }
}

TEST(Logger, NoOpAndOverride) {
  auto cfg = std::make_shared<LogConfig>();
  cfg->NoOpLogger = true;
  Context ctx = Context::Background().WithValue(kLogConfigKey, cfg);
  // NoOpLogger makes the core discard, so Enabled is false at any verbosity.
  EXPECT_FALSE(GetLogger(ctx, "x").Enabled());

  Captured out;
  auto cfg2 = std::make_shared<LogConfig>();
  cfg2->LogOverride = std::make_shared<Logger>(Capture({}, out));
  Context ctx2 = Context::Background().WithValue(kLogConfigKey, cfg2);
  GetLogger(ctx2, "named").Info("via override");
  ASSERT_EQ(out.json.size(), 1u);
  // GetLogger names the override logger, so the logger field carries the requested name.
  EXPECT_EQ(out.json[0]["logger"], "named");
}

TEST(GetLogger, CarriesTraceSessionAndLabelsOnlyWhenPresent) {
  Captured out;
  auto cfg = std::make_shared<LogConfig>();
  cfg->LogOverride = std::make_shared<Logger>(Capture({}, out));
  Context plain = Context::Background().WithValue(kLogConfigKey, cfg);
  GetLogger(plain, "a").Info("plain");

  SpanContext span;
  // Only the first and last of the sixteen bytes are set; the id is written as 32 lowercase hex
  // digits.
  span.trace_id[0] = 0xab;
  span.trace_id[15] = 0x01;
  Context rich = ContextWithSpanContext(plain, span)
                     .WithValue(kSessionIDKey, std::string("sess"))
                     .WithValue(kLogLabelsKey, std::vector<LogLabel>{{"k1", "v1"}, {"k2", "v2"}});
  GetLogger(rich, "a").Info("rich");

  ASSERT_EQ(out.json.size(), 2u);
  // Without a span, session id or labels, none of these fields is attached.
  EXPECT_FALSE(out.json[0].contains("traceId"));
  EXPECT_FALSE(out.json[0].contains("sessionId"));
  EXPECT_EQ(out.json[1]["traceId"], "ab000000000000000000000000000001");
  EXPECT_EQ(out.json[1]["sessionId"], "sess");
  EXPECT_EQ(out.json[1]["k1"], "v1");
  EXPECT_EQ(out.json[1]["k2"], "v2");
  EXPECT_EQ(GetTraceID(plain), "");
}

TEST(DefaultLevel, ReadsCvLogLevel) {
  // Negative numbers are accepted as they stand, so "-2" gives -2.
  struct Case {
    const char* value;
    int want;
  } cases[] = {{nullptr, 0}, {"", 0}, {"3", 3}, {"-2", -2}, {"x", 0}, {"3x", 0}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("CV_LOG_LEVEL", c.value, 1);
    } else {
      unsetenv("CV_LOG_LEVEL");
    }
    EXPECT_EQ(getDefaultLevel(), c.want) << (c.value ? c.value : "unset");
  }
  // Unset afterwards so later tests in this process get the default level.
  unsetenv("CV_LOG_LEVEL");
}

TEST(LogFlags, OptionsBindToKeysAndFillTheConfig) {
  namespace fs = std::filesystem;
  std::string file =
      (fs::temp_directory_path() / ("cvql-logflags-" + std::to_string(getpid()) + ".yaml")).string();
  // A key set in the file but not on the command line still fills the config, and a key set
  // nowhere stays absent even though its option has a default.
  struct Case {
    std::vector<std::string> args;
    const char* file_text;  // nullptr: no file
    std::optional<int> level, stack;
    std::optional<bool> human;
  } cases[] = {
      {{}, nullptr, std::nullopt, std::nullopt, std::nullopt},
      {{"-v", "2"}, nullptr, 2, std::nullopt, std::nullopt},
      {{"--v=3", "--log-human"}, nullptr, 3, std::nullopt, true},
      {{}, "log_level: 0\nlog_stacktrace: 2\nlog_human: false\n", 0, 2, false},
      {{"--log-stacktrace", "5"}, "log_level: 1\n", 1, 5, std::nullopt},
  };
  unsetenv("LOG_LEVEL");
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove(file);
    // Each case starts from a fresh file, or from none, so values never carry over between cases.
    if (c.file_text) std::ofstream(file) << c.file_text;
    config::Store store;
    store.SetConfigFile(file);
    store.AutomaticEnv();
    (void)store.ReadInConfig();
    CLI::App app("test");
    LogFlags flags;
    AddLogFlags(app, store, flags);
    std::vector<std::string> argv = c.args;
    // Reversed because CLI11's parse of a vector takes the arguments in reverse order.
    std::reverse(argv.begin(), argv.end());
    app.parse(argv);
    auto cfg = std::make_shared<LogConfig>();
    Context ctx = Context::Background().WithValue(kLogConfigKey, cfg);
    ASSERT_TRUE(CheckLogFlags(ctx, store).has_value());
    EXPECT_EQ(cfg->LogLevel, c.level);
    EXPECT_EQ(cfg->StackLevel, c.stack);
    EXPECT_EQ(cfg->HumanFormat, c.human);
  }
  fs::remove(file);

  // A context with no LogConfig fails instead of filling anything.
  auto st = CheckLogFlags(Context::Background(), config::Store());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "invalid logger");
}

}  // namespace
}  // namespace cvql::ctxkeys
