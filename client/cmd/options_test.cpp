#include "client/cmd/options.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>

#include "platform/config/store.h"

namespace cvql::cmd {
namespace {

TEST(RootOptionsTest, RepeatedOptionTakesItsLastValue) {
  struct Case {
    std::vector<std::string> args;
    std::function<std::string(const RootOptions&)> got;
    std::string want;
  };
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.want);
    config::Store store;
    RootOptions options;
    CLI::App app("test", "cvql");
    AddRootOptions(app, store, options);
    std::vector<std::string> argv = c.args;
    std::reverse(argv.begin(), argv.end());  // CLI11 takes them last first
    try {
      app.parse(argv);
    } catch (const CLI::ParseError& e) {
      FAIL() << e.what();
    }
    EXPECT_EQ(c.got(options), c.want);
  }
}

}  // namespace
}  // namespace cvql::cmd
