/*
 * Bridges start-up and the SQL shell. It turns the ShellSession into one AgentShell, sets that
 * agent, the inactivity timeout and a completer factory as shell options, and runs SqlShell on the
 * given connection and stream.
 */
#include "client/cmd/shell_entry.h"

#include "client/lib/agent/agent.h"
#include "client/lib/shell/completer.h"
#include "client/lib/sqlshell/shell.h"

namespace cvql::cmd {

Status RunShell(const Context& ctx, int64_t inactive_timeout_minutes, sql::Conn& conn, std::ostream& out,
                const ShellSession& session) {
  agent::AgentShell agent({.server = session.server,
                           .auth_client = session.auth_client,
                           .static_token = session.static_token,
                           .insecure = session.insecure,
                           .session_id = session.session_id});
  sqlshell::ShellOptions options;
  // The agent lives in this frame, so the pointer is valid only while SqlShell runs.
  options.agents = {&agent};
  options.inactive_timeout_minutes = inactive_timeout_minutes;
  options.completer = [](const Context& c, sql::Conn& shell_conn) {
    return shell::NewCompleter(c, shell_conn);
  };
  return sqlshell::SqlShell(ctx, conn, out, options);
}

}  // namespace cvql::cmd
