#include "client/lib/login.h"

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
    auto client = NewLoginClient(nullptr, c.server);
    EXPECT_EQ(dynamic_cast<fakeLoginClient*>(client.get()) != nullptr, c.local) << c.server;
    if (!c.local) {
      auto* device = dynamic_cast<auth0Client*>(client.get());
      ASSERT_NE(device, nullptr);
      EXPECT_EQ(device->apiserverHostname, c.server);
    }
  }
}

TEST(FakeLogin, TokensAreFreshSignedAndLastTheirTime) {
  const char* key = "abcdefghijklmnopqrstuvwxyz012345";
  setenv("CV_DEV_SIGNING_KEY", key, 1);
  fakeLoginClient login;
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto a = login.Login(Context::Background());
  auto b = login.RefreshToken(Context::Background(), "ignored");
  auto after = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->AccessToken, b->AccessToken);
  EXPECT_EQ(a->RefreshToken, a->AccessToken);
  EXPECT_EQ(a->TokenType, "bearer");
  EXPECT_GE(a->ExpiresAt, static_cast<uint64_t>(before + 99999));
  EXPECT_LE(a->ExpiresAt, static_cast<uint64_t>(after + 99999));
  EXPECT_TRUE(authn::fake::VerifyUserToken(a->AccessToken, key).has_value());

  unsetenv("CV_DEV_SIGNING_KEY");
  auto missing = login.Login(Context::Background());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message().find("CV_DEV_SIGNING_KEY"), std::string::npos);
}

TEST(DeviceLogin, FailsWithAClearError) {
  auth0Client c(nullptr, "https://api.example.com/v2");
  auto r = c.Login(Context::Background());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "device-code login is not available in this build: log in with --api-token, or use the "
            "local development server http://localhost:8082/v2");
}

TEST(TokenConfig, KeyFormAndRoundTripThroughTheFile) {
  EXPECT_EQ(TokenConfigKey("abc"), "ywjj");
  EXPECT_EQ(TokenConfigKey("https://api.example.com/v2"), "ahr0chm6ly9hcgkuzxhhbxbszs5jb20vdji");
  EXPECT_NE(TokenConfigKey("http://h/v2"), TokenConfigKey("http://h/v2/"));

  namespace fs = std::filesystem;
  std::string file = (fs::temp_directory_path() / ("cvql-token-" + std::to_string(getpid()) + ".yaml")).string();
  fs::remove(file);
  {
    config::Store store;
    store.SetConfigFile(file);
    driver::TokenInfo t{"acc", "ref", "bearer", 1700000000};
    Auth0Config c{"login.example.com", "cid", "aud"};
    ASSERT_TRUE(WriteTokenConfig(store, "abc", t, c).has_value());
  }
  config::Store store;
  store.SetConfigFile(file);
  ASSERT_TRUE(store.ReadInConfig().has_value());
  auto back = ReadTokenConfig(store, "abc");
  ASSERT_TRUE(back.token && back.config);
  EXPECT_EQ(*back.token, (driver::TokenInfo{"acc", "ref", "bearer", 1700000000}));
  EXPECT_EQ(*back.config, (Auth0Config{"login.example.com", "cid", "aud"}));
  EXPECT_FALSE(ReadTokenConfig(store, "other").token.has_value());

  // Undecodable records count as absent; names match in any case.
  store.Set(TokenConfigKey("x"), config::Tree::parse(
      R"({"token_data": {"expiresat": "soon"}, "client_config": {"Domain": "d"}})"));
  auto odd = ReadTokenConfig(store, "x");
  EXPECT_FALSE(odd.token.has_value());
  ASSERT_TRUE(odd.config.has_value());
  EXPECT_EQ(odd.config->Domain, "d");
  fs::remove(file);
}

}  // namespace
}  // namespace cvql::client
