#include "platform/http/url.h"

#include <gtest/gtest.h>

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
      {"http://h/\x01", "invalid control character in URL"},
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
