/*
 * Checks ParseRootOptions against tables of argument lists. Each case builds a fresh store,
 * options and CLI11 app, registers the root options, parses, and compares a text rendering of the
 * chosen field with the wanted text. The first table checks that a repeated option keeps its last
 * value, in either spelling. The second checks empty values, values that look like options, and
 * missing values; for those the wanted text is the exact error message.
 */
#include "client/cmd/options.h"

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "platform/config/store.h"

namespace cvql::cmd {
namespace {

TEST(RootOptionsTest, RepeatedOptionTakesItsLastValue) {
  // got renders the field under test as text, so strings, numbers and switches share one table.
  struct Case {
    std::vector<std::string> args;
    std::function<std::string(const RootOptions&)> got;
    std::string want;
  };
  // A switch given twice reads "1", which is to_string of true. "--session-id s1 --session-id="
  // ends empty because the last value wins even when it is empty.
  const Case cases[] = {
      {{"-o", "json", "-o", "yaml"}, [](const RootOptions& o) { return o.output; }, "yaml"},
      {{"--output=yaml", "-o", "json"}, [](const RootOptions& o) { return o.output; }, "json"},
      {{"--server", "https://a/v2", "--server", "https://b/v2"},
       [](const RootOptions& o) { return o.server; },
       "https://b/v2"},
      {{"-c", "LIST A;", "--command", "LIST B;"}, [](const RootOptions& o) { return o.command; }, "LIST B;"},
      {{"-g", "first", "--org", "second"}, [](const RootOptions& o) { return o.org; }, "second"},
      {{"-a", "t1", "-a", "t2"}, [](const RootOptions& o) { return o.api_token; }, "t2"},
      {{"-l", "1", "-l", "5"}, [](const RootOptions& o) { return std::to_string(o.limit); }, "5"},
      {{"--inactive-timeout", "1", "--inactive-timeout", "9"},
       [](const RootOptions& o) { return std::to_string(o.inactive_timeout); },
       "9"},
      {{"--session-id", "s1", "--session-id="}, [](const RootOptions& o) { return o.session_id; }, ""},
      {{"--config", "a.yaml", "--config", "b.json"}, [](const RootOptions& o) { return o.config; }, "b.json"},
      {{"--insecure", "--insecure"}, [](const RootOptions& o) { return std::to_string(o.insecure); }, "1"},
      {{"-v", "1", "-v", "3"}, [](const RootOptions& o) { return std::to_string(o.log.v); }, "3"},
      {{"--log-stacktrace", "1", "--log-stacktrace", "4"},
       [](const RootOptions& o) { return std::to_string(o.log.log_stacktrace); },
       "4"},
      {{"--log-human", "--log-human"},
       [](const RootOptions& o) { return std::to_string(o.log.log_human); },
       "1"},
  };
  // Everything is rebuilt for each case, since AddRootOptions binds the app's options to this
  // case's RootOptions.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.want);
    config::Store store;
    RootOptions options;
    CLI::App app("test", "cvql");
    AddRootOptions(app, store, options);
    // A parse error fails the case with its message instead of escaping the test.
    try {
      ParseRootOptions(app, c.args);
    } catch (const CLI::ParseError& e) {
      FAIL() << e.what();
    }
    EXPECT_EQ(c.got(options), c.want);
  }
}

// "--name=" is an empty value, as "--name ''" is; an option left without
// its value (at the end) is the parser's error naming it, never the
// option's default.
TEST(RootOptionsTest, EmptyAndMissingValues) {
  // A null got means parsing must throw, with want as the exact text of what().
  struct Case {
    std::vector<std::string> args;
    std::function<std::string(const RootOptions&)> got;  // given options' values, shown
    std::string want;                                    // or the error's text
  };
  // Whether the option was counted tells a given empty value from none, since server reads empty
  // either way.
  auto server = [](const RootOptions& o) {
    return o.server_option->count() > 0 ? "given \"" + o.server + "\"" : std::string("not given");
  };
  auto token = [](const RootOptions& o) {
    return o.api_token_option->count() > 0 ? "given \"" + o.api_token + "\"" : std::string("not given");
  };
  // Shows command and server together, so a case proves that the argument after -c or --command
  // was taken as its value and did not set the server.
  auto command = [](const RootOptions& o) { return "\"" + o.command + "\" " + o.server; };
  // Takes a pointer to a text member and quotes it, so an empty value shows as two quotes.
  auto text = [](const std::string RootOptions::*field) {
    return [field](const RootOptions& o) { return "\"" + o.*field + "\""; };
  };
  // A short option takes the rest of its argument as the value ("-atok" gives tok). Everything
  // after "--" is left positional, so "--server=" there sets nothing.
  const Case cases[] = {
      {{"--server="}, server, "given \"\""},
      {{"--server", ""}, server, "given \"\""},
      {{"--server=https://a/v2"}, server, "given \"https://a/v2\""},
      {{"--server", "https://a/v2"}, server, "given \"https://a/v2\""},
      {{}, server, "not given"},
      {{"-c", "SELECT 1;", "--server"}, nullptr, "--server: 1 required TEXT missing"},
      {{"--server"}, nullptr, "--server: 1 required TEXT missing"},
      // The next argument is the value, whatever it reads.
      {{"-c", "--server=", "--server", "x"}, command, "\"--server=\" x"},
      {{"--command", "--server", "--server=y"}, command, "\"--server\" y"},
      {{"--", "--server="}, server, "not given"},
      {{"--api-token="}, token, "given \"\""},
      {{"-a", ""}, token, "given \"\""},
      {{"-atok"}, token, "given \"tok\""},
      {{"-a"}, nullptr, "--api-token: 1 required TEXT missing"},
      {{"--session-id="}, text(&RootOptions::session_id), "\"\""},
      {{"--session-id"}, nullptr, "--session-id: 1 required TEXT missing"},
      {{"-g", "acme", "--org="}, text(&RootOptions::org), "\"\""},
      {{"--org"}, nullptr, "--org: 1 required TEXT missing"},
      {{"-gacme"}, text(&RootOptions::org), "\"acme\""},
      {{"--output="}, text(&RootOptions::output), "\"\""},
      {{"-o"}, nullptr, "--output: 1 required TEXT missing"},
      {{"--command="}, text(&RootOptions::command), "\"\""},
      {{"-c"}, nullptr, "--command: 1 required TEXT missing"},
      {{"--config="}, text(&RootOptions::config), "\"\""},
      {{"--config"}, nullptr, "--config: 1 required TEXT missing"},
      // Numbers and switches have no empty value.
      {{"--limit="}, nullptr, "--limit: an empty value is not a number"},
      {{"-l", ""}, nullptr, "--limit: an empty value is not a number"},
      {{"--inactive-timeout", ""}, nullptr, "--inactive-timeout: an empty value is not a number"},
      {{"-l"}, nullptr, "--limit: 1 required INT missing"},
      {{"--inactive-timeout"}, nullptr, "--inactive-timeout: 1 required INT missing"},
      {{"-v"}, nullptr, "--v: 1 required INT missing"},
      {{"--log-stacktrace="}, nullptr, "--log-stacktrace: an empty value is not a number"},
      {{"--insecure="}, nullptr, "--insecure: an empty value is neither true nor false"},
      {{"--log-human="}, nullptr, "--log-human: an empty value is neither true nor false"},
      {{"--insecure", "-c", "x"}, text(&RootOptions::command), "\"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    config::Store store;
    RootOptions options;
    CLI::App app("test", "cvql");
    // Without it, the positional "--server=" left after "--" would be rejected as an extra.
    app.allow_extras();  // as the root command
    AddRootOptions(app, store, options);
    try {
      ParseRootOptions(app, c.args);
    } catch (const CLI::ParseError& e) {
      // An error is wanted only when got is empty; EXPECT_FALSE tests the std::function for a
      // target.
      EXPECT_FALSE(c.got) << e.what();
      EXPECT_EQ(e.what(), c.want);
      continue;
    }
    // A case that wanted an error but parsed stops here, before calling an empty got.
    ASSERT_TRUE(c.got) << "parsed";
    EXPECT_EQ(c.got(options), c.want);
  }
}

}  // namespace
}  // namespace cvql::cmd
