/*
 * Turns errors and the text of unrun statements into single printable lines for the shell.
 */
#include "client/lib/sqlshell/error_line.h"

#include "driver/errors.h"
#include "platform/strings/escape.h"
#include "platform/strings/strings.h"
#include "platform/strings/utf8.h"

namespace cvql::sqlshell {

std::string ErrorLine(const Error& err) {
  std::string line = strings::EscapeControls(strings::RepairUtf8(err.message()));
  // A message of only white space counts as none, so the SQL state or a fixed text takes its
  // place.
  if (!strings::Trim(line).empty()) return line;
  if (const auto* sql = As<driver::ErrSQLError>(err); sql != nullptr && !sql->SQLCode.empty()) {
    return "statement failed with SQL state " + strings::EscapeControls(strings::RepairUtf8(sql->SQLCode)) +
           " and no message";
  }
  return "error without a message";
}

std::string NotRunLine(std::string_view dropped) {
  return "not run: " + strings::Quote(strings::RepairUtf8(dropped)) + " (one statement per line)";
}

}  // namespace cvql::sqlshell
