/*
 * Decodes percent escapes and splits a query string into decoded key/value pairs. The pairs keep
 * their order and any duplicates.
 */
#include "platform/strings/strings.h"
#include "testing/fakeservice/fakeservice.h"

namespace cvql::fakeservice {
namespace {

using strings::HexValue;

}  // namespace

// Each "%XY" becomes one byte with value 16 * X + Y, so "a%2Fb" decodes to "a/b". An escape that
// is cut short or not hex, such as a "%" at the end, is an error.
Result<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The bounds checks turn a missing digit into -1 rather than reading past the end of the
      // text.
      int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return Unexpected(Errorf("invalid percent escape at offset {} in \"{}\"", i, text));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Empty items are skipped. A key without "=" gets an empty value, and only the first "=" splits
// the item. For example, "a=1&&b=x=y&" gives ("a","1") and ("b","x=y").
Result<std::vector<std::pair<std::string, std::string>>> ParseQuery(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // Using <= lets start reach the end after a trailing "&". The empty item found there is skipped,
  // and npos then breaks the loop.
  while (start <= text.size()) {
    std::size_t amp = text.find('&', start);
    std::string_view item =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!item.empty()) {
      std::size_t eq = item.find('=');
      std::string_view key = item.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1);
      CVQL_ASSIGN_OR_RETURN(std::string k, PercentDecode(key, true));
      CVQL_ASSIGN_OR_RETURN(std::string v, PercentDecode(value, true));
      out.emplace_back(std::move(k), std::move(v));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace cvql::fakeservice
