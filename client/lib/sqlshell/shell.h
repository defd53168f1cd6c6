// The interactive SQL shell.
#ifndef CVQL_CLIENT_LIB_SQLSHELL_SHELL_H_
#define CVQL_CLIENT_LIB_SQLSHELL_SHELL_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "client/lib/lineedit/line_editor.h"
#include "platform/context/context.h"
#include "platform/error/error.h"
#include "platform/sql/sql.h"

namespace cvql::sqlshell {

// Agent mode as the shell sees it: entered with "/agent".
class AgentShell {
 public:
  virtual ~AgentShell() = default;
  // Called whenever agent mode sees activity (restarts the idle timer).
  virtual void SetOnActivity(std::function<void()> on_activity) = 0;
  virtual Status Run(const Context& ctx) = 0;
  // Lends the shell's line editor for the visit: only one can be open.
  virtual void SetLineEditor(lineedit::LineEditor* /*editor*/) {}
};

// Gives the completion candidates for the text before the cursor.
using CompleterFactory = std::function<lineedit::Completer(const Context&, sql::Conn&)>;

struct ShellOptions {
  int64_t inactive_timeout_minutes = 15;
  std::vector<AgentShell*> agents;  // only the first is used
  CompleterFactory completer;       // none: nothing is offered
};

// Runs until end of input, a quit word, the idle time-out (all normal ends)
// or an error that must end it.
Status SqlShell(const Context& ctx, sql::Conn& conn, std::ostream& out, const ShellOptions& options);

// The texts of the current organisation's messages.
Result<std::vector<std::string>> getOrgMessages(const Context& ctx, sql::Conn& conn);

// ".cvql_history" (or another name) in CV_HOME, else the home directory.
Result<std::string> HistoryFilePath(std::string_view file_name);

}  // namespace cvql::sqlshell

#endif  // CVQL_CLIENT_LIB_SQLSHELL_SHELL_H_
