/*
 * Decides whether a host bypasses the proxy according to a no_proxy list. NoProxyMatches first
 * normalizes the host: it drops trailing dots, removes brackets and lower-cases it. It then splits
 * the list into lower-cased entries. An IP host is compared only with entries that parse as
 * addresses, by prefix through RangeBits and PrefixMatch. A name host is compared only by exact
 * match or by a suffix bounded by a dot.
 */
#include "platform/http/no_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "platform/strings/strings.h"

namespace cvql::http {
namespace {

// An IP literal as bytes (4 or 16 of them), empty when `s` is a name.
std::vector<uint8_t> ParseIP(const std::string& s) {
  std::array<uint8_t, 16> buf{};
  if (inet_pton(AF_INET, s.c_str(), buf.data()) == 1) return {buf.begin(), buf.begin() + 4};
  if (inet_pton(AF_INET6, s.c_str(), buf.data()) == 1) return {buf.begin(), buf.end()};
  return {};
}

bool PrefixMatch(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t bits) {
  if (a.size() != b.size() || bits > a.size() * 8) return false;
  for (size_t i = 0; i < bits; ++i) {
    size_t byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
  }
  return true;
}

// The bits of a range "/text" over an address `width` bits wide; none when
// the range can match nothing. Read as a bare count ("0", "x" or "" as 0), a
// bad one would open the range to every address.
std::optional<size_t> RangeBits(std::string_view text, size_t width) {
  unsigned long long bits = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, bits);
  // Out of range with nothing after the digits means a count too large for any width. With
  // trailing text it is no plain number and falls to the exact address below.
  if (ec == std::errc::result_out_of_range && stop == end) return std::nullopt;
  if (ec != std::errc() || stop != end || bits == 0) return width;
  if (bits > width) return std::nullopt;
  return static_cast<size_t>(bits);
}

std::string_view Unbracketed(std::string_view s) {
  // Needs more than two characters, so "[]" is kept as it is.
  if (s.size() > 2 && s.front() == '[' && s.back() == ']') return s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

bool NoProxyMatches(std::string_view list, std::string_view host_text) {
  while (!host_text.empty() && host_text.back() == '.') host_text.remove_suffix(1);
  const std::string host = strings::AsciiLower(Unbracketed(host_text));
  if (host.empty()) return false;
  const std::vector<uint8_t> host_ip = ParseIP(host);
  std::vector<std::string> entries;
  for (std::string_view rest = list; !rest.empty();) {
    size_t end = rest.find_first_of(", \t");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!entry.empty()) entries.push_back(strings::AsciiLower(entry));
  }
  // Only a lone "*" matches everything; among other entries it goes through the name rules.
  if (entries.size() == 1 && entries[0] == "*") return true;
  for (std::string_view entry : entries) {
    if (!host_ip.empty()) {
      std::optional<std::string_view> range;
      if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
        range = entry.substr(slash + 1);
        entry = entry.substr(0, slash);
      }
      std::vector<uint8_t> ip = ParseIP(std::string(Unbracketed(entry)));
      // Entries that are names, or that carry a port, do not parse and are skipped for an IP host.
      if (ip.empty()) continue;
      std::optional<size_t> bits = ip.size() * 8;
      if (range) bits = RangeBits(*range, ip.size() * 8);
      if (bits && PrefixMatch(ip, host_ip, *bits)) return true;
      continue;
    }
    // Only one leading dot is dropped.
    if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == '.') entry.remove_suffix(1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The dot before the suffix keeps "notcorp.example" from matching "corp.example".
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace cvql::http
