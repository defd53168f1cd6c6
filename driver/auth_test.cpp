#include "driver/auth.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/strings/scope_guard.h"

namespace cvql::driver {
namespace {

// Records calls and hands out numbered tokens.
class CountingAuth : public AuthClient {
 public:
  Result<TokenInfo> Login(const Context&) override {
    ++logins;
    if (fail_login) return Unexpected(Error("login refused"));
    return TokenInfo{"access" + std::to_string(logins), refresh, "Bearer", expires_at};
  }
  Result<TokenInfo> RefreshToken(const Context&, const std::string& token) override {
    ++refreshes;
    last_refresh_token = token;
    if (fail_refresh) return Unexpected(refresh_error);
    return TokenInfo{"refreshed" + std::to_string(refreshes), refresh, "Bearer", expires_at};
  }
  int logins = 0, refreshes = 0;
  bool fail_login = false, fail_refresh = false;
  Error refresh_error{"refresh refused"};
  std::string refresh = "r";
  uint64_t expires_at = 0;
  std::string last_refresh_token;
};

TEST(TokenManagerTest, LogsInOnceThenRefreshesOnlyWhenExpired) {
  auto auth = std::make_shared<CountingAuth>();
  int64_t now = 1000;
  auth->expires_at = 1000;  // expires at the present second: still valid
  DriverTokenManager tm(auth, {}, Context::Background(), [&] { return now; });
  auto ctx = Context::Background();

  EXPECT_EQ(tm.GetToken(ctx).value(), "access1");
  EXPECT_EQ(tm.GetToken(ctx).value(), "access1");
  EXPECT_EQ(auth->logins, 1);
  EXPECT_EQ(auth->refreshes, 0);

  now = 1001;
  EXPECT_EQ(tm.GetToken(ctx).value(), "refreshed1");
  EXPECT_EQ(auth->last_refresh_token, "r");
  // The refreshed token expires at 1000 too, so every request refreshes.
  EXPECT_EQ(tm.GetToken(ctx).value(), "refreshed2");

  // A failed refresh is handed back unchanged and keeps the old token.
  auth->fail_refresh = true;
  auth->refresh_error = Error("fatal: refresh refused");
  auto failed = tm.GetToken(ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(Is(failed.error(), auth->refresh_error));
  EXPECT_EQ(tm.Current().AccessToken, "refreshed2");
}

TEST(TokenManagerTest, FailedLoginIsRetriedAndTokenWithoutRefreshIsKept) {
  auto auth = std::make_shared<CountingAuth>();
  auth->fail_login = true;
  auth->refresh = "";
  DriverTokenManager tm(auth, {}, Context::Background(), [] { return int64_t{5000}; });
  auto ctx = Context::Background();
  EXPECT_EQ(tm.GetToken(ctx).error().message(), "login refused");
  EXPECT_TRUE(tm.Current().AccessToken.empty());
  auth->fail_login = false;
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  // Expired long ago, but without refresh token it is used as it is.
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  EXPECT_EQ(auth->refreshes, 0);

  auto token = tm.Token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->access_token, "access2");
}

TEST(TokenManagerTest, LongLivedTokensAreNotRefreshedAndExpireAtTheEndOfTime) {
  using std::chrono::system_clock;
  struct Case {
    uint64_t expires_at;
    system_clock::time_point expiry;
  };
  const Case cases[] = {
      {1700000000, system_clock::time_point(std::chrono::seconds(1700000000))},
      {10000000000, system_clock::time_point::max()},  // past 2262, the last second in nanoseconds
      {uint64_t{1} << 63, system_clock::time_point::max()},
      {UINT64_MAX, system_clock::time_point::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_at);
    auto auth = std::make_shared<CountingAuth>();
    auth->expires_at = c.expires_at;
    DriverTokenManager tm(auth, {}, Context::Background(), [] { return int64_t{1600000000}; });
    EXPECT_EQ(tm.GetToken(Context::Background()).value(), "access1");
    EXPECT_EQ(tm.GetToken(Context::Background()).value(), "access1");
    EXPECT_EQ(auth->refreshes, 0);
    auto token = tm.Token();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->expiry, c.expiry);
  }
}

// The first login blocks until the test lets it go; later ones do not.
class GatedAuth : public AuthClient {
 public:
  Result<TokenInfo> Login(const Context& ctx) override {
    std::unique_lock lock(mu_);
    const int n = ++logins_;
    cv_.notify_all();
    if (n == 1) cv_.wait(lock, [this] { return released_; });
    if (n == 1 && fail_first_) return Unexpected(Error("login refused"));
    if (auto err = ctx.Err()) return Unexpected(*err);
    return TokenInfo{"access" + std::to_string(n), "r", "Bearer", 4102444800};
  }
  Result<TokenInfo> RefreshToken(const Context&, const std::string&) override {
    return Unexpected(Error("no refresh here"));
  }
  void WaitForLogins(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return logins_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int logins() {
    std::lock_guard lock(mu_);
    return logins_;
  }
  bool fail_first_ = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int logins_ = 0;
  bool released_ = false;
};

// While one caller logs in, a second one whose context ends returns at once
// with its context's error, and a third takes the outcome of that login.
TEST(TokenManagerTest, WaitersForALoginGiveUpWithTheirContextOrTakeItsOutcome) {
  enum class First { kSucceeds, kFails, kGivenUp };
  struct Case {
    const char* name;
    First first;
    Result<std::string> first_gets, third_gets;
    int logins;
  };
  const Case cases[] = {
      {"the login succeeds", First::kSucceeds, "access1", "access1", 1},
      // Both asked at once: the user is not asked twice for a refused login.
      {"the login fails", First::kFails, Unexpected(Error("login refused")),
       Unexpected(Error("login refused")), 1},
      // Its own caller gave up on it: a waiter logs in itself.
      {"the first caller gives up", First::kGivenUp, Unexpected(ErrCanceled()), "access2", 2},
  };
  constexpr auto kBound = std::chrono::seconds(30);  // only a hang exceeds it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto auth = std::make_shared<GatedAuth>();
    auth->fail_first_ = c.first == First::kFails;
    DriverTokenManager tm(auth, {}, Context::Background());
    auto [first_ctx, cancel_first] = WithCancel(Context::Background());
    auto first = std::async(std::launch::async, [&, ctx = first_ctx] { return tm.GetToken(ctx); });
    auth->WaitForLogins(1);
    auto third = std::async(std::launch::async, [&] { return tm.GetToken(Context::Background()); });
    auto [second_ctx, cancel_second] = WithCancel(Context::Background());
    auto second = std::async(std::launch::async, [&, ctx = second_ctx] { return tm.GetToken(ctx); });
    ScopeGuard unblock([&] { auth->Release(); });  // a failed check must not leave them waiting
    while (tm.Waiting() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cancel_second();
    // The login is still held up: only the second caller's own context
    // can have ended its wait.
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    auto got = second.get();
    ASSERT_FALSE(got);
    EXPECT_TRUE(Is(got.error(), ErrCanceled())) << got.error().message();
    EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    if (c.first == First::kGivenUp) cancel_first();
    auth->Release();
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(third.wait_for(kBound), std::future_status::ready);
    for (auto [got, want] : {std::pair{first.get(), c.first_gets}, std::pair{third.get(), c.third_gets}}) {
      ASSERT_EQ(got.has_value(), want.has_value()) << (got ? *got : got.error().message());
      if (want) {
        EXPECT_EQ(*got, *want);
      } else {
        EXPECT_EQ(got.error().message(), want.error().message());
      }
    }
    EXPECT_EQ(auth->logins(), c.logins);
    EXPECT_EQ(tm.Current().AccessToken, c.third_gets.value_or(""));
  }
}

// A login whose tokens the service may stop accepting before they expire.
class ExpiringAuth : public CountingAuth {
 public:
  bool Expire(const Context&, const TokenInfo& refused) override {
    expired.push_back(refused.AccessToken);
    return renewable;
  }
  bool renewable = true;
  std::vector<std::string> expired;
};

TEST(TokenManagerTest, RefusedTokenIsExpiredOnceAndRenewedByTheNextLogin) {
  auto auth = std::make_shared<ExpiringAuth>();
  auth->expires_at = 4102444800;
  DriverTokenManager tm(auth, {}, Context::Background());
  auto ctx = Context::Background();
  ASSERT_EQ(tm.GetToken(ctx).value(), "access1");

  // A token renewed since the refusal is not expired again: the request
  // goes once more with the current one.
  EXPECT_EQ(tm.Refused(ctx, "access0").value(), true);
  EXPECT_TRUE(auth->expired.empty());
  EXPECT_EQ(tm.Refused(ctx, "access1").value(), true);
  EXPECT_EQ(auth->expired, std::vector<std::string>{"access1"});
  EXPECT_EQ(tm.Refused(ctx, "access1").value(), true);  // a second refusal of the same one
  EXPECT_EQ(auth->expired.size(), 1u);
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  EXPECT_EQ(auth->logins, 2);
  EXPECT_EQ(auth->refreshes, 0);

  // A login that cannot renew so keeps its token, and nothing is sent again.
  auth->renewable = false;
  EXPECT_EQ(tm.Refused(ctx, "access2").value(), false);
  EXPECT_EQ(tm.GetToken(ctx).value(), "access2");
  EXPECT_EQ(auth->logins, 2);
  auto counting = std::make_shared<CountingAuth>();
  DriverTokenManager plain(counting, {}, Context::Background());
  ASSERT_EQ(plain.GetToken(ctx).value(), "access1");
  EXPECT_EQ(plain.Refused(ctx, "access1").value(), false);
  DriverTokenManager fixed(nullptr, TokenInfo{"static", "", "", 0}, Context::Background());
  EXPECT_FALSE(fixed.Renewable());
  EXPECT_EQ(fixed.Refused(ctx, "static").value(), false);
}

TEST(TokenManagerTest, StaticTokenIsNeverRenewed) {
  DriverTokenManager tm(nullptr, TokenInfo{"static", "", "", 0}, Context::Background());
  EXPECT_EQ(tm.GetToken(Context::Background()).value(), "static");
}

}  // namespace
}  // namespace cvql::driver
