// Proxy choice from the environment, one set of variable rules so that
// REST requests and WebSocket dials take the same road.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/http/http.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"

namespace cvql::http {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// An IP literal as bytes (4 or 16 of them), empty when `s` is a name.
std::vector<uint8_t> ParseIP(const std::string& s) {
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return {buf.begin(), buf.begin() + 4};
  if (inet_pton(AF_INET6, s.c_str(), buf.data()) == 1) return {buf.begin(), buf.end()};
  return {};
}

bool PrefixMatch(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int bits) {
  if (a.size() != b.size() || bits < 0 || bits > static_cast<int>(a.size() * 8)) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
  }
  return true;
}

// The no_proxy test: entries separated by commas or blanks; "*" alone
// matches every host; a name matches itself and its subdomains (a leading
// "." is optional); an IP entry matches that address, or a range with
// "/bits".
bool NoProxyMatches(std::string_view list, std::string host) {
  host = strings::AsciiLower(host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty()) return false;
  std::vector<uint8_t> host_ip = ParseIP(host);
  std::string_view rest = list;
  std::vector<std::string> entries;
  while (!rest.empty()) {
    size_t end = rest.find_first_of(", \t");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.empty()) entries.emplace_back(entry);
  }
  if (entries.size() == 1 && entries[0] == "*") return true;
  for (std::string entry : entries) {
    entry = strings::AsciiLower(entry);
    if (!host_ip.empty()) {
      int bits = -1;
      if (size_t slash = entry.find('/'); slash != std::string::npos) {
        bits = std::atoi(entry.c_str() + slash + 1);
        entry.resize(slash);
      }
      if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') {
        entry = entry.substr(1, entry.size() - 2);
      }
      std::vector<uint8_t> ip = ParseIP(entry);
      if (ip.empty()) continue;
      if (bits < 0) bits = static_cast<int>(ip.size() * 8);
      if (PrefixMatch(ip, host_ip, bits)) return true;
      continue;
    }
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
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
