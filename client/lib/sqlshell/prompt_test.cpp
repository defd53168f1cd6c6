#include "client/lib/sqlshell/prompt.h"

#include <gtest/gtest.h>

#include <atomic>

#include "client/lib/sqlshell/watchdog.h"

namespace cvql::sqlshell {
namespace {

TEST(Prompt, FromSessionContext) {
  auto org = apiv2::Uuid::Parse("0190a7e2-1f0e-7c3a-9d1e-2b3c4d5e6f70");
  ASSERT_TRUE(org);
  struct Case {
    apiv2::ResultSetContext session;
    const char* want;
  };
  const Case cases[] = {
      {{}, "<no-organization># "},
      {{.DatabaseName = "db"}, "<no-organization># "},
      {{.OrganizationID = org, .SchemaName = "s"}, "<no-db>/<no-store># "},
      {{.DatabaseName = "db", .OrganizationID = org, .SchemaName = "public", .StoreName = "kafka"},
       "db.public/kafka# "},
      {{.DatabaseName = "db", .OrganizationID = org}, "db.<no-schema>/<no-store># "},
      // Names from the service never put a control character into the prompt.
      {{.DatabaseName = "d\x1b]0;t\x07",
        .OrganizationID = org,
        .SchemaName = "s\nx",
        .StoreName = "\xC2\x9B"
                     "2J"},
       "d\\x1b]0;t\\x07.s\\nx/\\u009b2J# "},
  };
  for (const auto& c : cases) EXPECT_EQ(getPrompt(c.session), c.want);
}

TEST(Prompt, OrgMessages) {
  struct Case {
    std::optional<std::string> text;
    bool ok;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {std::nullopt, true, {}},
      {"", true, {}},
      {"null", true, {}},
      {"[]", true, {}},
      {R"(["welcome", "maintenance at 5"])", true, {"welcome", "maintenance at 5"}},
      {"[1]", false, {}},
      {"{\"a\":1}", false, {}},
      {"[\"unterminated", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseOrgMessages(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text.value_or("<null>");
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(InactivityWatchdog, FiresOnceWhenIdleAndNotWhileRestarted) {
  using namespace std::chrono_literals;
  std::atomic<int> fired = 0;
  {
    // Restarted for longer than its time-out, with a gap far below it, so a
    // loaded machine's late wake-ups cannot make it fire early.
    InactivityWatchdog dog(Context::Background(), 500ms, [&] { ++fired; });
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(50ms);
      dog.Restart();
    }
    EXPECT_EQ(fired.load(), 0);
    for (int i = 0; i < 200 && fired.load() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired.load(), 1);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fired.load(), 1);
  }
  // Ends quietly when the shell's context ends first.
  auto [ctx, cancel] = WithCancel(Context::Background());
  InactivityWatchdog dog(ctx, 10min, [&] { ++fired; });
  cancel();
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace cvql::sqlshell
