/*
 * Checks the dump helpers and client construction. MaskCredentials is run over header, JSON and
 * form cases, and ShownDump over line ends and escapes. GetHTTPClient must leave the default
 * client and the shared transport's certificate checks alone until
 * SkipCertificateChecksOnSharedTransport is called.
 */
#include "client/lib/http_client.h"

#include <gtest/gtest.h>

namespace cvql::client {
namespace {

// The cases cover header names in either case, with or without a blank after the colon, JSON
// fields with blanks around the colon or an escaped quote, a nested token field, form fields, and
// a body after a blank line; token_type, tokens and mytoken stay because only whole names match.
TEST(MaskCredentials, EveryCredentialIsMaskedAndTheRestKept) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"POST /v2/statements HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer abc.def\r\nX: y\r\n\r\n",
       "POST /v2/statements HTTP/1.1\r\nHost: h\r\nAuthorization: [MASKED]\r\nX: y\r\n\r\n"},
      {"authorization:Basic Zm9v\nProxy-Authorization: Basic YmFy\n",
       "authorization:[MASKED]\nProxy-Authorization: [MASKED]\n"},
      {R"({"access_token":"a1","refresh_token" : "r\"2","id_token":"i3","token_type":"bearer"})",
       R"({"access_token":"[MASKED]","refresh_token" : "[MASKED]","id_token":"[MASKED]","token_type":"bearer"})"},
      {R"({"dataplaneRequest":{"token":"dp","uri":"http://x"}})",
       R"({"dataplaneRequest":{"token":"[MASKED]","uri":"http://x"}})"},
      {R"({"device_code":"dc","user_code":"UC"})", R"({"device_code":"[MASKED]","user_code":"UC"})"},
      {"client_id=c&device_code=dc&grant_type=refresh_token&refresh_token=rt",
       "client_id=c&device_code=[MASKED]&grant_type=refresh_token&refresh_token=[MASKED]"},
      {"\r\n\r\naccess_token=x", "\r\n\r\naccess_token=[MASKED]"},
      {R"({"tokens":"kept","mytoken":"kept"})", R"({"tokens":"kept","mytoken":"kept"})"},
  };
  // Streaming c.in names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in), c.out) << c.in;
}

TEST(ShownDump, LinesKeptControlsEscapedCredentialsMasked) {
  EXPECT_EQ(
      ShownDump("HTTP/1.1 200 OK\r\nAuthorization: Bearer t\r\n\r\n{\"m\":\"\x1b]0;PWN\x07\xC2\x9B\r\"}"),
      "HTTP/1.1 200 OK\nAuthorization: [MASKED]\n\n{\"m\":\"\\x1b]0;PWN\\x07\\u009b\\r\"}");
}

TEST(GetHTTPClient, ChangesNothingProcessWideUntilAskedTo) {
  auto before = http::DefaultClient();
  auto client = GetHTTPClient({.command_line_verbosity = 1, .stderr_sink = [](std::string_view) {}},
                              std::chrono::milliseconds(0));
  ASSERT_NE(client, nullptr);
  // Building a client with verbosity set must not install it as the default client.
  EXPECT_EQ(http::DefaultClient(), before);
  EXPECT_FALSE(http::DefaultTransport()->InsecureSkipVerify());
  SkipCertificateChecksOnSharedTransport();
  EXPECT_TRUE(http::DefaultTransport()->InsecureSkipVerify());
  // Turns the checks back on, so later tests in the same process start from the default.
  http::DefaultTransport()->SetInsecureSkipVerify(false);
}

}  // namespace
}  // namespace cvql::client
