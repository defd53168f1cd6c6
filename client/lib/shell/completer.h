// Tab completion for the interactive shell: the text before the cursor in,
// whole candidate lines out (sorted by bytes, duplicates kept).
//
//   shell::CompletionFunction complete = shell::NewCompleter(ctx, conn);
//   std::vector<std::string> lines = complete("LIST DA");  // "LIST DATABASES", ...
#ifndef CVQL_CLIENT_LIB_SHELL_COMPLETER_H_
#define CVQL_CLIENT_LIB_SHELL_COMPLETER_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/sql/sql.h"

namespace cvql::shell {

using CompletionFunction = std::function<std::vector<std::string>(std::string_view before_cursor)>;

// Catalogue lookups run on `conn` under `ctx`; the connection must outlive
// the function. Fits the shell's completer factory.
CompletionFunction NewCompleter(const Context& ctx, sql::Conn& conn);

}  // namespace cvql::shell

#endif  // CVQL_CLIENT_LIB_SHELL_COMPLETER_H_
