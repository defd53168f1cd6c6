/*
 * Checks ProxyFromEnvironment against table cases: which variable wins for each scheme, when
 * no_proxy sends a URL direct, and how an unparsable proxy value becomes an error that names it
 * with its password masked. ScopedEnv sets only a case's variables, so proxy settings from the
 * environment the tests run in cannot change an outcome.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/http/http.h"

namespace cvql::http {
namespace {

// Every proxy variable a case may set, in upper and lower case; ScopedEnv clears each of them.
constexpr const char* kVars[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets exactly the given proxy variables for one case, and clears them after.
class ScopedEnv {
 public:
  // Clearing first matters, because a variable left by the shell, such as all_proxy, would
  // otherwise be chosen when a case sets none. The last argument of setenv makes it overwrite.
  explicit ScopedEnv(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const char* v : kVars) unsetenv(v);
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  // Runs also when an ASSERT ends the test early, so no case's variables reach the next case or
  // test.
  ~ScopedEnv() {
    for (const char* v : kVars) unsetenv(v);
  }
};

TEST(ProxyTest, EnvironmentVariablesChooseTheProxy) {
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> env;
    std::string proxy;  // "" = direct
  };
  // A value without "://" is taken as http, as the HTTPS_PROXY case shows, and a password stays in
  // the chosen URL.
  const Case cases[] = {
      {"http://h/x", {{"http_proxy", "http://p:3128"}}, "http://p:3128"},
      // Upper-case HTTP_PROXY is ignored for http (a CGI server may set it).
      {"ws://h/x", {{"HTTP_PROXY", "http://p:3128"}}, ""},
      {"https://h/x", {{"HTTPS_PROXY", "p2:8080"}}, "http://p2:8080"},
      {"wss://h/x", {{"https_proxy", "http://a"}, {"HTTPS_PROXY", "http://b"}}, "http://a"},
      {"wss://h/x", {{"http_proxy", "http://only-http"}}, ""},
      {"ws://h/x", {{"all_proxy", "http://all:1"}}, "http://all:1"},
      {"wss://h/x", {{"ALL_PROXY", "http://all:2"}}, "http://all:2"},
      {"http://h/x", {{"http_proxy", "http://user:pw@p:1"}}, "http://user:pw@p:1"},
      // no_proxy: suffixes, a leading dot, "*", IP addresses and ranges.
      {"http://api.corp.example/x", {{"http_proxy", "http://p"}, {"no_proxy", "corp.example"}}, ""},
      {"http://api.corp.example/x", {{"http_proxy", "http://p"}, {"NO_PROXY", ".corp.example"}}, ""},
      {"http://notcorp.example/x", {{"http_proxy", "http://p"}, {"no_proxy", "corp.example"}}, "http://p"},
      {"http://anything/x", {{"http_proxy", "http://p"}, {"no_proxy", "*"}}, ""},
      {"http://127.0.0.1:8082/v2", {{"http_proxy", "http://p"}, {"no_proxy", "localhost, 127.0.0.1"}}, ""},
      {"http://10.1.2.3/x", {{"http_proxy", "http://p"}, {"no_proxy", "10.0.0.0/8"}}, ""},
      {"http://11.1.2.3/x", {{"http_proxy", "http://p"}, {"no_proxy", "10.0.0.0/8"}}, "http://p"},
      {"http://[::1]:80/x", {{"http_proxy", "http://p"}, {"no_proxy", "::1"}}, ""},
      {"http://h/x", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ScopedEnv env(c.env);
    auto u = URL::Parse(c.url);
    ASSERT_TRUE(u);
    auto p = ProxyFromEnvironment(*u);
    ASSERT_TRUE(p) << p.error().message();
    // The chosen proxy as a string, or "" when the request goes direct; an error has already
    // failed the ASSERT above.
    EXPECT_EQ(*p ? (*p)->String() : "", c.proxy);
  }
}

TEST(ProxyTest, UnparsableProxyIsAnErrorWithoutItsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://p:bad", "invalid proxy address \"http://p:bad\""},
      {"http://u:s3cret@[bad", "invalid proxy address \"http://u:[MASKED]@[bad\""},
      {"u:s3cret@p:bad", "invalid proxy address \"u:[MASKED]@p:bad\""},
      {"http://u:s3/cret@p", "invalid proxy address \"http://u:[MASKED]@p\""},
      {"http://u:s3cret@p%0d%0aX:1", "invalid proxy address \"http://u:[MASKED]@p%0d%0aX:1\""},
      {"http://p\x1b[2J", "invalid proxy address \"http://p\\x1b[2J\""},
  };
  // An https URL, so that https_proxy is the variable read.
  auto u = URL::Parse("https://h/");
  ASSERT_TRUE(u);
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    ScopedEnv env(std::vector<std::pair<std::string, std::string>>{{"https_proxy", value}});
    auto p = ProxyFromEnvironment(*u);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), want);
  }
}

}  // namespace
}  // namespace cvql::http
