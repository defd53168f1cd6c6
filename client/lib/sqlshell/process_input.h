// Runs one statement typed at the shell's prompt and prints its answer.
#ifndef CVQL_CLIENT_LIB_SQLSHELL_PROCESS_INPUT_H_
#define CVQL_CLIENT_LIB_SQLSHELL_PROCESS_INPUT_H_

#include <ostream>
#include <string>
#include <string_view>

#include "client/lib/lineedit/line_editor.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace cvql::sqlshell {

// Gives true when the statement was a quit word. The statement runs under a
// child of `ctx` that Ctrl+C cancels; streamed results print as a grid row
// by row, others as a boxed table after the last row. `editor` may be null
// (then no history is kept).
Result<bool> processInput(const Context& ctx, sql::Conn& conn, lineedit::LineEditor* editor,
                          std::string_view text, std::ostream& out);

// Prints a streamed result as a grid as the rows arrive. Leaves the rows'
// final error to the caller.
Status processStreamingRows(sql::Rows& rows, std::ostream& out);

// COPY DESCRIPTOR_SOURCE / FUNCTION_SOURCE served by the driver's download.
Status processDescriptorSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view statement,
                                   std::ostream& out);
Status processFunctionSourceCopy(const Context& ctx, sql::Conn& conn, std::string_view statement,
                                 std::ostream& out);

// A name as the service knows it: quoted names lose their quotes and keep
// their case, others are lower-cased.
std::string deriveIdentifier(std::string_view name);

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_PROCESS_INPUT_H_
