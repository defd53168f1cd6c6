// The text of an error as the shell prints it on a line of its own.
#ifndef CVQL_CLIENT_LIB_SQLSHELL_ERROR_LINE_H_
#define CVQL_CLIENT_LIB_SQLSHELL_ERROR_LINE_H_

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace cvql::sqlshell {

// The error's message with invalid UTF-8 shown as U+FFFD and control
// characters escaped (line feeds stay); never empty: a
// message-less error names the SQL state it carries, or says it has none.
std::string ErrorLine(const Error& err);

// The line naming what a typed line held after its first statement, which
// the shell does not run: the text in double quotes, on one line, with
// quotes, backslashes and control characters escaped.
std::string NotRunLine(std::string_view dropped);

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_ERROR_LINE_H_
