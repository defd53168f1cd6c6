#include "client/lib/sqlshell/error_line.h"

#include <fmt/format.h>

#include "driver/errors.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::sqlshell {

std::string ErrorLine(const Error& err) {
  std::string line = strings::EscapeControls(strings::RepairUtf8(err.message()));
  if (!strings::Trim(line).empty()) return line;
  if (const auto* sql = As<driver::ErrSQLError>(err); sql != nullptr && !sql->SQLCode.empty()) {
    return "statement failed with SQL state " + strings::EscapeControls(strings::RepairUtf8(sql->SQLCode)) +
           " and no message";
  }
  return "error without a message";
}

namespace {

// Nothing from the line reaches the console as a control: C0, DEL and the
// C1 range are written as escapes.
std::string QuoteForConsole(std::string_view text) {
  const std::string valid = strings::RepairUtf8(text);
  std::string out = "\"";
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xc2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
          // U+0080 to U+009F; after the repair a 0xC2 lead is always followed
          // by a continuation byte.
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(valid[++i]));
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string NotRunLine(std::string_view dropped) {
  return "not run: " + QuoteForConsole(dropped) + " (one statement per line)";
}

}  // namespace cvql::sqlshell
