// URLs, query strings and form-encoded bodies. Included by http.h.
//
// The URL type splits an address the usual way
//   scheme://user:password@host:port/path?query#fragment
// keeping the path decoded (with its original escaping in raw_path when
// that differs from the default one) and the query raw.
#ifndef CVQL_PLATFORM_HTTP_URL_H_
#define CVQL_PLATFORM_HTTP_URL_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace cvql::http {

// Form/query escaping: space as "+", everything but unreserved characters
// (letters, digits, "-", "_", ".", "~") as %XX.
std::string QueryEscape(std::string_view s);
// Undoes QueryEscape ("+" is a space). Bad %-escapes are an error.
Result<std::string> QueryUnescape(std::string_view s);
// Escaping of one path segment (space as %20, "/" escaped).
std::string PathEscape(std::string_view s);
Result<std::string> PathUnescape(std::string_view s);

// Query parameters or form fields: each key with its values in the order
// added. Encode() writes the keys in sorted order.
class Values {
 public:
  // Parses "a=1&b=2&a=3". Fails on a bad escape or a ";" in a pair.
  static Result<Values> Parse(std::string_view query);

  // First value of `key`, "" when missing.
  std::string Get(std::string_view key) const;
  // All values of `key` (empty when missing).
  const std::vector<std::string>& All(std::string_view key) const;
  bool Has(std::string_view key) const;
  void Set(std::string key, std::string value);
  void Add(std::string key, std::string value);
  void Del(std::string_view key);
  bool empty() const { return values_.empty(); }

  // "a=1&a=3&b=2", keys sorted, both sides query-escaped.
  std::string Encode() const;

  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const { return values_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

// What stands for a password in every message and in the dump.
inline constexpr std::string_view kMask = "[MASKED]";

// The check a host passes before it goes on the wire (request line, Host,
// CONNECT, SNI, certificate name). `host` is as URL::host holds it: decoded,
// with an optional ":port". It must be a registered name (ASCII letters,
// digits, "-", ".", "_", "~", and UTF-8 beyond ASCII other than C1
// controls) or an IP literal: IPv4, or IPv6 in brackets with an optional
// "%zone". URL::Parse applies it to every host it reads; code that sets a
// host by hand checks it again before sending.
Status CheckHost(std::string_view host);

// `text` (a URL that may not parse) with the password of its user
// information replaced by kMask, for messages.
std::string MaskPassword(std::string_view text);

struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;
};

struct URL {
  std::string scheme;  // lower case, without "://"
  std::string opaque;  // for "mailto:x" style URLs
  std::optional<Userinfo> user;
  std::string host;          // host or host:port ("[::1]:80" for IPv6)
  std::string path;          // decoded
  std::string raw_path;      // original encoding, when it is not the default one
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // without "?"
  std::string fragment;      // decoded, without "#"

  // Parses an absolute URL or a reference. Errors read
  //   parse "<text>": <reason>
  // (the text quoted with escapes, its password masked) for control
  // characters, bad %-escapes, a missing scheme before ":", invalid ports
  // and hosts that fail CheckHost. In a host a %-escape may only stand for
  // a byte beyond ASCII, or be the "%25" that opens an IPv6 zone.
  static Result<URL> Parse(std::string_view text);

  // Normal textual form.
  std::string String() const;
  // String() with the password masked: the form for messages.
  std::string Redacted() const;
  // Path in its escaped form (empty stays empty).
  std::string EscapedPath() const;
  // Host without port (and without the brackets of an IPv6 address).
  std::string Hostname() const;
  // Port text, "" when none.
  std::string Port() const;
  // Path plus "?query", as sent on a request line ("/" when the path is empty).
  std::string RequestURI() const;
  Values Query() const;
  // This URL with `elem` appended to its path, joined by single "/"
  // (keeping one trailing "/" when the last element has one).
  URL JoinPath(std::initializer_list<std::string_view> elem) const;

 private:
  std::string Build(bool redact) const;
};

}  // namespace cvql::http

#endif  // CVQL_PLATFORM_HTTP_URL_H_
