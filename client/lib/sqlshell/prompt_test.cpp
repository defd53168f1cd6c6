/*
 * Tests the prompt text, the parsing of organisation messages and the inactivity watchdog. The
 * prompt and message tests are tables of inputs and expected outputs, each run through one loop; a
 * message case with an empty error string expects success and its list, any other expects exactly
 * that error text. The watchdog test runs on real time with sleeps, counting firings in an atomic
 * shared with the callback.
 */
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
  // getPrompt checks the organisation first, so the second case gives "<no-organization># " even
  // though it names a database.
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
  constexpr const char* kNotTexts = "error parsing organization messages: not a list of texts";
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::string error;  // "" for success
    std::vector<std::string> want;
  };
  // The parser stops nesting at 256 levels: 256 brackets still parse into an array holding an
  // array, which is not a text, so kNotTexts. 257 levels, or a mebibyte of unclosed "[", gives the
  // depth error instead of "invalid JSON".
  const Case cases[] = {
      {"NULL", std::nullopt, "", {}},
      {"empty text", "", "", {}},
      {"JSON null", "null", "", {}},
      {"empty list", "[]", "", {}},
      {"texts", R"(["welcome", "maintenance at 5"])", "", {"welcome", "maintenance at 5"}},
      {"number", "[1]", kNotTexts, {}},
      {"null among texts", R"(["a", null])", kNotTexts, {}},
      {"list in a list", R"([["a"]])", kNotTexts, {}},
      {"object", R"({"a":1})", kNotTexts, {}},
      {"text alone", R"("welcome")", kNotTexts, {}},
      {"unterminated", "[\"unterminated", "error parsing organization messages: invalid JSON", {}},
      {"trailing text", R"(["a"] ["b"])", "error parsing organization messages: invalid JSON", {}},
      // Nesting at the limit is read; one level more stops the reading there.
      {"256 levels", std::string(256, '[') + std::string(256, ']'), kNotTexts, {}},
      {"257 levels",
       std::string(257, '[') + std::string(257, ']'),
       "error parsing organization messages: json: nested deeper than 256 levels",
       {}},
      {"a mebibyte of brackets",
       std::string(size_t{1} << 20, '['),
       "error parsing organization messages: json: nested deeper than 256 levels",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseOrgMessages(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      // On a failed assertion the case stops, so error() is never read from a success.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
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
    // Fifteen restarts 50 ms apart span about 750 ms, past the 500 ms time-out, so any firing here
    // means a restart did not reset the timer.
    for (int i = 0; i < 15; ++i) {
      std::this_thread::sleep_for(50ms);
      dog.Restart();
    }
    EXPECT_EQ(fired.load(), 0);
    // Polls for at most 200 × 50 ms = 10 s, leaving as soon as it fires.
    for (int i = 0; i < 200 && fired.load() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fired.load(), 1);
    // 700 ms is more than another full time-out, so a second firing would show here.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(fired.load(), 1);
  }
  // Ends quietly when the shell's context ends first.
  auto [ctx, cancel] = WithCancel(Context::Background());
  InactivityWatchdog dog(ctx, 10min, [&] { ++fired; });
  // Cancelling the context must end the watchdog without its callback, so the count from the first
  // block stays 1.
  cancel();
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace cvql::sqlshell
