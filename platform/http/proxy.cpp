// Proxy choice from the environment, one set of variable rules so that
// REST requests and WebSocket dials take the same road.
#include <cstdlib>

#include "platform/http/http.h"
#include "platform/http/no_proxy.h"
#include "platform/strings/escape.h"

namespace cvql::http {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

Result<std::optional<URL>> ProxyFromEnvironment(const URL& url) {
  std::string scheme = url.scheme;
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  std::string value;
  if (scheme == "http") {
    // Upper-case HTTP_PROXY can be set by a CGI server from a request
    // header, so only the lower-case form counts.
    value = Env("http_proxy");
  } else if (scheme == "https") {
    value = Env("https_proxy");
    if (value.empty()) value = Env("HTTPS_PROXY");
  } else {
    return Unexpected(Errorf("no proxy rule for scheme \"{}\"", url.scheme));
  }
  if (value.empty()) value = Env("all_proxy");
  if (value.empty()) value = Env("ALL_PROXY");
  if (value.empty()) return std::optional<URL>();

  std::string no_proxy = Env("no_proxy");
  if (no_proxy.empty()) no_proxy = Env("NO_PROXY");
  if (!no_proxy.empty() && NoProxyMatches(no_proxy, url.Hostname())) return std::optional<URL>();

  std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto proxy = URL::Parse(text);
  if (!proxy || proxy->host.empty()) {
    // Shown as set, quoted and without its password.
    std::string shown = MaskPassword(text);
    if (text != value) shown.erase(0, std::string_view("http://").size());
    return Unexpected(Errorf("invalid proxy address {}", strings::Quote(shown)));
  }
  return std::optional<URL>(std::move(*proxy));
}

}  // namespace cvql::http
