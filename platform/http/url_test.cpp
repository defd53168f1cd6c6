#include "platform/http/url.h"

#include <gtest/gtest.h>

#include "platform/strings/escape.h"

namespace cvql::http {
namespace {

TEST(UrlTest, ParseSplitsAndStringRebuilds) {
  struct Case {
    std::string in;
    std::string scheme, host, path, raw_query, fragment;
    std::string out;  // String(); "" means the same as `in`
  };
  const Case cases[] = {
      {"https://api.example.com/v2", "https", "api.example.com", "/v2", "", "", ""},
      {"HTTP://h:8082/v2/", "http", "h:8082", "/v2/", "", "", "http://h:8082/v2/"},
      {"http://[::1]:8080/a%20b?x=1&y=%2F#frag%21", "http", "[::1]:8080", "/a b", "x=1&y=%2F", "frag!",
       "http://[::1]:8080/a%20b?x=1&y=%2F#frag!"},
      // An escaped slash in a segment survives the round trip.
      {"http://h/files/a%2Fb", "http", "h", "/files/a/b", "", "", ""},
      {"http://h", "http", "h", "", "", "", ""},
      {"http://h?", "http", "h", "", "", "", ""},
      {"/relative/path?q", "", "", "/relative/path", "q", "", ""},
      {"wss://h.example:443/stream?id=7", "wss", "h.example:443", "/stream", "id=7", "", ""},
      // A path of two slashes first, written again without its own
      // encoding, must not turn into a host.
      {"/%2fevil.example/<x>", "", "", "//evil.example/<x>", "", "", "/%2Fevil.example/%3Cx%3E"},
      {"/%2f%2Fa", "", "", "///a", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = URL::Parse(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.raw_query);
    EXPECT_EQ(u->fragment, c.fragment);
    EXPECT_EQ(u->String(), c.out.empty() ? c.in : c.out);
    auto again = URL::Parse(u->String());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->host, u->host);
    EXPECT_EQ(again->path, u->path);
  }
}

TEST(UrlTest, UserinfoIsKeptAndCanBeDropped) {
  auto u = URL::Parse("https://user:p%40ss@h/v2?x#y");
  ASSERT_TRUE(u);
  ASSERT_TRUE(u->user);
  EXPECT_EQ(u->user->username, "user");
  EXPECT_EQ(u->user->password, "p@ss");
  EXPECT_TRUE(u->user->password_set);
  EXPECT_EQ(u->String(), "https://user:p%40ss@h/v2?x#y");
  // Rebuilt from scheme, host and path alone, as a server address is.
  URL bare{.scheme = u->scheme, .host = u->host, .path = u->path};
  EXPECT_EQ(bare.String(), "https://h/v2");

  auto no_password = URL::Parse("ftp://anon@h/");
  ASSERT_TRUE(no_password);
  EXPECT_FALSE(no_password->user->password_set);
}

TEST(UrlTest, ParseRejectsMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {":foo", "missing protocol scheme"},
      {"http://h/a%zzb", "invalid URL escape \"%zz\""},
      {"http://h/a%4", "invalid URL escape \"%4\""},
      {"http://h:port/", "invalid port \":port\" after host"},
      {"http://[::1/", "missing ']' in host"},
      {"http://h o/", "invalid character \" \" in host name"},
      {"a:b/c", ""},  // an opaque URL parses
      {"1a:b", "first path segment in URL cannot contain colon"},
  };
  for (const auto& [in, reason] : cases) {
    SCOPED_TRACE(in);
    auto u = URL::Parse(in);
    if (reason.empty()) {
      EXPECT_TRUE(u);
      continue;
    }
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), "parse \"" + in + "\": " + reason);
  }
}

// The text of a failed parse reaches terminals: no raw control byte and no
// password may be in it.
TEST(UrlTest, ParseErrorsQuoteTheTextAndMaskPasswords) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/\x01", "parse \"http://h/\\x01\": invalid control character in URL"},
      {"http://\x1b]0;title\x07\x1b[2J/v2",
       "parse \"http://\\x1b]0;title\\x07\\x1b[2J/v2\": invalid control character in URL"},
      {"http://h/\"q\"\\%zz", "parse \"http://h/\\\"q\\\"\\\\%zz\": invalid URL escape \"%zz\""},
      {"http://u:s3cret@[bad", "parse \"http://u:[MASKED]@[bad\": missing ']' in host"},
      // A "/" in the password hides the user information from the parser;
      // the mask and the reason still show none of it.
      {"http://u:s3/cret@h", "parse \"http://u:[MASKED]@h\": invalid port after host"},
      {"https://u:pw@h:99999/v2", "parse \"https://u:[MASKED]@h:99999/v2\": invalid port after host"},
      {"https://u:p%zzw@h/v2", "parse \"https://u:[MASKED]@h/v2\": invalid URL escape"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto u = URL::Parse(in);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), want);
  }
}

TEST(UrlTest, RedactedAndMaskPasswordHideOnlyThePassword) {
  auto u = URL::Parse("http://user:p%40ss@proxy:3128/x");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Redacted(), "http://user:[MASKED]@proxy:3128/x");
  EXPECT_EQ(URL::Parse("http://user@proxy")->Redacted(), "http://user@proxy");
  EXPECT_EQ(URL::Parse("http://proxy/")->Redacted(), "http://proxy/");

  const std::pair<std::string, std::string> cases[] = {
      {"http://u:s3cret@[bad", "http://u:[MASKED]@[bad"},
      {"u:pw@p:1", "u:pw@p:1"},  // no "//": nothing reads as user information
      {"http://u@h:1/a", "http://u@h:1/a"},
      {"http://h:1/a@b", "http://h:[MASKED]@b"},  // over-masks rather than leak
      {"no url at all", "no url at all"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(MaskPassword(in), want) << in;
}

// Hosts are checked after decoding, and an escape may only stand for a
// byte beyond ASCII (or open an IPv6 zone): nothing but a name or an IP
// literal reaches the request line, Host, CONNECT or SNI.
TEST(UrlTest, HostsAreNamesOrIpLiteralsAfterDecoding) {
  const std::pair<std::string, std::string> refused[] = {
      {"http://evil%0d%0aX-Injected/", "invalid URL escape \"%0d\""},
      {"http://a%00b/", "invalid URL escape \"%00\""},
      {"http://a%20b/", "invalid URL escape \"%20\""},
      {"http://a%2fb/", "invalid URL escape \"%2f\""},
      {"http://%41/", "invalid URL escape \"%41\""},
      {"http://a%25b/", "invalid URL escape \"%25\""},
      {"http://a%c3/", "invalid character \"\\xc3\" in host name"},
      {"http://a%c2%9b2J/", "invalid character \"\\u009b\" in host name"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"http://a!b/", "invalid character \"!\" in host name"},
      {"http://a<b>/", "invalid character \"<\" in host name"},
      {"http://[::1%0d]/", "invalid URL escape \"%0d\""},
      {"http://[::1%25]/", "invalid IPv6 zone \"\" in host"},
      {"http://[::1%25a%0d]/", "invalid URL escape \"%0d\""},
      {"http://[::1%25a%c3%a9]/", "invalid IPv6 zone \"a\xc3\xa9\" in host"},
      {"http://[1.2.3.4]/", "invalid IPv6 address \"1.2.3.4\" in host"},
      {"http://[fe80::1%eth0]/", "invalid URL escape \"%et\""},
      {"http://[example.com]/", "invalid IPv6 address \"example.com\" in host"},
      {"http://h:65536/", "invalid port \":65536\" after host"},
      {"http://:80/", "missing host name before port"},
  };
  for (const auto& [in, reason] : refused) {
    SCOPED_TRACE(in);
    auto u = URL::Parse(in);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), "parse " + strings::Quote(in) + ": " + reason);
  }

  const struct {
    std::string in, host, hostname, out;
  } accepted[] = {
      {"http://example.com/", "example.com", "example.com", ""},
      {"http://127.0.0.1:8082/v2", "127.0.0.1:8082", "127.0.0.1", ""},
      {"http://[::1]/", "[::1]", "::1", ""},
      {"http://[fe80::1%25eth0]:80/", "[fe80::1%eth0]:80", "fe80::1%eth0", ""},
      {"http://caf\xc3\xa9.example/", "caf\xc3\xa9.example", "caf\xc3\xa9.example",
       "http://caf%C3%A9.example/"},
      {"http://caf%c3%a9.example/", "caf\xc3\xa9.example", "caf\xc3\xa9.example",
       "http://caf%C3%A9.example/"},
      {"http://my_host-1.~x/", "my_host-1.~x", "my_host-1.~x", ""},
      {"http://h:65535/", "h:65535", "h", ""},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.in);
    auto u = URL::Parse(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_TRUE(CheckHost(u->host));
    EXPECT_EQ(u->String(), c.out.empty() ? c.in : c.out);
    auto again = URL::Parse(u->String());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->host, u->host);
  }

  // A host set by hand, as the transport checks it again.
  const std::pair<std::string, bool> by_hand[] = {
      {"a\r\nX-Injected: 1", false},
      {"a\x00b", false},
      {"a b", false},
      {"a/b", false},
      {"a?b", false},
      {"a#b", false},
      {"u@h", false},
      {"a:b:c", false},
      {"\x1b[2J", false},
      {"h\x7f", false},
      {"[::1", false},
      {"[::1]x", false},
      {std::string("[::\0]:443", 9), false},
      {"[::1%a b]", false},
      {"h", true},
      {"h:1", true},
      {"[::1]:1", true},
      {"10.0.0.1", true},
  };
  for (const auto& [host, ok] : by_hand) EXPECT_EQ(static_cast<bool>(CheckHost(host)), ok) << host;
}

TEST(UrlTest, HostnamePortAndRequestURI) {
  const struct {
    std::string in, hostname, port, request_uri;
  } cases[] = {
      {"http://h:81/a?b=c", "h", "81", "/a?b=c"},
      {"http://[::1]:81", "::1", "81", "/"},
      {"http://[fe80::1]/x", "fe80::1", "", "/x"},
      {"https://h", "h", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = URL::Parse(c.in);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->RequestURI(), c.request_uri);
  }
}

TEST(UrlTest, JoinPathAppendsWithSingleSlashes) {
  const struct {
    std::string base;
    std::vector<std::string> elems;
    std::string out;
  } cases[] = {
      {"http://h/v2", {"statements"}, "http://h/v2/statements"},
      {"http://h/v2/", {"/statements/", "abc"}, "http://h/v2/statements/abc"},
      {"http://h", {"version"}, "http://h/version"},
      {"http://h/v2?x=1", {"a b"}, "http://h/v2/a%20b?x=1"},
      {"http://h/v2", {"dir/"}, "http://h/v2/dir/"},
  };
  for (const auto& c : cases) {
    auto u = URL::Parse(c.base);
    ASSERT_TRUE(u);
    URL joined = c.elems.size() == 1 ? u->JoinPath({c.elems[0]}) : u->JoinPath({c.elems[0], c.elems[1]});
    EXPECT_EQ(joined.String(), c.out) << c.base;
  }
}

TEST(ValuesTest, EncodeSortsKeysAndEscapes) {
  Values v;
  v.Add("scope", "openid profile email");
  v.Add("client_id", "abc&def");
  v.Add("a", "1");
  v.Add("a", "2");
  v.Set("grant_type", "urn:ietf:params:oauth:grant-type:device_code");
  EXPECT_EQ(v.Encode(),
            "a=1&a=2&client_id=abc%26def&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%"
            "3Adevice_code&scope=openid+profile+email");
  EXPECT_EQ(v.Get("a"), "1");
  EXPECT_EQ(v.All("a").size(), 2u);
  EXPECT_EQ(v.Get("missing"), "");
  v.Del("a");
  EXPECT_FALSE(v.Has("a"));
}

TEST(ValuesTest, ParseDecodesAndRejectsBadPairs) {
  auto v = Values::Parse("sessionID=&partitionID=3&timezone=UTC&x=a+b%21&x=2");
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->Has("sessionID"));
  EXPECT_EQ(v->Get("sessionID"), "");
  EXPECT_EQ(v->Get("partitionID"), "3");
  EXPECT_EQ(v->All("x"), (std::vector<std::string>{"a b!", "2"}));

  EXPECT_FALSE(Values::Parse("a=%zz"));
  EXPECT_FALSE(Values::Parse("a=1;b=2"));
  // URL::Query is lenient: bad pairs are skipped.
  auto u = URL::Parse("http://h/?a=%zz&b=2");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Query().Get("b"), "2");
  EXPECT_FALSE(u->Query().Has("a"));
}

TEST(EscapeTest, QueryAndPathEscapingRoundTrip) {
  const std::string raw = "a b/c?d&e=f+g%h~i_j.k-l\xc3\xa9";
  EXPECT_EQ(QueryEscape(raw), "a+b%2Fc%3Fd%26e%3Df%2Bg%25h~i_j.k-l%C3%A9");
  EXPECT_EQ(PathEscape(raw), "a%20b%2Fc%3Fd&e=f+g%25h~i_j.k-l%C3%A9");
  EXPECT_EQ(*QueryUnescape(QueryEscape(raw)), raw);
  EXPECT_EQ(*PathUnescape(PathEscape(raw)), raw);
  EXPECT_EQ(*PathUnescape("a+b"), "a+b");
  EXPECT_FALSE(QueryUnescape("100%"));
}

}  // namespace
}  // namespace cvql::http
