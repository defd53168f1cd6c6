#include "client/lib/sqlshell/error_line.h"

#include "driver/errors.h"
#include "platform/strings/strings.h"

namespace cvql::sqlshell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t ValidSequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto tail = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!tail(1) || !tail(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!tail(1) || !tail(2) || !tail(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes of the longest prefix of a sequence that could still become valid
// (at least 1): they are replaced together, as one U+FFFD.
size_t InvalidRun(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t want = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  size_t n = 1;
  while (n < want && n < s.size() && (b(n) & 0xC0) == 0x80) {
    if (n == 1 && ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F) || (c == 0xF0 && b(1) < 0x90) ||
                   (c == 0xF4 && b(1) > 0x8F))) {
      break;
    }
    ++n;
  }
  return n;
}

}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = ValidSequence(text);
    if (n > 0) {
      out.append(text.substr(0, n));
    } else {
      n = InvalidRun(text);
      out.append(kReplacement);
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string ErrorLine(const Error& err) {
  std::string line = RepairUtf8(err.message());
  if (!strings::Trim(line).empty()) return line;
  if (const auto* sql = As<driver::ErrSQLError>(err); sql != nullptr && !sql->SQLCode.empty()) {
    return "statement failed with SQL state " + RepairUtf8(sql->SQLCode) + " and no message";
  }
  return "error without a message";
}

}  // namespace cvql::sqlshell
