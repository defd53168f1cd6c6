/*
 * Tests which login client a server address gets and what the local login's tokens look like. The
 * first test passes near misses of kLocalDevelopmentServer through NewLoginClient and identifies
 * the returned client by dynamic_cast. The second sets a signing key in the environment and checks
 * that two calls give distinct tokens that verify against that key and expire 99999 seconds after
 * a moment bracketed by two clock reads. It then checks that an unset key makes Login fail with an
 * error naming the variable.
 */
#include "client/lib/login.h"
#include "client/lib/devicelogin/device_login.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "api-server/server/adapters/authn/fake/fake.h"

namespace cvql::client {
namespace {

TEST(LoginChoice, LocalLoginOnlyForTheExactAddress) {
  struct Case {
    const char* server;
    bool local;
  } cases[] = {
      {"http://localhost:8082/v2", true},   {"http://localhost:8082/v2/", false},
      {"http://LOCALHOST:8082/v2", false},  {"http://127.0.0.1:8082/v2", false},
      {"https://localhost:8082/v2", false}, {"http://localhost:8083/v2", false},
      {"http://localhost:8082/V2", false},  {"", false},
  };
  for (const auto& c : cases) {
    // No login call follows, so the null HTTP client is only handed to a constructor.
    auto client = NewLoginClient(nullptr, c.server);
    EXPECT_EQ(dynamic_cast<fakeLoginClient*>(client.get()) != nullptr, c.local) << c.server;
    if (!c.local) {
      EXPECT_NE(dynamic_cast<devicelogin::auth0Client*>(client.get()), nullptr) << c.server;
    }
  }
}

TEST(FakeLogin, TokensAreFreshSignedAndLastTheirTime) {
  const char* key = "abcdefghijklmnopqrstuvwxyz012345";
  setenv("CV_DEV_SIGNING_KEY", key, 1);
  fakeLoginClient login;
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto a = login.Login(Context::Background());
  auto b = login.RefreshToken(Context::Background(), "ignored");
  auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->AccessToken, b->AccessToken);
  EXPECT_EQ(a->RefreshToken, a->AccessToken);
  EXPECT_EQ(a->TokenType, "bearer");
  // before and after enclose both calls, so ExpiresAt must lie within that window shifted by 99999
  // seconds.
  EXPECT_GE(a->ExpiresAt, static_cast<uint64_t>(before + 99999));
  EXPECT_LE(a->ExpiresAt, static_cast<uint64_t>(after + 99999));
  EXPECT_TRUE(authn::fake::VerifyUserToken(a->AccessToken, key).has_value());

  unsetenv("CV_DEV_SIGNING_KEY");
  auto missing = login.Login(Context::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("CV_DEV_SIGNING_KEY"), std::string::npos);
}

}  // namespace
}  // namespace cvql::client
