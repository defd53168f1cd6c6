/*
 * Tests the development token functions: a byte-exact token for a fixed key, fresh users from
 * CreateToken with the environment key, error messages for bad keys, rejection of altered or
 * foreign tokens, and base64url round trips. Tests that need the environment key set
 * CV_DEV_SIGNING_KEY themselves and unset it at the end.
 */
#include "api-server/server/adapters/authn/fake/fake.h"

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cvql::authn::fake {
namespace {

// Passes CheckSigningKey: 32 printable ASCII characters.
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// Decodes the index-th dot-separated part of a token and parses it as JSON. No dot follows the
// last part, so end is npos and substr takes the rest.
nlohmann::json Part(const std::string& token, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  size_t end = token.find('.', start);
  auto text = Base64UrlDecode(token.substr(start, end == std::string::npos ? end : end - start));
  EXPECT_TRUE(text.has_value());
  return nlohmann::json::parse(*text);
}

TEST(CreateUserToken, MatchesAnIndependentlyComputedToken) {
  auto t = CreateUserTokenWithKey(kKey, "s", "given", "sur", "e@x");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->subject, "s");
  // Computed independently: HMAC-SHA256 over the same compact JSON.
  EXPECT_EQ(t->token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiJzIiwiR2l2ZW5OYW1lIjoiZ2l2ZW4iLCJTdXJuYW1lIjoic3VyIiwiRW1haWwiOiJlQHgiLCJpc3Mi"
            "OiJmYWtlLWlzc3VlciIsImF1ZCI6Im5hIn0.kmOwCJwSjIGHo3pgdBx_PmoE0VbQ6fcgH7B89YhdRSs");
}

TEST(CreateToken, NewUserEachCallWithExactClaims) {
  setenv("CV_DEV_SIGNING_KEY", kKey, 1);
  auto a = CreateToken();
  auto b = CreateToken();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->user_id, b->user_id);
  EXPECT_NE(a->email, b->email);
  // Checks the version digit 7 and a variant digit from 8 to b at the positions NewUUIDv7 sets.
  std::regex v7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a->user_id, v7)) << a->user_id;
  EXPECT_EQ(a->email, "email" + a->user_id + "@dev.corvane.local");

  EXPECT_EQ(Part(a->token, 0), nlohmann::json::parse(R"({"alg":"HS256","typ":"JWT"})"));
  nlohmann::json want = {{"sub", a->user_id}, {"GivenName", "given"}, {"Surname", "sur"},
                         {"Email", a->email}, {"iss", "fake-issuer"}, {"aud", "na"}};
  EXPECT_EQ(Part(a->token, 1), want);

  auto claims = VerifyUserToken(a->token, kKey);
  ASSERT_TRUE(claims.has_value()) << claims.error().message();
  EXPECT_EQ(claims->subject, a->user_id);
  unsetenv("CV_DEV_SIGNING_KEY");
}

TEST(SigningKey, MissingOrMalformedKeyNamesTheVariable) {
  struct Case {
    const char* value;
    const char* error;
  } cases[] = {
      {nullptr,
       "local development login needs the signing key of the development server: set "
       "CV_DEV_SIGNING_KEY to its 32 characters"},
      {"",
       "local development login needs the signing key of the development server: set "
       "CV_DEV_SIGNING_KEY to its 32 characters"},
      {"short", "CV_DEV_SIGNING_KEY must hold exactly 32 characters, it has 5"},
      {"0123456789abcdef0123456789abcde\xc3", "CV_DEV_SIGNING_KEY must hold printable ASCII characters only"},
  };
  // The unset and empty cases share one message. The last value is 31 characters plus one byte
  // above 0x7f, so it passes the length check and fails only the printable check.
  for (const auto& c : cases) {
    if (c.value) {
      setenv("CV_DEV_SIGNING_KEY", c.value, 1);
    } else {
      unsetenv("CV_DEV_SIGNING_KEY");
    }
    // CreateToken reaches the key check through CreateUserToken and SigningKey, so each message
    // comes back unchanged.
    auto t = CreateToken();
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), c.error);
  }
  unsetenv("CV_DEV_SIGNING_KEY");
}

TEST(VerifyUserToken, RejectsForgeriesAndOtherTokens) {
  auto good = CreateUserTokenWithKey(kKey, "s", "g", "s", "e");
  ASSERT_TRUE(good.has_value());
  std::string t = good->token;
  std::string header = t.substr(0, t.find('.'));
  std::string rest = t.substr(t.find('.'));
  // The same claims signed with another valid key give a well-formed token with a different MAC.
  auto other = CreateUserTokenWithKey("ffffffffffffffffffffffffffffffff", "s", "g", "s", "e");
  std::string none_header = Base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
  // The middle part, between the first and last dots.
  std::string claims_part = t.substr(t.find('.') + 1, t.rfind('.') - t.find('.') - 1);
  std::string wrong_iss = Base64UrlEncode(R"({"sub":"s","iss":"other","aud":"na"})");
  struct Case {
    std::string token;
    const char* error;
  } cases[] = {
      {other->token, "token signature is invalid"},
      {t.substr(0, t.size() - 2) + "AA", "token signature is invalid"},
      {none_header + rest, "token is not signed with HS256"},
      {none_header + "." + claims_part + ".", "token is not signed with HS256"},
      {"abc", "token is malformed"},
      {"a.b.c.d", "token is malformed"},
      {header + "." + wrong_iss + "." + Base64UrlEncode("x"), "token signature is invalid"},
  };
  // The cases fix the order of the checks. A none header fails on the algorithm even with the
  // original claims and signature. wrong_iss with a bogus signature fails on the signature and
  // never reaches the issuer check.
  for (const auto& c : cases) {
    auto r = VerifyUserToken(c.token, kKey);
    ASSERT_FALSE(r.has_value()) << c.token;
    EXPECT_EQ(r.error().message(), c.error) << c.token;
  }
}

TEST(Base64Url, RoundTripsAllLengths) {
  std::string data;
  // Lengths 0 to 39 cover every remainder modulo 3, and n * 37 + 250 wraps through byte values
  // that include those above 0x7f.
  for (int n = 0; n < 40; ++n) {
    std::string enc = Base64UrlEncode(data);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    auto dec = Base64UrlDecode(enc);
    ASSERT_TRUE(dec.has_value());
    EXPECT_EQ(*dec, data);
    data += static_cast<char>(n * 37 + 250);
  }
  // A single character has length 4k+1, and '+' is not in the base64url alphabet.
  EXPECT_FALSE(Base64UrlDecode("a").has_value());
  EXPECT_FALSE(Base64UrlDecode("ab+c").has_value());
}

}  // namespace
}  // namespace cvql::authn::fake
