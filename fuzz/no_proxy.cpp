// The no_proxy test over any list and host (the input split at its first
// NUL or line feed): letter case never counts, a list matches exactly when
// one of its entries alone does, and an address range whose bit count is no
// number above zero matches only its own address, one past 128 bits none.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/http/no_proxy.h"
#include "platform/strings/strings.h"

namespace {

using cvql::http::NoProxyMatches;

bool IsAddress(std::string_view host) {
  std::array<unsigned char, 16> buf{};
  std::string text(host);
  return inet_pton(AF_INET, text.c_str(), buf.data()) == 1 ||
         inet_pton(AF_INET6, text.c_str(), buf.data()) == 1;
}

std::vector<std::string_view> Entries(std::string_view list) {
  std::vector<std::string_view> entries;
  while (!list.empty()) {
    size_t end = list.find_first_of(", \t");
    if (end != 0) entries.push_back(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
  }
  return entries;
}

// The range of `entry` after its first "/", checked against its address.
void CheckRange(std::string_view entry, std::string_view host) {
  size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return;
  std::string_view count = entry.substr(slash + 1);
  const bool digits = !count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos;
  const std::string_view significant = count.substr(std::min(count.find_first_not_of('0'), count.size()));
  const bool matched = NoProxyMatches(entry, host);
  if (!digits || significant.empty()) {
    if (matched) FUZZ_CHECK(NoProxyMatches(entry.substr(0, slash), host));
  } else if (significant.size() > 3 || std::stoi(std::string(significant)) > 128) {
    FUZZ_CHECK(!matched);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = cvql::fuzz::Text(data, size);
  size_t cut = text.find_first_of(std::string_view("\0\n", 2));
  std::string_view list = text.substr(0, cut);
  std::string_view host = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);

  const bool matched = NoProxyMatches(list, host);
  FUZZ_CHECK(NoProxyMatches(cvql::strings::AsciiUpper(list), cvql::strings::AsciiUpper(host)) == matched);

  std::vector<std::string_view> entries = Entries(list);
  // "*" alone is every host, and in a list a name: the one list apart.
  if (std::find(entries.begin(), entries.end(), "*") == entries.end()) {
    bool any = false;
    for (std::string_view entry : entries) any = any || NoProxyMatches(entry, host);
    FUZZ_CHECK(any == matched);
  }
  if (IsAddress(host)) {
    for (std::string_view entry : entries) CheckRange(entry, host);
  }
  return 0;
}
